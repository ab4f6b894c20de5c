// The installation folder rule, row by row in a single-byte and in a
// double-byte code page, each bound held exactly; and every folder the rule
// takes is the directory GetName cuts out of "FOLDER\;".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_rule.h"
#include "split.h"

using namespace qfolder;
// GetName's own split, the oracle of the folders the rule takes.
using qsetup::SplitAtSemicolon;
using qsetup::SplitOutcome;
using quillet::kConfigTextSize;

namespace {

enum class Leads { single, double_byte, both };

struct FolderCase {
    const char* name;
    std::string folder;
    Leads leads;
    FolderVerdict verdict;
};

// "C:\" followed by COUNT copies of UNIT.
std::string Folder(std::size_t count, const std::string& unit, const std::string& tail = "")
{
    std::string folder = "C:\\";
    for (std::size_t i = 0; i < count; ++i)
        folder += unit;
    return folder + tail;
}

// 0x95 0x5C is a kanji in code page 932 whose second byte is "\"; 0x83 0x7C
// one whose second byte is "|"; 0xE9 is an accented letter in 1252.
const std::string kKanjiBackslash = "\x95\x5C";
const std::string kKanjiBar = "\x83\x7C";

using V = FolderVerdict;

const FolderCase kCases[] = {
    {"a plain folder", "C:\\Program Files\\Quillet", Leads::both, V::accepted},
    {"the Installer's final backslash", "C:\\Program Files\\Quillet\\", Leads::both, V::accepted},
    {"a lower-case drive", "d:\\Quillet", Leads::both, V::accepted},
    {"an accented letter",
     "C:\\Programme\\\xDC"
     "berall",
     Leads::single, V::accepted},
    {"a name with dots inside", "C:\\Quillet 2.0\\a.b", Leads::both, V::accepted},
    {"a kanji ending in \\", "C:\\" + kKanjiBackslash + "\\Quillet", Leads::double_byte, V::accepted},
    {"a kanji ending in \\ last", "C:\\Quillet\\" + kKanjiBackslash, Leads::double_byte, V::accepted},
    {"a kanji ending in |", "C:\\" + kKanjiBar, Leads::double_byte, V::accepted},
    {"a name like a device name", "C:\\CONSOLE\\COM10\\LPT00\\NULL\\CONIN\\CLOCK\\COM\\CONOUT$$", Leads::both,
     V::accepted},
    {"COM and a katakana that is a superscript's byte in 1252", "C:\\COM\xB9", Leads::double_byte, V::accepted},

    {"empty", "", Leads::both, V::not_full_path},
    {"relative", "Quillet", Leads::both, V::not_full_path},
    {"relative with a backslash", "Quillet\\", Leads::both, V::not_full_path},
    {"relative upwards", "..\\Quillet\\", Leads::both, V::not_full_path},
    {"rooted without a drive", "\\Quillet\\", Leads::both, V::not_full_path},
    {"drive-relative", "C:Quillet\\", Leads::both, V::not_full_path},
    {"a drive alone", "C:", Leads::both, V::not_full_path},
    {"a digit for a drive", "1:\\Quillet", Leads::both, V::not_full_path},
    {"forward slashes", "C:/Quillet", Leads::both, V::not_full_path},
    {"a share", "\\\\server\\share\\Quillet", Leads::both, V::network_share},
    {"NSIS's reading of \\\\.\\C:\\dev", "\\\\.\\C\\dev", Leads::both, V::device_namespace},
    {"a device path", "\\\\.\\C:\\dev", Leads::both, V::device_namespace},
    {"a long-path prefix", "\\\\?\\C:\\Quillet", Leads::both, V::device_namespace},
    {"the NT namespace", "\\??\\C:\\Quillet", Leads::both, V::device_namespace},
    {"\\\\. alone", "\\\\.", Leads::both, V::device_namespace},
    {"a drive root", "C:\\", Leads::both, V::drive_root},
    {"a drive root and the final backslash", "C:\\\\", Leads::both, V::drive_root},
    {"an empty name", "C:\\a\\\\b", Leads::both, V::empty_name},
    {"a final double backslash", "C:\\a\\\\", Leads::both, V::empty_name},
    {"C:\\.", "C:\\.", Leads::both, V::dot_name},
    {"C:\\..", "C:\\..", Leads::both, V::dot_name},
    {"C:\\sub\\..", "C:\\sub\\..", Leads::both, V::dot_name},
    {"C:\\.\\sub", "C:\\.\\sub", Leads::both, V::dot_name},
    {"C:\\sub\\..\\", "C:\\sub\\..\\", Leads::both, V::dot_name},
    // Read with GetName's fixed ranges, \xE9\\ would be one character and the
    // ".." no name of its own: the rule walks the code page's characters.
    {"an accented name before ..", "C:\\\xE9\\..", Leads::single, V::dot_name},
    {"...", "C:\\...", Leads::both, V::trailing_dot_or_space},
    {"a name ending in a dot", "C:\\Quillet.\\x", Leads::both, V::trailing_dot_or_space},
    {"a name ending in a space", "C:\\Quillet \\x", Leads::both, V::trailing_dot_or_space},
    {"NUL", "C:\\NUL\\Quillet", Leads::both, V::device_name},
    {"con in lower case", "C:\\con", Leads::both, V::device_name},
    {"a device name with an extension", "C:\\aux.txt", Leads::both, V::device_name},
    {"a device name, spaces, an extension", "C:\\NUL .txt", Leads::both, V::device_name},
    {"COM1", "C:\\x\\com1", Leads::both, V::device_name},
    {"LPT9", "C:\\LPT9\\x", Leads::both, V::device_name},
    {"COM0", "C:\\COM0", Leads::both, V::device_name},
    {"LPT0 with an extension", "C:\\x\\lpt0.txt", Leads::both, V::device_name},
    {"CONIN$", "C:\\x\\CONIN$", Leads::both, V::device_name},
    {"conout$ with an extension", "C:\\x\\conout$.txt", Leads::both, V::device_name},
    {"CLOCK$", "C:\\CLOCK$\\x", Leads::both, V::device_name},
    {"COM and a superscript one", "C:\\COM\xB9", Leads::single, V::device_name},
    {"lpt and a superscript two, an extension", "C:\\lpt\xB2.txt", Leads::single, V::device_name},
    {"COM and a superscript three, spaces", "C:\\COM\xB3  .x", Leads::single, V::device_name},
    {"a semicolon", "C:\\Semi;colon", Leads::both, V::semicolon},
    {"a semicolon after an accented letter", "C:\\caf\xE9;x", Leads::single, V::semicolon},
    {"a quote", "C:\\a\"b", Leads::both, V::forbidden_character},
    {"a star", "C:\\a*", Leads::both, V::forbidden_character},
    {"a less-than", "C:\\a<b", Leads::both, V::forbidden_character},
    {"a greater-than", "C:\\a>b", Leads::both, V::forbidden_character},
    {"a question mark (a character the code page lacks, in an ANSI engine)", "C:\\Progr?mmy", Leads::both,
     V::forbidden_character},
    {"a bar", "C:\\a|b", Leads::both, V::forbidden_character},
    {"a second colon", "C:\\a:b", Leads::both, V::forbidden_character},
    {"a slash", "C:\\a/b", Leads::both, V::forbidden_character},
    {"a tab", "C:\\a\tb", Leads::both, V::forbidden_character},
    {"a unit separator, the last control byte",
     "C:\\a\x1F"
     "b",
     Leads::both, V::forbidden_character},
    {"a first control byte", "C:\\a\x01", Leads::both, V::forbidden_character},
    {"a NUL byte", std::string("C:\\a\0b", 6), Leads::both, V::forbidden_character},
    {"a bar in a single-byte code page", "C:\\\x83\x7C", Leads::single, V::forbidden_character},
    {"a lead byte last", "C:\\Quillet\\\x95", Leads::double_byte, V::broken_character},

    // The bound: "FOLDER\uninstall.exe" in 259 bytes, so 245 bytes of folder.
    {"245 bytes", Folder(242, "L"), Leads::both, V::accepted},
    {"246 bytes", Folder(243, "L"), Leads::both, V::too_long},
    {"245 bytes and the final backslash", Folder(242, "L", "\\"), Leads::both, V::accepted},
    {"246 bytes and the final backslash", Folder(243, "L", "\\"), Leads::both, V::too_long},
    {"245 bytes of 1252 letters", Folder(242, "\xDC"), Leads::single, V::accepted},
    {"246 bytes of 1252 letters", Folder(243, "\xDC"), Leads::single, V::too_long},
    // 121 kanji: 245 bytes but 124 characters; one byte more is refused, and
    // 125 characters are far below any bound counted in characters.
    {"245 bytes of kanji", Folder(121, kKanjiBackslash), Leads::double_byte, V::accepted},
    {"246 bytes of kanji", Folder(121, kKanjiBackslash, "a"), Leads::double_byte, V::too_long},
    {"247 bytes of kanji", Folder(122, kKanjiBackslash), Leads::double_byte, V::too_long},
    {"245 bytes of kanji and the final backslash", Folder(121, kKanjiBackslash, "\\"), Leads::double_byte, V::accepted},
    {"a 247-byte folder", Folder(244, "L"), Leads::both, V::too_long},
};

// The directory GetName cuts out of TEXT, or "(none)".
std::string GetNameDirectory(std::string text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<char> before(kConfigTextSize, '\x7f');
    const SplitOutcome outcome = SplitAtSemicolon(buffer.data(), before);
    return outcome.found ? std::string(before.data()) : std::string("(none)");
}

TEST(FolderRule, Rows)
{
    const CodePageLeads single = SingleByteLeads();
    const CodePageLeads double_byte = GetNameLeadBytes();
    for (const FolderCase& row : kCases) {
        for (const Leads leads : {Leads::single, Leads::double_byte}) {
            if (row.leads != Leads::both && row.leads != leads)
                continue;
            SCOPED_TRACE(std::string(row.name) + (leads == Leads::single ? " (single-byte)" : " (code page 932)"));
            const FolderVerdict got = JudgeFolder(row.folder, leads == Leads::single ? single : double_byte);
            EXPECT_EQ(static_cast<int>(row.verdict), static_cast<int>(got)) << FolderVerdictText(got);
            if (got != FolderVerdict::accepted)
                continue;
            // What a kit hands GetName, "FOLDER\;...", is cut back to "FOLDER\".
            EXPECT_EQ(row.folder + "\\", GetNameDirectory(row.folder + "\\;further"));
        }
    }
}

// Every byte before and after a ";" or a "\" inside the folder, in both code
// pages: a folder the rule takes comes back whole from GetName's split, and
// any ";" byte is refused, even one GetName would step over as a second byte.
TEST(FolderRule, AgreesWithGetNameSplitByteByByte)
{
    const CodePageLeads single = SingleByteLeads();
    const CodePageLeads double_byte = GetNameLeadBytes();
    for (int first = 1; first < 256; ++first) {
        for (const char* tail : {";x", "", "x;", "\\x", "\\"}) {
            const std::string folder = std::string("C:\\Q") + static_cast<char>(first) + tail;
            for (const CodePageLeads* leads : {&single, &double_byte}) {
                SCOPED_TRACE("byte " + std::to_string(first) + " then " + tail
                             + (leads == &single ? " (single-byte)" : " (code page 932)"));
                const FolderVerdict got = JudgeFolder(folder, *leads);
                if (std::string(tail).find(';') != std::string::npos) {
                    EXPECT_NE(static_cast<int>(FolderVerdict::accepted), static_cast<int>(got));
                }
                if (got == FolderVerdict::accepted) {
                    EXPECT_EQ(folder + "\\", GetNameDirectory(folder + "\\;"));
                }
            }
        }
    }
}

// Every name of the one device list, in the forms Windows takes for the
// device, is refused in both code pages; the superscript ports in 1252 only,
// where the code page has them.
TEST(FolderRule, EveryDeviceNameIsRefused)
{
    const CodePageLeads single = SingleByteLeads();
    const CodePageLeads double_byte = GetNameLeadBytes();
    std::vector<std::pair<std::string, bool>> names; // the name, whether in both code pages
    for (const char* device : kDeviceNames)
        names.emplace_back(device, true);
    for (const char* port : kDevicePorts) {
        for (int d = 0; d < kDevicePortAsciiDigits; ++d)
            names.emplace_back(std::string(port) + static_cast<char>(kDevicePortDigits[d]), true);
        for (int d = 0; d < kDevicePortOtherDigits; ++d)
            names.emplace_back(std::string(port) + single.port_digits[d], false);
    }
    EXPECT_EQ(7u + 2 * 13, names.size());
    for (const auto& [device, both] : names) {
        std::string lower;
        for (char c : device)
            lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        for (const std::string& name : {device, lower, device + ".txt", lower + " .tar.gz", device + "  .x"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(static_cast<int>(V::device_name), static_cast<int>(JudgeFolder("C:\\x\\" + name, single)));
            if (both) {
                EXPECT_EQ(static_cast<int>(V::device_name),
                          static_cast<int>(JudgeFolder("C:\\" + name + "\\x", double_byte)));
            }
        }
    }
}

TEST(FolderRule, TheBoundFollowsTheLongestInstalledName)
{
    EXPECT_EQ(13u, LongestInstalledName()); // uninstall.exe
    EXPECT_EQ(245u, kFolderMaxBytes);
    EXPECT_EQ(259u, kFolderMaxBytes + std::string("\\uninstall.exe").size());
}

TEST(FolderRule, EveryVerdictHasItsText)
{
    for (int v = 0; v <= static_cast<int>(FolderVerdict::not_in_code_page); ++v)
        EXPECT_STRNE("is refused", FolderVerdictText(static_cast<FolderVerdict>(v))) << v;
}

} // namespace
