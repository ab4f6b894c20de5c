// box_watcher.exe CAPTION SECONDS: waits for a message box with that caption
// to appear in any process of the Wine prefix, prints what it shows and which
// program shows it, and presses its OK button. Run beside an installer whose
// DLL shows a box: under Wine's null graphics driver nobody else answers it.
//
// Prints, in UTF-8, one item a line:
//   caption "..."  text "..."  owner none|window  process PATH  answered OK
// Exit status 0 when a box was found and closed; 1 when none appeared (or it
// did not close) within SECONDS, with the reason on standard error.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
    const wchar_t* caption;
    HWND found;
};

// The dialog class of every message box.
constexpr wchar_t kBoxClass[] = L"#32770";
// The static control that holds a message box's text.
constexpr int kBoxTextId = 0xFFFF;

BOOL CALLBACK MatchBox(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t name[64];
    wchar_t caption[256];
    if (GetClassNameW(window, name, 64) == 0 || wcscmp(name, kBoxClass) != 0)
        return TRUE;
    GetWindowTextW(window, caption, 256);
    if (wcscmp(caption, search->caption) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

std::string Utf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

std::string ProcessImage(HWND window)
{
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return "unknown";
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    BOOL known = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    return known ? Utf8(path) : "unknown";
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: box_watcher CAPTION SECONDS\n");
        return 2;
    }
    Search search{argv[1], nullptr};
    const DWORD limit = static_cast<DWORD>(_wtoi(argv[2])) * 1000;
    const DWORD start = GetTickCount();
    while (!search.found) {
        EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            break;
        if (GetTickCount() - start > limit) {
            std::fprintf(stderr, "box_watcher: no message box captioned \"%s\" appeared within %ls s\n",
                         Utf8(argv[1]).c_str(), argv[2]);
            return 1;
        }
        Sleep(100);
    }
    HWND box = search.found;

    // The box is made before its text is set and its buttons exist: wait for
    // its OK button, the last thing MessageBox adds.
    HWND ok = nullptr;
    while (!(ok = GetDlgItem(box, IDOK)) && GetTickCount() - start <= limit)
        Sleep(50);
    wchar_t text[1024] = L"";
    GetDlgItemTextW(box, kBoxTextId, text, 1024);
    std::printf("caption \"%s\"\n", Utf8(argv[1]).c_str());
    std::printf("text \"%s\"\n", Utf8(text).c_str());
    std::printf("owner %s\n", GetWindow(box, GW_OWNER) ? "window" : "none");
    std::printf("process %s\n", ProcessImage(box).c_str());
    std::fflush(stdout);
    if (!ok) {
        std::fprintf(stderr, "box_watcher: the box has no OK button\n");
        return 1;
    }

    // What a click on OK sends; the box's own thread handles it.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    while (IsWindow(box)) {
        if (GetTickCount() - start > limit) {
            std::fprintf(stderr, "box_watcher: the box did not close within %ls s after OK\n", argv[2]);
            return 1;
        }
        Sleep(50);
    }
    std::printf("answered OK\n");
    return 0;
}
