// Replaces imported functions of a loaded module for the lifetime of an
// object, by rewriting that module's import address table in this process.
// This is how faults the platform will not produce on request are injected,
// and how the calls a DLL makes are counted, recorded or traced: only the
// patched module's calls are seen, never the caller's own.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace probe {

class ImportPatch {
public:
    ImportPatch(HMODULE module, const char* dllName, const char* functionName, const void* replacement);
    // Takes a replacement function of any type: ImportPatch p(dll, "KERNEL32.dll", "CreateFileA", &MyHook);
    template <typename R, typename... A>
    ImportPatch(HMODULE module, const char* dllName, const char* functionName, R(WINAPI* replacement)(A...))
        : ImportPatch(module, dllName, functionName, reinterpret_cast<const void*>(replacement))
    {
    }
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // False when the module does not import that function from that DLL.
    explicit operator bool() const { return slot_ != nullptr; }

    // The function the slot held before, for a replacement that passes calls on.
    template <typename F>
    F original() const
    {
        return reinterpret_cast<F>(original_);
    }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

// The name of an imported function as a template argument, so that two
// functions of the same type (RegDeleteKeyA, RegDeleteValueA) get distinct
// interceptions.
template <std::size_t N>
struct ImportName {
    constexpr ImportName(const char (&text)[N]) { std::copy_n(text, N, name); }
    char name[N];
};

// What every interception is to its owner: present or not.
class Interception {
public:
    virtual ~Interception() = default;
    virtual bool patched() const = 0;
};

template <ImportName Name, typename F>
class Intercept;

// Sends a module's calls of one imported function to `handler`, which gets
// the platform function first so that it can pass the call on:
//   PROBE_INTERCEPT(RegCloseKey) close(dll, "ADVAPI32.dll",
//       [](auto real, HKEY key) { ++closes; return real(key); });
// One handler per function is live at a time: the newest patched one. Other
// modules patched for the same function reach it too, which is what a trace
// over several DLLs wants (their slots all held the same platform function);
// so does a module intercepted twice, until the newer interception goes.
template <ImportName Name, typename R, typename... A>
class Intercept<Name, R(WINAPI*)(A...)> : public Interception {
public:
    using Function = R(WINAPI*)(A...);
    using Handler = std::function<R(Function real, A... args)>;

    Intercept(HMODULE module, const char* dllName, Handler handler)
        : handler_(std::move(handler)), patch_(module, dllName, Name.name, &Thunk)
    {
        if (!patch_)
            return;
        real_ = patch_.template original<Function>();
        // The slot already held this function's thunk: the module is
        // intercepted once more, and the platform function is the one the
        // first interception found.
        if (real_ == &Thunk && live_ != nullptr)
            real_ = live_->real_;
        previous_ = std::exchange(live_, this);
    }
    ~Intercept() override
    {
        if (live_ == this)
            live_ = previous_;
    }
    bool patched() const override { return static_cast<bool>(patch_); }
    explicit operator bool() const { return patched(); }
    Function real() const { return real_; }

private:
    static R WINAPI Thunk(A... args) { return live_->handler_(live_->real_, args...); }

    Handler handler_;
    ImportPatch patch_;
    Function real_ = nullptr;
    Intercept* previous_ = nullptr;
    static inline Intercept* live_ = nullptr;
};

#define PROBE_INTERCEPT(function) ::probe::Intercept<#function, decltype(&function)>

// A set of interceptions on one module, removed together.
class Interceptions {
public:
    explicit Interceptions(HMODULE module) : module_(module) {}
    // Newest first, so that a function intercepted twice gets its first handler back.
    ~Interceptions()
    {
        while (!all_.empty())
            all_.pop_back();
    }
    Interceptions(const Interceptions&) = delete;
    Interceptions& operator=(const Interceptions&) = delete;

    // PROBE_INTERCEPT(X) through add<PROBE_INTERCEPT(X)>("KERNEL32.dll", handler).
    template <typename I>
    I& add(const char* dllName, typename I::Handler handler)
    {
        auto owned = std::make_unique<I>(module_, dllName, std::move(handler));
        I& added = *owned;
        complete_ = complete_ && added.patched();
        all_.push_back(std::move(owned));
        return added;
    }
    // True when the module imports every function added so far.
    bool complete() const { return complete_; }

private:
    HMODULE module_;
    bool complete_ = true;
    std::vector<std::unique_ptr<Interception>> all_;
};

} // namespace probe
