// SPDX-License-Identifier: MIT
#pragma once
// Allocations that fail on demand: this test program replaces the global
// operator new, which throws std::bad_alloc while a failure is armed and
// otherwise allocates as usual. Only this program has the seam.
namespace cycle_faults {

// Every: each allocation until Clear.
inline constexpr int Every = -1;

// The next count allocations of the calling thread fail.
void FailOnThisThread(int count);
// The next count allocations of any other thread fail.
void FailOnOtherThreads(int count);
// No allocation fails any more.
void Clear();

}  // namespace cycle_faults
