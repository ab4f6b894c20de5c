#include "text.h"

#include <cstdio>

namespace qcall {
namespace {

bool IsBlank(char c)
{
    // Only space and tab separate words; any other control character stays inside a word.
    return c == ' ' || c == '\t';
}

// The byte as it is when it is printable ASCII, as \xNN otherwise.
void AppendPrintable(std::string& out, char c)
{
    // The cast avoids negative values for bytes above 0x7F. Example: byte 0xE9 is written as \xE9,
    // and 0x7F as \x7F.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7E) {
        out += c;
        return;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Non-hex characters give -1. ParseNumber also uses this for decimal digits and rejects digits
    // at or above its base.
    return -1;
}

// Reads the escape after a backslash at line[pos]; pos ends after it.
bool ReadEscape(std::string_view line, std::size_t& pos, std::string& out, std::string& error)
{
    // pos points just past the backslash, and ReadQuoted ensures a character is there.
    const char e = line[pos++];
    switch (e) {
    case '\\':
        out += '\\';
        return true;
    case '"':
        out += '"';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 'x':
        break;
    default:
        error = "unknown escape \\" + Printable(std::string_view(&e, 1))
                + " in a quoted text (write \\\\ for a backslash)";
        return false;
    }
    // Both digits are bounds-checked, so a short \x4 at the end of the line fails. Example: \x41
    // appends byte 0x41 and moves pos past both digits.
    const int high = pos < line.size() ? HexDigit(line[pos]) : -1;
    const int low = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
    if (high < 0 || low < 0) {
        error = "\\x in a quoted text needs two hexadecimal digits";
        return false;
    }
    out += static_cast<char>(high * 16 + low);
    pos += 2;
    return true;
}

// Reads a quoted text that starts at line[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& out, std::string& error)
{
    // Skips the opening quote.
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\')
            out += c;
        else if (pos >= line.size())
            break;
        else if (!ReadEscape(line, pos, out, error))
            return false;
    }
    error = "quoted text without its closing \"";
    return false;
}

} // namespace

bool SplitWords(std::string_view line, std::vector<Word>& words, std::string& error)
{
    // words is cleared first. On failure it keeps the words read before the bad one.
    words.clear();
    std::size_t pos = 0;
    for (;;) {
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size())
            return true;
        Word word;
        if (line[pos] == '"') {
            word.quoted = true;
            if (!ReadQuoted(line, pos, word.text, error))
                return false;
            // Rejects text glued to a closing quote, such as "a"b.
            if (pos < line.size() && !IsBlank(line[pos])) {
                error = "a quoted text must be followed by a blank or the end of the line";
                return false;
            }
        } else {
            const std::size_t start = pos;
            while (pos < line.size() && !IsBlank(line[pos])) {
                // Rejects a quote inside a plain word such as a"b; plain words get no escape
                // processing.
                if (line[pos] == '"') {
                    error = "a double quote inside a word; quote the whole word";
                    return false;
                }
                ++pos;
            }
            word.text = std::string(line.substr(start, pos - start));
        }
        words.push_back(std::move(word));
    }
}

bool ParseArgument(std::string_view argument, Word& word, std::string& error)
{
    word = Word{};
    // An argument not starting with a quote is kept as it is, blanks and inner quotes included,
    // since the shell already split the arguments. An empty argument becomes an unquoted empty
    // word.
    if (argument.empty() || argument.front() != '"') {
        word.text = std::string(argument);
        return true;
    }
    word.quoted = true;
    std::size_t pos = 0;
    if (!ReadQuoted(argument, pos, word.text, error))
        return false;
    // Example: "ab"c fails here, because pos stops after the closing quote, before the c.
    if (pos != argument.size()) {
        error = "text after the closing quote";
        return false;
    }
    return true;
}

std::string Quote(std::string_view bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            AppendPrintable(out, c);
            break;
        }
    }
    return out + "\"";
}

std::string Printable(std::string_view bytes)
{
    // Unlike Quote, this adds no quotes and passes backslashes and quotes through unescaped.
    std::string out;
    for (const char c : bytes)
        AppendPrintable(out, c);
    return out;
}

std::string Shown(const Word& word)
{
    // Plain words are shown in single quotes, so a message can tell them from quoted texts.
    return word.quoted ? Quote(word.text) : "'" + Printable(word.text) + "'";
}

bool ParseNumber(std::string_view text, std::uint32_t& value)
{
    bool negative = false;
    // A minus may come before a hex prefix: -0x10 gives 0xFFFFFFF0. There is no plus sign and no
    // blank skipping.
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    unsigned base = 10;
    // The size test needs a digit after the prefix. 0x alone stays base 10 and then fails on the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    std::uint64_t n = 0;
    for (const char c : text) {
        const int d = HexDigit(c);
        if (d < 0 || static_cast<unsigned>(d) >= base)
            return false;
        n = n * base + static_cast<unsigned>(d);
        // Checking after each digit stops the value before it can pass 32 bits. At most it reaches
        // 0xFFFFFFFF times 16 plus 15, which fits in 64 bits.
        if (n > 0xFFFFFFFFull)
            return false;
    }
    if (negative) {
        // 0x80000000 is the largest magnitude allowed after a minus. -5 gives 0xFFFFFFFB. value is
        // untouched whenever false is returned.
        if (n > 0x80000000ull)
            return false;
        value = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(n));
    } else {
        value = static_cast<std::uint32_t>(n);
    }
    return true;
}

bool IsName(std::string_view text)
{
    if (text.empty())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        // A digit is allowed only after the first character: _1 and a2 are names, 1a is not. Only
        // ASCII letters count.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    // Upper-case hex with no padding: 255 gives 0xFF.
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::vector<std::string> FileLines(std::string_view content)
{
    std::vector<std::string> lines;
    // Splits on LF and drops one CR before it. A final newline adds no empty last line, because
    // the loop stops once content is empty. a\n\nb gives a, an empty line and b.
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

std::vector<std::string> ScriptLines(std::string_view content)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Strips the UTF-8 byte order mark only at the very start of the content.
    if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        content.remove_prefix(kByteOrderMark.size());
    return FileLines(content);
}

// Returns the index of the first byte after after's first NUL that differs from before, where
// bytes past before's end count as NUL. It returns npos when there is no NUL or no difference.
// Example: before abcdef and after ab\0dXf give end 2; index 3 matches d, and index 4 holds X
// where before has e, so the result is 4.
std::size_t ChangedBehindNewEnd(std::string_view before, std::string_view after)
{
    const std::size_t end = after.find('\0');
    if (end == std::string_view::npos)
        return std::string_view::npos;
    for (std::size_t i = end + 1; i < after.size(); ++i) {
        const char was = i < before.size() ? before[i] : '\0';
        if (after[i] != was)
            return i;
    }
    return std::string_view::npos;
}

} // namespace qcall
