// Small helpers that the Wine tests share: the DLLs under test, registry
// trees and files that a test builds and removes again.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "guarded_buffer.h"
#include "unique_handle.h"

namespace harness {

using quillet::UniqueFile;
using quillet::UniqueKey;
using quillet::UniqueLibrary;

struct WindowTraits {
    using Handle = HWND;
    static HWND Invalid() { return nullptr; }
    static void Close(HWND h) { DestroyWindow(h); }
};
using UniqueWindow = quillet::UniqueHandle<WindowTraits>;

struct PageTraits {
    using Handle = void*;
    static void* Invalid() { return nullptr; }
    static void Close(void* page) { VirtualFree(page, 0, MEM_RELEASE); }
};
using UniquePage = quillet::UniqueHandle<PageTraits>;

// A page that faults on any access: a pointer to it shows a read as well as a write.
UniquePage NoAccessPage();

// A visible top-level window of this thread, made the active one, as the
// setup engine's own window would be; destroyed with its owner.
UniqueWindow ActiveWindowTitled(const char* title);

// The helpers below report a platform call that fails as a test failure
// that names the call, its argument and the error code it left.

// Equal byte strings; otherwise the lengths, the first byte that differs and
// the bytes around it on both sides, escaped (for buffers too long to print).
testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);

// The guard behind a buffer's room as it was filled; otherwise both sides,
// escaped, and where the first changed byte lies.
testing::AssertionResult GuardKept(const probe::GuardedBuffer& buffer);

// Loads a DLL under test by its file name, as the setup engines do: the
// application directory (where the build puts the DLLs) is searched first.
UniqueLibrary LoadTestLibrary(const char* fileName);

// The export by its exported name, cast to the given function type.
template <typename F>
F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Deletes a key with all its subkeys; true when it is gone afterwards (the
// key need not have been there).
bool DeleteTree(HKEY root, const char* path);
bool KeyExists(HKEY root, const char* path);

// Creates the key (and its parents) and returns it open with all access.
UniqueKey CreateKey(HKEY root, const char* path);

struct RegValue {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const RegValue&) const = default;
};
// How a failed comparison shows a value: its name, type and data bytes, escaped.
void PrintTo(const RegValue& value, std::ostream* os);

// Every value of the key in the order the registry lists them.
std::vector<RegValue> ReadValues(HKEY root, const char* path);
void SetValue(HKEY key, const RegValue& value);
inline RegValue Sz(const std::string& name, const std::string& text)
{
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return {name, REG_SZ, data};
}

// Both libraries walk texts with the lead bytes of code page 932, whatever the
// system's code page. The platform's own tables of that code page are the
// reference the tests hold them to, and make real texts in it.
bool IsLeadByteOf932(unsigned char byte);
// The text in code page 932; empty (and a failure) when it has no form there.
std::string InCodePage932(const wchar_t* text);

std::string WindowsDirectory();
bool FileExists(const std::string& path);
// Creates or replaces the file with exactly these bytes.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The file's bytes; empty (and a failure) when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Creates the directory; nothing to do when it is there.
void MakeDirectory(const std::string& path);
// Removes a file or an empty directory, clearing a read-only attribute
// first; nothing to do when it is not there.
void RemovePath(const std::string& path);

// The working directory of a setup engine that runs from the installation
// media: a folder that holds a qrunner.exe, for the lifetime of the object.
// A relative "qrunner.exe" would find that one.
class InstallationMedia {
public:
    InstallationMedia();
    ~InstallationMedia();
    InstallationMedia(const InstallationMedia&) = delete;
    InstallationMedia& operator=(const InstallationMedia&) = delete;

    // True when the working directory is the media folder.
    bool entered() const { return entered_; }
    static std::string Folder();

private:
    char previous_[MAX_PATH] = {};
    bool entered_ = false;
};

// Runs the clean-up when the scope ends, however the test left it (an ASSERT
// returns from the test body at once).
class AtExit {
public:
    explicit AtExit(std::function<void()> cleanUp) : cleanUp_(std::move(cleanUp)) {}
    ~AtExit() { cleanUp_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    std::function<void()> cleanUp_;
};

// Removes the listed paths when the scope ends, however the test left it.
class RemoveAtExit {
public:
    explicit RemoveAtExit(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    ~RemoveAtExit()
    {
        for (const std::string& path : paths_)
            RemovePath(path);
    }
    RemoveAtExit(const RemoveAtExit&) = delete;
    RemoveAtExit& operator=(const RemoveAtExit&) = delete;

private:
    std::vector<std::string> paths_;
};

} // namespace harness
