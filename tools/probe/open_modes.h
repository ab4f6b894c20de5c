// The mode codes of the 16-bit OpenFile by their <windows.h> names, and what
// OpenFile32 does with each code given alone. The values come from the
// platform header, and the Wine tests hold every effect to what qsetup.dll
// does with that code (FileAccessTest.QcallsTableOfNamedCodesAgreesWithOpenFile32),
// so the two agree without sharing code.
#pragma once

#include <windows.h>

#include <cstdint>

namespace probe {

enum class ModeEffect {
    None,           // a flag that OpenFile32 does not act on: no platform call, -1
    Opens,          // opens (or creates) the file; the handle goes to the caller
    OpensAndCloses, // opens and closes again: the result is a closed handle's value
    Deletes,        // deletes the file
};

struct OpenModeName {
    const char* name;
    std::uint32_t code;
    ModeEffect alone;
};

inline constexpr OpenModeName kOpenModeNames[] = {
    {"OF_READ", OF_READ, ModeEffect::Opens},
    {"OF_WRITE", OF_WRITE, ModeEffect::Opens},
    {"OF_READWRITE", OF_READWRITE, ModeEffect::Opens},
    {"OF_SHARE_EXCLUSIVE", OF_SHARE_EXCLUSIVE, ModeEffect::None},
    {"OF_SHARE_DENY_WRITE", OF_SHARE_DENY_WRITE, ModeEffect::None},
    {"OF_SHARE_DENY_READ", OF_SHARE_DENY_READ, ModeEffect::None},
    {"OF_SHARE_DENY_NONE", OF_SHARE_DENY_NONE, ModeEffect::None},
    {"OF_PARSE", OF_PARSE, ModeEffect::None},
    {"OF_DELETE", OF_DELETE, ModeEffect::Deletes},
    {"OF_VERIFY", OF_VERIFY, ModeEffect::None},
    {"OF_CANCEL", OF_CANCEL, ModeEffect::None},
    {"OF_CREATE", OF_CREATE, ModeEffect::Opens},
    {"OF_PROMPT", OF_PROMPT, ModeEffect::None},
    {"OF_EXIST", OF_EXIST, ModeEffect::OpensAndCloses},
    {"OF_REOPEN", OF_REOPEN, ModeEffect::None},
};

// The named mode that is exactly `code`, or null (a combination, or no name).
constexpr const OpenModeName* FindOpenModeName(std::uint32_t code)
{
    for (const OpenModeName& mode : kOpenModeNames)
        if (mode.code == code)
            return &mode;
    return nullptr;
}

// What OpenFile32 does with `code`: any combination is a code it ignores.
constexpr ModeEffect EffectOf(std::uint32_t code)
{
    const OpenModeName* mode = FindOpenModeName(code);
    return mode == nullptr ? ModeEffect::None : mode->alone;
}

} // namespace probe
