/*
 * Captures the interrupted thread's frames inside a crash handler and turns them into text lines.
 * captureCrashFrames walks the stack with backtrace, then skips the handler's own frames by
 * searching for the program counter saved in the signal context. appendStackFrameLines names each
 * frame from the own-module table first and falls back to dladdr. primeStackCapture must run
 * before any crash, so that backtrace's first-call setup is already done.
 */
#include "platform/crash/StackTrace.h"

#include "platform/crash/ModuleSymbols.h"

#include <cstdint>

#include <dlfcn.h>
#include <execinfo.h>
#include <ucontext.h>

namespace Varo::Platform
{
namespace
{
    // Reads the saved program counter for the three handled architectures; null elsewhere, and
    // then no frames are skipped.
    void* faultingAddress (const void* signalContext) noexcept
    {
        if (signalContext == nullptr)
            return nullptr;

        const auto* context = static_cast<const ucontext_t*> (signalContext);

       #if defined (__x86_64__)
        return reinterpret_cast<void*> (context->uc_mcontext.gregs[REG_RIP]);
       #elif defined (__i386__)
        return reinterpret_cast<void*> (context->uc_mcontext.gregs[REG_EIP]);
       #elif defined (__aarch64__)
        return reinterpret_cast<void*> (context->uc_mcontext.pc);
       #else
        return nullptr;
       #endif
    }
} // namespace

void primeStackCapture()
{
    // The result is discarded; only the side effect of the first call matters.
    void* frames[4];
    backtrace (frames, 4);
}

int captureCrashFrames (void** frames, int maxFrames, const void* signalContext) noexcept
{
    if (frames == nullptr || maxFrames <= 0)
        return 0;

    // Extra room for the handler's own frames, which come before the interrupted ones in the walk.
    constexpr int handlerFrames = 16;
    void* walked[maxStackFrames + handlerFrames];
    const auto numWalked = backtrace (walked, maxStackFrames + handlerFrames);
    const auto pc = faultingAddress (signalContext);

    int first = -1;

    // The first match marks where the interrupted frames begin: if the pc is found at index 5,
    // walked[0] to walked[4] are dropped.
    for (int i = 0; i < numWalked && pc != nullptr; ++i)
    {
        if (walked[i] == pc)
        {
            first = i;
            break;
        }
    }

    int count = 0;

    if (first < 0)
    {
        // The unwinder did not get through the signal frame: the faulting address is all that is
        // certain, followed by whatever was walked.
        if (pc != nullptr)
            frames[count++] = pc;

        first = 0;
    }

    for (int i = first; i < numWalked && count < maxFrames; ++i)
        frames[count++] = walked[i];

    return count;
}

void appendStackFrameLines (SignalSafeBuffer& out, void* const* frames, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        const auto address = reinterpret_cast<uintptr_t> (frames[i]);

        // A null address ends the output, so a zero-filled tail of the array prints nothing.
        if (address == 0)
            break;

        const auto lookup = i == 0 ? address : address - 1;
        size_t nameLength = 0;
        const char* name = findOwnModuleFunction (lookup, nameLength);

        if (name == nullptr)
        {
            Dl_info info {};

            if (dladdr (reinterpret_cast<void*> (lookup), &info) != 0 && info.dli_sname != nullptr)
            {
                name = info.dli_sname;

                // dladdr names are cut at maxSymbolNameBytes, the same limit as names taken from
                // the table.
                while (name[nameLength] != 0 && nameLength < maxSymbolNameBytes)
                    ++nameLength;
            }
        }

        out.appendHex (address);
        out.append (' ');

        if (name != nullptr && nameLength > 0)
            out.append (name, nameLength);
        else
            out.append ("<unknown>");

        out.append ('\n');
    }
}
} // namespace Varo::Platform
