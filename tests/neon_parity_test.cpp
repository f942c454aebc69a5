// Parity of the NEON layer (source/executor/core/ops/arm/neon.h).
//
// Every intrinsic the layer provides is run on edge values and compared with results written
// down from the architecture's definition of the instruction. The same file runs on the AArch64
// build under qemu, where it checks these expectations against the real instructions, and on the
// host build, where it checks our emulation against them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ops/arm/neon.h"

// Out of line: keeps the many instantiations cheap to compile.
#if defined(__clang__)
#define NOIPA __attribute__((noinline))
#else
#define NOIPA __attribute__((noipa))
#endif

namespace {

// ---- vector types: lane type, lane count, mask (unsigned) and shift-count (signed) twins ----
template <class V>
struct Info;
#define INFO(B, E, U, S)                                         \
    template <>                                                  \
    struct Info<B##_t> {                                         \
        using Elem = E;                                          \
        using Mask = U##_t;                                      \
        using Count = S##_t;                                     \
        static constexpr int N = int(sizeof(B##_t) / sizeof(E)); \
    };
INFO(float32x4, float, uint32x4, int32x4)
INFO(int8x16, int8_t, uint8x16, int8x16)
INFO(uint8x16, uint8_t, uint8x16, int8x16)
INFO(int16x8, int16_t, uint16x8, int16x8)
INFO(uint16x8, uint16_t, uint16x8, int16x8)
INFO(int32x4, int32_t, uint32x4, int32x4)
INFO(uint32x4, uint32_t, uint32x4, int32x4)
INFO(int64x2, int64_t, uint64x2, int64x2)
INFO(uint64x2, uint64_t, uint64x2, int64x2)
INFO(float32x2, float, uint32x2, int32x2)
INFO(int8x8, int8_t, uint8x8, int8x8)
INFO(uint8x8, uint8_t, uint8x8, int8x8)
INFO(int16x4, int16_t, uint16x4, int16x4)
INFO(uint16x4, uint16_t, uint16x4, int16x4)
INFO(int32x2, int32_t, uint32x2, int32x2)
INFO(uint32x2, uint32_t, uint32x2, int32x2)
INFO(int64x1, int64_t, uint64x1, int64x1)
INFO(uint64x1, uint64_t, uint64x1, int64x1)
#undef INFO

template <class V>
using Elem = typename Info<V>::Elem;
template <class V>
constexpr int Lanes = Info<V>::N;

// Integer limits, written short because the tables use them everywhere.
template <class E>
constexpr E Mx = std::numeric_limits<E>::max();
template <class E>
constexpr E Mn = std::numeric_limits<E>::min();
template <class E>
constexpr int Bits = int(8 * sizeof(E));
template <class E>
constexpr bool Signed = std::is_signed_v<E>;
template <class E>
using MaskElem = std::conditional_t<std::is_same_v<E, float>, uint32_t, std::make_unsigned_t<E>>;
template <class E>
constexpr MaskElem<E> kT = MaskElem<E>(~MaskElem<E>(0));  // an all-ones compare result

uint32_t FBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
float F(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Expected value meaning "some NaN": ordinary arithmetic may return any NaN (x86 and Arm choose
// NaN operands and the default NaN differently). The pattern is a signalling NaN, which no
// instruction returns, so it cannot be mistaken for an exact expectation.
constexpr uint32_t kAnyNaNBits = 0x7fa0a0a0u;
const float kAnyNaN = F(kAnyNaNBits);
const float kInf = std::numeric_limits<float>::infinity();
const float kMaxF = std::numeric_limits<float>::max();
const float kDenMin = F(0x00000001);  // 2^-149

// A small table of case rows. (std::vector would be instantiated for every row type, which
// makes this file slow to compile.)
template <class C>
struct Tab {
    std::array<C, 48> r{};
    size_t n = 0;
    Tab() = default;
    Tab(std::initializer_list<C> l) {
        for (const C& c : l) push_back(c);
    }
    void push_back(const C& c) {
        if (n == r.size()) throw std::length_error("Tab full");
        r[n++] = c;
    }
    size_t size() const { return n; }
    const C& operator[](size_t i) const { return r[i]; }
    const C* begin() const { return r.data(); }
    const C* end() const { return r.data() + n; }
};

template <class V>
V Load(const Elem<V>* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
std::array<Elem<V>, Lanes<V>> Get(const V& v) {
    std::array<Elem<V>, Lanes<V>> a;
    std::memcpy(a.data(), &v, sizeof v);
    return a;
}

template <class E>
bool Same(E want, E got) {
    if constexpr (std::is_same_v<E, float>) {
        if (FBits(want) == kAnyNaNBits) return std::isnan(got);
        return FBits(want) == FBits(got);
    } else {
        return want == got;
    }
}
template <class E>
std::string Str(E x) {
    char buf[64];
    if constexpr (std::is_same_v<E, float>) {
        std::snprintf(buf, sizeof buf, "%a [0x%08x]", double(x), FBits(x));
    } else if constexpr (std::is_signed_v<E>) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x));
    } else {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(x));
    }
    return buf;
}

template <class V>
void ExpectLanes(const char* what, const V& got, const std::vector<Elem<V>>& want) {
    const auto g = Get(got);
    ASSERT_EQ(want.size(), size_t(Lanes<V>)) << what;
    for (int i = 0; i < Lanes<V>; ++i)
        EXPECT_TRUE(Same(want[i], g[i]))
            << what << " lane " << i << ": got " << Str(g[i]) << ", want " << Str(want[i]);
}
template <class V, size_t K>
void ExpectLanes(const char* what, const V& got, const std::array<Elem<V>, K>& want) {
    ExpectLanes(what, got, std::vector<Elem<V>>(want.begin(), want.end()));
}
// Lanes start, start + 1, ... : the identity pattern of the data-movement tests.
template <class V>
std::vector<Elem<V>> Seq(int start, int count = Lanes<V>) {
    std::vector<Elem<V>> v;
    for (int i = 0; i < count; ++i) v.push_back(Elem<V>(start + i));
    return v;
}
template <class V>
V SeqVec(int start) {
    return Load<V>(Seq<V>(start).data());
}

// ---- table runners ------------------------------------------------------------------------------
// A case row holds the inputs a, b, c and one or more expected columns; `want` picks the column.
// Rows are packed into lanes (wrapping around to fill the last vector), so every row is also
// checked at a different lane position. The intrinsic comes in as a plain function pointer, so a
// runner is compiled once per type combination rather than once per intrinsic.
using AnyFn = void (*)();

// Runs fn over `count` rows of inputs (a, b, c as the arity K uses them) and compares with w.
template <class VR, class VA, class VB, class VC, int K>
NOIPA void RunCore(const char* name, AnyFn fn, const Elem<VA>* a, const Elem<VB>* b,
                   const Elem<VC>* c, const Elem<VR>* w, size_t count) {
    constexpr int n = Lanes<VR>;
    static_assert(Lanes<VA> == n && Lanes<VB> == n && Lanes<VC> == n, "lane counts differ");
    for (size_t base = 0; base < count; base += n) {
        VR vr;
        if constexpr (K == 1) vr = reinterpret_cast<VR (*)(VA)>(fn)(Load<VA>(a + base));
        if constexpr (K == 2)
            vr = reinterpret_cast<VR (*)(VA, VB)>(fn)(Load<VA>(a + base), Load<VB>(b + base));
        if constexpr (K == 3)
            vr = reinterpret_cast<VR (*)(VA, VB, VC)>(fn)(Load<VA>(a + base), Load<VB>(b + base),
                                                          Load<VC>(c + base));
        const auto g = Get(vr);
        for (size_t i = 0; i < size_t(n); ++i) {
            if (Same(w[base + i], g[i])) continue;
            std::string args = Str(a[base + i]);
            if (K >= 2) args += ", " + Str(b[base + i]);
            if (K >= 3) args += ", " + Str(c[base + i]);
            ADD_FAILURE() << name << "(" << args << ") = " << Str(g[i]) << ", want "
                          << Str(w[base + i]);
        }
    }
}
// Unpacks the rows into lane arrays, wrapping around to fill the last vector.
template <class VR, class VA, class VB, class VC, int K, class C, class R>
void RunRows(const char* name, AnyFn fn, const Tab<C>& cases, R C::*want) {
    const size_t n = size_t(Lanes<VR>), count = (cases.size() + n - 1) / n * n;
    std::vector<Elem<VA>> a(count);
    std::vector<Elem<VB>> b(count);
    std::vector<Elem<VC>> c3(count);
    std::vector<Elem<VR>> w(count);
    for (size_t i = 0; i < count; ++i) {
        const C& c = cases[i % cases.size()];
        a[i] = Elem<VA>(c.a);
        if constexpr (K >= 2) b[i] = Elem<VB>(c.b);
        if constexpr (K >= 3) c3[i] = Elem<VC>(c.c);
        w[i] = Elem<VR>(c.*want);
    }
    RunCore<VR, VA, VB, VC, K>(name, fn, a.data(), b.data(), c3.data(), w.data(), count);
}
// `op` is a capture-free lambda around the intrinsic; as a function pointer it keeps the
// runner from being compiled again for every intrinsic.
template <class VA, class Op, class C, class R>
void Run1(const char* name, Op op, const Tab<C>& cases, R C::*want) {
    using VR = decltype(op(std::declval<VA>()));
    RunRows<VR, VA, VA, VA, 1>(name, reinterpret_cast<AnyFn>(static_cast<VR (*)(VA)>(op)), cases,
                               want);
}
template <class VA, class VB = VA, class Op, class C, class R>
void Run2(const char* name, Op op, const Tab<C>& cases, R C::*want) {
    using VR = decltype(op(std::declval<VA>(), std::declval<VB>()));
    RunRows<VR, VA, VB, VB, 2>(name, reinterpret_cast<AnyFn>(static_cast<VR (*)(VA, VB)>(op)),
                               cases, want);
}
template <class VA, class VB = VA, class VC = VB, class Op, class C, class R>
void Run3(const char* name, Op op, const Tab<C>& cases, R C::*want) {
    using VR = decltype(op(std::declval<VA>(), std::declval<VB>(), std::declval<VC>()));
    RunRows<VR, VA, VB, VC, 3>(name, reinterpret_cast<AnyFn>(static_cast<VR (*)(VA, VB, VC)>(op)),
                               cases, want);
}

// Wrap an intrinsic (a macro-free call on both builds) for the runners; _N forms bind the
// immediate, which has to be a constant expression as on Arm.
#define F1(fn) #fn, [](auto a) { return fn(a); }
#define F2(fn) #fn, [](auto a, auto b) { return fn(a, b); }
#define F3(fn) #fn, [](auto a, auto b, auto c) { return fn(a, b, c); }
#define F1N(fn, n) #fn ", " #n, [](auto a) { return fn(a, n); }
#define F2N(fn, n) #fn ", " #n, [](auto a, auto b) { return fn(a, b, n); }
#define F3N(fn, n) #fn ", " #n, [](auto a, auto b, auto c) { return fn(a, b, c, n); }

// ---- type lists: X(q, sfx, B, E) with q the "q" of 128-bit names
// ---------------------------------
#define T_F32(X) X(q, f32, float32x4, float) X(, f32, float32x2, float)
#define T_S8_32(X)                                                                     \
    X(q, s8, int8x16, int8_t)                                                          \
    X(, s8, int8x8, int8_t)                                                            \
    X(q, s16, int16x8, int16_t) X(, s16, int16x4, int16_t) X(q, s32, int32x4, int32_t) \
        X(, s32, int32x2, int32_t)
#define T_U8_32(X)                                                                           \
    X(q, u8, uint8x16, uint8_t)                                                              \
    X(, u8, uint8x8, uint8_t)                                                                \
    X(q, u16, uint16x8, uint16_t) X(, u16, uint16x4, uint16_t) X(q, u32, uint32x4, uint32_t) \
        X(, u32, uint32x2, uint32_t)
#define T_S64(X) X(q, s64, int64x2, int64_t) X(, s64, int64x1, int64_t)
#define T_U64(X) X(q, u64, uint64x2, uint64_t) X(, u64, uint64x1, uint64_t)
#define T_Q64(X) X(q, s64, int64x2, int64_t) X(q, u64, uint64x2, uint64_t)
#define T_I8_32(X) T_S8_32(X) T_U8_32(X)
#define T_INT(X) T_I8_32(X) T_S64(X) T_U64(X)
#define T_SINT(X) T_S8_32(X) T_S64(X)
#define T_NO64(X) T_F32(X) T_I8_32(X)
#define T_ALL(X) T_F32(X) T_INT(X)
#define T_W8(X)               \
    X(q, s8, int8x16, int8_t) \
    X(, s8, int8x8, int8_t) X(q, u8, uint8x16, uint8_t) X(, u8, uint8x8, uint8_t)
#define T_W16(X)                \
    X(q, s16, int16x8, int16_t) \
    X(, s16, int16x4, int16_t) X(q, u16, uint16x8, uint16_t) X(, u16, uint16x4, uint16_t)
#define T_W32(X)                \
    X(q, s32, int32x4, int32_t) \
    X(, s32, int32x2, int32_t) X(q, u32, uint32x4, uint32_t) X(, u32, uint32x2, uint32_t) T_F32(X)
// X(sfx, QB, DB, E)
#define T_PAIRS(X)                                                                 \
    X(f32, float32x4, float32x2, float)                                            \
    X(s8, int8x16, int8x8, int8_t)                                                 \
    X(u8, uint8x16, uint8x8, uint8_t) X(s16, int16x8, int16x4, int16_t)            \
        X(u16, uint16x8, uint16x4, uint16_t) X(s32, int32x4, int32x2, int32_t)     \
            X(u32, uint32x4, uint32x2, uint32_t) X(s64, int64x2, int64x1, int64_t) \
                X(u64, uint64x2, uint64x1, uint64_t)
#define T_MULN_PAIRS(X)                                                    \
    X(f32, float32x4, float32x2, float)                                    \
    X(s16, int16x8, int16x4, int16_t)                                      \
    X(u16, uint16x8, uint16x4, uint16_t) X(s32, int32x4, int32x2, int32_t) \
        X(u32, uint32x4, uint32x2, uint32_t)
// X(narrow sfx, wide sfx, narrow D, narrow Q, wide Q, wide D, narrow E, wide E)
#define T_WIDEN16_32(X)                                                     \
    X(s16, s32, int16x4, int16x8, int32x4, int32x2, int16_t, int32_t)       \
    X(u16, u32, uint16x4, uint16x8, uint32x4, uint32x2, uint16_t, uint32_t) \
    X(s32, s64, int32x2, int32x4, int64x2, int64x1, int32_t, int64_t)       \
    X(u32, u64, uint32x2, uint32x4, uint64x2, uint64x1, uint32_t, uint64_t)
#define T_WIDEN(X)                                                 \
    X(s8, s16, int8x8, int8x16, int16x8, int16x4, int8_t, int16_t) \
    X(u8, u16, uint8x8, uint8x16, uint16x8, uint16x4, uint8_t, uint16_t) T_WIDEN16_32(X)
// X(wide sfx, wide Q, narrow unsigned D, narrow unsigned Q, wide E, narrow unsigned E)
#define T_NARROW_U(X)                                      \
    X(s16, int16x8, uint8x8, uint8x16, int16_t, uint8_t)   \
    X(s32, int32x4, uint16x4, uint16x8, int32_t, uint16_t) \
    X(s64, int64x2, uint32x2, uint32x4, int64_t, uint32_t)

// ================================== memory and lanes ============================================

#define LOAD_STORE(q, s, B, E)                                                          \
    [&] {                                                                               \
        using V = B##_t;                                                                \
        constexpr int n = Lanes<V>;                                                     \
        SCOPED_TRACE(#B);                                                               \
        E m[n + 1], out[n + 1];                                                         \
        for (int i = 0; i <= n; ++i) m[i] = E(i + 1), out[i] = E(99);                   \
        const V v = vld1##q##_##s(m);                                                   \
        ExpectLanes("vld1", v, Seq<V>(1));                                              \
        EXPECT_EQ(vget##q##_lane_##s(v, 0), E(1));                                      \
        EXPECT_EQ(vget##q##_lane_##s(v, n - 1), E(n));                                  \
        vst1##q##_##s(out, v);                                                          \
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], E(i + 1)) << "vst1 lane " << i;   \
        EXPECT_EQ(out[n], E(99)) << "vst1 wrote past the vector";                       \
        std::vector<E> w = Seq<V>(1);                                                   \
        w[n - 1] = E(77);                                                               \
        ExpectLanes("vset_lane", vset##q##_lane_##s(E(77), v, n - 1), w);               \
        w = Seq<V>(1);                                                                  \
        w[0] = E(n + 1);                                                                \
        ExpectLanes("vld1_lane", vld1##q##_lane_##s(&m[n], v, 0), w);                   \
        vst1##q##_lane_##s(&out[n], v, n - 1);                                          \
        EXPECT_EQ(out[n], E(n)) << "vst1_lane";                                         \
        EXPECT_EQ(out[n - 1], E(n)) << "vst1_lane wrote a neighbour";                   \
        ExpectLanes("vld1_dup", vld1##q##_dup_##s(&m[n]), std::vector<E>(n, E(n + 1))); \
        ExpectLanes("vdup_n", vdup##q##_n_##s(E(5)), std::vector<E>(n, E(5)));          \
        ExpectLanes("vmov_n", vmov##q##_n_##s(E(6)), std::vector<E>(n, E(6)));          \
    }();
TEST(NeonMemory, LoadStoreAndLanes){T_ALL(LOAD_STORE)}

TEST(NeonMemory, FloatBitsSurviveDataMovement) {
    // Moves are bit copies: -0 and a signalling NaN must come out unchanged.
    const float snan = F(0x7f800001);
    ExpectLanes("vdupq_n_f32", vdupq_n_f32(-0.0f), {-0.0f, -0.0f, -0.0f, -0.0f});
    ExpectLanes("vdup_n_f32", vdup_n_f32(snan), {snan, snan});
    const float m[4] = {snan, -0.0f, kInf, F(0xffc00001)};
    ExpectLanes("vld1q_f32", vld1q_f32(m), {snan, -0.0f, kInf, F(0xffc00001)});
    ExpectLanes("vsetq_lane_f32", vsetq_lane_f32(snan, vdupq_n_f32(1.0f), 2),
                {1.0f, 1.0f, snan, 1.0f});
    EXPECT_EQ(FBits(vgetq_lane_f32(vld1q_f32(m), 0)), 0x7f800001u);
}

template <class V>
std::vector<Elem<V>> Strided(int start, int step) {
    std::vector<Elem<V>> v;
    for (int i = 0; i < Lanes<V>; ++i) v.push_back(Elem<V>(start + i * step));
    return v;
}
#define LOAD_K(q, s, B, E)                                                                     \
    [&] {                                                                                      \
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
TEST(NeonMemory, InterleavedLoadStore) { T_NO64(LOAD_K) }

// ---- permutations. Inputs are a = 1..n and b = n+1..2n; a table entry is the 0-based index into
// the concatenation a:b of the value each lane must hold, per lane count 2, 4, 8, 16.
struct Pattern {
    std::vector<int> n2, n4, n8, n16;
};
const Pattern kZip1{{0, 2},
                    {0, 4, 1, 5},
                    {0, 8, 1, 9, 2, 10, 3, 11},
                    {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}};
const Pattern kZip2{{1, 3},
                    {2, 6, 3, 7},
                    {4, 12, 5, 13, 6, 14, 7, 15},
                    {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}};
const Pattern kUzp1{{0, 2},
                    {0, 2, 4, 6},
                    {0, 2, 4, 6, 8, 10, 12, 14},
                    {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}};
const Pattern kUzp2{{1, 3},
                    {1, 3, 5, 7},
                    {1, 3, 5, 7, 9, 11, 13, 15},
                    {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}};
const Pattern kTrn1{{0, 2},
                    {0, 4, 2, 6},
                    {0, 8, 2, 10, 4, 12, 6, 14},
                    {0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30}};
const Pattern kTrn2{{1, 3},
                    {1, 5, 3, 7},
                    {1, 9, 3, 11, 5, 13, 7, 15},
                    {1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31}};
template <class V>
std::vector<Elem<V>> Pick(const Pattern& p) {
    const std::vector<int>& idx = Lanes<V> == 2   ? p.n2
                                  : Lanes<V> == 4 ? p.n4
                                  : Lanes<V> == 8 ? p.n8
                                                  : p.n16;
    std::vector<Elem<V>> v;
    for (int i : idx) v.push_back(Elem<V>(i + 1));
    return v;
}
#define PERMUTE(q, s, B, E)                                                   \
    [&] {                                                                     \
        using V = B##_t;                                                      \
        const V a = SeqVec<V>(1), b = SeqVec<V>(1 + Lanes<V>);                \
        ExpectLanes("vzip1" #q "_" #s, vzip1##q##_##s(a, b), Pick<V>(kZip1)); \
        ExpectLanes("vzip2" #q "_" #s, vzip2##q##_##s(a, b), Pick<V>(kZip2)); \
        ExpectLanes("vuzp1" #q "_" #s, vuzp1##q##_##s(a, b), Pick<V>(kUzp1)); \
        ExpectLanes("vuzp2" #q "_" #s, vuzp2##q##_##s(a, b), Pick<V>(kUzp2)); \
        ExpectLanes("vtrn1" #q "_" #s, vtrn1##q##_##s(a, b), Pick<V>(kTrn1)); \
        ExpectLanes("vtrn2" #q "_" #s, vtrn2##q##_##s(a, b), Pick<V>(kTrn2)); \
    }();
#define PERMUTE_PAIR(q, s, B, E)                                                                 \
    [&] {                                                                                        \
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
#define EXTRACT(q, s, B, E)                                                                        \
    [&] {                                                                                          \
        using V = B##_t;                                                                           \
        const V a = SeqVec<V>(1), b = SeqVec<V>(1 + Lanes<V>);                                     \
        ExpectLanes("vext" #q "_" #s " 0", vext##q##_##s(a, b, 0), Seq<V>(1));                     \
        ExpectLanes("vext" #q "_" #s " n/2", vext##q##_##s(a, b, Lanes<V> / 2),                    \
                    Seq<V>(1 + Lanes<V> / 2));                                                     \
        ExpectLanes("vext" #q "_" #s " n-1", vext##q##_##s(a, b, Lanes<V> - 1), Seq<V>(Lanes<V>)); \
    }();
TEST(NeonPermute, ZipUnzipTranspose){T_NO64(PERMUTE) T_Q64(PERMUTE)
                                         T_NO64(PERMUTE_PAIR)} TEST(NeonPermute, Extract) {
    T_ALL(EXTRACT)
}

// Reversal within 64/32/16-bit groups, by lane size; a 64-bit vector takes the first lanes.
const std::vector<int> kRev64_8{7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
const std::vector<int> kRev64_16{3, 2, 1, 0, 7, 6, 5, 4};
const std::vector<int> kRev64_32{1, 0, 3, 2};
const std::vector<int> kRev32_8{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
const std::vector<int> kRev32_16{1, 0, 3, 2, 5, 4, 7, 6};
const std::vector<int> kRev16_8{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
template <class V>
std::vector<Elem<V>> PickRev(const std::vector<int>& idx) {
    std::vector<Elem<V>> v;
    for (int i = 0; i < Lanes<V>; ++i) v.push_back(Elem<V>(idx[size_t(i)] + 1));
    return v;
}
#define REV64(q, s, B, E)                                              \
    ExpectLanes("vrev64" #q "_" #s, vrev64##q##_##s(SeqVec<B##_t>(1)), \
                PickRev<B##_t>(sizeof(E) == 1   ? kRev64_8             \
                               : sizeof(E) == 2 ? kRev64_16            \
                                                : kRev64_32));
#define REV32(q, s, B, E)                                              \
    ExpectLanes("vrev32" #q "_" #s, vrev32##q##_##s(SeqVec<B##_t>(1)), \
                PickRev<B##_t>(sizeof(E) == 1 ? kRev32_8 : kRev32_16));
#define REV16(q, s, B, E) \
    ExpectLanes("vrev16" #q "_" #s, vrev16##q##_##s(SeqVec<B##_t>(1)), PickRev<B##_t>(kRev16_8));
TEST(NeonPermute,
     Reverse){T_W8(REV64) T_W16(REV64) T_W32(REV64) T_W8(REV32) T_W16(REV32) T_W8(REV16)}
#define HALVES(s, QB, DB, E)                                                                  \
    [&] {                                                                                     \
        using Q = QB##_t;                                                                     \
        using D = DB##_t;                                                                     \
        constexpr int nq = Lanes<Q>, nd = Lanes<D>;                                           \
        SCOPED_TRACE(#s);                                                                     \
        const Q q = SeqVec<Q>(1);                                                             \
        const D d = SeqVec<D>(1 + nq);                                                        \
        ExpectLanes("vget_low", vget_low_##s(q), Seq<D>(1));                                  \
        ExpectLanes("vget_high", vget_high_##s(q), Seq<D>(1 + nd));                           \
        std::vector<E> c = Seq<D>(1 + nq), lo = Seq<D>(1);                                    \
        c.insert(c.end(), lo.begin(), lo.end());                                              \
        ExpectLanes("vcombine", vcombine_##s(d, vget_low_##s(q)), c);                         \
        ExpectLanes("vdupq_lane", vdupq_lane_##s(d, nd - 1), std::vector<E>(nq, E(nq + nd))); \
        ExpectLanes("vdupq_laneq", vdupq_laneq_##s(q, nq - 1), std::vector<E>(nq, E(nq)));    \
        ExpectLanes("vdup_lane", vdup_lane_##s(d, 0), std::vector<E>(nd, E(nq + 1)));         \
        ExpectLanes("vdup_laneq", vdup_laneq_##s(q, nq - 1), std::vector<E>(nd, E(nq)));      \
        const uint64_t bits = 0x0807060504030201ull; /* vcreate: memory order, lane 0 low */  \
        const D cr = vcreate_##s(bits);                                                       \
        uint64_t back;                                                                        \
        std::memcpy(&back, &cr, sizeof back);                                                 \
        EXPECT_EQ(back, bits) << "vcreate";                                                   \
        EXPECT_EQ(Get(vcreate_u8(bits))[0], 1);                                               \
    }();
TEST(NeonPermute, HalvesCombineDupLane){T_PAIRS(HALVES)}

TEST(NeonPermute, TableLookup) {
    // Out-of-range indices give 0 (tbl) or keep the destination lane (tbx).
    const uint8x16_t t = SeqVec<uint8x16_t>(100);
    uint8_t ix[16] = {0, 15, 16, 255, 3, 31, 32, 1, 7, 8, 9, 10, 11, 12, 128, 14};
    const uint8x16_t idx = vld1q_u8(ix);
    ExpectLanes("vqtbl1q_u8", vqtbl1q_u8(t, idx),
                {100, 115, 0, 0, 103, 0, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114});
    ExpectLanes("vqtbl1q_s8", vqtbl1q_s8(vreinterpretq_s8_u8(t), idx),
                {100, 115, 0, 0, 103, 0, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114});
    ExpectLanes("vqtbl1_u8", vqtbl1_u8(t, vget_low_u8(idx)), {100, 115, 0, 0, 103, 0, 0, 101});
    ExpectLanes("vqtbl1_s8", vqtbl1_s8(vreinterpretq_s8_u8(t), vget_low_u8(idx)),
                {100, 115, 0, 0, 103, 0, 0, 101});
    const uint8x16x2_t t2 = {{t, SeqVec<uint8x16_t>(200)}};
    ExpectLanes("vqtbl2q_u8", vqtbl2q_u8(t2, idx),
                {100, 115, 200, 0, 103, 215, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114});
    const int8x16x2_t t2s = {{vreinterpretq_s8_u8(t), vdupq_n_s8(-7)}};
    ExpectLanes("vqtbl2q_s8", vqtbl2q_s8(t2s, idx),
                {100, 115, -7, 0, 103, -7, 0, 101, 107, 108, 109, 110, 111, 112, 0, 114});
    ExpectLanes("vqtbx1q_u8", vqtbx1q_u8(vdupq_n_u8(9), t, idx),
                {100, 115, 9, 9, 103, 9, 9, 101, 107, 108, 109, 110, 111, 112, 9, 114});
    ExpectLanes("vqtbx1q_s8", vqtbx1q_s8(vdupq_n_s8(-9), vreinterpretq_s8_u8(t), idx),
                {100, 115, -9, -9, 103, -9, -9, 101, 107, 108, 109, 110, 111, 112, -9, 114});
}

// ---- reinterpret: all pairs are bit copies ------------------------------------------------------
#define TQ_f32 float32x4_t
#define TQ_s8 int8x16_t
#define TQ_u8 uint8x16_t
#define TQ_s16 int16x8_t
#define TQ_u16 uint16x8_t
#define TQ_s32 int32x4_t
#define TQ_u32 uint32x4_t
#define TQ_s64 int64x2_t
#define TQ_u64 uint64x2_t
#define TD_f32 float32x2_t
#define TD_s8 int8x8_t
#define TD_u8 uint8x8_t
#define TD_s16 int16x4_t
#define TD_u16 uint16x4_t
#define TD_s32 int32x2_t
#define TD_u32 uint32x2_t
#define TD_s64 int64x1_t
#define TD_u64 uint64x1_t
template <class From, class Op>
void CheckBitCopy(const char* name, Op op) {
    unsigned char in[sizeof(From)], out[sizeof(From)];
    for (size_t i = 0; i < sizeof in; ++i)
        in[i] = static_cast<unsigned char>(0x11 * (i + 1) + 0x80);
    From f;
    std::memcpy(&f, in, sizeof f);
    const auto t = op(f);
    static_assert(sizeof(t) == sizeof(From), "size");
    std::memcpy(out, &t, sizeof out);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in)) << name;
}
#define RI(to, from)                                                            \
    CheckBitCopy<TQ_##from>(                                                    \
        "vreinterpretq_" #to "_" #from,                                         \
        [](TQ_##from x) -> TQ_##to { return vreinterpretq_##to##_##from(x); }); \
    CheckBitCopy<TD_##from>(                                                    \
        "vreinterpret_" #to "_" #from,                                          \
        [](TD_##from x) -> TD_##to { return vreinterpret_##to##_##from(x); });
#define RI_TO(to, a, b, c, d, e, f, g, h) \
    RI(to, a) RI(to, b) RI(to, c) RI(to, d) RI(to, e) RI(to, f) RI(to, g) RI(to, h)
TEST(NeonReinterpret, AllPairsAreBitCopies) {
    RI_TO(f32, s8, u8, s16, u16, s32, u32, s64, u64)
    RI_TO(s8, f32, u8, s16, u16, s32, u32, s64, u64)
    RI_TO(u8, f32, s8, s16, u16, s32, u32, s64, u64)
    RI_TO(s16, f32, s8, u8, u16, s32, u32, s64, u64)
    RI_TO(u16, f32, s8, u8, s16, s32, u32, s64, u64)
    RI_TO(s32, f32, s8, u8, s16, u16, u32, s64, u64)
    RI_TO(u32, f32, s8, u8, s16, u16, s32, s64, u64)
    RI_TO(s64, f32, s8, u8, s16, u16, s32, u32, u64)
    RI_TO(u64, f32, s8, u8, s16, u16, s32, u32, s64)
}

// ================================== integer arithmetic ==========================================

template <class E>
constexpr E kTop = Signed<E> ? Mn<E> : E(Mx<E> / 2 + 1);  // only the top bit set
template <class E>
constexpr E kOnes = E(~E(0));

template <class E>
struct AddSubRow {
    E a, b, add, sub, qadd, qsub;
};
template <class E>
Tab<AddSubRow<E>> AddSubRows() {
    if constexpr (Signed<E>) {
        return {
            // a, b: wrapping add, sub; saturating add, sub
            {Mx<E>, 1, Mn<E>, E(Mx<E> - 1), Mx<E>, E(Mx<E> - 1)},
            {Mn<E>, -1, Mx<E>, E(Mn<E> + 1), Mn<E>, E(Mn<E> + 1)},
            {Mn<E>, 1, E(Mn<E> + 1), Mx<E>, E(Mn<E> + 1), Mn<E>},
            {Mx<E>, -1, E(Mx<E> - 1), Mn<E>, E(Mx<E> - 1), Mx<E>},
            {Mx<E>, Mn<E>, -1, -1, -1, Mx<E>},
            {Mn<E>, Mx<E>, -1, 1, -1, Mn<E>},
            {Mn<E>, Mn<E>, 0, 0, Mn<E>, 0},
            {Mx<E>, Mx<E>, -2, 0, Mx<E>, 0},
            {-3, 5, 2, -8, 2, -8},
        };
    } else {
        return {
            {Mx<E>, 1, 0, E(Mx<E> - 1), Mx<E>, E(Mx<E> - 1)},
            {0, 1, 1, Mx<E>, 1, 0},
            {Mx<E>, Mx<E>, E(Mx<E> - 1), 0, Mx<E>, 0},
            {3, 5, 8, E(Mx<E> - 1), 8, 0},
            {5, 3, 8, 2, 8, 2},
            {kTop<E>, kTop<E>, 0, 0, Mx<E>, 0},
        };
    }
}
#define ADD_SUB(q, s, B, E)                                                \
    Run2<B##_t>(F2(vadd##q##_##s), AddSubRows<E>(), &AddSubRow<E>::add);   \
    Run2<B##_t>(F2(vsub##q##_##s), AddSubRows<E>(), &AddSubRow<E>::sub);   \
    Run2<B##_t>(F2(vqadd##q##_##s), AddSubRows<E>(), &AddSubRow<E>::qadd); \
    Run2<B##_t>(F2(vqsub##q##_##s), AddSubRows<E>(), &AddSubRow<E>::qsub);
TEST(NeonIntArith, AddSubWrapAndSaturate) { T_INT(ADD_SUB) }

template <class E>
struct MulRow {
    E a, b, c, mul /* b * c */, mla, mls;
};
template <class E>
Tab<MulRow<E>> MulRows() {
    if constexpr (Signed<E>) {
        return {
            {1, Mx<E>, Mx<E>, 1, 2, 0},  // MAX^2 = 1 modulo 2^bits
            {Mn<E>, Mn<E>, -1, Mn<E>, 0, 0},
            {Mn<E>, -1, 1, -1, Mx<E>, E(Mn<E> + 1)},
            {Mx<E>, 1, 1, 1, Mn<E>, E(Mx<E> - 1)},
            {10, -3, 4, -12, -2, 22},
            {0, Mn<E>, 2, 0, 0, 0},
            {0, Mx<E>, 2, -2, -2, 2},
            {0, Mn<E>, Mn<E>, 0, 0, 0},
        };
    } else {
        return {
            {1, Mx<E>, Mx<E>, 1, 2, 0},
            {Mx<E>, 1, 1, 1, 0, E(Mx<E> - 1)},
            {0, 1, 1, 1, 1, Mx<E>},
            {10, 3, 4, 12, 22, E(Mx<E> - 1)},
            {0, Mx<E>, 2, E(Mx<E> - 1), E(Mx<E> - 1), 2},
            {0, kTop<E>, 2, 0, 0, 0},
        };
    }
}
template <class E>
struct MulView {  // the b, c columns as the runners' a, b
    E a, b, r;
};
template <class E>
Tab<MulView<E>> MulPairs() {
    Tab<MulView<E>> v;
    for (const auto& r : MulRows<E>()) v.push_back({r.b, r.c, r.mul});
    return v;
}
#define MUL(q, s, B, E)                                            \
    Run2<B##_t>(F2(vmul##q##_##s), MulPairs<E>(), &MulView<E>::r); \
    Run3<B##_t>(F3(vmla##q##_##s), MulRows<E>(), &MulRow<E>::mla); \
    Run3<B##_t>(F3(vmls##q##_##s), MulRows<E>(), &MulRow<E>::mls);
TEST(NeonIntArith, MultiplyWraps) { T_I8_32(MUL) }

template <class E>
struct NegRow {
    E a, neg, abs, qneg, qabs;
};
template <class E>
Tab<NegRow<E>> NegRows() {
    return {
        {Mn<E>, Mn<E>, Mn<E>, Mx<E>, Mx<E>},
        {E(Mn<E> + 1), Mx<E>, Mx<E>, Mx<E>, Mx<E>},
        {Mx<E>, E(-Mx<E>), Mx<E>, E(-Mx<E>), Mx<E>},
        {-1, 1, 1, 1, 1},
        {0, 0, 0, 0, 0},
        {5, -5, 5, -5, 5},
    };
}
#define NEG_ABS(q, s, B, E)                                          \
    Run1<B##_t>(F1(vneg##q##_##s), NegRows<E>(), &NegRow<E>::neg);   \
    Run1<B##_t>(F1(vabs##q##_##s), NegRows<E>(), &NegRow<E>::abs);   \
    Run1<B##_t>(F1(vqneg##q##_##s), NegRows<E>(), &NegRow<E>::qneg); \
    Run1<B##_t>(F1(vqabs##q##_##s), NegRows<E>(), &NegRow<E>::qabs);
TEST(NeonIntArith, NegateAbsolute) { T_SINT(NEG_ABS) }

template <class E>
struct AbdRow {
    E a, b, abd, hadd, rhadd, max, min;
};
template <class E>
Tab<AbdRow<E>> AbdRows() {
    if constexpr (Signed<E>) {
        return {
            // |a - b| keeps the low bits of the exact difference; halving adds are exact floors
            {Mn<E>, Mx<E>, -1, -1, 0, Mx<E>, Mn<E>},
            {Mx<E>, Mn<E>, -1, -1, 0, Mx<E>, Mn<E>},
            {Mx<E>, Mx<E>, 0, Mx<E>, Mx<E>, Mx<E>, Mx<E>},
            {Mn<E>, Mn<E>, 0, Mn<E>, Mn<E>, Mn<E>, Mn<E>},
            {Mx<E>, E(Mx<E> - 1), 1, E(Mx<E> - 1), Mx<E>, Mx<E>, E(Mx<E> - 1)},
            {-1, Mn<E>, Mx<E>, E(Mn<E> / 2 - 1), E(Mn<E> / 2), -1, Mn<E>},
            {Mn<E>, 0, Mn<E>, E(Mn<E> / 2), E(Mn<E> / 2), 0, Mn<E>},
            {-5, 3, 8, -1, -1, 3, -5},
            {3, -5, 8, -1, -1, 3, -5},
            {-1, -2, 1, -2, -1, -1, -2},
            {-3, 0, 3, -2, -1, 0, -3},
            {1, 2, 1, 1, 2, 2, 1},
        };
    } else {
        return {
            {0, Mx<E>, Mx<E>, E(Mx<E> / 2), kTop<E>, Mx<E>, 0},
            {Mx<E>, 0, Mx<E>, E(Mx<E> / 2), kTop<E>, Mx<E>, 0},
            {Mx<E>, Mx<E>, 0, Mx<E>, Mx<E>, Mx<E>, Mx<E>},
            {Mx<E>, E(Mx<E> - 1), 1, E(Mx<E> - 1), Mx<E>, Mx<E>, E(Mx<E> - 1)},
            {kTop<E>, E(kTop<E> - 1), 1, E(kTop<E> - 1), kTop<E>, kTop<E>, E(kTop<E> - 1)},
            {3, 10, 7, 6, 7, 10, 3},
            {1, 2, 1, 1, 2, 2, 1},
        };
    }
}
template <class E>
struct AbaRow {
    E a, b, c, r;
};
template <class E>
Tab<AbaRow<E>> AbaRows() {
    if constexpr (Signed<E>)
        return {{1, Mn<E>, Mx<E>, 0}, {Mx<E>, -5, 3, E(Mn<E> + 7)}, {0, 3, -5, 8}};
    else
        return {{1, 0, Mx<E>, 0}, {2, 3, 10, 9}, {Mx<E>, 7, 7, Mx<E>}};
}
#define ABD_MAX(q, s, B, E)                                            \
    Run2<B##_t>(F2(vabd##q##_##s), AbdRows<E>(), &AbdRow<E>::abd);     \
    Run2<B##_t>(F2(vhadd##q##_##s), AbdRows<E>(), &AbdRow<E>::hadd);   \
    Run2<B##_t>(F2(vrhadd##q##_##s), AbdRows<E>(), &AbdRow<E>::rhadd); \
    Run2<B##_t>(F2(vmax##q##_##s), AbdRows<E>(), &AbdRow<E>::max);     \
    Run2<B##_t>(F2(vmin##q##_##s), AbdRows<E>(), &AbdRow<E>::min);     \
    Run3<B##_t>(F3(vaba##q##_##s), AbaRows<E>(), &AbaRow<E>::r);
TEST(NeonIntArith, AbsDiffHalvingAddMinMax) { T_I8_32(ABD_MAX) }

// ---- reductions and pairwise ops: lane i of a row is v[i]; check the pairing against a plain
// reference over the concatenation a:b.
template <class E>
E WrapAdd(E x, E y) {
    using U = std::make_unsigned_t<E>;
    return E(U(U(x) + U(y)));
}
template <class V>
std::vector<Elem<V>> PairwiseRef(const V& a, const V& b, Elem<V> (*op)(Elem<V>, Elem<V>)) {
    std::vector<Elem<V>> x;
    for (auto e : Get(a)) x.push_back(e);
    for (auto e : Get(b)) x.push_back(e);
    std::vector<Elem<V>> r;
    for (size_t i = 0; i < x.size(); i += 2) r.push_back(op(x[i], x[i + 1]));
    return r;
}
template <class E>
E MaxOf(E x, E y) {
    return x > y ? x : y;
}
template <class E>
E MinOf(E x, E y) {
    return x < y ? x : y;
}
// a = {MAX, 1, 2, 3, ...}: lanes 0 and 1 wrap when added. b = {TOP, 0, 5, 4, ...}.
template <class V>
struct VPair {
    V a, b;
};
template <class V>
VPair<V> PairInputs() {
    using E = Elem<V>;
    std::vector<E> a = Seq<V>(0), b = Seq<V>(4);
    a[0] = Mx<E>;
    a[1] = 1;
    b[0] = kTop<E>;
    b[1] = 0;
    if (Lanes < V >> 2) std::swap(b[2], b[3]);
    return {Load<V>(a.data()), Load<V>(b.data())};
}
#define PAIRWISE(q, s, B, E)                                       \
    [&] {                                                          \
        using V = B##_t;                                           \
        const auto in = PairInputs<V>();                           \
        ExpectLanes("vpadd" #q "_" #s, vpadd##q##_##s(in.a, in.b), \
                    PairwiseRef(in.a, in.b, WrapAdd<E>));          \
        ExpectLanes("vpmax" #q "_" #s, vpmax##q##_##s(in.a, in.b), \
                    PairwiseRef(in.a, in.b, MaxOf<E>));            \
        ExpectLanes("vpmin" #q "_" #s, vpmin##q##_##s(in.a, in.b), \
                    PairwiseRef(in.a, in.b, MinOf<E>));            \
    }();
#define PADD64(q, s, B, E)                                                   \
    [&] {                                                                    \
        const auto in = PairInputs<B##_t>();                                 \
        ExpectLanes("vpaddq_" #s, vpaddq_##s(in.a, in.b), {Mn<E>, kTop<E>}); \
    }();
#define REDUCE(q, s, B, E)                                                                       \
    [&] {                                                                                        \
        using V = B##_t;                                                                         \
        constexpr int n = Lanes<V>;                                                              \
        SCOPED_TRACE(#B);                                                                        \
        /* wrap-around: n * MAX modulo 2^bits */                                                 \
        EXPECT_EQ(vaddv##q##_##s(vdup##q##_n_##s(Mx<E>)), Signed<E> ? E(-n) : E(Mx<E> - n + 1)); \
        EXPECT_EQ(vaddv##q##_##s(SeqVec<V>(0)), E(n*(n - 1) / 2));                               \
        for (int k = 0; k < n; ++k) { /* every lane takes part */                                \
            std::vector<E> v = Seq<V>(1);                                                        \
            v[size_t(k)] = Mx<E>;                                                                \
            EXPECT_EQ(vmaxv##q##_##s(Load<V>(v.data())), Mx<E>) << k;                            \
            v[size_t(k)] = Mn<E>;                                                                \
            EXPECT_EQ(vminv##q##_##s(Load<V>(v.data())), Mn<E>) << k;                            \
            v[size_t(k)] = kTop<E>; /* unsigned order: the top bit is the largest */             \
            if (!Signed<E>) {                                                                    \
                EXPECT_EQ(vmaxv##q##_##s(Load<V>(v.data())), kTop<E>) << k;                      \
            }                                                                                    \
        }                                                                                        \
    }();
TEST(NeonIntReduce, PairwiseAndAcross) {
    T_I8_32(PAIRWISE)
    T_Q64(PADD64)
    T_I8_32(REDUCE)
    EXPECT_EQ(vaddvq_s64(vcombine_s64(vcreate_s64(uint64_t(INT64_MAX)), vcreate_s64(1))),
              INT64_MIN);
    EXPECT_EQ(vaddvq_u64(vdupq_n_u64(UINT64_MAX)), UINT64_MAX - 1);
}

// ---- compare, bitwise ---------------------------------------------------------------------------
template <class E>
struct CmpRow {
    E a, b;
    MaskElem<E> eq, gt, ge, lt, le;
};
template <class E>
Tab<CmpRow<E>> CmpRows() {
    constexpr auto T = kT<E>;
    if constexpr (Signed<E>) {
        return {
            {Mn<E>, Mx<E>, 0, 0, 0, T, T}, {Mx<E>, Mn<E>, 0, T, T, 0, 0},
            {-1, 0, 0, 0, 0, T, T},        {0, -1, 0, T, T, 0, 0},
            {5, 5, T, 0, T, 0, T},         {Mn<E>, Mn<E>, T, 0, T, 0, T},
        };
    } else {
        return {
            {0, Mx<E>, 0, 0, 0, T, T},
            {Mx<E>, 0, 0, T, T, 0, 0},
            {kTop<E>, E(kTop<E> - 1), 0, T, T, 0, 0},  // unsigned order, not signed
            {7, 7, T, 0, T, 0, T},
        };
    }
}
template <class E>
struct ZeroCmpRow {
    E a;
    MaskElem<E> eqz, gtz, gez, ltz, lez;
};
template <class E>
Tab<ZeroCmpRow<E>> ZeroCmpRows() {
    constexpr auto T = kT<E>;
    if constexpr (Signed<E>) {
        return {{0, T, 0, T, 0, T},
                {Mn<E>, 0, 0, 0, T, T},
                {Mx<E>, 0, T, T, 0, 0},
                {-1, 0, 0, 0, T, T},
                {1, 0, T, T, 0, 0}};
    } else {
        return {{0, T, 0, 0, 0, 0}, {Mx<E>, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}};
    }
}
template <class E>
struct BitRow {
    E a, b;
    E and_, orr, eor, bic, orn, mvn /* ~a */;
    MaskElem<E> tst;
};
template <class E>
Tab<BitRow<E>> BitRows() {
    constexpr auto T = kT<E>;
    return {
        {12, 10, 8, 14, 6, 4, E(~E(2)), E(~E(12)), T},
        {kTop<E>, kOnes<E>, kTop<E>, kOnes<E>, E(~kTop<E>), 0, kTop<E>, E(~kTop<E>), T},
        {0, kOnes<E>, 0, kOnes<E>, kOnes<E>, 0, 0, kOnes<E>, 0},
        {0, 0, 0, 0, 0, 0, kOnes<E>, kOnes<E>, 0},
        {1, 2, 0, 3, 3, 1, E(~E(2)), E(~E(1)), 0},
    };
}
#define COMPARE(q, s, B, E)                                                 \
    Run2<B##_t>(F2(vceq##q##_##s), CmpRows<E>(), &CmpRow<E>::eq);           \
    Run2<B##_t>(F2(vcgt##q##_##s), CmpRows<E>(), &CmpRow<E>::gt);           \
    Run2<B##_t>(F2(vcge##q##_##s), CmpRows<E>(), &CmpRow<E>::ge);           \
    Run2<B##_t>(F2(vclt##q##_##s), CmpRows<E>(), &CmpRow<E>::lt);           \
    Run2<B##_t>(F2(vcle##q##_##s), CmpRows<E>(), &CmpRow<E>::le);           \
    Run1<B##_t>(F1(vceqz##q##_##s), ZeroCmpRows<E>(), &ZeroCmpRow<E>::eqz); \
    Run2<B##_t>(F2(vtst##q##_##s), BitRows<E>(), &BitRow<E>::tst);          \
    Run2<B##_t>(F2(vand##q##_##s), BitRows<E>(), &BitRow<E>::and_);         \
    Run2<B##_t>(F2(vorr##q##_##s), BitRows<E>(), &BitRow<E>::orr);          \
    Run2<B##_t>(F2(veor##q##_##s), BitRows<E>(), &BitRow<E>::eor);          \
    Run2<B##_t>(F2(vbic##q##_##s), BitRows<E>(), &BitRow<E>::bic);          \
    Run2<B##_t>(F2(vorn##q##_##s), BitRows<E>(), &BitRow<E>::orn);
#define COMPARE_ZERO(q, s, B, E)                                            \
    Run1<B##_t>(F1(vcgtz##q##_##s), ZeroCmpRows<E>(), &ZeroCmpRow<E>::gtz); \
    Run1<B##_t>(F1(vcgez##q##_##s), ZeroCmpRows<E>(), &ZeroCmpRow<E>::gez); \
    Run1<B##_t>(F1(vcltz##q##_##s), ZeroCmpRows<E>(), &ZeroCmpRow<E>::ltz); \
    Run1<B##_t>(F1(vclez##q##_##s), ZeroCmpRows<E>(), &ZeroCmpRow<E>::lez);
template <class E>
struct CountRow {
    E a, r;
};
template <class E>
Tab<CountRow<E>> ClzRows() {
    constexpr E b = E(Bits<E>);
    if constexpr (Signed<E>)
        return {{0, b}, {1, E(b - 1)}, {Mx<E>, 1}, {Mn<E>, 0}, {-1, 0}, {E(Mx<E> / 2), 2}};
    else
        return {{0, b}, {1, E(b - 1)}, {Mx<E>, 0}, {E(Mx<E> / 2), 1}, {kTop<E>, 0}};
}
#define BIT_COUNT(q, s, B, E)                                      \
    Run1<B##_t>(F1(vmvn##q##_##s), BitRows<E>(), &BitRow<E>::mvn); \
    Run1<B##_t>(F1(vclz##q##_##s), ClzRows<E>(), &CountRow<E>::r);
#define POPCOUNT(q, s, B, E)                                                                \
    Run1<B##_t>(                                                                            \
        F1(vcnt##q##_##s),                                                                  \
        Tab<CountRow<E>>{{0, 0}, {E(0xff), 8}, {E(0x80), 1}, {0x5a, 4}, {1, 1}, {0x7f, 7}}, \
        &CountRow<E>::r);
// vbsl picks bits, not lanes: mask bytes 0xf0 over a = 0xaa.., b = 0x55.. give 0xa5...
#define SELECT(q, s, B, E)                                                                 \
    [&] {                                                                                  \
        using V = B##_t;                                                                   \
        using M = typename Info<V>::Mask;                                                  \
        unsigned char mb[sizeof(V)], ab[sizeof(V)], bb[sizeof(V)], rb[sizeof(V)];          \
        std::memset(mb, 0xf0, sizeof mb);                                                  \
        std::memset(ab, 0xaa, sizeof ab);                                                  \
        std::memset(bb, 0x55, sizeof bb);                                                  \
        M m;                                                                               \
        V a, b;                                                                            \
        std::memcpy(&m, mb, sizeof m);                                                     \
        std::memcpy(&a, ab, sizeof a);                                                     \
        std::memcpy(&b, bb, sizeof b);                                                     \
        const V r = vbsl##q##_##s(m, a, b);                                                \
        std::memcpy(rb, &r, sizeof rb);                                                    \
        for (size_t i = 0; i < sizeof rb; ++i) EXPECT_EQ(rb[i], 0xa5) << "vbsl" #q "_" #s; \
    }();
TEST(NeonCompareBitwise, Integer) {
    T_INT(COMPARE)
    T_SINT(COMPARE_ZERO)
    T_I8_32(BIT_COUNT)
    T_W8(POPCOUNT)
    T_ALL(SELECT)
}

// ====================================== shifts ==================================================

template <class E>
constexpr E kHalf = E(Mx<E> / 2 + 1);  // 2^(bits-2) signed, 2^(bits-1) unsigned

// Register shifts: the count is the signed low byte of b's lane; negative shifts right.
template <class E>
struct ShiftRow {
    E a;
    std::make_signed_t<E> b;
    E shl, rshl, qshl, qrshl;
};
template <class E>
Tab<ShiftRow<E>> ShiftRows() {
    using S = std::make_signed_t<E>;
    constexpr S e = S(Bits<E>);
    Tab<ShiftRow<E>> r;
    if constexpr (Signed<E>) {
        r = {
            // a, count: shl, rshl (rounding), qshl (saturating), qrshl
            {1, 0, 1, 1, 1, 1},
            {1, S(e - 2), kHalf<E>, kHalf<E>, kHalf<E>, kHalf<E>},
            {1, S(e - 1), Mn<E>, Mn<E>, Mx<E>, Mx<E>},
            {1, e, 0, 0, Mx<E>, Mx<E>},
            {-1, S(e - 1), Mn<E>, Mn<E>, Mn<E>, Mn<E>},
            {-1, e, 0, 0, Mn<E>, Mn<E>},
            {Mx<E>, 1, -2, -2, Mx<E>, Mx<E>},
            {Mn<E>, 1, 0, 0, Mn<E>, Mn<E>},
            {kHalf<E>, 1, Mn<E>, Mn<E>, Mx<E>, Mx<E>},
            {0, 127, 0, 0, 0, 0},
            {3, 127, 0, 0, Mx<E>, Mx<E>},
            {-3, 127, 0, 0, Mn<E>, Mn<E>},
            {Mx<E>, -1, E(Mx<E> / 2), kHalf<E>, E(Mx<E> / 2), kHalf<E>},
            {Mn<E>, -1, E(Mn<E> / 2), E(Mn<E> / 2), E(Mn<E> / 2), E(Mn<E> / 2)},
            {-1, -1, -1, 0, -1, 0},
            {-3, -1, -2, -1, -2, -1},
            {5, -1, 2, 3, 2, 3},
            {-5, -1, -3, -2, -3, -2},
            {Mn<E>, S(1 - e), -1, -1, -1, -1},
            {Mx<E>, S(1 - e), 0, 1, 0, 1},
            {Mn<E>, S(-e), -1, 0, -1, 0},
            {Mx<E>, S(-e), 0, 0, 0, 0},
            {-1, S(-e), -1, 0, -1, 0},
            {-4, -128, -1, 0, -1, 0},
            {4, -128, 0, 0, 0, 0},
        };
    } else {
        r = {
            {1, 0, 1, 1, 1, 1},
            {1, S(e - 1), kTop<E>, kTop<E>, kTop<E>, kTop<E>},
            {1, e, 0, 0, Mx<E>, Mx<E>},
            {Mx<E>, 1, E(Mx<E> - 1), E(Mx<E> - 1), Mx<E>, Mx<E>},
            {kTop<E>, 1, 0, 0, Mx<E>, Mx<E>},
            {E(Mx<E> / 2), 1, E(Mx<E> - 1), E(Mx<E> - 1), E(Mx<E> - 1), E(Mx<E> - 1)},
            {0, 127, 0, 0, 0, 0},
            {Mx<E>, 127, 0, 0, Mx<E>, Mx<E>},
            {Mx<E>, -1, E(Mx<E> / 2), kTop<E>, E(Mx<E> / 2), kTop<E>},
            {3, -1, 1, 2, 1, 2},
            {Mx<E>, S(1 - e), 1, 2, 1, 2},
            {Mx<E>, S(-e), 0, 1, 0, 1},
            {E(Mx<E> / 2), S(-e), 0, 0, 0, 0},
            {Mx<E>, S(-e - 1), 0, 0, 0, 0},
            {Mx<E>, -128, 0, 0, 0, 0},
        };
    }
    if constexpr (sizeof(E) >= 2) {  // only the low byte counts
        r.push_back({3, S(0x101), 6, 6, 6, 6});
        r.push_back({5, S(0x100), 5, 5, 5, 5});
        r.push_back({5, S(-256), 5, 5, 5, 5});
        if constexpr (Signed<E>)
            r.push_back({-8, S(0x1ff), -4, -4, -4, -4});
        else
            r.push_back({Mx<E>, S(0x1ff), E(Mx<E> / 2), kTop<E>, E(Mx<E> / 2), kTop<E>});
    }
    return r;
}
#define SHIFT_REG(q, s, B, E)                                                     \
    [&] {                                                                         \
        using C = typename Info<B##_t>::Count;                                    \
        Run2<B##_t, C>(F2(vshl##q##_##s), ShiftRows<E>(), &ShiftRow<E>::shl);     \
        Run2<B##_t, C>(F2(vrshl##q##_##s), ShiftRows<E>(), &ShiftRow<E>::rshl);   \
        Run2<B##_t, C>(F2(vqshl##q##_##s), ShiftRows<E>(), &ShiftRow<E>::qshl);   \
        Run2<B##_t, C>(F2(vqrshl##q##_##s), ShiftRows<E>(), &ShiftRow<E>::qrshl); \
    }();
TEST(NeonShift, ByRegister) { T_INT(SHIFT_REG) }

// Immediate shifts, one table per count; counts at both ends of each range.
template <class EA, class ER = EA>
struct NRow {
    EA a;
    ER r;
};
template <class E>
struct AccRow {
    E a, b, r;
};
template <class E>
using Rows = Tab<NRow<E>>;
template <class E>
Rows<E> ShlBy1() {
    if constexpr (Signed<E>)
        return {{Mx<E>, -2}, {1, 2}, {Mn<E>, 0}, {-1, -2}};
    else
        return {{Mx<E>, E(Mx<E> - 1)}, {1, 2}, {kTop<E>, 0}};
}
template <class E>
Rows<E> ShlByTop() {  // count bits - 1
    if constexpr (Signed<E>)
        return {{1, Mn<E>}, {3, Mn<E>}, {2, 0}, {-1, Mn<E>}};
    else
        return {{1, kTop<E>}, {3, kTop<E>}, {2, 0}};
}
template <class E>
Rows<E> QShlBy0() {
    return {{Mn<E>, Mn<E>}, {Mx<E>, Mx<E>}, {1, 1}};
}
template <class E>
Rows<E> QShlBy1() {
    if constexpr (Signed<E>)
        return {{Mx<E>, Mx<E>},   {Mn<E>, Mn<E>},        {E(Mx<E> / 2), E(Mx<E> - 1)},
                {-1, -2},         {E(Mn<E> / 2), Mn<E>}, {E(Mn<E> / 2 - 1), Mn<E>},
                {kHalf<E>, Mx<E>}};
    else
        return {{Mx<E>, Mx<E>}, {E(Mx<E> / 2), E(Mx<E> - 1)}, {kTop<E>, Mx<E>}};
}
template <class E>
Rows<E> QShlByTop() {
    if constexpr (Signed<E>)
        return {{1, Mx<E>}, {-1, Mn<E>}, {0, 0}};
    else
        return {{1, kTop<E>}, {2, Mx<E>}, {0, 0}};
}
template <class E>
Rows<E> ShrBy1() {
    if constexpr (Signed<E>)
        return {{Mn<E>, E(Mn<E> / 2)}, {-1, -1}, {Mx<E>, E(Mx<E> / 2)}, {3, 1}, {-3, -2}};
    else
        return {{Mx<E>, E(Mx<E> / 2)}, {3, 1}, {kTop<E>, E(kTop<E> / 2)}};
}
template <class E>
Rows<E> ShrByAll() {  // count = bits
    if constexpr (Signed<E>)
        return {{Mn<E>, -1}, {-1, -1}, {Mx<E>, 0}, {0, 0}};
    else
        return {{Mx<E>, 0}, {1, 0}};
}
template <class E>
Rows<E> RShrBy1() {
    if constexpr (Signed<E>)
        return {{Mx<E>, kHalf<E>}, {-1, 0}, {-3, -1}, {3, 2}, {Mn<E>, E(Mn<E> / 2)}};
    else
        return {{Mx<E>, kTop<E>}, {3, 2}, {1, 1}};
}
template <class E>
Rows<E> RShrByAll() {
    if constexpr (Signed<E>)
        return {{Mn<E>, 0}, {Mx<E>, 0}, {-1, 0}};
    else
        return {{Mx<E>, 1}, {E(Mx<E> / 2), 0}, {kTop<E>, 1}};
}
template <class E>
Tab<AccRow<E>> SraBy1() {
    if constexpr (Signed<E>)
        return {{Mx<E>, 2, Mn<E>}, {0, -3, -2}, {5, 1, 5}};
    else
        return {{Mx<E>, 2, 0}, {0, 7, 3}};
}
template <class E>
Tab<AccRow<E>> SraByAll() {
    if constexpr (Signed<E>)
        return {{5, Mn<E>, 4}, {5, Mx<E>, 5}, {Mn<E>, -1, Mx<E>}};
    else
        return {{5, Mx<E>, 5}, {Mx<E>, Mx<E>, Mx<E>}};
}
template <class E>
Tab<AccRow<E>> RSraBy1() {
    if constexpr (Signed<E>)
        return {{0, Mx<E>, kHalf<E>}, {Mx<E>, 2, Mn<E>}, {0, -1, 0}};
    else
        return {{0, Mx<E>, kTop<E>}, {Mx<E>, 1, 0}};
}
template <class E>
Tab<AccRow<E>> RSraByAll() {
    if constexpr (Signed<E>)
        return {{1, Mn<E>, 1}, {1, -1, 1}, {1, Mx<E>, 1}};
    else
        return {{Mx<E>, Mx<E>, 0}, {5, E(Mx<E> / 2), 5}};
}
#define SHIFT_IMM(q, s, B, E)                                                       \
    [&] {                                                                           \
        using R = NRow<E>;                                                          \
        Run1<B##_t>(F1N(vshl##q##_n_##s, 1), ShlBy1<E>(), &R::r);                   \
        Run1<B##_t>(F1N(vshl##q##_n_##s, Bits<E> - 1), ShlByTop<E>(), &R::r);       \
        Run1<B##_t>(F1N(vqshl##q##_n_##s, 0), QShlBy0<E>(), &R::r);                 \
        Run1<B##_t>(F1N(vqshl##q##_n_##s, 1), QShlBy1<E>(), &R::r);                 \
        Run1<B##_t>(F1N(vqshl##q##_n_##s, Bits<E> - 1), QShlByTop<E>(), &R::r);     \
        Run1<B##_t>(F1N(vshr##q##_n_##s, 1), ShrBy1<E>(), &R::r);                   \
        Run1<B##_t>(F1N(vshr##q##_n_##s, Bits<E>), ShrByAll<E>(), &R::r);           \
        Run1<B##_t>(F1N(vrshr##q##_n_##s, 1), RShrBy1<E>(), &R::r);                 \
        Run1<B##_t>(F1N(vrshr##q##_n_##s, Bits<E>), RShrByAll<E>(), &R::r);         \
        Run2<B##_t>(F2N(vsra##q##_n_##s, 1), SraBy1<E>(), &AccRow<E>::r);           \
        Run2<B##_t>(F2N(vsra##q##_n_##s, Bits<E>), SraByAll<E>(), &AccRow<E>::r);   \
        Run2<B##_t>(F2N(vrsra##q##_n_##s, 1), RSraBy1<E>(), &AccRow<E>::r);         \
        Run2<B##_t>(F2N(vrsra##q##_n_##s, Bits<E>), RSraByAll<E>(), &AccRow<E>::r); \
    }();
// Signed to unsigned saturating left shift.
template <class E, class U = std::make_unsigned_t<E>>
Tab<NRow<E, U>> QShluRows(int n) {
    if (n == 0) return {{-1, 0}, {Mx<E>, U(Mx<E>)}, {Mn<E>, 0}, {0, 0}};
    if (n == 1) return {{Mx<E>, U(Mx<U> - 1)}, {kHalf<E>, kTop<U>}, {-5, 0}};
    return {{1, kTop<U>}, {2, Mx<U>}, {-1, 0}};  // n = bits - 1
}
#define SHIFT_QSHLU(q, s, B, E)                                                                    \
    Run1<B##_t>(F1N(vqshlu##q##_n_##s, 0), QShluRows<E>(0), &NRow<E, std::make_unsigned_t<E>>::r); \
    Run1<B##_t>(F1N(vqshlu##q##_n_##s, 1), QShluRows<E>(1), &NRow<E, std::make_unsigned_t<E>>::r); \
    Run1<B##_t>(F1N(vqshlu##q##_n_##s, Bits<E> - 1), QShluRows<E>(2),                              \
                &NRow<E, std::make_unsigned_t<E>>::r);
TEST(NeonShift, ByImmediate) {
    T_INT(SHIFT_IMM)
    T_SINT(SHIFT_QSHLU)
}

// Narrowing shifts: W lanes to N lanes, counts 1 and the narrow width h.
template <class W, class N>
Tab<NRow<W, N>> NarrowShiftRows(int op, bool by_h) {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>), wmx = Mx<W>, wmn = Mn<W>;
    constexpr N hi = Mx<N>, lo = Mn<N>;
    enum { kShrn, kRShrn, kQShrn, kQRShrn };
    if constexpr (Signed<W>) {
        switch (op * 2 + by_h) {
            case kShrn * 2:
                return {{wmx, -1}, {wmn, 0}, {-1, -1}, {6, 3}};
            case kShrn * 2 + 1:
                return {{wmx, hi}, {wmn, lo}, {-1, -1}, {W(nmx + 1), 0}};
            case kRShrn * 2:
                return {{1, 1}, {wmx, 0}, {-1, 0}, {-3, -1}};
            case kRShrn * 2 + 1:
                return {{wmx, lo}, {wmn, lo}, {nmx, 0}, {W(nmx + 1), 1}};
            case kQShrn * 2:
                return {{wmx, hi},
                        {wmn, lo},
                        {-1, -1},
                        {6, 3},
                        {W(2 * nmx + 1), hi},
                        {W(2 * nmx + 2), hi},
                        {W(2 * nmn), lo},
                        {W(2 * nmn - 2), lo}};
            case kQShrn * 2 + 1:
                return {{wmx, hi}, {wmn, lo}, {-1, -1}};
            case kQRShrn * 2:
                return {{wmx, hi},
                        {-1, 0},
                        {-3, -1},
                        {W(2 * nmx), hi},
                        {W(2 * nmx + 1), hi},
                        {W(2 * nmn - 1), lo},
                        {W(2 * nmn - 2), lo}};
            default:
                return {{wmx, hi}, {wmn, lo}, {-1, 0}};
        }
    } else {
        switch (op * 2 + by_h) {
            case kShrn * 2:
                return {{wmx, hi}, {6, 3}, {W(nmx + 1), kTop<N>}};
            case kShrn * 2 + 1:
                return {{wmx, hi}, {nmx, 0}, {W(nmx + 1), 1}};
            case kRShrn * 2:
                return {{wmx, 0}, {3, 2}, {1, 1}};
            case kRShrn * 2 + 1:
                return {{wmx, 0}, {W(nmx / 2), 0}, {W(nmx / 2 + 1), 1}};
            case kQShrn * 2:
                return {{wmx, hi}, {W(2 * nmx + 1), hi}, {W(2 * nmx + 2), hi}, {6, 3}};
            case kQShrn * 2 + 1:
                return {{wmx, hi}, {nmx, 0}};
            case kQRShrn * 2:
                return {{wmx, hi},
                        {W(2 * nmx), hi},
                        {W(2 * nmx - 1), hi},
                        {3, 2},
                        {W(2 * nmx + 1), hi}};
            default:
                return {{wmx, hi}, {nmx, 1}, {W(nmx / 2), 0}};
        }
    }
}
// Signed W to unsigned N.
template <class W, class N>
Tab<NRow<W, N>> NarrowShiftUnsignedRows(bool round, bool by_h) {
    constexpr W umx = W(Mx<N>), wmx = Mx<W>, wmn = Mn<W>;
    constexpr N hi = Mx<N>;
    if (!round && !by_h)
        return {{-1, 0}, {wmx, hi}, {W(2 * umx + 1), hi}, {W(2 * umx + 2), hi}, {6, 3}, {wmn, 0}};
    if (!round) return {{wmx, N(hi / 2)}, {wmn, 0}, {W(umx + 1), 1}};
    if (!by_h)
        return {{-1, 0}, {-2, 0}, {W(2 * umx + 1), hi}, {W(2 * umx), hi}, {W(2 * umx - 1), hi},
                {3, 2}};
    return {{wmx, N(hi / 2 + 1)}, {wmn, 0}, {umx, 1}, {W(umx / 2), 0}};
}
template <class N, class W>
Tab<NRow<N, W>> ShllRows(int n) {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<N>) {
        if (n == 0) return {{Mn<N>, nmn}, {-1, -1}, {Mx<N>, nmx}};
        if (n == 1) return {{-1, -2}, {Mx<N>, W(2 * nmx)}, {Mn<N>, W(2 * nmn)}};
        return {{Mn<N>, Mn<W>}, {1, W(2 * nmx + 2)}, {-1, W(-(2 * nmx + 2))}};  // n = h
    } else {
        if (n == 0) return {{Mx<N>, nmx}, {kTop<N>, W(kTop<N>)}, {0, 0}};
        if (n == 1) return {{Mx<N>, W(2 * nmx)}, {1, 2}};
        return {{1, W(nmx + 1)}, {Mx<N>, W(Mx<W> - nmx)}};
    }
}
#define NARROW_SHIFT(ns, ws, ND, NQ, WQ, WD, NE, WE)                                          \
    [&] {                                                                                     \
        using R = NRow<WE, NE>;                                                               \
        Run1<WQ##_t>(F1N(vshrn_n_##ws, 1), NarrowShiftRows<WE, NE>(0, false), &R::r);         \
        Run1<WQ##_t>(F1N(vshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE>(0, true), &R::r);   \
        Run1<WQ##_t>(F1N(vrshrn_n_##ws, 1), NarrowShiftRows<WE, NE>(1, false), &R::r);        \
        Run1<WQ##_t>(F1N(vrshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE>(1, true), &R::r);  \
        Run1<WQ##_t>(F1N(vqshrn_n_##ws, 1), NarrowShiftRows<WE, NE>(2, false), &R::r);        \
        Run1<WQ##_t>(F1N(vqshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE>(2, true), &R::r);  \
        Run1<WQ##_t>(F1N(vqrshrn_n_##ws, 1), NarrowShiftRows<WE, NE>(3, false), &R::r);       \
        Run1<WQ##_t>(F1N(vqrshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE>(3, true), &R::r); \
        Run1<ND##_t>(F1N(vshll_n_##ns, 0), ShllRows<NE, WE>(0), &NRow<NE, WE>::r);            \
        Run1<ND##_t>(F1N(vshll_n_##ns, 1), ShllRows<NE, WE>(1), &NRow<NE, WE>::r);            \
        Run1<ND##_t>(F1N(vshll_n_##ns, Bits<NE>), ShllRows<NE, WE>(2), &NRow<NE, WE>::r);     \
    }();
#define NARROW_SHIFT_U(ws, WQ, ND, NQ, WE, NE)                                                    \
    [&] {                                                                                         \
        using R = NRow<WE, NE>;                                                                   \
        Run1<WQ##_t>(F1N(vqshrun_n_##ws, 1), NarrowShiftUnsignedRows<WE, NE>(false, false),       \
                     &R::r);                                                                      \
        Run1<WQ##_t>(F1N(vqshrun_n_##ws, Bits<NE>), NarrowShiftUnsignedRows<WE, NE>(false, true), \
                     &R::r);                                                                      \
        Run1<WQ##_t>(F1N(vqrshrun_n_##ws, 1), NarrowShiftUnsignedRows<WE, NE>(true, false),       \
                     &R::r);                                                                      \
        Run1<WQ##_t>(F1N(vqrshrun_n_##ws, Bits<NE>), NarrowShiftUnsignedRows<WE, NE>(true, true), \
                     &R::r);                                                                      \
    }();
TEST(NeonShift, NarrowingAndWidening) {
    T_WIDEN(NARROW_SHIFT)
    T_NARROW_U(NARROW_SHIFT_U)
}

// ================================ widening and narrowing ========================================

template <class W, class N>
struct MovnRow {
    W a;
    N movn, qmovn;
};
template <class W, class N>
Tab<MovnRow<W, N>> MovnRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<W>)
        return {{Mx<W>, -1, Mx<N>},         {Mn<W>, 0, Mn<N>},          {-1, -1, -1},
                {W(nmx + 1), Mn<N>, Mx<N>}, {W(nmn - 1), Mx<N>, Mn<N>}, {nmx, Mx<N>, Mx<N>}};
    else
        return {{Mx<W>, Mx<N>, Mx<N>}, {W(nmx + 1), 0, Mx<N>}, {nmx, Mx<N>, Mx<N>}, {0, 0, 0}};
}
template <class N, class W>
struct WidenRow {
    N a, b;
    W addl, subl;
};
template <class N, class W>
Tab<WidenRow<N, W>> WidenRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<N>)
        return {{Mx<N>, Mx<N>, W(2 * nmx), 0},
                {Mn<N>, Mn<N>, W(2 * nmn), 0},
                {Mn<N>, Mx<N>, -1, W(nmn - nmx)},
                {Mx<N>, Mn<N>, -1, W(nmx - nmn)}};
    else
        return {{Mx<N>, Mx<N>, W(2 * nmx), 0},
                {0, Mx<N>, nmx, W(W(0) - nmx)},
                {5, 3, 8, 2},
                {kTop<N>, 0, W(kTop<N>), W(kTop<N>)}};
}
template <class W, class N>
struct WideAddRow {
    W a;
    N b;
    W addw, subw;
};
template <class W, class N>
Tab<WideAddRow<W, N>> WideAddRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<N>)
        return {{Mx<W>, 1, Mn<W>, W(Mx<W> - 1)},
                {Mn<W>, -1, Mx<W>, W(Mn<W> + 1)},
                {0, Mn<N>, nmn, W(-nmn)},
                {7, -2, 5, 9}};
    else
        return {{Mx<W>, 1, 0, W(Mx<W> - 1)}, {0, Mx<N>, nmx, W(W(0) - nmx)}};
}
template <class W, class N>
struct MullRow {
    W a;
    N b, c;
    W mull /* b * c */, mlal, mlsl;
};
template <class W, class N>
Tab<MullRow<W, N>> MullRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<N>) {
        constexpr W p = W(nmn * nmn), p2 = W(nmn * nmx);
        return {{0, Mn<N>, Mn<N>, p, p, W(-p)},
                {Mx<W>, 1, 1, 1, Mn<W>, W(Mx<W> - 1)},
                {Mn<W>, 1, 1, 1, W(Mn<W> + 1), Mx<W>},
                {5, Mn<N>, Mx<N>, p2, W(5 + p2), W(5 - p2)},
                {0, -1, 1, -1, -1, 1}};
    } else {
        constexpr W p = W(nmx * nmx);
        return {{0, Mx<N>, Mx<N>, p, p, W(W(0) - p)},
                {Mx<W>, 1, 1, 1, 0, W(Mx<W> - 1)},
                {3, 4, 5, 20, 23, W(W(3) - W(20))}};
    }
}
template <class N, class W>
struct MullView {
    N a, b;
    W r;
};
template <class N, class W>
Tab<MullView<N, W>> MullPairs() {
    Tab<MullView<N, W>> v;
    for (const auto& r : MullRows<W, N>()) v.push_back({r.b, r.c, r.mull});
    return v;
}
// Lanes spread over the edge values, differently in the two halves of a 128-bit vector.
template <class V>
V EdgeVec(int shift = 0) {
    using E = Elem<V>;
    const E edges[] = {Mn<E>, Mx<E>,        kOnes<E>,     0,        1, kTop<E>,
                       5,     E(Mx<E> - 3), E(Mn<E> + 7), kHalf<E>, 2};
    constexpr int ne = int(sizeof edges / sizeof edges[0]);
    std::vector<E> v;
    for (int i = 0; i < Lanes<V>; ++i) v.push_back(edges[(i * 3 + shift) % ne]);
    return Load<V>(v.data());
}
#define WIDEN(ns, ws, ND, NQ, WQ, WD, NE, WE)                                                     \
    [&] {                                                                                         \
        SCOPED_TRACE(#ns);                                                                        \
        /* vmovl: sign or zero extension, checked on the narrow edge values */                    \
        const ND##_t nd = EdgeVec<ND##_t>(0), nd2 = EdgeVec<ND##_t>(4);                           \
        std::vector<WE> ext;                                                                      \
        for (auto x : Get(nd)) ext.push_back(WE(x));                                              \
        ExpectLanes("vmovl", vmovl_##ns(nd), ext);                                                \
        Run1<WQ##_t>(F1(vmovn_##ws), MovnRows<WE, NE>(), &MovnRow<WE, NE>::movn);                 \
        Run1<WQ##_t>(F1(vqmovn_##ws), MovnRows<WE, NE>(), &MovnRow<WE, NE>::qmovn);               \
        Run2<ND##_t>(F2(vaddl_##ns), WidenRows<NE, WE>(), &WidenRow<NE, WE>::addl);               \
        Run2<ND##_t>(F2(vsubl_##ns), WidenRows<NE, WE>(), &WidenRow<NE, WE>::subl);               \
        Run2<WQ##_t, ND##_t>(F2(vaddw_##ns), WideAddRows<WE, NE>(), &WideAddRow<WE, NE>::addw);   \
        Run2<WQ##_t, ND##_t>(F2(vsubw_##ns), WideAddRows<WE, NE>(), &WideAddRow<WE, NE>::subw);   \
        Run2<ND##_t>(F2(vmull_##ns), MullPairs<NE, WE>(), &MullView<NE, WE>::r);                  \
        Run3<WQ##_t, ND##_t, ND##_t>(F3(vmlal_##ns), MullRows<WE, NE>(), &MullRow<WE, NE>::mlal); \
        Run3<WQ##_t, ND##_t, ND##_t>(F3(vmlsl_##ns), MullRows<WE, NE>(), &MullRow<WE, NE>::mlsl); \
        /* _high forms take the upper half of their 128-bit operands */                           \
        const NQ##_t q1 = EdgeVec<NQ##_t>(1), q2 = EdgeVec<NQ##_t>(6);                            \
        const WQ##_t acc = EdgeVec<WQ##_t>(2);                                                    \
        const ND##_t h1 = vget_high_##ns(q1), h2 = vget_high_##ns(q2);                            \
        ExpectLanes("vmovl_high", vmovl_high_##ns(q1), Get(vmovl_##ns(h1)));                      \
        ExpectLanes("vaddl_high", vaddl_high_##ns(q1, q2), Get(vaddl_##ns(h1, h2)));              \
        ExpectLanes("vsubl_high", vsubl_high_##ns(q1, q2), Get(vsubl_##ns(h1, h2)));              \
        ExpectLanes("vaddw_high", vaddw_high_##ns(acc, q2), Get(vaddw_##ns(acc, h2)));            \
        ExpectLanes("vsubw_high", vsubw_high_##ns(acc, q2), Get(vsubw_##ns(acc, h2)));            \
        ExpectLanes("vmull_high", vmull_high_##ns(q1, q2), Get(vmull_##ns(h1, h2)));              \
        ExpectLanes("vmlal_high", vmlal_high_##ns(acc, q1, q2), Get(vmlal_##ns(acc, h1, h2)));    \
        ExpectLanes("vmlsl_high", vmlsl_high_##ns(acc, q1, q2), Get(vmlsl_##ns(acc, h1, h2)));    \
        ExpectLanes("vshll_high_n", vshll_high_n_##ns(q1, 1), Get(vshll_n_##ns(h1, 1)));          \
        std::vector<NE> lo_hi;                                                                    \
        for (auto x : Get(nd2)) lo_hi.push_back(x);                                               \
        for (auto x : Get(vmovn_##ws(acc))) lo_hi.push_back(x);                                   \
        ExpectLanes("vmovn_high", vmovn_high_##ws(nd2, acc), lo_hi);                              \
        lo_hi.resize(Lanes<ND##_t>);                                                              \
        for (auto x : Get(vqmovn_##ws(acc))) lo_hi.push_back(x);                                  \
        ExpectLanes("vqmovn_high", vqmovn_high_##ws(nd2, acc), lo_hi);                            \
        /* pairwise widening adds: lane j is x[2j] + x[2j+1] in the wide type */                  \
        std::vector<WE> pq, pd, padq, padd;                                                       \
        const auto xq = Get(q1);                                                                  \
        const auto xd = Get(nd);                                                                  \
        const auto aq = Get(acc);                                                                 \
        const WD##_t accd = vget_low_##ws(acc);                                                   \
        for (int j = 0; j < Lanes<WQ##_t>; ++j) {                                                 \
            pq.push_back(WE(WE(xq[2 * j]) + WE(xq[2 * j + 1])));                                  \
            padq.push_back(WrapAdd(aq[size_t(j)], pq.back()));                                    \
        }                                                                                         \
        for (int j = 0; j < Lanes<WD##_t>; ++j) {                                                 \
            pd.push_back(WE(WE(xd[2 * j]) + WE(xd[2 * j + 1])));                                  \
            padd.push_back(WrapAdd(aq[size_t(j)], pd.back()));                                    \
        }                                                                                         \
        ExpectLanes("vpaddlq", vpaddlq_##ns(q1), pq);                                             \
        ExpectLanes("vpaddl", vpaddl_##ns(nd), pd);                                               \
        ExpectLanes("vpadalq", vpadalq_##ns(acc, q1), padq);                                      \
        ExpectLanes("vpadal", vpadal_##ns(accd, nd), padd);                                       \
        /* across-vector widening sum: no wrap-around */                                          \
        EXPECT_EQ(vaddlvq_##ns(vdupq_n_##ns(Mx<NE>)), WE(Lanes<NQ##_t>* WE(Mx<NE>)));             \
        EXPECT_EQ(vaddlvq_##ns(vdupq_n_##ns(Mn<NE>)), WE(Lanes<NQ##_t>* WE(Mn<NE>)));             \
        EXPECT_EQ(vaddlv_##ns(vdup_n_##ns(Mx<NE>)), WE(Lanes<ND##_t>* WE(Mx<NE>)));               \
        EXPECT_EQ(vaddlv_##ns(vdup_n_##ns(Mn<NE>)), WE(Lanes<ND##_t>* WE(Mn<NE>)));               \
    }();
template <class W, class N>
Tab<NRow<W, N>> QMovunRows() {
    constexpr W umx = W(Mx<N>);
    return {{-1, 0}, {Mn<W>, 0}, {umx, Mx<N>}, {W(umx + 1), Mx<N>}, {Mx<W>, Mx<N>}, {5, 5}};
}
#define NARROW_U(ws, WQ, ND, NQ, WE, NE)                                        \
    [&] {                                                                       \
        Run1<WQ##_t>(F1(vqmovun_##ws), QMovunRows<WE, NE>(), &NRow<WE, NE>::r); \
        const ND##_t lo = EdgeVec<ND##_t>(3);                                   \
        const WQ##_t a = EdgeVec<WQ##_t>(5);                                    \
        std::vector<NE> lo_hi;                                                  \
        for (auto x : Get(lo)) lo_hi.push_back(x);                              \
        for (auto x : Get(vqmovun_##ws(a))) lo_hi.push_back(x);                 \
        ExpectLanes("vqmovun_high_" #ws, vqmovun_high_##ws(lo, a), lo_hi);      \
    }();
// By-scalar and by-lane widening multiplies against a plain wide-integer reference.
#define WIDEN_LANE(ns, ws, ND, NQ, WQ, WD, NE, WE)                                            \
    [&] {                                                                                     \
        SCOPED_TRACE(#ns);                                                                    \
        const ND##_t a = EdgeVec<ND##_t>(0), v = EdgeVec<ND##_t>(5);                          \
        const NQ##_t vq = EdgeVec<NQ##_t>(7);                                                 \
        const WQ##_t acc = EdgeVec<WQ##_t>(1);                                                \
        const NE x = vget_lane_##ns(v, Lanes<ND##_t> - 1),                                    \
                 y = vgetq_lane_##ns(vq, Lanes<NQ##_t> - 1);                                  \
        auto mull = [&](NE k) {                                                               \
            std::vector<WE> r;                                                                \
            for (auto e : Get(a)) r.push_back(WE(WE(e) * WE(k)));                             \
            return r;                                                                         \
        };                                                                                    \
        auto mlal = [&](NE k) {                                                               \
            std::vector<WE> r = mull(k);                                                      \
            for (size_t i = 0; i < r.size(); ++i) r[i] = WrapAdd(Get(acc)[i], r[i]);          \
            return r;                                                                         \
        };                                                                                    \
        ExpectLanes("vmull_n", vmull_n_##ns(a, Mn<NE>), mull(Mn<NE>));                        \
        ExpectLanes("vmull_lane", vmull_lane_##ns(a, v, Lanes<ND##_t> - 1), mull(x));         \
        ExpectLanes("vmull_laneq", vmull_laneq_##ns(a, vq, Lanes<NQ##_t> - 1), mull(y));      \
        ExpectLanes("vmlal_n", vmlal_n_##ns(acc, a, Mx<NE>), mlal(Mx<NE>));                   \
        ExpectLanes("vmlal_lane", vmlal_lane_##ns(acc, a, v, Lanes<ND##_t> - 1), mlal(x));    \
        ExpectLanes("vmlal_laneq", vmlal_laneq_##ns(acc, a, vq, Lanes<NQ##_t> - 1), mlal(y)); \
    }();
TEST(NeonWiden, WidenNarrowMultiply){T_WIDEN(WIDEN) T_NARROW_U(NARROW_U) T_WIDEN16_32(WIDEN_LANE)}
// ---- by-scalar and by-lane multiplies (f32, 16/32-bit integers), small exact values -------------
#define MUL_LANE(s, QB, DB, E)                                                              \
    [&] {                                                                                   \
        using Q = QB##_t;                                                                   \
        using D = DB##_t;                                                                   \
        constexpr int nq = Lanes<Q>, nd = Lanes<D>;                                         \
        SCOPED_TRACE(#s);                                                                   \
        const Q a = SeqVec<Q>(1), b = SeqVec<Q>(3), vq = SeqVec<Q>(10);                     \
        const D ad = SeqVec<D>(1), bd = SeqVec<D>(3), vd = SeqVec<D>(20);                   \
        const E kq = E(10 + nq - 1), kd = E(20 + nd - 1); /* last lane of vq, vd */         \
        auto ref = [](auto x, auto y, E k,                                                  \
                      int sign) { /* x + sign * y * k, lanewise */                          \
                                  std::vector<E> r;                                         \
                                  const auto gx = Get(x), gy = Get(y);                      \
                                  for (size_t i = 0; i < gx.size(); ++i)                    \
                                      r.push_back(E(gx[i] + E(sign) * gy[i] * k));          \
                                  return r;                                                 \
        };                                                                                  \
        const Q zq = vdupq_n_##s(0);                                                        \
        const D zd = vdup_n_##s(0);                                                         \
        ExpectLanes("vmulq_n", vmulq_n_##s(b, E(7)), ref(zq, b, E(7), 1));                  \
        ExpectLanes("vmul_n", vmul_n_##s(bd, E(7)), ref(zd, bd, E(7), 1));                  \
        ExpectLanes("vmulq_lane", vmulq_lane_##s(b, vd, nd - 1), ref(zq, b, kd, 1));        \
        ExpectLanes("vmulq_laneq", vmulq_laneq_##s(b, vq, nq - 1), ref(zq, b, kq, 1));      \
        ExpectLanes("vmul_lane", vmul_lane_##s(bd, vd, nd - 1), ref(zd, bd, kd, 1));        \
        ExpectLanes("vmul_laneq", vmul_laneq_##s(bd, vq, nq - 1), ref(zd, bd, kq, 1));      \
        ExpectLanes("vmlaq_n", vmlaq_n_##s(a, b, E(7)), ref(a, b, E(7), 1));                \
        ExpectLanes("vmla_n", vmla_n_##s(ad, bd, E(7)), ref(ad, bd, E(7), 1));              \
        ExpectLanes("vmlsq_n", vmlsq_n_##s(a, b, E(7)), ref(a, b, E(7), -1));               \
        ExpectLanes("vmls_n", vmls_n_##s(ad, bd, E(7)), ref(ad, bd, E(7), -1));             \
        ExpectLanes("vmlaq_lane", vmlaq_lane_##s(a, b, vd, nd - 1), ref(a, b, kd, 1));      \
        ExpectLanes("vmlaq_laneq", vmlaq_laneq_##s(a, b, vq, nq - 1), ref(a, b, kq, 1));    \
        ExpectLanes("vmla_lane", vmla_lane_##s(ad, bd, vd, nd - 1), ref(ad, bd, kd, 1));    \
        ExpectLanes("vmla_laneq", vmla_laneq_##s(ad, bd, vq, nq - 1), ref(ad, bd, kq, 1));  \
        ExpectLanes("vmlsq_lane", vmlsq_lane_##s(a, b, vd, nd - 1), ref(a, b, kd, -1));     \
        ExpectLanes("vmlsq_laneq", vmlsq_laneq_##s(a, b, vq, nq - 1), ref(a, b, kq, -1));   \
        ExpectLanes("vmls_lane", vmls_lane_##s(ad, bd, vd, nd - 1), ref(ad, bd, kd, -1));   \
        ExpectLanes("vmls_laneq", vmls_laneq_##s(ad, bd, vq, nq - 1), ref(ad, bd, kq, -1)); \
    }();
TEST(NeonWiden, ByScalarAndLane) {
    T_MULN_PAIRS(MUL_LANE)
}

// ---- saturating doubling multiply high ----------------------------------------------------------
template <class E>
struct DoublingRow {
    E a, b, qdmulh, qrdmulh;
};
template <class E>
Tab<DoublingRow<E>> DoublingRows() {
    return {
        {Mn<E>, Mn<E>, Mx<E>, Mx<E>},  // the one product that saturates
        {Mn<E>, Mx<E>, E(-Mx<E>), E(-Mx<E>)},
        {Mx<E>, Mx<E>, E(Mx<E> - 1), E(Mx<E> - 1)},
        {1, 1, 0, 0},
        {-1, 1, -1, 0},
        {Mn<E>, 1, -1, -1},
        {kHalf<E>, 1, 0, 1},       // 2ab = 2^(bits-1): exactly half, rounds up
        {E(-kHalf<E>), 1, -1, 0},  // -half rounds towards +inf
        {kHalf<E>, 2, 1, 1},
        {Mn<E>, -1, 1, 1},
    };
}
#define DOUBLING(s, QB, DB, E)                                                                 \
    [&] {                                                                                      \
        using R = DoublingRow<E>;                                                              \
        Run2<QB##_t>(F2(vqdmulhq_##s), DoublingRows<E>(), &R::qdmulh);                         \
        Run2<DB##_t>(F2(vqdmulh_##s), DoublingRows<E>(), &R::qdmulh);                          \
        Run2<QB##_t>(F2(vqrdmulhq_##s), DoublingRows<E>(), &R::qrdmulh);                       \
        Run2<DB##_t>(F2(vqrdmulh_##s), DoublingRows<E>(), &R::qrdmulh);                        \
        /* scalar and lane forms: every row's b broadcast */                                   \
        for (const R& r : DoublingRows<E>()) {                                                 \
            const QB##_t a = vdupq_n_##s(r.a),                                                 \
                         bq = vsetq_lane_##s(r.b, vdupq_n_##s(0), Lanes<QB##_t> - 1);          \
            const DB##_t ad = vdup_n_##s(r.a),                                                 \
                         bd = vset_lane_##s(r.b, vdup_n_##s(0), Lanes<DB##_t> - 1);            \
            const std::vector<E> wq(Lanes<QB##_t>, r.qdmulh), wd(Lanes<DB##_t>, r.qdmulh);     \
            const std::vector<E> rq(Lanes<QB##_t>, r.qrdmulh), rd(Lanes<DB##_t>, r.qrdmulh);   \
            ExpectLanes("vqdmulhq_n", vqdmulhq_n_##s(a, r.b), wq);                             \
            ExpectLanes("vqdmulh_n", vqdmulh_n_##s(ad, r.b), wd);                              \
            ExpectLanes("vqrdmulhq_n", vqrdmulhq_n_##s(a, r.b), rq);                           \
            ExpectLanes("vqrdmulh_n", vqrdmulh_n_##s(ad, r.b), rd);                            \
            ExpectLanes("vqdmulhq_lane", vqdmulhq_lane_##s(a, bd, Lanes<DB##_t> - 1), wq);     \
            ExpectLanes("vqdmulhq_laneq", vqdmulhq_laneq_##s(a, bq, Lanes<QB##_t> - 1), wq);   \
            ExpectLanes("vqdmulh_lane", vqdmulh_lane_##s(ad, bd, Lanes<DB##_t> - 1), wd);      \
            ExpectLanes("vqdmulh_laneq", vqdmulh_laneq_##s(ad, bq, Lanes<QB##_t> - 1), wd);    \
            ExpectLanes("vqrdmulhq_lane", vqrdmulhq_lane_##s(a, bd, Lanes<DB##_t> - 1), rq);   \
            ExpectLanes("vqrdmulhq_laneq", vqrdmulhq_laneq_##s(a, bq, Lanes<QB##_t> - 1), rq); \
            ExpectLanes("vqrdmulh_lane", vqrdmulh_lane_##s(ad, bd, Lanes<DB##_t> - 1), rd);    \
            ExpectLanes("vqrdmulh_laneq", vqrdmulh_laneq_##s(ad, bq, Lanes<QB##_t> - 1), rd);  \
        }                                                                                      \
    }();
TEST(NeonSaturate, DoublingMultiplyHigh) {
    DOUBLING(s16, int16x8, int16x4, int16_t)
    DOUBLING(s32, int32x4, int32x2, int32_t)
}

// ====================================== float ===================================================

const float kQa = F(0x7fc00001), kQb = F(0x7fc00002);    // quiet NaNs with payloads
const float kSa = F(0x7f800003), kSb = F(0xff800004);    // signalling NaNs
const float kSaQ = F(0x7fc00003), kSbQ = F(0xffc00004);  // ... made quiet

struct FArithRow {
    float a, b, add, sub, mul, div, abd;
};
Tab<FArithRow> FArithRows() {
    const float N = kAnyNaN;
    return {
        {1, 2, 3, -1, 2, 0.5f, 1},
        {0.0f, -0.0f, 0.0f, 0.0f, -0.0f, N, 0.0f},
        {-0.0f, -0.0f, -0.0f, 0.0f, 0.0f, N, 0.0f},
        {-0.0f, 0.0f, 0.0f, -0.0f, -0.0f, N, 0.0f},
        {kInf, -kInf, N, kInf, -kInf, N, kInf},
        {kInf, kInf, kInf, N, kInf, N, N},
        {kMaxF, kMaxF, kInf, 0.0f, kInf, 1, 0.0f},
        {kDenMin, kDenMin, F(2), 0.0f, 0.0f, 1, 0.0f},
        // ties to even at 1 + 2^-24 and 1 + 3 * 2^-24
        {1, F(0x33800000), 1, F(0x3f7fffff), F(0x33800000), F(0x4b800000), F(0x3f7fffff)},
        {F(0x3f800001), F(0x33800000), F(0x3f800002), 1, F(0x33800001), F(0x4b800001), 1},
        {kQa, 1, N, N, N, N, N},
        {1, 3, 4, -2, 3, F(0x3eaaaaab), 2},
        {-1, 0.0f, -1, -1, -0.0f, -kInf, 1},
        // denormal results: 1.5 * 2^-150 rounds up to 2^-149, 2^-150 ties to 0
        {F(0x1a400000), F(0x1a000000), F(0x1aa00000), F(0x19800000), kDenMin, 1.5f, F(0x19800000)},
        {F(0x1a000000), F(0x1a000000), F(0x1a800000), 0.0f, 0.0f, 1, 0.0f},
    };
}
struct FUnaryRow {
    float a, sqrt, neg, abs;
};
Tab<FUnaryRow> FUnaryRows() {
    const float N = kAnyNaN;
    return {
        {4, 2, -4, 4},
        {-0.0f, -0.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, -0.0f, 0.0f},
        {-1, N, 1, 1},
        {kInf, kInf, -kInf, kInf},
        {-kInf, N, kInf, kInf},
        {2, F(0x3fb504f3), -2, 2},
        {F(2), F(0x1a800000), F(0x80000002), F(2)},  // sqrt(2^-148) = 2^-74
        // neg and abs only touch the sign bit, NaNs included (and not made quiet)
        {kQa, N, F(0xffc00001), kQa},
        {kSb, N, F(0x7f800004), F(0x7f800004)},
    };
}
#define FLOAT_ARITH(q, s, B, E)                                      \
    Run2<B##_t>(F2(vadd##q##_f32), FArithRows(), &FArithRow::add);   \
    Run2<B##_t>(F2(vsub##q##_f32), FArithRows(), &FArithRow::sub);   \
    Run2<B##_t>(F2(vmul##q##_f32), FArithRows(), &FArithRow::mul);   \
    Run2<B##_t>(F2(vdiv##q##_f32), FArithRows(), &FArithRow::div);   \
    Run2<B##_t>(F2(vabd##q##_f32), FArithRows(), &FArithRow::abd);   \
    Run1<B##_t>(F1(vsqrt##q##_f32), FUnaryRows(), &FUnaryRow::sqrt); \
    Run1<B##_t>(F1(vneg##q##_f32), FUnaryRows(), &FUnaryRow::neg);   \
    Run1<B##_t>(F1(vabs##q##_f32), FUnaryRows(), &FUnaryRow::abs);
TEST(NeonFloat, Arithmetic) { T_F32(FLOAT_ARITH) }

// Fused (one rounding) against multiply-then-add (two roundings).
struct FmaRow {
    float a, b, c, fma /* a + b*c */, fms /* a - b*c */, mla, mls;
};
Tab<FmaRow> FmaRows() {
    const float N = kAnyNaN;
    const float p = F(0x3f800800);  // 1 + 2^-12; p*p = 1 + 2^-11 + 2^-24
    return {
        {F(0xbf801000), p, p, F(0x33800000), F(0xc0001000), 0.0f, F(0xc0001000)},
        {-kMaxF, kMaxF, 2, kMaxF, -kInf, kInf, -kInf},  // the fused product does not overflow
        {-0.0f, 0.0f, 1, 0.0f, -0.0f, 0.0f, -0.0f},
        {-0.0f, -0.0f, 1, -0.0f, 0.0f, -0.0f, 0.0f},
        {1, kInf, 0.0f, N, N, N, N},
        {kInf, 1, -kInf, N, kInf, N, kInf},
        {1, 2, 3, 7, -5, 7, -5},
        // 2^-149 +- 2^-150: ties in the fused sum, the separate product rounds to 0 first
        {kDenMin, F(0x1a000000), F(0x1a000000), F(2), 0.0f, kDenMin, kDenMin},
    };
}
#define FLOAT_FMA(q, s, B, E)                                \
    Run3<B##_t>(F3(vfma##q##_f32), FmaRows(), &FmaRow::fma); \
    Run3<B##_t>(F3(vfms##q##_f32), FmaRows(), &FmaRow::fms); \
    Run3<B##_t>(F3(vmla##q##_f32), FmaRows(), &FmaRow::mla); \
    Run3<B##_t>(F3(vmls##q##_f32), FmaRows(), &FmaRow::mls);
TEST(NeonFloat, FusedAndSeparateMultiplyAdd) {
    T_F32(FLOAT_FMA)
    // Scalar and lane forms are fused too; the lane picked is the last one.
    for (const FmaRow& r : FmaRows()) {
        const float32x4_t a = vdupq_n_f32(r.a), b = vdupq_n_f32(r.b);
        const float32x2_t ad = vdup_n_f32(r.a), bd = vdup_n_f32(r.b);
        const float32x4_t cq = vsetq_lane_f32(r.c, vdupq_n_f32(5), 3);
        const float32x2_t cd = vset_lane_f32(r.c, vdup_n_f32(5), 1);
        const std::vector<float> fq(4, r.fma), fd(2, r.fma), sq(4, r.fms), sd(2, r.fms);
        ExpectLanes("vfmaq_n_f32", vfmaq_n_f32(a, b, r.c), fq);
        ExpectLanes("vfma_n_f32", vfma_n_f32(ad, bd, r.c), fd);
        ExpectLanes("vfmsq_n_f32", vfmsq_n_f32(a, b, r.c), sq);
        ExpectLanes("vfms_n_f32", vfms_n_f32(ad, bd, r.c), sd);
        ExpectLanes("vfmaq_lane_f32", vfmaq_lane_f32(a, b, cd, 1), fq);
        ExpectLanes("vfmaq_laneq_f32", vfmaq_laneq_f32(a, b, cq, 3), fq);
        ExpectLanes("vfma_lane_f32", vfma_lane_f32(ad, bd, cd, 1), fd);
        ExpectLanes("vfma_laneq_f32", vfma_laneq_f32(ad, bd, cq, 3), fd);
        ExpectLanes("vfmsq_lane_f32", vfmsq_lane_f32(a, b, cd, 1), sq);
        ExpectLanes("vfmsq_laneq_f32", vfmsq_laneq_f32(a, b, cq, 3), sq);
        ExpectLanes("vfms_lane_f32", vfms_lane_f32(ad, bd, cd, 1), sd);
        ExpectLanes("vfms_laneq_f32", vfms_laneq_f32(ad, bd, cq, 3), sd);
        ExpectLanes("vmlaq_n_f32", vmlaq_n_f32(a, b, r.c), std::vector<float>(4, r.mla));
        ExpectLanes("vmlsq_n_f32", vmlsq_n_f32(a, b, r.c), std::vector<float>(4, r.mls));
        ExpectLanes("vmlaq_laneq_f32", vmlaq_laneq_f32(a, b, cq, 3), std::vector<float>(4, r.mla));
        ExpectLanes("vmla_lane_f32", vmla_lane_f32(ad, bd, cd, 1), std::vector<float>(2, r.mla));
    }
}

// FMAX/FMIN propagate NaNs (first signalling, else first quiet, made quiet) and order -0 < +0;
// FMAXNM/FMINNM let a number win over a single quiet NaN.
struct MinMaxRow {
    float a, b, max, min, maxnm, minnm;
};
Tab<MinMaxRow> MinMaxRows() {
    return {
        {1, 2, 2, 1, 2, 1},
        {-0.0f, 0.0f, 0.0f, -0.0f, 0.0f, -0.0f},
        {0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f},
        {kQa, 1, kQa, kQa, 1, 1},
        {1, kQa, kQa, kQa, 1, 1},
        {kSa, 1, kSaQ, kSaQ, kSaQ, kSaQ},
        {1, kSb, kSbQ, kSbQ, kSbQ, kSbQ},
        {kQa, kSb, kSbQ, kSbQ, kSbQ, kSbQ},
        {kSa, kSb, kSaQ, kSaQ, kSaQ, kSaQ},
        {kQa, kQb, kQa, kQa, kQa, kQa},
        {kQb, kQa, kQb, kQb, kQb, kQb},
        {kQa, -kInf, kQa, kQa, -kInf, -kInf},
        {kQa, kInf, kQa, kQa, kInf, kInf},
        {-kInf, kInf, kInf, -kInf, kInf, -kInf},
        {kDenMin, -kDenMin, kDenMin, -kDenMin, kDenMin, -kDenMin},
        {F(0xffc00005), 3, F(0xffc00005), F(0xffc00005), 3, 3},
    };
}
#define FLOAT_MINMAX(q, s, B, E)                                       \
    Run2<B##_t>(F2(vmax##q##_f32), MinMaxRows(), &MinMaxRow::max);     \
    Run2<B##_t>(F2(vmin##q##_f32), MinMaxRows(), &MinMaxRow::min);     \
    Run2<B##_t>(F2(vmaxnm##q##_f32), MinMaxRows(), &MinMaxRow::maxnm); \
    Run2<B##_t>(F2(vminnm##q##_f32), MinMaxRows(), &MinMaxRow::minnm);
TEST(NeonFloat, MinMax){T_F32(FLOAT_MINMAX)}

TEST(NeonFloat, PairwiseAndAcross) {
    const float N = kAnyNaN;
    const float a4[4] = {1, kQa, -0.0f, 0.0f}, b4[4] = {3, -kInf, 2, kSa};
    const float32x4_t a = vld1q_f32(a4), b = vld1q_f32(b4);
    ExpectLanes("vpmaxq_f32", vpmaxq_f32(a, b), {kQa, 0.0f, 3, kSaQ});
    ExpectLanes("vpminq_f32", vpminq_f32(a, b), {kQa, -0.0f, -kInf, kSaQ});
    ExpectLanes("vpmaxnmq_f32", vpmaxnmq_f32(a, b), {1, 0.0f, 3, kSaQ});
    ExpectLanes("vpminnmq_f32", vpminnmq_f32(a, b), {1, -0.0f, -kInf, kSaQ});
    ExpectLanes("vpaddq_f32", vpaddq_f32(a, b), {N, 0.0f, -kInf, N});
    const float32x2_t ad = vget_low_f32(a), bd = vget_high_f32(a);
    ExpectLanes("vpmax_f32", vpmax_f32(ad, bd), {kQa, 0.0f});
    ExpectLanes("vpmin_f32", vpmin_f32(ad, bd), {kQa, -0.0f});
    ExpectLanes("vpmaxnm_f32", vpmaxnm_f32(ad, bd), {1, 0.0f});
    ExpectLanes("vpminnm_f32", vpminnm_f32(ad, bd), {1, -0.0f});
    ExpectLanes("vpadd_f32", vpadd_f32(ad, vld1_f32(b4)), {N, -kInf});

    // Across-vector reductions combine halves recursively: op(op(e0, e1), op(e2, e3)).
    struct Row {
        std::vector<float> v;
        float maxv, minv, maxnmv, minnmv, addv;
    };
    const float big = F(0x62800000);  // 2^70: (big + 1) + (-big + 1) = 0, unlike any other order
    const std::vector<Row> rows = {
        {{1, 5, -3, 2}, 5, -3, 5, -3, 5},
        {{big, 1, -big, 1}, big, -big, big, -big, 0.0f},
        {{kQa, 1, 2, kQb}, kQa, kQa, 2, 1, N},
        // the signalling NaN is quiet after the first step, so maxnm/minnm drop it in the second
        {{1, kSa, kQb, 2}, kSaQ, kSaQ, 2, 2, N},
        {{-0.0f, 0.0f, 0.0f, -0.0f}, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f},
        {{-kInf, -kInf, -kInf, -kInf}, -kInf, -kInf, -kInf, -kInf, -kInf},
        {{kQa, 1}, kQa, kQa, 1, 1, N},
        {{-0.0f, 0.0f}, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f},
        {{3, -2}, 3, -2, 3, -2, 1},
    };
    for (const Row& r : rows) {
        if (r.v.size() == 4) {
            const float32x4_t v = vld1q_f32(r.v.data());
            EXPECT_TRUE(Same(r.maxv, vmaxvq_f32(v))) << "vmaxvq_f32 " << Str(vmaxvq_f32(v));
            EXPECT_TRUE(Same(r.minv, vminvq_f32(v))) << "vminvq_f32 " << Str(vminvq_f32(v));
            EXPECT_TRUE(Same(r.maxnmv, vmaxnmvq_f32(v))) << "vmaxnmvq_f32 " << Str(vmaxnmvq_f32(v));
            EXPECT_TRUE(Same(r.minnmv, vminnmvq_f32(v))) << "vminnmvq_f32 " << Str(vminnmvq_f32(v));
            EXPECT_TRUE(Same(r.addv, vaddvq_f32(v))) << "vaddvq_f32 " << Str(vaddvq_f32(v));
        } else {
            const float32x2_t v = vld1_f32(r.v.data());
            EXPECT_TRUE(Same(r.maxv, vmaxv_f32(v))) << "vmaxv_f32 " << Str(vmaxv_f32(v));
            EXPECT_TRUE(Same(r.minv, vminv_f32(v))) << "vminv_f32 " << Str(vminv_f32(v));
            EXPECT_TRUE(Same(r.maxnmv, vmaxnmv_f32(v))) << "vmaxnmv_f32 " << Str(vmaxnmv_f32(v));
            EXPECT_TRUE(Same(r.minnmv, vminnmv_f32(v))) << "vminnmv_f32 " << Str(vminnmv_f32(v));
            EXPECT_TRUE(Same(r.addv, vaddv_f32(v))) << "vaddv_f32 " << Str(vaddv_f32(v));
        }
    }
}

struct FCmpRow {
    float a, b;
    uint32_t eq, gt, ge, lt, le, agt, age, alt, ale;
};
Tab<FCmpRow> FCmpRows() {
    const uint32_t T = ~0u;
    return {
        {1, 2, 0, 0, 0, T, T, 0, 0, T, T},       {2, 1, 0, T, T, 0, 0, T, T, 0, 0},
        {2, 2, T, 0, T, 0, T, 0, T, 0, T},       {-0.0f, 0.0f, T, 0, T, 0, T, 0, T, 0, T},
        {kQa, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},     {1, kSa, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {kInf, kInf, T, 0, T, 0, T, 0, T, 0, T}, {-kInf, kInf, 0, 0, 0, T, T, 0, T, 0, T},
        {-3, 2, 0, 0, 0, T, T, T, T, 0, 0},      {kDenMin, 0.0f, 0, T, T, 0, 0, T, T, 0, 0},
    };
}
struct FZeroRow {
    float a;
    uint32_t eqz, gtz, gez, ltz, lez;
};
Tab<FZeroRow> FZeroRows() {
    const uint32_t T = ~0u;
    return {{0.0f, T, 0, T, 0, T}, {-0.0f, T, 0, T, 0, T}, {1, 0, T, T, 0, 0},
            {-1, 0, 0, 0, T, T},   {kQa, 0, 0, 0, 0, 0},   {-kDenMin, 0, 0, 0, T, T},
            {kInf, 0, T, T, 0, 0}};
}
#define FLOAT_COMPARE(q, s, B, E)                                 \
    Run2<B##_t>(F2(vceq##q##_f32), FCmpRows(), &FCmpRow::eq);     \
    Run2<B##_t>(F2(vcgt##q##_f32), FCmpRows(), &FCmpRow::gt);     \
    Run2<B##_t>(F2(vcge##q##_f32), FCmpRows(), &FCmpRow::ge);     \
    Run2<B##_t>(F2(vclt##q##_f32), FCmpRows(), &FCmpRow::lt);     \
    Run2<B##_t>(F2(vcle##q##_f32), FCmpRows(), &FCmpRow::le);     \
    Run2<B##_t>(F2(vcagt##q##_f32), FCmpRows(), &FCmpRow::agt);   \
    Run2<B##_t>(F2(vcage##q##_f32), FCmpRows(), &FCmpRow::age);   \
    Run2<B##_t>(F2(vcalt##q##_f32), FCmpRows(), &FCmpRow::alt);   \
    Run2<B##_t>(F2(vcale##q##_f32), FCmpRows(), &FCmpRow::ale);   \
    Run1<B##_t>(F1(vceqz##q##_f32), FZeroRows(), &FZeroRow::eqz); \
    Run1<B##_t>(F1(vcgtz##q##_f32), FZeroRows(), &FZeroRow::gtz); \
    Run1<B##_t>(F1(vcgez##q##_f32), FZeroRows(), &FZeroRow::gez); \
    Run1<B##_t>(F1(vcltz##q##_f32), FZeroRows(), &FZeroRow::ltz); \
    Run1<B##_t>(F1(vclez##q##_f32), FZeroRows(), &FZeroRow::lez);
TEST(NeonFloat, Compare) { T_F32(FLOAT_COMPARE) }

// ---- rounding and conversion --------------------------------------------------------------------
struct RoundRow {
    float a, n /* ties even */, z, m, p, away;
};
Tab<RoundRow> RoundRows() {
    const float m0 = -0.0f, h = F(0x3effffff);  // 0.49999997
    return {
        {0.5f, 0.0f, 0.0f, 0.0f, 1, 1},
        {-0.5f, m0, m0, -1, m0, -1},
        {1.5f, 2, 1, 1, 2, 2},
        {2.5f, 2, 2, 2, 3, 3},
        {-2.5f, -2, -2, -3, -2, -3},
        {-1.5f, -2, -1, -2, -1, -2},
        {h, 0.0f, 0.0f, 0.0f, 1, 0.0f},
        {8388607.5f, 8388608, 8388607, 8388607, 8388608, 8388608},
        {8388609, 8388609, 8388609, 8388609, 8388609, 8388609},
        {F(0x7149f2ca), F(0x7149f2ca), F(0x7149f2ca), F(0x7149f2ca), F(0x7149f2ca), F(0x7149f2ca)},
        {kInf, kInf, kInf, kInf, kInf, kInf},
        {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf},
        {m0, m0, m0, m0, m0, m0},
        {kDenMin, 0.0f, 0.0f, 0.0f, 1, 0.0f},
        {-kDenMin, m0, m0, -1, m0, m0},
        // NaNs come back quiet with their payload
        {kQa, kQa, kQa, kQa, kQa, kQa},
        {F(0x7f800005), F(0x7fc00005), F(0x7fc00005), F(0x7fc00005), F(0x7fc00005), F(0x7fc00005)},
        {F(0xff812345), F(0xffc12345), F(0xffc12345), F(0xffc12345), F(0xffc12345), F(0xffc12345)},
    };
}
#define FLOAT_ROUND(q, s, B, E)                                 \
    Run1<B##_t>(F1(vrndn##q##_f32), RoundRows(), &RoundRow::n); \
    Run1<B##_t>(F1(vrndi##q##_f32), RoundRows(), &RoundRow::n); \
    Run1<B##_t>(F1(vrndx##q##_f32), RoundRows(), &RoundRow::n); \
    Run1<B##_t>(F1(vrnd##q##_f32), RoundRows(), &RoundRow::z);  \
    Run1<B##_t>(F1(vrndm##q##_f32), RoundRows(), &RoundRow::m); \
    Run1<B##_t>(F1(vrndp##q##_f32), RoundRows(), &RoundRow::p); \
    Run1<B##_t>(F1(vrnda##q##_f32), RoundRows(), &RoundRow::away);
TEST(NeonFloat, RoundToIntegral) { T_F32(FLOAT_ROUND) }

struct ToIntRow {
    float a;
    int32_t z, n, away, m, p;
    uint32_t uz, un, uaway, um, up;
};
Tab<ToIntRow> ToIntRows() {
    const int32_t MX = INT32_MAX, MN = INT32_MIN;
    const uint32_t UX = UINT32_MAX;
    return {
        // float: truncate, nearest-even, nearest-away, floor, ceil; then the same to u32
        {0.5f, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1},
        {1.5f, 1, 2, 2, 1, 2, 1, 2, 2, 1, 2},
        {2.5f, 2, 2, 3, 2, 3, 2, 2, 3, 2, 3},
        {-0.5f, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0},
        {-1.5f, -1, -2, -2, -2, -1, 0, 0, 0, 0, 0},
        {-2.5f, -2, -2, -3, -3, -2, 0, 0, 0, 0, 0},
        {1.9f, 1, 2, 2, 1, 2, 1, 2, 2, 1, 2},
        {-1.9f, -1, -2, -2, -2, -1, 0, 0, 0, 0, 0},
        {F(0x3effffff), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {-0.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {kDenMin, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {-kDenMin, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0},
        {8388607.5f, 8388607, 8388608, 8388608, 8388607, 8388608, 8388607, 8388608, 8388608,
         8388607, 8388608},
        {F(0x4effffff), 2147483520, 2147483520, 2147483520, 2147483520, 2147483520, 2147483520u,
         2147483520u, 2147483520u, 2147483520u, 2147483520u},
        {2147483648.0f, MX, MX, MX, MX, MX, 2147483648u, 2147483648u, 2147483648u, 2147483648u,
         2147483648u},
        {-2147483648.0f, MN, MN, MN, MN, MN, 0, 0, 0, 0, 0},
        {F(0xcf000001), MN, MN, MN, MN, MN, 0, 0, 0, 0, 0},
        {F(0x4f7fffff), MX, MX, MX, MX, MX, 4294967040u, 4294967040u, 4294967040u, 4294967040u,
         4294967040u},
        {4294967296.0f, MX, MX, MX, MX, MX, UX, UX, UX, UX, UX},
        {kInf, MX, MX, MX, MX, MX, UX, UX, UX, UX, UX},
        {-kInf, MN, MN, MN, MN, MN, 0, 0, 0, 0, 0},
        {kQa, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {F(0xffc00000), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
}
#define TO_INT(q, FB, SB, UB)                                            \
    Run1<FB##_t>(F1(vcvt##q##_s32_f32), ToIntRows(), &ToIntRow::z);      \
    Run1<FB##_t>(F1(vcvtn##q##_s32_f32), ToIntRows(), &ToIntRow::n);     \
    Run1<FB##_t>(F1(vcvta##q##_s32_f32), ToIntRows(), &ToIntRow::away);  \
    Run1<FB##_t>(F1(vcvtm##q##_s32_f32), ToIntRows(), &ToIntRow::m);     \
    Run1<FB##_t>(F1(vcvtp##q##_s32_f32), ToIntRows(), &ToIntRow::p);     \
    Run1<FB##_t>(F1(vcvt##q##_u32_f32), ToIntRows(), &ToIntRow::uz);     \
    Run1<FB##_t>(F1(vcvtn##q##_u32_f32), ToIntRows(), &ToIntRow::un);    \
    Run1<FB##_t>(F1(vcvta##q##_u32_f32), ToIntRows(), &ToIntRow::uaway); \
    Run1<FB##_t>(F1(vcvtm##q##_u32_f32), ToIntRows(), &ToIntRow::um);    \
    Run1<FB##_t>(F1(vcvtp##q##_u32_f32), ToIntRows(), &ToIntRow::up);
template <class I>
struct ToFloatRow {
    I a;
    float r;
};
Tab<ToFloatRow<int32_t>> FromS32Rows() {
    return {
        {0, 0.0f},
        {-1, -1},
        {INT32_MAX, 2147483648.0f},
        {INT32_MIN, -2147483648.0f},
        {16777217, 16777216},  // tie: even mantissa below
        {16777219, 16777220},  // tie: even mantissa above
        {-16777217, -16777216},
        {2147483455, F(0x4efffffe)},  // 65 above 2^31 - 256: rounds down
        {2147483584, 2147483648.0f},  // tie at 2^31 - 64
    };
}
Tab<ToFloatRow<uint32_t>> FromU32Rows() {
    return {
        {0, 0.0f},
        {UINT32_MAX, 4294967296.0f},
        {0x80000000u, 2147483648.0f},
        {0xffffff80u, 4294967296.0f},  // tie: rounds to even 2^32
        {0xffffff7fu, F(0x4f7fffff)},
        {0xfffffe80u, F(0x4f7ffffe)},  // tie: even below
        {16777217, 16777216},
        {0x7fffffc0u, 2147483648.0f},
    };
}
#define FROM_INT(q, FB, SB, UB)                                                                  \
    Run1<SB##_t>(F1(vcvt##q##_f32_s32), FromS32Rows(), &ToFloatRow<int32_t>::r);                 \
    Run1<UB##_t>(F1(vcvt##q##_f32_u32), FromU32Rows(), &ToFloatRow<uint32_t>::r);                \
    Run1<SB##_t>(                                                                                \
        F1N(vcvt##q##_n_f32_s32, 1),                                                             \
        Tab<ToFloatRow<int32_t>>{{1, 0.5f}, {-1, -0.5f}, {3, 1.5f}, {INT32_MAX, 1073741824.0f}}, \
        &ToFloatRow<int32_t>::r);                                                                \
    Run1<SB##_t>(                                                                                \
        F1N(vcvt##q##_n_f32_s32, 32),                                                            \
        Tab<ToFloatRow<int32_t>>{{1, F(0x2f800000)}, {INT32_MIN, -0.5f}, {INT32_MAX, 0.5f}},     \
        &ToFloatRow<int32_t>::r);                                                                \
    Run1<UB##_t>(F1N(vcvt##q##_n_f32_u32, 1),                                                    \
                 Tab<ToFloatRow<uint32_t>>{{3, 1.5f}, {UINT32_MAX, 2147483648.0f}},              \
                 &ToFloatRow<uint32_t>::r);                                                      \
    Run1<UB##_t>(F1N(vcvt##q##_n_f32_u32, 32),                                                   \
                 Tab<ToFloatRow<uint32_t>>{{UINT32_MAX, 1}, {1, F(0x2f800000)}},                 \
                 &ToFloatRow<uint32_t>::r);
template <class I>
struct FixedRow {
    float a;
    I r;
};
#define TO_FIXED(q, FB, SB, UB)                                                                    \
    Run1<FB##_t>(F1N(vcvt##q##_n_s32_f32, 1),                                                      \
                 Tab<FixedRow<int32_t>>{{0.75f, 1},                                                \
                                        {-0.75f, -1},                                              \
                                        {1073741824.0f, INT32_MAX},                                \
                                        {-1073741824.0f, INT32_MIN},                               \
                                        {kQa, 0},                                                  \
                                        {0.25f, 0}},                                               \
                 &FixedRow<int32_t>::r);                                                           \
    Run1<FB##_t>(                                                                                  \
        F1N(vcvt##q##_n_s32_f32, 31),                                                              \
        Tab<FixedRow<int32_t>>{{1, INT32_MAX}, {-1, INT32_MIN}, {0.5f, 1073741824}, {kDenMin, 0}}, \
        &FixedRow<int32_t>::r);                                                                    \
    Run1<FB##_t>(                                                                                  \
        F1N(vcvt##q##_n_u32_f32, 1),                                                               \
        Tab<FixedRow<uint32_t>>{{0.75f, 1}, {-0.75f, 0}, {2147483648.0f, UINT32_MAX}, {kQa, 0}},   \
        &FixedRow<uint32_t>::r);                                                                   \
    Run1<FB##_t>(F1N(vcvt##q##_n_u32_f32, 32),                                                     \
                 Tab<FixedRow<uint32_t>>{{0.5f, 2147483648u}, {1, UINT32_MAX}, {-kDenMin, 0}},     \
                 &FixedRow<uint32_t>::r);
TEST(NeonFloat, Convert) {
    TO_INT(q, float32x4, int32x4, uint32x4)
    TO_INT(, float32x2, int32x2, uint32x2)
    FROM_INT(q, float32x4, int32x4, uint32x4)
    FROM_INT(, float32x2, int32x2, uint32x2)
    TO_FIXED(q, float32x4, int32x4, uint32x4)
    TO_FIXED(, float32x2, int32x2, uint32x2)
}

// ============================== reciprocal estimates and steps ==================================
// Bit patterns of FPRecipEstimate / FPRSqrtEstimate with FPCR.FZ = 0, DN = 0, round to nearest:
// zeros, infinities, NaNs (made quiet, payload kept), denormals on both sides of 2^-128 (below
// it 1/x overflows to infinity), results that become denormal, and fractions on both sides of
// the 1/256 steps of the estimate tables.
struct EstimateRow {
    uint32_t a, recpe, rsqrte;
};
const Tab<EstimateRow> kEstimates = {
    {0x00000000, 0x7f800000, 0x7f800000},  // +0
    {0x80000000, 0xff800000, 0xff800000},  // -0: rsqrte(-0) = -inf, not NaN
    {0x7f800000, 0x00000000, 0x00000000},  // +inf
    {0xff800000, 0x80000000, 0x7fc00000},  // -inf
    {0x7fc00000, 0x7fc00000, 0x7fc00000},
    {0xffc12345, 0xffc12345, 0xffc12345},
    {0x7f800001, 0x7fc00001, 0x7fc00001},  // signalling NaNs
    {0xff812345, 0xffc12345, 0xffc12345},
    {0x00000001, 0x7f800000, 0x64b48000},  // smallest denormal
    {0x80000001, 0xff800000, 0x7fc00000},
    {0x001fffff, 0x7f800000, 0x5f800000},  // just below 2^-128
    {0x00200000, 0x7f7f8000, 0x5f7f8000},  // 2^-128
    {0x80200000, 0xff7f8000, 0x7fc00000},
    {0x00300000, 0x7f2a8000, 0x5f510000},
    {0x003fffff, 0x7f000000, 0x5f350000},
    {0x00400000, 0x7eff8000, 0x5f348000},  // 2^-127
    {0x00600000, 0x7eaa8000, 0x5f138000},
    {0x007fffff, 0x7e800000, 0x5f000000},  // largest denormal
    {0x00800000, 0x7e7f8000, 0x5eff8000},  // smallest normal
    {0x3f800000, 0x3f7f8000, 0x3f7f8000},  // 1
    {0xbf800000, 0xbf7f8000, 0x7fc00000},  // -1
    {0x3f800001, 0x3f7f8000, 0x3f7f8000},
    {0x3fffffff, 0x3f000000, 0x3f350000},
    {0x40000000, 0x3eff8000, 0x3f348000},  // 2: even exponent for rsqrte
    {0x3fc00000, 0x3f2a8000, 0x3f510000},
    {0x3f7fffff, 0x3f800000, 0x3f800000},
    {0x3f000000, 0x3fff8000, 0x3fb48000},  // 0.5
    {0x40400000, 0x3eaa8000, 0x3f138000},  // 3
    {0x3eaaaaab, 0x40400000, 0x3fde0000},  // 1/3
    {0x42c80000, 0x3c238000, 0x3dcc8000},  // 100
    {0xc2c80000, 0xbc238000, 0x7fc00000},
    {0x3dcccccd, 0x41200000, 0x404a8000},  // 0.1
    {0x3f804000, 0x3f7f8000, 0x3f7f8000},  // steps of the recip table: 1 + 2^-9 ...
    {0x3f807fff, 0x3f7f8000, 0x3f7f8000},
    {0x3f808000, 0x3f7e8000, 0x3f7f8000},  // ... 1 + 2^-8
    {0x3fff0000, 0x3f008000, 0x3f350000},
    {0x3fff8000, 0x3f000000, 0x3f350000},
    {0x7e000000, 0x00ff8000, 0x20348000},
    {0x7e400000, 0x00aa8000, 0x20138000},
    {0x7e7fffff, 0x00800000, 0x20000000},
    {0x7e800000, 0x007fc000, 0x1fff8000},  // 2^126: the reciprocal is denormal
    {0x7effffff, 0x00400000, 0x1fb50000},
    {0x7f000000, 0x003fe000, 0x1fb48000},
    {0x7f7fffff, 0x00200000, 0x1f800000},  // largest finite
    {0xff7fffff, 0x80200000, 0x7fc00000},
    {0xfe800001, 0x807fc000, 0x7fc00000},
};
// URECPE / URSQRTE: the operand is a fixed-point fraction 0.xxx; too small gives all ones.
struct UEstimateRow {
    uint32_t a, recpe, rsqrte;
};
const Tab<UEstimateRow> kUEstimates = {
    {0x00000000, 0xffffffff, 0xffffffff}, {0x00000001, 0xffffffff, 0xffffffff},
    {0x20000000, 0xffffffff, 0xffffffff}, {0x3fffffff, 0xffffffff, 0xffffffff},
    {0x40000000, 0xffffffff, 0xff800000}, {0x5a5a5a5a, 0xffffffff, 0xd7800000},
    {0x60000000, 0xffffffff, 0xd1000000}, {0x7fffffff, 0xffffffff, 0xb5000000},
    {0x80000000, 0xff800000, 0xb4800000}, {0x80800000, 0xfe800000, 0xb4800000},
    {0xbfffffff, 0xab000000, 0x94000000}, {0xc0000000, 0xaa800000, 0x93800000},
    {0xfe000000, 0x81000000, 0x80800000}, {0xffffffff, 0x80000000, 0x80000000},
};
// FRECPS = 2 - a*b and FRSQRTS = (3 - a*b) / 2, each with a single rounding; inf * 0 gives exactly
// 2 or 1.5; a NaN in a comes back with its sign flipped (a is negated first).
struct StepRow {
    uint32_t a, b, recps, rsqrts;
};
const Tab<StepRow> kSteps = {
    {0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000},  // 1, 1
    {0x7f800000, 0x00000000, 0x40000000, 0x3fc00000},  // inf * 0
    {0x00000000, 0x7f800000, 0x40000000, 0x3fc00000},
    {0xff800000, 0x00000000, 0x40000000, 0x3fc00000},
    {0x80000000, 0xff800000, 0x40000000, 0x3fc00000},
    {0x7f800000, 0x3f800000, 0xff800000, 0xff800000},
    {0xff800000, 0xbf800000, 0xff800000, 0xff800000},
    {0x40000000, 0x3f000000, 0x3f800000, 0x3f800000},
    {0x7f7fffff, 0x7f7fffff, 0xff800000, 0xff800000},  // the product overflows
    {0x7f7fffff, 0xff7fffff, 0x7f800000, 0x7f800000},
    {0x5f800000, 0x5f800000, 0xff800000, 0xff000000},  // 3 - 2^128 overflows, its half does not
    {0x00000001, 0x00000001, 0x40000000, 0x3fc00000},
    {0x7fc00001, 0x7f800002, 0x7fc00002, 0x7fc00002},  // signalling b wins
    {0x7f800002, 0x7fc00001, 0xffc00002, 0xffc00002},  // signalling a, negated
    {0xffc00003, 0x3f800000, 0x7fc00003, 0x7fc00003},  // quiet a, negated
    {0x3f800000, 0x7fc00004, 0x7fc00004, 0x7fc00004},
    {0x7f800005, 0x7f800006, 0xffc00005, 0xffc00005},
    {0x3f800001, 0x3f7ffffe, 0x3f800000, 0x3f800000},
    {0x4b800000, 0x34000000, 0x00000000, 0x3f000000},  // exact zero is +0
    {0x40400000, 0x3f800000, 0xbf800000, 0x00000000},
    {0x3fc00000, 0x3fc00000, 0xbe800000, 0x3ec00000},
};
template <class R, class T>
Tab<R> AsFloat(const Tab<T>& rows) {
    Tab<R> r;
    for (const T& t : rows) r.push_back(R{F(t.a), F(t.recpe), F(t.rsqrte)});
    return r;
}
struct FEstimate {
    float a, recpe, rsqrte;
};
struct FStep {
    float a, b, recps, rsqrts;
};
Tab<FStep> StepsAsFloat() {
    Tab<FStep> r;
    for (const StepRow& t : kSteps) r.push_back({F(t.a), F(t.b), F(t.recps), F(t.rsqrts)});
    return r;
}
#define ESTIMATE(q, FB, SB, UB)                                                             \
    Run1<FB##_t>(F1(vrecpe##q##_f32), AsFloat<FEstimate>(kEstimates), &FEstimate::recpe);   \
    Run1<FB##_t>(F1(vrsqrte##q##_f32), AsFloat<FEstimate>(kEstimates), &FEstimate::rsqrte); \
    Run1<UB##_t>(F1(vrecpe##q##_u32), kUEstimates, &UEstimateRow::recpe);                   \
    Run1<UB##_t>(F1(vrsqrte##q##_u32), kUEstimates, &UEstimateRow::rsqrte);                 \
    Run2<FB##_t>(F2(vrecps##q##_f32), StepsAsFloat(), &FStep::recps);                       \
    Run2<FB##_t>(F2(vrsqrts##q##_f32), StepsAsFloat(), &FStep::rsqrts);
TEST(NeonEstimate, ReciprocalAndSquareRoot){ESTIMATE(q, float32x4, int32x4, uint32x4)
                                                ESTIMATE(, float32x2, int32x2, uint32x2)}

TEST(NeonEstimate, NewtonStepsConverge) {
    // What kernels do with the estimates: two steps reach about full precision.
    const float xs[4] = {3.0f, 0.1f, 12345.0f, F(0x00400000)};
    const float32x4_t x = vld1q_f32(xs);
    float32x4_t r = vrecpeq_f32(x);
    r = vmulq_f32(r, vrecpsq_f32(x, r));
    r = vmulq_f32(r, vrecpsq_f32(x, r));
    float32x4_t s = vrsqrteq_f32(x);
    s = vmulq_f32(s, vrsqrtsq_f32(vmulq_f32(x, s), s));
    s = vmulq_f32(s, vrsqrtsq_f32(vmulq_f32(x, s), s));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(Get(r)[size_t(i)] * xs[i], 1.0, 1e-6) << xs[i];
        EXPECT_NEAR(Get(s)[size_t(i)] * std::sqrt(double(xs[i])), 1.0, 1e-6) << xs[i];
    }
}

}  // namespace
