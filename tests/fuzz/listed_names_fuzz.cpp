// NameTable::Sort and Find against a plain model: the input is a listing of
// names separated by newlines, folded by ASCII upper case. After the sort each
// distinct folded name has exactly one place that is not a repeat, its last
// in the listing, `order` is a permutation sorted by folded name, and Find
// gives that last place for every name and `count` for a name not listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "listed_names.h"

using namespace qsetup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> listed(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            listed.emplace_back();
        else
            listed.back() += static_cast<char>(data[i]);
    }
    std::vector<unsigned char> block;
    std::vector<ListedName> names;
    std::map<std::string, std::size_t> lastPlace;
    for (const std::string& name : listed) {
        std::string folded = name;
        for (char& ch : folded)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 32);
        lastPlace[folded] = names.size();
        names.push_back({static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(name.size()), 7});
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
        block.insert(block.end(), folded.begin(), folded.end());
        block.push_back(0);
    }
    std::vector<std::uint32_t> order(names.size());
    NameTable table = {block.data(), names.data(), order.data(), names.size(), 1};
    table.Sort();

    std::vector<bool> seen(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] >= names.size() || seen[order[i]])
            std::abort();
        seen[order[i]] = true;
        if (i > 0 && table.Compare(order[i - 1], order[i]) >= 0)
            std::abort();
    }
    for (const auto& [folded, place] : lastPlace) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
        if (table.Find(bytes, folded.size()) != place)
            std::abort();
    }
    std::size_t kept = 0;
    for (const ListedName& name : names)
        kept += name.state == kListed;
    if (kept != lastPlace.size())
        std::abort();
    const std::string absent = "\x01"
                               "absent"
                               "\x02";
    if (lastPlace.count(absent) == 0
        && table.Find(reinterpret_cast<const unsigned char*>(absent.data()), absent.size()) != names.size())
        std::abort();
    return 0;
}
