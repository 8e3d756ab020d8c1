// POSIX backend (Linux): the kernel lists every terminal driver with its
// major and range of minors in /proc/tty/drivers, one line each:
//   name  node-prefix  major  minors (n or first-last)  type
// e.g. "serial  /dev/ttyS  4 64-111 serial". The list is read at every
// check: drivers come and go with their modules (a USB serial adapter).
#include "platform/posix/TerminalDevices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {
namespace {

// Major 5: /dev/tty (the caller's own terminal), /dev/console, /dev/ptmx
// (opening it makes a new pseudo-terminal master), and alike.
constexpr unsigned kAliasMajor = 5;
// Where the list cannot be read: the pseudo-terminal slaves alone.
constexpr unsigned kPseudoTerminalFirstMajor = 136;
constexpr unsigned kPseudoTerminalMajors = 8;

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
        words.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return words;
}

bool ParseNumber(std::string_view text, unsigned& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// One line of the list serves major and minor, and is no pseudo-terminal
// master. The words are read from the end: the driver's name comes first
// and is the one free-form part.
bool LineServes(std::string_view line, unsigned major, unsigned minor) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 4) return false;
    const std::string_view type = words[words.size() - 1];
    const std::string_view minors = words[words.size() - 2];
    unsigned lineMajor = 0;
    if (!ParseNumber(words[words.size() - 3], lineMajor) || lineMajor != major) return false;
    if (type.starts_with("pty:master")) return false;
    unsigned first = 0;
    unsigned last = 0;
    const std::size_t dash = minors.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseNumber(minors, first)) return false;
        last = first;
    } else if (!ParseNumber(minors.substr(0, dash), first) || !ParseNumber(minors.substr(dash + 1), last)) {
        return false;
    }
    return minor >= first && minor <= last;
}

bool ServedByDriver(mode_t mode, dev_t device, std::string_view drivers) {
    if (!S_ISCHR(mode)) return false;
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    if (major == kAliasMajor) return false;
    while (!drivers.empty()) {
        const std::size_t end = drivers.find('\n');
        if (LineServes(drivers.substr(0, end), major, minor)) return true;
        if (end == std::string_view::npos) break;
        drivers.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

bool IsTerminalDevice(mode_t mode, dev_t device) {
    std::ifstream file("/proc/tty/drivers");
    if (!file) {
        const unsigned major = ::major(device);
        return S_ISCHR(mode) && major >= kPseudoTerminalFirstMajor &&
               major < kPseudoTerminalFirstMajor + kPseudoTerminalMajors;
    }
    const std::string drivers{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return ServedByDriver(mode, device, drivers);
}

}  // namespace platform::posix
