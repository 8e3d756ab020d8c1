// SPDX-License-Identifier: MIT
#pragma once
// Which device nodes are terminals a message may be written to, as write(1)
// reaches them: every terminal character device that the kernel's terminal
// drivers serve (pseudo-terminals, virtual consoles, serial lines, USB and
// hypervisor consoles), except the nodes of major 5 (/dev/tty, /dev/console,
// /dev/ptmx), which stand for some other terminal or make a new one, and the
// master sides of pseudo-terminals, where a write would be typed into the
// user's session.
#include <sys/types.h>

namespace platform::posix {

// A character device whose major and minor a terminal driver serves, by the
// class sysfs gives the device. Asked before a node is opened,
// so that no other device is ever opened; the opened descriptor must then
// also pass isatty().
bool IsTerminalDevice(mode_t mode, dev_t device);

}  // namespace platform::posix
