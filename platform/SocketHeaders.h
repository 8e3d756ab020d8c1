// SPDX-License-Identifier: MIT
#pragma once
// The system's socket declarations for code that hands socket addresses to
// a library (the status server's): sockaddr_in, sockaddr_in6, inet_pton and
// htons come from Winsock on Windows and from the POSIX headers elsewhere.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
