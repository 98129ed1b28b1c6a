#pragma once

#include <cstddef>

namespace Varo::Platform
{
/** Creates the folder and any missing parents (mode 0777 less the umask). Only mkdir is called,
    so it may run in a signal handler. An empty or relative path creates nothing. */
bool createFolderPath (const char* folderPath) noexcept;

/** Writes the bytes to tempPath and renames it over targetPath, so that a reader sees either the
    old file or the whole new one. Only open, write, fsync, close, rename and unlink are called, so
    it may run in a signal handler. The temporary file is removed when anything fails. */
bool replaceFileContents (const char* targetPath, const char* tempPath, const char* data, size_t numBytes) noexcept;
} // namespace Varo::Platform
