// The entry routine of each DLL, called directly through the address its PE
// header names. The loader ignores the answer to thread notifications, so a
// routine that refuses them goes unnoticed by any test that only starts
// threads: the answer has to be read here.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "message_box_catcher.h"
#include "pe_image.h"
#include "stack_call.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

// Stands in for a module argument that is not the library's own: no
// notification but process attach may keep it.
const std::uint32_t kJunkModule = 0x0BAD0000;

struct Notification {
    const char* name;
    DWORD reason;
    bool ownModule; // the loader passes the library's module handle; otherwise junk
};

// In the order the loader sends them to a library that a process loads,
// whose threads start and end, and that is unloaded again; among them one
// reason code the loader never sends, which must change nothing either.
constexpr Notification kNotifications[] = {
    {"DLL_PROCESS_ATTACH", DLL_PROCESS_ATTACH, true}, {"DLL_THREAD_ATTACH", DLL_THREAD_ATTACH, false},
    {"DLL_THREAD_DETACH", DLL_THREAD_DETACH, false},  {"a reason code the loader does not send (7)", 7, false},
    {"DLL_PROCESS_DETACH", DLL_PROCESS_DETACH, true},
};

// Answers every notification with 1 and removes its twelve argument bytes.
void ExpectEveryNotificationAccepted(HMODULE dll)
{
    const EntryRoutine entry = EntryPoint(dll);
    ASSERT_NE(entry, nullptr) << "no entry routine in the optional header";
    const std::uint32_t module = Argument(dll);
    for (const Notification& notification : kNotifications) {
        SCOPED_TRACE(notification.name);
        const StackCall call = CallPushingArguments(
            reinterpret_cast<const void*>(entry),
            {notification.ownModule ? module : kJunkModule, notification.reason, 0});
        EXPECT_EQ(call.result, TRUE);
        EXPECT_EQ(call.leftOnStack, 0);
    }
}

} // namespace

TEST(EntryPoint, QsetupAcceptsEveryNotification)
{
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    ASSERT_TRUE(dll) << "LoadLibraryA(qsetup.dll) failed: " << GetLastError();
    ExpectEveryNotificationAccepted(dll.get());

    // The later notifications came with a module handle that is not the
    // library's, and process detach clears nothing: the handle kept on
    // process attach still loads the library's texts.
    const auto delSpase = Export<QSETUP_SETUP_FORM>(dll.get(), "DelSpase");
    ASSERT_NE(delSpase, nullptr);
    MessageBoxCatcher catcher;
    GuardedBuffer text = GuardedBuffer::Text("caf\xE9");
    int value = 7;
    EXPECT_EQ(delSpase(nullptr, &value, text.data()), 0);
    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].caption, "Installing Quillet");
    EXPECT_EQ(catcher.boxes()[0].text, "Please type the name using English alphabet only.");
}

TEST(EntryPoint, QremoveAcceptsEveryNotification)
{
    UniqueLibrary dll = LoadTestLibrary("qremove.dll");
    ASSERT_TRUE(dll) << "LoadLibraryA(qremove.dll) failed: " << GetLastError();
    ExpectEveryNotificationAccepted(dll.get());
}
