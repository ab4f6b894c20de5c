// SameApartFromGetName and ProfileValue against a plain model of the profile
// functions' reading: lines split at LF, blanks (space, tab, CR) trimmed, a
// "[" line names the section (up to "]"), a line with "=" is KEY=VALUE, any
// other line is passed over. The input is two files separated by a NUL byte.
// Every file is the same as itself, the answer is the same both ways, and the
// value found lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quill_ini.h"

namespace {

std::string Trim(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

using Entry = std::tuple<std::string, std::string, std::string>;

std::vector<Entry> Entries(const std::string& file)
{
    std::vector<Entry> entries;
    std::string section;
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t end = file.find('\n', at);
        if (end == std::string::npos)
            end = file.size();
        const std::string line = Trim(file.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            section = Trim(
                line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            entries.emplace_back(section, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
    }
    return entries;
}

std::vector<Entry> Kept(const std::string& file)
{
    std::vector<Entry> kept;
    for (const Entry& entry : Entries(file)) {
        const std::string key = Lower(std::get<1>(entry));
        if (Lower(std::get<0>(entry)) == "quill" && (key == "dir" || key == "proc" || key == "macro"))
            continue;
        kept.push_back(entry);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string before = input.substr(0, split);
    const std::string now = split == std::string::npos ? before : input.substr(split + 1);

    const bool same = qmsica::SameApartFromGetName(before, now);
    if (same != (Kept(before) == Kept(now)) || same != qmsica::SameApartFromGetName(now, before))
        std::abort();
    if (!qmsica::SameApartFromGetName(before, before))
        std::abort();

    for (std::string_view key : qmsica::kQuillKeys) {
        std::string_view value;
        const bool found = qmsica::ProfileValue(before, "QUILL", key, value);
        const Entry* model = nullptr;
        const std::vector<Entry> entries = Entries(before);
        for (const Entry& entry : entries)
            if (!model && Lower(std::get<0>(entry)) == "quill" && Lower(std::get<1>(entry)) == Lower(std::string(key)))
                model = &entry;
        if (found != (model != nullptr) || (found && std::string(value) != std::get<2>(*model)))
            std::abort();
        if (found && !value.empty()
            && (value.data() < before.data() || value.data() + value.size() > before.data() + before.size()))
            std::abort();
    }
    return 0;
}
