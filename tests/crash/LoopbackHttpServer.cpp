#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VaroTest
{
namespace
{
    int openListener (int& boundPort)
    {
        const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return -1;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;

        socklen_t length = sizeof (address);

        if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || listen (fd, 16) != 0
            || getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            close (fd);
            return -1;
        }

        boundPort = ntohs (address.sin_port);
        return fd;
    }

    bool waitReadable (int fd, int timeoutMs)
    {
        pollfd p { fd, POLLIN, 0 };
        return poll (&p, 1, timeoutMs) > 0;
    }

    void sendAll (int fd, const std::string& text)
    {
        size_t sent = 0;

        while (sent < text.size())
        {
            const auto n = send (fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return;

            sent += (size_t) n;
        }
    }
} // namespace

LoopbackHttpServer::LoopbackHttpServer (int statusToAnswer, int responseDelayMs)
    : status (statusToAnswer), delayMs (responseDelayMs)
{
    listener = openListener (port);

    if (listener >= 0)
        thread = std::thread ([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping = true;

    if (thread.joinable())
        thread.join();

    if (listener >= 0)
        close (listener);
}

int LoopbackHttpServer::findClosedPort()
{
    int freePort = 0;
    const int fd = openListener (freePort);

    if (fd >= 0)
        close (fd);

    return freePort;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return requests;
}

bool LoopbackHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return arrived.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return requests.size() >= count; });
}

void LoopbackHttpServer::run()
{
    while (! stopping)
    {
        if (! waitReadable (listener, 50))
            continue;

        const int connection = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection >= 0)
        {
            serve (connection);
            close (connection);
        }
    }
}

void LoopbackHttpServer::serve (int connection)
{
    std::string received;
    char chunk[4096];
    size_t headerEnd = std::string::npos;
    bool continueSent = false;
    Request request;
    size_t contentLength = 0;

    for (int idleRounds = 0; idleRounds < 100 && ! stopping;)
    {
        if (headerEnd != std::string::npos && received.size() - headerEnd >= contentLength)
            break;

        if (! waitReadable (connection, 50))
        {
            ++idleRounds;
            continue;
        }

        const auto n = recv (connection, chunk, sizeof (chunk), 0);

        if (n <= 0)
            return;

        received.append (chunk, (size_t) n);

        if (headerEnd == std::string::npos)
        {
            const auto end = received.find ("\r\n\r\n");

            if (end == std::string::npos)
                continue;

            headerEnd = end + 4;
            auto lines = juce::StringArray::fromLines (juce::String (received.substr (0, end)));
            auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
            request.method = requestLine[0];
            request.path = requestLine[1];

            for (int i = 1; i < lines.size(); ++i)
                request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                     lines[i].fromFirstOccurrenceOf (":", false, false).trim());

            contentLength = (size_t) request.headers["content-length"].getLargeIntValue();

            if (request.headers["expect"].equalsIgnoreCase ("100-continue") && ! continueSent)
            {
                sendAll (connection, "HTTP/1.1 100 Continue\r\n\r\n");
                continueSent = true;
            }
        }
    }

    if (headerEnd == std::string::npos)
        return;

    request.body = received.substr (headerEnd, contentLength);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        requests.push_back (request);
    }

    arrived.notify_all();

    for (int waited = 0; waited < delayMs && ! stopping; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    sendAll (connection, "HTTP/1.1 " + std::to_string (status) + " Test\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 2\r\nConnection: close\r\n\r\nok");
}
} // namespace VaroTest
