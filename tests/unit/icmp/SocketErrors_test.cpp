// SPDX-License-Identifier: MIT
#include "IcmpTestSupport.h"
#include "icmp/IdComponent.h"
#include "icmp/IdException.h"
#include "icmp/IdStack.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// Pins the socket exceptions: their inheritance at compile time, their exact messages, and how the
// stack turns a failed call into one of them. The tests that need the stack hold a component so
// that GlobalStack exists. Some place a number in the library's last error with
// icmptest::SetWsaLastError and then pass a call's result to CheckForSocketError, which looks that
// number up itself. SocketErrorText and the raised exceptions share one format: the number, a line
// break, then the text, which is empty for unlisted numbers.
static_assert(std::is_base_of_v<Exception, EIdException>);
static_assert(std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>);
static_assert(std::is_base_of_v<EIdStackError, EIdStackInitializationFailed>);
static_assert(std::is_base_of_v<EIdStackError, EIdStackSetSizeExceeded>);
// A handler for EIdStackError must not catch a library that failed to load; only the wider
// EIdException does.
static_assert(!std::is_base_of_v<EIdStackError, EIdStackCanNotLoadWinsock>);
static_assert(std::is_base_of_v<EIdException, EIdStackCanNotLoadWinsock>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdPackageSizeTooBig>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdNotAllBytesSent>);
// A socket error is kept out of the handle errors, so code that catches EIdSocketHandleError lets
// EIdSocketError pass.
static_assert(!std::is_base_of_v<EIdSocketHandleError, EIdSocketError>);
static_assert(std::is_base_of_v<EIdException, EIdSocketError>);
static_assert(std::is_base_of_v<EIdException, EIdInvalidSocket>);
static_assert(std::is_base_of_v<EIdException, EIdIcmpException>);
static_assert(std::is_base_of_v<EIdException, EIdInvalidServiceName>);

TEST(SocketErrors, FixedMessages) {
    // These messages do not depend on a loaded socket library, so the test runs without the
    // fixture's component.
    const std::pair<std::string, std::string> cases[] = {
        {EIdConnClosedGracefully().Message(), "Connection Closed Gracefully."},
        {EIdInvalidSocket().Message(), "Cannot allocate socket."},
        {EIdInvalidServiceName("echo").Message(), "echo is not a valid service."},
        {EIdStackInitializationFailed().Message(), "Winsock Initialization Error."},
        {EIdStackSetSizeExceeded().Message(), "Set Size Exceeded."},
        {EIdStackCanNotLoadWinsock("wsock32.dll").Message(), "wsock32.dll could not be loaded."},
        {EIdPackageSizeTooBig().Message(), "Package Size Too Big."},
        {EIdNotAllBytesSent().Message(), "Not all bytes sent."},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(message, expected);
}

class SocketErrorsWithStack : public ::testing::Test {
protected:
    TIdComponent FComponent{nullptr};  // holds the stack
};

TEST_F(SocketErrorsWithStack, TextsOfAllNumbers) {
    // The comparison is exact, down to the odd spots: the text for 10035 ends in a space and the
    // one for 10066 has no full stop. Tidying either one here breaks the match.
    const std::pair<int, const char*> listed[] = {
        {10004, "Interrupted system call."}, {10009, "Bad file number."}, {10013, "Access denied."},
        {10014, "Bad address."}, {10022, "Invalid argument."}, {10024, "Too many open files."},
        {10035, "Operation would block. "}, {10036, "Operation now in progress."},
        {10037, "Operation already in progress."}, {10038, "Socket operation on non-socket."},
        {10039, "Destination address required."}, {10040, "Message too long."},
        {10041, "Protocol wrong type for socket."}, {10042, "Bad protocol option."},
        {10043, "Protocol not supported."}, {10044, "Socket type not supported."},
        {10045, "Operation not supported on socket."}, {10046, "Protocol family not supported."},
        {10047, "Address family not supported by protocol family."}, {10048, "Address already in use."},
        {10049, "Cannot assign requested address."}, {10050, "Network is down."},
        {10051, "Network is unreachable."}, {10052, "Net dropped connection or reset."},
        {10053, "Software caused connection abort."}, {10054, "Connection reset by peer."},
        {10055, "No buffer space available."}, {10056, "Socket is already connected."},
        {10057, "Socket is not connected."}, {10058, "Cannot send or receive after socket is closed."},
        {10059, "Too many references, cannot splice."}, {10060, "Connection timed out."},
        {10061, "Connection refused."}, {10062, "Too many levels of symbolic links."},
        {10063, "File name too long."}, {10064, "Host is down."}, {10065, "No route to host."},
        {10066, "Directory not empty"},
    };
    // Catches a row lost or added by accident, which the sweep below would otherwise report only
    // as a text mismatch.
    ASSERT_EQ(std::size(listed), 38u);
    // The sweep starts below the table and ends above it, so the gaps are checked too: 10005 is
    // not listed and must give "Socket Error # 10005\r\n" with nothing after it.
    for (int error = 9990; error <= 11010; ++error) {
        std::string text;
        for (const auto& [number, listedText] : listed) {
            if (number == error) text = listedText;
        }
        EXPECT_EQ(GlobalStack->SocketErrorText(error), "Socket Error # " + std::to_string(error) + "\r\n" + text)
            << error;
    }
    // Zero and negative numbers get no special treatment; they are printed as they are, with an
    // empty text.
    EXPECT_EQ(GlobalStack->SocketErrorText(0), "Socket Error # 0\r\n");
    EXPECT_EQ(GlobalStack->SocketErrorText(-5), "Socket Error # -5\r\n");
}

TEST_F(SocketErrorsWithStack, OnlyMinusOneIsAFailure) {
    // A real error is pending on purpose: the results 0, 52 and -2 must still count as success,
    // which shows that the result alone decides and not the last error.
    icmptest::SetWsaLastError(10065);
    for (int result : {0, 52, -2}) EXPECT_FALSE(GlobalStack->CheckForSocketError(result));
    try {
        // Only the result is passed in. The 10065 in the exception comes from the last error set
        // above.
        GlobalStack->CheckForSocketError(-1);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorCode, 10065);
        EXPECT_EQ(e.Message(), "Socket Error # 10065\r\nNo route to host.");
    }
}

TEST_F(SocketErrorsWithStack, IgnoreListAnswersInsteadOfRaising) {
    // With 10040 pending, the first list contains the number, so the call returns true; the second
    // does not, so the same result raises. True therefore means a failure the caller asked to
    // handle itself, while false means no failure.
    const std::int32_t holds[] = {10035, 10040};
    const std::int32_t lacks[] = {10035};
    icmptest::SetWsaLastError(10040);
    EXPECT_TRUE(GlobalStack->CheckForSocketError(-1, holds));
    EXPECT_THROW(GlobalStack->CheckForSocketError(-1, lacks), EIdSocketError);
}

TEST_F(SocketErrorsWithStack, RaiseCarriesNumberAndText) {
    // 11001 and 0 have no listed text, yet they still belong in an exception that carries the
    // number. Even 0 is not taken as "no error" here.
    const std::pair<int, std::string> cases[] = {
        {10040, "Socket Error # 10040\r\nMessage too long."},
        {10035, "Socket Error # 10035\r\nOperation would block. "},
        {10066, "Socket Error # 10066\r\nDirectory not empty"},
        {11001, "Socket Error # 11001\r\n"},
        {0, "Socket Error # 0\r\n"},
    };
    for (const auto& [error, message] : cases) {
        try {
            GlobalStack->RaiseSocketError(error);
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.ErrorCode, error);
            EXPECT_EQ(e.Message(), message);
        }
    }
}

}  // namespace
