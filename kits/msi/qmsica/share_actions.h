// The rollback of the share actions (share_actions.cpp), reached through
// QuilletRollback, the entry every rollback row of the kit names.
#pragma once

#include "records.h"

namespace qmsica {

// Puts the package's own sharer value back as a "j" or "l" item says
// (logic/record_codec.h) and counts again.
void RestoreShare(Action& action, const record::Item& item);

} // namespace qmsica
