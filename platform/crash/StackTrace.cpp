#include "platform/crash/StackTrace.h"

#include <cstdint>

#include <dlfcn.h>
#include <execinfo.h>
#include <ucontext.h>

namespace Varo::Platform
{
namespace
{
    // Long names are cut so that 64 frames always fit the report.
    constexpr size_t maxSymbolBytes = 900;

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
    void* frames[4];
    backtrace (frames, 4);
}

int captureCrashFrames (void** frames, int maxFrames, const void* signalContext) noexcept
{
    if (frames == nullptr || maxFrames <= 0)
        return 0;

    constexpr int handlerFrames = 16;
    void* walked[maxStackFrames + handlerFrames];
    const auto numWalked = backtrace (walked, maxStackFrames + handlerFrames);
    const auto pc = faultingAddress (signalContext);

    int first = -1;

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

        if (address == 0)
            break;

        const auto lookup = i == 0 ? address : address - 1;
        Dl_info info {};
        const bool found = dladdr (reinterpret_cast<void*> (lookup), &info) != 0
                           && info.dli_sname != nullptr && info.dli_sname[0] != 0;

        out.appendHex (address);
        out.append (' ');

        if (found)
        {
            size_t n = 0;

            while (info.dli_sname[n] != 0 && n < maxSymbolBytes)
                ++n;

            out.append (info.dli_sname, n);
        }
        else
        {
            out.append ("<unknown>");
        }

        out.append ('\n');
    }
}
} // namespace Varo::Platform
