// Calls a function with a list of 32-bit arguments the way a setup engine
// does: pushed last to first, the callee expected to remove them (stdcall).
// The stack pointer is measured around the call and restored whatever the
// callee did, so a function of the wrong convention shows as a number
// instead of a stack that a typed call through the compiler would repair
// or hide.
#pragma once

#include <cstdint>
#include <vector>

namespace probe {

struct StackCall {
    std::int32_t result;
    // Bytes of the arguments still on the stack when the function returned:
    // 0 for a stdcall function, all of them for a cdecl one.
    std::int32_t leftOnStack;
};

StackCall CallPushingArguments(const void* function, const std::vector<std::uint32_t>& arguments);

// The bytes of its arguments the callee took off the stack.
int CalleeRemovedBytes(const void* function, const std::vector<std::uint32_t>& arguments);

// A pointer as the 32-bit argument it is on this platform.
template <typename T>
std::uint32_t Argument(T* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace probe
