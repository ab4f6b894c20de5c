// The data an immediate action hands a deferred or rollback action as
// CustomActionData, every piece of it a record of logic/record_codec.h (its
// format, and what each item puts back): the state before a step, taken by the
// action that schedules it (record_capture.cpp), and the rollback that puts it
// back (record_restore.cpp); record_data.cpp carries records through heap texts.
#pragma once

#include "action.h"
#include "footprint.h"
#include "record_codec.h"
#include "unique_handle.h"

namespace qmsica {

using quillet::UniqueFile;
using quillet::UniqueKey;
using record::Root;

constexpr wchar_t kExchangeKey[] = L"" QUILLET_EXTENSIONS_KEY;

// A record being written: its items, encoded, and their count.
class Record {
public:
    void Add(const record::Item& item);
    void Add(const Record& items);
    // The record with its end item, which counts the items: what a rollback
    // row's or a deferred action's data is.
    bool Finish(Text& data) const;
    DWORD size() const { return text_.size(); }

private:
    Text text_;
    std::uint32_t count_ = 0;
};

// A text's units as an item's bytes (UTF-16LE: wchar_t is 16 bits on Windows).
inline record::Blob Units(const wchar_t* text, DWORD count)
{
    return record::Blob::Units(reinterpret_cast<const char16_t*>(text), count);
}
inline record::Blob Units(const Text& text)
{
    return Units(text.c_str(), text.size());
}
// ROW's data (the CustomActionData of the action of that row) set to the
// record of ITEM alone.
bool ScheduleItem(Action& action, const wchar_t* row, const record::Item& item);
// The same for a folder ("d" item) or a name ("a" item).
bool ScheduleText(Action& action, const wchar_t* row, record::Kind kind, const Text& text);
// DATA decoded; nothing of it is given unless it is whole, of KINDS.
record::Reader Decode(const Text& data, std::u16string_view kinds);
// DATA as a record of exactly one item of KINDS.
bool DecodeOne(const Text& data, std::u16string_view kinds, record::Item& item);
// This deferred action's data, a folder or a name as ScheduleText set it, into
// TEXT; false (the action failed, naming why) when it is not that.
bool DataText(Action& action, record::Kind kind, Text& text);
// A decoded item's bytes back as a text or as bytes; false when no room.
bool ToText(const record::Blob& blob, Text& text);
bool ToBytes(const record::Blob& blob, Bytes& bytes);

HKEY RootKey(Root root);
// "HKLM\PATH", as the logs name a key.
Text& Where(Text& text, Root root, const wchar_t* path);

// Each appends its items to the record; false when a key or file that is
// there cannot be read.
bool RecordTree(Action& action, Record& record, Root root, const wchar_t* path);
// The values of a key in their order, as an "o" item (or "n") and an "e" item
// a value: what putting the order back needs, in proportion to the count of
// the values, not to their data. The value named KEEP_DATA, whose data the
// installation or the step itself overwrites or deletes, is recorded whole as a
// "v" item instead.
bool RecordOrder(Action& action, Record& record, Root root, const wchar_t* path, const wchar_t* keep_data = nullptr);
bool RecordFile(Action& action, Record& record, const wchar_t* path);
// One value, as a "v" item, when it is there.
bool RecordValue(Action& action, Record& record, Root root, const wchar_t* path, const wchar_t* name);
// quill.ini whole, as a "q" item; STATE is what QuillIniState gives for it.
bool RecordQuillIni(Action& action, Record& record, record::Item& state);
// quill.ini's state as an "s" item: absent, or its size and digest; with BYTES
// and ATTRIBUTES its bytes and attributes. Fails (with the cause) when the file
// is there and cannot be read whole.
bool QuillIniState(Action& action, record::Item& state, Bytes* bytes = nullptr, DWORD* attributes = nullptr);
// The state as the logs show it: "absent", or "SIZE-DIGEST".
Text& AddState(Text& text, const record::Item& state);

// A file's bytes; false with the error when it cannot be read whole.
bool ReadWhole(const wchar_t* path, Bytes& data, DWORD& error);
// One value's type and data, read by its name; the Windows error when it
// cannot be read (ERROR_FILE_NOT_FOUND when it is not there).
LONG QueryValue(HKEY key, const wchar_t* name, DWORD& type, Bytes& data);
// A 64-bit digest of bytes (logic/quill_ini.h's ContentDigest).
std::uint64_t DataDigest(const unsigned char* data, DWORD size);

// Puts back what a rollback record holds; a rollback tries every item and logs
// each. A record the decoder does not take whole changes nothing.
bool Restore(Action& action, const Text& record);

// The Windows directory's file NAME, e.g. quill.ini.
bool WindowsFile(Text& path, const wchar_t* name);

} // namespace qmsica
