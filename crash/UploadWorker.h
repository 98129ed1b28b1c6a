#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Varo
{
/** One background thread that runs upload jobs in order. The queue is bounded: a job posted while
    it is full is dropped. The thread starts with the first job and runs until stop(), which drops
    what is queued, asks the running job to give up (through the cancel function) and joins. After
    stop() a new job starts the thread again. */
class UploadWorker
{
public:
    using Job = std::function<void()>;

    UploadWorker (size_t maxQueuedJobs, std::function<void()> cancelRunningJob);
    ~UploadWorker();

    /** False when the job was dropped (queue full, or a stop in progress). */
    bool post (Job job);

    void stop();

    /** Waits until no job is queued or running; false when that did not happen within the time. */
    bool waitUntilIdle (int timeoutMs);

    bool isThreadRunning() const;

private:
    void run();

    const size_t maxQueued;
    const std::function<void()> cancelRunning;

    mutable std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> queue;
    std::thread thread;
    bool busy = false;
    bool stopping = false;

    // Serialises stop() calls: the thread is joined outside `mutex`.
    std::mutex stopMutex;

    UploadWorker (const UploadWorker&) = delete;
    UploadWorker& operator= (const UploadWorker&) = delete;
};
} // namespace Varo
