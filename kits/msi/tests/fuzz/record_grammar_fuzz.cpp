// The record's decoder on any UTF-16 text (two input bytes a unit): it never
// reads outside the text; a record it takes whole, the encoder writes again
// unit for unit from the items it gave (so no two texts decode alike); and it
// refuses that record once cut short anywhere (the end item counts the items)
// or once a unit of it is replaced by one that is never in a record (a NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "record_codec.h"

namespace {

using qmsica::record::Item;
using qmsica::record::Reader;

void Check(const std::u16string& record, std::u16string_view kinds)
{
    // The text alone in its own buffer, so that a read past it is seen.
    std::u16string_view view(record.data(), record.size());
    Reader reader(view, kinds);
    if (!reader.whole())
        return;
    std::vector<Item> items;
    Item item;
    while (reader.Next(item))
        items.push_back(item);
    if (items.size() != reader.count())
        std::abort();
    std::u16string again;
    for (const Item& each : items) {
        const std::size_t at = again.size();
        again.resize(at + qmsica::record::EncodedSize(each));
        if (qmsica::record::Encode(each, again.data() + at) != again.data() + again.size())
            std::abort();
    }
    const auto count = static_cast<std::uint32_t>(items.size());
    const std::size_t at = again.size();
    again.resize(at + qmsica::record::EndSize(count));
    qmsica::record::EncodeEnd(count, again.data() + at);
    if (again != record)
        std::abort();
    for (std::size_t cut = 0; cut < record.size(); ++cut)
        if (Reader(view.substr(0, cut), kinds).whole())
            std::abort();
    for (std::size_t unit = 0; unit < record.size(); ++unit) {
        std::u16string garbled = record;
        garbled[unit] = u'\0';
        if (Reader(garbled, kinds).whole())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string record;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        record.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    Check(record, qmsica::record::kRollbackKinds);
    Check(record, qmsica::record::kGetNameKinds);
    Check(record, qmsica::record::kShareKinds);
    Check(record, qmsica::record::kNameKinds);
    return 0;
}
