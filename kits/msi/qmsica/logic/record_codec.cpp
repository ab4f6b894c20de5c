#include "record_codec.h"

namespace qmsica::record {

namespace {

constexpr char16_t kDigits[] = u"0123456789abcdef";

int DigitValue(char16_t digit)
{
    if (digit >= u'0' && digit <= u'9')
        return digit - u'0';
    if (digit >= u'a' && digit <= u'f')
        return digit - u'a' + 10;
    return -1;
}

// Counts what it would write when OUT is null: EncodedSize and Encode are one
// writer, so the room asked for is the room used.
class Writer {
public:
    explicit Writer(char16_t* out) : out_(out) {}

    void Put(char16_t unit)
    {
        if (out_)
            out_[count_] = unit;
        ++count_;
    }
    void Put(std::u16string_view text)
    {
        for (char16_t unit : text)
            Put(unit);
    }
    void Number(std::uint32_t value)
    {
        char16_t digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        } while (value);
        while (count)
            Put(digits[--count]);
    }
    void Hex(const Blob& blob)
    {
        for (std::size_t i = 0; i < blob.size(); ++i) {
            Put(kDigits[blob[i] >> 4]);
            Put(kDigits[blob[i] & 15]);
        }
    }
    void Digest(std::uint64_t digest)
    {
        for (int shift = 60; shift >= 0; shift -= 4)
            Put(kDigits[(digest >> shift) & 15]);
    }
    std::size_t count() const { return count_; }
    char16_t* end() const { return out_ + count_; }

private:
    char16_t* out_;
    std::size_t count_ = 0;
};

// The fields of each kind, in order, as record_codec.h's grammar gives them;
// the encoder and the decoder both follow this one table. 'r' the root, 't'
// the path (a text, not empty), 'n' the name (may be empty), 'y' the type, 'z'
// the size, 'a' the attributes, 'g' the digest, 'b' the data; '?' is "0" when
// the item is not there (and ends it), else "1" and the fields that follow.
const char* FieldsOf(Kind kind)
{
    switch (kind) {
    case Kind::Key:
    case Kind::Ordered:
    case Kind::InPlace:
        return "rt";
    case Kind::Value:
        return "rtnyb";
    case Kind::Entry:
        return "nyzg";
    case Kind::File:
        return "tab";
    case Kind::QuillIni:
        return "?ab";
    case Kind::Folder:
        return "t";
    case Kind::IniState:
        return "?zg";
    case Kind::Name:
        return "n";
    case Kind::Join:
    case Kind::Leave:
        return "t?n";
    }
    return nullptr;
}

void Write(const Item& item, Writer& out)
{
    out.Put(u'\t');
    out.Put(static_cast<char16_t>(item.kind));
    for (const char* field = FieldsOf(item.kind); *field; ++field) {
        out.Put(u':');
        switch (*field) {
        case 'r':
            out.Put(RootName(item.root));
            break;
        case 't':
            out.Hex(item.path);
            break;
        case 'n':
            out.Hex(item.name);
            break;
        case 'y':
            out.Number(item.type);
            break;
        case 'z':
            out.Number(item.size);
            break;
        case 'a':
            out.Number(item.attributes);
            break;
        case 'g':
            out.Digest(item.digest);
            break;
        case 'b':
            out.Hex(item.data);
            break;
        default: // '?'
            out.Put(item.there ? u'1' : u'0');
            if (!item.there)
                return;
            break;
        }
    }
}

void WriteEnd(std::uint32_t count, Writer& out)
{
    out.Put(u"\tz:");
    out.Number(count);
}

// The parts of a text before and from AT (at most its size): substr would
// throw, and the DLL has no exceptions.
std::u16string_view Head(std::u16string_view text, std::size_t at)
{
    return std::u16string_view(text.data(), at);
}

std::u16string_view Tail(std::u16string_view text, std::size_t at)
{
    return std::u16string_view(text.data() + at, text.size() - at);
}

bool Same(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool OneOf(char16_t kind, std::u16string_view kinds)
{
    for (char16_t k : kinds)
        if (k == kind)
            return true;
    return false;
}

// The fields of one item, each up to the next ":" (or the item's end).
class FieldReader {
public:
    explicit FieldReader(std::u16string_view item) : rest_(item) {}

    bool Next(std::u16string_view& field)
    {
        if (done_)
            return false;
        std::size_t end = 0;
        while (end < rest_.size() && rest_[end] != u':')
            ++end;
        field = Head(rest_, end);
        done_ = end == rest_.size();
        rest_ = done_ ? std::u16string_view() : Tail(rest_, end + 1);
        return true;
    }
    // True when every field was read.
    bool done() const { return done_; }

    bool Root(record::Root& root)
    {
        std::u16string_view field;
        if (!Next(field))
            return false;
        constexpr record::Root kRoots[] = {Root::ClassesRoot, Root::CurrentUser, Root::LocalMachine};
        for (record::Root r : kRoots)
            if (Same(field, RootName(r))) {
                root = r;
                return true;
            }
        return false;
    }
    // Hexadecimal digits, MULTIPLE of them a unit (2 for bytes, 4 for UTF-16).
    bool Hex(Blob& blob, std::size_t multiple, bool may_be_empty)
    {
        std::u16string_view field;
        if (!Next(field) || (field.empty() && !may_be_empty) || field.size() % multiple)
            return false;
        for (char16_t c : field)
            if (DigitValue(c) < 0)
                return false;
        blob = Blob::Digits(field);
        return true;
    }
    bool Number(std::uint32_t& value)
    {
        std::u16string_view field;
        if (!Next(field) || field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == u'0'))
            return false;
        std::uint64_t number = 0;
        for (char16_t c : field) {
            if (c < u'0' || c > u'9')
                return false;
            number = number * 10 + static_cast<unsigned>(c - u'0');
        }
        value = static_cast<std::uint32_t>(number);
        return number <= 0xFFFFFFFFULL;
    }
    bool Digest(std::uint64_t& digest)
    {
        std::u16string_view field;
        if (!Next(field) || field.size() != 16)
            return false;
        digest = 0;
        for (char16_t c : field) {
            const int value = DigitValue(c);
            if (value < 0)
                return false;
            digest = digest << 4 | static_cast<unsigned>(value);
        }
        return true;
    }
    // "0", or "1" and then the fields that follow.
    bool There(bool& there)
    {
        std::u16string_view field;
        if (!Next(field) || field.size() != 1 || (field[0] != u'0' && field[0] != u'1'))
            return false;
        there = field[0] == u'1';
        return true;
    }

private:
    std::u16string_view rest_;
    bool done_ = false;
};

// One item into ITEM, whole or refused. IN_BLOCK: whether the items before it
// are an "o" or "n" item and only "v" and "e" items after it (whose key is
// BLOCK_ROOT, BLOCK_PATH); updated for the next item.
bool ReadItem(std::u16string_view text, std::u16string_view kinds, Item& item, bool& in_block, Root& block_root,
              Blob& block_path)
{
    if (text.size() < 2 || text[1] != u':' || !OneOf(text[0], kinds))
        return false;
    item = Item();
    item.kind = static_cast<Kind>(text[0]);
    const char* field = FieldsOf(item.kind);
    if (!field)
        return false;
    const bool block_before = in_block;
    in_block = item.kind == Kind::Ordered || item.kind == Kind::InPlace
               || (block_before && (item.kind == Kind::Value || item.kind == Kind::Entry));
    FieldReader fields(Tail(text, 2));
    bool ok = true;
    for (; ok && *field; ++field) {
        switch (*field) {
        case 'r':
            ok = fields.Root(item.root);
            break;
        case 't':
            ok = fields.Hex(item.path, 4, false);
            break;
        case 'n':
            ok = fields.Hex(item.name, 4, true);
            break;
        case 'y':
            ok = fields.Number(item.type);
            break;
        case 'z':
            ok = fields.Number(item.size);
            break;
        case 'a':
            ok = fields.Number(item.attributes);
            break;
        case 'g':
            ok = fields.Digest(item.digest);
            break;
        case 'b':
            ok = fields.Hex(item.data, 2, true);
            break;
        default: // '?'
            ok = fields.There(item.there);
            if (ok && !item.there)
                return fields.done();
            break;
        }
    }
    if (item.kind == Kind::Ordered || item.kind == Kind::InPlace) {
        block_root = item.root;
        block_path = item.path;
    } else if (item.kind == Kind::Entry) {
        // An "e" item names a value of the key before it, which it gets.
        ok = ok && block_before;
        item.root = block_root;
        item.path = block_path;
    }
    return ok && fields.done();
}

// The next item of REST up to a tab (or its end); REST moved past it.
std::u16string_view NextItem(std::u16string_view& rest, bool& more)
{
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != u'\t')
        ++end;
    const std::u16string_view item = Head(rest, end);
    more = end < rest.size();
    rest = more ? Tail(rest, end + 1) : std::u16string_view();
    return item;
}

} // namespace

std::u16string_view RootName(Root root)
{
    switch (root) {
    case Root::ClassesRoot:
        return u"HKCR";
    case Root::CurrentUser:
        return u"HKCU";
    case Root::LocalMachine:
        break;
    }
    return u"HKLM";
}

Blob Blob::Digits(std::u16string_view digits)
{
    Blob blob;
    blob.digits_ = digits.data();
    blob.size_ = digits.size() / 2;
    return blob;
}

unsigned char Blob::operator[](std::size_t at) const
{
    if (bytes_)
        return bytes_[at];
    return static_cast<unsigned char>(DigitValue(digits_[2 * at]) << 4 | DigitValue(digits_[2 * at + 1]));
}

void Blob::CopyTo(void* out) const
{
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < size_; ++i)
        bytes[i] = (*this)[i];
}

std::size_t EncodedSize(const Item& item)
{
    Writer writer(nullptr);
    Write(item, writer);
    return writer.count();
}

char16_t* Encode(const Item& item, char16_t* out)
{
    Writer writer(out);
    Write(item, writer);
    return writer.end();
}

std::size_t EndSize(std::uint32_t count)
{
    Writer writer(nullptr);
    WriteEnd(count, writer);
    return writer.count();
}

char16_t* EncodeEnd(std::uint32_t count, char16_t* out)
{
    Writer writer(out);
    WriteEnd(count, writer);
    return writer.end();
}

Reader::Reader(std::u16string_view record, std::u16string_view kinds) : kinds_(kinds)
{
    // Read through once, to the end item: only a record read whole is given out.
    if (record.empty() || record[0] != u'\t')
        return;
    std::u16string_view rest = Tail(record, 1);
    bool in_block = false;
    Root block_root = Root::LocalMachine;
    Blob block_path;
    std::uint32_t items = 0;
    bool more = true;
    while (more) {
        const std::u16string_view text = NextItem(rest, more);
        if (!more) {
            FieldReader end(Tail(text, text.size() < 2 ? text.size() : 2));
            std::uint32_t count = 0;
            whole_ = text.size() > 2 && text[0] == u'z' && text[1] == u':' && end.Number(count) && end.done()
                     && count == items;
            break;
        }
        Item item;
        if (!ReadItem(text, kinds_, item, in_block, block_root, block_path) || items == 0xFFFFFFFFu)
            return;
        ++items;
    }
    if (whole_) {
        rest_ = Tail(record, 1);
        count_ = remaining_ = items;
    }
}

bool Reader::Next(Item& item)
{
    if (!whole_ || remaining_ == 0)
        return false;
    bool more = true;
    const std::u16string_view text = NextItem(rest_, more);
    --remaining_;
    return ReadItem(text, kinds_, item, in_block_, block_root_, block_path_);
}

bool RecordWellFormed(std::u16string_view record)
{
    return Reader(record, kRollbackKinds).whole();
}

} // namespace qmsica::record
