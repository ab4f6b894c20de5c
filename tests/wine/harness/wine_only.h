// Expectations that hold only under Wine, marked in one recognisable way, as
// Wine's own conformance tests mark theirs with todo_wine and broken(): the
// suite is meant to run on a real Windows too (docs/testing.md), and a reader
// must see at a glance which checks are Wine's.
//
//   WINE_ONLY(why) EXPECT_EQ(...);   a check of Wine's behaviour (its value
//                                    listing sorted by name, say); on Windows
//                                    it is not made, and the log says so
//   REQUIRES_WINE(why);              a test that works through Wine alone
//                                    (its per-program version emulation);
//                                    on Windows the test is skipped
#pragma once

#include <gtest/gtest.h>

namespace harness {

// True inside Wine: its ntdll exports wine_get_version, Windows' does not.
bool RunningOnWine();

// Writes "not checked on Windows: WHY (FILE:LINE)" to the log once per place.
void NoteWineOnly(const char* why, const char* file, int line);

} // namespace harness

// The switch keeps an else written after the marked check with the caller's
// own if, as GoogleTest's macros do.
#define WINE_ONLY(why)                                                                                                 \
    switch (0)                                                                                                         \
    case 0:                                                                                                            \
    default:                                                                                                           \
        if (!::harness::RunningOnWine())                                                                               \
            ::harness::NoteWineOnly(why, __FILE__, __LINE__);                                                          \
        else

#define REQUIRES_WINE(why)                                                                                             \
    do {                                                                                                               \
        if (!::harness::RunningOnWine())                                                                               \
            GTEST_SKIP() << "needs Wine: " << (why);                                                                   \
    } while (0)
