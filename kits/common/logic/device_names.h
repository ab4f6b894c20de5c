// The names Windows takes for a device rather than a file or a folder, in any
// folder: in any case, alone or followed by an extension, with spaces before
// the extension ("NUL .txt", "conin$.txt"). From Windows' file naming rules:
// CON, PRN, AUX, NUL, and COM and LPT followed by one digit, 0 to 9 or a
// superscript one, two or three (Windows counts the ISO 8859-1 superscript
// digits as digits there); CONIN$ and CONOUT$ open the console; CLOCK$ is the
// clock device of MS-DOS and of the older Windows that run its programs.
// One list for every check that keeps such names out: the installation folder
// rule (folder_rule.cpp) and the release zip's names (package/make_zip.py,
// which reads the three lists below from this file: keep each a one-line
// initializer of plain literals).
#pragma once

namespace qfolder {

inline constexpr const char* kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
inline constexpr const char* kDevicePorts[] = {"COM", "LPT"};
inline constexpr char16_t kDevicePortDigits[] = u"0123456789\u00B9\u00B2\u00B3";

// The digits of kDevicePortDigits above the ASCII ones: how the system code
// page spells them is asked of Windows (CodePageLeads::port_digits).
inline constexpr int kDevicePortAsciiDigits = 10;
inline constexpr int kDevicePortOtherDigits = sizeof kDevicePortDigits / sizeof kDevicePortDigits[0] - 1 - 10;

} // namespace qfolder
