/*
 * Runs posted jobs one at a time, in posting order, on a single thread that post() starts when
 * none is running. One mutex guards the queue, the thread handle and the busy and stopping flags;
 * `wake` signals new work or a stop, and `idle` signals an empty queue with no job running. stop()
 * clears the queue, calls the cancel function and joins, then lowers the flags so that a later
 * post() starts a fresh thread.
 */
#include "crash/UploadWorker.h"

#include <chrono>

namespace Varo
{
UploadWorker::UploadWorker (size_t maxQueuedJobs, std::function<void()> cancelRunningJob)
    : maxQueued (maxQueuedJobs), cancelRunning (std::move (cancelRunningJob))
{
}

UploadWorker::~UploadWorker()
{
    stop();
}

bool UploadWorker::post (Job job)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // A full queue or a stop in progress rejects the job at once, so the queue never holds more
    // than maxQueued jobs.
    if (stopping || queue.size() >= maxQueued)
        return false;

    queue.push_back (std::move (job));

    if (! thread.joinable())
        thread = std::thread ([this] { run(); });

    wake.notify_one();
    return true;
}

void UploadWorker::stop()
{
    const std::lock_guard<std::mutex> stopLock (stopMutex);
    std::thread toJoin;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
        queue.clear();
        // Moving the handle out leaves `thread` unjoinable, so the next post() starts a new
        // thread.
        toJoin = std::move (thread);
    }

    wake.notify_all();

    if (cancelRunning)
        cancelRunning();

    if (toJoin.joinable())
        toJoin.join();

    const std::lock_guard<std::mutex> lock (mutex);
    stopping = false;
    busy = false;
    idle.notify_all();
}

bool UploadWorker::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    return idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return queue.empty() && ! busy; });
}

bool UploadWorker::isThreadRunning() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return thread.joinable();
}

void UploadWorker::run()
{
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        wake.wait (lock, [this] { return stopping || ! queue.empty(); });

        if (stopping)
            break;

        auto job = std::move (queue.front());
        queue.pop_front();
        busy = true;

        // The job runs without the mutex so that post, waitUntilIdle and stop are not held up;
        // `busy` keeps waitUntilIdle from reporting idle in the meantime.
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();

        busy = false;

        if (queue.empty())
            idle.notify_all();
    }
}
} // namespace Varo
