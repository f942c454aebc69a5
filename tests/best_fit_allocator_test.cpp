/*
 * Checks the best-fit pool by the addresses it returns and by the sizes it asks its source for,
 * since the two together show whether a chunk was split, joined or reused. A test sets up a
 * recording source first, then a pool on top of it with a memory limit, a growth mode, a starting
 * region size and a fragmentation limit. Pooled requests are rounded up to 256-byte granules and
 * go to the source when no free chunk fits. Mode 1 takes regions of exactly the rounded size,
 * which keeps addresses and request lists predictable. Counters are compared as one vector of six
 * values.
 */
#include "best_fit_allocator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/fatal_guard.h"

namespace {

using zvela::BestFitAllocator;

constexpr uint64_t kMiB = 1 << 20;

// Hands out fresh blocks and records every request; refuses requests above `refuse_above`.
class RecordingSource : public zvela::BlockSource {
  public:
    explicit RecordingSource(uint64_t refuse_above = UINT64_MAX) : refuse_above_(refuse_above) {}
    void* allocate(uint64_t bytes) override {
        // Recorded ahead of the refusal test, so refused attempts also appear in the list; the
        // back-off test reads its retry sizes from there.
        requests.push_back(bytes);
        if (bytes > refuse_above_) return nullptr;
        // The source keeps ownership of each block until it is destroyed. Tests declare it before
        // the pool so that the memory outlives the pool.
        blocks_.emplace_back(new uint8_t[bytes]);
        return blocks_.back().get();
    }
    std::vector<uint64_t> requests;

  private:
    uint64_t refuse_above_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

std::vector<uint64_t> stats_of(const BestFitAllocator& pool) {
    // get_stats writes through a bare pointer, so the vector must already have all six slots.
    std::vector<uint64_t> s(6);
    pool.get_stats(s.data());
    return s;
}

uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

TEST(BestFitAllocator, RoundsToGranulesAndKeepsTheRequest) {
    RecordingSource source;
    BestFitAllocator pool(&source, 64 * kMiB, 0, 1 * kMiB, 0);
    // A zero-byte request takes no region and is not counted: the statistics below show four
    // allocations, not five.
    EXPECT_EQ(pool.allocate(0), nullptr);
    struct Case {
        uint64_t n, chunk;
    };
    for (const Case c : {Case{1, 256}, Case{256, 256}, Case{257, 512}, Case{1000, 1024}}) {
        void* p = pool.allocate(c.n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pool.allocated_size(p), c.chunk) << c.n;
        EXPECT_EQ(pool.requested_size(p), c.n);
    }
    // All from one region, split piece by piece in address order.
    EXPECT_EQ(source.requests, std::vector<uint64_t>{kMiB});
    // In order: 4 allocations, 256 + 256 + 512 + 1024 = 2048 bytes in use, 1 MiB taken from the
    // source, a peak of 2048, a largest chunk of 1024 and the limit.
    EXPECT_EQ(stats_of(pool), (std::vector<uint64_t>{4, 2048, kMiB, 2048, 1024, 64 * kMiB}));
}

TEST(BestFitAllocator, DoublingGrowth) {
    RecordingSource source;
    BestFitAllocator pool(&source, 1024 * kMiB, 0, 1 * kMiB, 0);
    ASSERT_NE(pool.allocate(256), nullptr);       // 1 MiB region, next 2 MiB
    ASSERT_NE(pool.allocate(3 * kMiB), nullptr);  // larger than next: 4 MiB region, next stays 4
    ASSERT_NE(pool.allocate(4 * kMiB), nullptr);  // fits next: 4 MiB region, next 8 MiB
    // The earlier regions have 1 MiB less 256 bytes and 1 MiB left, so neither can hold 4 MiB and
    // the doubled 8 MiB region is taken.
    ASSERT_NE(pool.allocate(4 * kMiB), nullptr);
    EXPECT_EQ(source.requests, (std::vector<uint64_t>{kMiB, 4 * kMiB, 4 * kMiB, 8 * kMiB}));
}

TEST(BestFitAllocator, ExactGrowthAndUnknownModes) {
    // Modes 2 and 77 must act like mode 1: the 1 MiB starting size is ignored, and 300 and 5000
    // bytes become regions of 2 and 20 granules.
    for (uint32_t mode : {1u, 2u, 77u}) {
        RecordingSource source;
        BestFitAllocator pool(&source, 1024 * kMiB, mode, 1 * kMiB, 0);
        ASSERT_NE(pool.allocate(300), nullptr);
        ASSERT_NE(pool.allocate(5000), nullptr);
        EXPECT_EQ(source.requests, (std::vector<uint64_t>{512, 5120})) << mode;
    }
}

TEST(BestFitAllocator, MemoryLimitCapsRegionsAndRefuses) {
    RecordingSource source;
    BestFitAllocator pool(&source, 10000, 0, 1 * kMiB, 0);
    // 10000 is no multiple of 256, so the cap is rounded down to 39 granules, 39 x 256 = 9984.
    ASSERT_NE(pool.allocate(4096), nullptr);  // the region is what the limit leaves: 9984 bytes
    EXPECT_EQ(source.requests, std::vector<uint64_t>{9984});
    EXPECT_EQ(pool.allocate(8192), nullptr);  // 5888 left in the region, nothing left to take
    EXPECT_EQ(source.requests.size(), 1u);

    // Direct allocations may take the pool past its limit; growth then stops without wrapping.
    RecordingSource other;
    BestFitAllocator capped(&other, 4096, 1, 4096, 0);
    ASSERT_NE(capped.allocate_direct(5000), nullptr);
    EXPECT_EQ(capped.allocate(256), nullptr);
    EXPECT_EQ(other.requests, std::vector<uint64_t>{5000});
}

TEST(BestFitAllocator, BacksOffWhenTheSourceRefuses) {
    // 1048576 x 0.9 in single precision is 943718.375: truncated and rounded up to 943872.
    RecordingSource partial(1000000);
    BestFitAllocator pool(&partial, 1024 * kMiB, 0, 1 * kMiB, 0);
    ASSERT_NE(pool.allocate(900000), nullptr);
    EXPECT_EQ(partial.requests, (std::vector<uint64_t>{kMiB, 943872}));
    EXPECT_EQ(stats_of(pool)[BestFitAllocator::kBytesTaken], 943872u);

    // Gives up once the next size would fall below the request.
    RecordingSource refusing(0);
    BestFitAllocator below_request(&refusing, 1024 * kMiB, 0, 1 * kMiB, 0);
    EXPECT_EQ(below_request.allocate(900000), nullptr);
    // 943872 x 0.9 is about 849485, rounded up to 849664. That is below 900000, so there is no
    // third request.
    EXPECT_EQ(refusing.requests, (std::vector<uint64_t>{kMiB, 943872}));

    // ... or below 8192 bytes, however small the request.
    RecordingSource never(0);
    BestFitAllocator small(&never, 1024 * kMiB, 0, 16384, 0);
    EXPECT_EQ(small.allocate(256), nullptr);
    // The next step would be 8448 x 0.9, about 7603, rounded up to 7680 and thus under the 8192
    // floor.
    EXPECT_EQ(never.requests,
              (std::vector<uint64_t>{16384, 14848, 13568, 12288, 11264, 10240, 9216, 8448}));
    EXPECT_EQ(stats_of(small)[BestFitAllocator::kBytesTaken], 0u);
}

TEST(BestFitAllocator, FragmentationLimitDecidesTheSplit) {
    // Serving 512 bytes from the 768-byte chunk would leave 256. A limit of 257 exceeds that
    // remainder, so the whole chunk is handed out; at 256 or 0 it is split.
    for (int32_t limit : {257, 256, 0}) {
        RecordingSource source;
        BestFitAllocator pool(&source, 1024 * kMiB, 1, 4096, limit);
        void* p = pool.allocate(768);
        pool.deallocate(p);
        void* q = pool.allocate(512);  // the 768-byte free chunk is reused
        ASSERT_EQ(q, p);
        const bool whole = limit > 256;
        EXPECT_EQ(pool.allocated_size(q), whole ? 768u : 512u) << limit;
        // Tells the two outcomes apart: after a split the tail at offset 512 serves this request,
        // otherwise a second region is needed.
        void* r = pool.allocate(256);
        EXPECT_EQ(r == bytes(p) + 512, !whole) << limit;
        EXPECT_EQ(source.requests.size(), whole ? 2u : 1u) << limit;
    }
}

TEST(BestFitAllocator, BestFitPrefersTheSmallestFreeChunk) {
    RecordingSource source;
    BestFitAllocator pool(&source, 1024 * kMiB, 0, 1 * kMiB, 0);
    // Two free chunks of the same bin, the larger at the lower address.
    void* big = pool.allocate(1792);
    // The separators stay allocated so that the two freed chunks cannot join each other or the
    // free tail of the region.
    void* sep1 = pool.allocate(256);
    void* small = pool.allocate(1280);
    void* sep2 = pool.allocate(256);
    ASSERT_TRUE(big && sep1 && small && sep2);
    pool.deallocate(big);
    pool.deallocate(small);
    // 1100 rounds to 1280, an exact fit for the smaller chunk. A search by address alone would
    // return the larger one.
    EXPECT_EQ(pool.allocate(1100), small);
    EXPECT_EQ(pool.allocate(1500), big);
    EXPECT_EQ(source.requests.size(), 1u);
}

TEST(BestFitAllocator, FreedNeighboursJoinIntoOneChunk) {
    RecordingSource source;
    BestFitAllocator pool(&source, 1024 * kMiB, 1, 4096, 0);
    // One exact region cut into three pieces, the last an exact fit.
    void* region = pool.allocate(768);
    pool.deallocate(region);
    void* a = pool.allocate(256);
    void* b = pool.allocate(256);
    void* c = pool.allocate(256);
    ASSERT_EQ(b, bytes(a) + 256);
    ASSERT_EQ(c, bytes(a) + 512);
    pool.deallocate(a);
    pool.deallocate(c);
    // Freeing the middle piece last makes it join with a free neighbour on both sides in one call.
    pool.deallocate(b);
    EXPECT_EQ(stats_of(pool)[BestFitAllocator::kBytesInUse], 0u);
    void* whole = pool.allocate(768);
    EXPECT_EQ(whole, a);
    EXPECT_EQ(pool.allocated_size(whole), 768u);
    EXPECT_EQ(source.requests.size(), 1u);

    // Freed in the other orders, the pieces join just the same.
    pool.deallocate(whole);
    for (int order : {0, 1}) {
        // Braced initialisers run left to right, so p[0] to p[2] lie at rising addresses. The
        // sequences then free from the top down, or the middle first.
        void* p[3] = {pool.allocate(256), pool.allocate(256), pool.allocate(256)};
        const int seq[2][3] = {{2, 1, 0}, {1, 0, 2}};
        for (int i : seq[order]) pool.deallocate(p[i]);
        void* again = pool.allocate(768);
        EXPECT_EQ(again, a) << order;
        pool.deallocate(again);
    }
    EXPECT_EQ(source.requests.size(), 1u);
}

TEST(BestFitAllocator, StatisticsFollowUse) {
    RecordingSource source;
    BestFitAllocator pool(&source, 64 * kMiB, 1, 4096, 0);
    void* a = pool.allocate(1000);
    void* b = pool.allocate(3000);
    pool.deallocate(a);
    void* d = pool.allocate_direct(100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(source.requests, (std::vector<uint64_t>{1024, 3072, 100}));
    // In use are 3072 + 100 = 3172 bytes, taken are 1024 + 3072 + 100 = 4196. The peak of 4096
    // dates from when a and b were both live, and the direct block keeps its unrounded size.
    EXPECT_EQ(stats_of(pool), (std::vector<uint64_t>{3, 3172, 4196, 4096, 3072, 64 * kMiB}));
    pool.deallocate(d);
    pool.deallocate(b);
    pool.deallocate(nullptr);
    // Freeing the direct block takes its 100 bytes off the total, while the pool's own regions
    // stay counted as taken.
    EXPECT_EQ(stats_of(pool), (std::vector<uint64_t>{3, 0, 4096, 4096, 3072, 64 * kMiB}));
    EXPECT_EQ(pool.allocate_direct(0), nullptr);
    // A direct block never enters a bin: the pool's free 1024-byte chunk still serves this.
    EXPECT_EQ(pool.allocate(1024), a);
}

TEST(BestFitAllocator, UnknownPointersAreRefused) {
    RecordingSource source;
    BestFitAllocator pool(&source, 64 * kMiB, 1, 4096, 0);
    uint8_t* p = bytes(pool.allocate(512));
    uint8_t* q = bytes(pool.allocate(512));
    pool.deallocate(q);
    uint8_t foreign[16];
    const std::vector<uint64_t> before = stats_of(pool);

    zvt::AbortReturns returns;
    // In turn: a byte inside a live chunk, a granule boundary inside it, the start of a chunk
    // already freed, a stack address and the byte before a region.
    for (const void* bad : {static_cast<const void*>(p + 1), static_cast<const void*>(p + 256),
                            static_cast<const void*>(q), static_cast<const void*>(foreign),
                            static_cast<const void*>(p - 1)}) {
        zvt::LogCapture log;
        pool.deallocate(const_cast<void*>(bad));
        EXPECT_EQ(pool.allocated_size(bad), 0u);
        EXPECT_EQ(pool.requested_size(bad), 0u);
        EXPECT_NE(log.text().find("Could not find Region for"), std::string::npos);
        EXPECT_EQ(stats_of(pool), before);
    }
    EXPECT_EQ(pool.allocated_size(p), 512u);
    EXPECT_EQ(pool.allocate(512), q);  // the freed chunk was not touched by the refusals
}

TEST(BestFitAllocatorDeathTest, ForeignPointerStopsTheProcess) {
    RecordingSource source;
    BestFitAllocator pool(&source, 64 * kMiB, 1, 4096, 0);
    ASSERT_NE(pool.allocate(256), nullptr);
    uint8_t foreign[16];
    // The statement runs in a child process without AbortReturns, so the abort is real. The log
    // must go to stderr because the pattern is matched against that stream.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            pool.deallocate(foreign);
        },
        testing::KilledBySignal(SIGABRT), "Could not find Region for");
}

}  // namespace
