// SPDX-License-Identifier: MIT
#pragma once
// A child's output cut into lines: the bytes arrive in pieces of any size,
// each line leaves without its line end ("\n" or "\r\n"), and a line that
// grows past MaxBytes leaves in pieces of MaxBytes.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class TOutputLines {
public:
    static constexpr std::size_t MaxBytes = 1024;

    explicit TOutputLines(const std::function<void(std::string_view line)>& onLine) : FOnLine(onLine) {}

    void Feed(std::string_view bytes);
    // The output has ended: a last line without a line end leaves too.
    void Finish();

private:
    void Emit();

    const std::function<void(std::string_view line)>& FOnLine;
    std::string FLine;
};

}  // namespace platform
