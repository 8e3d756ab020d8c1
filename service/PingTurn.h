// SPDX-License-Identifier: MIT
#pragma once
// One host's turn in the cycle: made by TKorvane::BeginHostTurn, filled by
// the judging of its exchanges, read by its end (log, metrics, pages,
// alerts). A value of its own, so that a turn's state lives only as long as
// the turn and each step says that it needs it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

struct TPingTurn {
    std::size_t Host = 0;  // the index in the host list
    std::string Name;      // its label
    // No exchange answered (without PingCount, the last one's verdict; with
    // it, the series' at its end).
    bool Failed = false;
    // PingCount: each echo's round trip in microseconds, or nothing for a
    // lost one; the lost ones whose failure lines are held for the end.
    std::vector<std::optional<std::int64_t>> Echoes;
    std::int32_t HeldFailures = 0;
};

}  // namespace service
