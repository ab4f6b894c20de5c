// ReadRecord against a plain model of the layout, over any bytes: the first
// byte chooses the width, the rest is the record. A record it accepts lies
// within the bytes given (header, name, data in that order, nothing after),
// and its name holds no NUL character. The same bytes as a journal's name:
// a name ParseRunId takes is one FormatRunId writes back byte for byte; as
// a security descriptor, read within its bytes (ASan holds the reader to it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "journal_record.h"
#include "journal_trust.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Any bytes as a key's security descriptor: read within them, whatever they claim.
    OnlyTrustedMayWrite(data, size);
    RunId id = {};
    if (ParseRunId(reinterpret_cast<const char*>(data), size, id)) {
        char again[kRunIdCharacters + 1];
        FormatRunId(again, id);
        for (std::size_t i = 0; i < size; ++i)
            if (again[i] != static_cast<char>(data[i]))
                std::abort();
    }
    const std::size_t charBytes = 1 + (data[0] & 1);
    const unsigned char* const record = data + 1;
    const std::size_t length = size - 1;
    JournalEntry entry = {};
    if (!ReadRecord(record, length, charBytes, entry))
        return 0;
    const std::uint64_t nameEnd = kRecordHeader + static_cast<std::uint64_t>(entry.nameBytes);
    if (length < kRecordHeader || ReadWord(record) != (kRecordMarkBase | charBytes) || nameEnd > entry.dataOffset
        || entry.dataOffset + static_cast<std::uint64_t>(entry.dataLength) != length || entry.nameBytes % charBytes != 0
        || entry.type != ReadWord(record + kRecordType))
        std::abort();
    for (std::size_t c = 0; c < entry.nameBytes / charBytes; ++c) {
        bool zero = true;
        for (std::size_t b = 0; b < charBytes; ++b)
            zero = zero && record[kRecordHeader + c * charBytes + b] == 0;
        if (zero)
            std::abort();
    }
    return 0;
}
