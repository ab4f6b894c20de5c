// quill.ini as the rollback of GetName sees it: the bytes recorded before the
// step and the bytes there now, read as the profile functions read them.
//
// A line is "[SECTION]", "KEY=VALUE", or anything else (a blank line, a
// comment), which the profile functions pass over; lines end in CR LF or LF.
// Sections, keys and values are taken with the blanks around them trimmed, so
// that a file the profile functions rewrote in their own form (CR LF,
// "KEY=value", no blank lines; Wine's rewrite the whole file) still reads the
// same.
#pragma once

#include <cstdint>
#include <string_view>

#include "footprint.h"

namespace qmsica {

// The section and the keys GetName writes.
constexpr std::string_view kQuillSection = QUILLET_CONFIG_SECTION;
constexpr std::string_view kQuillKeys[] = {"DIR", "PROC", "MACRO"};

// True when BEFORE and NOW hold the same entries (section, key, value, in
// order) apart from [QUILL] DIR, PROC and MACRO: nothing but GetName wrote the
// file in between, so writing BEFORE back byte for byte loses nothing. A
// section left with none of its entries counts as absent.
bool SameApartFromGetName(std::string_view before, std::string_view now);

// The value of KEY in SECTION as GetPrivateProfileString gives it (the first
// such key, blanks trimmed, names compared without regard to ASCII case);
// false when the key is not there.
bool ProfileValue(std::string_view file, std::string_view section, std::string_view key, std::string_view& value);

// True when FILE has a line "[SECTION]" (names compared without regard to ASCII case).
bool HasSection(std::string_view file, std::string_view section);

// A digest of a file's bytes (64-bit FNV-1a), with which a deferred step
// checks that the file is still as it was recorded.
std::uint64_t ContentDigest(std::string_view bytes);

} // namespace qmsica
