// Records of the state before a step, taken by the immediate action that
// schedules the step and handed to its rollback action as CustomActionData;
// and the rollback that puts them back.
//
// A record is a list of items separated by tab characters; the fields of an
// item are separated by ":"; names, paths and data are in lowercase
// hexadecimal (UTF-16LE for the registry's names and paths, the stored bytes
// for data, the ANSI bytes for quill.ini's values), so that any text and any
// byte passes through the Installer's text property unchanged.
//
//   k:ROOT:PATH                  a key that was there (made again if missing)
//   v:ROOT:PATH:NAME:TYPE:DATA   a value of that key, TYPE in decimal (written again)
//   o:ROOT:PATH                  the v and e items that follow for this key
//                                are put back in this order: each is deleted
//                                and written again, one at a time
//   e:NAME:TYPE:SIZE:DIGEST      a value of the o or n item's key by its name,
//                                type, size and 64-bit digest (logic/quill_ini.h's
//                                ContentDigest), its data left in the key: read
//                                by its name when it is put back, and written
//                                with the data it has then (another program's
//                                newer data are kept, and logged); a value the
//                                key lost is logged, not made up
//   n:ROOT:PATH                  as "o", for a key that holds a value whose
//                                name has a NUL in it, which no value function
//                                can name (EnumExchangeExt refuses such a key):
//                                the v items that follow are written back in
//                                place, without reordering; the e items only
//                                checked
//   f:PATH:ATTRIBUTES:DATA       a file that was there (written again if missing)
//   q:0                          quill.ini in the Windows directory was absent
//   q:1:ATTRIBUTES:DATA          quill.ini was there with these bytes: written
//                                back byte for byte when nothing but GetName
//                                changed it since, else only [QUILL] DIR, PROC
//                                and MACRO are put back (logic/quill_ini.h)
//   z:COUNT                      the end: the count of the items before it
// ROOT is HKCR, HKCU or HKLM. logic/record_grammar.h checks a record whole
// before Restore puts anything back.
#pragma once

#include "action.h"
#include "footprint.h"

namespace qmsica {

constexpr wchar_t kExchangeKey[] = L"" QUILLET_EXTENSIONS_KEY;

// Each appends its items to the record; false when a key or file that is
// there cannot be read.
bool RecordTree(Action& action, Text& record, const wchar_t* root, const wchar_t* path);
// The values of a key in their order, as an "o" item (or "n") and an "e" item
// a value: what putting the order back needs, in proportion to the count of
// the values, not to their data. The value named KEEP_DATA, whose data the
// installation or the step itself overwrites or deletes, is recorded whole as a
// "v" item instead.
bool RecordOrder(Action& action, Text& record, const wchar_t* root, const wchar_t* path,
                 const wchar_t* keep_data = nullptr);
bool RecordFile(Action& action, Text& record, const wchar_t* path);
// One value, as a "v" item, when it is there.
bool RecordValue(Action& action, Text& record, const wchar_t* root, const wchar_t* path, const wchar_t* name);
// quill.ini whole, as a "q" item; STATE is what QuillIniState gives for it.
bool RecordQuillIni(Action& action, Text& record, Text& state);
// quill.ini's state: "absent", or its size and digest ("SIZE-DIGEST"); with
// BYTES and ATTRIBUTES its bytes and attributes. Fails (with the cause) when
// the file is there and cannot be read whole.
bool QuillIniState(Action& action, Text& state, Bytes* bytes = nullptr, DWORD* attributes = nullptr);

// A file's bytes; false with the error when it cannot be read whole.
bool ReadWhole(const wchar_t* path, Bytes& data, DWORD& error);

// Puts back what a record holds; a rollback tries every item and logs each.
bool Restore(Action& action, const Text& record);

// The Windows directory's file NAME, e.g. quill.ini.
bool WindowsFile(Text& path, const wchar_t* name);

} // namespace qmsica
