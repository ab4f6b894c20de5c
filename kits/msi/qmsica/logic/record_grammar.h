// The grammar of a rollback record (the CustomActionData of a rollback row),
// checked whole before the rollback changes anything: a record that was cut
// short or garbled on its way is refused, not half put back.
//
//   record  = { TAB item } TAB end
//   item    = "k:" root ":" text                      a key that was there
//           | "o:" root ":" text | "n:" root ":" text  the values that follow, in order
//           | "v:" root ":" text ":" name ":" number ":" bytes
//           | "e:" name ":" number ":" number ":" digest  a value of the "o" or "n"
//                                                    item's key: type, size, digest;
//                                                    only among the items that follow
//                                                    an "o" or "n" ("v" or "e")
//           | "f:" text ":" number ":" bytes           a file that was there
//           | "q:0" | "q:1:" number ":" bytes          quill.ini absent, or its bytes
//   end     = "z:" number                              the count of the items before it
//   root    = "HKCR" | "HKCU" | "HKLM"
//   text    = UTF-16LE in hexadecimal, not empty (4 digits a unit)
//   name    = UTF-16LE in hexadecimal, may be empty
//   bytes   = hexadecimal, two lowercase digits a byte, may be empty
//   number  = decimal digits without a leading zero, at most 4294967295
//   digest  = 16 lowercase hexadecimal digits (a 64-bit digest, most significant first)
//
// records.h says what each item puts back.
#pragma once

#include <cstddef>
#include <string_view>

namespace qmsica {

// True when RECORD (UTF-16 units) follows the grammar above whole, its end
// item counting exactly the items before it.
bool RecordWellFormed(std::u16string_view record);

} // namespace qmsica
