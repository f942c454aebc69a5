// Parity of the NEON layer (source/executor/core/ops/arm/neon.h), one suite per family:
//   this file              loads, stores, lanes, permutations, table lookups, reinterpret
//   neon_parity_int_test   integer arithmetic, reductions, compare and bitwise
//   neon_parity_shift_test shifts by register and by immediate
//   neon_parity_widen_test widening, narrowing, saturating doubling multiplies, by-lane forms
//   neon_parity_float_test float arithmetic, min/max, compare, rounding, conversion, estimates
// Every intrinsic of the layer is run on edge values and compared with results written down
// from the architecture's definition. The AArch64 run under qemu checks these expectations
// against the real instructions; the host run checks our emulation against them.
#include "support/neon_parity.h"

namespace {

using namespace neon_parity;

// Lane i of memory and of the vector hold i + 1, so a lane mix-up shows as a wrong value.
#define LOAD_STORE(q, s, B, E)                                                        \
    [] {                                                                              \
        using V = B##_t;                                                              \
        constexpr int n = Lanes<V>;                                                   \
        SCOPED_TRACE(#B);                                                             \
        E m[n + 1], out[n + 1];                                                       \
        for (int i = 0; i <= n; ++i) m[i] = E(i + 1), out[i] = E(99);                 \
        const V v = vld1##q##_##s(m);                                                 \
        ExpectLanes("vld1", v, Seq<V>(1));                                            \
        EXPECT_EQ(vget##q##_lane_##s(v, 0), E(1));                                    \
        EXPECT_EQ(vget##q##_lane_##s(v, n - 1), E(n));                                \
        vst1##q##_##s(out, v);                                                        \
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], E(i + 1)) << "vst1 lane " << i; \
        EXPECT_EQ(out[n], E(99)) << "vst1 wrote past the vector";                     \
        Arr<V> w = Seq<V>(1);                                                         \
        w[n - 1] = E(77);                                                             \
        ExpectLanes("vset_lane", vset##q##_lane_##s(E(77), v, n - 1), w);             \
        w = Seq<V>(1);                                                                \
        w[0] = E(n + 1);                                                              \
        ExpectLanes("vld1_lane", vld1##q##_lane_##s(&m[n], v, 0), w);                 \
        vst1##q##_lane_##s(&out[n], v, n - 1);                                        \
        EXPECT_EQ(out[n], E(n)) << "vst1_lane";                                       \
        EXPECT_EQ(out[n - 1], E(n)) << "vst1_lane wrote a neighbour";                 \
        ExpectLanes("vld1_dup", vld1##q##_dup_##s(&m[n]), Fill<V>(E(n + 1)));         \
        ExpectLanes("vdup_n", vdup##q##_n_##s(E(5)), Fill<V>(E(5)));                  \
        ExpectLanes("vmov_n", vmov##q##_n_##s(E(6)), Fill<V>(E(6)));                  \
    }();
// LOAD_STORE gives both buffers one element more than the vector has lanes. In out, the spare
// element is a guard holding 99. In m, it supplies the value n + 1, which no lane of v holds, for
// the single-lane and duplicating loads. With four lanes, loading m[4] into lane 0 gives 5, 2, 3,
// 4, and setting the last lane gives 1, 2, 3, 77. The guard must be checked before vst1_lane,
// because that store writes out[n] on purpose. The neighbour out[n - 1] must then still hold the n
// left there by vst1.
TEST(NeonMemory, LoadStoreAndLanes) { T_ALL(LOAD_STORE); }

// Consecutive vectors must not be interleaved: val[0] takes elements 0 to 15 and val[1] takes 16
// to 31. A de-interleaving load would give -16, -14, -12 and so on in val[0] instead of -16, -15,
// -14.
TEST(NeonMemory, LoadsTwoConsecutiveVectors) {
    int8_t m[33];
    // The values run from -16 to 16, so the sign changes exactly at the border between the two
    // vectors. The last element, 16, lies beyond the 32 bytes loaded and appears in neither
    // expectation.
    for (int i = 0; i < 33; ++i) m[i] = int8_t(i - 16);
    const int8x16x2_t v = vld1q_s8_x2(m);
    ExpectLanes("vld1q_s8_x2[0]", v.val[0], Seq<int8x16_t>(-16));
    ExpectLanes("vld1q_s8_x2[1]", v.val[1], Seq<int8x16_t>(0));
}

TEST(NeonMemory, FloatBitsSurviveDataMovement) {
    // Moves are bit copies: -0 and a signalling NaN come out unchanged.
    const float snan = F(0x7f800001);
    // A float comparison would accept +0 in place of -0 and would reject a NaN even against
    // itself, so these expectations have meaning only when the lanes are compared by their bits.
    ExpectLanes("vdupq_n_f32", vdupq_n_f32(-0.0f), Fill<float32x4_t>(-0.0f));
    ExpectLanes("vdup_n_f32", vdup_n_f32(snan), Fill<float32x2_t>(snan));
    // The array mixes a signalling NaN with a negative quiet NaN that carries a payload bit.
    // Arithmetic on the first would set its quiet bit and turn 0x7f800001 into 0x7fc00001, which a
    // pure move must not do.
    const float m[4] = {snan, -0.0f, kInf, F(0xffc00001)};
    ExpectLanes("vld1q_f32", vld1q_f32(m), L<float32x4_t>({snan, -0.0f, kInf, F(0xffc00001)}));
    // Lane 2 is neither the first nor the last, so an index counted from the wrong end would put
    // the NaN in lane 1.
    ExpectLanes("vsetq_lane_f32", vsetq_lane_f32(snan, vdupq_n_f32(1.0f), 2),
                L<float32x4_t>({1.0f, 1.0f, snan, 1.0f}));
    // Lane extraction returns a scalar float, so the result is turned into its bit pattern and
    // compared as an integer. A NaN compared as a float would fail here even when it is correct.
    EXPECT_EQ(FBits(vgetq_lane_f32(vld1q_f32(m), 0)), 0x7f800001u);
}

// An interleaved load with k vectors puts element i * k + j into lane i of vector j. With four
// lanes, vld3 gives 2, 5, 8, 11 in val[1]. The same m serves the three loads, which read its first
// 2n, 3n and 4n elements. The largest value with 16 byte lanes is 64, which still fits int8_t.
// Before a store, out is cleared, so the element after k * n must still be 0. For k = 4 that
// element is the extra one at the end of out.
#define LOAD_K(q, s, B, E)                                                                     \
    [] {                                                                                       \
        using V = B##_t;                                                                       \
        constexpr int n = Lanes<V>;                                                            \
        SCOPED_TRACE(#B);                                                                      \
        E m[4 * n], out[4 * n + 1];                                                            \
        for (int i = 0; i < 4 * n; ++i) m[i] = E(i + 1);                                       \
        const B##x2_t v2 = vld2##q##_##s(m);                                                   \
        const B##x3_t v3 = vld3##q##_##s(m);                                                   \
        const B##x4_t v4 = vld4##q##_##s(m);                                                   \
        for (int j = 0; j < 2; ++j) ExpectLanes("vld2", v2.val[j], Strided<V>(1 + j, 2));      \
        for (int j = 0; j < 3; ++j) ExpectLanes("vld3", v3.val[j], Strided<V>(1 + j, 3));      \
        for (int j = 0; j < 4; ++j) ExpectLanes("vld4", v4.val[j], Strided<V>(1 + j, 4));      \
        for (int k = 2; k <= 4; ++k) {                                                         \
            std::fill(out, out + 4 * n + 1, E(0));                                             \
            if (k == 2) vst2##q##_##s(out, v2);                                                \
            if (k == 3) vst3##q##_##s(out, v3);                                                \
            if (k == 4) vst4##q##_##s(out, v4);                                                \
            for (int i = 0; i < k * n; ++i) EXPECT_EQ(out[i], m[i]) << "vst" << k << " " << i; \
            EXPECT_EQ(out[k * n], E(0)) << "vst" << k << " wrote past the end";                \
        }                                                                                      \
    }();
// The stores write back what the loads returned, so a load and a store sharing the same wrong
// layout would cancel out in the round trip. The separate lane checks on v2, v3 and v4 rule that
// out and must stay.
TEST(NeonMemory, InterleavedLoadStore) { T_NO64(LOAD_K); }

// ---- permutations. Inputs are a = 1..n and b = n+1..2n; a pattern entry is the 0-based index
// into the concatenation a:b of the value each lane must hold, for 2, 4, 8 and 16 lanes.
struct Pattern {
    // There is one row per lane count, with indices from 0 to 2n - 1. In n4, for example, 0 to 3
    // name lanes of a and 4 to 7 name lanes of b, so the rows cannot be shared between vector
    // sizes.
    int n2[2], n4[4], n8[8], n16[16];
};
// Interleaves the lower halves of a and b. With four lanes, {0, 4, 1, 5} selects the values 1, 5,
// 2, 6.
constexpr Pattern kZip1{{0, 2},
                        {0, 4, 1, 5},
                        {0, 8, 1, 9, 2, 10, 3, 11},
                        {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}};
// Interleaves the upper halves, so it continues where kZip1 stops: with four lanes the values are
// 3, 7, 4, 8.
constexpr Pattern kZip2{{1, 3},
                        {2, 6, 3, 7},
                        {4, 12, 5, 13, 6, 14, 7, 15},
                        {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}};
// Takes the even-numbered lanes of a:b, those of a first. With four lanes the values are 1, 3, 5,
// 7. This undoes a zip: applied to the two zipped vectors it gives back a.
constexpr Pattern kUzp1{{0, 2},
                        {0, 2, 4, 6},
                        {0, 2, 4, 6, 8, 10, 12, 14},
                        {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}};
// Takes the odd-numbered lanes of a:b, giving 2, 4, 6, 8 with four lanes.
constexpr Pattern kUzp2{{1, 3},
                        {1, 3, 5, 7},
                        {1, 3, 5, 7, 9, 11, 13, 15},
                        {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}};
// Pairs the even lanes of a with the even lanes of b, as in transposing 2x2 blocks: four lanes
// give 1, 5, 3, 7. With two lanes, zip, unzip and transpose share the row {0, 2}, so it takes
// wider vectors to tell them apart.
constexpr Pattern kTrn1{{0, 2},
                        {0, 4, 2, 6},
                        {0, 8, 2, 10, 4, 12, 6, 14},
                        {0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30}};
// Pairs the odd lanes in the same way, giving 2, 6, 4, 8 with four lanes.
constexpr Pattern kTrn2{{1, 3},
                        {1, 5, 3, 7},
                        {1, 9, 3, 11, 5, 13, 7, 15},
                        {1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31}};
// Turns indices into expected values by adding 1, since the inputs count up from 1. It reads as
// many entries as V has lanes, so idx must point to at least that many. A longer table is allowed,
// and its tail is ignored.
template <class V>
NEON_PARITY_OUT_OF_LINE Arr<V> Pick(const int* idx) {  // lane values from indices
    Arr<V> a;
    for (size_t i = 0; i < a.size(); ++i) a[i] = Elem<V>(idx[i] + 1);
    return a;
}
// Chooses the row that matches the lane count and passes it to the pointer overload. A count other
// than 2, 4 or 8 falls through to n16, so V must have at least two lanes.
template <class V>
Arr<V> Pick(const Pattern& p) {
    return Pick<V>(Lanes<V> == 2 ? p.n2 : Lanes<V> == 4 ? p.n4 : Lanes<V> == 8 ? p.n8 : p.n16);
}
// The two inputs together hold 1 to 2n without repeats, so a wrong value in a failure directly
// names the lane it came from. An empty q stringizes to an empty string, which keeps the labels
// right for the 64-bit forms too.
#define PERMUTE(q, s, B, E)                                                   \
    [] {                                                                      \
        using V = B##_t;                                                      \
        const V a = SeqVec<V>(1), b = SeqVec<V>(1 + Lanes<V>);                \
        ExpectLanes("vzip1" #q "_" #s, vzip1##q##_##s(a, b), Pick<V>(kZip1)); \
        ExpectLanes("vzip2" #q "_" #s, vzip2##q##_##s(a, b), Pick<V>(kZip2)); \
        ExpectLanes("vuzp1" #q "_" #s, vuzp1##q##_##s(a, b), Pick<V>(kUzp1)); \
        ExpectLanes("vuzp2" #q "_" #s, vuzp2##q##_##s(a, b), Pick<V>(kUzp2)); \
        ExpectLanes("vtrn1" #q "_" #s, vtrn1##q##_##s(a, b), Pick<V>(kTrn1)); \
        ExpectLanes("vtrn2" #q "_" #s, vtrn2##q##_##s(a, b), Pick<V>(kTrn2)); \
    }();
// The paired forms return both results at once: val[0] must match the pattern of the "1" intrinsic
// and val[1] that of the "2" intrinsic. Using the same tables as PERMUTE ties both spellings to
// one definition, and swapped halves show up as the other pattern.
#define PERMUTE_PAIR(q, s, B, E)                                                                 \
    [] {                                                                                         \
        using V = B##_t;                                                                         \
        const V a = SeqVec<V>(1), b = SeqVec<V>(1 + Lanes<V>);                                   \
        const B##x2_t z = vzip##q##_##s(a, b), u = vuzp##q##_##s(a, b), t = vtrn##q##_##s(a, b); \
        ExpectLanes("vzip" #q "_" #s ".0", z.val[0], Pick<V>(kZip1));                            \
        ExpectLanes("vzip" #q "_" #s ".1", z.val[1], Pick<V>(kZip2));                            \
        ExpectLanes("vuzp" #q "_" #s ".0", u.val[0], Pick<V>(kUzp1));                            \
        ExpectLanes("vuzp" #q "_" #s ".1", u.val[1], Pick<V>(kUzp2));                            \
        ExpectLanes("vtrn" #q "_" #s ".0", t.val[0], Pick<V>(kTrn1));                            \
        ExpectLanes("vtrn" #q "_" #s ".1", t.val[1], Pick<V>(kTrn2));                            \
    }();
// vext takes lanes k.. of a:b, which here are the values k + 1, k + 2, ...
#define EXTRACT(q, s, B, E)                                                                        \
    [] {                                                                                           \
        using V = B##_t;                                                                           \
        const V a = SeqVec<V>(1), b = SeqVec<V>(1 + Lanes<V>);                                     \
        ExpectLanes("vext" #q "_" #s " 0", vext##q##_##s(a, b, 0), Seq<V>(1));                     \
        ExpectLanes("vext" #q "_" #s " n/2", vext##q##_##s(a, b, Lanes<V> / 2),                    \
                    Seq<V>(1 + Lanes<V> / 2));                                                     \
        ExpectLanes("vext" #q "_" #s " n-1", vext##q##_##s(a, b, Lanes<V> - 1), Seq<V>(Lanes<V>)); \
    }();
TEST(NeonPermute, ZipUnzipTranspose) {
    T_NO64(PERMUTE);
    // The 64-bit lanes go through PERMUTE alone, because vzip, vuzp and vtrn have no form for
    // 64-bit elements.
    T_Q64(PERMUTE);
    T_NO64(PERMUTE_PAIR);
}
// The three offsets cover the plain copy of a, an even split, and the case where a gives a single
// lane. With four lanes the results are 1 to 4, 3 to 6 and 4 to 7. The offset is an immediate
// operand, so it has to stay a constant expression such as Lanes<V> / 2. With one lane, all three
// offsets are 0.
TEST(NeonPermute, Extract) { T_ALL(EXTRACT); }

// Reversal within 64-, 32- and 16-bit groups, by lane size; a 64-bit vector takes the first lanes.
constexpr int kRev64_8[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
// Entry i is i ^ 3, since four 16-bit lanes fill a 64-bit group. The byte table above follows i ^
// 7 in the same way.
constexpr int kRev64_16[8] = {3, 2, 1, 0, 7, 6, 5, 4};
// Two 32-bit lanes fill a group, so reversing swaps neighbours and entry i is i ^ 1.
constexpr int kRev64_32[4] = {1, 0, 3, 2};
// Entry i is i ^ 3. The first eight entries name lanes 0 to 7 alone, so the table also serves an
// eight-lane vector without reaching outside it.
constexpr int kRev32_8[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
constexpr int kRev32_16[8] = {1, 0, 3, 2, 5, 4, 7, 6};
// Byte pairs swap, so entry i is i ^ 1, as in kRev32_16 but over sixteen lanes.
constexpr int kRev16_8[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
// The element size chooses the table, and the last arm takes whatever is neither 1 nor 2 bytes
// wide. The macro is therefore meant for elements of at most 4 bytes.
#define REV64(q, s, B, E)                                              \
    ExpectLanes("vrev64" #q "_" #s, vrev64##q##_##s(SeqVec<B##_t>(1)), \
                Pick<B##_t>(sizeof(E) == 1   ? kRev64_8                \
                            : sizeof(E) == 2 ? kRev64_16               \
                                             : kRev64_32));
#define REV32(q, s, B, E)                                              \
    ExpectLanes("vrev32" #q "_" #s, vrev32##q##_##s(SeqVec<B##_t>(1)), \
                Pick<B##_t>(sizeof(E) == 1 ? kRev32_8 : kRev32_16));
#define REV16(q, s, B, E) \
    ExpectLanes("vrev16" #q "_" #s, vrev16##q##_##s(SeqVec<B##_t>(1)), Pick<B##_t>(kRev16_8));
// A reversal needs lanes narrower than its group. This is why REV64 runs on three element widths,
// REV32 on two and REV16 on bytes alone.
TEST(NeonPermute, Reverse) {
    T_W8(REV64);
    T_W16(REV64);
    T_W32(REV64);
    T_W8(REV32);
    T_W16(REV32);
    T_W8(REV16);
}
// d continues the count of q, so a value tells which register it came from. For 32-bit lanes q is
// 1, 2, 3, 4 and d is 5, 6. The halves of q are then 1, 2 and 3, 4, and combining d with the low
// half gives 5, 6, 1, 2, the first argument being the low one. Duplicating the last lane gives 6
// from d and 4 from q. The vcreate result is copied out with memcpy, so one check fits every
// element type.
#define HALVES(s, QB, DB, E)                                                                     \
    [] {                                                                                         \
        using Q = QB##_t;                                                                        \
        using D = DB##_t;                                                                        \
        constexpr int nq = Lanes<Q>, nd = Lanes<D>;                                              \
        SCOPED_TRACE(#s);                                                                        \
        const Q q = SeqVec<Q>(1);                                                                \
        const D d = SeqVec<D>(1 + nq);                                                           \
        ExpectLanes("vget_low", vget_low_##s(q), Seq<D>(1));                                     \
        ExpectLanes("vget_high", vget_high_##s(q), Seq<D>(1 + nd));                              \
        Arr<Q> c;                                                                                \
        for (int i = 0; i < nd; ++i) c[size_t(i)] = E(1 + nq + i), c[size_t(nd + i)] = E(1 + i); \
        ExpectLanes("vcombine", vcombine_##s(d, vget_low_##s(q)), c);                            \
        ExpectLanes("vdupq_lane", vdupq_lane_##s(d, nd - 1), Fill<Q>(E(nq + nd)));               \
        ExpectLanes("vdupq_laneq", vdupq_laneq_##s(q, nq - 1), Fill<Q>(E(nq)));                  \
        ExpectLanes("vdup_lane", vdup_lane_##s(d, 0), Fill<D>(E(nq + 1)));                       \
        ExpectLanes("vdup_laneq", vdup_laneq_##s(q, nq - 1), Fill<D>(E(nq)));                    \
        const uint64_t bits = 0x0807060504030201ull; /* vcreate: memory order, lane 0 low */     \
        const D cr = vcreate_##s(bits);                                                          \
        uint64_t back;                                                                           \
        std::memcpy(&back, &cr, sizeof back);                                                    \
        EXPECT_EQ(back, bits) << "vcreate";                                                      \
    }();
TEST(NeonPermute, HalvesCombineDupLane) {
    T_PAIRS(HALVES);
    // The memcpy check in HALVES compares whole 64-bit values and says nothing about lane numbers.
    // This line fixes lane 0 to the least significant byte, 0x01.
    EXPECT_EQ(Get(vcreate_u8(0x0807060504030201ull))[0], 1);
}

TEST(NeonPermute, TableLookup) {
    // Out-of-range indices give 0 (tbl) or keep the destination lane (tbx).
    using Q = uint8x16_t;
    using Qs = int8x16_t;
    using D = uint8x8_t;
    using Ds = int8x8_t;
    // Table byte i holds 100 + i, so a result reveals the index used. The largest value, 115, also
    // fits int8_t, which lets the signed lookups expect the same numbers.
    const Q t = SeqVec<Q>(100);
    // The indices sit on the borders of the table sizes: 15 and 16 for one register, 31 and 32 for
    // two. The entries 128 and 255 have the top bit set and must count as large unsigned indices,
    // not as negative ones or modulo the table size.
    const uint8_t ix[16] = {0, 15, 16, 255, 3, 31, 32, 1, 7, 8, 9, 10, 11, 12, 128, 14};
    const Q idx = vld1q_u8(ix);
    ExpectLanes("vqtbl1q_u8", vqtbl1q_u8(t, idx),
                L<Q>({100, 115, 0, 0, 103, 0, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114}));
    ExpectLanes("vqtbl1q_s8", vqtbl1q_s8(vreinterpretq_s8_u8(t), idx),
                L<Qs>({100, 115, 0, 0, 103, 0, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114}));
    // The 64-bit form shortens the index vector and the result, not the table: index 15 still
    // reaches the last of 16 bytes and gives 115.
    ExpectLanes("vqtbl1_u8", vqtbl1_u8(t, vget_low_u8(idx)),
                L<D>({100, 115, 0, 0, 103, 0, 0, 101}));
    ExpectLanes("vqtbl1_s8", vqtbl1_s8(vreinterpretq_s8_u8(t), vget_low_u8(idx)),
                L<Ds>({100, 115, 0, 0, 103, 0, 0, 101}));
    // The second register continues the table at index 16, so index 16 now gives 200 and index 31
    // gives 215, while 32 is the first one out of range.
    const uint8x16x2_t t2 = {{t, SeqVec<Q>(200)}};
    ExpectLanes("vqtbl2q_u8", vqtbl2q_u8(t2, idx),
                L<Q>({100, 115, 200, 0, 103, 215, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114}));
    // Values from 200 up would not fit signed bytes, so the second register is filled with -7.
    // This shows which register was read, but not which byte within it.
    const int8x16x2_t t2s = {{vreinterpretq_s8_u8(t), vdupq_n_s8(-7)}};
    ExpectLanes("vqtbl2q_s8", vqtbl2q_s8(t2s, idx),
                L<Qs>({100, 115, -7, 0, 103, -7, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114}));
    // The destination is filled with 9, a value absent from the table, so lanes 2, 3, 5, 6 and 14
    // can show 9 only by being left alone.
    ExpectLanes("vqtbx1q_u8", vqtbx1q_u8(vdupq_n_u8(9), t, idx),
                L<Q>({100, 115, 9, 9, 103, 9, 9, 101, 107, 108, 109, 110, 111, 112, 9, 114}));
    ExpectLanes("vqtbx1q_s8", vqtbx1q_s8(vdupq_n_s8(-9), vreinterpretq_s8_u8(t), idx),
                L<Qs>({100, 115, -9, -9, 103, -9, -9, 101, 107, 108, 109, 110, 111, 112, -9, 114}));
    // Four registers: a 64-byte table, indices 64 and above out of range.
    const uint8x16x4_t t4 = {{SeqVec<Q>(1), SeqVec<Q>(17), SeqVec<Q>(33), SeqVec<Q>(49)}};
    // The four registers hold 1 to 64, so a valid index i gives i + 1. The pairs 15 and 16, 31 and
    // 32, and 47 and 48 step across register borders, and 63 and 64 across the end of the table.
    const uint8_t ix4[16] = {0, 15, 16, 63, 64, 255, 47, 48, 17, 32, 31, 200, 128, 1, 62, 65};
    const Q idx4 = vld1q_u8(ix4);
    ExpectLanes("vqtbl4q_u8", vqtbl4q_u8(t4, idx4),
                L<Q>({1, 16, 17, 64, 0, 0, 48, 49, 18, 33, 32, 0, 0, 2, 63, 0}));
    ExpectLanes("vqtbx4q_u8", vqtbx4q_u8(vdupq_n_u8(9), t4, idx4),
                L<Q>({1, 16, 17, 64, 9, 9, 48, 49, 18, 33, 32, 9, 9, 2, 63, 9}));
}

// ---- reinterpret: every pair is a bit copy
// --------------------------------------------------------
#define TQ_f32 float32x4_t
#define TQ_s8 int8x16_t
#define TQ_u8 uint8x16_t
#define TQ_s16 int16x8_t
#define TQ_u16 uint16x8_t
#define TQ_s32 int32x4_t
#define TQ_u32 uint32x4_t
#define TQ_s64 int64x2_t
#define TQ_u64 uint64x2_t
// These are the 64-bit counterparts of the TQ_ names. RI pastes an element suffix onto either
// prefix to get the vector type, so a new suffix needs an entry in both groups.
#define TD_f32 float32x2_t
#define TD_s8 int8x8_t
#define TD_u8 uint8x8_t
#define TD_s16 int16x4_t
#define TD_u16 uint16x4_t
#define TD_s32 int32x2_t
#define TD_u32 uint32x2_t
#define TD_s64 int64x1_t
#define TD_u64 uint64x1_t
// The conversion comes in as a plain function pointer on raw bytes, so a single function serves
// vectors of either width. The size may be at most 16, the length of the buffers.
NEON_PARITY_OUT_OF_LINE void CheckBitCopy(const char* name, size_t size,
                                          void (*copy)(const void*, void*)) {
    unsigned char in[16], out[16] = {};
    // The 16 bytes are all different and none is 0: they start 0x91, 0xa2 and wrap to 0x08 at the
    // eighth. A swapped byte or one left unwritten in the cleared out array therefore shows.
    for (size_t i = 0; i < size; ++i) in[i] = static_cast<unsigned char>(0x11 * (i + 1) + 0x80);
    copy(in, out);
    EXPECT_EQ(0, std::memcmp(in, out, size)) << name;
}
// The lambda captures nothing, which lets it convert to the function pointer CheckBitCopy expects.
// Going through memcpy avoids reading a vector through a pointer of another type. The
// static_assert stops a result of the wrong width at compile time, before its bytes are copied
// out.
#define RI_ONE(T, fn)                                            \
    CheckBitCopy(#fn, sizeof(T), [](const void* in, void* out) { \
        T x;                                                     \
        std::memcpy(&x, in, sizeof x);                           \
        const auto y = fn(x);                                    \
        static_assert(sizeof y == sizeof x, "size");             \
        std::memcpy(out, &y, sizeof y);                          \
    });
// Both register widths are checked for a pair of suffixes. The pasted TQ_ or TD_ name is expanded
// to the real type when RI_ONE is scanned again.
#define RI(to, from) \
    RI_ONE(TQ_##from, vreinterpretq_##to##_##from) RI_ONE(TD_##from, vreinterpret_##to##_##from)
#define RI_TO(to, a, b, c, d, e, f, g, h) \
    RI(to, a) RI(to, b) RI(to, c) RI(to, d) RI(to, e) RI(to, f) RI(to, g) RI(to, h)
// Nine element types each convert from the other eight, which makes 72 pairs and, with both
// widths, 144 checks. A type is left out of its own list because no intrinsic reinterprets a type
// as itself.
TEST(NeonReinterpret, AllPairsAreBitCopies) {
    RI_TO(f32, s8, u8, s16, u16, s32, u32, s64, u64);
    RI_TO(s8, f32, u8, s16, u16, s32, u32, s64, u64);
    RI_TO(u8, f32, s8, s16, u16, s32, u32, s64, u64);
    RI_TO(s16, f32, s8, u8, u16, s32, u32, s64, u64);
    RI_TO(u16, f32, s8, u8, s16, s32, u32, s64, u64);
    RI_TO(s32, f32, s8, u8, s16, u16, u32, s64, u64);
    RI_TO(u32, f32, s8, u8, s16, u16, s32, s64, u64);
    RI_TO(s64, f32, s8, u8, s16, u16, s32, u32, u64);
    RI_TO(u64, f32, s8, u8, s16, u16, s32, u32, s64);
}

}  // namespace
