// The one NEON header of the kernels.
//
// On AArch64 this is the compiler's <arm_neon.h>. Everywhere else (the x86-64 development build)
// it defines the same intrinsics under the same names and types, computing what the architecture
// computes bit for bit: lane order, wrap-around and saturation, rounding, NaN propagation of the
// min/max/rounding/estimate instructions, and the reciprocal and reciprocal-square-root
// estimates as the Arm pseudo-code defines them, with the floating-point environment Linux gives
// user code (FPCR.FZ = 0, DN = 0, round to nearest even). A kernel thus gives the same bits on
// both builds.
//
// One thing is left to the host: which NaN ordinary arithmetic (add, sub, mul, div, sqrt, fma,
// mla) returns. Arm and x86 pick NaN operands and default NaNs differently; the result is a NaN
// exactly where Arm's is.
//
// Adding an intrinsic to the emulation:
//  - Write the lane semantics once as a template in neon_impl (lane loop over the GCC vector
//    type, or whole-vector operators where they mean the same thing), then instantiate the
//    ACLE names with one of the ZV_DEF_* macros over a type list; X(q, sfx, B, E) entries give
//    the name infix ("q" or empty), the type suffix, the type base (float32x4 for float32x4_t,
//    float32x4x2_t) and the lane type.
//  - Integer arithmetic that may wrap goes through the unsigned view (vt<V>::uvec), so no signed
//    overflow happens. Immediates (lanes, shift counts) are plain int parameters; the AArch64
//    build rejects non-constant or out-of-range ones.
//  - Only use an x86 builtin where it is provably the same operation (IEEE add/mul/sqrt, fma).
//  - Add the name to the parity suite of its family (tests/neon_parity*_test.cpp) with expected
//    values written from the instruction's definition; the AArch64 run under qemu then checks
//    those against the real instructions.
#pragma once

// The one spelling of a forced inline, for the intrinsics below and for the kernels' helpers.
#define ZV_INLINE inline __attribute__((__always_inline__))

#if defined(__aarch64__)

#include <arm_neon.h>

#else  // emulation

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// Sequences of x86 instructions that give the Arm results bit for bit, where the lane loops would
// be several times slower than the instruction they stand for (min/max, the estimates).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__AVX__) && defined(__SSE4_1__)
#include <immintrin.h>
// Both feature tests are needed: the square-root estimate works on four doubles at once (AVX), and
// the byte blend, the 32-bit max and the rounding toward plus infinity are SSE4.1 or later. Code
// under this switch has a portable branch with the same result, so the switch changes speed and
// not values. The widening multiplies, the fused multiply-add and the short NaN test look at their
// own feature macros instead and stay active when this is 0.
#define ZV_X86_SEQUENCES 1
#else
#define ZV_X86_SEQUENCES 0
#endif

#if defined(__FAST_MATH__)
#error "neon.h needs IEEE floating point: do not build with -ffast-math"
#endif

// Declared at global scope, like the vector types below, because kernels use the ACLE names
// unqualified and must compile unchanged against either header.
typedef float float32_t;
typedef double float64_t;

// Declares one vector type and its two-, three- and four-register tuples. The tuples keep the ACLE
// member name `val`, so kernel code such as r.val[1] works on both builds. `bytes` is 16 for a
// full register and 8 for a half one; the lane count is not stated here but follows from bytes /
// sizeof(E). The vector extension gives these types lane subscripts, element-wise operators and
// comparisons that yield all-ones or all-zero integer lanes, which the helpers below rely on.
#define ZV_VECTOR(B, E, bytes)                               \
    typedef E B##_t __attribute__((__vector_size__(bytes))); \
    typedef struct B##x2_t {                                 \
        B##_t val[2];                                        \
    } B##x2_t;                                               \
    typedef struct B##x3_t {                                 \
        B##_t val[3];                                        \
    } B##x3_t;                                               \
    typedef struct B##x4_t {                                 \
        B##_t val[4];                                        \
    } B##x4_t;
// A type added here also needs a ZV_VT row below, because nearly every helper reads its lane count
// and its unsigned view from vt<V>, and the primary template of vt is left undefined so that a
// forgotten row fails to compile.
ZV_VECTOR(float32x4, float, 16)
ZV_VECTOR(int8x16, int8_t, 16)
ZV_VECTOR(uint8x16, uint8_t, 16)
ZV_VECTOR(int16x8, int16_t, 16)
ZV_VECTOR(uint16x8, uint16_t, 16)
ZV_VECTOR(int32x4, int32_t, 16)
ZV_VECTOR(uint32x4, uint32_t, 16)
ZV_VECTOR(int64x2, int64_t, 16)
ZV_VECTOR(uint64x2, uint64_t, 16)
ZV_VECTOR(float32x2, float, 8)
ZV_VECTOR(int8x8, int8_t, 8)
ZV_VECTOR(uint8x8, uint8_t, 8)
ZV_VECTOR(int16x4, int16_t, 8)
ZV_VECTOR(uint16x4, uint16_t, 8)
ZV_VECTOR(int32x2, int32_t, 8)
ZV_VECTOR(uint32x2, uint32_t, 8)
ZV_VECTOR(int64x1, int64_t, 8)
ZV_VECTOR(uint64x1, uint64_t, 8)

namespace zvela {
namespace neon_impl {

// Lane type, lane count, and the unsigned (mask, wrap-around) and signed (shift count) views.
template <class V>
struct vt;
// n comes from the sizes, so int16x8 gives 16 / 2 = 8 and int64x1 gives 1. Each lane count is a
// power of two, which get_lane, set_lane and rev use when they mask or XOR a lane number. uvec and
// svec have the same lane width and count as the type itself, so casting between them only
// relabels bits.
#define ZV_VT(B, E, U, S)                                        \
    template <>                                                  \
    struct vt<B##_t> {                                           \
        typedef E elem;                                          \
        typedef U##_t uvec;                                      \
        typedef S##_t svec;                                      \
        static constexpr int n = int(sizeof(B##_t) / sizeof(E)); \
    };
// Signed, unsigned and float types of one width share the same uvec and svec. That lets a
// comparison of any of them return the unsigned mask type the ACLE names promise, and lets
// unsigned lanes take signed shift counts.
ZV_VT(float32x4, float, uint32x4, int32x4)
ZV_VT(int8x16, int8_t, uint8x16, int8x16)
ZV_VT(uint8x16, uint8_t, uint8x16, int8x16)
ZV_VT(int16x8, int16_t, uint16x8, int16x8)
ZV_VT(uint16x8, uint16_t, uint16x8, int16x8)
ZV_VT(int32x4, int32_t, uint32x4, int32x4)
ZV_VT(uint32x4, uint32_t, uint32x4, int32x4)
ZV_VT(int64x2, int64_t, uint64x2, int64x2)
ZV_VT(uint64x2, uint64_t, uint64x2, int64x2)
ZV_VT(float32x2, float, uint32x2, int32x2)
ZV_VT(int8x8, int8_t, uint8x8, int8x8)
ZV_VT(uint8x8, uint8_t, uint8x8, int8x8)
ZV_VT(int16x4, int16_t, uint16x4, int16x4)
ZV_VT(uint16x4, uint16_t, uint16x4, int16x4)
ZV_VT(int32x2, int32_t, uint32x2, int32x2)
ZV_VT(uint32x2, uint32_t, uint32x2, int32x2)
ZV_VT(int64x1, int64_t, uint64x1, int64x1)
ZV_VT(uint64x1, uint64_t, uint64x1, int64x1)
#undef ZV_VT

// Integer lane types: range, and an unsigned type of at least int's width to wrap in.
template <class E>
struct lim;
// wtype is never narrower than 32 bits, because smaller unsigned types promote back to signed int
// in an expression and would lose the defined wrap-around. is_signed is derived from the lower
// bound: it is false exactly for the rows whose LO is 0. bits is the lane width that the shift
// helpers compare their counts with.
#define ZV_LIM(E, W, LO, HI)                            \
    template <>                                         \
    struct lim<E> {                                     \
        typedef W wtype;                                \
        static constexpr E lo = LO, hi = HI;            \
        static constexpr int bits = int(8 * sizeof(E)); \
        static constexpr bool is_signed = (LO) != 0;    \
    };
ZV_LIM(int8_t, uint32_t, INT8_MIN, INT8_MAX)
ZV_LIM(uint8_t, uint32_t, 0, UINT8_MAX)
ZV_LIM(int16_t, uint32_t, INT16_MIN, INT16_MAX)
ZV_LIM(uint16_t, uint32_t, 0, UINT16_MAX)
ZV_LIM(int32_t, uint32_t, INT32_MIN, INT32_MAX)
ZV_LIM(uint32_t, uint32_t, 0, UINT32_MAX)
ZV_LIM(int64_t, uint64_t, INT64_MIN, INT64_MAX)
ZV_LIM(uint64_t, uint64_t, 0, UINT64_MAX)
#undef ZV_LIM

// ---- whole-vector building blocks ------------------------------------------------------------

template <class V, class E>
ZV_INLINE V load(const E* p) {
    // Copying bytes rather than dereferencing a V* means p needs only the alignment of its element
    // type and no aliasing rule is broken. Exactly sizeof(V) bytes are read, so the caller must
    // have that many. E need not be the lane type: vcreate passes a uint64_t and gets its bytes as
    // lanes, with lane 0 in the lowest bits on a little-endian host.
    V r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
// Counterpart of load with the same freedom of alignment. It writes sizeof(V) bytes whatever E is,
// so an 8-byte vector leaves everything past the eighth byte alone.
template <class V, class E>
ZV_INLINE void store(E* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
// Lane 0 shuffled into every lane: the compiler then emits one broadcast (from memory when x is
// a load) where a lane loop can become a chain of inserts.
template <class V, class E>
ZV_INLINE V dup(E x) {
#if defined(__clang__)
    // clang (the fuzzing build) has no __builtin_shuffle; speed does not matter there.
    V r;
    for (int i = 0; i < vt<V>::n; ++i) r[i] = x;
    return r;
#else
    V r = {};
    r[0] = x;
    // The shuffle mask has to be an integer vector with the lane width and count of V, which uvec
    // is even for float lanes. All its lanes are zero, so each result lane picks lane 0, the only
    // one that was filled with x.
    return __builtin_shuffle(r, typename vt<V>::uvec{});
#endif
}
// Lane numbers are immediates on Arm; the mask only keeps a wrong one from reading outside.
template <class V>
ZV_INLINE typename vt<V>::elem get_lane(V v, int lane) {
    // The mask works because n is a power of two: lane 5 of a four-lane vector would read lane 1,
    // and for a one-lane vector the index is always 0.
    return v[lane & (vt<V>::n - 1)];
}
// v arrives by value, so the caller's vector is untouched and the changed copy is returned. The
// load-one-lane and set-lane intrinsics both come here, which is why their other lanes keep the
// old contents.
template <class V, class E>
ZV_INLINE V set_lane(V v, E x, int lane) {
    v[lane & (vt<V>::n - 1)] = x;
    return v;
}
template <class V, class M>
ZV_INLINE V select(M m, V a, V b) {  // bitwise: a where m is set
    // Goes through the unsigned view because float vectors have no bitwise operators. A comparison
    // mask picks whole lanes, but a mixed mask is honoured bit by bit as BSL does: m = 0x0f, a =
    // 0xab, b = 0xcd gives 0x0b | 0xc0 = 0xcb. NaN payloads and zero signs pass through unchanged
    // since no arithmetic takes place.
    typedef typename vt<V>::uvec U;
    return (V)(((U)m & (U)a) | (~(U)m & (U)b));
}
// For integer lanes only. Two's complement gives signed and unsigned sums the same bits, so int8
// 127 + 1 becomes -128 with no signed overflow. On a float vector the casts would add bit
// patterns, which is why the float versions of vadd and vsub are instantiated from a separate
// macro that uses the plain operators.
template <class V>
ZV_INLINE V add(V a, V b) {
    typedef typename vt<V>::uvec U;
    return (V)((U)a + (U)b);
}
template <class V>
ZV_INLINE V sub(V a, V b) {
    typedef typename vt<V>::uvec U;
    return (V)((U)a - (U)b);
}
// Keeps the low half of each product, which is the same for signed and unsigned lanes: int8 100 *
// 3 = 300 leaves 44. The widening multiplies call it on lanes that were already widened, where the
// low half is the full product.
template <class V>
ZV_INLINE V mul(V a, V b) {
    typedef typename vt<V>::uvec U;
    return (V)((U)a * (U)b);
}
// The most negative value negates to itself. Float lanes use fneg_v instead, because negating
// their bit pattern as an integer would not flip just the sign.
template <class V>
ZV_INLINE V neg(V a) {
    typedef typename vt<V>::uvec U;
    return (V)(-(U)a);
}
// Takes the first sizeof(D) bytes, which hold lanes 0 to n/2 - 1. D must be half the size of Q;
// the pairing comes from the ZV_PAIRS and widening rows that call it.
template <class D, class Q>
ZV_INLINE D low(Q a) {
    D r;
    std::memcpy(&r, &a, sizeof r);
    return r;
}
// Starts copying at offset sizeof(D), so the second half's first lane becomes lane 0 of the
// result. Together with low it splits a register that combine can join again without change.
template <class D, class Q>
ZV_INLINE D high(Q a) {
    D r;
    std::memcpy(&r, reinterpret_cast<const char*>(&a) + sizeof r, sizeof r);
    return r;
}
// r is left uninitialised on purpose: the two copies cover it completely when Q is exactly twice
// D. The first argument lands in the low lanes, so combine(low(a), high(a)) gives a back.
template <class Q, class D>
ZV_INLINE Q combine(D lo, D hi) {
    Q r;
    std::memcpy(&r, &lo, sizeof lo);
    std::memcpy(reinterpret_cast<char*>(&r) + sizeof lo, &hi, sizeof hi);
    return r;
}
// Slides a window of one vector over a followed by b. With four lanes and n = 3 the result is
// a[3], b[0], b[1], b[2]; with n = 0 it is a itself. n has to stay within 0 to the lane count, or
// the index into b runs past its end.
template <class V>
ZV_INLINE V ext(V a, V b, int n) {
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) {
        const int j = i + n;
        r[i] = j < vt<V>::n ? a[j] : b[j - vt<V>::n];
    }
    return r;
}
// XOR with group_lanes - 1 mirrors an index inside its own group as long as the group size is a
// power of two. With groups of four, lane 0 swaps with 3, lane 1 with 2 and lane 5 with 6, and no
// index leaves its group. The REV intrinsics turn their group width in bytes into lanes by
// dividing by the lane size.
template <class V>
ZV_INLINE V rev(V a, int group_lanes) {  // reverse lanes within each group
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = a[i ^ (group_lanes - 1)];
    return r;
}
// ZIP/UZP/TRN as one two-vector shuffle (lanes of b numbered from n), which the compiler turns
// into the matching unpack or shuffle instruction; `part` is 0 for the *1 forms, 1 for *2.
template <int P, class V, int... K>
ZV_INLINE V zip_s(V a, V b, std::integer_sequence<int, K...>) {
    // For four lanes and P = 0 the indices come out as 0, 4, 1, 5, the low halves of a and b
    // interleaved. P = 1 adds n / 2, giving 2, 6, 3, 7 for the high halves. The odd positions get
    // n added because those lanes are taken from b.
    constexpr int n = int(sizeof...(K));
    return __builtin_shufflevector(a, b, ((K & 1) * n + P * n / 2 + K / 2)...);
}
// Treats a and b as one double-length vector and keeps every second lane. Four lanes give 0, 2, 4,
// 6 for P = 0 and 1, 3, 5, 7 for P = 1. The pairwise operations and the de-interleaving load are
// built on this.
template <int P, class V, int... K>
ZV_INLINE V uzp_s(V a, V b, std::integer_sequence<int, K...>) {
    return __builtin_shufflevector(a, b, (2 * K + P)...);
}
// K & ~1 rounds the position down to its pair, so both members of a pair read the same column, one
// from a and one from b. Four lanes give 0, 4, 2, 6 for P = 0 and 1, 5, 3, 7 for P = 1.
template <int P, class V, int... K>
ZV_INLINE V trn_s(V a, V b, std::integer_sequence<int, K...>) {
    constexpr int n = int(sizeof...(K));
    return __builtin_shufflevector(a, b, ((K & 1) * n + (K & ~1) + P)...);
}
// The shuffle builtin needs constant indices while `part` is an ordinary parameter, so both forms
// are instantiated and one is chosen here. The integer sequence exists only to carry the positions
// 0 to n - 1 as a parameter pack. uzp and trn below follow the same pattern.
template <class V>
ZV_INLINE V zip(V a, V b, int part) {
    const std::make_integer_sequence<int, vt<V>::n> k;
    return part ? zip_s<1>(a, b, k) : zip_s<0>(a, b, k);
}
template <class V>
ZV_INLINE V uzp(V a, V b, int part) {
    const std::make_integer_sequence<int, vt<V>::n> k;
    return part ? uzp_s<1>(a, b, k) : uzp_s<0>(a, b, k);
}
template <class V>
ZV_INLINE V trn(V a, V b, int part) {
    const std::make_integer_sequence<int, vt<V>::n> k;
    return part ? trn_s<1>(a, b, k) : trn_s<0>(a, b, k);
}
// Element i of stream j sits at p[i * K + j], so K * n elements are read in all. The result type R
// is a tuple whose val[j] receives stream j. Three streams have no power-of-two unzip and always
// take the plain loop.
template <class V, class R, int K, class E>
ZV_INLINE R load_k(const E* p) {  // de-interleave K streams
    constexpr int n = vt<V>::n;
    R r = {};
    // Two and four streams: whole-vector loads and unzips (one or two rounds), the same bytes
    // read, where lane loops would become chains of inserts.
    if constexpr ((K == 2 || K == 4) && n >= 2 && sizeof(V) == n * sizeof(E)) {
        V a[K];
        for (int j = 0; j < K; ++j) a[j] = load<V>(p + j * n);
        if constexpr (K == 2) {
            r.val[0] = uzp(a[0], a[1], 0);
            r.val[1] = uzp(a[0], a[1], 1);
        } else {
            // Two rounds of unzipping split by the low bit of the position and then by the next
            // one. With four lanes and input 0 to 15, u0 is 0, 2, 4, 6 and u2 is 8, 10, 12, 14;
            // their even lanes give val[0] = 0, 4, 8, 12 and their odd lanes give val[2] = 2, 6,
            // 10, 14. u1 and u3 hold the odd positions and give val[1] and val[3], so the order of
            // these four assignments matters.
            const V u0 = uzp(a[0], a[1], 0), u1 = uzp(a[0], a[1], 1);
            const V u2 = uzp(a[2], a[3], 0), u3 = uzp(a[2], a[3], 1);
            r.val[0] = uzp(u0, u2, 0);
            r.val[1] = uzp(u1, u3, 0);
            r.val[2] = uzp(u0, u2, 1);
            r.val[3] = uzp(u1, u3, 1);
        }
    } else {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < K; ++j) r.val[j][i] = p[i * K + j];
    }
    return r;
}
// Exact inverse of load_k: storing what load_k returned writes the same K * n elements back. V is
// recovered from the tuple, so callers name only K and the rest is deduced.
template <int K, class R, class E>
ZV_INLINE void store_k(E* p, const R& v) {
    // The sum yields a plain vector type; asking for the type of v.val[0] alone would bring in a
    // const reference that vt<> has no row for.
    typedef decltype(v.val[0] + v.val[0]) V;
    constexpr int n = vt<V>::n;
    if constexpr ((K == 2 || K == 4) && n >= 2 && sizeof(V) == n * sizeof(E)) {
        if constexpr (K == 2) {
            store(p, zip(v.val[0], v.val[1], 0));
            store(p + n, zip(v.val[0], v.val[1], 1));
        } else {
            // Streams 0 and 2 are zipped first, and 1 with 3, so that the second zip puts them in
            // order. Writing the streams as a, b, c, d: z0 starts a0, c0 and z1 starts b0, d0, and
            // zipping those gives a0, b0, c0, d0. Pairing 0 with 1 in the first round would come
            // out as a0, c0, b0, d0 instead.
            const V z0 = zip(v.val[0], v.val[2], 0), z1 = zip(v.val[1], v.val[3], 0);
            const V z2 = zip(v.val[0], v.val[2], 1), z3 = zip(v.val[1], v.val[3], 1);
            store(p, zip(z0, z1, 0));
            store(p + n, zip(z0, z1, 1));
            store(p + 2 * n, zip(z2, z3, 0));
            store(p + 3 * n, zip(z2, z3, 1));
        }
    } else {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < K; ++j) p[i * K + j] = v.val[j][i];
    }
}

// Elementwise map of a scalar lane function.
#define ZV_MAP1(name, fn)                                   \
    template <class V>                                      \
    ZV_INLINE V name(V a) {                                 \
        V r = {};                                           \
        for (int i = 0; i < vt<V>::n; ++i) r[i] = fn(a[i]); \
        return r;                                           \
    }
// The second vector has its own type B because register shifts pair unsigned lanes with signed
// counts. fn is a macro argument and not a function pointer, so a function template can be named
// there and its types are deduced from the lanes. Both operands must have the same lane count, as
// the loop runs over that of V.
#define ZV_MAP2(name, fn)                                         \
    template <class V, class B>                                   \
    ZV_INLINE V name(V a, B b) {                                  \
        V r = {};                                                 \
        for (int i = 0; i < vt<V>::n; ++i) r[i] = fn(a[i], b[i]); \
        return r;                                                 \
    }

// ---- integer lanes ---------------------------------------------------------------------------

template <class E>
ZV_INLINE E wrap_add(E a, E b) {
    typedef typename lim<E>::wtype W;
    return E(W(a) + W(b));
}
// Subtraction modulo 2^bits: int8 -128 - 1 becomes 127. Conversion to wtype sign-extends a
// negative operand, and cutting the result back to E drops the extra high bits, so they never
// influence the answer.
template <class E>
ZV_INLINE E wrap_sub(E a, E b) {
    typedef typename lim<E>::wtype W;
    return E(W(a) - W(b));
}
// The comparison is compiled only for signed types. Unsigned lanes fall through to false, which
// lets sat_add, abs_wrap and shl_sat share one body for both kinds.
template <class E>
ZV_INLINE bool is_neg(E x) {
    if constexpr (lim<E>::is_signed) return x < 0;
    return false;
}
// Unsigned input comes back unchanged. The negation goes through wrap_sub because -MIN does not
// fit a signed lane.
template <class E>
ZV_INLINE E abs_wrap(E x) {  // ABS: |MIN| stays MIN
    return is_neg(x) ? wrap_sub(E(0), x) : x;
}
// Subtracting the smaller from the larger keeps the exact difference non-negative, but it may need
// the lane's top bit: int8 127 and -128 give 255, stored as -1. Read as unsigned the value is
// right, so code that widens the result of a signed vabd has to reinterpret it first.
template <class E>
ZV_INLINE E abs_diff(E a, E b) {  // SABD/UABD: the low bits of the exact |a - b|
    return a > b ? wrap_sub(a, b) : wrap_sub(b, a);
}
// Halves each operand first and then adds back what the two low bits contribute. For 7 and 4 with
// round 0 that is 3 + 2 + ((1 + 0) >> 1) = 5, and with round 1 it is 3 + 2 + (2 >> 1) = 6. The
// right shift of negative lanes is arithmetic, so -3 and -4 give -2 - 2 + 0 = -4, the floor of
// -3.5.
template <class E>
ZV_INLINE E halving_add(E a, E b, int round) {  // floor((a + b + round) / 2) without overflow
    return wrap_add(wrap_add(E(a >> 1), E(b >> 1)), E(((a & 1) + (b & 1) + round) >> 1));
}
// The builtin reports whether the exact sum fits E. Two signed values can only overflow when they
// have the same sign, so the sign of a alone tells which limit was passed; unsigned sums can only
// pass the upper one. For example int8 100 + 50 gives 127 and uint8 200 + 100 gives 255.
template <class E>
ZV_INLINE E sat_add(E a, E b) {
    E r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return is_neg(a) ? lim<E>::lo : lim<E>::hi;
}
// A signed difference overflows only when the operands have opposite signs, so a negative a means
// the lower limit. An unsigned difference can only fall below zero: 5 - 9 gives 0.
template <class E>
ZV_INLINE E sat_sub(E a, E b) {
    E r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    if constexpr (lim<E>::is_signed) return a < 0 ? lim<E>::lo : lim<E>::hi;
    return E(0);
}
// Only the most negative value has no positive twin, and it gives the maximum: int8 -128 becomes
// 127 where abs_wrap would return -128.
template <class E>
ZV_INLINE E sat_abs(E x) {
    return x == lim<E>::lo ? lim<E>::hi : abs_wrap(x);
}
template <class E>
ZV_INLINE E sat_neg(E x) {
    return x == lim<E>::lo ? lim<E>::hi : wrap_sub(E(0), x);
}
// Saturate a wider value into N.
template <class N, class W>
ZV_INLINE N sat(W x) {
    // Both limits are compared in the wide type, so W must be able to represent them; the
    // instantiations narrow to half the width or to the unsigned type of half the width. An int16
    // of 300 becomes 255 as uint8 and 127 as int8. The lower test disappears for an unsigned W,
    // which cannot be below zero.
    if (x > W(lim<N>::hi)) return lim<N>::hi;
    if constexpr (lim<W>::is_signed) {
        // This also covers signed to unsigned narrowing, where the lower limit is 0: an int16 of
        // -5 becomes uint8 0 instead of wrapping to 251.
        if (x < W(lim<N>::lo)) return lim<N>::lo;
    }
    return N(x);
}
// The explicit zero is needed because C++ leaves a shift by the operand's width or more undefined,
// while a register shift count can be as large as 127. Shifting in wtype also avoids shifting a
// negative signed value.
template <class E>
ZV_INLINE E shl_wrap(E x, int s) {  // s >= 0; bits shifted out are lost
    typedef typename lim<E>::wtype W;
    return s >= lim<E>::bits ? E(0) : E(W(x) << s);
}
// For signed lanes the count is clamped to bits - 1, which already fills the lane with its sign:
// -5 shifted by 100 gives -1. Unsigned lanes give 0 once all bits are gone. This is what makes an
// immediate right shift by the full lane width, which Arm allows, well defined here.
template <class E>
ZV_INLINE E shr_fill(E x, int s) {  // s >= 0; arithmetic for signed lanes, any s
    if constexpr (lim<E>::is_signed) return E(x >> (s < lim<E>::bits ? s : lim<E>::bits - 1));
    return s >= lim<E>::bits ? E(0) : E(x >> s);
}
// (x + 2^(s-1)) >> s exactly, s >= 1: the rounding bit is bit s-1 of x, so nothing overflows.
template <class E>
ZV_INLINE E shr_round(E x, int s) {
    // For x = 7 and s = 2 the truncated part is 1 and bit 1 of x is set, so the result is 2, the
    // same as (7 + 2) >> 2. At s equal to the lane width an unsigned byte of 200 gives 0 + 1 = 1.
    // s must be at least 1, since s - 1 is itself used as a count.
    return wrap_add(shr_fill(x, s), E(shr_fill(x, s - 1) & 1));
}
// Zero is answered first because it stays zero for any count, while any other value shifted by the
// whole width has left the range. Otherwise hi >> s is the largest input that still fits: for int8
// and s = 2 that is 31, so 31 gives 124 and 32 gives 127.
template <class E>
ZV_INLINE E shl_sat(E x, int s) {  // s >= 0, exact x * 2^s saturated
    if (x == 0) return x;
    if (s >= lim<E>::bits) return is_neg(x) ? lim<E>::lo : lim<E>::hi;
    if (x > E(lim<E>::hi >> s)) return lim<E>::hi;
    if constexpr (lim<E>::is_signed) {
        // lo >> s is the matching lower bound. With int8 and s = 2 it is -32, which gives exactly
        // -128 and is allowed through; -33 saturates. After both tests shl_wrap loses no
        // significant bit.
        if (x < E(lim<E>::lo >> s)) return lim<E>::lo;
    }
    return shl_wrap(x, s);
}
// Register shifts take the count from the low byte of the lane, as a signed number.
template <class S>
ZV_INLINE int shift_count(S s) {
    // A lane byte of 0xfe is -2 and means a right shift by two; higher bytes of the lane are
    // ignored, so a 16-bit lane of 0x0100 means no shift. The result lies in -128 to 127 and is an
    // int, so the callers can negate -128 without overflow.
    return int(int8_t(s));
}
// A negative count shifts right and truncates, which for signed lanes means toward minus infinity:
// -5 with count -1 gives -3. Both helpers accept counts beyond the lane width, so no range check
// is needed here.
template <class E, class S>
ZV_INLINE E shl_reg(E x, S s) {
    const int c = shift_count(s);
    return c >= 0 ? shl_wrap(x, c) : shr_fill(x, -c);
}
// Differs from shl_reg only for negative counts, where the last bit shifted out is added back: 5
// with count -1 gives 3. A count of 0 has to take the left branch, because shr_round needs at
// least one bit to round on.
template <class E, class S>
ZV_INLINE E rshl_reg(E x, S s) {
    const int c = shift_count(s);
    return c >= 0 ? shl_wrap(x, c) : shr_round(x, -c);
}
// Only the left shift can leave the range, so saturation is applied on that side alone; a right
// shift moves the value toward zero or -1.
template <class E, class S>
ZV_INLINE E qshl_reg(E x, S s) {
    const int c = shift_count(s);
    return c >= 0 ? shl_sat(x, c) : shr_fill(x, -c);
}
// Rounds on the way down and saturates on the way up. The rounded right shift cannot overflow,
// since a shift of one or more leaves room for the added bit.
template <class E, class S>
ZV_INLINE E qrshl_reg(E x, S s) {
    const int c = shift_count(s);
    return c >= 0 ? shl_sat(x, c) : shr_round(x, -c);
}
// Signed input with an unsigned result. Negative values clamp to 0; a positive one fits U, and the
// saturation is then judged against U's larger maximum. An int8 100 shifted by 1 gives 200, and by
// 2 it gives 255.
template <class U, class E>
ZV_INLINE U shl_sat_unsigned(E x, int s) {  // SQSHLU
    if (x <= 0) return U(0);
    return shl_sat(U(x), s);
}
// Zero is handled apart because the builtin is undefined for it. For narrow lanes the mask removes
// the copies of the sign bit that the conversion to 32 bits added, and the padding is then
// subtracted: int8 1 counts 31 - 24 = 7, and int8 -1 becomes 0xff and counts 24 - 24 = 0.
template <class E>
ZV_INLINE E clz(E x) {
    typedef typename lim<E>::wtype W;
    if (x == 0) return E(lim<E>::bits);
    if constexpr (sizeof(W) == 8) return E(__builtin_clzll(W(x)));
    return E(__builtin_clz(W(x) & (0xffffffffu >> (32 - lim<E>::bits))) - (32 - lim<E>::bits));
}

// From here on the scalar lane functions are lifted to whole vectors, so that the intrinsic macros
// further down contain just a call. For the four register shifts the second operand is the signed
// view of the first one's type.
ZV_MAP2(qadd_v, sat_add)
ZV_MAP2(qsub_v, sat_sub)
ZV_MAP1(qabs_v, sat_abs)
ZV_MAP1(qneg_v, sat_neg)
ZV_MAP1(abs_v, abs_wrap)
ZV_MAP2(abd_v, abs_diff)
ZV_MAP2(shl_v, shl_reg)
ZV_MAP2(rshl_v, rshl_reg)
ZV_MAP2(qshl_v, qshl_reg)
ZV_MAP2(qrshl_v, qrshl_reg)
ZV_MAP1(clz_v, clz)

template <class V>
ZV_INLINE V hadd_v(V a, V b, int round) {
    // Written out because the map macros have no place for the extra `round` argument; it is 0 for
    // VHADD and 1 for VRHADD.
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = halving_add(a[i], b[i], round);
    return r;
}
// Immediate right shifts on Arm run from 1 to the lane width inclusive. The upper end is why this
// goes through shr_fill instead of the vector >> operator: an int8 shifted by 8 must give 0 or -1.
template <class V>
ZV_INLINE V shr_n(V a, int n) {
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = shr_fill(a[i], n);
    return r;
}
// Takes n from 1 upward, as shr_round requires. The accumulate form VRSRA adds this rounded result
// to its first operand with wrap-around.
template <class V>
ZV_INLINE V rshr_n(V a, int n) {
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = shr_round(a[i], n);
    return r;
}
// Used by VSHLL on lanes that have already been widened, where a count as large as the narrow
// width is legal: uint8 255 shifted by 8 in a 16-bit lane gives 0xff00.
template <class V>
ZV_INLINE V shl_n(V a, int n) {
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = shl_wrap(a[i], n);
    return r;
}
template <class V>
ZV_INLINE V qshl_n(V a, int n) {
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = shl_sat(a[i], n);
    return r;
}
// R is the unsigned twin of V, named by the caller because it cannot be deduced from the signed
// input. Both have the same lane count.
template <class R, class V>
ZV_INLINE R qshlu_n(V a, int n) {
    R r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = shl_sat_unsigned<typename vt<R>::elem>(a[i], n);
    return r;
}
template <class V>
ZV_INLINE V cnt_v(V a) {
    // The cast to uint8_t limits the count to eight bits. Without it an int8 of -1 would be
    // promoted to a 32-bit int and count 32. This ties the helper to byte lanes, the only ones
    // VCNT is instantiated for.
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = __builtin_popcount(uint8_t(a[i]));
    return r;
}
template <class V>
ZV_INLINE V imax(V a, V b) {
    // The comparison uses the signedness of V, and its all-ones or all-zero lanes serve directly
    // as the mask for select. Float lanes must not come here: a NaN would fail the test and the
    // result would silently be b.
    return select(a > b, a, b);
}
template <class V>
ZV_INLINE V imin(V a, V b) {
    return select(a < b, a, b);
}
// The sum stays in the lane type and wraps, as ADDV does: sixteen uint8 lanes of 255 add up to
// 4080 and return 240. A caller that needs the true total has to use the widening form below.
template <class V>
ZV_INLINE typename vt<V>::elem addv(V a) {
    typename vt<V>::elem s = 0;
    for (int i = 0; i < vt<V>::n; ++i) s = wrap_add(s, a[i]);
    return s;
}
// Accumulates in W, the type twice as wide, which holds the total for each vector size used:
// sixteen times 255 is 4080 and fits uint16. W has to be named by the caller since only V can be
// deduced.
template <class W, class V>
ZV_INLINE W addlv(V a) {
    W s = 0;
    for (int i = 0; i < vt<V>::n; ++i) s = W(s + W(a[i]));
    return s;
}
// Starting from lane 0 avoids a sentinel value and so works for each integer type. Float vectors
// are reduced by freduce instead, which treats NaN and signed zeros by the FMAX rules.
template <class V>
ZV_INLINE typename vt<V>::elem maxv(V a) {
    typename vt<V>::elem m = a[0];
    for (int i = 1; i < vt<V>::n; ++i) m = a[i] > m ? a[i] : m;
    return m;
}
template <class V>
ZV_INLINE typename vt<V>::elem minv(V a) {
    typename vt<V>::elem m = a[0];
    for (int i = 1; i < vt<V>::n; ++i) m = a[i] < m ? a[i] : m;
    return m;
}

// Widening and narrowing.
template <class W, class V>
ZV_INLINE W widen(V a) {
#if ZV_X86_SEQUENCES
    // Eight signed bytes to int16: one pmovsxbw, where the generic conversion splits the vector.
    if constexpr (sizeof(V) == 8 && sizeof(W) == 16 && vt<V>::n == 8 &&
                  typename vt<V>::elem(-1) < 0) {
        // The condition elem(-1) < 0 is true only for signed lanes, because unsigned bytes must be
        // zero-extended and this instruction sign-extends. The eight bytes travel through a 64-bit
        // integer to get into the low half of a 128-bit register.
        long long bits;
        __builtin_memcpy(&bits, &a, sizeof bits);
        return W(_mm_cvtepi8_epi16(_mm_cvtsi64_si128(bits)));
    }
#endif
    // Converts lane by lane by value, so int8 -1 becomes int16 -1 while uint8 255 stays 255. V and
    // W must have the same lane count.
    return __builtin_convertvector(a, W);
}
template <class N, class W>
ZV_INLINE N narrow(W a) {  // keeps the low half of each lane
    return __builtin_convertvector(a, N);
}
// The lane types come from both vectors, so one helper serves signed to signed, unsigned to
// unsigned and signed to unsigned narrowing. The loop runs over the wide vector, whose lane count
// equals that of the narrow one.
template <class N, class W>
ZV_INLINE N narrow_sat(W a) {
    N r = {};
    for (int i = 0; i < vt<W>::n; ++i) r[i] = sat<typename vt<N>::elem>(a[i]);
    return r;
}
// Twice the width always holds the product: int8 -128 * -128 = 16384 fits int16 and uint8 255 *
// 255 = 65025 fits uint16. Hence the wrapping mul loses nothing.
template <class W, class V>
ZV_INLINE W mull(V a, V b) {  // exact in the wide type
    return mul(widen<W>(a), widen<W>(b));
}
// acc + a * b with b one scalar for every lane, exact in the wide type. The scalar is broadcast
// in the wide type, so no narrow vector is built for it; int16 -> int32 is one pmaddwd on x86:
// each 32-bit lane pairs a sign-extended (high half the sign) with b zero-extended (high half 0),
// so the pair sum is exactly a * b.
template <class W, class V, class E>
ZV_INLINE W mlal_n(W acc, V a, E b) {
#if defined(__SSE2__)
    if constexpr (sizeof(V) == 8 && sizeof(E) == 2 && E(-1) < 0) {
        const int32x4_t wa = widen<int32x4_t>(a);
        // Going through uint16_t is what leaves the upper half of each 32-bit lane zero. With a =
        // -3 and b = -2 the halves are (-3, -1) and (-2, 0), so the pair sum is 6 + 0 = 6. A
        // sign-extended b would have -1 in its upper half and add a spurious 1.
        const int32x4_t wb = int32x4_t{} + int32_t(uint16_t(b));  // one broadcast
        return add(acc, W(__builtin_ia32_pmaddwd128(int16x8_t(wa), int16x8_t(wb))));
    }
#endif
    // Any other type combination multiplies in the wide type. The accumulation wraps at the wide
    // width without saturating, just as on the x86 path.
    return add(acc, mul(widen<W>(a), dup<W>(typename vt<W>::elem(b))));
}
// acc + a * v[lane]: on x86 the int16 lane is broadcast zero-extended into every 32-bit lane by
// one byte shuffle, then multiplied as in mlal_n.
template <class W, class V, class Q>
ZV_INLINE W mlal_laneq(W acc, V a, Q v, int lane) {
#if defined(__SSSE3__)
    if constexpr (sizeof(V) == 8 && sizeof(Q) == 16 && sizeof(typename vt<V>::elem) == 2 &&
                  typename vt<V>::elem(-1) < 0) {
        typedef char qi16 __attribute__((__vector_size__(16)));
        // Lane numbers become byte numbers: lane 3 occupies bytes 6 and 7. A shuffle index with
        // its top bit set writes a zero byte, so the mask pattern lo, hi, z, z builds each 32-bit
        // lane as the 16-bit value with an empty upper half. `lane & 7` keeps the index inside the
        // eight lanes.
        const char lo = static_cast<char>(2 * (lane & 7)), hi = static_cast<char>(lo + 1);
        const char z = static_cast<char>(0x80);
        const qi16 mask = {lo, hi, z, z, lo, hi, z, z, lo, hi, z, z, lo, hi, z, z};
        const qi16 wb = __builtin_ia32_pshufb128(qi16(v), mask);
        const int32x4_t wa = widen<int32x4_t>(a);
        return add(acc, W(__builtin_ia32_pmaddwd128(int16x8_t(wa), int16x8_t(wb))));
    }
#endif
    // Covers unsigned 16-bit and all 32-bit lanes by reading the lane as a scalar first, with the
    // same result.
    return mlal_n(acc, a, get_lane(v, lane));
}
template <class W, class V>
ZV_INLINE W paddl(V a) {
#if defined(__SSE2__)
    // Signed int16 pairs into int32: one pmaddwd against ones, exact (no pair sum can wrap).
    if constexpr (sizeof(V) == 16 && sizeof(typename vt<V>::elem) == 2 &&
                  typename vt<V>::elem(-1) < 0) {
        // pmaddwd multiplies signed 16-bit lanes and adds neighbours in 32 bits. With ones as the
        // second operand only the addition remains, and the extreme case is -32768 - 32768 =
        // -65536. Unsigned lanes are excluded, since values from 32768 up would be read as
        // negative.
        const int16x8_t ones = int16x8_t{} + int16_t(1);
        return W(__builtin_ia32_pmaddwd128(int16x8_t(a), ones));
    }
#endif
    W r = {};
    // Each lane is widened before the addition, so two uint8 lanes of 255 give 510 in a 16-bit
    // lane. The result has half as many lanes as the input, which is why the loop is bounded by W.
    for (int i = 0; i < vt<W>::n; ++i)
        r[i] = wrap_add(typename vt<W>::elem(a[2 * i]), typename vt<W>::elem(a[2 * i + 1]));
    return r;
}
// The shift happens at full width and only then is the low half kept, so bits from the upper half
// survive: 0x1234 with n = 8 gives 0x12. Anything still above the narrow width is dropped without
// saturation.
template <class N, class W>
ZV_INLINE N shrn(W a, int n) {
    return narrow<N>(shr_n(a, n));
}
// Rounds in the wide type before dropping the high half: 0x1280 with n = 8 gives 0x13. A rounded
// value too large for the narrow lane wraps, so 0xff80 in an unsigned lane gives 0.
template <class N, class W>
ZV_INLINE N rshrn(W a, int n) {
    return narrow<N>(rshr_n(a, n));
}
// Saturation comes after the shift, so it judges the scaled value: an int16 of 1000 shifted by 2
// is 250, which stays 250 as uint8 and becomes 127 as int8. Saturating first would already have
// cut 1000 down.
template <class N, class W>
ZV_INLINE N qshrn(W a, int n) {
    return narrow_sat<N>(shr_n(a, n));
}
// Shift with rounding, then saturation, which is the usual last step of fixed-point
// requantisation. Rounding up past the limit is caught too: an unsigned 0xff80 with n = 8 rounds
// to 256 and is stored as 255.
template <class N, class W>
ZV_INLINE N qrshrn(W a, int n) {
    return narrow_sat<N>(rshr_n(a, n));
}

// Left undefined for other lane types, so that a doubling multiply on 8- or 64-bit lanes fails to
// compile; the instructions exist for signed 16- and 32-bit lanes.
template <class E>
struct twice;
template <>
struct twice<int16_t> {
    typedef int32_t type;
};
template <>
struct twice<int32_t> {
    typedef int64_t type;
};
// Doubling multiply high halves: sat((2ab [+ 2^(w-1)]) >> w), formed as (ab [+ 2^(w-2)]) >> (w-1)
// in twice the width; only MIN * MIN saturates.
template <class E>
ZV_INLINE E qdmulh(E a, E b, bool round) {
    // With int16 lanes read as fractions of 2^15, 16384 * 16384 = 2^28 and a shift by 15 gives
    // 8192, that is 0.5 * 0.5 = 0.25. Leaving out the doubling and shifting one bit less keeps the
    // product and the rounding constant inside W: even MIN * MIN for 32 bits is 2^62. That case
    // shifts to 2^31, one above the maximum, and sat brings it back to INT32_MAX.
    typedef typename twice<E>::type W;
    constexpr int w = lim<E>::bits;
    const W p = W(a) * W(b) + (round ? W(1) << (w - 2) : W(0));
    return sat<E>(W(p >> (w - 1)));
}
template <class V>
ZV_INLINE V qdmulh_v(V a, V b, bool round) {
    V r = {};
    for (int i = 0; i < vt<V>::n; ++i) r[i] = qdmulh(a[i], b[i], round);
    return r;
}

// ---- float lanes -----------------------------------------------------------------------------

ZV_INLINE uint32_t bits_of(float f) {
    // memcpy reads the representation without breaking aliasing rules and without changing a NaN's
    // payload or the sign of a zero.
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
// Inverse of bits_of, used to build infinities, quieted NaNs and powers of two from their bit
// patterns.
ZV_INLINE float float_of(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The NaN Arm returns for a two-operand instruction (FPProcessNaNs): the first signalling NaN,
// else the first quiet NaN, made quiet. Lanes without a NaN input keep r.
template <class U>
ZV_INLINE U pick_nan(U a, U b, U r) {
    // With the sign removed, a pattern above 0x7f800000 (infinity) is a NaN. The masks are all
    // ones or all zeros per lane, so the choices below are made with bitwise operators and no
    // branch.
    const U na = (U)((a & 0x7fffffffu) > 0x7f800000u), nb = (U)((b & 0x7fffffffu) > 0x7f800000u);
    // Bit 22 is the quiet bit; a NaN with it clear is signalling. For a quiet a = 0x7fc00001 and a
    // signalling b = 0x7f800002, sb is set and sa is not, so b is taken and becomes 0x7fc00002.
    // With two signalling or two quiet NaNs a wins.
    const U sa = na & (U)((a & 0x00400000u) == 0), sb = nb & (U)((b & 0x00400000u) == 0);
    const U take_b = ~sa & (sb | (nb & ~na));
    const U nan = ((take_b & b) | (~take_b & a)) | 0x00400000u;
    return ((na | nb) & nan) | (~(na | nb) & r);
}
// True when a lane of a or b holds a NaN.
template <class V>
ZV_INLINE bool any_nan(V a, V b) {
    // A NaN is the one value unequal to itself. The lane masks are folded together as 64-bit
    // words, one for an 8-byte vector and two for a 16-byte one, so that a single scalar test
    // answers for the whole vector.
    typedef typename vt<V>::uvec U;
    const U n = (U)(a != a) | (U)(b != b);
    uint64_t w[sizeof(U) / 8];
    std::memcpy(w, &n, sizeof n);
    uint64_t o = 0;
    for (uint64_t x : w) o |= x;
    return o != 0;
}
#if defined(__SSE__)
// The same test as one unordered compare and a mask move.
ZV_INLINE bool any_nan(float32x4_t a, float32x4_t b) {
    return __builtin_ia32_movmskps(__builtin_ia32_cmpunordps(a, b)) != 0;
}
#endif
// Clears the sign bit and nothing else, so it also removes the sign of a NaN and turns -0 into +0
// without raising a floating-point exception.
template <class V>
ZV_INLINE V fabs_v(V a) {
    typedef typename vt<V>::uvec U;
    return (V)((U)a & 0x7fffffffu);
}
// Flips the sign bit, so +0 becomes -0 and a NaN changes sign. Computing 0 - x would leave +0 as
// +0. The fused subtracts and the reciprocal steps depend on this, since they negate an operand
// before the fma.
template <class V>
ZV_INLINE V fneg_v(V a) {
    typedef typename vt<V>::uvec U;
    return (V)((U)a ^ 0x80000000u);
}
// FMAX/FMIN: NaN if either is, and -0 < +0. Equal lanes combine bit patterns, which only
// differs from either input for a pair of zeros.
template <class V>
ZV_INLINE V fmax_lanes(V a, V b) {
    // For unequal lanes both selects return the same value and the AND changes nothing. For equal
    // lanes the first select gives b and the second gives a, so the AND only matters for zeros of
    // different sign.
    typedef typename vt<V>::uvec U;
    const U ia = (U)a, ib = (U)b;
    // Each select is one packed max; where they differ (+0 against -0) the AND keeps +0.
    const U r = (U)(a > b ? a : b) & (U)(b > a ? b : a);
    // NaN lanes are rare: the NaN choice is only worked out when one is there.
    if (__builtin_expect(any_nan(a, b), 0)) return (V)pick_nan(ia, ib, r);
    return (V)r;
}
// Mirror image of fmax_lanes. Opposite-sign zeros must give -0 here, so the two selects are joined
// with OR, which keeps a sign bit present in either one.
template <class V>
ZV_INLINE V fmin_lanes(V a, V b) {
    typedef typename vt<V>::uvec U;
    const U ia = (U)a, ib = (U)b;
    // The OR keeps -0 of a +0, -0 pair.
    const U r = (U)(a < b ? a : b) | (U)(b < a ? b : a);
    if (__builtin_expect(any_nan(a, b), 0)) return (V)pick_nan(ia, ib, r);
    return (V)r;
}
#if ZV_X86_SEQUENCES
// MAXPS/MINPS return their second operand for a NaN or an equal pair. Without NaNs, the two
// operand orders differ only for a pair of zeros, where AND gives +0 and OR gives -0: exactly
// the lane rule above. Lanes with a NaN take the lane loop.
ZV_INLINE float32x4_t fmax_v(float32x4_t a, float32x4_t b) {
    const __m128 x = (__m128)a, y = (__m128)b;
    // The test covers all four lanes at once: a single NaN sends the whole vector to fmax_lanes,
    // which computes the ordinary lanes to the same bits, so the two paths can be mixed freely.
    if (__builtin_expect(_mm_movemask_ps(_mm_cmpunord_ps(x, y)) == 0, 1))
        return (float32x4_t)_mm_and_ps(_mm_max_ps(x, y), _mm_max_ps(y, x));
    return fmax_lanes(a, b);
}
ZV_INLINE float32x4_t fmin_v(float32x4_t a, float32x4_t b) {
    const __m128 x = (__m128)a, y = (__m128)b;
    if (__builtin_expect(_mm_movemask_ps(_mm_cmpunord_ps(x, y)) == 0, 1))
        return (float32x4_t)_mm_or_ps(_mm_min_ps(x, y), _mm_min_ps(y, x));
    return fmin_lanes(a, b);
}
// Two lanes ride in both halves of a four-lane vector, so the upper half holds no other NaN.
ZV_INLINE float32x2_t fmax_v(float32x2_t a, float32x2_t b) {
    return low<float32x2_t>(fmax_v(combine<float32x4_t>(a, a), combine<float32x4_t>(b, b)));
}
ZV_INLINE float32x2_t fmin_v(float32x2_t a, float32x2_t b) {
    return low<float32x2_t>(fmin_v(combine<float32x4_t>(a, a), combine<float32x4_t>(b, b)));
}
#else
template <class V>
ZV_INLINE V fmax_v(V a, V b) {
    return fmax_lanes(a, b);
}
template <class V>
ZV_INLINE V fmin_v(V a, V b) {
    return fmin_lanes(a, b);
}
#endif
// FMAXNM/FMINNM: a quiet NaN against a number loses (it becomes -inf for max, +inf for min);
// signalling NaNs and pairs of NaNs propagate as in FMAX.
template <class V>
ZV_INLINE void fnum_args(V& a, V& b, uint32_t lose) {
    // a and b are changed in place before the plain max or min runs. All masks are computed from
    // the original patterns first, because replacing a would otherwise alter the test that decides
    // about b.
    typedef typename vt<V>::uvec U;
    const U ia = (U)a, ib = (U)b;
    const U na = (U)((ia & 0x7fffffffu) > 0x7f800000u), nb = (U)((ib & 0x7fffffffu) > 0x7f800000u);
    const U qa = (U)((ia & 0x7fc00000u) == 0x7fc00000u),
            qb = (U)((ib & 0x7fc00000u) == 0x7fc00000u);
    // Turning the quiet NaN into the value that loses every comparison makes the other operand
    // win: for max, NaN against 5 becomes -inf against 5 and gives 5. A signalling NaN fails the
    // quiet test and two NaNs fail the `other is a number` test, so both reach fmax_v or fmin_v as
    // they are.
    a = select(qa & ~nb, dup<V>(float_of(lose)), a);
    b = select(qb & ~na, dup<V>(float_of(lose)), b);
}
// Takes copies, so fnum_args can rewrite them. -inf as the replacement is right even when the
// other operand is -inf itself, because the answer is then -inf.
template <class V>
ZV_INLINE V fmaxnm_v(V a, V b) {
    fnum_args(a, b, 0xff800000u);
    return fmax_v(a, b);
}
template <class V>
ZV_INLINE V fminnm_v(V a, V b) {
    fnum_args(a, b, 0x7f800000u);
    return fmin_v(a, b);
}

ZV_INLINE float32x4_t fma_v(float32x4_t a, float32x4_t b, float32x4_t c) {  // a * b + c, fused
#if defined(__FMA__)
    // The operand order is factor, factor, addend, whereas the VFMA intrinsics put the addend
    // first; they therefore pass (b, c, a). Without FMA hardware the lane loop below calls the
    // correctly rounded library function, which gives the same value but more slowly.
    return __builtin_ia32_vfmaddps(a, b, c);
#else
    float32x4_t r;
    for (int i = 0; i < 4; ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
    return r;
#endif
}
ZV_INLINE float32x2_t fma_v(float32x2_t a, float32x2_t b, float32x2_t c) {
#if defined(__FMA__)
    // Two lanes through the four-lane instruction: the upper lanes are zeros and dropped.
    const float32x4_t r = __builtin_ia32_vfmaddps(float32x4_t{a[0], a[1], 0.0f, 0.0f},
                                                  float32x4_t{b[0], b[1], 0.0f, 0.0f},
                                                  float32x4_t{c[0], c[1], 0.0f, 0.0f});
    return float32x2_t{r[0], r[1]};
#else
    float32x2_t r;
    for (int i = 0; i < 2; ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
    return r;
#endif
}
// a * b rounded on its own: VMLA/VMLS are two instructions' worth of rounding, and the compiler
// must not contract the following add into an fma.
template <class V>
ZV_INLINE V mul_rounded(V a, V b) {
    // The empty asm statement claims to read and modify p, so the compiler must have the rounded
    // product ready at that point and cannot merge it with the addition that the caller performs
    // next. No instruction is added by the statement itself.
    V p = a * b;
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (sizeof(V) == 16) {
        __asm__("" : "+x"(p));
    } else {
        __asm__("" : "+m"(p));  // clang has no register constraint for 64-bit vectors here
    }
#else
    __asm__("" : "+m"(p));
#endif
    return p;
}
// Square root is correctly rounded by IEEE 754 on both architectures, so the plain builtin needs
// no bit-level treatment. The wrapper gives the map macro a function name to call.
ZV_INLINE float sqrt1(float x) { return __builtin_sqrtf(x); }
ZV_MAP1(fsqrt_v, sqrt1)

ZV_INLINE float quiet(float x) { return float_of(bits_of(x) | 0x00400000u); }
// FRINT*: NaNs come back quiet with their payload; zeros and the sign of a zero result are kept.
ZV_INLINE float rint_even(float x) { return x != x ? quiet(x) : __builtin_rintf(x); }
// Quieting is done by hand so that the payload rule does not depend on how the host library
// handles NaN. Floor moves toward minus infinity: -0.5 gives -1.
ZV_INLINE float rint_floor(float x) { return x != x ? quiet(x) : __builtin_floorf(x); }
// A negative fraction rounds up to a zero that keeps its sign, so -0.5 gives -0, as FRINTP does.
ZV_INLINE float rint_ceil(float x) { return x != x ? quiet(x) : __builtin_ceilf(x); }
ZV_INLINE float rint_trunc(float x) { return x != x ? quiet(x) : __builtin_truncf(x); }
// Halfway cases go away from zero: 2.5 gives 3 and -2.5 gives -3, where rint_even gives 2 and -2.
// rint_even relies on the rounding mode being to nearest even; this one does not look at the mode.
ZV_INLINE float rint_away(float x) { return x != x ? quiet(x) : __builtin_roundf(x); }
ZV_MAP1(rndn_v, rint_even)
ZV_MAP1(rndm_v, rint_floor)
ZV_MAP1(rndp_v, rint_ceil)
ZV_MAP1(rndz_v, rint_trunc)
ZV_MAP1(rnda_v, rint_away)

// FCVTZS/FCVTZU of an already rounded value: NaN gives 0, out of range saturates.
ZV_INLINE int32_t to_s32(float x) {
    // Every exit before the cast is needed, because converting a NaN or an out-of-range float to
    // int is undefined in C++. 2^31 is exactly representable as a float and INT32_MAX is not, so
    // the upper test compares with 2^31; the largest float below it is 2147483520 and converts
    // exactly.
    if (x != x) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return int32_t(x);
}
ZV_INLINE uint32_t to_u32(float x) {
    // The negated comparison catches NaN together with zeros and negative values, all of which
    // give 0. Values between 0 and 1 pass and are truncated to 0 by the cast. The upper limit is
    // 2^32, again exact as a float.
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(x);
}
template <class R, class V, class F>
ZV_INLINE R cvt_v(V a, F round) {
    // Rounding is applied first in float and the conversion then truncates a value that is already
    // whole. The plain VCVT passes an identity function, so truncation is its rounding. Example
    // for an unsigned result: -0.5 rounded down is -1 and saturates to 0, while 2.5 rounded to
    // even gives 2.
    R r = {};
    for (int i = 0; i < vt<V>::n; ++i) {
        if constexpr (lim<typename vt<R>::elem>::is_signed)
            r[i] = to_s32(round(a[i]));
        else
            r[i] = to_u32(round(a[i]));
    }
    return r;
}
ZV_INLINE float pow2(int e) {  // 2^e for a normal exponent
    // Writes the biased exponent with an empty fraction, so the result is exact. e has to lie in
    // -126 to 127; the fixed-point conversions use at most plus or minus 32. With e = -16 the
    // field is 111 and the value is 2^-16.
    return float_of(uint32_t(127 + e) << 23);
}

// RecipEstimate(): a in 256..511 is x in [0.5, 1) in steps of 1/512; the result, 256..511, is
// 1/x in [1, 2) in steps of 1/256.
ZV_INLINE uint32_t recip_estimate(uint32_t a) {
    // a * 2 + 1 is the midpoint of the input step in units of 1/1024. For a = 256 this is 513,
    // 2^19 / 513 truncates to 1022 and the result is (1022 + 1) / 2 = 511, or about 1.996 for 1 /
    // 0.5. For a = 511 it is 1023, then 512, then 256. The result is therefore always nine bits
    // with the top bit set.
    a = a * 2 + 1;
    const uint32_t b = (1u << 19) / a;
    return (b + 1) / 2;
}
// RecipSqrtEstimate(): a in 128..511 is x in [0.25, 1); the result, 256..511, is 1/sqrt(x) in
// [1, 2) in steps of 1/256. The pseudo-code counts b up from 512 to the smallest value with
// a * (b + 1)^2 >= 2^28; an integer square root finds the same b.
ZV_INLINE uint32_t rsqrt_estimate(uint32_t a) {
    // Inputs below 256 stand for [0.25, 0.5) and have a finer step, so each one has its own
    // midpoint 2a + 1. Larger ones drop their lowest bit, so 256 and 257 share the midpoint 514.
    // In both cases a ends up in units of 1/1024.
    if (a < 256) {
        a = a * 2 + 1;
    } else {
        a = (a >> 1) << 1;
        a = (a + 1) * 2;
    }
    const uint64_t a64 = a, lim28 = uint64_t(1) << 28;
    // The floating-point root is only a first guess; the two loops after it move c to the smallest
    // integer with a * c^2 >= 2^28, so rounding in the guess cannot change the result. For a = 128
    // the divisor is 257, the root is about 1022.005, c becomes 1023 and the result is 511.
    uint64_t c = uint64_t(__builtin_sqrt(double(lim28) / double(a)));  // c = b + 1
    while (a64 * c * c < lim28) ++c;
    while (a64 * (c - 1) * (c - 1) >= lim28) --c;
    // The definition starts b at 512, so c = b + 1 is never below 513. Halving then keeps the
    // result at 256 or more, which frsqrte needs because it stores only the low eight bits and
    // implies the ninth.
    if (c < 513) c = 513;
    return uint32_t(c / 2);
}
// FPRecipEstimate() for single precision.
ZV_INLINE uint32_t frecpe(uint32_t x) {
    // Splits the number into its IEEE fields. The steps below follow the format-independent
    // definition, which works on a 52-bit fraction, so the 23-bit fraction is moved up by 29 and
    // moved back at the end.
    const uint32_t sign = x & 0x80000000u, exp = (x >> 23) & 0xffu, frac = x & 0x7fffffu;
    const uint64_t m52 = (uint64_t(1) << 52) - 1;
    if (exp == 0xff) return frac ? (x | 0x00400000u) : sign;       // NaN made quiet; 1/inf = 0
    // A denormal with frac below 2^21 is smaller than 2^-128, so its reciprocal would exceed the
    // largest float; under round to nearest it becomes infinity with the input's sign.
    if (exp == 0 && frac < (1u << 21)) return sign | 0x7f800000u;  // zero, or 1/x overflows
    uint64_t f = uint64_t(frac) << 29;
    int e = int(exp);
    if (e == 0) {  // denormal: the leading one is bit 22 or bit 21
        // Normalising brings the leading one to the implicit position and removes it with the
        // mask. With bit 22 set the value behaves like a biased exponent of 0, and with bit 21
        // leading like -1. No lower leading bit can arrive here because the overflow test has
        // removed those inputs.
        if (f >> 51) {
            f = (f << 1) & m52;
        } else {
            e = -1;
            f = (f << 2) & m52;
        }
    }
    // The implicit one and the top eight fraction bits form the nine-bit index 256 to 511. The
    // rest of the fraction has no influence, so all inputs in one of these 256 steps share an
    // estimate.
    const uint32_t est = recip_estimate(256u | uint32_t(f >> 44));
    // For x = 1.0 the exponent is 127, so re = 126; the index 256 gives 511 and the fraction 0xff,
    // which makes 0x3f7f8000, or 0.998046875.
    int re = 253 - e;
    uint64_t rf = uint64_t(est & 0xffu) << 44;
    // Inputs of 2^126 and more have a reciprocal below the smallest normal float. The implicit one
    // then has to be written into the fraction: at bit 51 for re = 0, or at bit 50 for re = -1,
    // whose exponent field is also 0.
    if (re == 0) {
        rf = (uint64_t(1) << 51) | (rf >> 1);
    } else if (re == -1) {
        rf = (uint64_t(1) << 50) | (rf >> 2);
        re = 0;
    }
    return sign | (uint32_t(re) << 23) | uint32_t(rf >> 29);
}
// FPRSqrtEstimate() for single precision.
ZV_INLINE uint32_t frsqrte(uint32_t x) {
    // The order of the special cases matters: NaN before the sign test, so that a negative NaN
    // keeps its payload, and zero before it too, so that -0 gives -inf instead of the default NaN.
    // What remains negative, -inf included, is invalid.
    const uint32_t sign = x & 0x80000000u, exp = (x >> 23) & 0xffu, frac = x & 0x7fffffu;
    const uint64_t m52 = (uint64_t(1) << 52) - 1;
    if (exp == 0xff && frac) return x | 0x00400000u;
    if (exp == 0 && frac == 0) return sign | 0x7f800000u;
    if (sign) return 0x7fc00000u;  // default NaN
    if (exp == 0xff) return 0;
    uint64_t f = uint64_t(frac) << 29;
    int e = int(exp);
    if (e == 0) {
        // Shifts until the leading one reaches bit 51, lowering the exponent each time. It ends
        // because a zero fraction was answered above. The shift after the loop then drops that
        // leading one, as for a normal number.
        while (!(f >> 51)) {
            f <<= 1;
            --e;
        }
        f = (f << 1) & m52;
    }
    // An odd biased exponent scales into [0.25, 0.5), an even one into [0.5, 1).
    const uint32_t scaled = (e & 1) ? (128u | uint32_t(f >> 45)) : (256u | uint32_t(f >> 44));
    // For x = 1.0 the exponent 127 is odd, the index is 128 and the estimate 511; the new exponent
    // is (380 - 127) / 2 = 126 after truncation, giving 0.998046875. For x = 4.0 the exponent is
    // 129, the index is the same and the result exponent 125 gives half that value.
    const uint32_t est = rsqrt_estimate(scaled);
    return (uint32_t((380 - e) / 2) << 23) | ((est & 0xffu) << 15);
}
ZV_INLINE uint32_t urecpe(uint32_t x) {
    // The input is a fraction of 2^32. Below 0.5 the reciprocal exceeds 2 and the result saturates
    // to all ones. Otherwise the top nine bits are already an index of 256 to 511, and the
    // nine-bit estimate goes back to the top of the word: 0x80000000 gives 511 << 23 = 0xff800000.
    return (x >> 31) ? recip_estimate(x >> 23) << 23 : 0xffffffffu;
}
ZV_INLINE uint32_t ursqrte(uint32_t x) {
    // Valid from 0.25 upward, so either of the top two bits is enough. x >> 23 then lies in 128 to
    // 511, the full range rsqrt_estimate accepts, and 0x40000000 gives index 128 and 0xff800000.
    return (x >> 30) ? rsqrt_estimate(x >> 23) << 23 : 0xffffffffu;
}
// Runs a scalar function over the bit patterns of the lanes. It serves the integer estimates
// directly and is also the fallback for the vector forms below, which call it for the whole
// vector.
template <class U>
ZV_INLINE U bits_map(U a, uint32_t (*fn)(uint32_t)) {
    U r = {};
    for (int i = 0; i < vt<U>::n; ++i) r[i] = fn(a[i]);
    return r;
}
#if ZV_X86_SEQUENCES
// Both estimates for the inputs that cover nearly all uses (normal numbers, and positive ones for
// the square root), computed from the same integer definitions; other lanes take the lane loop.
//
// Reciprocal: the significand index a = 256..511 gives floor(2^19 / (2a + 1)), an odd divisor
// below 1023. That quotient is never an integer and sits at least 1/1023 from one, far more than
// the float division's rounding error (below 2^-14 for quotients under 1024), so truncating the
// float quotient gives the integer one.
ZV_INLINE uint32x4_t frecpe_v(uint32x4_t x) {
    // The mask after the shift removes the sign, so negative numbers are treated like positive
    // ones here; the sign is put back at the end.
    const __m128i v = (__m128i)x, e = _mm_and_si128(_mm_srli_epi32(v, 23), _mm_set1_epi32(0xff));
    // Biased exponents 1..252 have a normal input and a normal result.
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi32(e, _mm_setzero_si128()),
                                       _mm_cmpgt_epi32(e, _mm_set1_epi32(252)));
    // One unusual lane sends all four to the scalar definition, which gives the other lanes the
    // bits they would have had here. Exponents 253 and 254 are included because their results are
    // denormal and need the extra shift.
    if (__builtin_expect(_mm_movemask_epi8(other) != 0, 0)) return bits_map(x, frecpe);
    const __m128i idx = _mm_and_si128(_mm_srli_epi32(v, 15), _mm_set1_epi32(0xff));
    // idx holds the eight fraction bits without the leading one, so 2 * (256 + idx) + 1 is 513 + 2
    // * idx. 524288 on the next line is 2^19.
    const __m128i q = _mm_add_epi32(_mm_add_epi32(idx, idx), _mm_set1_epi32(513));
    const __m128i b = _mm_cvttps_epi32(_mm_div_ps(_mm_set1_ps(524288.0f), _mm_cvtepi32_ps(q)));
    const __m128i est = _mm_srli_epi32(_mm_add_epi32(b, _mm_set1_epi32(1)), 1);
    // e is at most 252 here, so 253 - e is at least 1 and the result is a normal number whose
    // leading one stays implicit. That is why only the low eight bits of the estimate are
    // inserted.
    const __m128i re = _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(253), e), 23);
    const __m128i frac = _mm_slli_epi32(_mm_and_si128(est, _mm_set1_epi32(0xff)), 15);
    const __m128i sign = _mm_and_si128(v, _mm_set1_epi32(int(0x80000000u)));
    return (uint32x4_t)_mm_or_si128(_mm_or_si128(sign, re), frac);
}
// Square root: with j the top 7 fraction bits, the divisor of the definition is d = 257 + 2j for
// an odd biased exponent and 2d for an even one, and the estimate is the least c with
// d * c^2 >= 2^28, i.e. ceil(sqrt(2^28 / d)). That root is never an integer and lies at least
// 2^-21 from one, while the double-precision quotient and root are off by under 2^-40.
ZV_INLINE uint32x4_t frsqrte_v(uint32x4_t x) {
    // Because the sign is left in, every negative lane has e of 256 or more and fails the range
    // test together with infinities, NaNs, zeros and denormals. A separate sign check is not
    // needed.
    const __m128i v = (__m128i)x, e = _mm_srli_epi32(v, 23);  // the sign makes e above 255
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi32(e, _mm_setzero_si128()),
                                       _mm_cmpgt_epi32(e, _mm_set1_epi32(254)));
    if (__builtin_expect(_mm_movemask_epi8(other) != 0, 0)) return bits_map(x, frsqrte);
    // Seven bits suffice in both cases: an odd exponent uses exactly seven in its index, and for
    // an even one rsqrt_estimate discards the eighth.
    const __m128i j = _mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0x7f));
    const __m128i d = _mm_add_epi32(_mm_add_epi32(j, j), _mm_set1_epi32(257));
    const __m128i even = _mm_cmpeq_epi32(_mm_and_si128(e, _mm_set1_epi32(1)), _mm_setzero_si128());
    // Adds d a second time where the exponent is even and zero elsewhere, so the divisor is 2d or
    // d. With j = 0 that is 514 or 257, the same midpoints the scalar function forms.
    const __m128i div = _mm_add_epi32(d, _mm_and_si128(even, d));
    // The 32-bit lanes become four doubles, since single precision would not resolve the distance
    // of the root from the next integer. 268435456 is 2^28.
    const __m256d root =
        _mm256_sqrt_pd(_mm256_div_pd(_mm256_set1_pd(268435456.0), _mm256_cvtepi32_pd(div)));
    // Rounding up gives the least c directly, where the scalar version searches for it. The value
    // is whole by then, so the conversion to int32 is exact and does not depend on the rounding
    // mode.
    const __m128i c =
        _mm256_cvtpd_epi32(_mm256_round_pd(root, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
    // Same floor of 513 as in rsqrt_estimate, applied before halving so that the ninth bit of the
    // estimate is always set.
    const __m128i est = _mm_srli_epi32(_mm_max_epi32(c, _mm_set1_epi32(513)), 1);
    // e lies in 1 to 254, so 380 - e is positive and the logical shift halves it, rounding down as
    // the integer division does in the scalar version.
    const __m128i re = _mm_slli_epi32(_mm_srli_epi32(_mm_sub_epi32(_mm_set1_epi32(380), e), 1), 23);
    return (uint32x4_t)_mm_or_si128(re,
                                    _mm_slli_epi32(_mm_and_si128(est, _mm_set1_epi32(0xff)), 15));
}
// Repeating the two lanes in the upper half means that the range test sees only real input. Zeros
// there would count as an unusual exponent and force the slow path every time.
ZV_INLINE uint32x2_t frecpe_v(uint32x2_t x) {
    return low<uint32x2_t>(frecpe_v(combine<uint32x4_t>(x, x)));
}
ZV_INLINE uint32x2_t frsqrte_v(uint32x2_t x) {
    return low<uint32x2_t>(frsqrte_v(combine<uint32x4_t>(x, x)));
}
#else
template <class U>
ZV_INLINE U frecpe_v(U x) {
    return bits_map(x, frecpe);
}
template <class U>
ZV_INLINE U frsqrte_v(U x) {
    return bits_map(x, frsqrte);
}
#endif
// FRECPS: 2 - a * b fused, with inf * 0 giving 2. Arm negates a first, NaN included.
template <class V>
ZV_INLINE V frecps_v(V a, V b) {
    typedef typename vt<V>::uvec U;
    // This is the Newton step for a reciprocal: with an estimate x of 1/d, x * frecps(d, x) is a
    // better one. For d = 1 and x = 0.998046875 the factor is 1.001953125, and the product is
    // within about 4e-6 of 1.
    const V r = fma_v(fneg_v(a), b, dup<V>(2.0f));
    const U ia = (U)a & 0x7fffffffu, ib = (U)b & 0x7fffffffu;
    // Infinity times zero would make the fma return NaN; these lanes are set to 2 so that a
    // refinement step leaves the estimate at infinity or zero. The sign of either operand is
    // ignored, as it was masked away in ia and ib.
    const U special = (U)((ia == 0x7f800000u) & (ib == 0)) | (U)((ia == 0) & (ib == 0x7f800000u));
    // NaN selection comes last and receives the negated a, because that is the operand the
    // instruction sees after its own negation. The special lanes contain no NaN, so the two
    // corrections cannot collide.
    return (V)pick_nan((U)fneg_v(a), (U)b, select(special, (U)dup<V>(2.0f), (U)r));
}
// FRSQRTS: (3 - a * b) / 2 with one rounding, inf * 0 giving 1.5. Halving the larger operand
// is exact whenever the product matters, and keeps 3 - ab from overflowing early.
template <class V>
ZV_INLINE V frsqrts_v(V a, V b) {
    typedef typename vt<V>::uvec U;
    const U a_big = (U)(fabs_v(a) > fabs_v(b));
    // Exactly one operand is halved, so x * y equals a * b / 2 and 1.5 - x * y equals (3 - a * b)
    // / 2. With a = 4 and b = 0.5, a is larger and becomes 2; 1.5 - 2 * 0.5 = 0.5, which matches
    // (3 - 2) / 2. When the magnitudes are equal b is halved.
    const V x = select(a_big, a * 0.5f, a), y = select(a_big, b, b * 0.5f);
    const V r = fma_v(fneg_v(x), y, dup<V>(1.5f));
    const U ia = (U)a & 0x7fffffffu, ib = (U)b & 0x7fffffffu;
    const U special = (U)((ia == 0x7f800000u) & (ib == 0)) | (U)((ia == 0) & (ib == 0x7f800000u));
    // The NaN choice looks at the original a and b rather than the halved copies, so the payload
    // and the signalling test are based on what the caller passed.
    return (V)pick_nan((U)fneg_v(a), (U)b, select(special, (U)dup<V>(1.5f), (U)r));
}
// Pairwise ops work on the even and the odd lanes of a:b.
template <class V>
ZV_INLINE V evens(V a, V b) {
    return uzp(a, b, 0);
}
template <class V>
ZV_INLINE V odds(V a, V b) {
    return uzp(a, b, 1);
}
// FMAXV and friends reduce halves recursively: op(op(e0, e1), op(e2, e3)).
template <class V, class F>
ZV_INLINE float freduce(V a, F op) {
    // The tree order is visible in the result, because float addition is not associative and NaN
    // selection depends on which operand comes first. A running sum from lane 0 would differ in
    // the last bits from (a0 + a1) + (a2 + a3).
    if constexpr (vt<V>::n == 4) {
        const float32x2_t p = op(float32x2_t{a[0], a[2]}, float32x2_t{a[1], a[3]});
        // Only lane 0 is wanted. The second lane is +0 in both operands, so it is harmless for
        // each of the operations passed in and cannot introduce a NaN.
        return op(float32x2_t{p[0], 0.0f}, float32x2_t{p[1], 0.0f})[0];
    } else {
        return op(float32x2_t{a[0], 0.0f}, float32x2_t{a[1], 0.0f})[0];
    }
}

}  // namespace neon_impl
}  // namespace zvela

// The intrinsics live at global scope, where the helpers are not visible by short name. The
// leading :: makes the path absolute, so it resolves the same way wherever a macro is expanded,
// and the macro is undefined again at the end.
#define ZVI ::zvela::neon_impl

// ---- type lists: X(q, sfx, B, E) ----------------------------------------------------------------
// clang-format off
#define ZV_F32(X) \
    X(q, f32, float32x4, float) X(, f32, float32x2, float)
// An empty first argument is deliberate: pasted between `vadd` and `_s8` it gives vadd_s8 for the
// 8-byte type, while q gives vaddq_s8 for the 16-byte one. B is the type name without _t, so that
// x2_t and the like can be pasted on.
#define ZV_S8_32(X) \
    X(q, s8, int8x16, int8_t)   X(, s8, int8x8, int8_t) \
    X(q, s16, int16x8, int16_t) X(, s16, int16x4, int16_t) \
    X(q, s32, int32x4, int32_t) X(, s32, int32x2, int32_t)
#define ZV_U8_32(X) \
    X(q, u8, uint8x16, uint8_t)   X(, u8, uint8x8, uint8_t) \
    X(q, u16, uint16x8, uint16_t) X(, u16, uint16x4, uint16_t) \
    X(q, u32, uint32x4, uint32_t) X(, u32, uint32x2, uint32_t)
// 64-bit lanes are kept in lists of their own because many operations, such as multiply, min, max
// and halving add, are defined only up to 32 bits. A macro that must not create those names is
// applied to a list that leaves these out.
#define ZV_S64(X) X(q, s64, int64x2, int64_t) X(, s64, int64x1, int64_t)
#define ZV_U64(X) X(q, u64, uint64x2, uint64_t) X(, u64, uint64x1, uint64_t)
// Only the 16-byte forms: a one-lane vector has nothing to permute or to add in pairs.
#define ZV_Q64(X) X(q, s64, int64x2, int64_t) X(q, u64, uint64x2, uint64_t)
// The combined lists expand to the basic ones, so a macro gets applied once per row. Combining two
// lists that share a row would define the same function twice and fail to compile.
#define ZV_I8_32(X) ZV_S8_32(X) ZV_U8_32(X)
#define ZV_INT(X) ZV_I8_32(X) ZV_S64(X) ZV_U64(X)
#define ZV_SINT(X) ZV_S8_32(X) ZV_S64(X)
#define ZV_NO64(X) ZV_F32(X) ZV_I8_32(X)
#define ZV_ALL(X) ZV_F32(X) ZV_INT(X)
// These three group the types by lane width and not by signedness, because a reversal depends on
// how many lanes fit its group. REV16 is applied to bytes only, REV32 to bytes and halfwords, and
// REV64 to all three groups.
#define ZV_W8(X) \
    X(q, s8, int8x16, int8_t) X(, s8, int8x8, int8_t) \
    X(q, u8, uint8x16, uint8_t) X(, u8, uint8x8, uint8_t)
#define ZV_W16(X) \
    X(q, s16, int16x8, int16_t) X(, s16, int16x4, int16_t) \
    X(q, u16, uint16x8, uint16_t) X(, u16, uint16x4, uint16_t)
#define ZV_W32(X) \
    X(q, s32, int32x4, int32_t) X(, s32, int32x2, int32_t) \
    X(q, u32, uint32x4, uint32_t) X(, u32, uint32x2, uint32_t) \
    ZV_F32(X)
// X(sfx, QB, DB, E)
#define ZV_PAIRS(X) \
    X(f32, float32x4, float32x2, float) \
    X(s8, int8x16, int8x8, int8_t)      X(u8, uint8x16, uint8x8, uint8_t) \
    X(s16, int16x8, int16x4, int16_t)   X(u16, uint16x8, uint16x4, uint16_t) \
    X(s32, int32x4, int32x2, int32_t)   X(u32, uint32x4, uint32x2, uint32_t) \
    X(s64, int64x2, int64x1, int64_t)   X(u64, uint64x2, uint64x1, uint64_t)
// Lists the types that have by-scalar and by-lane multiplies. Byte lanes are missing because the
// architecture has no such form for them.
#define ZV_MULN_PAIRS(X) \
    X(f32, float32x4, float32x2, float) \
    X(s16, int16x8, int16x4, int16_t)   X(u16, uint16x8, uint16x4, uint16_t) \
    X(s32, int32x4, int32x2, int32_t)   X(u32, uint32x4, uint32x2, uint32_t)
// Must stay in step with the specialisations of `twice`: a row for another type would instantiate
// qdmulh without a double-width product type.
#define ZV_SQ_PAIRS(X) \
    X(s16, int16x8, int16x4, int16_t) X(s32, int32x4, int32x2, int32_t)
// X(narrow sfx, wide sfx, narrow D, narrow Q, wide Q, wide D, narrow E, wide E)
#define ZV_WIDEN16_32(X) \
    X(s16, s32, int16x4, int16x8, int32x4, int32x2, int16_t, int32_t) \
    X(u16, u32, uint16x4, uint16x8, uint32x4, uint32x2, uint16_t, uint32_t) \
    X(s32, s64, int32x2, int32x4, int64x2, int64x1, int32_t, int64_t) \
    X(u32, u64, uint32x2, uint32x4, uint64x2, uint64x1, uint32_t, uint64_t)
// Each row pairs a narrow type with the one twice as wide, in both register sizes, so a macro can
// spell input, result and scalar types of a widening operation. The byte rows are separate because
// the multiply-by-scalar forms exist for 16 and 32 bits only and use ZV_WIDEN16_32 alone.
#define ZV_WIDEN(X) \
    X(s8, s16, int8x8, int8x16, int16x8, int16x4, int8_t, int16_t) \
    X(u8, u16, uint8x8, uint8x16, uint16x8, uint16x4, uint8_t, uint16_t) \
    ZV_WIDEN16_32(X)
// X(wide sfx, wide Q, narrow unsigned D, narrow unsigned Q)
#define ZV_NARROW_U(X) \
    X(s16, int16x8, uint8x8, uint8x16) \
    X(s32, int32x4, uint16x4, uint16x8) \
    X(s64, int64x2, uint32x2, uint32x4)
// clang-format on

// ---- memory, lanes, data movement -------------------------------------------------------------
#define ZV_DEF_LANES(q, s, B, E)                                                               \
    ZV_INLINE B##_t vld1##q##_##s(const E* p) { return ZVI::load<B##_t>(p); }                  \
    ZV_INLINE void vst1##q##_##s(E* p, B##_t v) { ZVI::store(p, v); }                          \
    ZV_INLINE B##_t vld1##q##_lane_##s(const E* p, B##_t v, const int lane) {                  \
        return ZVI::set_lane(v, *p, lane);                                                     \
    }                                                                                          \
    ZV_INLINE void vst1##q##_lane_##s(E* p, B##_t v, const int lane) {                         \
        *p = ZVI::get_lane(v, lane);                                                           \
    }                                                                                          \
    ZV_INLINE B##_t vld1##q##_dup_##s(const E* p) { return ZVI::dup<B##_t>(*p); }              \
    ZV_INLINE B##_t vdup##q##_n_##s(E x) { return ZVI::dup<B##_t>(x); }                        \
    ZV_INLINE B##_t vmov##q##_n_##s(E x) { return ZVI::dup<B##_t>(x); }                        \
    ZV_INLINE E vget##q##_lane_##s(B##_t v, const int lane) { return ZVI::get_lane(v, lane); } \
    ZV_INLINE B##_t vset##q##_lane_##s(E x, B##_t v, const int lane) {                         \
        return ZVI::set_lane(v, x, lane);                                                      \
    }                                                                                          \
    ZV_INLINE B##_t vext##q##_##s(B##_t a, B##_t b, const int n) { return ZVI::ext(a, b, n); } \
    ZV_INLINE B##_t vbsl##q##_##s(ZVI::vt<B##_t>::uvec m, B##_t a, B##_t b) {                  \
        return ZVI::select(m, a, b);                                                           \
    }                                                                                          \
    ZV_INLINE B##_t vadd##q##_##s(B##_t a, B##_t b) { return ZVI::add(a, b); }                 \
    ZV_INLINE B##_t vsub##q##_##s(B##_t a, B##_t b) { return ZVI::sub(a, b); }
// The integer instantiation: add and subtract go through the unsigned view and wrap. Loads and
// stores accept any address aligned for the element. The single-lane load reads one element and
// the single-lane store writes one, so they can be used at the end of a buffer where a full vector
// would run over.
ZV_INT(ZV_DEF_LANES)
#undef ZV_DEF_LANES
#define ZV_DEF_LANES_F(q, s, B, E)                                                             \
    ZV_INLINE B##_t vld1##q##_##s(const E* p) { return ZVI::load<B##_t>(p); }                  \
    ZV_INLINE void vst1##q##_##s(E* p, B##_t v) { ZVI::store(p, v); }                          \
    ZV_INLINE B##_t vld1##q##_lane_##s(const E* p, B##_t v, const int lane) {                  \
        return ZVI::set_lane(v, *p, lane);                                                     \
    }                                                                                          \
    ZV_INLINE void vst1##q##_lane_##s(E* p, B##_t v, const int lane) {                         \
        *p = ZVI::get_lane(v, lane);                                                           \
    }                                                                                          \
    ZV_INLINE B##_t vld1##q##_dup_##s(const E* p) { return ZVI::dup<B##_t>(*p); }              \
    ZV_INLINE B##_t vdup##q##_n_##s(E x) { return ZVI::dup<B##_t>(x); }                        \
    ZV_INLINE B##_t vmov##q##_n_##s(E x) { return ZVI::dup<B##_t>(x); }                        \
    ZV_INLINE E vget##q##_lane_##s(B##_t v, const int lane) { return ZVI::get_lane(v, lane); } \
    ZV_INLINE B##_t vset##q##_lane_##s(E x, B##_t v, const int lane) {                         \
        return ZVI::set_lane(v, x, lane);                                                      \
    }                                                                                          \
    ZV_INLINE B##_t vext##q##_##s(B##_t a, B##_t b, const int n) { return ZVI::ext(a, b, n); } \
    ZV_INLINE B##_t vbsl##q##_##s(ZVI::vt<B##_t>::uvec m, B##_t a, B##_t b) {                  \
        return ZVI::select(m, a, b);                                                           \
    }                                                                                          \
    ZV_INLINE B##_t vadd##q##_##s(B##_t a, B##_t b) { return a + b; }                          \
    ZV_INLINE B##_t vsub##q##_##s(B##_t a, B##_t b) { return a - b; }
ZV_F32(ZV_DEF_LANES_F)
#undef ZV_DEF_LANES_F

#define ZV_DEF_LDK(q, s, B, E)                                                                \
    ZV_INLINE B##x2_t vld2##q##_##s(const E* p) { return ZVI::load_k<B##_t, B##x2_t, 2>(p); } \
    ZV_INLINE B##x3_t vld3##q##_##s(const E* p) { return ZVI::load_k<B##_t, B##x3_t, 3>(p); } \
    ZV_INLINE B##x4_t vld4##q##_##s(const E* p) { return ZVI::load_k<B##_t, B##x4_t, 4>(p); } \
    ZV_INLINE void vst2##q##_##s(E* p, B##x2_t v) { ZVI::store_k<2>(p, v); }                  \
    ZV_INLINE void vst3##q##_##s(E* p, B##x3_t v) { ZVI::store_k<3>(p, v); }                  \
    ZV_INLINE void vst4##q##_##s(E* p, B##x4_t v) { ZVI::store_k<4>(p, v); }                  \
    ZV_INLINE B##_t vzip1##q##_##s(B##_t a, B##_t b) { return ZVI::zip(a, b, 0); }            \
    ZV_INLINE B##_t vzip2##q##_##s(B##_t a, B##_t b) { return ZVI::zip(a, b, 1); }            \
    ZV_INLINE B##_t vuzp1##q##_##s(B##_t a, B##_t b) { return ZVI::uzp(a, b, 0); }            \
    ZV_INLINE B##_t vuzp2##q##_##s(B##_t a, B##_t b) { return ZVI::uzp(a, b, 1); }            \
    ZV_INLINE B##_t vtrn1##q##_##s(B##_t a, B##_t b) { return ZVI::trn(a, b, 0); }            \
    ZV_INLINE B##_t vtrn2##q##_##s(B##_t a, B##_t b) { return ZVI::trn(a, b, 1); }            \
    ZV_INLINE B##x2_t vzip##q##_##s(B##_t a, B##_t b) {                                       \
        return B##x2_t{{ZVI::zip(a, b, 0), ZVI::zip(a, b, 1)}};                               \
    }                                                                                         \
    ZV_INLINE B##x2_t vuzp##q##_##s(B##_t a, B##_t b) {                                       \
        return B##x2_t{{ZVI::uzp(a, b, 0), ZVI::uzp(a, b, 1)}};                               \
    }                                                                                         \
    ZV_INLINE B##x2_t vtrn##q##_##s(B##_t a, B##_t b) {                                       \
        return B##x2_t{{ZVI::trn(a, b, 0), ZVI::trn(a, b, 1)}};                               \
    }
ZV_NO64(ZV_DEF_LDK)
#undef ZV_DEF_LDK
// Two consecutive vectors in one load (LD1 to two registers), for table lookups in 32 bytes.
ZV_INLINE int8x16x2_t vld1q_s8_x2(const int8_t* p) {
    // The 32 bytes stay in order, the first 16 in val[0] and the next 16 in val[1]. vld2q_s8 reads
    // the same bytes but deals them out alternately, which would scramble a lookup table.
    return int8x16x2_t{{vld1q_s8(p), vld1q_s8(p + 16)}};
}
// Only the single-result permutations are defined for 64-bit lanes. The forms that return two
// vectors and the interleaved loads and stores come from the macro above, which is applied to
// lanes of up to 32 bits.
#define ZV_DEF_PERM64(q, s, B, E)                                                  \
    ZV_INLINE B##_t vzip1##q##_##s(B##_t a, B##_t b) { return ZVI::zip(a, b, 0); } \
    ZV_INLINE B##_t vzip2##q##_##s(B##_t a, B##_t b) { return ZVI::zip(a, b, 1); } \
    ZV_INLINE B##_t vuzp1##q##_##s(B##_t a, B##_t b) { return ZVI::uzp(a, b, 0); } \
    ZV_INLINE B##_t vuzp2##q##_##s(B##_t a, B##_t b) { return ZVI::uzp(a, b, 1); } \
    ZV_INLINE B##_t vtrn1##q##_##s(B##_t a, B##_t b) { return ZVI::trn(a, b, 0); } \
    ZV_INLINE B##_t vtrn2##q##_##s(B##_t a, B##_t b) { return ZVI::trn(a, b, 1); }
// With two lanes, zip1, uzp1 and trn1 all give a0, b0, and the three second forms all give a1, b1;
// the separate names are kept so that kernels compile on both builds.
ZV_Q64(ZV_DEF_PERM64)
#undef ZV_DEF_PERM64

#define ZV_DEF_REV64(q, s, B, E) \
    ZV_INLINE B##_t vrev64##q##_##s(B##_t a) { return ZVI::rev(a, 8 / int(sizeof(E))); }
#define ZV_DEF_REV32(q, s, B, E) \
    ZV_INLINE B##_t vrev32##q##_##s(B##_t a) { return ZVI::rev(a, 4 / int(sizeof(E))); }
#define ZV_DEF_REV16(q, s, B, E) \
    ZV_INLINE B##_t vrev16##q##_##s(B##_t a) { return ZVI::rev(a, 2); }
ZV_W8(ZV_DEF_REV64)
ZV_W16(ZV_DEF_REV64)
ZV_W32(ZV_DEF_REV64)
ZV_W8(ZV_DEF_REV32)
ZV_W16(ZV_DEF_REV32)
ZV_W8(ZV_DEF_REV16)
#undef ZV_DEF_REV64
#undef ZV_DEF_REV32
#undef ZV_DEF_REV16

#define ZV_DEF_PAIR(s, QB, DB, E)                                                                \
    ZV_INLINE QB##_t vdupq_lane_##s(DB##_t v, const int lane) {                                  \
        return ZVI::dup<QB##_t>(ZVI::get_lane(v, lane));                                         \
    }                                                                                            \
    ZV_INLINE QB##_t vdupq_laneq_##s(QB##_t v, const int lane) {                                 \
        return ZVI::dup<QB##_t>(ZVI::get_lane(v, lane));                                         \
    }                                                                                            \
    ZV_INLINE DB##_t vdup_lane_##s(DB##_t v, const int lane) {                                   \
        return ZVI::dup<DB##_t>(ZVI::get_lane(v, lane));                                         \
    }                                                                                            \
    ZV_INLINE DB##_t vdup_laneq_##s(QB##_t v, const int lane) {                                  \
        return ZVI::dup<DB##_t>(ZVI::get_lane(v, lane));                                         \
    }                                                                                            \
    ZV_INLINE DB##_t vget_low_##s(QB##_t a) { return ZVI::low<DB##_t>(a); }                      \
    ZV_INLINE DB##_t vget_high_##s(QB##_t a) { return ZVI::high<DB##_t>(a); }                    \
    ZV_INLINE QB##_t vcombine_##s(DB##_t lo, DB##_t hi) { return ZVI::combine<QB##_t>(lo, hi); } \
    ZV_INLINE DB##_t vcreate_##s(uint64_t x) { return ZVI::load<DB##_t>(&x); }
ZV_PAIRS(ZV_DEF_PAIR)
#undef ZV_DEF_PAIR

// PSHUFB gives 0 where an index has bit 7 set and takes its low four bits otherwise; a saturating
// add of 0x70 sets bit 7 for exactly the indices 16 and up and keeps the others' low four bits.
ZV_INLINE uint8x16_t vqtbl1q_u8(uint8x16_t t, uint8x16_t idx) {
#if ZV_X86_SEQUENCES
    // Index 15 becomes 0x7f, whose top bit is clear and whose low bits are still 15. Index 16
    // becomes 0x80 and selects zero, and 200 saturates to 255 and does the same. A wrapping add
    // would bring large indices back into the table's range.
    return (uint8x16_t)_mm_shuffle_epi8((__m128i)t,
                                        _mm_adds_epu8((__m128i)idx, _mm_set1_epi8(0x70)));
#else
    uint8x16_t r = {};
    for (int i = 0; i < 16; ++i) r[i] = idx[i] < 16 ? t[idx[i]] : 0;
    return r;
#endif
}
// The lookup moves bytes without interpreting them, so the signed version is the unsigned one with
// the table and result relabelled. Indices are unsigned in both.
ZV_INLINE int8x16_t vqtbl1q_s8(int8x16_t t, uint8x16_t idx) {
    return (int8x16_t)vqtbl1q_u8((uint8x16_t)t, idx);
}
// Eight results from a sixteen-byte table. The range test precedes the subscript, which keeps an
// index of 16 or more from reading past the table.
ZV_INLINE uint8x8_t vqtbl1_u8(uint8x16_t t, uint8x8_t idx) {
    uint8x8_t r = {};
    for (int i = 0; i < 8; ++i) r[i] = idx[i] < 16 ? t[idx[i]] : 0;
    return r;
}
ZV_INLINE int8x8_t vqtbl1_s8(int8x16_t t, uint8x8_t idx) {
    return (int8x8_t)vqtbl1_u8((uint8x16_t)t, idx);
}
// Indices 16..31 become 0..15 for the second table; the first lookup zeroes them, the second (with
// indices 0..15 wrapped to 240 and up) zeroes the first table's.
ZV_INLINE uint8x16_t vqtbl2q_u8(uint8x16x2_t t, uint8x16_t idx) {
#if ZV_X86_SEQUENCES
    const uint8x16_t second = idx - uint8_t(16);
    // OR joins the two lookups because at most one of them is nonzero for a given lane. Index 20
    // gives 0 from the first table and entry 4 of the second; index 3 wraps to 243 and gives 0
    // from the second; index 40 gives 0 from both.
    return vqtbl1q_u8(t.val[0], idx) | vqtbl1q_u8(t.val[1], second);
#else
    uint8x16_t r = {};
    for (int i = 0; i < 16; ++i) r[i] = idx[i] < 32 ? t.val[idx[i] >> 4][idx[i] & 15] : 0;
    return r;
#endif
}
ZV_INLINE int8x16_t vqtbl2q_s8(int8x16x2_t t, uint8x16_t idx) {
    return (int8x16_t)vqtbl2q_u8(uint8x16x2_t{{(uint8x16_t)t.val[0], (uint8x16_t)t.val[1]}}, idx);
}
// Unlike the TBL forms, an index outside the table leaves the byte of a in place. This allows a
// larger table to be searched in steps, with each call filling in the lanes it covers.
ZV_INLINE uint8x16_t vqtbx1q_u8(uint8x16_t a, uint8x16_t t, uint8x16_t idx) {
    for (int i = 0; i < 16; ++i)
        if (idx[i] < 16) a[i] = t[idx[i]];
    return a;
}
ZV_INLINE int8x16_t vqtbx1q_s8(int8x16_t a, int8x16_t t, uint8x16_t idx) {
    return (int8x16_t)vqtbx1q_u8((uint8x16_t)a, (uint8x16_t)t, idx);
}

// ---- four-register table lookups (256-entry byte maps) -----------------------------------------
// TBL gives 0 and TBX keeps the destination byte where the index is 64 or more. The x86 form
// looks up each 16-byte register with pshufb, whose index selects a zero when its top bit is set:
// adding 0x70 with unsigned saturation sets that bit exactly for the indices outside the register.
#if ZV_X86_SEQUENCES
ZV_INLINE __m128i zv_tbl4_x86(const uint8x16x4_t& t, __m128i idx) {
    __m128i r = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        // Shifts the indices so that register j covers 0 to 15. For index 37, register 2 sees 5
        // and delivers its entry, registers 0 and 1 see 37 and 21, and register 3 sees the wrapped
        // value 245; these three are pushed to 0x80 or above and give zero, so the OR keeps a
        // single entry.
        const __m128i local = _mm_sub_epi8(idx, _mm_set1_epi8(static_cast<char>(16 * j)));
        const __m128i sel = _mm_adds_epu8(local, _mm_set1_epi8(0x70));
        r = _mm_or_si128(r, _mm_shuffle_epi8((__m128i)t.val[j], sel));
    }
    return r;
}
#endif
ZV_INLINE uint8x16_t vqtbl4q_u8(uint8x16x4_t t, uint8x16_t idx) {
#if ZV_X86_SEQUENCES
    return (uint8x16_t)zv_tbl4_x86(t, (__m128i)idx);
#else
    uint8x16_t r = {};
    for (int i = 0; i < 16; ++i) r[i] = idx[i] < 64 ? t.val[idx[i] >> 4][idx[i] & 15] : 0;
    return r;
#endif
}
ZV_INLINE uint8x16_t vqtbx4q_u8(uint8x16_t a, uint8x16x4_t t, uint8x16_t idx) {
#if ZV_X86_SEQUENCES
    // SSE has no unsigned byte comparison, so idx <= 63 is tested as min(idx, 63) == idx. The
    // separate mask is needed because a zero from the lookup may be a genuine table entry as well
    // as a sign that the index was out of range; the blend keeps a only in the second case.
    const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8((__m128i)idx, _mm_set1_epi8(63)), (__m128i)idx);
    return (uint8x16_t)_mm_blendv_epi8((__m128i)a, zv_tbl4_x86(t, (__m128i)idx), in);
#else
    for (int i = 0; i < 16; ++i)
        if (idx[i] < 64) a[i] = t.val[idx[i] >> 4][idx[i] & 15];
    return a;
#endif
}

// ---- reinterpret: every pair of distinct types, 128- and 64-bit --------------------------------
#define ZV_Q_f32 float32x4_t
// These names turn a type suffix into a vector type, so that a macro given just `s8` and `f32` can
// form both the function name and its types by pasting. The Q set names 16-byte types and the D
// set below 8-byte types; both are undefined again at the end of the header.
#define ZV_Q_s8 int8x16_t
#define ZV_Q_u8 uint8x16_t
#define ZV_Q_s16 int16x8_t
#define ZV_Q_u16 uint16x8_t
#define ZV_Q_s32 int32x4_t
#define ZV_Q_u32 uint32x4_t
#define ZV_Q_s64 int64x2_t
#define ZV_Q_u64 uint64x2_t
#define ZV_D_f32 float32x2_t
#define ZV_D_s8 int8x8_t
#define ZV_D_u8 uint8x8_t
#define ZV_D_s16 int16x4_t
#define ZV_D_u16 uint16x4_t
#define ZV_D_s32 int32x2_t
#define ZV_D_u32 uint32x2_t
#define ZV_D_s64 int64x1_t
#define ZV_D_u64 uint64x1_t
// A cast between two vector types of equal size keeps the bits and changes only the lane type,
// which is what a reinterpretation means. Converting values is left to the VCVT family.
#define ZV_RI(to, from)                                                                     \
    ZV_INLINE ZV_Q_##to vreinterpretq_##to##_##from(ZV_Q_##from a) { return (ZV_Q_##to)a; } \
    ZV_INLINE ZV_D_##to vreinterpret_##to##_##from(ZV_D_##from a) { return (ZV_D_##to)a; }
// Takes the target type and the other eight suffixes. Each row below must leave out its own
// target, since there is no intrinsic that reinterprets a type as itself.
#define ZV_RI_TO(to, a, b, c, d, e, f, g, h) \
    ZV_RI(to, a)                             \
    ZV_RI(to, b) ZV_RI(to, c) ZV_RI(to, d) ZV_RI(to, e) ZV_RI(to, f) ZV_RI(to, g) ZV_RI(to, h)
ZV_RI_TO(f32, s8, u8, s16, u16, s32, u32, s64, u64)
ZV_RI_TO(s8, f32, u8, s16, u16, s32, u32, s64, u64)
ZV_RI_TO(u8, f32, s8, s16, u16, s32, u32, s64, u64)
ZV_RI_TO(s16, f32, s8, u8, u16, s32, u32, s64, u64)
ZV_RI_TO(u16, f32, s8, u8, s16, s32, u32, s64, u64)
ZV_RI_TO(s32, f32, s8, u8, s16, u16, u32, s64, u64)
ZV_RI_TO(u32, f32, s8, u8, s16, u16, s32, s64, u64)
ZV_RI_TO(s64, f32, s8, u8, s16, u16, s32, u32, u64)
ZV_RI_TO(u64, f32, s8, u8, s16, u16, s32, u32, s64)
#undef ZV_RI_TO
#undef ZV_RI

// ---- integer arithmetic, compare, bitwise, shifts ---------------------------------------------
#define ZV_DEF_INT(q, s, B, E)                                                                    \
    ZV_INLINE B##_t vqadd##q##_##s(B##_t a, B##_t b) { return ZVI::qadd_v(a, b); }                \
    ZV_INLINE B##_t vqsub##q##_##s(B##_t a, B##_t b) { return ZVI::qsub_v(a, b); }                \
    ZV_INLINE ZVI::vt<B##_t>::uvec vceq##q##_##s(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a == b);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcgt##q##_##s(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a > b);                                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcge##q##_##s(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a >= b);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vclt##q##_##s(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a < b);                                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcle##q##_##s(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a <= b);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vceqz##q##_##s(B##_t a) {                                      \
        return (ZVI::vt<B##_t>::uvec)(a == 0);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vtst##q##_##s(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)((a & b) != 0);                                              \
    }                                                                                             \
    ZV_INLINE B##_t vand##q##_##s(B##_t a, B##_t b) { return a & b; }                             \
    ZV_INLINE B##_t vorr##q##_##s(B##_t a, B##_t b) { return a | b; }                             \
    ZV_INLINE B##_t veor##q##_##s(B##_t a, B##_t b) { return a ^ b; }                             \
    ZV_INLINE B##_t vbic##q##_##s(B##_t a, B##_t b) { return a & ~b; }                            \
    ZV_INLINE B##_t vorn##q##_##s(B##_t a, B##_t b) { return a | ~b; }                            \
    ZV_INLINE B##_t vshl##q##_n_##s(B##_t a, const int n) { return ZVI::shl_n(a, n); }            \
    ZV_INLINE B##_t vshr##q##_n_##s(B##_t a, const int n) { return ZVI::shr_n(a, n); }            \
    ZV_INLINE B##_t vrshr##q##_n_##s(B##_t a, const int n) { return ZVI::rshr_n(a, n); }          \
    ZV_INLINE B##_t vsra##q##_n_##s(B##_t a, B##_t b, const int n) {                              \
        return ZVI::add(a, ZVI::shr_n(b, n));                                                     \
    }                                                                                             \
    ZV_INLINE B##_t vrsra##q##_n_##s(B##_t a, B##_t b, const int n) {                             \
        return ZVI::add(a, ZVI::rshr_n(b, n));                                                    \
    }                                                                                             \
    ZV_INLINE B##_t vqshl##q##_n_##s(B##_t a, const int n) { return ZVI::qshl_n(a, n); }          \
    ZV_INLINE B##_t vshl##q##_##s(B##_t a, ZVI::vt<B##_t>::svec b) { return ZVI::shl_v(a, b); }   \
    ZV_INLINE B##_t vrshl##q##_##s(B##_t a, ZVI::vt<B##_t>::svec b) { return ZVI::rshl_v(a, b); } \
    ZV_INLINE B##_t vqshl##q##_##s(B##_t a, ZVI::vt<B##_t>::svec b) { return ZVI::qshl_v(a, b); } \
    ZV_INLINE B##_t vqrshl##q##_##s(B##_t a, ZVI::vt<B##_t>::svec b) { return ZVI::qrshl_v(a, b); }
ZV_INT(ZV_DEF_INT)
#undef ZV_DEF_INT

#define ZV_DEF_SINT(q, s, B, E)                                              \
    ZV_INLINE B##_t vneg##q##_##s(B##_t a) { return ZVI::neg(a); }           \
    ZV_INLINE B##_t vabs##q##_##s(B##_t a) { return ZVI::abs_v(a); }         \
    ZV_INLINE B##_t vqneg##q##_##s(B##_t a) { return ZVI::qneg_v(a); }       \
    ZV_INLINE B##_t vqabs##q##_##s(B##_t a) { return ZVI::qabs_v(a); }       \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcgtz##q##_##s(B##_t a) {                 \
        return (ZVI::vt<B##_t>::uvec)(a > 0);                                \
    }                                                                        \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcgez##q##_##s(B##_t a) {                 \
        return (ZVI::vt<B##_t>::uvec)(a >= 0);                               \
    }                                                                        \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcltz##q##_##s(B##_t a) {                 \
        return (ZVI::vt<B##_t>::uvec)(a < 0);                                \
    }                                                                        \
    ZV_INLINE ZVI::vt<B##_t>::uvec vclez##q##_##s(B##_t a) {                 \
        return (ZVI::vt<B##_t>::uvec)(a <= 0);                               \
    }                                                                        \
    ZV_INLINE ZVI::vt<B##_t>::uvec vqshlu##q##_n_##s(B##_t a, const int n) { \
        return ZVI::qshlu_n<ZVI::vt<B##_t>::uvec>(a, n);                     \
    }
ZV_SINT(ZV_DEF_SINT)
#undef ZV_DEF_SINT

#define ZV_DEF_I8_32(q, s, B, E)                                                       \
    ZV_INLINE B##_t vmul##q##_##s(B##_t a, B##_t b) { return ZVI::mul(a, b); }         \
    ZV_INLINE B##_t vmla##q##_##s(B##_t a, B##_t b, B##_t c) {                         \
        return ZVI::add(a, ZVI::mul(b, c));                                            \
    }                                                                                  \
    ZV_INLINE B##_t vmls##q##_##s(B##_t a, B##_t b, B##_t c) {                         \
        return ZVI::sub(a, ZVI::mul(b, c));                                            \
    }                                                                                  \
    ZV_INLINE B##_t vabd##q##_##s(B##_t a, B##_t b) { return ZVI::abd_v(a, b); }       \
    ZV_INLINE B##_t vaba##q##_##s(B##_t a, B##_t b, B##_t c) {                         \
        return ZVI::add(a, ZVI::abd_v(b, c));                                          \
    }                                                                                  \
    ZV_INLINE B##_t vhadd##q##_##s(B##_t a, B##_t b) { return ZVI::hadd_v(a, b, 0); }  \
    ZV_INLINE B##_t vrhadd##q##_##s(B##_t a, B##_t b) { return ZVI::hadd_v(a, b, 1); } \
    ZV_INLINE B##_t vmax##q##_##s(B##_t a, B##_t b) { return ZVI::imax(a, b); }        \
    ZV_INLINE B##_t vmin##q##_##s(B##_t a, B##_t b) { return ZVI::imin(a, b); }        \
    ZV_INLINE B##_t vpmax##q##_##s(B##_t a, B##_t b) {                                 \
        return ZVI::imax(ZVI::evens(a, b), ZVI::odds(a, b));                           \
    }                                                                                  \
    ZV_INLINE B##_t vpmin##q##_##s(B##_t a, B##_t b) {                                 \
        return ZVI::imin(ZVI::evens(a, b), ZVI::odds(a, b));                           \
    }                                                                                  \
    ZV_INLINE B##_t vmvn##q##_##s(B##_t a) { return ~a; }                              \
    ZV_INLINE B##_t vclz##q##_##s(B##_t a) { return ZVI::clz_v(a); }                   \
    ZV_INLINE E vaddv##q##_##s(B##_t a) { return ZVI::addv(a); }                       \
    ZV_INLINE E vmaxv##q##_##s(B##_t a) { return ZVI::maxv(a); }                       \
    ZV_INLINE E vminv##q##_##s(B##_t a) { return ZVI::minv(a); }
ZV_I8_32(ZV_DEF_I8_32)
#undef ZV_DEF_I8_32
ZV_INLINE int64_t vaddvq_s64(int64x2_t a) { return ZVI::addv(a); }
// Defined by hand because the macro that supplies the other integer reductions stops at 32-bit
// lanes, where min, max and multiply end. The sum of the two lanes wraps modulo 2^64.
ZV_INLINE uint64_t vaddvq_u64(uint64x2_t a) { return ZVI::addv(a); }

// Relies on vadd having been defined above for the same type, so integer lanes wrap and float
// lanes use ordinary addition. With a = 1, 2, 3, 4 and b = 5, 6, 7, 8 the result is 3, 7, 11, 15.
#define ZV_DEF_PADD(q, s, B, E)                                  \
    ZV_INLINE B##_t vpadd##q##_##s(B##_t a, B##_t b) {           \
        return vadd##q##_##s(ZVI::evens(a, b), ZVI::odds(a, b)); \
    }
// The two lists together cover every type except the one-lane 64-bit vectors, for which evens and
// odds would have no pair to take apart.
ZV_NO64(ZV_DEF_PADD)
ZV_Q64(ZV_DEF_PADD)
#undef ZV_DEF_PADD

#define ZV_DEF_W8(q, s, B, E) \
    ZV_INLINE B##_t vcnt##q##_##s(B##_t a) { return ZVI::cnt_v(a); }
ZV_W8(ZV_DEF_W8)
#undef ZV_DEF_W8

// Multiply by scalar / by lane (f32 and 16/32-bit integers).
#define ZV_DEF_MULN(s, QB, DB, E)                                                             \
    ZV_INLINE QB##_t vmulq_n_##s(QB##_t a, E b) { return vmulq_##s(a, ZVI::dup<QB##_t>(b)); } \
    ZV_INLINE DB##_t vmul_n_##s(DB##_t a, E b) { return vmul_##s(a, ZVI::dup<DB##_t>(b)); }   \
    ZV_INLINE QB##_t vmulq_lane_##s(QB##_t a, DB##_t v, const int lane) {                     \
        return vmulq_n_##s(a, ZVI::get_lane(v, lane));                                        \
    }                                                                                         \
    ZV_INLINE QB##_t vmulq_laneq_##s(QB##_t a, QB##_t v, const int lane) {                    \
        return vmulq_n_##s(a, ZVI::get_lane(v, lane));                                        \
    }                                                                                         \
    ZV_INLINE DB##_t vmul_lane_##s(DB##_t a, DB##_t v, const int lane) {                      \
        return vmul_n_##s(a, ZVI::get_lane(v, lane));                                         \
    }                                                                                         \
    ZV_INLINE DB##_t vmul_laneq_##s(DB##_t a, QB##_t v, const int lane) {                     \
        return vmul_n_##s(a, ZVI::get_lane(v, lane));                                         \
    }                                                                                         \
    ZV_INLINE QB##_t vmlaq_n_##s(QB##_t a, QB##_t b, E c) {                                   \
        return vmlaq_##s(a, b, ZVI::dup<QB##_t>(c));                                          \
    }                                                                                         \
    ZV_INLINE DB##_t vmla_n_##s(DB##_t a, DB##_t b, E c) {                                    \
        return vmla_##s(a, b, ZVI::dup<DB##_t>(c));                                           \
    }                                                                                         \
    ZV_INLINE QB##_t vmlsq_n_##s(QB##_t a, QB##_t b, E c) {                                   \
        return vmlsq_##s(a, b, ZVI::dup<QB##_t>(c));                                          \
    }                                                                                         \
    ZV_INLINE DB##_t vmls_n_##s(DB##_t a, DB##_t b, E c) {                                    \
        return vmls_##s(a, b, ZVI::dup<DB##_t>(c));                                           \
    }                                                                                         \
    ZV_INLINE QB##_t vmlaq_lane_##s(QB##_t a, QB##_t b, DB##_t v, const int lane) {           \
        return vmlaq_n_##s(a, b, ZVI::get_lane(v, lane));                                     \
    }                                                                                         \
    ZV_INLINE QB##_t vmlaq_laneq_##s(QB##_t a, QB##_t b, QB##_t v, const int lane) {          \
        return vmlaq_n_##s(a, b, ZVI::get_lane(v, lane));                                     \
    }                                                                                         \
    ZV_INLINE DB##_t vmla_lane_##s(DB##_t a, DB##_t b, DB##_t v, const int lane) {            \
        return vmla_n_##s(a, b, ZVI::get_lane(v, lane));                                      \
    }                                                                                         \
    ZV_INLINE DB##_t vmla_laneq_##s(DB##_t a, DB##_t b, QB##_t v, const int lane) {           \
        return vmla_n_##s(a, b, ZVI::get_lane(v, lane));                                      \
    }                                                                                         \
    ZV_INLINE QB##_t vmlsq_lane_##s(QB##_t a, QB##_t b, DB##_t v, const int lane) {           \
        return vmlsq_n_##s(a, b, ZVI::get_lane(v, lane));                                     \
    }                                                                                         \
    ZV_INLINE QB##_t vmlsq_laneq_##s(QB##_t a, QB##_t b, QB##_t v, const int lane) {          \
        return vmlsq_n_##s(a, b, ZVI::get_lane(v, lane));                                     \
    }                                                                                         \
    ZV_INLINE DB##_t vmls_lane_##s(DB##_t a, DB##_t b, DB##_t v, const int lane) {            \
        return vmls_n_##s(a, b, ZVI::get_lane(v, lane));                                      \
    }                                                                                         \
    ZV_INLINE DB##_t vmls_laneq_##s(DB##_t a, DB##_t b, QB##_t v, const int lane) {           \
        return vmls_n_##s(a, b, ZVI::get_lane(v, lane));                                      \
    }

// ---- float arithmetic ---------------------------------------------------------------------------
#define ZV_DEF_F32(q, s, B, E)                                                                    \
    ZV_INLINE B##_t vmul##q##_f32(B##_t a, B##_t b) { return a * b; }                             \
    ZV_INLINE B##_t vdiv##q##_f32(B##_t a, B##_t b) { return a / b; }                             \
    ZV_INLINE B##_t vneg##q##_f32(B##_t a) { return ZVI::fneg_v(a); }                             \
    ZV_INLINE B##_t vabs##q##_f32(B##_t a) { return ZVI::fabs_v(a); }                             \
    ZV_INLINE B##_t vabd##q##_f32(B##_t a, B##_t b) { return ZVI::fabs_v(a - b); }                \
    ZV_INLINE B##_t vsqrt##q##_f32(B##_t a) { return ZVI::fsqrt_v(a); }                           \
    ZV_INLINE B##_t vfma##q##_f32(B##_t a, B##_t b, B##_t c) { return ZVI::fma_v(b, c, a); }      \
    ZV_INLINE B##_t vfms##q##_f32(B##_t a, B##_t b, B##_t c) {                                    \
        return ZVI::fma_v(ZVI::fneg_v(b), c, a);                                                  \
    }                                                                                             \
    ZV_INLINE B##_t vfma##q##_n_f32(B##_t a, B##_t b, float c) {                                  \
        return ZVI::fma_v(b, ZVI::dup<B##_t>(c), a);                                              \
    }                                                                                             \
    ZV_INLINE B##_t vfms##q##_n_f32(B##_t a, B##_t b, float c) {                                  \
        return ZVI::fma_v(ZVI::fneg_v(b), ZVI::dup<B##_t>(c), a);                                 \
    }                                                                                             \
    ZV_INLINE B##_t vmla##q##_f32(B##_t a, B##_t b, B##_t c) {                                    \
        return a + ZVI::mul_rounded(b, c);                                                        \
    }                                                                                             \
    ZV_INLINE B##_t vmls##q##_f32(B##_t a, B##_t b, B##_t c) {                                    \
        return a - ZVI::mul_rounded(b, c);                                                        \
    }                                                                                             \
    ZV_INLINE B##_t vmax##q##_f32(B##_t a, B##_t b) { return ZVI::fmax_v(a, b); }                 \
    ZV_INLINE B##_t vmin##q##_f32(B##_t a, B##_t b) { return ZVI::fmin_v(a, b); }                 \
    ZV_INLINE B##_t vmaxnm##q##_f32(B##_t a, B##_t b) { return ZVI::fmaxnm_v(a, b); }             \
    ZV_INLINE B##_t vminnm##q##_f32(B##_t a, B##_t b) { return ZVI::fminnm_v(a, b); }             \
    ZV_INLINE B##_t vpmax##q##_f32(B##_t a, B##_t b) {                                            \
        return ZVI::fmax_v(ZVI::evens(a, b), ZVI::odds(a, b));                                    \
    }                                                                                             \
    ZV_INLINE B##_t vpmin##q##_f32(B##_t a, B##_t b) {                                            \
        return ZVI::fmin_v(ZVI::evens(a, b), ZVI::odds(a, b));                                    \
    }                                                                                             \
    ZV_INLINE B##_t vpmaxnm##q##_f32(B##_t a, B##_t b) {                                          \
        return ZVI::fmaxnm_v(ZVI::evens(a, b), ZVI::odds(a, b));                                  \
    }                                                                                             \
    ZV_INLINE B##_t vpminnm##q##_f32(B##_t a, B##_t b) {                                          \
        return ZVI::fminnm_v(ZVI::evens(a, b), ZVI::odds(a, b));                                  \
    }                                                                                             \
    ZV_INLINE float vmaxv##q##_f32(B##_t a) {                                                     \
        return ZVI::freduce(a, [](float32x2_t x, float32x2_t y) { return ZVI::fmax_v(x, y); });   \
    }                                                                                             \
    ZV_INLINE float vminv##q##_f32(B##_t a) {                                                     \
        return ZVI::freduce(a, [](float32x2_t x, float32x2_t y) { return ZVI::fmin_v(x, y); });   \
    }                                                                                             \
    ZV_INLINE float vmaxnmv##q##_f32(B##_t a) {                                                   \
        return ZVI::freduce(a, [](float32x2_t x, float32x2_t y) { return ZVI::fmaxnm_v(x, y); }); \
    }                                                                                             \
    ZV_INLINE float vminnmv##q##_f32(B##_t a) {                                                   \
        return ZVI::freduce(a, [](float32x2_t x, float32x2_t y) { return ZVI::fminnm_v(x, y); }); \
    }                                                                                             \
    ZV_INLINE float vaddv##q##_f32(B##_t a) {                                                     \
        return ZVI::freduce(a, [](float32x2_t x, float32x2_t y) { return x + y; });               \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vceq##q##_f32(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a == b);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcgt##q##_f32(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a > b);                                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcge##q##_f32(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a >= b);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vclt##q##_f32(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a < b);                                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcle##q##_f32(B##_t a, B##_t b) {                              \
        return (ZVI::vt<B##_t>::uvec)(a <= b);                                                    \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcagt##q##_f32(B##_t a, B##_t b) {                             \
        return vcgt##q##_f32(ZVI::fabs_v(a), ZVI::fabs_v(b));                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcage##q##_f32(B##_t a, B##_t b) {                             \
        return vcge##q##_f32(ZVI::fabs_v(a), ZVI::fabs_v(b));                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcalt##q##_f32(B##_t a, B##_t b) {                             \
        return vclt##q##_f32(ZVI::fabs_v(a), ZVI::fabs_v(b));                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcale##q##_f32(B##_t a, B##_t b) {                             \
        return vcle##q##_f32(ZVI::fabs_v(a), ZVI::fabs_v(b));                                     \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vceqz##q##_f32(B##_t a) {                                      \
        return (ZVI::vt<B##_t>::uvec)(a == 0.0f);                                                 \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcgtz##q##_f32(B##_t a) {                                      \
        return (ZVI::vt<B##_t>::uvec)(a > 0.0f);                                                  \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcgez##q##_f32(B##_t a) {                                      \
        return (ZVI::vt<B##_t>::uvec)(a >= 0.0f);                                                 \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vcltz##q##_f32(B##_t a) {                                      \
        return (ZVI::vt<B##_t>::uvec)(a < 0.0f);                                                  \
    }                                                                                             \
    ZV_INLINE ZVI::vt<B##_t>::uvec vclez##q##_f32(B##_t a) {                                      \
        return (ZVI::vt<B##_t>::uvec)(a <= 0.0f);                                                 \
    }                                                                                             \
    ZV_INLINE B##_t vrndn##q##_f32(B##_t a) { return ZVI::rndn_v(a); }                            \
    ZV_INLINE B##_t vrndi##q##_f32(B##_t a) { return ZVI::rndn_v(a); }                            \
    ZV_INLINE B##_t vrndx##q##_f32(B##_t a) { return ZVI::rndn_v(a); }                            \
    ZV_INLINE B##_t vrndm##q##_f32(B##_t a) { return ZVI::rndm_v(a); }                            \
    ZV_INLINE B##_t vrndp##q##_f32(B##_t a) { return ZVI::rndp_v(a); }                            \
    ZV_INLINE B##_t vrnd##q##_f32(B##_t a) { return ZVI::rndz_v(a); }                             \
    ZV_INLINE B##_t vrnda##q##_f32(B##_t a) { return ZVI::rnda_v(a); }                            \
    ZV_INLINE B##_t vrecpe##q##_f32(B##_t a) {                                                    \
        return (B##_t)ZVI::frecpe_v((ZVI::vt<B##_t>::uvec)a);                                     \
    }                                                                                             \
    ZV_INLINE B##_t vrsqrte##q##_f32(B##_t a) {                                                   \
        return (B##_t)ZVI::frsqrte_v((ZVI::vt<B##_t>::uvec)a);                                    \
    }                                                                                             \
    ZV_INLINE B##_t vrecps##q##_f32(B##_t a, B##_t b) { return ZVI::frecps_v(a, b); }             \
    ZV_INLINE B##_t vrsqrts##q##_f32(B##_t a, B##_t b) { return ZVI::frsqrts_v(a, b); }
ZV_F32(ZV_DEF_F32)
#undef ZV_DEF_F32

// Integer/float conversions, 32-bit lanes. X(q, float base, int base, unsigned base)
#define ZV_DEF_CVT(q, FB, SB, UB)                                                               \
    ZV_INLINE FB##_t vcvt##q##_f32_s32(SB##_t a) { return __builtin_convertvector(a, FB##_t); } \
    ZV_INLINE FB##_t vcvt##q##_f32_u32(UB##_t a) { return __builtin_convertvector(a, FB##_t); } \
    ZV_INLINE SB##_t vcvt##q##_s32_f32(FB##_t a) {                                              \
        return ZVI::cvt_v<SB##_t>(a, [](float x) { return x; });                                \
    }                                                                                           \
    ZV_INLINE UB##_t vcvt##q##_u32_f32(FB##_t a) {                                              \
        return ZVI::cvt_v<UB##_t>(a, [](float x) { return x; });                                \
    }                                                                                           \
    ZV_INLINE SB##_t vcvtn##q##_s32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<SB##_t>(a, ZVI::rint_even);                                           \
    }                                                                                           \
    ZV_INLINE UB##_t vcvtn##q##_u32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<UB##_t>(a, ZVI::rint_even);                                           \
    }                                                                                           \
    ZV_INLINE SB##_t vcvta##q##_s32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<SB##_t>(a, ZVI::rint_away);                                           \
    }                                                                                           \
    ZV_INLINE UB##_t vcvta##q##_u32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<UB##_t>(a, ZVI::rint_away);                                           \
    }                                                                                           \
    ZV_INLINE SB##_t vcvtm##q##_s32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<SB##_t>(a, ZVI::rint_floor);                                          \
    }                                                                                           \
    ZV_INLINE UB##_t vcvtm##q##_u32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<UB##_t>(a, ZVI::rint_floor);                                          \
    }                                                                                           \
    ZV_INLINE SB##_t vcvtp##q##_s32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<SB##_t>(a, ZVI::rint_ceil);                                           \
    }                                                                                           \
    ZV_INLINE UB##_t vcvtp##q##_u32_f32(FB##_t a) {                                             \
        return ZVI::cvt_v<UB##_t>(a, ZVI::rint_ceil);                                           \
    }                                                                                           \
    /* fixed point: the scaling by 2^n is exact, so one rounding remains as on Arm */           \
    ZV_INLINE FB##_t vcvt##q##_n_f32_s32(SB##_t a, const int n) {                               \
        return __builtin_convertvector(a, FB##_t) * ZVI::pow2(-n);                              \
    }                                                                                           \
    ZV_INLINE FB##_t vcvt##q##_n_f32_u32(UB##_t a, const int n) {                               \
        return __builtin_convertvector(a, FB##_t) * ZVI::pow2(-n);                              \
    }                                                                                           \
    ZV_INLINE SB##_t vcvt##q##_n_s32_f32(FB##_t a, const int n) {                               \
        return vcvt##q##_s32_f32(a * ZVI::pow2(n));                                             \
    }                                                                                           \
    ZV_INLINE UB##_t vcvt##q##_n_u32_f32(FB##_t a, const int n) {                               \
        return vcvt##q##_u32_f32(a * ZVI::pow2(n));                                             \
    }                                                                                           \
    ZV_INLINE UB##_t vrecpe##q##_u32(UB##_t a) { return ZVI::bits_map(a, ZVI::urecpe); }        \
    ZV_INLINE UB##_t vrsqrte##q##_u32(UB##_t a) { return ZVI::bits_map(a, ZVI::ursqrte); }
ZV_DEF_CVT(q, float32x4, int32x4, uint32x4)
ZV_DEF_CVT(, float32x2, int32x2, uint32x2)
#undef ZV_DEF_CVT

ZV_MULN_PAIRS(ZV_DEF_MULN)
#undef ZV_DEF_MULN

#define ZV_DEF_FMA_LANE(q, B, VB)                                                          \
    ZV_INLINE B##_t vfma##q##_lane_f32(B##_t a, B##_t b, float32x2_t v, const int lane) {  \
        return vfma##q##_n_f32(a, b, ZVI::get_lane(v, lane));                              \
    }                                                                                      \
    ZV_INLINE B##_t vfma##q##_laneq_f32(B##_t a, B##_t b, float32x4_t v, const int lane) { \
        return vfma##q##_n_f32(a, b, ZVI::get_lane(v, lane));                              \
    }                                                                                      \
    ZV_INLINE B##_t vfms##q##_lane_f32(B##_t a, B##_t b, float32x2_t v, const int lane) {  \
        return vfms##q##_n_f32(a, b, ZVI::get_lane(v, lane));                              \
    }                                                                                      \
    ZV_INLINE B##_t vfms##q##_laneq_f32(B##_t a, B##_t b, float32x4_t v, const int lane) { \
        return vfms##q##_n_f32(a, b, ZVI::get_lane(v, lane));                              \
    }
ZV_DEF_FMA_LANE(q, float32x4, )
ZV_DEF_FMA_LANE(, float32x2, )
#undef ZV_DEF_FMA_LANE

// ---- saturating doubling multiplies ------------------------------------------------------------
#define ZV_DEF_QDMULH(s, QB, DB, E)                                                               \
    ZV_INLINE QB##_t vqdmulhq_##s(QB##_t a, QB##_t b) { return ZVI::qdmulh_v(a, b, false); }      \
    ZV_INLINE DB##_t vqdmulh_##s(DB##_t a, DB##_t b) { return ZVI::qdmulh_v(a, b, false); }       \
    ZV_INLINE QB##_t vqrdmulhq_##s(QB##_t a, QB##_t b) { return ZVI::qdmulh_v(a, b, true); }      \
    ZV_INLINE DB##_t vqrdmulh_##s(DB##_t a, DB##_t b) { return ZVI::qdmulh_v(a, b, true); }       \
    ZV_INLINE QB##_t vqdmulhq_n_##s(QB##_t a, E b) {                                              \
        return vqdmulhq_##s(a, ZVI::dup<QB##_t>(b));                                              \
    }                                                                                             \
    ZV_INLINE DB##_t vqdmulh_n_##s(DB##_t a, E b) { return vqdmulh_##s(a, ZVI::dup<DB##_t>(b)); } \
    ZV_INLINE QB##_t vqrdmulhq_n_##s(QB##_t a, E b) {                                             \
        return vqrdmulhq_##s(a, ZVI::dup<QB##_t>(b));                                             \
    }                                                                                             \
    ZV_INLINE DB##_t vqrdmulh_n_##s(DB##_t a, E b) {                                              \
        return vqrdmulh_##s(a, ZVI::dup<DB##_t>(b));                                              \
    }                                                                                             \
    ZV_INLINE QB##_t vqdmulhq_lane_##s(QB##_t a, DB##_t v, const int lane) {                      \
        return vqdmulhq_n_##s(a, ZVI::get_lane(v, lane));                                         \
    }                                                                                             \
    ZV_INLINE QB##_t vqdmulhq_laneq_##s(QB##_t a, QB##_t v, const int lane) {                     \
        return vqdmulhq_n_##s(a, ZVI::get_lane(v, lane));                                         \
    }                                                                                             \
    ZV_INLINE QB##_t vqrdmulhq_lane_##s(QB##_t a, DB##_t v, const int lane) {                     \
        return vqrdmulhq_n_##s(a, ZVI::get_lane(v, lane));                                        \
    }                                                                                             \
    ZV_INLINE QB##_t vqrdmulhq_laneq_##s(QB##_t a, QB##_t v, const int lane) {                    \
        return vqrdmulhq_n_##s(a, ZVI::get_lane(v, lane));                                        \
    }                                                                                             \
    ZV_INLINE DB##_t vqdmulh_lane_##s(DB##_t a, DB##_t v, const int lane) {                       \
        return vqdmulh_n_##s(a, ZVI::get_lane(v, lane));                                          \
    }                                                                                             \
    ZV_INLINE DB##_t vqdmulh_laneq_##s(DB##_t a, QB##_t v, const int lane) {                      \
        return vqdmulh_n_##s(a, ZVI::get_lane(v, lane));                                          \
    }                                                                                             \
    ZV_INLINE DB##_t vqrdmulh_lane_##s(DB##_t a, DB##_t v, const int lane) {                      \
        return vqrdmulh_n_##s(a, ZVI::get_lane(v, lane));                                         \
    }                                                                                             \
    ZV_INLINE DB##_t vqrdmulh_laneq_##s(DB##_t a, QB##_t v, const int lane) {                     \
        return vqrdmulh_n_##s(a, ZVI::get_lane(v, lane));                                         \
    }
ZV_SQ_PAIRS(ZV_DEF_QDMULH)
#undef ZV_DEF_QDMULH

// ---- widening and narrowing --------------------------------------------------------------------
#define ZV_DEF_WIDEN(ns, ws, ND, NQ, WQ, WD, NE, WE)                                               \
    ZV_INLINE WQ##_t vmovl_##ns(ND##_t a) { return ZVI::widen<WQ##_t>(a); }                        \
    ZV_INLINE WQ##_t vmovl_high_##ns(NQ##_t a) { return vmovl_##ns(ZVI::high<ND##_t>(a)); }        \
    ZV_INLINE ND##_t vmovn_##ws(WQ##_t a) { return ZVI::narrow<ND##_t>(a); }                       \
    ZV_INLINE NQ##_t vmovn_high_##ws(ND##_t r, WQ##_t a) {                                         \
        return vcombine_##ns(r, vmovn_##ws(a));                                                    \
    }                                                                                              \
    ZV_INLINE ND##_t vqmovn_##ws(WQ##_t a) { return ZVI::narrow_sat<ND##_t>(a); }                  \
    ZV_INLINE NQ##_t vqmovn_high_##ws(ND##_t r, WQ##_t a) {                                        \
        return vcombine_##ns(r, vqmovn_##ws(a));                                                   \
    }                                                                                              \
    ZV_INLINE WQ##_t vaddl_##ns(ND##_t a, ND##_t b) {                                              \
        return ZVI::add(vmovl_##ns(a), vmovl_##ns(b));                                             \
    }                                                                                              \
    ZV_INLINE WQ##_t vsubl_##ns(ND##_t a, ND##_t b) {                                              \
        return ZVI::sub(vmovl_##ns(a), vmovl_##ns(b));                                             \
    }                                                                                              \
    ZV_INLINE WQ##_t vaddw_##ns(WQ##_t a, ND##_t b) { return ZVI::add(a, vmovl_##ns(b)); }         \
    ZV_INLINE WQ##_t vsubw_##ns(WQ##_t a, ND##_t b) { return ZVI::sub(a, vmovl_##ns(b)); }         \
    ZV_INLINE WQ##_t vaddl_high_##ns(NQ##_t a, NQ##_t b) {                                         \
        return ZVI::add(vmovl_high_##ns(a), vmovl_high_##ns(b));                                   \
    }                                                                                              \
    ZV_INLINE WQ##_t vsubl_high_##ns(NQ##_t a, NQ##_t b) {                                         \
        return ZVI::sub(vmovl_high_##ns(a), vmovl_high_##ns(b));                                   \
    }                                                                                              \
    ZV_INLINE WQ##_t vaddw_high_##ns(WQ##_t a, NQ##_t b) {                                         \
        return ZVI::add(a, vmovl_high_##ns(b));                                                    \
    }                                                                                              \
    ZV_INLINE WQ##_t vsubw_high_##ns(WQ##_t a, NQ##_t b) {                                         \
        return ZVI::sub(a, vmovl_high_##ns(b));                                                    \
    }                                                                                              \
    ZV_INLINE WQ##_t vmull_##ns(ND##_t a, ND##_t b) { return ZVI::mull<WQ##_t>(a, b); }            \
    ZV_INLINE WQ##_t vmull_high_##ns(NQ##_t a, NQ##_t b) {                                         \
        return vmull_##ns(ZVI::high<ND##_t>(a), ZVI::high<ND##_t>(b));                             \
    }                                                                                              \
    ZV_INLINE WQ##_t vmlal_##ns(WQ##_t acc, ND##_t a, ND##_t b) {                                  \
        return ZVI::add(acc, vmull_##ns(a, b));                                                    \
    }                                                                                              \
    ZV_INLINE WQ##_t vmlsl_##ns(WQ##_t acc, ND##_t a, ND##_t b) {                                  \
        return ZVI::sub(acc, vmull_##ns(a, b));                                                    \
    }                                                                                              \
    ZV_INLINE WQ##_t vmlal_high_##ns(WQ##_t acc, NQ##_t a, NQ##_t b) {                             \
        return ZVI::add(acc, vmull_high_##ns(a, b));                                               \
    }                                                                                              \
    ZV_INLINE WQ##_t vmlsl_high_##ns(WQ##_t acc, NQ##_t a, NQ##_t b) {                             \
        return ZVI::sub(acc, vmull_high_##ns(a, b));                                               \
    }                                                                                              \
    ZV_INLINE WQ##_t vpaddlq_##ns(NQ##_t a) { return ZVI::paddl<WQ##_t>(a); }                      \
    ZV_INLINE WD##_t vpaddl_##ns(ND##_t a) { return ZVI::paddl<WD##_t>(a); }                       \
    ZV_INLINE WQ##_t vpadalq_##ns(WQ##_t acc, NQ##_t a) { return ZVI::add(acc, vpaddlq_##ns(a)); } \
    ZV_INLINE WD##_t vpadal_##ns(WD##_t acc, ND##_t a) { return ZVI::add(acc, vpaddl_##ns(a)); }   \
    ZV_INLINE WE vaddlvq_##ns(NQ##_t a) { return ZVI::addlv<WE>(a); }                              \
    ZV_INLINE WE vaddlv_##ns(ND##_t a) { return ZVI::addlv<WE>(a); }                               \
    ZV_INLINE WQ##_t vshll_n_##ns(ND##_t a, const int n) { return ZVI::shl_n(vmovl_##ns(a), n); }  \
    ZV_INLINE WQ##_t vshll_high_n_##ns(NQ##_t a, const int n) {                                    \
        return ZVI::shl_n(vmovl_high_##ns(a), n);                                                  \
    }                                                                                              \
    ZV_INLINE ND##_t vshrn_n_##ws(WQ##_t a, const int n) { return ZVI::shrn<ND##_t>(a, n); }       \
    ZV_INLINE ND##_t vrshrn_n_##ws(WQ##_t a, const int n) { return ZVI::rshrn<ND##_t>(a, n); }     \
    ZV_INLINE ND##_t vqshrn_n_##ws(WQ##_t a, const int n) { return ZVI::qshrn<ND##_t>(a, n); }     \
    ZV_INLINE ND##_t vqrshrn_n_##ws(WQ##_t a, const int n) { return ZVI::qrshrn<ND##_t>(a, n); }
ZV_WIDEN(ZV_DEF_WIDEN)
#undef ZV_DEF_WIDEN

#define ZV_DEF_WIDEN_LANE(ns, ws, ND, NQ, WQ, WD, NE, WE)                                        \
    ZV_INLINE WQ##_t vmull_n_##ns(ND##_t a, NE b) { return vmull_##ns(a, ZVI::dup<ND##_t>(b)); } \
    ZV_INLINE WQ##_t vmlal_n_##ns(WQ##_t acc, ND##_t a, NE b) { return ZVI::mlal_n(acc, a, b); } \
    ZV_INLINE WQ##_t vmull_lane_##ns(ND##_t a, ND##_t v, const int lane) {                       \
        return vmull_n_##ns(a, ZVI::get_lane(v, lane));                                          \
    }                                                                                            \
    ZV_INLINE WQ##_t vmull_laneq_##ns(ND##_t a, NQ##_t v, const int lane) {                      \
        return vmull_n_##ns(a, ZVI::get_lane(v, lane));                                          \
    }                                                                                            \
    ZV_INLINE WQ##_t vmlal_lane_##ns(WQ##_t acc, ND##_t a, ND##_t v, const int lane) {           \
        return vmlal_n_##ns(acc, a, ZVI::get_lane(v, lane));                                     \
    }                                                                                            \
    ZV_INLINE WQ##_t vmlal_laneq_##ns(WQ##_t acc, ND##_t a, NQ##_t v, const int lane) {          \
        return ZVI::mlal_laneq(acc, a, v, lane);                                                 \
    }
ZV_WIDEN16_32(ZV_DEF_WIDEN_LANE)
#undef ZV_DEF_WIDEN_LANE

#define ZV_DEF_NARROW_U(ws, WQ, ND, NQ)                                                         \
    ZV_INLINE ND##_t vqmovun_##ws(WQ##_t a) { return ZVI::narrow_sat<ND##_t>(a); }              \
    ZV_INLINE NQ##_t vqmovun_high_##ws(ND##_t r, WQ##_t a) {                                    \
        return ZVI::combine<NQ##_t>(r, vqmovun_##ws(a));                                        \
    }                                                                                           \
    ZV_INLINE ND##_t vqshrun_n_##ws(WQ##_t a, const int n) { return ZVI::qshrn<ND##_t>(a, n); } \
    ZV_INLINE ND##_t vqrshrun_n_##ws(WQ##_t a, const int n) { return ZVI::qrshrn<ND##_t>(a, n); }
ZV_NARROW_U(ZV_DEF_NARROW_U)
#undef ZV_DEF_NARROW_U

#undef ZV_Q_f32
#undef ZV_Q_s8
#undef ZV_Q_u8
#undef ZV_Q_s16
#undef ZV_Q_u16
#undef ZV_Q_s32
#undef ZV_Q_u32
#undef ZV_Q_s64
#undef ZV_Q_u64
#undef ZV_D_f32
#undef ZV_D_s8
#undef ZV_D_u8
#undef ZV_D_s16
#undef ZV_D_u16
#undef ZV_D_s32
#undef ZV_D_u32
#undef ZV_D_s64
#undef ZV_D_u64
#undef ZV_F32
#undef ZV_S8_32
#undef ZV_U8_32
#undef ZV_S64
#undef ZV_U64
#undef ZV_Q64
#undef ZV_I8_32
#undef ZV_INT
#undef ZV_SINT
#undef ZV_NO64
#undef ZV_ALL
#undef ZV_W8
#undef ZV_W16
#undef ZV_W32
#undef ZV_PAIRS
#undef ZV_MULN_PAIRS
#undef ZV_SQ_PAIRS
#undef ZV_WIDEN16_32
#undef ZV_WIDEN
#undef ZV_NARROW_U
#undef ZV_MAP1
#undef ZV_MAP2
#undef ZV_VECTOR
#undef ZVI

#endif  // emulation
