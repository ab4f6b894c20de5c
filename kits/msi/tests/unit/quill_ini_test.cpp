// ContentDigest, by which a deferred step sees that quill.ini changed since
// it was recorded and the rollback that a value's data did.
#include <gtest/gtest.h>

#include <string>

#include "quill_ini.h"

namespace {

using qmsica::ContentDigest;

TEST(QuillIni, ContentDigestTellsBytesApart)
{
    EXPECT_EQ(ContentDigest(""), 0xcbf29ce484222325ULL);
    EXPECT_NE(ContentDigest("[QUILL]\r\n"), ContentDigest("[QUILL]\n"));
    EXPECT_NE(ContentDigest(std::string("a\0b", 3)), ContentDigest(std::string("a\0c", 3)));
}

} // namespace
