// SPDX-License-Identifier: MIT
#pragma once
// The program file's version information; plain macros, so that a resource
// script can include this file as well.
#define KORVANE_FILE_DESCRIPTION "Auto Pinging NT Service"
#define KORVANE_FILE_VERSION_TEXT "1.0.1.0"
#define KORVANE_FILE_VERSION_NUMBERS 1, 0, 1, 0
#define KORVANE_PRODUCT_VERSION_TEXT "1.0.0.0"
#define KORVANE_PRODUCT_VERSION_NUMBERS 1, 0, 0, 0
#define KORVANE_COPYRIGHT "Copyright (c) 2026 The Korvane authors"
