// SPDX-License-Identifier: MIT
#pragma once
// The common base of every exception this system raises: a message text that
// handlers write out unaltered (to the activity log or the event log).
#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// Raised by the text-to-number conversions when no fallback is given.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A failed file operation; the message names the failure. FileName, where
// the caller knows it, names the file; the message stays as it is, so the
// activity log shows the failure's own words.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
    std::string FileName;
};
