// The buffer one value's record goes through in EnumExchangeExt, from the
// process heap (the DLL has none of its own): a journal record's header, the
// value's name and its data, with the guard bytes behind the data
// (listed_names.h). It holds one record at a time, grown to the largest read.
#pragma once

#include <windows.h>

#include "listed_names.h"

namespace qsetup {

class RecordBuffer {
public:
    RecordBuffer() = default;
    ~RecordBuffer() { Free(); }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;

    BYTE* data() const { return data_; }
    DWORD capacity() const { return capacity_; }

    // Makes the buffer `bytes` long, the guard's room behind: only one
    // value's record is held, so the old buffer goes first.
    bool Make(DWORD bytes)
    {
        Free();
        if ((data_ = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes + kDataGuardBytes))) == nullptr)
            return false;
        capacity_ = bytes;
        return true;
    }

    // Grown to `needed` for a read that did not fit: false when the read's
    // answer cannot be (the value did not grow past the buffer, or is beyond
    // any buffer) or the memory cannot be had.
    bool GrowFor(DWORD needed) { return needed > capacity_ && needed <= 0x7FFFFFFF && Make(needed); }

private:
    void Free()
    {
        if (data_ != nullptr)
            HeapFree(GetProcessHeap(), 0, data_);
        data_ = nullptr;
        capacity_ = 0;
    }

    BYTE* data_ = nullptr;
    DWORD capacity_ = 0;
};

} // namespace qsetup
