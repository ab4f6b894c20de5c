#include "folder_rule.h"

namespace qfolder {
namespace {

// No std::string_view::substr below (it can throw, and a DLL without a C
// runtime has nothing to throw with), no string_view made from a bare char
// pointer (it calls strlen, which such a DLL does not have when the compiler
// is told not to fold it) and no == on string_views (memcmp).

constexpr bool IsAsciiLetter(unsigned char b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

constexpr unsigned char Upper(unsigned char b)
{
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 'a' + 'A') : b;
}

constexpr bool IsForbidden(unsigned char b)
{
    constexpr char kForbidden[] = "\"*<>?|:/";
    if (b < 0x20)
        return true;
    for (std::size_t i = 0; i + 1 < sizeof kForbidden; ++i)
        if (b == static_cast<unsigned char>(kForbidden[i]))
            return true;
    return false;
}

// Whether NAME is DEVICE (upper case) in any case.
bool SameAsDevice(std::string_view name, const char* device)
{
    std::size_t i = 0;
    for (; device[i] != '\0'; ++i)
        if (i == name.size() || Upper(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(device[i]))
            return false;
    return i == name.size();
}

// Whether DIGIT is one digit of a port's device name in the code page.
bool IsPortDigit(std::string_view digit, const CodePageLeads& leads)
{
    if (digit.size() == 1)
        for (int d = 0; d < kDevicePortAsciiDigits; ++d)
            if (static_cast<char16_t>(static_cast<unsigned char>(digit[0])) == kDevicePortDigits[d])
                return true;
    for (const auto& spelt : leads.port_digits) {
        std::size_t n = 0;
        while (n < sizeof spelt && spelt[n] != '\0')
            ++n;
        if (n == 0 || n != digit.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < n; ++k)
            same = same && spelt[k] == digit[k];
        if (same)
            return true;
    }
    return false;
}

// A name of device_names.h names a device in any folder, also with an
// extension and trailing spaces before it ("NUL .txt").
bool IsDeviceName(std::string_view name, const CodePageLeads& leads)
{
    std::size_t base = 0;
    while (base < name.size() && name[base] != '.')
        ++base;
    while (base > 0 && name[base - 1] == ' ')
        --base;
    const std::string_view stem(name.data(), base);
    for (const char* device : kDeviceNames)
        if (SameAsDevice(stem, device))
            return true;
    if (base < 4)
        return false;
    const std::string_view port(name.data(), 3);
    const std::string_view digit(name.data() + 3, base - 3);
    for (const char* device : kDevicePorts)
        if (SameAsDevice(port, device) && IsPortDigit(digit, leads))
            return true;
    return false;
}

// One name between two "\": LAST_SINGLE is its last character's byte when
// that character is a single byte, else 0.
FolderVerdict JudgeName(std::string_view name, unsigned char lastSingle, const CodePageLeads& leads)
{
    if (name.empty())
        return FolderVerdict::empty_name;
    // Compared byte by byte: std::string_view's == may call memcmp, which a
    // DLL without a C runtime does not have.
    if (name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.')))
        return FolderVerdict::dot_name;
    if (lastSingle == '.' || lastSingle == ' ')
        return FolderVerdict::trailing_dot_or_space;
    if (IsDeviceName(name, leads))
        return FolderVerdict::device_name;
    return FolderVerdict::accepted;
}

} // namespace

CodePageLeads SingleByteLeads()
{
    CodePageLeads leads{};
    leads.port_digits[0][0] = '\xB9';
    leads.port_digits[1][0] = '\xB2';
    leads.port_digits[2][0] = '\xB3';
    return leads;
}

CodePageLeads GetNameLeadBytes()
{
    CodePageLeads leads{};
    for (unsigned b = 0; b < 256; ++b)
        leads.lead[b] = quillet::IsGetNameLeadByte(static_cast<unsigned char>(b));
    return leads;
}

FolderVerdict JudgeFolder(std::string_view folder, const CodePageLeads& leads)
{
    auto at = [&](std::size_t i) { return i < folder.size() ? static_cast<unsigned char>(folder[i]) : 0u; };
    if (at(0) == '\\' && at(1) == '\\') {
        if ((at(2) == '.' || at(2) == '?') && (folder.size() == 3 || at(3) == '\\'))
            return FolderVerdict::device_namespace;
        return FolderVerdict::network_share;
    }
    if (at(0) == '\\' && at(1) == '?' && at(2) == '?' && at(3) == '\\')
        return FolderVerdict::device_namespace;
    if (folder.size() < 3 || !IsAsciiLetter(at(0)) || at(1) != ':' || at(2) != '\\')
        return FolderVerdict::not_full_path;

    std::string_view path = folder;
    if (path.size() > 3 && path.back() == '\\') {
        // One final "\" is the Installer's way of spelling a folder; it may
        // only be a character of its own, not the second byte of one.
        std::size_t i = 3;
        std::size_t lastStart = 3;
        while (i < path.size()) {
            lastStart = i;
            i += (leads.lead[static_cast<unsigned char>(path[i])] && i + 1 < path.size()) ? 2 : 1;
        }
        if (lastStart == path.size() - 1)
            path.remove_suffix(1);
    }
    if (path.size() == 3)
        return FolderVerdict::drive_root;

    std::size_t nameStart = 3;
    unsigned char lastSingle = 0;
    std::size_t i = 3;
    while (i <= path.size()) {
        if (i == path.size()) {
            const FolderVerdict name = JudgeName(std::string_view(path.data() + nameStart, i - nameStart), lastSingle,
                                                 leads);
            if (name != FolderVerdict::accepted)
                return name;
            break;
        }
        const unsigned char b = static_cast<unsigned char>(path[i]);
        if (leads.lead[b]) {
            if (i + 1 >= path.size() || static_cast<unsigned char>(path[i + 1]) < 0x20)
                return FolderVerdict::broken_character;
            // No code page has ";" for a second byte; bytes that claim one are
            // refused as GetName's separator would be, whichever way it walks.
            if (path[i + 1] == ';')
                return FolderVerdict::semicolon;
            lastSingle = 0;
            i += 2;
            continue;
        }
        if (b == ';')
            return FolderVerdict::semicolon;
        if (IsForbidden(b))
            return FolderVerdict::forbidden_character;
        if (b == '\\') {
            const FolderVerdict name = JudgeName(std::string_view(path.data() + nameStart, i - nameStart), lastSingle,
                                                 leads);
            if (name != FolderVerdict::accepted)
                return name;
            nameStart = i + 1;
        }
        lastSingle = b;
        ++i;
    }
    if (path.size() > kFolderMaxBytes)
        return FolderVerdict::too_long;
    return FolderVerdict::accepted;
}

const char* FolderVerdictText(FolderVerdict verdict)
{
    switch (verdict) {
    case FolderVerdict::accepted:
        return "is accepted";
    case FolderVerdict::not_full_path:
        return "is not a full path such as C:\\Program Files\\Quillet";
    case FolderVerdict::network_share:
        return "is on a network share; choose a folder on a drive of this computer";
    case FolderVerdict::device_namespace:
        return "is a device path (\\\\.\\ or \\\\?\\); choose a folder such as C:\\Program Files\\Quillet";
    case FolderVerdict::drive_root:
        return "is the root of a drive; choose a folder below it";
    case FolderVerdict::empty_name:
        return "holds \\\\, an empty folder name";
    case FolderVerdict::dot_name:
        return "holds a folder name . or .., which Windows resolves to another folder";
    case FolderVerdict::trailing_dot_or_space:
        return "holds a folder name ending in . or a space, which Windows drops";
    case FolderVerdict::device_name:
        return "holds a name Windows takes for a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM and LPT with "
               "a digit) as a folder name";
    case FolderVerdict::semicolon:
        return "holds a \";\", where the setup's text ends the folder";
    case FolderVerdict::forbidden_character:
        return "holds one of \" * < > ? | / or a \":\" past the drive or a control character, which no folder name "
               "holds";
    case FolderVerdict::broken_character:
        return "ends in half of a double-byte character";
    case FolderVerdict::too_long:
        static_assert(kFolderMaxBytes == 245, "the text below gives the bound");
        return "is too long: it may take 245 bytes in the code page, so that every file the product installs in it "
               "stays within Windows' 259";
    case FolderVerdict::not_in_code_page:
        return "holds a character that this Windows cannot pass to the setup in its code page";
    }
    return "is refused";
}

} // namespace qfolder
