// The digest by which a deferred step and the rollback tell bytes apart:
// quill.ini's as recorded and as they are now, and a value's data that the
// record keeps only by its digest. Whether nothing but GetName changed
// quill.ini is judged by the profile functions themselves (record_restore.cpp),
// not by a parser of ours.
#pragma once

#include <cstdint>
#include <string_view>

namespace qmsica {

// A 64-bit digest of bytes (FNV-1a).
std::uint64_t ContentDigest(std::string_view bytes);

} // namespace qmsica
