// SPDX-License-Identifier: MIT
#pragma once
// The messages a person sees from the registration switches (message boxes
// on Windows).
#include <string_view>

namespace platform {

void ShowInformation(std::string_view text);
void ShowError(std::string_view text);

}  // namespace platform
