// Selection of the k largest or smallest float32 values along one axis, with their positions.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Bounded heap of (value, index) entries packed into one word: the float32 bits low, the index
// high. Equal values rank by index.
struct topk_heap {
    uint32_t capacity;
    int32_t size;
    uint8_t flag;  // 0: the root ranks lowest (keeps the largest); else the root ranks highest
    uint64_t* entries;
};

// Storage is the caller's: `entries` must hold `capacity` words.
void topk_heap_reset(topk_heap* h, uint64_t* entries, uint32_t capacity, uint8_t flag);
uint64_t topk_heap_top(const topk_heap* h);
void topk_heap_pop(topk_heap* h);
void topk_heap_push(topk_heap* h, uint64_t entry);

inline uint64_t topk_entry(float value, int32_t index) {
    uint32_t bits;
    __builtin_memcpy(&bits, &value, 4);
    return static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32 | bits;
}

// Geometry from dims and the (non-negative) axis; 1 <= k <= dims[axis]. Values and indices are laid
// out as data with dims[axis] = k. Returns 0, or ZVELA_BAD_ARGUMENT when the heap cannot be
// allocated.
int topk_arm(const float* data, int64_t k, float* values, int64_t* indices, int32_t axis,
             bool largest, bool sorted, int32_t rank, const uint32_t* dims);

}  // namespace zvela
