#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "removal_list.h"

using namespace qremove;

namespace {

// `inner` lies below `outer` in the same tree.
bool LiesBelow(const RemovalStep& inner, const RemovalStep& outer)
{
    const std::string in = inner.path;
    const std::string out = outer.path;
    return inner.hive == outer.hive && in.size() > out.size() && in.compare(0, out.size(), out) == 0
           && in[out.size()] == '\\';
}

} // namespace

// What the list removes, and that nothing else goes, is checked on a real
// registry and Windows directory under Wine (RemovalTest); here only the
// rules that keep the list workable whatever it holds.

TEST(RemovalList, KeysRunDeepestFirst)
{
    for (std::size_t i = 0; i < std::size(kRemovalList); ++i) {
        for (std::size_t j = i + 1; j < std::size(kRemovalList); ++j) {
            SCOPED_TRACE(std::string(kRemovalList[i].path) + " before " + kRemovalList[j].path);
            EXPECT_FALSE(LiesBelow(kRemovalList[j], kRemovalList[i]))
                << "a key must come after every listed key below it";
        }
    }
}

TEST(RemovalList, NoStepTwice)
{
    for (std::size_t i = 0; i < std::size(kRemovalList); ++i) {
        for (std::size_t j = i + 1; j < std::size(kRemovalList); ++j) {
            const RemovalStep& a = kRemovalList[i];
            const RemovalStep& b = kRemovalList[j];
            SCOPED_TRACE(std::string(a.path) + " and step " + std::to_string(j + 1));
            const bool sameName = (a.name == nullptr) == (b.name == nullptr)
                                  && (a.name == nullptr || std::strcmp(a.name, b.name) == 0);
            EXPECT_FALSE(a.hive == b.hive && a.kind == b.kind && std::strcmp(a.path, b.path) == 0 && sameName);
        }
    }
}

TEST(RemovalList, PublisherKeyStays)
{
    for (const RemovalStep& step : kRemovalList) {
        SCOPED_TRACE(step.path);
        EXPECT_NE(std::string(step.path), "Software\\Tarvolin");
        EXPECT_NE(std::string(step.path), "Software");
    }
}

TEST(DataFilePathFits, Bounds)
{
    struct Row {
        std::size_t directoryLength;
        bool needsSeparator;
        bool fits;
    } const rows[] = {
        {0, true, true},     {10, true, true},    {248, true, true}, // 248 + "\" + "extend.dat" + NUL = 260
        {249, true, false},  {249, false, true},                     // a final backslash is part of the 249 bytes
        {250, false, false}, {259, false, false}, {259, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.directoryLength) + (row.needsSeparator ? " + separator" : ""));
        EXPECT_EQ(DataFilePathFits(row.directoryLength, row.needsSeparator, "extend.dat"), row.fits);
    }
    static_assert(DataFilePathFits(248, true, "extend.dat"));
    static_assert(!DataFilePathFits(249, true, "extend.dat"));
}
