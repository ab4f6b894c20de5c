/*
 * Folds each byte into a 64-bit value, XOR then multiply; empty input gives the starting value.
 */
#include "quill_ini.h"

namespace qmsica {

std::uint64_t ContentDigest(std::string_view bytes)
{
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3ULL;
    }
    return digest;
}

} // namespace qmsica
