#pragma once

extern "C"
{
    void __rtsan_realtime_enter();
    void __rtsan_realtime_exit();
}

namespace VaroTest
{
/** Marks the enclosed code as real-time: any allocation, lock or blocking call inside it makes
    RealtimeSanitizer report a violation and end the process with a failure. */
struct RealtimeScope
{
    RealtimeScope() { __rtsan_realtime_enter(); }
    ~RealtimeScope() { __rtsan_realtime_exit(); }
    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};
} // namespace VaroTest
