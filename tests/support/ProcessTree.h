#pragma once

// What this test process has running: its threads, and the processes it started (web helpers,
// child processes), read from /proc.

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace VaroTest
{
/** The text of a /proc file, or as much of it as could be read: a process that ends meanwhile
    fails the read (ESRCH), which answers what was read so far instead of throwing. */
inline std::string readProcFile (const std::string& path)
{
    std::string text;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;

    char buffer[4096];
    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append (buffer, (size_t) got);
    }
    ::close (fd);
    return text;
}

/** How many threads this process has. A joined thread leaves the count only once the kernel has
    finished its exit, a moment after the join returns. */
inline int countThreads()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

/** The process ids of every living (not zombie) process descended from this one. */
inline std::vector<int> descendantProcesses()
{
    std::map<int, int> parentOf;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;

            const auto text = readProcFile ("/proc/" + std::to_string (pid) + "/stat");
            const auto close = text.rfind (')');
            if (close == std::string::npos)
                continue;

            std::istringstream rest (text.substr (close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (state != "Z")
                parentOf[pid] = parent;
        }

        closedir (dir);
    }

    std::set<int> found { (int) getpid() };

    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& [pid, parent] : parentOf)
            if (found.count (parent) != 0 && found.insert (pid).second)
                grew = true;
    }

    found.erase ((int) getpid());
    return { found.begin(), found.end() };
}
} // namespace VaroTest
