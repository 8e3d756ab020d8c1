// SPDX-License-Identifier: MIT
// POSIX backend: registering the service is writing a systemd unit into
// /etc/systemd/system and enabling it for multi-user.target (the automatic
// start); the working directory is the one at install time, where the
// settings file is read. A running systemd is told to reload its units.
//
// systemd runs what the unit says as root, so nothing taken from the file
// system reaches the unit unescaped: a control character (a newline would
// start a directive of its own) or a byte sequence that is not UTF-8 (which
// systemd ignores) refuses the install, everything else is
// written so that systemd reads back exactly the path it came from. The
// unit grants the service what it needs and nothing more: raw sockets, its
// log directory anywhere outside /usr, /boot and /etc, the terminals of
// logged-in users (through the group tty, as write(1) reaches them).
#include "platform/ProcessInfo.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {
namespace {

constexpr const char* UnitDirectory = "/etc/systemd/system";
constexpr const char* WantsDirectory = "/etc/systemd/system/multi-user.target.wants";
constexpr std::uint32_t ErrorFileNotFound = 2;
constexpr std::uint32_t ErrorInvalidName = 123;

std::uint32_t ErrorOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS: return ErrorAccessDenied;
        case ENOENT: return ErrorFileNotFound;
        default: return ErrorGenFailure;
    }
}

std::string UnitPath(std::string_view name) { return std::string(UnitDirectory) + "/" + std::string(name) + ".service"; }
std::string WantsLink(std::string_view name) {
    return std::string(WantsDirectory) + "/" + std::string(name) + ".service";
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string LiteralPercent(std::string_view text) {
    std::string result;
    for (char ch : text) {
        if (ch == '%') result += '%';
        result += ch;
    }
    return result;
}

// systemd's quoting of the executable: in double quotes, specifiers (%)
// doubled to stay literal. Variables are not expanded in the executable's
// own path, so a '$' stays as it is.
std::string QuotedCommand(std::string_view path) {
    std::string quoted(1, '"');
    quoted += LiteralPercent(path);
    quoted += '"';
    return quoted;
}

bool HoldsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte < 0x20 || byte == 0x7F;
    });
}

// systemd drops an assignment whose value is not UTF-8 ("String is not
// UTF-8 clean"), and a unit without ExecStart= or with another working
// directory is not the registration asked for. Strict: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        const std::uint32_t smallest = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
        if (point < smallest || point > 0x10FFFFu || (point >= 0xD800u && point <= 0xDFFFu)) return false;
        i += length;
    }
    return true;
}

// systemd refuses to run an executable whose path holds a quote or a
// backslash, however they are escaped: such a unit would never start.
bool IsRunnableProgramPath(std::string_view path) {
    return !HoldsControlCharacter(path) && IsValidUtf8(path) && path.find_first_of("\"'\\") == std::string_view::npos;
}

// WorkingDirectory= takes its value unquoted, with the blanks at both ends
// stripped and a backslash at the end joining the next line. A directory is
// absolute, so it starts with '/'; a blank or backslash at its end is kept
// by naming the same directory with "/." behind it.
std::string WorkingDirectoryValue(std::string_view directory) {
    std::string value = LiteralPercent(directory);
    if (!value.empty() && (value.back() == ' ' || value.back() == '\\')) value += "/.";
    return value;
}

// The registration settings, as systemd spells them: an own process that
// reports its status (Type=notify), started automatically (WantedBy), under
// root (no User=) but in a sandbox, failures logged and the boot going on
// (systemd's default).
std::string UnitText(const TServiceRegistration& registration, std::string_view directory) {
    return "[Unit]\n"
           "Description=" + LiteralPercent(registration.DisplayName) + "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" + QuotedCommand(registration.ImagePath) + "\n"
           // systemctl reload: the settings are read again between cycles.
           "ExecReload=/bin/kill -HUP $MAINPID\n"
           "WorkingDirectory=" + WorkingDirectoryValue(directory) + "\n"
           "UMask=0027\n"
           // A ceiling however many clients read the status pages slowly:
           // reclaimed above the first, stopped at the second.
           "MemoryHigh=384M\n"
           "MemoryMax=512M\n"
           // Echo requests need raw sockets, and the kernel-side echo filter
           // is loaded once through bpf() rather than compiled anew for every
           // socket; terminals are reached through their group, so no file
           // permission is ever overridden.
           "CapabilityBoundingSet=CAP_NET_RAW CAP_BPF\n"
           // Root without its special standing: the two come as ambient
           // capabilities, which the service clears for the programs it
           // runs; a program run by root would otherwise take the whole
           // bounding set back at its start.
           "AmbientCapabilities=CAP_NET_RAW CAP_BPF\n"
           "SecureBits=noroot noroot-locked\n"
           "SupplementaryGroups=tty\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=full\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "RestrictNamespaces=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallFilter=~@privileged\n"
           "SystemCallFilter=bpf\n"
           "SystemCallErrorNumber=EPERM\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
           "DevicePolicy=closed\n"
           "DeviceAllow=char-pts w\n"
           "DeviceAllow=char-tty w\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::uint32_t WriteNewFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? ErrorServiceExists : ErrorOfErrno(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return ErrorOfErrno(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return ErrorOfErrno(error);
    }
    return 0;
}

bool SystemdRuns() {
    struct stat info {};
    return ::stat("/run/systemd/system", &info) == 0;
}

// systemctl with one command and at most one unit, waited for; its own
// messages go where ours go.
void Systemctl(const char* command, const std::string& unit = {}) {
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("systemctl", "systemctl", command, unit.empty() ? nullptr : unit.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Only where systemd is the running init; elsewhere there is nobody to tell.
void ReloadUnits() {
    if (SystemdRuns()) Systemctl("daemon-reload");
}

}  // namespace

std::uint32_t InstallService(const TServiceRegistration& registration) {
    const std::string unit = UnitPath(registration.Name);
    const std::string directory = CurrentDirectory();
    if (!IsRunnableProgramPath(registration.ImagePath) || HoldsControlCharacter(directory) || !IsValidUtf8(directory)) {
        return ErrorInvalidName;
    }
    if (Exists(unit)) return ErrorServiceExists;
    if (::mkdir(UnitDirectory, 0755) != 0 && errno != EEXIST) return ErrorOfErrno(errno);
    if (std::uint32_t error = WriteNewFile(unit, UnitText(registration, directory))) return error;
    const std::string link = WantsLink(registration.Name);
    // A link left behind by an earlier registration is replaced.
    bool linked = (::mkdir(WantsDirectory, 0755) == 0 || errno == EEXIST) &&
                  (::unlink(link.c_str()) == 0 || errno == ENOENT) && ::symlink(unit.c_str(), link.c_str()) == 0;
    if (!linked) {
        int error = errno;
        ::unlink(unit.c_str());
        return ErrorOfErrno(error);
    }
    ReloadUnits();
    return 0;
}

std::uint32_t UninstallService(std::string_view serviceName) {
    const std::string unit = UnitPath(serviceName);
    if (!Exists(unit)) return ErrorServiceDoesNotExist;
    // Stopped while its unit is there to say how: left running, the old
    // registration's process would go on with its directory's settings,
    // beside whatever unit of the same name is started next. A stop that
    // fails leaves it running, as before, and the registration goes.
    if (SystemdRuns()) Systemctl("stop", std::string(serviceName) + ".service");
    const std::string link = WantsLink(serviceName);
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return ErrorOfErrno(errno);
    if (::unlink(unit.c_str()) != 0) return ErrorOfErrno(errno);
    ReloadUnits();
    return 0;
}

}  // namespace platform
