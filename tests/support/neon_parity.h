// Harness of the NEON parity suites (tests/neon_parity*_test.cpp): lane access, case tables and
// the runners that check an intrinsic against them. It builds against the compiler's
// <arm_neon.h> on AArch64 and against our emulation elsewhere, so the same expectations check
// both.
//
// The suites instantiate something for almost every intrinsic, so the harness is written to be
// cheap to compile: the runners see an intrinsic as a plain function pointer and the case rows as
// bytes at known offsets, and expected lanes are fixed-size arrays.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>

#include "ops/arm/neon.h"

#if defined(__clang__)
#define NEON_PARITY_OUT_OF_LINE __attribute__((noinline))
#else
#define NEON_PARITY_OUT_OF_LINE __attribute__((noipa))
#endif

namespace neon_parity {

// ---- vector types: lane type, lane count, mask (unsigned) and shift-count (signed) twins --------
template <class V>
struct Info;
#define NEON_PARITY_INFO(B, E, U, S)                             \
    template <>                                                  \
    struct Info<B##_t> {                                         \
        using Elem = E;                                          \
        using Mask = U##_t;                                      \
        using Count = S##_t;                                     \
        static constexpr int N = int(sizeof(B##_t) / sizeof(E)); \
    };
NEON_PARITY_INFO(float32x4, float, uint32x4, int32x4)
NEON_PARITY_INFO(int8x16, int8_t, uint8x16, int8x16)
NEON_PARITY_INFO(uint8x16, uint8_t, uint8x16, int8x16)
NEON_PARITY_INFO(int16x8, int16_t, uint16x8, int16x8)
NEON_PARITY_INFO(uint16x8, uint16_t, uint16x8, int16x8)
NEON_PARITY_INFO(int32x4, int32_t, uint32x4, int32x4)
NEON_PARITY_INFO(uint32x4, uint32_t, uint32x4, int32x4)
NEON_PARITY_INFO(int64x2, int64_t, uint64x2, int64x2)
NEON_PARITY_INFO(uint64x2, uint64_t, uint64x2, int64x2)
NEON_PARITY_INFO(float32x2, float, uint32x2, int32x2)
NEON_PARITY_INFO(int8x8, int8_t, uint8x8, int8x8)
NEON_PARITY_INFO(uint8x8, uint8_t, uint8x8, int8x8)
NEON_PARITY_INFO(int16x4, int16_t, uint16x4, int16x4)
NEON_PARITY_INFO(uint16x4, uint16_t, uint16x4, int16x4)
NEON_PARITY_INFO(int32x2, int32_t, uint32x2, int32x2)
NEON_PARITY_INFO(uint32x2, uint32_t, uint32x2, int32x2)
NEON_PARITY_INFO(int64x1, int64_t, uint64x1, int64x1)
NEON_PARITY_INFO(uint64x1, uint64_t, uint64x1, int64x1)
#undef NEON_PARITY_INFO

template <class V>
using Elem = typename Info<V>::Elem;
template <class V>
constexpr int Lanes = Info<V>::N;
template <class V>
using Arr = std::array<Elem<V>, size_t(Lanes<V>)>;  // the lanes of a V

// ---- integer constants, short because the tables use them everywhere ----------------------------
template <class E>
constexpr E Mx = std::numeric_limits<E>::max();
template <class E>
constexpr E Mn = std::numeric_limits<E>::min();
template <class E>
constexpr int Bits = int(8 * sizeof(E));
template <class E>
constexpr bool Signed = std::is_signed_v<E>;
template <class E>
constexpr E kTop = Signed<E> ? Mn<E> : E(Mx<E> / 2 + 1);  // only the top bit set
template <class E>
constexpr E kOnes = E(~E(0));
template <class E>
constexpr E kHalf = E(Mx<E> / 2 + 1);  // 2^(bits-2) signed, 2^(bits-1) unsigned
template <class E>
using MaskElem = std::conditional_t<std::is_same_v<E, float>, uint32_t, std::make_unsigned_t<E>>;
template <class E>
constexpr MaskElem<E> kT = MaskElem<E>(~MaskElem<E>(0));  // an all-ones compare result

// ---- floats by bit pattern
// ------------------------------------------------------------------------
inline uint32_t FBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float F(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
// Expected value meaning "some NaN": ordinary arithmetic may return any NaN (x86 and Arm choose
// NaN operands and the default NaN differently). The pattern is a signalling NaN, which no
// instruction returns, so it cannot be mistaken for an exact expectation.
constexpr uint32_t kAnyNaNBits = 0x7fa0a0a0u;
inline const float kAnyNaN = F(kAnyNaNBits);
inline const float kInf = std::numeric_limits<float>::infinity();
inline const float kMaxF = std::numeric_limits<float>::max();
inline const float kDenMin = F(0x00000001);  // 2^-149

// ---- lanes
// -----------------------------------------------------------------------------------------
template <class V>
V Load(const Elem<V>* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
Arr<V> Get(const V& v) {
    Arr<V> a;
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
NEON_PARITY_OUT_OF_LINE void ExpectLanes(const char* what, const V& got, const Arr<V>& want) {
    const Arr<V> g = Get(got);
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_TRUE(Same(want[i], g[i]))
            << what << " lane " << i << ": got " << Str(g[i]) << ", want " << Str(want[i]);
}
// Lanes written out; the count must match the vector's.
template <class V>
NEON_PARITY_OUT_OF_LINE Arr<V> L(std::initializer_list<Elem<V>> l) {
    Arr<V> a{};
    if (l.size() != a.size())
        ADD_FAILURE() << "expected " << a.size() << " lanes, table has " << l.size();
    std::copy(l.begin(), l.begin() + std::min(l.size(), a.size()), a.begin());
    return a;
}
template <class V>
NEON_PARITY_OUT_OF_LINE Arr<V> Strided(int start, int step) {  // start, start + step, ...
    Arr<V> a;
    for (size_t i = 0; i < a.size(); ++i) a[i] = Elem<V>(start + int(i) * step);
    return a;
}
template <class V>
Arr<V> Seq(int start) {
    return Strided<V>(start, 1);
}
template <class V>
V SeqVec(int start) {
    return Load<V>(Seq<V>(start).data());
}
template <class V>
NEON_PARITY_OUT_OF_LINE Arr<V> Fill(Elem<V> x) {
    Arr<V> a;
    a.fill(x);
    return a;
}

// ---- case tables and runners
// --------------------------------------------------------------------- A case row holds the inputs
// a (, b (, c)) and one or more expected columns; the runner is told which column. Rows are packed
// into lanes, wrapping around to fill the last vector, so each row is also checked at another lane
// position.
template <class C>
struct Tab {
    std::array<C, 48> r{};
    size_t n = 0;
    Tab() = default;
    Tab(std::initializer_list<C> l) {
        for (const C& c : l) push_back(c);
    }
    void push_back(const C& c) {
        if (n < r.size())
            r[n++] = c;
        else
            ADD_FAILURE() << "case table full";
    }
    size_t size() const { return n; }
    const C& operator[](size_t i) const { return r[i]; }
    const C* begin() const { return r.data(); }
    const C* end() const { return r.data() + n; }
};

using AnyFn = void (*)();
struct RowBytes {  // where a runner finds its columns
    const unsigned char* rows;
    size_t stride, count, a, b, c, want;
};

template <class VR, class VA, class VB, class VC, int K>
NEON_PARITY_OUT_OF_LINE void RunCore(const char* name, AnyFn fn, const RowBytes& t) {
    constexpr int n = Lanes<VR>;
    static_assert(Lanes<VA> == n && Lanes<VB> == n && Lanes<VC> == n, "lane counts differ");
    for (size_t base = 0; base < t.count; base += n) {
        Elem<VA> a[n] = {};
        Elem<VB> b[n] = {};
        Elem<VC> c[n] = {};
        Elem<VR> w[n] = {};
        for (int i = 0; i < n; ++i) {
            const unsigned char* row = t.rows + (base + size_t(i)) % t.count * t.stride;
            std::memcpy(&a[i], row + t.a, sizeof a[i]);
            if (K >= 2) std::memcpy(&b[i], row + t.b, sizeof b[i]);
            if (K >= 3) std::memcpy(&c[i], row + t.c, sizeof c[i]);
            std::memcpy(&w[i], row + t.want, sizeof w[i]);
        }
        VR r;
        if constexpr (K == 1) r = reinterpret_cast<VR (*)(VA)>(fn)(Load<VA>(a));
        if constexpr (K == 2) r = reinterpret_cast<VR (*)(VA, VB)>(fn)(Load<VA>(a), Load<VB>(b));
        if constexpr (K == 3)
            r = reinterpret_cast<VR (*)(VA, VB, VC)>(fn)(Load<VA>(a), Load<VB>(b), Load<VC>(c));
        const Arr<VR> g = Get(r);
        for (int i = 0; i < n; ++i) {
            if (Same(w[i], g[i])) continue;
            std::string args = Str(a[i]);
            if (K >= 2) args += ", " + Str(b[i]);
            if (K >= 3) args += ", " + Str(c[i]);
            ADD_FAILURE() << name << "(" << args << ") = " << Str(g[i]) << ", want " << Str(w[i]);
        }
    }
}
template <class C, class M>
size_t OffsetOf(M C::*m) {
    const C probe{};
    return size_t(reinterpret_cast<const unsigned char*>(&(probe.*m)) -
                  reinterpret_cast<const unsigned char*>(&probe));
}
template <class M, class E>
constexpr bool kColumnIs = std::is_same_v<std::remove_cv_t<M>, E>;

template <class VR, class VA, class VB, class VC, int K, class C, class R>
NEON_PARITY_OUT_OF_LINE void RunTable(const char* name, AnyFn fn, Tab<C> (*rows)(), R C::*want) {
    static_assert(kColumnIs<decltype(C::a), Elem<VA>> && kColumnIs<R, Elem<VR>>, "column types");
    const Tab<C> t = rows();
    RowBytes b{reinterpret_cast<const unsigned char*>(t.begin()),
               sizeof(C),
               t.size(),
               OffsetOf(&C::a),
               0,
               0,
               OffsetOf(want)};
    if constexpr (K >= 2) {
        static_assert(kColumnIs<decltype(C::b), Elem<VB>>, "column types");
        b.b = OffsetOf(&C::b);
    }
    if constexpr (K >= 3) {
        static_assert(kColumnIs<decltype(C::c), Elem<VC>>, "column types");
        b.c = OffsetOf(&C::c);
    }
    RunCore<VR, VA, VB, VC, K>(name, fn, b);
}
// `op` is a capture-free lambda around the intrinsic (see the F macros); `rows` returns the table.
template <class VA, class Op, class C, class R>
void Run1(const char* name, Op op, Tab<C> (*rows)(), R C::*want) {
    using VR = decltype(op(std::declval<VA>()));
    RunTable<VR, VA, VA, VA, 1>(name, reinterpret_cast<AnyFn>(static_cast<VR (*)(VA)>(op)), rows,
                                want);
}
template <class VA, class VB = VA, class Op, class C, class R>
void Run2(const char* name, Op op, Tab<C> (*rows)(), R C::*want) {
    using VR = decltype(op(std::declval<VA>(), std::declval<VB>()));
    RunTable<VR, VA, VB, VB, 2>(name, reinterpret_cast<AnyFn>(static_cast<VR (*)(VA, VB)>(op)),
                                rows, want);
}
template <class VA, class VB = VA, class VC = VB, class Op, class C, class R>
void Run3(const char* name, Op op, Tab<C> (*rows)(), R C::*want) {
    using VR = decltype(op(std::declval<VA>(), std::declval<VB>(), std::declval<VC>()));
    RunTable<VR, VA, VB, VC, 3>(name, reinterpret_cast<AnyFn>(static_cast<VR (*)(VA, VB, VC)>(op)),
                                rows, want);
}
// Common row shapes: one input and a result; an accumulator, an input and a result.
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
E WrapAdd(E x, E y) {
    using U = std::make_unsigned_t<E>;
    return E(U(U(x) + U(y)));
}

}  // namespace neon_parity

// Wrap an intrinsic for the runners. The _N forms bind the immediate, which must be a constant
// expression as on Arm.
#define F1(fn) #fn, [](auto a) { return fn(a); }
#define F2(fn) #fn, [](auto a, auto b) { return fn(a, b); }
#define F3(fn) #fn, [](auto a, auto b, auto c) { return fn(a, b, c); }
#define F1N(fn, n) #fn ", " #n, [](auto a) { return fn(a, n); }
#define F2N(fn, n) #fn ", " #n, [](auto a, auto b) { return fn(a, b, n); }

// ---- type lists: X(q, sfx, B, E), q the "q" of 128-bit names, B the type without _t ------------
// clang-format off
#define T_F32(X) \
    X(q, f32, float32x4, float) X(, f32, float32x2, float)
#define T_S8_32(X) \
    X(q, s8, int8x16, int8_t)   X(, s8, int8x8, int8_t) \
    X(q, s16, int16x8, int16_t) X(, s16, int16x4, int16_t) \
    X(q, s32, int32x4, int32_t) X(, s32, int32x2, int32_t)
#define T_U8_32(X) \
    X(q, u8, uint8x16, uint8_t)   X(, u8, uint8x8, uint8_t) \
    X(q, u16, uint16x8, uint16_t) X(, u16, uint16x4, uint16_t) \
    X(q, u32, uint32x4, uint32_t) X(, u32, uint32x2, uint32_t)
#define T_S64(X) X(q, s64, int64x2, int64_t) X(, s64, int64x1, int64_t)
#define T_U64(X) X(q, u64, uint64x2, uint64_t) X(, u64, uint64x1, uint64_t)
#define T_Q64(X) X(q, s64, int64x2, int64_t) X(q, u64, uint64x2, uint64_t)
#define T_I8_32(X) T_S8_32(X) T_U8_32(X)
#define T_INT(X) T_I8_32(X) T_S64(X) T_U64(X)
#define T_SINT(X) T_S8_32(X) T_S64(X)
#define T_NO64(X) T_F32(X) T_I8_32(X)
#define T_ALL(X) T_F32(X) T_INT(X)
#define T_W8(X) \
    X(q, s8, int8x16, int8_t) X(, s8, int8x8, int8_t) \
    X(q, u8, uint8x16, uint8_t) X(, u8, uint8x8, uint8_t)
#define T_W16(X) \
    X(q, s16, int16x8, int16_t) X(, s16, int16x4, int16_t) \
    X(q, u16, uint16x8, uint16_t) X(, u16, uint16x4, uint16_t)
#define T_W32(X) \
    X(q, s32, int32x4, int32_t) X(, s32, int32x2, int32_t) \
    X(q, u32, uint32x4, uint32_t) X(, u32, uint32x2, uint32_t) \
    T_F32(X)
// X(sfx, QB, DB, E)
#define T_PAIRS(X) \
    X(f32, float32x4, float32x2, float) \
    X(s8, int8x16, int8x8, int8_t)      X(u8, uint8x16, uint8x8, uint8_t) \
    X(s16, int16x8, int16x4, int16_t)   X(u16, uint16x8, uint16x4, uint16_t) \
    X(s32, int32x4, int32x2, int32_t)   X(u32, uint32x4, uint32x2, uint32_t) \
    X(s64, int64x2, int64x1, int64_t)   X(u64, uint64x2, uint64x1, uint64_t)
#define T_MULN_PAIRS(X) \
    X(f32, float32x4, float32x2, float) \
    X(s16, int16x8, int16x4, int16_t)   X(u16, uint16x8, uint16x4, uint16_t) \
    X(s32, int32x4, int32x2, int32_t)   X(u32, uint32x4, uint32x2, uint32_t)
// X(narrow sfx, wide sfx, narrow D, narrow Q, wide Q, wide D, narrow E, wide E)
#define T_WIDEN16_32(X) \
    X(s16, s32, int16x4, int16x8, int32x4, int32x2, int16_t, int32_t) \
    X(u16, u32, uint16x4, uint16x8, uint32x4, uint32x2, uint16_t, uint32_t) \
    X(s32, s64, int32x2, int32x4, int64x2, int64x1, int32_t, int64_t) \
    X(u32, u64, uint32x2, uint32x4, uint64x2, uint64x1, uint32_t, uint64_t)
#define T_WIDEN(X) \
    X(s8, s16, int8x8, int8x16, int16x8, int16x4, int8_t, int16_t) \
    X(u8, u16, uint8x8, uint8x16, uint16x8, uint16x4, uint8_t, uint16_t) \
    T_WIDEN16_32(X)
// X(wide sfx, wide Q, narrow unsigned D, narrow unsigned Q, wide E, narrow unsigned E)
#define T_NARROW_U(X) \
    X(s16, int16x8, uint8x8, uint8x16, int16_t, uint8_t) \
    X(s32, int32x4, uint16x4, uint16x8, int32_t, uint16_t) \
    X(s64, int64x2, uint32x2, uint32x4, int64_t, uint32_t)
// clang-format on
