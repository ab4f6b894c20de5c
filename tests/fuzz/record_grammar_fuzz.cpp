// RecordWellFormed on any UTF-16 text (two input bytes a unit): it never reads
// outside the text, and a record it takes is refused once cut short anywhere
// (the end item counts the items) or once a unit of it is replaced by one that
// is never in a record (a NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "record_grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string record;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        record.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    // The text alone in its own buffer, so that a read past it is seen.
    std::u16string_view view(record.data(), record.size());
    if (!qmsica::RecordWellFormed(view))
        return 0;
    for (std::size_t cut = 0; cut < record.size(); ++cut)
        if (qmsica::RecordWellFormed(view.substr(0, cut)))
            std::abort();
    for (std::size_t at = 0; at < record.size(); ++at) {
        std::u16string garbled = record;
        garbled[at] = u'\0';
        if (qmsica::RecordWellFormed(garbled))
            std::abort();
    }
    return 0;
}
