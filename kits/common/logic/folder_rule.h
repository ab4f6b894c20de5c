// The installation folder rule: what a folder must be for GetName to record
// it and for every file the product installs into it to fit Windows' paths.
// Every engine kit runs this one rule on the folder its engine will install
// into (qfolder.dll for NSIS and Inno Setup, compiled into qmsica.dll for the
// Windows Installer). qsetup.dll never calls it: what the rule knows of
// GetName is common/getname_facts.h. The folder arrives as the ANSI bytes
// the setup would hand GetName; whether the code page can spell it at all is
// asked of Windows by the caller, before this rule.
#pragma once

#include <cstddef>
#include <string_view>

#include "device_names.h"
#include "getname_facts.h"

namespace qfolder {

// Which bytes begin a double-byte character in the code page the folder is
// spelt in. The caller fills it from the system (IsDBCSLeadByte); the tests
// use the two below. GetName's own split walks with the fixed ranges of code
// page 932 whatever the code page: that is GetNameLeadBytes().
// It also holds how the code page spells the digits Windows counts in a
// port's device name (COM, LPT) beyond 0 to 9: the superscripts of
// kDevicePortDigits, each in up to two bytes and a NUL, empty where the code
// page has no character of its own for it.
struct CodePageLeads {
    bool lead[256];
    char port_digits[kDevicePortOtherDigits][3];
};

// SingleByteLeads() is code page 1252 (the superscripts 0xB9, 0xB2, 0xB3);
// GetNameLeadBytes() has none, as code page 932.
CodePageLeads SingleByteLeads();
CodePageLeads GetNameLeadBytes();

// The files the kits install into the folder, the longest of which decides how
// long the folder may be: the product's program (the name GetName appends),
// NSIS's uninstaller, Inno Setup's uninstaller and its data file (a second
// installation over a first one's leftovers gets unins001.*, as long), the
// removal DLL Inno Setup installs, and the log the NSIS example writes.
inline constexpr const char* kInstalledNames[] = {
    quillet::kProductExe, "uninstall.exe", "unins000.exe", "unins000.dat", "qremove.dll", "install.log",
};

constexpr std::size_t LongestInstalledName()
{
    std::size_t longest = 0;
    for (const char* name : kInstalledNames) {
        std::size_t n = 0;
        while (name[n] != '\0')
            ++n;
        if (n > longest)
            longest = n;
    }
    return longest;
}

// MAX_PATH less its terminator: the ANSI file functions, GetShortPathNameA
// among them, and the engines' own file copies take no longer path.
inline constexpr std::size_t kLongestPath = 259;

// The most bytes the folder may take in the code page (without a final "\"):
// "FOLDER\uninstall.exe" is then 259 bytes.
inline constexpr std::size_t kFolderMaxBytes = kLongestPath - 1 - LongestInstalledName();

// GetName forms "FOLDER\qrunner.exe" in its 512-byte buffer: a folder the
// rule takes always fits there.
static_assert(kFolderMaxBytes + 1 + sizeof quillet::kProductExe - 1 < quillet::kConfigTextSize);

enum class FolderVerdict : int {
    accepted = 0,
    not_full_path = 1,         // no "X:\" at its start: relative, "C:dir", "\dir"
    network_share = 2,         // "\\server\share\..."
    device_namespace = 3,      // "\\.\...", "\\?\...", "\??\..."
    drive_root = 4,            // "C:\"
    empty_name = 5,            // "\\" inside the path
    dot_name = 6,              // a "." or ".." name: Windows resolves it to another folder
    trailing_dot_or_space = 7, // a name ending in "." or " ", which Windows drops
    device_name = 8,           // a name of device_names.h, with or without an extension
    semicolon = 9,             // GetName would end the folder there
    forbidden_character = 10,  // " * < > ? | / ":" past the drive, a control byte
    broken_character = 11,     // a lead byte without its second byte
    too_long = 12,             // more than kFolderMaxBytes bytes
    not_in_code_page = 13,     // a character the code page lacks: decided by the caller
};

// The rule. FOLDER may end in one "\" (the Windows Installer's INSTALLDIR
// does), which is not counted. The first problem found is answered.
FolderVerdict JudgeFolder(std::string_view folder, const CodePageLeads& leads);

// What follows "The installation folder X " in a refusal: plain ASCII, no
// final full stop.
const char* FolderVerdictText(FolderVerdict verdict);

} // namespace qfolder
