/*
 * Checks an ANSI folder byte by byte against three conditions in order: a trailing backslash, room
 * for "qrunner.exe" within 511 bytes, and no ";" that begins a character.
 */
#include "folder_check.h"

namespace qmsica {

namespace {

constexpr std::string_view kProgram = "qrunner.exe";
constexpr std::size_t kGetNameRoom = 511;

bool IsLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace

FolderProblem CheckGetNameFolder(std::string_view folder)
{
    if (folder.empty() || folder.back() != '\\')
        return FolderProblem::no_backslash;
    // A 500-byte folder plus the 11 bytes of "qrunner.exe" is 511 and passes; 501 bytes is too
    // long.
    if (folder.size() + kProgram.size() > kGetNameRoom)
        return FolderProblem::too_long;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const auto byte = static_cast<unsigned char>(folder[i]);
        if (byte == ';')
            return FolderProblem::semicolon;
        if (IsLeadByte(byte))
            ++i;
    }
    return FolderProblem::none;
}

}  // namespace qmsica
