#include <gtest/gtest.h>

#include <cstdint>

#include "open_mode.h"

using namespace qsetup;

// What each of the six codes opens, shares, creates or deletes is checked on
// real files under Wine (FileAccessTest.WhatEachModeDoesToAnExistingFile), not
// against a second copy of the table here.

TEST(FindOpenMode, OtherCodesAreNotSplitIntoFlags)
{
    struct Row {
        const char* name;
        std::int32_t code;
    } const rows[] = {
        {"3 (OF_WRITE | OF_READWRITE)", 3},
        {"0x40 (OF_SHARE_DENY_NONE)", 0x40},
        {"0x41 (OF_WRITE with a sharing flag)", 0x41},
        {"0x1001 (OF_CREATE | OF_WRITE)", 0x1001},
        {"0x4200 (OF_EXIST | OF_DELETE)", 0x4200},
        {"-1", -1},
        {"0x80000000", static_cast<std::int32_t>(0x80000000u)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindOpenMode(row.code).call, FileCall::None);
    }
    // The parts of those combinations, each alone, are found: the lookup is not
    // simply empty.
    for (const std::int32_t code : {0x0000, 0x0001, 0x0002, 0x0200, 0x1000, 0x4000}) {
        SCOPED_TRACE(code);
        EXPECT_NE(FindOpenMode(code).call, FileCall::None);
        EXPECT_EQ(FindOpenMode(code).code, code);
    }
}

static_assert(FindOpenMode(0x1000).creation == kCreateAlways, "usable in constant expressions");
