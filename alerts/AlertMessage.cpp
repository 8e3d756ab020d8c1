// SPDX-License-Identifier: MIT
#include "alerts/AlertMessage.h"

#include "platform/AnsiText.h"
#include "platform/Exception.h"
#include "platform/NetMessage.h"

#include <algorithm>
#include <new>

namespace alerts {

namespace {

// Builds the texts of an alert and packs a text into the fixed-size block that is sent. The down
// and recovery texts share one form through HostText, while the failure line takes its wording
// from Reason. TMessageBlock converts a text to UTF-16 and cuts it to fit. No state is kept
// between calls.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) < 33; }

// Each text ends in "Result:" so that the caller can append the number directly; a code not listed
// still shows its number.
std::string_view Reason(std::uint32_t code) {
    namespace R = platform::NetMessageResult;
    switch (code) {
        case R::AccessDenied:
            return " The user does not have access to the requested information. Result:";
        case R::NotSupported:
            return " The network request is not supported. Result:";
        case R::InvalidParameter:
            return " The parameter is incorrect. Result:";
        case R::NetworkError:
            return " A general network error. Result:";
        case R::NameNotFound:
            return " Not Found or Messenger service Not execute. Result:";
        default:
            return " Undefined. Result:";
    }
}

std::string HostText(std::string_view prefix, std::string_view hostName, std::string_view host) {
    std::string text(prefix);
    text += hostName;
    text += '(';
    text += host;
    text += ')';
    return text;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

// The result is a view into the caller's text, valid only as long as that text is. Bytes are
// compared as unsigned, so those above 127 are kept, and a value of blanks alone comes back empty.
std::string_view TrimRecipient(std::string_view value) {
    while (!value.empty() && IsBlankOrControl(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlankOrControl(value.back())) value.remove_suffix(1);
    return value;
}

std::string AlertText(std::string_view hostName, std::string_view host) {
    return HostText("Ping Error ", hostName, host);
}

std::string RecoveryText(std::string_view hostName, std::string_view host) {
    return HostText("Ping Recovered ", hostName, host);
}

std::string AlertFailureLine(std::string_view recipient, std::uint32_t code) {
    std::string line = "Error SendMessage. ";
    line += recipient;
    line += Reason(code);
    line += std::to_string(code);
    return line;
}

TMessageBlock::TMessageBlock(std::string_view ansiText) {
    try {
        // The zero fill supplies the terminator: at most 63 of the 64 units are copied over it.
        FChars = std::make_unique<char16_t[]>(Bytes / sizeof(char16_t));  // zero-filled
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory");
    }
    const std::u16string text = platform::AnsiToUtf16(ansiText);
    // With 70 units and a high surrogate at index 62, count drops from 63 to 62; a text that fits
    // whole is not shortened.
    std::size_t count = std::min(text.size(), MaxChars);
    // Never leave half of a surrogate pair in front of the terminator.
    if (count < text.size() && count > 0 && IsHighSurrogate(text[count - 1])) --count;
    std::copy_n(text.begin(), count, FChars.get());
}

}  // namespace alerts
