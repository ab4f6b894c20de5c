// The record's encoder and decoder together: what the encoder writes, the
// decoder reads back item for item and field for field, and refuses once it is
// cut short anywhere; what the decoder gives, the encoder writes again as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record_codec.h"

namespace {

using qmsica::record::Blob;
using qmsica::record::Encode;
using qmsica::record::EncodedSize;
using qmsica::record::EncodeEnd;
using qmsica::record::EndSize;
using qmsica::record::Item;
using qmsica::record::kFolderKinds;
using qmsica::record::kGetNameKinds;
using qmsica::record::Kind;
using qmsica::record::kNameKinds;
using qmsica::record::kRollbackKinds;
using qmsica::record::kShareKinds;
using qmsica::record::Reader;
using qmsica::record::Root;

// Texts and bytes as a hostile machine holds them: units outside any code
// page, a NUL inside a value's data, separators of the record inside names.
const std::u16string kPath = u"Software\\Tarvolin\\quill95\\\x65e5\x672c\\\xd83d\xde00";
const std::u16string kName = u"na\tme:\x0661";
const std::u16string kFolder = u"C:\\Program Files\\Q\x00e9 \x30d5\x30a9";
const std::string kData("\x00\xff\t:z\x00", 6);
const std::u16string kShortPath = u"K";
const std::string kIni = "[QUILL]\r\nDIR=C:\\Q\r\n\xef\xbb\xbf";

// Copies a blob's bytes out so that two blobs compare by content, not by where they point; CopyTo
// is skipped for an empty blob, so nothing is written through the data pointer of an empty vector.
std::vector<unsigned char> Bytes(const Blob& blob)
{
    std::vector<unsigned char> bytes(blob.size());
    if (!bytes.empty())
        blob.CopyTo(bytes.data());
    return bytes;
}

Blob Units(const std::u16string& text)
{
    return Blob::Units(text.data(), text.size());
}

Blob Data(const std::string& data)
{
    return Blob(data.data(), data.size());
}

// Blobs point at their bytes: the texts above outlive every item.

// The record of ITEMS as the scheduling actions write it: the items, then the end.
std::u16string EncodeRecord(const std::vector<Item>& items)
{
    std::u16string record;
    for (const Item& item : items) {
        const std::size_t at = record.size();
        // Asks for one unit more than EncodedSize and fills it with '#': if Encode wrote past its
        // room it would overwrite that guard unit and the check two lines down fails; the guard is
        // then popped, so the record holds only what was encoded.
        record.resize(at + EncodedSize(item) + 1, u'#');
        // The encoder writes exactly the units it asked room for.
        EXPECT_EQ(Encode(item, record.data() + at), record.data() + record.size() - 1);
        EXPECT_EQ(record.back(), u'#');
        record.pop_back();
    }
    const auto count = static_cast<std::uint32_t>(items.size());
    const std::size_t at = record.size();
    // The end item follows the items and carries their count; with one item it is spelled "\tz:1",
    // as TheEncodingAsSpelled shows.
    record.resize(at + EndSize(count));
    EXPECT_EQ(EncodeEnd(count, record.data() + at), record.data() + record.size());
    return record;
}

void ExpectSame(const Item& a, const Item& b, const std::string& what)
{
    EXPECT_EQ(a.kind, b.kind) << what;
    EXPECT_EQ(Bytes(a.name), Bytes(b.name)) << what;
    EXPECT_EQ(Bytes(a.data), Bytes(b.data)) << what;
    // Root is compared only for the five registry kinds, which fall through to the path check;
    // File and Folder compare the path without a root, and the default branch compares neither.
    switch (a.kind) {
    case Kind::Key:
    case Kind::Ordered:
    case Kind::InPlace:
    case Kind::Value:
    case Kind::Entry:
        EXPECT_EQ(a.root, b.root) << what;
        [[fallthrough]];
    case Kind::File:
    case Kind::Folder:
        EXPECT_EQ(Bytes(a.path), Bytes(b.path)) << what;
        break;
    default:
        break;
    }
    EXPECT_EQ(a.type, b.type) << what;
    EXPECT_EQ(a.size, b.size) << what;
    EXPECT_EQ(a.attributes, b.attributes) << what;
    EXPECT_EQ(a.digest, b.digest) << what;
    EXPECT_EQ(a.there, b.there) << what;
}

// Only kind and root are set; every other field keeps Item's default, so an item made here and not
// filled in stands for the low edge of each field.
Item Make(Kind kind, Root root = Root::LocalMachine)
{
    Item item;
    item.kind = kind;
    item.root = root;
    return item;
}

// One item of every kind a rollback writes, their fields at their edges.
std::vector<Item> RollbackItems()
{
    std::vector<Item> items;
    Item key = Make(Kind::Key, Root::CurrentUser);
    key.path = Units(kPath);
    items.push_back(key);
    Item value = Make(Kind::Value, Root::ClassesRoot);
    value.path = Units(kPath);
    value.name = Units(kName);
    // The largest DWORD, so the type field is read back at its top edge.
    value.type = 0xFFFFFFFFu;
    value.data = Data(kData);
    items.push_back(value);
    // The same value at the low edges: no name, type 0 and no data, so an empty field must still
    // decode as a field and not be run together with the next one.
    Item unnamed = value;
    unnamed.name = Blob();
    unnamed.type = 0;
    unnamed.data = Blob();
    items.push_back(unnamed);
    Item ordered = Make(Kind::Ordered);
    ordered.path = Units(kPath);
    items.push_back(ordered);
    Item entry = Make(Kind::Entry);
    entry.path = Units(kPath); // the decoder gives an "e" item its block's key
    entry.name = Units(kName);
    entry.type = 7;
    // Size and digest at their largest, so the decoder must take the full width of both.
    entry.size = 0xFFFFFFFFu;
    entry.digest = 0xFFFFFFFFFFFFFFFFull;
    items.push_back(entry);
    Item empty_entry = entry;
    empty_entry.name = Blob();
    empty_entry.size = 0;
    empty_entry.digest = 0;
    items.push_back(empty_entry);
    Item in_place = Make(Kind::InPlace, Root::LocalMachine);
    in_place.path = Units(kShortPath);
    items.push_back(in_place);
    Item in_place_entry = entry;
    in_place_entry.path = Units(kShortPath);
    items.push_back(in_place_entry);
    Item file = Make(Kind::File);
    file.path = Units(kFolder);
    file.attributes = 0x20;
    file.data = Data(kData);
    items.push_back(file);
    // A quill.ini item with "there" left false and no data: the absent file, which must come back
    // apart from the present but empty one built below.
    Item absent = Make(Kind::QuillIni);
    items.push_back(absent);
    Item ini = Make(Kind::QuillIni);
    ini.there = true;
    ini.attributes = 1;
    ini.data = Data(kIni);
    items.push_back(ini);
    // Present (there stays true) but with empty data, unlike the absent item above.
    Item empty_ini = ini;
    empty_ini.data = Blob();
    items.push_back(empty_ini);
    return items;
}

std::vector<Item> GetNameItems()
{
    Item folder = Make(Kind::Folder);
    folder.path = Units(kFolder);
    Item state = Make(Kind::IniState);
    state.there = true;
    // A size with many decimal digits, unlike the single-digit sizes in the spelled test.
    state.size = 1000000;
    state.digest = 0x0123456789abcdefull;
    return {folder, state};
}

// The sharers' rollback and the names a deferred step takes.
std::vector<Item> ShareItems()
{
    Item join = Make(Kind::Join);
    join.path = Units(kFolder);
    join.there = true;
    join.name = Units(kName);
    Item join_empty = join;
    join_empty.name = Blob();
    Item leave = Make(Kind::Leave);
    leave.path = Units(kShortPath);
    return {join, join_empty, leave};
}

std::vector<Item> NameItems()
{
    Item name = Make(Kind::Name);
    name.name = Units(kName);
    Item empty = Make(Kind::Name);
    return {name, empty};
}

// Reads items until Next declines, then checks that their number matches the count the record's
// end item gave.
std::vector<Item> DecodeAll(const std::u16string& record, std::u16string_view kinds)
{
    Reader reader(record, kinds);
    std::vector<Item> items;
    Item item;
    while (reader.Next(item))
        items.push_back(item);
    EXPECT_EQ(items.size(), reader.count());
    return items;
}

TEST(RecordCodec, WhatTheEncoderWritesTheDecoderReadsBack)
{
    const struct {
        std::vector<Item> items;
        std::u16string_view kinds;
    } records[] = {{RollbackItems(), kRollbackKinds},
                   {GetNameItems(), kGetNameKinds},
                   {ShareItems(), kShareKinds},
                   {NameItems(), kNameKinds},
                   {{}, kRollbackKinds}};
    for (const auto& row : records) {
        const std::u16string record = EncodeRecord(row.items);
        ASSERT_TRUE(Reader(record, row.kinds).whole()) << std::string(record.begin(), record.end());
        const std::vector<Item> decoded = DecodeAll(record, row.kinds);
        ASSERT_EQ(decoded.size(), row.items.size());
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ExpectSame(decoded[i], row.items[i], "item " + std::to_string(i));
        // The decoded items written again: the same record, unit for unit.
        EXPECT_EQ(EncodeRecord(decoded), record);
    }
}

TEST(RecordCodec, WhatTheEncoderWritesCutShortIsRefusedWhole)
{
    for (const std::vector<Item>& items : {RollbackItems(), GetNameItems(), ShareItems(), NameItems()}) {
        const std::u16string record = EncodeRecord(items);
        for (std::size_t size = 0; size < record.size(); ++size) {
            // The same kinds list serves every record here, so records of different sets differ
            // only in where they are cut.
            Reader reader(std::u16string_view(record).substr(0, size), u"kvonefqdsajl");
            Item item;
            EXPECT_FALSE(reader.whole()) << size;
            // A refused record gives no items either: Next hands out nothing from a record that is
            // not whole, not even the items before the cut.
            EXPECT_FALSE(reader.Next(item)) << size;
        }
    }
}

TEST(RecordCodec, EachKindOfDataIsReadOnlyWhereItBelongs)
{
    // Each record is well formed, but read with another set's kinds it is refused whole, because
    // the list of kinds the reader takes decides which items may appear.
    EXPECT_FALSE(Reader(EncodeRecord(GetNameItems()), kRollbackKinds).whole());
    EXPECT_FALSE(Reader(EncodeRecord(RollbackItems()), kGetNameKinds).whole());
    EXPECT_FALSE(Reader(EncodeRecord(ShareItems()), kRollbackKinds).whole());
    EXPECT_FALSE(Reader(EncodeRecord(RollbackItems()), kShareKinds).whole());
    EXPECT_FALSE(Reader(EncodeRecord(GetNameItems()), kFolderKinds).whole());
}

TEST(RecordCodec, TheEncodingAsSpelled)
{
    Item value = Make(Kind::Value, Root::CurrentUser);
    const std::u16string path = u"S\x00e9";
    const std::u16string name = u"\t";
    value.path = Units(path);
    value.name = Units(name);
    value.type = 4;
    const std::string data("\x00\xff", 2);
    value.data = Data(data);
    Item state = Make(Kind::IniState);
    state.there = true;
    state.size = 10;
    state.digest = 0xcbf29ce484222325ull;
    // Traced: the root is written as HKCU; each UTF-16 unit becomes four hex digits, low byte
    // first, so "S" (0x0053) is 5300 and é (0x00E9) is e900; the tab name is 0900, the type is
    // decimal 4, the data bytes are 00ff, and "\tz:1" ends it with the count 1.
    EXPECT_EQ(EncodeRecord({value}), u"\tv:HKCU:5300e900:0900:4:00ff\tz:1");
    // A present state gives there 1, the size in decimal (10) and the digest in 16 hex digits; an
    // absent state stops after "s:0" with no further fields.
    EXPECT_EQ(EncodeRecord({state, Make(Kind::IniState)}), u"\ts:1:10:cbf29ce484222325\ts:0\tz:2");
    Item join = Make(Kind::Join);
    join.path = Units(path);
    join.there = true;
    Item leave = Make(Kind::Leave);
    leave.path = Units(name);
    // The join's empty name still leaves its separator, giving the trailing ':' before the next
    // tab; the leave item gives its path and 0.
    EXPECT_EQ(EncodeRecord({join, leave}), u"\tj:5300e900:1:\tl:0900:0\tz:2");
}

} // namespace
