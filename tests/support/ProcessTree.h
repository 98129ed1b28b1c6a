#pragma once

// What this test process has running: its threads, and the processes it started (web helpers,
// child processes), read from /proc.

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace VaroTest
{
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

            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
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
