// The Windows a test runs on: the kind of Wine prefix (tools/wine-prefix.sh),
// its ANSI code page and whether this 32-bit process runs under WoW64, and
// the hostile texts that belong to that code page.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace harness {

// The prefix's kind as tools/wine-run.sh names it (QUILLET_PREFIX_KIND), or a
// note that the program was started some other way.
std::string PrefixKind();

// True when this 32-bit process runs on 64-bit Windows.
bool RunsUnderWow64();

// "the win64-cp932 prefix: ANSI code page 932, a 32-bit process under WoW64":
// what every failure message of the suite ends with.
std::string MachineDescription();

// The text in the system's ANSI code page (CP_ACP); empty (and a failure
// naming the code page) when the code page cannot spell it.
std::string InAnsiCode(const wchar_t* text);

// The rows of `tables` written for the system's ANSI code page. Texts that
// are hostile on one code page are ordinary or unspellable on another, so a
// test keeps a table per code page; a code page it has none for is a
// failure, not a pass with no rows.
template <typename Row>
std::vector<Row> RowsForThisCodePage(const std::map<UINT, std::vector<Row>>& tables)
{
    const auto rows = tables.find(GetACP());
    if (rows == tables.end()) {
        ADD_FAILURE() << "the test has no texts for ANSI code page " << GetACP();
        return {};
    }
    return rows->second;
}

} // namespace harness
