// SPDX-License-Identifier: MIT
#pragma once
// The C runtime's open() flags and link status for code that opens files by
// name with it on either system. Windows' C runtime has no symbolic links,
// descriptors inherited by children it starts, terminals or FIFOs to open by
// name: the flags for them mean nothing there, and a file is read as bytes.
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

#ifdef _WIN32
inline constexpr int OpenNoFollow = 0;
inline constexpr int OpenCloseOnExec = 0;
inline constexpr int OpenNonBlocking = 0;
inline constexpr int OpenNoTerminal = 0;
inline constexpr int OpenBytes = O_BINARY;
inline int LinkStatus(const char* path, struct stat* info) { return ::stat(path, info); }
inline bool IsLink(const struct stat&) { return false; }
#else
inline constexpr int OpenNoFollow = O_NOFOLLOW;
inline constexpr int OpenCloseOnExec = O_CLOEXEC;
inline constexpr int OpenNonBlocking = O_NONBLOCK;
inline constexpr int OpenNoTerminal = O_NOCTTY;
inline constexpr int OpenBytes = 0;
inline int LinkStatus(const char* path, struct stat* info) { return ::lstat(path, info); }
inline bool IsLink(const struct stat& info) { return S_ISLNK(info.st_mode); }
#endif

}  // namespace platform
