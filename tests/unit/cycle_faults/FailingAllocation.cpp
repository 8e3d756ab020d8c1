// SPDX-License-Identifier: MIT
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace cycle_faults {
namespace {

// Failures still due on this thread: a positive count runs down to 0, a negative one stays and
// fails every allocation until it is reset.
thread_local int tFailuresLeft = 0;
// Set on the thread that armed the others, which exempts it from their failures.
thread_local bool tArmedOthers = false;
std::atomic<int> gOtherFailuresLeft{0};

// Tells whether the current allocation must fail, and uses up one failure if it is counted. The
// thread's own count goes first.
bool TakeFailure() {
    if (tFailuresLeft != 0) {
        if (tFailuresLeft > 0) --tFailuresLeft;
        return true;
    }
    if (tArmedOthers) return false;
    int left = gOtherFailuresLeft.load();
    // A failed exchange reloads left, so two threads never take the same failure: with 1 left, one
    // gets it and the other then sees 0 and allocates.
    while (left > 0 && !gOtherFailuresLeft.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

void* Allocate(std::size_t size) {
    if (TakeFailure()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
    // requested.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (TakeFailure()) throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 32.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
    throw std::bad_alloc();
}

}  // namespace

void FailOnThisThread(int count) { tFailuresLeft = count; }

void FailOnOtherThreads(int count) {
    tArmedOthers = true;
    gOtherFailuresLeft = count;
}

// Resets the calling thread's own count and the shared one; another thread's own count is out of
// its reach.
void Clear() {
    tFailuresLeft = 0;
    tArmedOthers = false;
    gOtherFailuresLeft = 0;
}

}  // namespace cycle_faults

void* operator new(std::size_t size) { return cycle_faults::Allocate(size); }
void* operator new[](std::size_t size) { return cycle_faults::Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return cycle_faults::AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return cycle_faults::AllocateAligned(size, alignment);
}
// Both allocators take their blocks from the C heap, so free fits every form of delete.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
