// One custom action from its start to its one exit: every entry point makes an
// Action with its own name, does its one step through it, and returns End().
//
// Every line the action writes goes into the Installer's log (the /l*v file)
// as "<name>: <text>", through MsiProcessMessage. End() writes "<name>: done" or "<name>: failed: <cause>"
// and maps any failure to ERROR_INSTALL_FAILURE.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "heap_text.h"

namespace qmsica {

class Action {
public:
    Action(MSIHANDLE install, const wchar_t* name);
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // A line "<name>: <text>".
    void Log(const Text& text);
    void Log(const wchar_t* text);

    // The property's value; false (with the failure recorded) when it cannot be read.
    bool Property(const wchar_t* property, Text& value);
    bool SetProperty(const wchar_t* property, const Text& value);
    bool SetProperty(const wchar_t* property, const wchar_t* value);
    // A deferred or rollback action's one input.
    bool Data(Text& data) { return Property(L"CustomActionData", data); }
    // The UI level the installation runs at: 2 none (/qn), 3 basic, 4 reduced, 5 full.
    int UiLevel();

    // Records the cause of the failure (the first one counts) and returns false.
    bool Fail(const Text& cause);
    bool Fail(const wchar_t* cause);
    bool failed() const { return failed_; }

    UINT End();

    MSIHANDLE install() const { return install_; }
    const wchar_t* name() const { return name_; }

private:
    MSIHANDLE install_;
    const wchar_t* name_;
    bool failed_ = false;
    Text cause_;
};

} // namespace qmsica
