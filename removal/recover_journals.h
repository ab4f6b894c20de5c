#pragma once

namespace qremove {

// Puts back what EnumExchangeExt runs that died left out of the Exchange
// client's extension key, from their journals, but for the product's own
// value, which the removal drops; deletes those journals, and the journals'
// key when none is left in it. A journal of a run under way is left to it.
void RecoverExchangeJournals();

} // namespace qremove
