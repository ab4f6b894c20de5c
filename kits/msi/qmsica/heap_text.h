// Growable byte and UTF-16 buffers on the process heap, for a DLL without a C
// runtime: no exceptions, so a failed allocation marks the buffer as failed
// and every later append is ignored; the caller checks failed() once at the end.
#pragma once

#include <windows.h>

namespace qmsica {

class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { Release(); }

    void Append(const void* data, DWORD count);
    void Push(unsigned char byte) { Append(&byte, 1); }
    // Room for count more bytes; the returned pointer stays valid until the next append.
    unsigned char* Grow(DWORD count);
    void Clear() { size_ = 0; }
    void Truncate(DWORD size)
    {
        if (size < size_)
            size_ = size;
    }
    void Release();

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    DWORD size() const { return size_; }
    bool failed() const { return failed_; }
    void Fail() { failed_ = true; }

private:
    bool Reserve(DWORD count);

    unsigned char* data_ = nullptr;
    DWORD size_ = 0;
    DWORD capacity_ = 0;
    bool failed_ = false;
};

// A NUL-terminated UTF-16 text; c_str() is never null.
class Text {
public:
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    Text& Add(const wchar_t* text);
    Text& Add(const wchar_t* text, DWORD count);
    Text& Add(const Text& text) { return Add(text.c_str(), text.size()); }
    Text& Char(wchar_t unit);
    // An ASCII text (an export's or a key's name), a unit for each byte.
    Text& AddAscii(const char* text);
    Text& Number(long value);
    Text& Hex(const void* data, DWORD count);
    // Room for COUNT more units at the end, for the caller to fill; null when
    // none could be had. Valid until the next change.
    wchar_t* Extend(DWORD count);
    void Clear() { units_.Clear(); }

    const wchar_t* c_str() const;
    wchar_t* buffer() { return size() ? reinterpret_cast<wchar_t*>(units_.data()) : nullptr; }
    // The units, without the terminator kept behind them.
    DWORD size() const { return units_.size() ? units_.size() / sizeof(wchar_t) - 1 : 0; }
    bool failed() const { return units_.failed(); }
    void Fail() { units_.Fail(); }
    bool Equals(const wchar_t* text) const;

private:
    Bytes units_;
};

DWORD Length(const wchar_t* text);
DWORD Length(const char* text);

} // namespace qmsica
