#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace VaroTest
{
/** A tiny HTTP/1.1 server on 127.0.0.1 (a free port) that records every request and answers each
    with one fixed status, optionally after a delay. Stops and joins in its destructor. */
class LoopbackHttpServer
{
public:
    struct Request
    {
        juce::String method, path;
        juce::StringPairArray headers; // keys in lower case
        std::string body;
    };

    explicit LoopbackHttpServer (int statusToAnswer, int responseDelayMs = 0);
    ~LoopbackHttpServer();

    int getPort() const noexcept { return port; }
    juce::String getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    std::vector<Request> getRequests() const;
    bool waitForRequests (size_t count, int timeoutMs) const;

    /** A port on 127.0.0.1 where nothing listens (it was free a moment ago). */
    static int findClosedPort();

private:
    void run();
    void serve (int connection);

    const int status, delayMs;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Request> requests;

    std::thread thread;
};
} // namespace VaroTest
