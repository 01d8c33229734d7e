// RDPMC with a guard: when the processor refuses user-mode RDPMC it raises SIGSEGV at the instruction. The
// handler recognises that one instruction and resumes at a return path that reports the refusal, so the
// caller gets the "Privileged instruction" error. Any other SIGSEGV (another fault, or one that a process
// sent) goes on to the handler that was there before, or ends the process as it would have without the
// guard. The handler is installed once; a read is the instruction alone, with no system call.
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <mutex>

#include "platform/processor.h"

// int kvt_guarded_rdpmc(uint32_t counter, CounterHalves* out): 1 and the halves, or 0 when refused.
asm(R"(
    .text
    .globl kvt_guarded_rdpmc
    .hidden kvt_guarded_rdpmc
    .type kvt_guarded_rdpmc, @function
kvt_guarded_rdpmc:
    .cfi_startproc
    endbr64
    movl %edi, %ecx
    .globl kvt_rdpmc_instruction
    .hidden kvt_rdpmc_instruction
kvt_rdpmc_instruction:
    rdpmc
    movl %eax, 0(%rsi)
    movl %edx, 4(%rsi)
    movl $1, %eax
    ret
    .globl kvt_rdpmc_refused
    .hidden kvt_rdpmc_refused
kvt_rdpmc_refused:
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size kvt_guarded_rdpmc, .-kvt_guarded_rdpmc
)");

extern "C" {
int kvt_guarded_rdpmc(std::uint32_t counter, platform::CounterHalves* out);
extern const char kvt_rdpmc_instruction[];
extern const char kvt_rdpmc_refused[];
}

namespace platform {
namespace {

struct sigaction previousAction;

void onSegv(int signal, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t& rip = uc->uc_mcontext.gregs[REG_RIP];
    // Ours: the processor's own fault (si_code > 0; a SIGSEGV that a process sent has si_code <= 0) at the
    // one instruction.
    if (info != nullptr && info->si_code > 0 && rip == reinterpret_cast<greg_t>(kvt_rdpmc_instruction)) {
        rip = reinterpret_cast<greg_t>(kvt_rdpmc_refused);
        return;
    }
    // Not ours: hand it on and stay installed, or let the default action end the process now.
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0)) {
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
        previousAction.sa_handler != nullptr) {
        previousAction.sa_handler(signal);
        return;
    }
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
}

void installGuard() {
    struct sigaction action {};
    action.sa_sigaction = onSegv;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &previousAction);
}

}  // namespace

CounterHalves rdpmc(std::uint32_t counter) {
    static std::once_flag installed;
    std::call_once(installed, installGuard);
    CounterHalves halves;
    if (kvt_guarded_rdpmc(counter, &halves) == 0) {
        throw PrivilegedInstruction();
    }
    return halves;
}

}  // namespace platform
