// The rollback of GetName writes quill.ini back byte for byte only when
// nothing but GetName changed it since the record: SameApartFromGetName
// decides, ProfileValue reads a key back as the profile functions would.
#include <gtest/gtest.h>

#include <string>

#include "quill_ini.h"

namespace {

using qmsica::ContentDigest;
using qmsica::HasSection;
using qmsica::ProfileValue;
using qmsica::SameApartFromGetName;

// The record uses LF line ends, blanks around '=', a blank line and a comment, and its [QUILL]
// holds only DIR. This lets the rows set it against the profile functions' CRLF rewrite.
const std::string kRecorded = "[Other]\nKey = spaced value\n\n; a comment\n[QUILL]\nDIR = C:\\OLD\\QLMCRTMP\\\n";

// GetName's keys in [QUILL] (DIR, PROC and MACRO) are ignored, as are line ends, blanks around
// '=', comments, blank lines and sections without keys. Any other key that is added, removed,
// moved, renamed in its case or given a new value counts as a change, and so does a cut file.
TEST(QuillIni, SameApartFromGetNameRows)
{
    const struct {
        const char* what;
        std::string before;
        std::string now;
        bool same;
    } rows[] = {
        {"as recorded", kRecorded, kRecorded, true},
        {"rewritten by the profile functions with GetName's keys",
         "[Other]\r\nKey=spaced "
         "value\r\n[QUILL]\r\nDIR=C:\\PROGRA~1\\Q\\QLMCRTMP\\\r\nPROC=C:\\PROGRA~1\\Q\\qrunner.exe\r\n"
         "MACRO=C:\\PROGRA~1\\Q\\QLMACRO\\\r\n",
         kRecorded, true},
        {"the file was absent and GetName made it", "", "[QUILL]\r\nDIR=a\r\nPROC=b\r\nMACRO=c\r\n", true},
        {"keys in another case", "[quill]\ndir=x\n", "[QUILL]\nDIR=y\n", true},
        {"another program's key added", kRecorded, kRecorded + "[Other2]\nNew=1\n", false},
        {"another program's value changed", kRecorded, "[Other]\nKey = other value\n[QUILL]\nDIR=x\n", false},
        {"another key of [QUILL] changed", "[QUILL]\nUSER=Ada\nDIR=x\n", "[QUILL]\nUSER=Bob\nDIR=x\n", false},
        {"another key of [QUILL] deleted", "[QUILL]\nUSER=Ada\n", "[QUILL]\nDIR=x\n", false},
        {"a key moved to another section", "[A]\nk=v\n", "[B]\nk=v\n", false},
        {"a key renamed in its case", "[A]\nKey=v\n", "[A]\nkey=v\n", false},
        {"a section emptied of its keys", "[A]\nk=v\n", "[A]\n", false},
        {"an empty section added", "[A]\nk=v\n", "[A]\nk=v\n[B]\n", true},
        {"no final line end", "[A]\nk=v", "[A]\r\nk=v\r\n", true},
        {"truncated", kRecorded, kRecorded.substr(0, 20), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SameApartFromGetName(row.before, row.now), row.same) << row.what;
        // Swapping the two texts must give the same verdict, so neither argument is treated as the
        // record.
        EXPECT_EQ(SameApartFromGetName(row.now, row.before), row.same) << row.what << " (the other way)";
    }
}

// Section and key are matched in any case, and the value is taken with the blanks around it
// removed. A missing key or an empty file gives false; an empty value gives true with an empty
// view.
TEST(QuillIni, ProfileValueRows)
{
    std::string_view value;
    ASSERT_TRUE(ProfileValue(kRecorded, "QUILL", "DIR", value));
    EXPECT_EQ(value, "C:\\OLD\\QLMCRTMP\\");
    ASSERT_TRUE(ProfileValue(kRecorded, "other", "key", value));
    EXPECT_EQ(value, "spaced value");
    EXPECT_FALSE(ProfileValue(kRecorded, "QUILL", "PROC", value));
    EXPECT_FALSE(ProfileValue("", "QUILL", "DIR", value));
    // The first of two keys of one name counts, as for the profile functions.
    ASSERT_TRUE(ProfileValue("[QUILL]\nDIR=a\nDIR=b\n", "QUILL", "DIR", value));
    EXPECT_EQ(value, "a");
    // An empty value is there, and differs from an absent key.
    ASSERT_TRUE(ProfileValue("[QUILL]\nDIR=\n", "QUILL", "DIR", value));
    EXPECT_EQ(value, "");
    // A key before any section is in none.
    EXPECT_FALSE(ProfileValue("DIR=a\n[QUILL]\n", "QUILL", "DIR", value));
}

// Case and blanks inside the brackets are ignored. A longer name, or brackets inside a value, do
// not make a section.
TEST(QuillIni, HasSection)
{
    EXPECT_TRUE(HasSection(kRecorded, "quill"));
    EXPECT_TRUE(HasSection("[ QUILL ]\r\n", "QUILL"));
    EXPECT_FALSE(HasSection("[QUILLET]\n", "QUILL"));
    EXPECT_FALSE(HasSection("DIR=[QUILL]\n", "QUILL"));
    EXPECT_FALSE(HasSection("", "QUILL"));
}

TEST(QuillIni, ContentDigestTellsBytesApart)
{
    // The empty text has a fixed digest, and both a CR and the bytes past a NUL change it.
    EXPECT_EQ(ContentDigest(""), 0xcbf29ce484222325ULL);
    EXPECT_NE(ContentDigest("[QUILL]\r\n"), ContentDigest("[QUILL]\n"));
    EXPECT_NE(ContentDigest(std::string("a\0b", 3)), ContentDigest(std::string("a\0c", 3)));
}

} // namespace
