// SPDX-License-Identifier: MIT
#pragma once
// Names compared as the system compares them: without regard to the case of
// the letters a to z.
#include <string_view>

bool SameText(std::string_view a, std::string_view b);
