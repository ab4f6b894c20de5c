// The two hooks that the removal engine calls by name.
#include <windows.h>

#include "quillet_setup.h"
#include "recover_journals.h"
#include "remove_entries.h"

// The removal engine looks both hooks up by name; the product has nothing to
// prepare, so this one only has to be there.
extern "C" int __stdcall UninstInitialize(DWORD, DWORD, DWORD)
{
    return 0;
}

// At the end of a removal nothing is left that could act on a failure, so the
// hook reports none: every step is tried and the result is always 0. The
// journals come first: a value they put back that is the product's is then
// deleted by the removal list's own step, which the registry matches by name
// as it matches every value.
extern "C" int __stdcall UninstUnInitialize(DWORD, DWORD, DWORD)
{
    qremove::RecoverExchangeJournals();
    qremove::RemoveProductEntries();
    return 0;
}
