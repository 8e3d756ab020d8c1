// SPDX-License-Identifier: MIT
#include "platform/OutputLines.h"

namespace platform {

void TOutputLines::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            Emit();
            continue;
        }
        // Testing before the append means a line of exactly 1024 bytes followed by "\n" leaves
        // once, with no empty piece after it.
        if (FLine.size() == MaxBytes) Emit();
        FLine += c;
    }
}

void TOutputLines::Finish() {
    if (!FLine.empty()) Emit();
}

void TOutputLines::Emit() {
    if (!FLine.empty() && FLine.back() == '\r') FLine.pop_back();
    if (FOnLine) FOnLine(FLine);
    FLine.clear();
}

}  // namespace platform
