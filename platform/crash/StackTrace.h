#pragma once

#include "platform/crash/SignalSafeBuffer.h"

namespace Varo::Platform
{
/** The most frames a crash stack holds. */
constexpr int maxStackFrames = 64;

/** Loads what backtrace() needs (the unwinder library) while it is still safe to do so: the first
    call of backtrace() may allocate and open a library, which a signal handler must not. */
void primeStackCapture();

/** From a signal handler: the frames of the interrupted thread, the faulting instruction first
    (the frames of the handler itself are left out). Returns the number of frames written, at most
    maxFrames. signalContext is the ucontext_t the handler received, or null. */
int captureCrashFrames (void** frames, int maxFrames, const void* signalContext) noexcept;

/** One line per frame: the address in lower-case hexadecimal, a space, the function's name or
    "<unknown>", and a line feed. A function of this code's own module is named, demangled, from the
    table that prepareOwnModuleSymbols built (hidden functions included); any other by dladdr, as
    the linker knows it. The first frame is looked up at its own address, the others (return
    addresses) one byte before, so that a call at the very end of a function is not put down to the
    next one. Async-signal-safe but for dladdr. */
void appendStackFrameLines (SignalSafeBuffer& out, void* const* frames, int numFrames) noexcept;
} // namespace Varo::Platform
