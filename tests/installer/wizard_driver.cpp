// wizard_driver.exe SECONDS STEP...: drives an Inno Setup wizard in the same
// Wine prefix as a user would, one step after the other, each waited for at
// most SECONDS:
//   page=TITLE   waits until the wizard shows the page titled TITLE
//   type=TEXT    puts TEXT into the page's visible edit field
//   click=LABEL  presses the wizard's visible button LABEL ("&Next", "&Install")
//   box          waits for a message box of any process, prints it and presses OK
// Prints, in UTF-8, one line a step: page "TITLE" | typed "TEXT" |
// clicked "LABEL" | box "CAPTION" "TEXT" owner none|window. Exit status 0
// when every step was done; 1 with the step that could not be, on standard
// error.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[128] = L"";
    GetClassNameW(window, name, 128);
    return name;
}

std::wstring TextOf(HWND window)
{
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return text;
}

// A visible window or child that a predicate picks.
struct Search {
    bool (*wanted)(HWND, const std::wstring&);
    const std::wstring* argument;
    HWND found;
};

BOOL CALLBACK MatchChild(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    if (IsWindowVisible(window) && search->wanted(window, *search->argument)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK MatchTop(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    if (!IsWindowVisible(window))
        return TRUE;
    if (ClassOf(window) == L"#32770") {
        if (search->wanted(window, *search->argument)) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    if (ClassOf(window) == L"TWizardForm")
        EnumChildWindows(window, MatchChild, context);
    return search->found ? FALSE : TRUE;
}

HWND Find(bool (*wanted)(HWND, const std::wstring&), const std::wstring& argument)
{
    Search search{wanted, &argument, nullptr};
    EnumWindows(MatchTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsTitle(HWND window, const std::wstring& title)
{
    return ClassOf(window) == L"TNewStaticText" && TextOf(window) == title;
}
bool IsEdit(HWND window, const std::wstring&)
{
    const std::wstring name = ClassOf(window);
    return name.size() >= 4 && name.compare(name.size() - 4, 4, L"Edit") == 0;
}
bool IsButton(HWND window, const std::wstring& label)
{
    return ClassOf(window) == L"TNewButton" && TextOf(window) == label && IsWindowEnabled(window);
}
bool IsBox(HWND window, const std::wstring&)
{
    return ClassOf(window) == L"#32770" && GetDlgItem(window, IDOK) != nullptr;
}

// Polls for a window until the deadline; null when none came.
HWND WaitFor(bool (*wanted)(HWND, const std::wstring&), const std::wstring& argument, DWORD limit)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND found = Find(wanted, argument))
            return found;
        if (GetTickCount() - start > limit)
            return nullptr;
        Sleep(50);
    }
}

int Failed(const std::wstring& step, const char* what)
{
    std::fprintf(stderr, "wizard_driver: %s: %s\n", Utf8(step).c_str(), what);
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: wizard_driver SECONDS STEP...\n");
        return 2;
    }
    const DWORD limit = static_cast<DWORD>(_wtoi(argv[1])) * 1000;
    for (int i = 2; i < argc; ++i) {
        const std::wstring step = argv[i];
        const size_t equals = step.find(L'=');
        const std::wstring verb = step.substr(0, equals);
        const std::wstring argument = equals == std::wstring::npos ? L"" : step.substr(equals + 1);
        if (verb == L"page") {
            if (!WaitFor(IsTitle, argument, limit))
                return Failed(step, "the wizard did not show that page in time");
            std::printf("page \"%s\"\n", Utf8(argument).c_str());
        } else if (verb == L"type") {
            HWND edit = WaitFor(IsEdit, argument, limit);
            if (!edit)
                return Failed(step, "no edit field in time");
            SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argument.c_str()));
            // WM_GETTEXT: GetWindowText does not ask a window of another process.
            wchar_t typed[1024] = L"";
            SendMessageW(edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(typed));
            std::printf("typed \"%s\"\n", Utf8(typed).c_str());
        } else if (verb == L"click") {
            HWND button = WaitFor(IsButton, argument, limit);
            if (!button)
                return Failed(step, "no such enabled button in time");
            // Posted: the click may open a modal box, which a later step answers.
            PostMessageW(button, BM_CLICK, 0, 0);
            std::printf("clicked \"%s\"\n", Utf8(argument).c_str());
        } else if (verb == L"box") {
            HWND box = WaitFor(IsBox, argument, limit);
            if (!box)
                return Failed(step, "no message box in time");
            wchar_t text[1024] = L"";
            GetDlgItemTextW(box, 0xFFFF, text, 1024);
            std::printf("box \"%s\" \"%s\" owner %s\n", Utf8(TextOf(box)).c_str(), Utf8(text).c_str(),
                        GetWindow(box, GW_OWNER) ? "window" : "none");
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
            const DWORD start = GetTickCount();
            while (IsWindow(box)) {
                if (GetTickCount() - start > limit)
                    return Failed(step, "the box did not close after OK");
                Sleep(50);
            }
        } else {
            return Failed(step, "not a step (page=, type=, click=, box)");
        }
        std::fflush(stdout);
    }
    return 0;
}
