#include "whole_file.h"

#include "unique_handle.h"

namespace qcall {

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    quillet::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // Read until ReadFile reports the end, not to the size taken first: a
    // file that another process is still writing keeps what it gained.
    constexpr DWORD kChunk = 64 * 1024;
    for (;;) {
        const std::size_t had = bytes.size();
        bytes.resize(had + kChunk);
        DWORD got = 0;
        const BOOL read = ReadFile(file.get(), &bytes[had], kChunk, &got, nullptr);
        bytes.resize(had + got);
        if (!read)
            return false;
        if (got == 0)
            return true;
    }
}

} // namespace qcall
