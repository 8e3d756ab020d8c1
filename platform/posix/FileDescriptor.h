// SPDX-License-Identifier: MIT
#pragma once
// The POSIX backend's one owner of a file descriptor: closed when it leaves
// scope, handed on by moving, never copied. close() errors are not seen
// here; code that must hear them takes the descriptor back with Release().
#include <unistd.h>

#include <utility>

namespace platform::posix {

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) noexcept : FFd(fd) {}
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~TFileDescriptor() { Reset(); }

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    // Closes what is held and takes fd.
    void Reset(int fd = -1) noexcept {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(FFd, -1); }

private:
    int FFd;
};

}  // namespace platform::posix
