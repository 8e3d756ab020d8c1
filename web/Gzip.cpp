// SPDX-License-Identifier: MIT
#include "web/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace web {

namespace {

// Decides from an Accept-Encoding value whether a client takes gzip, and compresses an answer in
// one call to zlib. AcceptsGzip splits the value at commas, compares each coding without regard to
// case, and hands the parameters of a gzip entry to Refused. Gzip is independent of that check, so
// the caller has to ask first.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Setting bit 0x20 turns an ASCII capital into its small letter, so "GZIP" matches "gzip".
bool SameCoding(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// q=0, q=0.0, q=0.00, q=0.000
bool Refused(std::string_view parameters) {
    std::size_t at = 0;
    // "<=" lets an empty last piece through: substr at exactly size() is valid and gives an empty
    // view.
    while (at <= parameters.size()) {
        const std::size_t end = parameters.find(';', at);
        const std::string_view parameter = TrimBlanks(parameters.substr(at, end == std::string_view::npos ? end : end - at));
        if (parameter.size() >= 2 && (parameter[0] | 0x20) == 'q' && parameter[1] == '=') {
            const std::string_view value = TrimBlanks(parameter.substr(2));
            // "0.000" holds nothing but zeros and the point, so it refuses; "0.5" has a 5 and does
            // not. An empty value does not refuse either.
            return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
    std::size_t at = 0;
    while (at <= acceptEncoding.size()) {
        const std::size_t end = acceptEncoding.find(',', at);
        const std::string_view item = acceptEncoding.substr(at, end == std::string_view::npos ? end : end - at);
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = TrimBlanks(item.substr(0, semicolon));
        if (SameCoding(coding, "gzip") || SameCoding(coding, "x-gzip")) {
            // The first gzip entry decides. In "deflate, gzip;q=0" the second item has the
            // parameters "q=0", so the answer is false.
            return semicolon == std::string_view::npos || !Refused(item.substr(semicolon + 1));
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

std::string Gzip(std::string_view data) {
    z_stream stream{};
    // 16 + the largest window: a gzip header and trailer around the stream.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    // deflateBound needs the initialised stream. Room for the worst case lets a single deflate
    // call with Z_FINISH reach the end.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    // Checked after deflateEnd, so that this throw does not leave zlib's state allocated.
    if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
    out.resize(written);
    return out;
}

}  // namespace web
