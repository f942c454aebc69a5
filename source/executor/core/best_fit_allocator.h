// A general memory pool: large regions from a block source, cut into 256-byte-granular pieces by
// best fit, split and joined again; allocations can also pass straight through to the source.
// One pool serves one thread at a time.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zvela {

// Where the pool's regions come from. Blocks are never given back.
class BlockSource {
  public:
    // A block of at least `bytes` bytes, or null.
    virtual void* allocate(uint64_t bytes) = 0;
    virtual ~BlockSource() = default;
};

struct AllocChunk {
    uint64_t size = 0;            // multiple of 256
    uint64_t requested_size = 0;  // what the caller asked for, while in use
    int64_t allocation_id = -1;   // -1 while free
    uint8_t* ptr = nullptr;
    int64_t prev = -1, next = -1;  // neighbours in address order; next also links spare records
    int32_t bin = -1;              // size bin while free
};

struct AllocRegion {
    uint8_t* base = nullptr;
    uint64_t size = 0;
    uint8_t* end = nullptr;
    std::vector<int64_t> handles;  // per 256 bytes: the chunk starting there, or -1
};

class BestFitAllocator {
  public:
    static constexpr int kBinCount = 21;
    static constexpr uint64_t kGranule = 256;

    enum Stat { kAllocations, kBytesInUse, kBytesTaken, kPeakInUse, kLargestAlloc, kMemoryLimit };

    BestFitAllocator(BlockSource* source, uint64_t memory_limit, uint32_t growth_mode,
                     int32_t initial_region_size, int32_t fragmentation_limit);

    void* allocate(uint64_t n);
    void* allocate_direct(uint64_t n);
    void deallocate(void* p);
    uint64_t requested_size(const void* p);
    uint64_t allocated_size(const void* p);
    void get_stats(uint64_t* out) const;

  private:
    // Free chunks of one bin, smallest first, then lowest address.
    using Bin = std::set<std::tuple<uint64_t, uintptr_t, int64_t>>;

    static int bin_index(uint64_t size);
    int64_t find_fit(uint64_t r);
    int64_t new_record();
    void split(int64_t h, uint64_t r);
    bool extend(uint64_t r);
    void bin_insert(int64_t h);
    void bin_remove(int64_t h);
    void join(int64_t h, int64_t k);
    void free_chunk(int64_t h);
    AllocRegion* region_of(const void* p);
    int64_t live_chunk(const void* p);
    void note_allocation(uint64_t bytes);

    uint64_t memory_limit_;
    uint32_t growth_mode_;
    Bin bins_[kBinCount];
    uint64_t next_region_size_;
    BlockSource* source_;
    std::vector<AllocRegion> regions_;  // sorted by end address
    std::vector<AllocChunk> chunks_;
    int64_t free_records_ = -1;
    int64_t next_allocation_id_ = 1;
    uint64_t stats_[6] = {};
    std::unordered_map<const void*, uint64_t> direct_;
    int32_t initial_region_size_;
    int32_t fragmentation_limit_;
};

}  // namespace zvela
