// POSIX backend: registering the service is writing a systemd unit into
// /etc/systemd/system and enabling it for multi-user.target (the automatic
// start); the working directory is the one at install time, where the
// settings file is read. A running systemd is told to reload its units.
#include "platform/ProcessInfo.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

constexpr const char* UnitDirectory = "/etc/systemd/system";
constexpr const char* WantsDirectory = "/etc/systemd/system/multi-user.target.wants";
constexpr std::uint32_t ErrorFileNotFound = 2;
constexpr std::uint32_t ErrorGenFailure = 31;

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

// systemd's quoting: a backslash and a double quote are escaped inside the
// quotes; specifiers (%) and variables ($) are doubled to stay literal.
std::string QuotedCommand(std::string_view path) {
    std::string text = "\"";
    for (char ch : path) {
        if (ch == '\\' || ch == '"') text += '\\';
        if (ch == '%' || ch == '$') text += ch;
        text += ch;
    }
    return text + "\"";
}

std::string LiteralPercent(std::string_view text) {
    std::string result;
    for (char ch : text) {
        if (ch == '%') result += '%';
        result += ch;
    }
    return result;
}

// The registration settings, as systemd spells them: an own process that
// reports its status (Type=notify), started automatically (WantedBy), under
// root (no User=), failures logged and the boot going on (systemd's default).
std::string UnitText(const TServiceRegistration& registration) {
    return "[Unit]\n"
           "Description=" + LiteralPercent(registration.DisplayName) + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" + QuotedCommand(registration.ImagePath) + "\n"
           "WorkingDirectory=" + LiteralPercent(CurrentDirectory()) + "\n"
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

// Only where systemd is the running init; elsewhere there is nobody to tell.
void ReloadUnits() {
    struct stat info {};
    if (::stat("/run/systemd/system", &info) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("systemctl", "systemctl", "daemon-reload", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

std::uint32_t InstallService(const TServiceRegistration& registration) {
    const std::string unit = UnitPath(registration.Name);
    if (Exists(unit)) return ErrorServiceExists;
    if (::mkdir(UnitDirectory, 0755) != 0 && errno != EEXIST) return ErrorOfErrno(errno);
    if (std::uint32_t error = WriteNewFile(unit, UnitText(registration))) return error;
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
    const std::string link = WantsLink(serviceName);
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return ErrorOfErrno(errno);
    if (::unlink(unit.c_str()) != 0) return ErrorOfErrno(errno);
    ReloadUnits();
    return 0;
}

}  // namespace platform
