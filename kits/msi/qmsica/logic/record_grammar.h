// The grammar of a rollback record (the CustomActionData of a rollback row),
// checked whole before the rollback changes anything: a record that was cut
// short or garbled on its way is refused, not half put back.
//
//   record  = { TAB item } TAB end
//   item    = "k:" root ":" text                      a key that was there
//           | "o:" root ":" text | "n:" root ":" text  the values that follow, in order
//           | "v:" root ":" text ":" name ":" number ":" bytes
//           | "f:" text ":" number ":" bytes           a file that was there
//           | "q:0" | "q:1:" number ":" bytes          quill.ini absent, or its bytes
//   end     = "z:" number                              the count of the items before it
//   root    = "HKCR" | "HKCU" | "HKLM"
//   text    = UTF-16LE in hexadecimal, not empty (4 digits a unit)
//   name    = UTF-16LE in hexadecimal, may be empty
//   bytes   = hexadecimal, two lowercase digits a byte, may be empty
//   number  = decimal digits without a leading zero, at most 4294967295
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
