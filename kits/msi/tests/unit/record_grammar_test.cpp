// RecordWellFormed: the records the scheduling actions write are well formed;
// every record cut short and every garbled one is refused.
#include <gtest/gtest.h>

#include <string>

#include "record_codec.h"

namespace {

using qmsica::record::RecordWellFormed;

std::u16string U(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// "Software" in UTF-16LE hexadecimal, and a value name "A".
const std::string kPath = "53006f0066007400770061007200650000"; // odd unit count on purpose below
const std::string kSoftware = "53006f00660074007700610072006500";
const std::string kName = "4100";
// A value's digest in an "e" item.
const std::string kDigest = "0123456789abcdef";

const std::string kWellFormed[] = {
    "\tz:0",
    "\tk:HKCU:" + kSoftware + "\tz:1",
    "\tk:HKCR:" + kSoftware + "\tv:HKCR:" + kSoftware + ":" + kName + ":1:410000\tz:2",
    "\to:HKLM:" + kSoftware + "\tv:HKLM:" + kSoftware + "::3:\tv:HKLM:" + kSoftware + ":" + kName
        + ":4294967295:00ff\tz:3",
    "\tn:HKLM:" + kSoftware + "\tz:1",
    "\to:HKLM:" + kSoftware + "\te:" + kName + ":1:10485760:" + kDigest + "\te::3:0:cbf29ce484222325\tz:3",
    "\to:HKLM:" + kSoftware + "\tv:HKLM:" + kSoftware + ":" + kName + ":1:4100\te:4200:4:4:" + kDigest + "\tz:3",
    "\tn:HKLM:" + kSoftware + "\te:" + kName + ":4294967295:4294967295:" + kDigest + "\tz:2",
    "\tf:" + kSoftware + ":32:5175696c6c65740d0a00ff\tz:1",
    "\tq:0\tz:1",
    "\tq:1:32:5b5155494c4c5d0a\tz:1",
    "\tq:1:128:\tz:1",
};

TEST(RecordGrammar, WellFormedRecords)
{
    for (const std::string& record : kWellFormed)
        EXPECT_TRUE(RecordWellFormed(U(record))) << record;
}

TEST(RecordGrammar, EveryRecordCutShortIsRefused)
{
    for (const std::string& record : kWellFormed)
        for (std::size_t size = 0; size < record.size(); ++size)
            EXPECT_FALSE(RecordWellFormed(U(record.substr(0, size)))) << record.substr(0, size);
}

TEST(RecordGrammar, GarbledRecordsAreRefused)
{
    const std::string rows[] = {
        "",
        "z:0",                                                         // no leading tab
        "\tz:1",                                                       // counts an item that is not there
        "\tk:HKCU:" + kSoftware + "\tz:0",                             // counts too few
        "\tk:HKCU:" + kSoftware,                                       // no end
        "\tk:HKCU:" + kSoftware + "\tz:1\tz:1",                        // an item after the end
        "\tk:HKXX:" + kSoftware + "\tz:1",                             // no such root
        "\tk:HKCU:\tz:1",                                              // an empty path
        "\tk:HKCU:" + kSoftware + "00\tz:1",                           // half a UTF-16 unit
        "\tk:HKCU:" + kPath + "\tz:1",                                 // an odd digit count
        "\tk:HKCU:53006F00\tz:1",                                      // upper-case digits
        "\tk:HKCU:" + kSoftware + ":x\tz:1",                           // a field too many
        "\tv:HKCU:" + kSoftware + ":" + kName + ":1\tz:1",             // a field too few
        "\tv:HKCU:" + kSoftware + ":" + kName + ":4294967296:00\tz:1", // a type past 32 bits
        "\tv:HKCU:" + kSoftware + ":" + kName + ":-1:00\tz:1",
        "\tv:HKCU:" + kSoftware + ":" + kName + ":1:0\tz:1", // half a byte
        "\tq:2\tz:1",
        "\tq:1\tz:1",
        "\tq:0:\tz:1",
        "\tx:HKCU:" + kSoftware + "\tz:1", // no such kind
        "\t\tz:1",                         // an empty item
        "\tz:",
        "\tz:00000000001",
        "\tz:00", // a leading zero: "\tz:0" cut short would pass
        "\tv:HKCU:" + kSoftware + ":" + kName + ":01:00\tz:1",
        "\te:" + kName + ":1:2:" + kDigest + "\tz:1",                           // no "o" or "n" item before it
        "\tk:HKLM:" + kSoftware + "\te:" + kName + ":1:2:" + kDigest + "\tz:2", // after a key, not an order
        "\to:HKLM:" + kSoftware + "\tf:" + kSoftware + ":32:00\te:" + kName + ":1:2:" + kDigest
            + "\tz:3",                                                               // the order ended
        "\to:HKLM:" + kSoftware + "\tq:0\te:" + kName + ":1:2:" + kDigest + "\tz:3", // the order ended at a short item
        "\to:HKLM:" + kSoftware + "\te:" + kName + ":1:2:0123456789abcde\tz:2",      // a digest cut short
        "\to:HKLM:" + kSoftware + "\te:" + kName + ":1:2:0123456789abcdef0\tz:2",    // a digit too many
        "\to:HKLM:" + kSoftware + "\te:" + kName + ":1:2:0123456789ABCDEF\tz:2",     // upper-case digits
        "\to:HKLM:" + kSoftware + "\te:" + kName + ":1:" + kDigest + "\tz:2",        // no size
        "\to:HKLM:" + kSoftware + "\te:" + kName + ":1:02:" + kDigest + "\tz:2",     // a size with a leading zero
        "\to:HKLM:" + kSoftware + "\te:HKLM:" + kName + ":1:2:" + kDigest + "\tz:2", // a root: e names no key
        "\to:HKLM:" + kSoftware + "\te:410:1:2:" + kDigest + "\tz:2",                // half a UTF-16 unit
    };
    for (const std::string& record : rows)
        EXPECT_FALSE(RecordWellFormed(U(record))) << record;
}

TEST(RecordGrammar, UnitsOutsideAsciiAreRefused)
{
    std::u16string record = U("\tk:HKCU:" + kSoftware + "\tz:1");
    record[10] = u'\x0661'; // ARABIC-INDIC DIGIT ONE, not a hexadecimal digit
    EXPECT_FALSE(RecordWellFormed(record));
}

} // namespace
