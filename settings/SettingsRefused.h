// SPDX-License-Identifier: MIT
#pragma once
// A settings file the start refuses. The message is what a failed start
// reports; Problem() names the same fault as one problem among others
// ("[Section] Key=value: reason"), as -check lists it and as a refused
// reload logs it.
#include "platform/Exception.h"

#include <string>
#include <utility>

namespace settings {

class ESettingsRefused : public Exception {
public:
    ESettingsRefused(std::string message, std::string problem)
        : Exception(std::move(message)), FProblem(std::move(problem)) {}
    const std::string& Problem() const noexcept { return FProblem; }

private:
    std::string FProblem;
};

}  // namespace settings
