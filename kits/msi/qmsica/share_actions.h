// The rollback of the share actions (share_actions.cpp), reached through
// QuilletRollback, the entry every rollback row of the kit names.
#pragma once

#include "action.h"

namespace qmsica {

// True when a rollback row's data is a share action's, not a record.
bool IsShareRecord(const Text& data);
// Puts the package's own sharer value back as the data says and counts again.
void RestoreShare(Action& action, const Text& data);

} // namespace qmsica
