// SPDX-License-Identifier: MIT
#pragma once
// The pieces of an alert: the recipient, the alert text, the 128-byte blocks
// handed to the network message function and the log line of a failed send.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace alerts {

// A recipient value without the blanks and control bytes (every byte below
// 33) at either end.
std::string_view TrimRecipient(std::string_view value);

// "Ping Error " + hostName + "(" + host + ")".
std::string AlertText(std::string_view hostName, std::string_view host);

// "Ping Recovered " + hostName + "(" + host + ")".
std::string RecoveryText(std::string_view hostName, std::string_view host);

// The log line of a send that returned code (not 0).
std::string AlertFailureLine(std::string_view recipient, std::uint32_t code);

// One block of a send: 128 zero-filled bytes holding a text as UTF-16 and its
// terminator. A text longer than 63 UTF-16 characters is cut to 63 (62 where
// the 63rd would be the first half of a surrogate pair).
class TMessageBlock {
public:
    static constexpr std::size_t Bytes = 128;
    static constexpr std::size_t MaxChars = Bytes / sizeof(char16_t) - 1;

    // From text in the ANSI code page. Raises Exception when memory runs out.
    explicit TMessageBlock(std::string_view ansiText);

    const char16_t* Chars() const { return FChars.get(); }
    std::span<const std::uint8_t, Bytes> Data() const {
        return std::span<const std::uint8_t, Bytes>(
            reinterpret_cast<const std::uint8_t*>(FChars.get()), Bytes);
    }

private:
    std::unique_ptr<char16_t[]> FChars;
};

}  // namespace alerts
