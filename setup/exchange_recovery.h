// The recovery at the start of every EnumExchangeExt call: what runs that
// died left out of the extension key, written back from their journals.
#pragma once

#include <windows.h>

#include "exchange_registry.h"

namespace qsetup {

// Writes back what runs that died left out of `key`, from their journals,
// and deletes those journals. 1 when that is done (or there was nothing to
// do); 0 when a value could not be written back, whose journal stays, or the
// journals' key cannot be read and cleared or is not trusted; -1 when the
// registry's functions are stubs.
int RecoverJournals(HKEY key, const Registry& registry);

} // namespace qsetup
