/*
 * Serves requests from free chunks filed by size, and merges freed chunks with their neighbours. A
 * request is rounded up and looked up in the bins; only when nothing fits does extend ask the
 * block source for another region. The chosen chunk leaves its bin before it is split or handed
 * out. Chunks refer to each other by index into chunks_, and each region maps addresses back to
 * those indexes, which is how deallocate gets from a pointer to its chunk. Between calls a chunk
 * sits in a bin exactly while it is free.
 */
#include "best_fit_allocator.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "log.h"

namespace zvela {

namespace {

constexpr uint64_t kMinBackoffBytes = 8192;

// 300 becomes 512 and 512 stays. The largest 255 values would wrap to 0, so allocate turns them
// away first.
inline uint64_t round_up(uint64_t v) { return (v + 255) & ~uint64_t{255}; }

}  // namespace

BestFitAllocator::BestFitAllocator(BlockSource* source, uint64_t memory_limit, uint32_t growth_mode,
                                   int32_t initial_region_size, int32_t fragmentation_limit)
    : memory_limit_(memory_limit),
      // Only doubling and exact growth exist; anything else grows exactly.
      growth_mode_(growth_mode == 0 ? 0 : 1),
      source_(source),
      initial_region_size_(initial_region_size),
      fragmentation_limit_(fragmentation_limit) {
    const uint64_t initial =
        initial_region_size > 0 ? static_cast<uint64_t>(initial_region_size) : 0;
    // Doubling from zero would never reach a request, so the smallest region is one granule.
    next_region_size_ = std::max(kGranule, round_up(std::min(initial, memory_limit)));
    stats_[kMemoryLimit] = memory_limit;
}

// Bin b starts at 256 << b bytes: 2560 bytes are 10 granules, halved to 5, 2 and 1, so bin 3. The
// last bin, 20, takes everything from 256 MiB up.
int BestFitAllocator::bin_index(uint64_t size) {
    int b = 0;
    for (uint64_t units = size / kGranule; units > 1 && b < kBinCount - 1; units >>= 1) ++b;
    return b;
}

void BestFitAllocator::bin_insert(int64_t h) {
    AllocChunk& c = chunks_[h];
    c.bin = bin_index(c.size);
    bins_[c.bin].emplace(c.size, reinterpret_cast<uintptr_t>(c.ptr), h);
}

// The entry is found by its full key, so size and ptr must still be what they were in bin_insert.
void BestFitAllocator::bin_remove(int64_t h) {
    AllocChunk& c = chunks_[h];
    bins_[c.bin].erase({c.size, reinterpret_cast<uintptr_t>(c.ptr), h});
    c.bin = -1;
}

int64_t BestFitAllocator::find_fit(uint64_t r) {
    for (int b = bin_index(r); b < kBinCount; ++b) {
        // Only the first bin searched can hold chunks smaller than r. Sizes rise from bin to bin,
        // so the first hit is the smallest chunk that fits, at the lowest address among equals.
        auto it = bins_[b].lower_bound({r, 0, std::numeric_limits<int64_t>::min()});
        if (it != bins_[b].end()) return std::get<2>(*it);
    }
    return -1;
}

int64_t BestFitAllocator::new_record() {
    if (free_records_ >= 0) {
        const int64_t k = free_records_;
        free_records_ = chunks_[k].next;
        chunks_[k] = AllocChunk{};
        return k;
    }
    chunks_.emplace_back();
    return static_cast<int64_t>(chunks_.size()) - 1;
}

// h must already be out of its bin, because its size shrinks here. Cutting 1024 bytes off a
// 4096-byte chunk at the region's base leaves 3072 bytes at offset 1024, recorded in handle slot
// 4.
void BestFitAllocator::split(int64_t h, uint64_t r) {
    const int64_t k = new_record();  // may move the records: index them afresh below
    AllocChunk& c = chunks_[h];
    AllocChunk& rest = chunks_[k];
    rest.ptr = c.ptr + r;
    rest.size = c.size - r;
    rest.prev = h;
    rest.next = c.next;
    c.size = r;
    c.next = k;
    if (rest.next >= 0) chunks_[rest.next].prev = k;
    AllocRegion* region = region_of(rest.ptr);
    region->handles[(rest.ptr - region->base) / kGranule] = k;
    bin_insert(k);
}

void BestFitAllocator::note_allocation(uint64_t bytes) {
    stats_[kAllocations] += 1;
    stats_[kBytesInUse] += bytes;
    stats_[kPeakInUse] = std::max(stats_[kPeakInUse], stats_[kBytesInUse]);
    stats_[kLargestAlloc] = std::max(stats_[kLargestAlloc], bytes);
}

void* BestFitAllocator::allocate(uint64_t n) {
    if (n == 0 || n > std::numeric_limits<uint64_t>::max() - (kGranule - 1)) return nullptr;
    const uint64_t r = round_up(n);
    int64_t h = find_fit(r);
    if (h < 0) {
        if (!extend(r)) return nullptr;
        h = find_fit(r);
        if (h < 0) {
            std::puts("error");
            return nullptr;
        }
    }
    bin_remove(h);
    const uint64_t size = chunks_[h].size;
    // An exact fit has no remainder to split off: an empty piece would share the next piece's
    // handle slot (or lie past the region's end).
    const bool keep_whole =
        size == r || (size < 2 * r && static_cast<int64_t>(size - r) < fragmentation_limit_);
    // With a limit of 512, a 1280-byte chunk serving 1024 stays whole, as only 256 bytes are left
    // over. A 2048-byte chunk is split whatever the limit, being twice the request.
    if (!keep_whole) split(h, r);
    AllocChunk& c = chunks_[h];
    c.requested_size = n;
    // Any value but -1 marks the chunk as in use, which live_chunk and free_chunk rely on.
    c.allocation_id = next_allocation_id_++;
    note_allocation(c.size);
    return c.ptr;
}

bool BestFitAllocator::extend(uint64_t r) {
    const uint64_t taken = stats_[kBytesTaken];
    // Direct allocations may already have taken more than the limit.
    const uint64_t available =
        taken < memory_limit_ ? (memory_limit_ - taken) & ~(kGranule - 1) : 0;
    if (available < r) return false;
    uint64_t size = r;
    if (growth_mode_ == 0) {
        const uint64_t top = std::numeric_limits<uint64_t>::max() / 2;
        if (r <= next_region_size_) {
            // Both bounds are at least r here, so the region holds the request even when the limit
            // cuts it short.
            size = std::min(available, next_region_size_);
            if (next_region_size_ <= top) next_region_size_ *= 2;
        } else {
            // From 1024, a request of 5120 doubles to 2048, 4096 and 8192. Where doubling would
            // overflow, r itself is taken.
            while (next_region_size_ < r)
                next_region_size_ = next_region_size_ <= top ? next_region_size_ * 2 : r;
            size = std::min(available, next_region_size_);
        }
    }
    void* block = source_->allocate(size);
    while (block == nullptr) {
        // Rounding up adds at most 255 bytes, while a tenth of 8192 is 819, so the size falls on
        // each retry and the loop ends.
        size = round_up(static_cast<uint64_t>(static_cast<float>(size) * 0.9f));
        if (size < r || size < kMinBackoffBytes) return false;
        block = source_->allocate(size);
    }
    stats_[kBytesTaken] += size;

    AllocRegion region;
    region.base = static_cast<uint8_t*>(block);
    region.size = size;
    region.end = region.base + size;
    region.handles.assign((size + kGranule - 1) / kGranule, -1);
    const int64_t h = new_record();
    chunks_[h].ptr = region.base;
    chunks_[h].size = size;
    region.handles[0] = h;
    // region_of searches by end address and needs this order. The insertion can move regions, so a
    // pointer from region_of must not be kept across extend.
    auto at = std::upper_bound(regions_.begin(), regions_.end(), region.end,
                               [](const uint8_t* e, const AllocRegion& g) { return e < g.end; });
    regions_.insert(at, std::move(region));
    bin_insert(h);
    return true;
}

void* BestFitAllocator::allocate_direct(uint64_t n) {
    if (n == 0) return nullptr;
    void* p = source_->allocate(n);
    if (p == nullptr) return nullptr;
    direct_.emplace(p, n);
    stats_[kBytesTaken] += n;
    note_allocation(n);
    return p;
}

AllocRegion* BestFitAllocator::region_of(const void* p) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    auto it = std::upper_bound(regions_.begin(), regions_.end(), q,
                               [](const uint8_t* v, const AllocRegion& g) { return v < g.end; });
    // The first region ending beyond p is the only candidate, but p may still lie in a gap before
    // its base.
    if (it == regions_.end() || q < it->base) return nullptr;
    return &*it;
}

// The in-use chunk that starts at p, or -1: a foreign, interior or already freed pointer would
// otherwise free some other piece and corrupt the pool.
int64_t BestFitAllocator::live_chunk(const void* p) {
    const AllocRegion* region = region_of(p);
    if (region != nullptr) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        const int64_t h = region->handles[(q - region->base) / kGranule];
        // All addresses within one 256-byte step share a slot, so the chunk's own start is
        // compared as well.
        if (h >= 0 && chunks_[h].ptr == q && chunks_[h].allocation_id != -1) return h;
    }
    ZV_FATAL("Could not find Region for {}", p);
    return -1;
}

// k must directly follow h, and neither may be in a bin: h changes size and k's record is wiped
// for reuse.
void BestFitAllocator::join(int64_t h, int64_t k) {
    AllocChunk& c = chunks_[h];
    AllocChunk& gone = chunks_[k];
    c.next = gone.next;
    if (c.next >= 0) chunks_[c.next].prev = h;
    c.size += gone.size;
    AllocRegion* region = region_of(gone.ptr);
    region->handles[(gone.ptr - region->base) / kGranule] = -1;
    gone = AllocChunk{};
    gone.next = free_records_;
    free_records_ = k;
}

void BestFitAllocator::free_chunk(int64_t h) {
    chunks_[h].allocation_id = -1;
    // Subtracted before any join, while size is still the amount allocate counted.
    stats_[kBytesInUse] -= chunks_[h].size;
    // Two free chunks are never left side by side, so one look each way is enough.
    const int64_t next = chunks_[h].next;
    if (next >= 0 && chunks_[next].allocation_id == -1) {
        bin_remove(next);
        join(h, next);
    }
    const int64_t prev = chunks_[h].prev;
    if (prev >= 0 && chunks_[prev].allocation_id == -1) {
        bin_remove(prev);
        join(prev, h);
        bin_insert(prev);
    } else {
        bin_insert(h);
    }
}

void BestFitAllocator::deallocate(void* p) {
    if (p == nullptr) return;
    // Direct blocks lie in no region, so live_chunk would report them as unknown.
    auto direct = direct_.find(p);
    if (direct != direct_.end()) {
        stats_[kBytesInUse] -= direct->second;
        stats_[kBytesTaken] -= direct->second;
        direct_.erase(direct);
        return;
    }
    const int64_t h = live_chunk(p);
    if (h >= 0) free_chunk(h);
}

uint64_t BestFitAllocator::requested_size(const void* p) {
    const int64_t h = live_chunk(p);
    return h >= 0 ? chunks_[h].requested_size : 0;
}

// Includes rounding and any leftover kept with the piece: 1000 bytes served by a whole 1280-byte
// chunk give 1280 here and 1000 from requested_size.
uint64_t BestFitAllocator::allocated_size(const void* p) {
    const int64_t h = live_chunk(p);
    return h >= 0 ? chunks_[h].size : 0;
}

// out needs room for six values, in the order of Stat.
void BestFitAllocator::get_stats(uint64_t* out) const {
    std::copy(std::begin(stats_), std::end(stats_), out);
}

}  // namespace zvela
