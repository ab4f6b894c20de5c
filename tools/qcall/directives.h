// Directives: what a script sets up and looks at around its calls, through
// qcall's own platform calls (never traced: the trace patches only the DLLs).
#pragma once

#include "steps.h"

#include <string>

namespace qcall {

// The step named `name` (without its @) with the rest of its line, checked.
bool MakeDirective(const std::string& name, const std::string& rest, Directive& step, std::string& error);
bool RunDirective(const Directive& step, std::string& error);

} // namespace qcall
