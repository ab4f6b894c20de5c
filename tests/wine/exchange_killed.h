// The killed-run sweep of EnumExchangeExt, which the tests of small keys and
// the tests of large values share (exchange_killed_test.cpp).
#pragma once

#include <string>
#include <vector>

#include "child_test.h"
#include "exchange_key.h"

namespace exchange_killed {

// The child's exit code when it ended itself before call k: kKilledCode + k;
// when it ended before the journal write that follows another program's
// delete (below): kEndedBeforeJournalWrite.
constexpr UINT kKilledCode = 0x4B000;
constexpr UINT kEndedBeforeJournalWrite = 0x4E000;

// Runs EnumExchangeExt on the key as it is, naming "QuilletGuard", in a child
// process that ends itself before its k-th delete or write of the extension
// key (`kill` "k"), or before its k-th registry or process call of any kind
// ("every:k"); "0" runs it to its end. With "/NAME" behind, another program
// deletes the value NAME just before the run's delete of it, and the child
// ends before the run's next journal write. Start gives the running child,
// Run waits for it: its exit code, or a failure naming what it waited for.
testing::AssertionResult StartKilledChild(harness::ChildTest& child, const std::string& kill);
testing::AssertionResult RunKilledChild(const std::string& kill, DWORD& exitCode);

// Makes the key, then runs EnumExchangeExt in a child process ended before
// each of the run's registry and process calls in turn (its journal's
// included). After each: every value is in the key as it was but at most
// one, which a journal holds byte for byte; the next call returns 1, every
// value is in the key byte for byte, and no journal is left. With
// `killTheNextRunToo`, for the first kill that leaves a value out, the next
// run is killed too, before each of its calls in turn (its recovery's
// first), with the same checks after it. The named value is "QuilletGuard".
void KillAtEveryCall(const std::vector<exchange_key::Value>& key, bool killTheNextRunToo);

// The same checks with the run ended before the delete and before the write
// of the value named `moved` alone: between them, that value is out of the
// key and in a journal.
void KillAroundTheMoveOf(const std::vector<exchange_key::Value>& key, const std::wstring& moved);

} // namespace exchange_killed
