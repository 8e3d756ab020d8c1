// SPDX-License-Identifier: MIT
// The texts of the Windows Sockets error numbers, as the messages show them.
#include "icmp/IdStack.h"

#include <string_view>

namespace {

struct TErrorText {
    std::int32_t Error;
    std::string_view Text;
};

// Byte for byte: 10035 ends in a blank, 10066 has no full stop.
constexpr TErrorText ErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
};

std::string_view TextOf(std::int32_t error) {
    for (const TErrorText& entry : ErrorTexts) {
        if (entry.Error == error) return entry.Text;
    }
    return {};
}

}  // namespace

std::string SocketErrorMessage(std::int32_t error) {
    return "Socket Error # " + std::to_string(error) + "\r\n" + std::string(TextOf(error));
}

std::string TIdStack::SocketErrorText(std::int32_t error) { return SocketErrorMessage(error); }
