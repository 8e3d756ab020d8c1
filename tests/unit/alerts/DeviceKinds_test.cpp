// SPDX-License-Identifier: MIT
// Which nodes a utmp line may name and still get the alert: every terminal
// character device, by whatever name, and nothing else. The nodes are made
// in a tmpfs over /dev/shm inside the sandbox's private mount namespace, so
// the system's /dev never sees them.
#include "TerminalSandbox.h"
#include "platform/NetMessage.h"
#include "platform/posix/TerminalDevices.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using alerts_test::Sandbox;
using alerts_test::Terminal;
using service::TKorvane;

// What stands at /dev/shm/<name> for one row.
using MakeNode = std::function<int(const std::string& path)>;

MakeNode Device(unsigned major, unsigned minor) {
    return [=](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0620, makedev(major, minor)); };
}

TEST(DeviceKinds, OnlyTerminalCharacterDevicesGetTheAlert) {
    Sandbox sandbox;
    if (!sandbox.Ready()) GTEST_SKIP() << sandbox.Why();
    ASSERT_EQ(::mount("korvane-test", "/dev/shm", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    TKorvane service{nullptr};

    Terminal& terminal = sandbox.Login("owner");
    struct stat pts {};
    ASSERT_EQ(::stat(terminal.Device().c_str(), &pts), 0);
    const unsigned ptsMinor = minor(pts.st_rdev);

    const struct {
        const char* kind;
        MakeNode make;
        std::uint32_t code;
    } rows[] = {
        // A serial line, a USB adapter, a hypervisor console: a terminal
        // device under a name of its own. Here a pseudo-terminal, bound to
        // that name, stands in: serial hardware cannot be had in a test, and
        // the kernel opens a pseudo-terminal only through its own node.
        {"a terminal under another name",
         [&](const std::string& path) {
             const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
             if (fd < 0 || ::close(fd) != 0) return -1;
             return ::mount(terminal.Device().c_str(), path.c_str(), nullptr, MS_BIND, nullptr);
         },
         0},
        {"a symlink to a terminal",
         [&](const std::string& path) { return ::symlink(terminal.Device().c_str(), path.c_str()); }, 2273},
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0620); }, 2273},
        {"a regular file",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0620);
             return fd < 0 ? -1 : ::close(fd);
         },
         2273},
        {"a device that is no terminal (/dev/null)", Device(1, 3), 2273},
        {"/dev/tty", Device(5, 0), 2273},
        {"/dev/console", Device(5, 1), 2273},
        {"/dev/ptmx", Device(5, 2), 2273},
        {"a pseudo-terminal's master side", Device(128, ptsMinor), 2273},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        // Appended, not "k" + to_string(): GCC 12 at -O2 warns falsely
        // (-Wrestrict) about the insert that operator+ makes of it.
        std::string user = "k";
        user += std::to_string(n++);
        const std::string path = "/dev/shm/" + user;
        ASSERT_EQ(row.make(path), 0) << std::strerror(errno);
        sandbox.ListStale(user, "shm/" + user);
        EXPECT_EQ(service.SendNetMessage(user, "Ping Error gw(10.0.0.1)"), row.code);
        const std::string received = terminal.Received(100);
        if (row.code == 0) {
            EXPECT_TRUE(received.ends_with("Ping Error gw(10.0.0.1)\r\n")) << received;
        } else {
            EXPECT_EQ(received, "");
        }
        struct stat left {};
        if (::lstat(path.c_str(), &left) == 0 && S_ISREG(left.st_mode)) {
            EXPECT_EQ(left.st_size, 0);
        }
    }
    ::umount2("/dev/shm/k0", MNT_DETACH);
    ::umount2("/dev/shm", MNT_DETACH);
}

// A terminal driver's device of this machine other than a pseudo-terminal
// (a virtual console, a serial line), by the numbers sysfs lists in
// /sys/class/tty/<name>/dev; false when there is none.
bool OtherTerminal(unsigned& major, unsigned& minor) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        std::ifstream numbers(entry.path() / "dev");
        char colon = 0;
        if (numbers >> major >> colon >> minor && colon == ':' && major != 5) return true;
    }
    return false;
}

// Judged by the device's class alone, nothing opened: the rule that holds
// where /proc/tty/drivers cannot be read (a sandbox with ProcSubset=pid).
TEST(DeviceKinds, ATerminalIsADeviceOfTheTerminalClass) {
    unsigned major = 0;
    unsigned minor = 0;
    if (!OtherTerminal(major, minor)) GTEST_SKIP() << "no terminal but pseudo-terminals in /sys/class/tty";
    const struct {
        const char* kind;
        mode_t mode;
        dev_t device;
        bool terminal;
    } rows[] = {
        {"a terminal of another driver", S_IFCHR, makedev(major, minor), true},
        {"a block device of the same numbers", S_IFBLK, makedev(major, minor), false},
        {"a pseudo-terminal's slave", S_IFCHR, makedev(136, 3), true},
        {"a pseudo-terminal's master", S_IFCHR, makedev(128, 3), false},
        {"a BSD pseudo-terminal's master", S_IFCHR, makedev(2, 0), false},
        {"/dev/console", S_IFCHR, makedev(5, 1), false},
        {"/dev/null", S_IFCHR, makedev(1, 3), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(platform::posix::IsTerminalDevice(row.mode, row.device), row.terminal);
    }
}

}  // namespace
