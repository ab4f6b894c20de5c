// A record as the Installer carries it: the codec's items (logic/record_codec.h)
// in a heap text, and back.
#include "records.h"

namespace qmsica {

void Record::Add(const record::Item& item)
{
    const std::size_t size = record::EncodedSize(item);
    // The limit keeps the size within a DWORD. On failure, the count is not raised.
    wchar_t* room = size <= 0x10000000 ? text_.Extend(static_cast<DWORD>(size)) : nullptr;
    if (!room) {
        // Finish then refuses the record.
        text_.Fail();
        return;
    }
    record::Encode(item, reinterpret_cast<char16_t*>(room));
    ++count_;
}

void Record::Add(const Record& items)
{
    text_.Add(items.text_);
    // The items' encoded text is appended as is, so their count carries over with them.
    count_ += items.count_;
}

bool Record::Finish(Text& data) const
{
    data.Clear();
    data.Add(text_);
    // The end marks the item count, which lets a reader tell a whole record from one cut short.
    const std::size_t size = record::EndSize(count_);
    wchar_t* room = data.Extend(static_cast<DWORD>(size));
    if (room)
        record::EncodeEnd(count_, reinterpret_cast<char16_t*>(room));
    return room && !text_.failed() && !data.failed();
}

bool ToText(const record::Blob& blob, Text& text)
{
    text.Clear();
    // The blob counts bytes, two to a unit: 10 bytes give 5 units.
    wchar_t* room = text.Extend(static_cast<DWORD>(blob.size() / 2));
    if (room)
        blob.CopyTo(room);
    return room != nullptr;
}

bool ToBytes(const record::Blob& blob, Bytes& bytes)
{
    bytes.Clear();
    unsigned char* room = bytes.Grow(static_cast<DWORD>(blob.size()));
    if (room)
        blob.CopyTo(room);
    return !bytes.failed();
}

HKEY RootKey(Root root)
{
    // Any root other than these two maps to HKEY_LOCAL_MACHINE.
    return root == Root::ClassesRoot   ? HKEY_CLASSES_ROOT
           : root == Root::CurrentUser ? HKEY_CURRENT_USER
                                       : HKEY_LOCAL_MACHINE;
}

Text& Where(Text& text, Root root, const wchar_t* path)
{
    const std::u16string_view name = record::RootName(root);
    return text.Add(reinterpret_cast<const wchar_t*>(name.data()), static_cast<DWORD>(name.size()))
        .Char(L'\\')
        .Add(path);
}

bool ScheduleItem(Action& action, const wchar_t* row, const record::Item& item)
{
    Record record;
    record.Add(item);
    Text data;
    if (!record.Finish(data))
        return action.Fail(Text().Add(L"no memory for the data of ").Add(row));
    return action.SetProperty(row, data);
}

bool ScheduleText(Action& action, const wchar_t* row, record::Kind kind, const Text& text)
{
    record::Item item;
    item.kind = kind;
    (kind == record::Kind::Folder ? item.path : item.name) = Units(text);
    return ScheduleItem(action, row, item);
}

record::Reader Decode(const Text& data, std::u16string_view kinds)
{
    return record::Reader(std::u16string_view(reinterpret_cast<const char16_t*>(data.c_str()), data.size()), kinds);
}

bool DecodeOne(const Text& data, std::u16string_view kinds, record::Item& item)
{
    record::Reader reader = Decode(data, kinds);
    // The data must decode to exactly one item, of one of the kinds given.
    return reader.count() == 1 && reader.Next(item);
}

bool DataText(Action& action, record::Kind kind, Text& text)
{
    Text data;
    if (!action.Data(data))
        return false;
    // Only the one kind given is accepted. Data of any other kind fails the decode.
    const char16_t kinds[] = {static_cast<char16_t>(kind)};
    record::Item item;
    if (!DecodeOne(data, std::u16string_view(kinds, 1), item))
        return action.Fail(L"its CustomActionData is not what its scheduling action sets: was that action left out?");
    if (!ToText(kind == record::Kind::Folder ? item.path : item.name, text))
        return action.Fail(L"no memory for its CustomActionData");
    return true;
}

} // namespace qmsica
