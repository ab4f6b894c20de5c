// The one format of the data qmsica's actions pass on through the Installer
// (CustomActionData): a rollback row's record of the state before a step, the
// count of sharers' rollback, and every deferred step's data. Typed items, one
// encoder and one decoder; the decoder takes a record only whole, so that a
// record cut short or garbled on its way is refused before anything of it is
// put back.
//
//   record  = { TAB item } TAB end
//   item    = "k:" root ":" text                      a key that was there
//           | "o:" root ":" text | "n:" root ":" text  the values that follow, in order
//           | "v:" root ":" text ":" name ":" number ":" bytes
//           | "e:" name ":" number ":" number ":" digest  a value of the "o" or "n"
//                                                    item's key: type, size, digest;
//                                                    only among the items that follow
//                                                    an "o" or "n" ("v" or "e")
//           | "f:" text ":" number ":" bytes           a file that was there
//           | "q:0" | "q:1:" number ":" bytes          quill.ini absent, or its bytes
//           | "d:" text                                the installation folder
//           | "s:0" | "s:1:" number ":" digest         quill.ini's state: absent, or its size and digest
//           | "a:" name                                a value's or a sharer's name
//           | "j:" text ":" prior | "l:" text ":" prior  a sharer value joined or left
//   prior   = "0" | "1:" name                        its data before: none, or this text
//   end     = "z:" number                              the count of the items before it
//   root    = "HKCR" | "HKCU" | "HKLM"
//   text    = UTF-16LE in hexadecimal, not empty (4 digits a unit)
//   name    = UTF-16LE in hexadecimal, may be empty
//   bytes   = hexadecimal, two lowercase digits a byte, may be empty
//   number  = decimal digits without a leading zero, at most 4294967295
//   digest  = 16 lowercase hexadecimal digits (a 64-bit digest, most significant first)
//
// Every name, path and datum is in hexadecimal, so that any text and any byte
// passes through the Installer's text property unchanged and no separator can
// occur inside a field. A number has no leading zero, so that a number cut
// short is another number, which the end item's count then refuses.
//
// What each item puts back is said at its Kind below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qmsica::record {

enum class Kind : char16_t {
    // A key that was there: made again if missing (root, path).
    Key = u'k',
    // A value of a key, written again (root, path, name, type, data).
    Value = u'v',
    // The "v" and "e" items that follow, for this key, are put back in this
    // order: each deleted and written again, one at a time (root, path).
    Ordered = u'o',
    // As Ordered, for a key holding a value whose name has a NUL in it, which
    // no value function can name: the "v" items that follow are written back
    // in place, without reordering; the "e" items only checked (root, path).
    InPlace = u'n',
    // A value of the Ordered or InPlace item's key by its name, type, size and
    // 64-bit digest, its data left in the key (name, type, size, digest). The
    // decoder gives it the root and path of that key.
    Entry = u'e',
    // A file that was there, written again if missing (path, attributes, data).
    File = u'f',
    // quill.ini in the Windows directory: absent (there false), or there with
    // these bytes and attributes (data, attributes).
    QuillIni = u'q',
    // GetName's data: the installation folder (path).
    Folder = u'd',
    // GetName's data: quill.ini's state when it was recorded: absent (there
    // false), or its size and digest.
    IniState = u's',
    // A name a deferred step takes: the extension value to put first, or the
    // sharer value to take off the count (name).
    Name = u'a',
    // The rollback of joining the count of sharers (path: the folder) or of
    // leaving it (path: the sharer's name): the sharer value had no data
    // before (there false), or the text NAME, written back.
    Join = u'j',
    Leave = u'l',
};

enum class Root : unsigned char { ClassesRoot, CurrentUser, LocalMachine };

// "HKCR", "HKCU" or "HKLM", as the record and the logs spell a root.
std::u16string_view RootName(Root root);

// Bytes an item carries. An item to encode points at the bytes; a decoded
// item at their hexadecimal digits in the record, two a byte.
class Blob {
public:
    constexpr Blob() = default;
    Blob(const void* bytes, std::size_t size) : bytes_(static_cast<const unsigned char*>(bytes)), size_(size) {}
    // UTF-16 units, as the registry's names and paths are (little-endian).
    static Blob Units(const char16_t* units, std::size_t count) { return Blob(units, count * 2); }
    static Blob Digits(std::u16string_view digits);

    std::size_t size() const { return size_; }
    unsigned char operator[](std::size_t at) const;
    // The SIZE bytes into OUT.
    void CopyTo(void* out) const;

private:
    const unsigned char* bytes_ = nullptr;
    const char16_t* digits_ = nullptr;
    std::size_t size_ = 0;
};

// One item; the fields its Kind names are the ones that count.
struct Item {
    Kind kind = Kind::Key;
    Root root = Root::LocalMachine;
    Blob path;
    Blob name;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t attributes = 0;
    std::uint64_t digest = 0;
    bool there = false;
    Blob data;
};

// The units ITEM takes in a record (its tab included), and the item written
// at OUT, which has room for them; returns the end. An item the decoder would
// refuse (an empty path, a number past 32 bits) is never asked of it: the
// callers build items from the registry's and the file system's own sizes.
std::size_t EncodedSize(const Item& item);
char16_t* Encode(const Item& item, char16_t* out);
// The end item for a record of COUNT items.
std::size_t EndSize(std::uint32_t count);
char16_t* EncodeEnd(std::uint32_t count, char16_t* out);

// The kinds a record may hold: a rollback's of the machine's state, the
// sharers' rollback, GetName's data, a folder, a name.
inline constexpr std::u16string_view kRollbackKinds = u"kvonefq";
inline constexpr std::u16string_view kShareKinds = u"jl";
inline constexpr std::u16string_view kGetNameKinds = u"ds";
inline constexpr std::u16string_view kFolderKinds = u"d";
inline constexpr std::u16string_view kNameKinds = u"a";

// Reads a record. It is taken only whole: every item of a kind in KINDS and
// well formed, the end item counting exactly the items before it. Next then
// gives the items in order; their blobs point into RECORD.
class Reader {
public:
    Reader(std::u16string_view record, std::u16string_view kinds);

    bool whole() const { return whole_; }
    std::uint32_t count() const { return count_; }
    // The next item; false at the end (at once for a record not whole).
    bool Next(Item& item);

private:
    std::u16string_view rest_;
    std::u16string_view kinds_;
    Root block_root_ = Root::LocalMachine;
    Blob block_path_;
    bool in_block_ = false;
    bool whole_ = false;
    std::uint32_t count_ = 0;
    std::uint32_t remaining_ = 0;
};

// True when RECORD is a whole rollback record.
bool RecordWellFormed(std::u16string_view record);

} // namespace qmsica::record
