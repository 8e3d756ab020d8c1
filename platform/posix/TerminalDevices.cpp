// SPDX-License-Identifier: MIT
// POSIX backend (Linux): a device's class is named in sysfs, where
// /sys/dev/char/<major>:<minor> leads to the device and its "subsystem" link
// to its class, ".../class/tty" for every device a terminal driver
// registers: virtual consoles, serial lines, USB and hypervisor consoles,
// whichever driver and major they have, also those of modules loaded later.
// sysfs stays readable in a service's sandbox (ProcSubset=pid hides
// /proc/tty/drivers, ProtectKernelTunables leaves /sys readable). The
// pseudo-terminal slaves of devpts have no sysfs entry: their majors are
// fixed by the kernel.
#include "platform/posix/TerminalDevices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

namespace platform::posix {
namespace {

// Major 5: /dev/tty (the caller's own terminal), /dev/console, /dev/ptmx
// (opening it makes a new pseudo-terminal master), and alike.
constexpr unsigned kAliasMajor = 5;
// Pseudo-terminal masters: the BSD ones, and those /dev/ptmx hands out.
constexpr unsigned kBsdMasterMajor = 2;
constexpr unsigned kMasterFirstMajor = 128;
// Pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kSlaveFirstMajor = 136;
constexpr unsigned kPseudoTerminalMajors = 8;

bool InRange(unsigned major, unsigned first) { return major >= first && major < first + kPseudoTerminalMajors; }

bool InTerminalClass(unsigned major, unsigned minor) {
    const std::string link = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) + "/subsystem";
    std::array<char, 256> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    return std::string_view(target.data(), static_cast<std::size_t>(n)).ends_with("/class/tty");
}

}  // namespace

bool IsTerminalDevice(mode_t mode, dev_t device) {
    if (!S_ISCHR(mode)) return false;
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    if (major == kAliasMajor || major == kBsdMasterMajor || InRange(major, kMasterFirstMajor)) return false;
    return InRange(major, kSlaveFirstMajor) || InTerminalClass(major, minor);
}

}  // namespace platform::posix
