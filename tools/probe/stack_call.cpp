#include "stack_call.h"

// The stack pointer is kept in esi, which every Windows calling convention
// preserves, so that the caller can see how many argument bytes the callee
// removed and repair the stack whatever the callee did. Four null words lie
// between the arguments and the saved registers: a callee declared with more
// parameters than it is given reads them as its extra arguments (and may
// write them) instead of the registers this routine must restore.
extern "C" std::int32_t probe_call_pushing(const void* function, const std::uint32_t* arguments, std::uint32_t count,
                                           std::int32_t* leftOnStack);

asm(R"(
    .text
    .globl _probe_call_pushing
    .def _probe_call_pushing; .scl 2; .type 32; .endef
_probe_call_pushing:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    pushl $0
    pushl $0
    pushl $0
    pushl $0
    movl %esp, %esi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esi, %ecx
    subl %esp, %ecx
    movl %esi, %esp
    addl $16, %esp
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace probe {

StackCall CallPushingArguments(const void* function, const std::vector<std::uint32_t>& arguments)
{
    StackCall call{};
    call.result = probe_call_pushing(function, arguments.data(), static_cast<std::uint32_t>(arguments.size()),
                                     &call.leftOnStack);
    return call;
}

int CalleeRemovedBytes(const void* function, const std::vector<std::uint32_t>& arguments)
{
    return static_cast<int>(arguments.size() * 4) - CallPushingArguments(function, arguments).leftOnStack;
}

} // namespace probe
