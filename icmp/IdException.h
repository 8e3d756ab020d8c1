// SPDX-License-Identifier: MIT
#pragma once
// The exception classes of the socket layer and the echo client. Each fixed
// message is part of the system's output: the ping cycle logs it unaltered.
#include "platform/Exception.h"

#include <cstdint>
#include <string>
#include <utility>

class EIdException : public Exception {
public:
    using Exception::Exception;
};

// No handler here treats "silent" exceptions differently; the class exists
// for its place in the tree.
class EIdSilentException : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdConnClosedGracefully : public EIdSilentException {
public:
    EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}
};

class EIdSocketError : public EIdException {
public:
    EIdSocketError(std::int32_t errorCode, std::string message)
        : EIdException(std::move(message)), ErrorCode(errorCode) {}
    std::int32_t ErrorCode;
};

class EIdInvalidSocket : public EIdException {
public:
    EIdInvalidSocket() : EIdException("Cannot allocate socket.") {}
};

class EIdInvalidServiceName : public EIdException {
public:
    explicit EIdInvalidServiceName(const std::string& serviceName)
        : EIdException(serviceName + " is not a valid service.") {}
};

// "Not enough bytes received" or "Non-echo type response received".
class EIdIcmpException : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdStackError : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdStackInitializationFailed : public EIdStackError {
public:
    EIdStackInitializationFailed() : EIdStackError("Winsock Initialization Error.") {}
};

class EIdStackSetSizeExceeded : public EIdStackError {
public:
    EIdStackSetSizeExceeded() : EIdStackError("Set Size Exceeded.") {}
};

// Deliberately beside EIdStackError, not under it.
class EIdStackCanNotLoadWinsock : public EIdException {
public:
    explicit EIdStackCanNotLoadWinsock(const std::string& libraryName)
        : EIdException(libraryName + " could not be loaded.") {}
};

class EIdSocketHandleError : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdPackageSizeTooBig : public EIdSocketHandleError {
public:
    EIdPackageSizeTooBig() : EIdSocketHandleError("Package Size Too Big.") {}
};

class EIdNotAllBytesSent : public EIdSocketHandleError {
public:
    EIdNotAllBytesSent() : EIdSocketHandleError("Not all bytes sent.") {}
};
