#include "action.h"

#include "unique_handle.h"

namespace qmsica {

namespace {

// A handle of the Installer's own (a record), closed with MsiCloseHandle.
struct RecordTraits {
    using Handle = MSIHANDLE;
    static MSIHANDLE Invalid() { return 0; }
    static void Close(MSIHANDLE h) { MsiCloseHandle(h); }
};

} // namespace

Action::Action(MSIHANDLE install, const wchar_t* name) : install_(install), name_(name)
{
    Log(L"start");
}

void Action::Log(const Text& text)
{
    // The text is the record's template, which the Installer formats: each
    // bracket and brace is written as an escape ([\[], [\{] ...), so that it
    // is shown as it is, never taken for a property, and "{{...}}" in a path
    // or a value name is not dropped as a conditional block.
    Text line;
    line.Add(name_).Add(L": ");
    for (const wchar_t* c = text.c_str(); *c; ++c) {
        if (*c == L'[' || *c == L']' || *c == L'{' || *c == L'}')
            line.Add(L"[\\").Char(*c).Char(L']');
        else
            line.Char(*c);
    }
    const quillet::UniqueHandle<RecordTraits> record(MsiCreateRecord(0));
    if (!record)
        return;
    MsiRecordSetStringW(record.get(), 0, line.c_str());
    MsiProcessMessage(install_, INSTALLMESSAGE_INFO, record.get());
}

void Action::Log(const wchar_t* text)
{
    Text line;
    line.Add(text);
    Log(line);
}

bool Action::Property(const wchar_t* property, Text& value)
{
    value.Clear();
    wchar_t probe[1] = {0};
    DWORD count = 0;
    UINT status = MsiGetPropertyW(install_, property, probe, &count);
    if (status == ERROR_MORE_DATA && count == 0)
        return true;
    if (status == ERROR_MORE_DATA) {
        // The count comes back without the terminator; the buffer needs room for it.
        Text room;
        DWORD size = count + 1;
        for (DWORD i = 0; i < count; ++i)
            room.Char(L' ');
        if (room.failed())
            return Fail(Text().Add(L"no memory for the property ").Add(property));
        status = MsiGetPropertyW(install_, property, room.buffer(), &size);
        if (status == ERROR_SUCCESS)
            value.Add(room.c_str(), size);
    }
    if (status != ERROR_SUCCESS) {
        Text cause;
        cause.Add(L"the property ")
            .Add(property)
            .Add(L" cannot be read (MsiGetProperty: ")
            .Number(static_cast<long>(status))
            .Char(L')');
        return Fail(cause);
    }
    if (value.failed())
        return Fail(Text().Add(L"no memory for the property ").Add(property));
    return true;
}

bool Action::SetProperty(const wchar_t* property, const Text& value)
{
    if (value.failed())
        return Fail(Text().Add(L"no memory for the value of ").Add(property));
    UINT status = MsiSetPropertyW(install_, property, value.c_str());
    if (status != ERROR_SUCCESS) {
        Text cause;
        cause.Add(L"the property ")
            .Add(property)
            .Add(L" cannot be set (MsiSetProperty: ")
            .Number(static_cast<long>(status))
            .Char(L')');
        return Fail(cause);
    }
    return true;
}

bool Action::SetProperty(const wchar_t* property, const wchar_t* value)
{
    Text text;
    text.Add(value);
    return SetProperty(property, text);
}

int Action::UiLevel()
{
    Text level;
    if (!Property(L"UILevel", level))
        return 2;
    long value = 0;
    for (const wchar_t* digit = level.c_str(); *digit >= L'0' && *digit <= L'9'; ++digit)
        value = value * 10 + (*digit - L'0');
    // An unknown level counts as none: nobody is assumed to answer a box.
    return (value >= 2 && value <= 5) ? static_cast<int>(value) : 2;
}

bool Action::Fail(const Text& cause)
{
    if (!failed_) {
        failed_ = true;
        cause_.Add(cause);
    }
    return false;
}

bool Action::Fail(const wchar_t* cause)
{
    Text text;
    text.Add(cause);
    return Fail(text);
}

UINT Action::End()
{
    if (!failed_) {
        Log(L"done");
        return ERROR_SUCCESS;
    }
    Text line;
    line.Add(L"failed: ").Add(cause_.failed() || cause_.size() == 0 ? L"no memory for the cause" : cause_.c_str());
    Log(line);
    return ERROR_INSTALL_FAILURE;
}

} // namespace qmsica
