#include "record_grammar.h"

namespace qmsica {

namespace {

// The next field of TEXT up to SEPARATOR (or its end); TEXT moved past it.
std::u16string_view Next(std::u16string_view& text, char16_t separator, bool& more)
{
    std::size_t end = 0;
    while (end < text.size() && text[end] != separator)
        ++end;
    std::u16string_view field(text.data(), end);
    more = end < text.size();
    text = std::u16string_view(text.data() + (more ? end + 1 : end), text.size() - (more ? end + 1 : end));
    return field;
}

bool IsHex(std::u16string_view field, std::size_t multiple, bool may_be_empty)
{
    if (field.empty())
        return may_be_empty;
    if (field.size() % multiple)
        return false;
    for (char16_t c : field)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

bool IsNumber(std::u16string_view field, unsigned long long& value)
{
    // As Text::Number writes it: no leading zero, so that a number cut short is another number.
    if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == u'0'))
        return false;
    value = 0;
    for (char16_t c : field) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    return value <= 0xFFFFFFFFULL;
}

bool IsRoot(std::u16string_view field)
{
    return field.size() == 4 && field[0] == u'H' && field[1] == u'K'
           && ((field[2] == u'C' && (field[3] == u'R' || field[3] == u'U')) || (field[2] == u'L' && field[3] == u'M'));
}

// The fields of one item, checked against the kinds of FIELDS: 'r' a root, 't'
// a text, 'n' a name, 'd' a number, 'b' bytes; the item has exactly these.
bool Fields(std::u16string_view item, const char* fields)
{
    bool more = true;
    for (const char* kind = fields; *kind; ++kind) {
        if (!more)
            return false;
        std::u16string_view field = Next(item, u':', more);
        unsigned long long number = 0;
        bool ok = false;
        switch (*kind) {
        case 'r':
            ok = IsRoot(field);
            break;
        case 't':
            ok = IsHex(field, 4, false);
            break;
        case 'n':
            ok = IsHex(field, 4, true);
            break;
        case 'd':
            ok = IsNumber(field, number);
            break;
        case 'b':
            ok = IsHex(field, 2, true);
            break;
        case 'g':
            ok = field.size() == 16 && IsHex(field, 16, false);
            break;
        default:
            break;
        }
        if (!ok)
            return false;
    }
    return !more;
}

// IN_BLOCK: whether the items before this one are an "o" or "n" item and
// only "v" and "e" items after it; updated for the next item.
bool ItemWellFormed(std::u16string_view item, bool& in_block)
{
    if (item.size() < 2 || item[1] != u':')
        return false;
    std::u16string_view rest(item.data() + 2, item.size() - 2);
    const bool block_before = in_block;
    in_block = item[0] == u'o' || item[0] == u'n' || (block_before && (item[0] == u'v' || item[0] == u'e'));
    switch (item[0]) {
    case u'k':
    case u'o':
    case u'n':
        return Fields(rest, "rt");
    case u'v':
        return Fields(rest, "rtndb");
    case u'e':
        return block_before && Fields(rest, "nddg");
    case u'f':
        return Fields(rest, "tdb");
    case u'q':
        return (rest.size() == 1 && rest[0] == u'0')
               || (rest.size() >= 2 && rest[0] == u'1' && rest[1] == u':'
                   && Fields(std::u16string_view(rest.data() + 2, rest.size() - 2), "db"));
    default:
        return false;
    }
}

} // namespace

bool RecordWellFormed(std::u16string_view record)
{
    if (record.empty() || record[0] != u'\t')
        return false;
    record = std::u16string_view(record.data() + 1, record.size() - 1);
    unsigned long long items = 0;
    bool in_block = false;
    bool more = true;
    while (more) {
        std::u16string_view item = Next(record, u'\t', more);
        if (!more) {
            unsigned long long count = 0;
            return item.size() > 2 && item[0] == u'z' && item[1] == u':'
                   && IsNumber(std::u16string_view(item.data() + 2, item.size() - 2), count) && count == items;
        }
        if (!ItemWellFormed(item, in_block))
            return false;
        ++items;
    }
    return false;
}

} // namespace qmsica
