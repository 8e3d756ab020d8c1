// SPDX-License-Identifier: MIT
#include "platform/ExceptionText.h"

#include "platform/EventLog.h"
#include "platform/Exception.h"

#include <cstdio>
#include <exception>
#include <string>

namespace platform {

std::string_view CurrentExceptionText() noexcept {
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return UnknownExceptionText;
    }
}

void ReportErrorNoThrow(std::string_view source, std::string_view prefix, std::string_view text) noexcept {
    try {
        std::string entry(prefix);
        entry += text;
        ReportErrorEvent(source, entry);
    } catch (...) {
        // The event log cannot be reached without memory: the standard
        // error stream (the journal, under systemd) needs none.
        std::fwrite(prefix.data(), 1, prefix.size(), stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
}

void ReportCurrentException(std::string_view source, std::string_view prefix) noexcept {
    ReportErrorNoThrow(source, prefix, CurrentExceptionText());
}

}  // namespace platform
