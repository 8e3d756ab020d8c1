// SPDX-License-Identifier: MIT
#pragma once
// Compressed answers for clients that take them (Prometheus asks for gzip).
#include <string>
#include <string_view>

namespace web {

// Whether an Accept-Encoding value takes gzip (a q of 0 refuses it).
bool AcceptsGzip(std::string_view acceptEncoding);
// The gzip form of data, fast rather than smallest.
std::string Gzip(std::string_view data);

}  // namespace web
