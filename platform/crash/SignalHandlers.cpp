#include "platform/crash/SignalHandlers.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace Varo::Platform
{
namespace
{
    constexpr int numCrashSignals = (int) (sizeof (crashSignals) / sizeof (crashSignals[0]));

    // Written only under installMutex, before our handler is installed for that signal; read by
    // the handler.
    struct sigaction previousActions[numCrashSignals];
    std::atomic<CrashCallback> crashCallback { nullptr };
    std::mutex installMutex;

    int indexOfSignal (int signalNumber) noexcept
    {
        for (int i = 0; i < numCrashSignals; ++i)
            if (crashSignals[i] == signalNumber)
                return i;

        return -1;
    }

    void handleCrashSignal (int signalNumber, siginfo_t* info, void* context);

    bool isOurs (const struct sigaction& action) noexcept
    {
        return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == handleCrashSignal;
    }

    void endWithDefaultAction (int signalNumber) noexcept
    {
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset (&defaultAction.sa_mask);
        sigaction (signalNumber, &defaultAction, nullptr);

        // Still blocked while this handler runs: it arrives, with the default action, as soon as
        // the handler returns, also for a fault whose instruction would not run again.
        raise (signalNumber);
    }

    void passOn (int signalNumber, siginfo_t* info, void* context) noexcept
    {
        const auto index = indexOfSignal (signalNumber);

        if (index < 0)
            return;

        const auto& previous = previousActions[index];

        if ((previous.sa_flags & SA_SIGINFO) != 0)
        {
            if (previous.sa_sigaction != nullptr)
                previous.sa_sigaction (signalNumber, info, context);
            else
                endWithDefaultAction (signalNumber);

            return;
        }

        if (previous.sa_handler == SIG_IGN)
        {
            // An ignored signal sent by a process is dropped; a fault cannot be ignored (the
            // instruction would fault again for ever), so the kernel's default applies.
            const bool sentByProcess = info != nullptr && info->si_code <= 0;

            if (! sentByProcess)
                endWithDefaultAction (signalNumber);

            return;
        }

        if (previous.sa_handler == SIG_DFL || previous.sa_handler == nullptr)
        {
            endWithDefaultAction (signalNumber);
            return;
        }

        previous.sa_handler (signalNumber);
    }

    void handleCrashSignal (int signalNumber, siginfo_t* info, void* context)
    {
        const auto savedErrno = errno;

        if (auto callback = crashCallback.load (std::memory_order_acquire))
            callback (signalNumber, info, context);

        errno = savedErrno;
        passOn (signalNumber, info, context);
    }

    size_t alternateStackSize()
    {
        const auto suggested = sysconf (_SC_SIGSTKSZ);
        const size_t minimum = 128 * 1024;
        return suggested > 0 && (size_t) suggested * 4 > minimum ? (size_t) suggested * 4 : minimum;
    }
} // namespace

void installCrashSignalHandlers (CrashCallback callback)
{
    const std::lock_guard<std::mutex> lock (installMutex);
    crashCallback.store (callback, std::memory_order_release);

    for (int i = 0; i < numCrashSignals; ++i)
    {
        const auto signalNumber = crashSignals[i];
        struct sigaction current {};

        if (sigaction (signalNumber, nullptr, &current) != 0 || isOurs (current))
            continue;

        previousActions[i] = current;

        struct sigaction ours {};
        ours.sa_sigaction = handleCrashSignal;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&ours.sa_mask);

        // A second fault while the report is being written ends the process at once instead of
        // re-entering the handler.
        for (auto s : crashSignals)
            sigaddset (&ours.sa_mask, s);

        struct sigaction replaced {};

        if (sigaction (signalNumber, &ours, &replaced) == 0 && ! isOurs (replaced))
            previousActions[i] = replaced;
    }

    ensureAlternateSignalStack();
}

void restoreCrashSignalHandlers()
{
    const std::lock_guard<std::mutex> lock (installMutex);

    for (int i = 0; i < numCrashSignals; ++i)
    {
        struct sigaction current {};

        if (sigaction (crashSignals[i], nullptr, &current) == 0 && isOurs (current))
            sigaction (crashSignals[i], &previousActions[i], nullptr);
    }
}

bool isCrashSignalHandlerInstalled (int signalNumber)
{
    struct sigaction current {};
    return sigaction (signalNumber, nullptr, &current) == 0 && isOurs (current);
}

namespace
{
    // A stack with a guard page below it, which turns an overflow of the handler itself into a
    // clean fault. Null when the memory could not be mapped.
    char* mapAlternateStack() noexcept
    {
        const auto pageSize = (size_t) sysconf (_SC_PAGESIZE);
        auto* memory = static_cast<char*> (mmap (nullptr, alternateStackSize() + pageSize, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (memory == MAP_FAILED)
            return nullptr;

        mprotect (memory, pageSize, PROT_NONE);
        return memory + pageSize;
    }

    bool hasAlternateStack() noexcept
    {
        stack_t current {};
        return sigaltstack (nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0;
    }

    bool useStack (char* stack) noexcept
    {
        stack_t alternate {};
        alternate.ss_sp = stack;
        alternate.ss_size = alternateStackSize();
        alternate.ss_flags = 0;
        return sigaltstack (&alternate, nullptr) == 0;
    }

    // Stacks mapped ahead of time for threads that start processing: a process thread takes one
    // without allocating. Stacks handed out are never unmapped (their thread may outlive us), so
    // the number handed out is bounded.
    constexpr int numSpareStacks = 4;
    constexpr int maxStacksHandedOut = 64;
    std::atomic<char*> spareStacks[numSpareStacks] {};
    std::atomic<int> stacksHandedOut { 0 };
    std::mutex spareStacksMutex;
} // namespace

void ensureAlternateSignalStack()
{
    if (hasAlternateStack())
        return;

    if (auto* stack = mapAlternateStack(); stack != nullptr && ! useStack (stack))
        munmap (stack - sysconf (_SC_PAGESIZE), alternateStackSize() + (size_t) sysconf (_SC_PAGESIZE));
}

void prepareAlternateSignalStacks()
{
    const std::lock_guard<std::mutex> lock (spareStacksMutex);

    for (auto& slot : spareStacks)
    {
        if (slot.load() != nullptr || stacksHandedOut.load() >= maxStacksHandedOut)
            continue;

        if (auto* stack = mapAlternateStack())
            slot.store (stack);
    }
}

bool useAlternateSignalStackIfNone() noexcept
{
    if (hasAlternateStack())
        return true;

    for (auto& slot : spareStacks)
    {
        if (auto* stack = slot.exchange (nullptr))
        {
            ++stacksHandedOut;
            return useStack (stack);
        }
    }

    return false;
}

uint32_t exceptionCodeForSignal (int signalNumber, int signalCode) noexcept
{
    switch (signalNumber)
    {
        case SIGSEGV:
            return 0xC0000005; // ACCESS_VIOLATION

        case SIGBUS:
            return signalCode == BUS_ADRALN ? 0x80000002   // DATATYPE_MISALIGNMENT
                                            : 0xC0000006;  // IN_PAGE_ERROR

        case SIGILL:
            return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? 0xC0000096   // PRIV_INSTRUCTION
                                                                          : 0xC000001D;  // ILLEGAL_INSTRUCTION

        case SIGFPE:
            switch (signalCode)
            {
                case FPE_INTDIV: return 0xC0000094; // INT_DIVIDE_BY_ZERO
                case FPE_INTOVF: return 0xC0000095; // INT_OVERFLOW
                case FPE_FLTDIV: return 0xC000008E; // FLT_DIVIDE_BY_ZERO
                case FPE_FLTOVF: return 0xC0000091; // FLT_OVERFLOW
                case FPE_FLTUND: return 0xC0000093; // FLT_UNDERFLOW
                case FPE_FLTRES: return 0xC000008F; // FLT_INEXACT_RESULT
                case FPE_FLTINV: return 0xC0000090; // FLT_INVALID_OPERATION
                case FPE_FLTSUB: return 0xC000008C; // ARRAY_BOUNDS_EXCEEDED
                default:         break;
            }
            break;

        default:
            break;
    }

    return (uint32_t) signalNumber;
}
} // namespace Varo::Platform
