// CheckGetNameFolder against GetName's own split: a folder passes exactly
// when GetName, given "folder;", takes the whole folder as its directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_check.h"
#include "split.h"

namespace {

using qmsica::CheckGetNameFolder;
using qmsica::FolderProblem;

// The directory GetName would cut out of "folder;".
std::string GetNameDirectory(const std::string &folder)
{
    std::string text = folder + ";";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<char> before(512, '\x7f');
    qsetup::SplitAtSemicolon(buffer.data(), before);
    return before.data();
}

TEST(FolderCheck, Rows)
{
    const struct {
        std::string folder;
        FolderProblem want;
    } rows[] = {
        {"C:\\Program Files\\Quillet\\", FolderProblem::none},
        {"C:\\Quillet", FolderProblem::no_backslash},
        {"", FolderProblem::no_backslash},
        {"C:\\Quillet;Example\\", FolderProblem::semicolon},
        {";\\", FolderProblem::semicolon},
        // A ";" that is the second byte of a two-byte character is no separator.
        {"C:\\\x83;x\\", FolderProblem::none},
        {"C:\\\xE9;x\\", FolderProblem::none},
        // A two-byte character whose second byte is "\" still ends the folder.
        {"C:\\\x95\\", FolderProblem::none},
        {std::string("C:\\") + std::string(496, 'a') + "\\", FolderProblem::none},   // 500 bytes
        {std::string("C:\\") + std::string(497, 'a') + "\\", FolderProblem::too_long},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(CheckGetNameFolder(rows[i].folder), rows[i].want);
    }
}

// Every byte before and after a ";" inside the folder: the check and GetName's
// split agree on whether the folder comes back whole.
TEST(FolderCheck, AgreesWithGetNameSplit)
{
    for (int first = 1; first < 256; ++first) {
        for (const char *tail : {";x\\", "\\", "x;\\"}) {
            std::string folder = std::string("C:\\") + static_cast<char>(first) + tail;
            SCOPED_TRACE("byte " + std::to_string(first) + " then " + tail);
            bool whole = GetNameDirectory(folder) == folder;
            EXPECT_EQ(CheckGetNameFolder(folder) == FolderProblem::none, whole);
        }
    }
}

}  // namespace
