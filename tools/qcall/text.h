// Words of a qcall command line or script line, and the quoted form in which
// qcall prints texts so that a transcript is plain ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qcall {

struct Word {
    std::string text;
    bool quoted = false; // "..." in the source: never a keyword, a name or a number
};

// Splits a script line into words. A word is a run of bytes without blanks,
// taken literally (so that C:\xfer\ stays a path), or a double-quoted text
// with the escapes \\ \" \t \n \r and \xNN. False with a message on a fault.
bool SplitWords(std::string_view line, std::vector<Word>& words, std::string& error);

// One command-line argument: quoted when it starts with a double quote (the
// shell has already removed its own quoting), literal otherwise.
bool ParseArgument(std::string_view argument, Word& word, std::string& error);

// "..." with \\, \", \t, \n, \r and \xNN for every other byte below 0x20 or above 0x7E.
std::string Quote(std::string_view bytes);
// The bytes as they are, except that bytes below 0x20 or above 0x7E become \xNN.
std::string Printable(std::string_view bytes);
// A word as a fault message shows it: quoted as written, or 'literal'.
std::string Shown(const Word& word);

// A 32-bit number: decimal, optionally negative, or hexadecimal 0x...; any
// value from -2147483648 to 4294967295, kept as its 32 bits.
bool ParseNumber(std::string_view text, std::uint32_t& value);

// A word that can name a handle: a letter or _, then letters, digits and _.
bool IsName(std::string_view text);

std::string Hex(std::uint32_t value); // 0x1F

// The lines of a file: split at LF, each without a CR before its LF; no line
// after a last LF. A NUL or any other byte stays in its line.
std::vector<std::string> FileLines(std::string_view content);
// The lines of a script file: its FileLines, without the UTF-8 byte-order mark
// that some editors put first.
std::vector<std::string> ScriptLines(std::string_view content);

// A callee may rewrite a text in place, never longer. `before` is the text it
// was given; `after` is its whole buffer after the call (before.size() + 1
// bytes). The offset of the first byte that changed behind the NUL ending the
// new text, or npos when there is none or the buffer holds no NUL at all.
std::size_t ChangedBehindNewEnd(std::string_view before, std::string_view after);

} // namespace qcall
