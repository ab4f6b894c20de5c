// prefix_kind.exe KIND: exit 0 when this process runs on the Windows that the
// Wine prefix kind KIND stands for (its ANSI code page, WoW64 or not), else 1,
// saying what it found. Every test that runs in a prefix of a kind has it
// checked first (tests/lib/prefix-kind.sh).
#include <cstdio>

#include "kind_of_prefix.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: prefix_kind.exe win32|win64|win32-cp932|win64-cp932\n");
        return 2;
    }
    const std::string mismatch = kind_of_prefix::Mismatch(argv[1]);
    if (!mismatch.empty()) {
        std::printf("%s\n", mismatch.c_str());
        return 1;
    }
    std::printf("the %s prefix: %s\n", argv[1], kind_of_prefix::ThisProcess().c_str());
    return 0;
}
