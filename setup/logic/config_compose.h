// Composing the values that GetName writes into quill.ini.
#pragma once

#include <cstddef>
#include <span>

#include "getname_facts.h"

namespace qsetup {

// The working texts' size and the product's program are shared with the
// installation folder rule: their one home is common/getname_facts.h.
using quillet::kConfigTextSize;
using quillet::kProductExe;

inline constexpr char kTempDirName[] = QUILLET_CONFIG_TEMP_DIR;
inline constexpr char kMacroDirName[] = QUILLET_CONFIG_MACRO_DIR;

// `value` holds a short path, or an empty text when none could be formed.
// Appends `name` to it. When the two do not fit the buffer, the value becomes
// `name` alone: the same entry as for a path whose short form cannot be formed,
// never a cut path that would name some other directory.
void ComposeEntryValue(std::span<char> value, const char* name);

} // namespace qsetup
