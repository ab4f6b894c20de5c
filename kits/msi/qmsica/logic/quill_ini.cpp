#include "quill_ini.h"

namespace qmsica {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// find, substr and == of std::string_view call the C runtime, which qmsica.dll
// does without: the scans below are written out.
std::size_t Find(std::string_view text, char c)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return text.size();
}

std::string_view Part(std::string_view text, std::size_t start, std::size_t end)
{
    return std::string_view(text.data() + start, end - start);
}

bool Same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The next line of REST (without its LF), REST moved past it.
std::string_view NextLine(std::string_view& rest)
{
    std::size_t end = Find(rest, '\n');
    std::string_view line = Part(rest, 0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return line;
}

// The name of a "[NAME]" line (up to "]" or the end), or false for another line.
bool SectionName(std::string_view line, std::string_view& name)
{
    if (line.empty() || line.front() != '[')
        return false;
    name = Trim(Part(line, 1, line.size() > 1 ? 1 + Find(Part(line, 1, line.size()), ']') : 1));
    return true;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// The entries of a file, one at a time.
class Entries {
public:
    explicit Entries(std::string_view file) : rest_(file) {}

    // The next KEY=VALUE line and the section it is in; false at the end.
    bool Next(std::string_view& section, std::string_view& key, std::string_view& value)
    {
        while (!rest_.empty()) {
            std::string_view line = Trim(NextLine(rest_));
            if (SectionName(line, section_))
                continue;
            std::size_t equals = Find(line, '=');
            if (equals == line.size())
                continue;
            section = section_;
            key = Trim(Part(line, 0, equals));
            value = Trim(Part(line, equals + 1, line.size()));
            return true;
        }
        return false;
    }

private:
    std::string_view rest_;
    std::string_view section_;
};

bool WrittenByGetName(std::string_view section, std::string_view key)
{
    if (!SameName(section, kQuillSection))
        return false;
    for (std::string_view written : kQuillKeys)
        if (SameName(key, written))
            return true;
    return false;
}

// The next entry GetName does not write.
bool NextKept(Entries& entries, std::string_view& section, std::string_view& key, std::string_view& value)
{
    while (entries.Next(section, key, value))
        if (!WrittenByGetName(section, key))
            return true;
    return false;
}

} // namespace

bool SameApartFromGetName(std::string_view before, std::string_view now)
{
    Entries a(before);
    Entries b(now);
    for (;;) {
        std::string_view a_section, a_key, a_value, b_section, b_key, b_value;
        bool a_more = NextKept(a, a_section, a_key, a_value);
        bool b_more = NextKept(b, b_section, b_key, b_value);
        if (a_more != b_more)
            return false;
        if (!a_more)
            return true;
        // Names as written: a program that rewrote one in another case changed the file.
        if (!Same(a_section, b_section) || !Same(a_key, b_key) || !Same(a_value, b_value))
            return false;
    }
}

bool ProfileValue(std::string_view file, std::string_view section, std::string_view key, std::string_view& value)
{
    Entries entries(file);
    std::string_view at_section, at_key, at_value;
    while (entries.Next(at_section, at_key, at_value)) {
        if (SameName(at_section, section) && SameName(at_key, key)) {
            value = at_value;
            return true;
        }
    }
    return false;
}

bool HasSection(std::string_view file, std::string_view section)
{
    while (!file.empty()) {
        std::string_view name;
        if (SectionName(Trim(NextLine(file)), name) && SameName(name, section))
            return true;
    }
    return false;
}

std::uint64_t ContentDigest(std::string_view bytes)
{
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3ULL;
    }
    return digest;
}

} // namespace qmsica
