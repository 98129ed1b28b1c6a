#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VaroTest
{
/** Sets an environment variable for the lifetime of the object, then restores it. */
class ScopedEnv
{
public:
    ScopedEnv (const char* nameIn, const char* value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = old;

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnv()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

/** A temporary per-user folder (XDG_CONFIG_HOME), data folder (XDG_DATA_HOME, where the desktop's
    trash is) and home (HOME) for the lifetime of the object. Declare it before anything that reads
    the user folders when it is built (a PresetManager, a processor). */
class TempUserFolders
{
public:
    TempUserFolders()
        : root (juce::File::createTempFile ("varo-user-folders")),
          config (root.getChildFile ("config")),
          home (root.getChildFile ("home")),
          data (root.getChildFile ("data"))
    {
        config.createDirectory();
        home.createDirectory();
        xdg.emplace ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
        dataEnv.emplace ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8());
        homeEnv.emplace ("HOME", home.getFullPathName().toRawUTF8());
    }

    ~TempUserFolders()
    {
        xdg.reset();
        dataEnv.reset();
        homeEnv.reset();
        removeTree (root.getFullPathName().toStdString());
    }

    juce::File userPresets() const { return config.getChildFile ("Varo").getChildFile ("User Presets"); }

    /** Every file and folder below the temporary root (hidden ones too: a save must not leave its
        temporary file behind), with the content of the files. Read with the POSIX calls, as raw
        bytes: tests put names in here that are not valid UTF-8. */
    std::set<std::string> tree() const
    {
        std::set<std::string> entries;
        collect (root.getFullPathName().toStdString(), "", entries);
        return entries;
    }

    /** The desktop's trash in these folders. */
    juce::File trash() const { return data.getChildFile ("Trash"); }

    juce::File root, config, home, data;

private:
    static void collect (const std::string& path, const std::string& relative, std::set<std::string>& entries)
    {
        auto* dir = ::opendir (path.c_str());

        if (dir == nullptr)
            return;

        while (auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            if (name == "." || name == "..")
                continue;

            const auto full = path + "/" + name;
            const auto rel = relative.empty() ? name : relative + "/" + name;
            struct stat info {};

            if (::lstat (full.c_str(), &info) != 0)
                continue;

            if (S_ISDIR (info.st_mode))
            {
                entries.insert (rel + "/");
                collect (full, rel, entries);
            }
            else if (S_ISREG (info.st_mode))
            {
                std::ifstream in (full, std::ios::binary);
                std::stringstream content;
                content << in.rdbuf();
                entries.insert (rel + " = " + content.str());
            }
            else
            {
                entries.insert (rel + " (other)");
            }
        }

        ::closedir (dir);
    }

    static void removeTree (const std::string& path)
    {
        struct stat info {};

        if (::lstat (path.c_str(), &info) != 0)
            return;

        if (S_ISDIR (info.st_mode))
        {
            if (auto* dir = ::opendir (path.c_str()))
            {
                while (auto* entry = ::readdir (dir))
                {
                    const std::string name (entry->d_name);

                    if (name != "." && name != "..")
                        removeTree (path + "/" + name);
                }

                ::closedir (dir);
            }

            ::rmdir (path.c_str());
        }
        else
        {
            ::unlink (path.c_str());
        }
    }

    std::optional<ScopedEnv> xdg, dataEnv, homeEnv;
};
} // namespace VaroTest
