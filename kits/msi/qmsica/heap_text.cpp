/*
 * Growable process-heap buffers and the wide text built on them. Bytes owns one heap block,
 * doubles it as it grows and, once any growth fails, stays failed so that later appends do
 * nothing. Text keeps its UTF-16 units in a Bytes with a terminator after them: each append cuts
 * the old terminator off and writes a new one, so c_str can hand out the buffer itself.
 */
#include "heap_text.h"

namespace qmsica {

void Bytes::Release()
{
    if (data_)
        HeapFree(GetProcessHeap(), 0, data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool Bytes::Reserve(DWORD count)
{
    if (failed_)
        return false;
    // Written as a subtraction so that size_ + count cannot wrap; the total stays within
    // 0x40000000 bytes.
    if (count > 0x40000000 - size_) {
        failed_ = true;
        return false;
    }
    DWORD wanted = size_ + count;
    if (wanted <= capacity_)
        return true;
    // Starts at 64 bytes and doubles: with 60 bytes held and 10 more asked for, 64 becomes 128.
    DWORD capacity = capacity_ ? capacity_ : 64;
    while (capacity < wanted)
        capacity *= 2;
    void* grown = data_ ? HeapReAlloc(GetProcessHeap(), 0, data_, capacity) : HeapAlloc(GetProcessHeap(), 0, capacity);
    if (!grown) {
        failed_ = true;
        return false;
    }
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = capacity;
    return true;
}

unsigned char* Bytes::Grow(DWORD count)
{
    if (!Reserve(count))
        return nullptr;
    // The new room is left unwritten; the caller fills it.
    unsigned char* room = data_ + size_;
    size_ += count;
    return room;
}

void Bytes::Append(const void* data, DWORD count)
{
    unsigned char* room = Grow(count);
    if (!room)
        return;
    const auto* from = static_cast<const unsigned char*>(data);
    for (DWORD i = 0; i < count; ++i)
        room[i] = from[i];
}

DWORD Length(const wchar_t* text)
{
    DWORD count = 0;
    if (text)
        while (text[count])
            ++count;
    return count;
}

DWORD Length(const char* text)
{
    DWORD count = 0;
    if (text)
        while (text[count])
            ++count;
    return count;
}

const wchar_t* Text::c_str() const
{
    static const wchar_t empty = 0;
    // An empty or failed buffer still gives a terminated string, so callers never test for null.
    if (units_.size() == 0 || units_.failed())
        return &empty;
    return reinterpret_cast<const wchar_t*>(units_.data());
}

Text& Text::Add(const wchar_t* text, DWORD count)
{
    // Cuts off the terminator the last append wrote, so that the new units follow the text
    // directly.
    units_.Truncate(size() * sizeof(wchar_t));
    units_.Append(text, count * sizeof(wchar_t));
    const wchar_t zero = 0;
    units_.Append(&zero, sizeof zero);
    return *this;
}

Text& Text::Add(const wchar_t* text)
{
    return Add(text, Length(text));
}

Text& Text::Char(wchar_t unit)
{
    return Add(&unit, 1);
}

Text& Text::AddAscii(const char* text)
{
    for (const char* c = text; c && *c; ++c)
        Char(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    return *this;
}

Text& Text::Number(long value)
{
    wchar_t digits[16];
    int count = 0;
    // Negating in unsigned arithmetic keeps the most negative long representable; -42 yields '2',
    // '4', then '-', filled from the end of digits.
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[15 - count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        digits[15 - count++] = L'-';
    return Add(digits + 16 - count, static_cast<DWORD>(count));
}

Text& Text::Hex(const void* data, DWORD count)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    units_.Truncate(size() * sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        // High nibble first, in lower case: 0x3C gives "3c".
        const wchar_t pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
        units_.Append(pair, sizeof pair);
    }
    const wchar_t zero = 0;
    units_.Append(&zero, sizeof zero);
    return *this;
}

wchar_t* Text::Extend(DWORD count)
{
    const DWORD at = size();
    units_.Truncate(at * sizeof(wchar_t));
    // Caps the count so that (count + 1) * sizeof(wchar_t) cannot overflow a DWORD.
    if (count > 0x10000000)
        units_.Fail();
    if (units_.failed() || !units_.Grow((count + 1) * sizeof(wchar_t)))
        return nullptr;
    wchar_t* units = reinterpret_cast<wchar_t*>(units_.data());
    // Terminates the text now, so it stays a valid string before the caller fills the returned
    // units.
    units[at + count] = 0;
    return units + at;
}

bool Text::Equals(const wchar_t* text) const
{
    DWORD count = Length(text);
    if (count != size())
        return false;
    const wchar_t* mine = c_str();
    for (DWORD i = 0; i < count; ++i)
        if (mine[i] != text[i])
            return false;
    return true;
}

} // namespace qmsica
