// The installation folder rule against GetName's own split and a plain model
// of what a folder the rule takes must be. The first byte of the input picks
// the code page's lead bytes (even: single-byte, odd: those of code page 932);
// the rest is the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "folder_rule.h"
#include "split.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool doubleByte = (data[0] & 1) != 0;
    const qfolder::CodePageLeads leads = doubleByte ? qfolder::GetNameLeadBytes() : qfolder::SingleByteLeads();
    const std::string folder(reinterpret_cast<const char*>(data + 1), size - 1);
    const qfolder::FolderVerdict verdict = qfolder::JudgeFolder(folder, leads);
    Check(static_cast<int>(verdict) >= 0
          && static_cast<int>(verdict) < static_cast<int>(qfolder::FolderVerdict::not_in_code_page));
    if (verdict != qfolder::FolderVerdict::accepted)
        return 0;

    // GetName, given "FOLDER\;...", takes exactly "FOLDER\" as its directory,
    // and it fits its working buffer with qrunner.exe appended.
    std::string text = folder + "\\;rest";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<char> before(quillet::kConfigTextSize);
    const qsetup::SplitOutcome outcome = qsetup::SplitAtSemicolon(buffer.data(), before);
    Check(outcome.found && outcome.beforeLength == folder.size() + 1);
    Check(std::string(before.data()) == folder + "\\");
    Check(outcome.beforeLength + sizeof quillet::kProductExe - 1 < quillet::kConfigTextSize);

    // A drive, then names: none empty, "." or "..", none ending in "." or " ",
    // no ";" and no byte a folder name cannot hold, the whole within the bound.
    Check(folder.size() > 3 && folder[1] == ':' && folder[2] == '\\');
    const unsigned char drive = static_cast<unsigned char>(folder[0]) | 0x20;
    Check(drive >= 'a' && drive <= 'z');
    std::string path = folder;
    std::vector<std::string> names(1);
    std::vector<bool> lastSingle(1, false);
    for (std::size_t i = 3; i < path.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(path[i]);
        if (leads.lead[b]) {
            Check(i + 1 < path.size() && path[i + 1] != '\0');
            names.back() += path.substr(i, 2);
            lastSingle.back() = false;
            ++i;
            continue;
        }
        Check(b >= 0x20 && b != ';' && b != '"' && b != '*' && b != '<' && b != '>' && b != '?' && b != '|' && b != ':'
              && b != '/');
        if (b == '\\') {
            names.emplace_back();
            lastSingle.push_back(false);
            continue;
        }
        names.back() += static_cast<char>(b);
        lastSingle.back() = (b == '.' || b == ' ');
    }
    // One final "\" is allowed, as the Installer spells a folder.
    if (names.size() > 1 && names.back().empty()) {
        names.pop_back();
        lastSingle.pop_back();
        path.pop_back();
    }
    for (std::size_t n = 0; n < names.size(); ++n) {
        Check(!names[n].empty() && names[n] != "." && names[n] != "..");
        Check(!lastSingle[n]);
    }
    Check(path.size() <= qfolder::kFolderMaxBytes);
    return 0;
}
