#pragma once

#include <csignal>
#include <cstdint>

namespace Varo::Platform
{
/** Called on the crashing thread, inside the signal handler, before the signal goes on to the
    handler that was installed before ours. Only async-signal-safe work is allowed in it. */
using CrashCallback = void (*) (int signalNumber, siginfo_t* info, void* signalContext);

/** SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. */
constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };

/** Makes the callback the one our handler calls, and installs our handler (SA_SIGINFO, on the
    alternate stack) for every crash signal whose handler is not already ours, keeping the action
    it replaces so that each signal is passed on to it afterwards. Gives the calling thread an
    alternate signal stack when it has none, so that a stack overflow on it can still be reported. */
void installCrashSignalHandlers (CrashCallback callback);

/** Puts back the action that ours replaced, for each crash signal whose handler is still ours.
    A handler that someone installed over ours is left alone. */
void restoreCrashSignalHandlers();

/** True when the current handler of the signal is ours. */
bool isCrashSignalHandlerInstalled (int signalNumber);

/** Gives the calling thread an alternate signal stack when it has none. The memory is never
    released: a thread may outlive this module and still take a signal. */
void ensureAlternateSignalStack();

/** Maps a few spare alternate signal stacks (not for a real-time thread). */
void prepareAlternateSignalStacks();

/** Gives the calling thread one of the spare stacks when it has no alternate signal stack: no
    allocation, one system call when it has one already. False when it has none afterwards (no
    spare stack was ready). */
bool useAlternateSignalStackIfNone() noexcept;

/** The Windows exception code that stands for a signal: SIGSEGV as an access violation, SIGFPE
    and SIGILL and SIGBUS by their si_code; anything without an equivalent gives the signal number
    itself, which names no known exception. */
uint32_t exceptionCodeForSignal (int signalNumber, int signalCode) noexcept;
} // namespace Varo::Platform
