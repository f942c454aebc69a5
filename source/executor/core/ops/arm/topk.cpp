/*
 * Selects k values per column with a bounded heap whose root is the weakest entry kept. Each
 * column is pushed element by element, so a full heap needs one comparison to turn a candidate
 * away. The entries are then unpacked into values and indices, popped in order if sorting is asked
 * for. One buffer of k words serves all columns in turn.
 */
#include "ops/arm/topk.h"

#include <cstring>
#include <new>

#include "ops/data_movement.h"

namespace zvela {

namespace {

float value_of(uint64_t e) {
    const uint32_t bits = static_cast<uint32_t>(e);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
int32_t index_of(uint64_t e) { return static_cast<int32_t>(static_cast<uint32_t>(e >> 32)); }

// True when a belongs nearer the root than b.
bool ranks_before(const topk_heap* h, uint64_t a, uint64_t b) {
    const float va = value_of(a), vb = value_of(b);
    // Ties make the two modes differ: for two equal values and k = 1, selecting the largest keeps
    // index 1, selecting the smallest keeps index 0.
    if (h->flag == 0) return va < vb || (va == vb && index_of(a) < index_of(b));
    return va > vb || (va == vb && index_of(a) > index_of(b));
}

void sift_up(topk_heap* h) {
    int32_t i = h->size - 1;
    while (i > 0) {
        const int32_t p = (i - 1) / 2;
        if (!ranks_before(h, h->entries[i], h->entries[p])) break;
        std::swap(h->entries[i], h->entries[p]);
        i = p;
    }
}

void sift_down(topk_heap* h) {
    int32_t i = 0, c = 1;
    while (c < h->size) {
        // The child that ranks first must move up, or it would end below a sibling that ranks
        // after it.
        if (c + 1 < h->size && !ranks_before(h, h->entries[c], h->entries[c + 1])) c = c + 1;
        if (!ranks_before(h, h->entries[c], h->entries[i])) break;
        std::swap(h->entries[c], h->entries[i]);
        i = c;
        c = 2 * i + 1;
    }
}

}  // namespace

void topk_heap_reset(topk_heap* h, uint64_t* entries, uint32_t capacity, uint8_t flag) {
    h->capacity = capacity;
    h->size = 0;
    h->flag = flag;
    h->entries = entries;
}

// Reads the root without a size check, so the heap must hold an entry.
uint64_t topk_heap_top(const topk_heap* h) { return h->entries[0]; }

void topk_heap_pop(topk_heap* h) {
    if (h->size <= 0) return;
    // The last entry fills the root's place, which keeps the array dense, and then sinks to its
    // level.
    h->entries[0] = h->entries[h->size - 1];
    h->size -= 1;
    sift_down(h);
}

void topk_heap_push(topk_heap* h, uint64_t entry) {
    if (h->capacity == 0) return;
    if (static_cast<uint32_t>(h->size) == h->capacity) {
        // Selecting the 2 largest of 3, 1, 4, 2: the heap fills with 3 and 1, 4 evicts 1, and 2 is
        // dropped because it ranks before the root 3.
        if (ranks_before(h, entry, h->entries[0])) return;
        topk_heap_pop(h);
    }
    h->entries[h->size] = entry;
    h->size += 1;
    sift_up(h);
}

int topk_arm(const float* data, int64_t k, float* values, int64_t* indices, int32_t axis,
             bool largest, bool sorted, int32_t rank, const uint32_t* dims) {
    ShapeBlock s{};
    s.rank = static_cast<uint32_t>(rank);
    for (int32_t d = 0; d < rank && d < kMaxRank; ++d) s.dims[d] = dims[d];
    const int a = axis < 0 ? 0 : axis;
    const uint64_t outer = shape_count_range(&s, 0, a);
    const uint64_t n = s.dims[a];
    const uint64_t inner = shape_count_range(&s, a + 1, rank);
    if (k <= 0 || outer < 1 || inner < 1) return 0;
    const uint32_t cap = static_cast<uint32_t>(k);
    uint64_t* entries = new (std::nothrow) uint64_t[cap];
    if (!entries) {
        ZV_ERROR("TopK: no memory for a selection of {}", cap);
        return ZVELA_BAD_ARGUMENT;
    }
    topk_heap h;
    for (uint64_t o = 0; o < outer; ++o) {
        for (uint64_t j = 0; j < inner; ++j) {
            topk_heap_reset(&h, entries, cap, largest ? 0 : 1);
            // A column is strided by inner. For dims {2, 3, 4}, axis 1, o = 1 and j = 2, it reads
            // elements 14, 18 and 22.
            const float* col = data + o * n * inner + j;
            for (uint64_t t = 0; t < n; ++t)
                topk_heap_push(&h, topk_entry(col[t * inner], static_cast<int32_t>(t)));
            const uint64_t base = o * cap * inner + j;
            // Relies on k <= n, so that the heap holds exactly cap entries here. Unsorted output
            // follows the heap's array order.
            for (uint32_t q = 0; q < cap; ++q) {
                // Sorted: the root leaves first and lands last.
                const uint32_t p = sorted ? cap - 1 - q : q;
                const uint64_t e = sorted ? topk_heap_top(&h) : h.entries[q];
                if (sorted) topk_heap_pop(&h);
                values[base + p * inner] = value_of(e);
                indices[base + p * inner] = index_of(e);
            }
        }
    }
    delete[] entries;
    return 0;
}

}  // namespace zvela
