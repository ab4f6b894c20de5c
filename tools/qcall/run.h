// Running the prepared steps: each call made the way the engines make it and
// printed with what it did, each directive run, in order.
#pragma once

#include "run_wide.h"
#include "steps.h"

#include <vector>

namespace qcall {

// Returns the exit status.
int Run(const std::vector<Step>& steps, const Options& options);

} // namespace qcall
