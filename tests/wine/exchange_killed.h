// The killed-run sweep of EnumExchangeExt, which the tests of small keys and
// the tests of large values share (exchange_killed_test.cpp).
#pragma once

#include <vector>

#include "exchange_key.h"

namespace exchange_killed {

// Makes the key, then runs EnumExchangeExt in a child process ended before
// each of the run's registry and mutex calls in turn (its journal's
// included). After each: every value is in the key as it was but at most
// one, which a journal holds byte for byte; the next call returns 1, every
// value is in the key byte for byte, and no journal is left. With
// `killTheNextRunToo`, for the first kill that leaves a value out, the next
// run is killed too, before each of its calls in turn (its recovery's
// first), with the same checks after it. The named value is "QuilletGuard".
void KillAtEveryCall(const std::vector<exchange_key::Value>& key, bool killTheNextRunToo);

} // namespace exchange_killed
