// OpenFile32, _lclose32, _lread32, _lwrite32, _llseek32: the 16-bit file
// functions' calling pattern over the 32-bit ones. The integer handles are
// CreateFileA's handles unchanged; the last-error value is left as the failing
// platform call set it.
#include <windows.h>

#include "quillet_setup.h"
#include "open_mode.h"

namespace {

static_assert(qsetup::kGenericRead == GENERIC_READ && qsetup::kGenericWrite == GENERIC_WRITE);
static_assert(qsetup::kShareRead == FILE_SHARE_READ);
static_assert(qsetup::kCreateAlways == CREATE_ALWAYS && qsetup::kOpenExisting == OPEN_EXISTING);
static_assert(qsetup::FindOpenMode(OF_READ).call == qsetup::FileCall::Open);
static_assert(qsetup::FindOpenMode(OF_DELETE).call == qsetup::FileCall::Delete);
static_assert(qsetup::FindOpenMode(OF_EXIST).call == qsetup::FileCall::OpenAndClose);

// What a successful OF_DELETE returns: a constant, not a handle.
constexpr int kDeleted = 6;

HANDLE ToHandle(int file)
{
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file));
}

int FromHandle(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<INT_PTR>(handle));
}

} // namespace

// A code with any further bit is refused rather than stripped: OpenFile's
// sharing and other flags have no faithful CreateFileA equivalent here, and a
// guessed one could open a file in a way the script did not ask for. The
// second argument, OpenFile's OFSTRUCT, is never touched: scripts pass any
// pointer there, or none.
extern "C" int __stdcall OpenFile32(const char* fileName, void*, int mode)
{
    using namespace qsetup;

    const OpenMode row = FindOpenMode(mode);
    switch (row.call) {
    case FileCall::None:
        return -1;
    case FileCall::Delete:
        return DeleteFileA(fileName) ? kDeleted : -1;
    case FileCall::Open:
    case FileCall::OpenAndClose:
        break;
    }
    const HANDLE handle = CreateFileA(fileName, row.access, row.sharing, nullptr, row.creation, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    if (handle != INVALID_HANDLE_VALUE && row.call == FileCall::OpenAndClose)
        CloseHandle(handle);
    return FromHandle(handle);
}

extern "C" int __stdcall _lclose32(int file)
{
    return CloseHandle(ToHandle(file)) ? 0 : -1;
}

// Synchronous: the handles are opened without FILE_FLAG_OVERLAPPED, so
// ReadFile and WriteFile return with the bytes moved.
extern "C" int __stdcall _lread32(int file, void* buffer, unsigned int count)
{
    DWORD read = 0;
    if (!ReadFile(ToHandle(file), buffer, count, &read, nullptr))
        return -1;
    return static_cast<int>(read);
}

extern "C" int __stdcall _lwrite32(int file, const void* buffer, unsigned int count)
{
    DWORD written = 0;
    if (!WriteFile(ToHandle(file), buffer, count, &written, nullptr))
        return -1;
    return static_cast<int>(written);
}

// The 16-bit function's result is a signed 32-bit position, -1 for failure,
// so a position of 2 GB or more cannot be answered: SetFilePointer with no
// high part would give its low 32 bits (a file of 4 GB + 10 "ends at 10"),
// a negative number, or -1 for 4 GB - 1 with the last-error value untouched.
// The move is made with the high part (the 95 family's SetFilePointer takes
// it too), and a position past 2 GB - 1 is refused: the file pointer goes
// back to where it was, the result is -1 and the last-error value
// ERROR_ARITHMETIC_OVERFLOW. With a high part, SetFilePointer answers -1 for
// a low part of all ones too; only a last-error other than NO_ERROR makes that
// a failure, and the last-error is cleared first, since a SetFilePointer that
// succeeds need not clear it.
extern "C" int __stdcall _llseek32(int file, int distance, int origin)
{
    const HANDLE handle = ToHandle(file);
    // Where it is, to go back to; on a handle that cannot seek, the move
    // below fails the same way.
    LONG wasHigh = 0;
    const DWORD was = SetFilePointer(handle, 0, &wasHigh, FILE_CURRENT);
    LONG high = distance < 0 ? -1 : 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, distance, &high, static_cast<DWORD>(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    if (high == 0 && low <= 0x7FFFFFFF)
        return static_cast<int>(low);
    SetFilePointer(handle, static_cast<LONG>(was), &wasHigh, FILE_BEGIN);
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return -1;
}
