/*
 * Keeps the transcript's shared state: the call counter, one label counter per handle kind, handle
 * labels sorted by value, and an optional catcher for message boxes. BeginCall must run before
 * each export call so that the labels made during that call carry its number. NewLabel,
 * ResultLabel and MarkClosed update the labels as the trace reports handles, and LeftOpen reads
 * them after the call. HandleText and KeyText turn values back into labels. The other functions
 * render error codes, seek origins and box styles. Line writes and flushes each transcript line.
 */
#include "report.h"

#include "message_box_catcher.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

namespace qcall {
namespace {

struct Label {
    std::uint32_t value; // the handle
    std::string text;
    // The value of g_call when the label was made; LeftOpen and ResultLabel only consider labels
    // of the current call.
    unsigned call;
    bool open = true;
};

// With this set, labels are still made and counted but are printed as hex values.
bool g_raw = false;
unsigned g_call = 0;
// One counter per LabelKind, indexed by the enum's value. The counters never reset, so numbers run
// through the whole run: file#1 in the first call, file#2 in a later one.
unsigned g_counters[4] = {};
// Sorted by handle value: LeftOpen lists the handles in that order.
std::vector<Label> g_labels;

std::vector<Label>::iterator LabelPlace(std::uint32_t value)
{
    // Binary search for the first label whose value is not below value. This is both the lookup
    // and the insertion point that keeps the vector sorted.
    return std::lower_bound(g_labels.begin(), g_labels.end(), value,
                            [](const Label& label, std::uint32_t v) { return label.value < v; });
}

// The handle's label; null for a handle qcall never saw handed out.
Label* FindLabel(std::uint32_t value)
{
    const auto place = LabelPlace(value);
    return place != g_labels.end() && place->value == value ? &*place : nullptr;
}

// Stays null until StartCatchingBoxes, and PrintNewBoxes does nothing before then.
std::unique_ptr<probe::MessageBoxCatcher> g_catcher;
// The number of catcher boxes already printed, so each box is printed once.
std::size_t g_boxesPrinted = 0;

} // namespace

void Line(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // A box shown to the user, or a crash inside the export, must not find
    // the lines before it still in the buffer.
    std::fflush(stdout);
}

void StartCatchingBoxes(bool answerOk)
{
    g_catcher = std::make_unique<probe::MessageBoxCatcher>(answerOk);
}

void PrintNewBoxes()
{
    if (!g_catcher)
        return;
    const auto& boxes = g_catcher->boxes();
    // Prints from the first unprinted box onward. Example: with 3 boxes and 1 already printed,
    // boxes[1] and boxes[2] are printed and the count ends at 3.
    for (; g_boxesPrinted < boxes.size(); ++g_boxesPrinted) {
        const auto& box = boxes[g_boxesPrinted];
        Line("  box caption " + Quote(box.caption) + " text " + Quote(box.text) + " style " + BoxStyleText(box.style));
    }
}

void SetRawHandles(bool raw)
{
    g_raw = raw;
}

void BeginCall()
{
    // g_call starts at 0, so the first export call is number 1.
    ++g_call;
}

namespace {

std::string AddLabel(LabelKind kind, std::uint32_t value, bool open)
{
    // These prefixes are indexed by LabelKind, so their order must match Key, File, Find, Mutex.
    static const char* const prefixes[] = {"key#", "file#", "find#", "mutex#"};
    const auto index = static_cast<int>(kind);
    // The counter goes up even in raw mode, so label numbers are the same whether or not raw
    // handles are shown. Example: the second file handle is file#2.
    Label label{value, prefixes[index] + std::to_string(++g_counters[index]), g_call, open};
    // The printed text is taken before label is moved into the vector.
    const std::string text = g_raw ? Hex(value) : label.text;
    // A value handed out again after its handle was closed takes the new label.
    const auto place = LabelPlace(value);
    // Replacing in place keeps one label per value and the vector sorted.
    if (place != g_labels.end() && place->value == value)
        *place = std::move(label);
    else
        g_labels.insert(place, std::move(label));
    return text;
}

} // namespace

std::string NewLabel(LabelKind kind, std::uint32_t value)
{
    return AddLabel(kind, value, true);
}

void MarkClosed(std::uint32_t value)
{
    if (Label* label = FindLabel(value))
        label->open = false;
}

std::vector<std::string> LeftOpen(std::uint32_t returned)
{
    std::vector<std::string> open;
    // Only labels of the current call that are still open count. The handle the export returned is
    // left out, and the walk yields them in value order.
    for (const Label& label : g_labels)
        if (label.call == g_call && label.open && label.value != returned)
            open.push_back(g_raw ? Hex(label.value) : label.text);
    return open;
}

std::string ResultLabel(LabelKind kind, std::uint32_t value, bool open)
{
    const Label* label = FindLabel(value);
    // Reuses a label the trace made during this call, without changing its open flag. A label from
    // an earlier call is replaced by a fresh one.
    if (label != nullptr && label->call == g_call)
        return g_raw ? Hex(value) : label->text;
    return AddLabel(kind, value, open);
}

std::string HandleText(std::uint32_t value)
{
    // This value is named before any lookup, so it never shows as a label.
    if (value == 0xFFFFFFFFu)
        return "INVALID_HANDLE_VALUE";
    const Label* label = FindLabel(value);
    if (g_raw || label == nullptr)
        return Hex(value);
    return label->text;
}

std::string KeyText(HKEY key)
{
    struct {
        HKEY key;
        const char* name;
    } const roots[] = {
        {HKEY_CLASSES_ROOT, "HKCR"},
        {HKEY_CURRENT_USER, "HKCU"},
        {HKEY_LOCAL_MACHINE, "HKLM"},
        {HKEY_USERS, "HKU"},
    };
    // The predefined roots are matched by value before any label is looked up.
    for (const auto& root : roots)
        if (root.key == key)
            return root.name;
    // The cast keeps the low 32 bits of the key, the width the labels are kept in.
    return HandleText(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)));
}

std::string ErrorName(DWORD error)
{
    struct {
        DWORD code;
        const char* name;
    } const names[] = {
        {ERROR_SUCCESS, "ERROR_SUCCESS"},
        {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
        {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
        {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
        {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
        {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION"},
        {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS"},
        {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
        {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER"},
        {ERROR_INVALID_NAME, "ERROR_INVALID_NAME"},
        {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"},
        {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
        {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
        {ERROR_KEY_DELETED, "ERROR_KEY_DELETED"},
        {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    };
    for (const auto& n : names)
        if (n.code == error)
            return n.name;
    // Codes not in the table give empty, and callers then print only the number.
    return {};
}

std::string StatusText(LONG status)
{
    if (status == ERROR_SUCCESS)
        return "0";
    const std::string name = ErrorName(static_cast<DWORD>(status));
    return std::to_string(status) + (name.empty() ? "" : " " + name);
}

const char* OriginName(std::uint32_t origin)
{
    static const char* const names[] = {"FILE_BEGIN", "FILE_CURRENT", "FILE_END"};
    // Only origins 0, 1 and 2 have names; any other origin gives null.
    return origin < std::size(names) ? names[origin] : nullptr;
}

std::string BoxStyleText(UINT style)
{
    static const char* const buttons[] = {"MB_OK",          "MB_OKCANCEL", "MB_ABORTRETRYIGNORE",
                                          "MB_YESNOCANCEL", "MB_YESNO",    "MB_RETRYCANCEL"};
    std::string text = Hex(style) + " ";
    // The low bits under MB_TYPEMASK choose the buttons. Values 0 to 5 are named, and anything
    // else is shown in hex. Example: style 0x30 gives MB_OK with icon bits 0x30, so 0x30
    // MB_OK|MB_ICONEXCLAMATION.
    const UINT button = style & MB_TYPEMASK;
    text += button < 6 ? buttons[button] : Hex(button);
    switch (style & MB_ICONMASK) {
    case 0:
        break;
    case MB_ICONHAND:
        text += "|MB_ICONHAND";
        break;
    case MB_ICONQUESTION:
        text += "|MB_ICONQUESTION";
        break;
    case MB_ICONEXCLAMATION:
        text += "|MB_ICONEXCLAMATION";
        break;
    case MB_ICONASTERISK:
        text += "|MB_ICONASTERISK";
        break;
    default:
        text += "|an icon of its own";
        break;
    }
    return text;
}

} // namespace qcall
