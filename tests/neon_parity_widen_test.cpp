// Parity of the widening and narrowing intrinsics (move, add, subtract, multiply, multiply-
// accumulate, pairwise, their _high, _n and _lane forms), the by-scalar and by-lane multiplies,
// and the saturating doubling multiplies. See neon_parity_test.cpp for how the suites work.
#include "support/neon_parity.h"

namespace {

using namespace neon_parity;

// One wide input with its two narrowings: movn keeps the low half of the bits, while qmovn clamps
// to the range of N.
template <class W, class N>
struct MovnRow {
    W a;
    N movn, qmovn;
};
// The rows sit at the limits of N, where the two narrowings differ. For int16_t to int8_t, 32767
// gives -1 by truncation (low byte 0xff) and 127 by saturation. 128 gives -128 and 127, and -129
// gives 127 and -128. The value 127 itself fits, so both agree.
template <class W, class N>
Tab<MovnRow<W, N>> MovnRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    // The choice has to be made at compile time: -1 in a braced list is an ill-formed narrowing
    // for an unsigned type, so the signed rows must be discarded and not merely skipped.
    if constexpr (Signed<W>)
        return {{Mx<W>, -1, Mx<N>},         {Mn<W>, 0, Mn<N>},          {-1, -1, -1},
                {W(nmx + 1), Mn<N>, Mx<N>}, {W(nmn - 1), Mx<N>, Mn<N>}, {nmx, Mx<N>, Mx<N>}};
    else
        return {{Mx<W>, Mx<N>, Mx<N>}, {W(nmx + 1), 0, Mx<N>}, {nmx, Mx<N>, Mx<N>}, {0, 0, 0}};
}
// Both operands are narrow and both results wide, so no sum or difference of signed values can
// overflow.
template <class N, class W>
struct WidenRow {
    N a, b;
    W addl, subl;
};
// The extremes leave the narrow range but fit the wide one: for int8_t, 127 + 127 is 254 and -128
// - 127 is -255. An implementation that added before widening would wrap. Unsigned differences can
// still drop below zero, and those wrap in the wide type: 0 - 255 in uint16_t is 65281.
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
// Here the first operand is already wide and just b is extended, so unlike in WidenRow the result
// can leave the range of W.
template <class W, class N>
struct WideAddRow {
    W a;
    N b;
    W addw, subw;
};
// Overflow of the wide type wraps instead of saturating: for int16_t, 32767 + 1 gives -32768 and
// -32768 - 1 gives 32767. The wrapped results are written as Mn<W> and Mx<W>, because computing
// them in the widest signed type would itself overflow. The row with a = 0 exposes the extension
// of b: subtracting the int8_t value -128 must give +128.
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
// One row serves three operations: mull ignores a, mlal adds the product to it, and mlsl subtracts
// the product from it.
template <class W, class N>
struct MullRow {
    W a;
    N b, c;
    W mull /* b * c */, mlal, mlsl;
};
// The product is exact in the wide type, but accumulating may wrap. For int8_t operands, 5 with
// -128 * 127 gives -16256, then -16251 and 16261. The rows starting at the limits of W with a
// product of 1 push mlal past the top and mlsl past the bottom.
template <class W, class N>
Tab<MullRow<W, N>> MullRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<N>) {
        // The factors are W values already, so the product is formed at wide precision. Even the
        // largest, Mn * Mn, fits: for int8_t it is 16384, and for int32_t it is 2^62.
        constexpr W p = W(nmn * nmn), p2 = W(nmn * nmx);
        return {{0, Mn<N>, Mn<N>, p, p, W(-p)},
                {Mx<W>, 1, 1, 1, Mn<W>, W(Mx<W> - 1)},
                {Mn<W>, 1, 1, 1, W(Mn<W> + 1), Mx<W>},
                {5, Mn<N>, Mx<N>, p2, W(5 + p2), W(5 - p2)},
                {0, -1, 1, -1, -1, 1}};
    } else {
        // The largest unsigned product also fits the wide type: 255 * 255 is 65025 in uint16_t.
        // Subtracting it from 0 wraps to 511, and in the last row 3 - 20 wraps to 65519.
        constexpr W p = W(nmx * nmx);
        return {{0, Mx<N>, Mx<N>, p, p, W(W(0) - p)},
                {Mx<W>, 1, 1, 1, 0, W(Mx<W> - 1)},
                {3, 4, 5, 20, 23, W(W(3) - W(20))}};
    }
}
// A MullRow without its accumulator, in the two-operand shape that the WIDEN macro hands to Run2
// for vmull.
template <class N, class W>
struct MullView {
    N a, b;
    W r;
};
// Derives the vmull rows from MullRows, so a product has one source, and a row added there reaches
// vmull, vmlal and vmlsl together. The new row's mull field must be b * c alone, without a.
template <class N, class W>
Tab<MullView<N, W>> MullPairs() {
    Tab<MullView<N, W>> v;
    for (const auto& r : MullRows<W, N>()) v.push_back({r.b, r.c, r.mull});
    return v;
}
// Lanes spread over the edge values, differently in the two halves of a 128-bit vector.
template <class V>
NEON_PARITY_OUT_OF_LINE V EdgeVec(int shift) {
    using E = Elem<V>;
    // For an unsigned E, Mn<E> is 0 and so repeats the plain 0. The casts bring the sums back to E
    // after integer promotion.
    const E edges[] = {Mn<E>, Mx<E>,        kOnes<E>,     0,        1, kTop<E>,
                       5,     E(Mx<E> - 3), E(Mn<E> + 7), kHalf<E>, 2};
    constexpr int ne = int(sizeof edges / sizeof edges[0]);
    Arr<V> v;
    // Stepping by 3 through 11 entries visits them all before repeating, since 3 and 11 share no
    // factor. With shift 0 and eight int8_t lanes, the entries used are 0, 3, 6, 9, 1, 4, 7, 10,
    // starting -128, 0, 5. Different shifts give operands that do not line up with each other. The
    // shift must not be negative, or the remainder could index before the array.
    for (int i = 0; i < Lanes<V>; ++i) v[size_t(i)] = edges[(i * 3 + shift) % ne];
    return Load<V>(v.data());
}
// Plain references for the lane arithmetic of the widening ops.
template <class W, class N>
NEON_PARITY_OUT_OF_LINE Arr<W> Extend(const N& v) {  // each lane converted to the wide type
    const Arr<N> x = Get(v);
    Arr<W> r;
    // The conversion sign-extends or zero-extends according to the element type of N. The loop is
    // bounded by the wide result, so N must have at least as many lanes as W.
    for (size_t i = 0; i < r.size(); ++i) r[i] = Elem<W>(x[i]);
    return r;
}
// Joins two halves by bytes, as the _high narrowing forms do: they keep the first operand in the
// lower half and put the new lanes above it. The sizes of lo and hi must add up to at most that of
// R. For a full expectation they must fill it exactly, or the remaining lanes would be undefined.
template <class R, class Lo, class Hi>
NEON_PARITY_OUT_OF_LINE Arr<R> Concat(const Lo& lo, const Hi& hi) {  // lanes of lo, then of hi
    Arr<R> r;
    std::memcpy(r.data(), &lo, sizeof lo);
    std::memcpy(reinterpret_cast<unsigned char*>(r.data()) + sizeof lo, &hi, sizeof hi);
    return r;
}
// N needs two lanes for every lane of W. Passing a zero acc turns the accumulating reference into
// the plain pairwise sum, so vpaddl and vpadal share it.
template <class W, class N>
NEON_PARITY_OUT_OF_LINE Arr<W> PairSums(const N& v, const W& acc) {  // acc[j] + x[2j] + x[2j+1]
    using WE = Elem<W>;
    const Arr<N> x = Get(v);
    const Arr<W> a = Get(acc);
    Arr<W> r;
    // Two narrow values always fit the wide type together, as 255 + 255 = 510 does in uint16_t.
    // Adding the accumulator is the step that can overflow, which is why it goes through WrapAdd
    // and the inner sum does not.
    for (size_t j = 0; j < r.size(); ++j) r[j] = WrapAdd(a[j], WE(WE(x[2 * j]) + WE(x[2 * j + 1])));
    return r;
}
// The scalar has type Elem<N>, which takes no part in template deduction, so N follows from the
// vector and k converts to its element type.
template <class W, class N>
NEON_PARITY_OUT_OF_LINE Arr<W> MulAcc(const W& acc, const N& v, Elem<N> k) {  // acc + v * k, wide
    using WE = Elem<W>;
    const Arr<N> x = Get(v);
    const Arr<W> a = Get(acc);
    Arr<W> r;
    // Both factors are widened before multiplying. Without this, two uint16_t values would be
    // promoted to int, and 65535 * 65535 would overflow it.
    for (size_t i = 0; i < r.size(); ++i) r[i] = WrapAdd(a[i], WE(WE(x[i]) * WE(k)));
    return r;
}

// The low forms come first and are held against the hand-written tables. The _high forms are then
// compared with those same low intrinsics, applied to the upper halves h1 and h2. Such a check
// proves agreement, not correctness, so it depends on the table checks before it. EdgeVec gives
// the halves different lanes, so using the lower half by mistake shows. The narrowing _high forms
// must also keep nd2 unchanged below the new lanes. In the last checks, 16 lanes of 255 sum to
// 4080, far outside uint8_t but inside uint16_t.
#define WIDEN(ns, ws, ND, NQ, WQ, WD, NE, WE)                                                   \
    [] {                                                                                        \
        SCOPED_TRACE(#ns);                                                                      \
        const ND##_t nd = EdgeVec<ND##_t>(0), nd2 = EdgeVec<ND##_t>(4);                         \
        ExpectLanes("vmovl", vmovl_##ns(nd), Extend<WQ##_t>(nd));                               \
        Run1<WQ##_t>(F1(vmovn_##ws), MovnRows<WE, NE>, &MovnRow<WE, NE>::movn);                 \
        Run1<WQ##_t>(F1(vqmovn_##ws), MovnRows<WE, NE>, &MovnRow<WE, NE>::qmovn);               \
        Run2<ND##_t>(F2(vaddl_##ns), WidenRows<NE, WE>, &WidenRow<NE, WE>::addl);               \
        Run2<ND##_t>(F2(vsubl_##ns), WidenRows<NE, WE>, &WidenRow<NE, WE>::subl);               \
        Run2<WQ##_t, ND##_t>(F2(vaddw_##ns), WideAddRows<WE, NE>, &WideAddRow<WE, NE>::addw);   \
        Run2<WQ##_t, ND##_t>(F2(vsubw_##ns), WideAddRows<WE, NE>, &WideAddRow<WE, NE>::subw);   \
        Run2<ND##_t>(F2(vmull_##ns), MullPairs<NE, WE>, &MullView<NE, WE>::r);                  \
        Run3<WQ##_t, ND##_t, ND##_t>(F3(vmlal_##ns), MullRows<WE, NE>, &MullRow<WE, NE>::mlal); \
        Run3<WQ##_t, ND##_t, ND##_t>(F3(vmlsl_##ns), MullRows<WE, NE>, &MullRow<WE, NE>::mlsl); \
        /* _high forms take the upper half of their 128-bit operands */                         \
        const NQ##_t q1 = EdgeVec<NQ##_t>(1), q2 = EdgeVec<NQ##_t>(6);                          \
        const WQ##_t acc = EdgeVec<WQ##_t>(2);                                                  \
        const ND##_t h1 = vget_high_##ns(q1), h2 = vget_high_##ns(q2);                          \
        ExpectLanes("vmovl_high", vmovl_high_##ns(q1), Get(vmovl_##ns(h1)));                    \
        ExpectLanes("vaddl_high", vaddl_high_##ns(q1, q2), Get(vaddl_##ns(h1, h2)));            \
        ExpectLanes("vsubl_high", vsubl_high_##ns(q1, q2), Get(vsubl_##ns(h1, h2)));            \
        ExpectLanes("vaddw_high", vaddw_high_##ns(acc, q2), Get(vaddw_##ns(acc, h2)));          \
        ExpectLanes("vsubw_high", vsubw_high_##ns(acc, q2), Get(vsubw_##ns(acc, h2)));          \
        ExpectLanes("vmull_high", vmull_high_##ns(q1, q2), Get(vmull_##ns(h1, h2)));            \
        ExpectLanes("vmlal_high", vmlal_high_##ns(acc, q1, q2), Get(vmlal_##ns(acc, h1, h2)));  \
        ExpectLanes("vmlsl_high", vmlsl_high_##ns(acc, q1, q2), Get(vmlsl_##ns(acc, h1, h2)));  \
        ExpectLanes("vshll_high_n", vshll_high_n_##ns(q1, 1), Get(vshll_n_##ns(h1, 1)));        \
        ExpectLanes("vmovn_high", vmovn_high_##ws(nd2, acc),                                    \
                    Concat<NQ##_t>(nd2, vmovn_##ws(acc)));                                      \
        ExpectLanes("vqmovn_high", vqmovn_high_##ws(nd2, acc),                                  \
                    Concat<NQ##_t>(nd2, vqmovn_##ws(acc)));                                     \
        /* pairwise widening adds: lane j is x[2j] + x[2j+1] in the wide type */                \
        const WD##_t accd = vget_low_##ws(acc);                                                 \
        ExpectLanes("vpaddlq", vpaddlq_##ns(q1), PairSums(q1, vdupq_n_##ws(0)));                \
        ExpectLanes("vpaddl", vpaddl_##ns(nd), PairSums(nd, vdup_n_##ws(0)));                   \
        ExpectLanes("vpadalq", vpadalq_##ns(acc, q1), PairSums(q1, acc));                       \
        ExpectLanes("vpadal", vpadal_##ns(accd, nd), PairSums(nd, accd));                       \
        /* across-vector widening sum: no wrap-around */                                        \
        EXPECT_EQ(vaddlvq_##ns(vdupq_n_##ns(Mx<NE>)), WE(Lanes<NQ##_t>* WE(Mx<NE>)));           \
        EXPECT_EQ(vaddlvq_##ns(vdupq_n_##ns(Mn<NE>)), WE(Lanes<NQ##_t>* WE(Mn<NE>)));           \
        EXPECT_EQ(vaddlv_##ns(vdup_n_##ns(Mx<NE>)), WE(Lanes<ND##_t>* WE(Mx<NE>)));             \
        EXPECT_EQ(vaddlv_##ns(vdup_n_##ns(Mn<NE>)), WE(Lanes<ND##_t>* WE(Mn<NE>)));             \
    }();
// The input is signed and the result unsigned, so both ends clamp: negative values become 0 and
// large ones the maximum of N. From int16_t, -1 gives 0, 255 stays, and 256 and 32767 give 255.
// Reading the input as unsigned would turn -1 into 255.
template <class W, class N>
Tab<NRow<W, N>> QMovunRows() {
    constexpr W umx = W(Mx<N>);
    return {{-1, 0}, {Mn<W>, 0}, {umx, Mx<N>}, {W(umx + 1), Mx<N>}, {Mx<W>, Mx<N>}, {5, 5}};
}
// ND and NQ are unsigned vectors while ws names the signed source. The _high form must return lo
// untouched in its lower half, with the narrowed lanes of a above it.
#define NARROW_U(ws, WQ, ND, NQ, WE, NE)                                      \
    [] {                                                                      \
        Run1<WQ##_t>(F1(vqmovun_##ws), QMovunRows<WE, NE>, &NRow<WE, NE>::r); \
        const ND##_t lo = EdgeVec<ND##_t>(3);                                 \
        const WQ##_t a = EdgeVec<WQ##_t>(5);                                  \
        ExpectLanes("vqmovun_high_" #ws, vqmovun_high_##ws(lo, a),            \
                    Concat<NQ##_t>(lo, vqmovun_##ws(a)));                     \
    }();
// By-scalar and by-lane widening multiplies against the plain wide-integer reference.
#define WIDEN_LANE(ns, ws, ND, NQ, WQ, WD, NE, WE)                                               \
    [] {                                                                                         \
        SCOPED_TRACE(#ns);                                                                       \
        const ND##_t a = EdgeVec<ND##_t>(0), v = EdgeVec<ND##_t>(5);                             \
        const NQ##_t vq = EdgeVec<NQ##_t>(7);                                                    \
        const WQ##_t acc = EdgeVec<WQ##_t>(1), zero = vdupq_n_##ws(0);                           \
        const NE x = vget_lane_##ns(v, Lanes<ND##_t> - 1),                                       \
                 y = vgetq_lane_##ns(vq, Lanes<NQ##_t> - 1);                                     \
        ExpectLanes("vmull_n", vmull_n_##ns(a, Mn<NE>), MulAcc(zero, a, Mn<NE>));                \
        ExpectLanes("vmull_lane", vmull_lane_##ns(a, v, Lanes<ND##_t> - 1), MulAcc(zero, a, x)); \
        ExpectLanes("vmull_laneq", vmull_laneq_##ns(a, vq, Lanes<NQ##_t> - 1),                   \
                    MulAcc(zero, a, y));                                                         \
        ExpectLanes("vmlal_n", vmlal_n_##ns(acc, a, Mx<NE>), MulAcc(acc, a, Mx<NE>));            \
        ExpectLanes("vmlal_lane", vmlal_lane_##ns(acc, a, v, Lanes<ND##_t> - 1),                 \
                    MulAcc(acc, a, x));                                                          \
        ExpectLanes("vmlal_laneq", vmlal_laneq_##ns(acc, a, vq, Lanes<NQ##_t> - 1),              \
                    MulAcc(acc, a, y));                                                          \
    }();
TEST(NeonWiden, WidenNarrowMultiply) {
    T_WIDEN(WIDEN);
    T_NARROW_U(NARROW_U);
    // The by-scalar and by-lane widening multiplies exist for 16-bit and 32-bit elements alone, so
    // this list is shorter than that of WIDEN. The lane is the last one of a 64-bit or a 128-bit
    // register, and for the latter it lies in the upper half, which the _lane form cannot reach. A
    // zero accumulator lets MulAcc act as the reference for vmull as well.
    T_WIDEN16_32(WIDEN_LANE);
}

// ---- by-scalar and by-lane multiplies (f32, 16/32-bit integers), small exact values -----------
template <class V>
NEON_PARITY_OUT_OF_LINE Arr<V> MulAddRef(const V& x, const V& y, Elem<V> k,
                                         int sign) {  // x + sign*y*k
    using E = Elem<V>;
    const Arr<V> gx = Get(x), gy = Get(y);
    Arr<V> r;
    // For unsigned lanes, a sign of -1 converts to the all-ones value, and multiplying by it
    // negates modulo 2^bits, so 1 - 3 * 7 comes out as 4294967276 in uint32_t. The small inputs
    // keep promoted 16-bit products within int. They also keep float results exact, so it does not
    // matter whether multiply and add round once or twice.
    for (size_t i = 0; i < r.size(); ++i) r[i] = E(gx[i] + E(sign) * gy[i] * k);
    return r;
}
// The operands start at 1, 3, 10 and 20, so mixing up registers or lanes changes the result. For
// 32-bit lanes the last lanes are kq = 13 and kd = 21. Lane 0 of vmlaq_lane is then 1 + 3 * 21 =
// 64, that of vmlaq_laneq is 1 + 3 * 13 = 40, and that of vmlsq_lane is 1 - 63 = -62. The zero
// vectors zq and zd reduce MulAddRef to a plain product for the vmul forms.
#define MUL_LANE(s, QB, DB, E)                                                                    \
    [] {                                                                                          \
        using Q = QB##_t;                                                                         \
        using D = DB##_t;                                                                         \
        constexpr int nq = Lanes<Q>, nd = Lanes<D>;                                               \
        SCOPED_TRACE(#s);                                                                         \
        const Q a = SeqVec<Q>(1), b = SeqVec<Q>(3), vq = SeqVec<Q>(10), zq = vdupq_n_##s(0);      \
        const D ad = SeqVec<D>(1), bd = SeqVec<D>(3), vd = SeqVec<D>(20), zd = vdup_n_##s(0);     \
        const E kq = E(10 + nq - 1), kd = E(20 + nd - 1); /* the last lanes of vq, vd */          \
        ExpectLanes("vmulq_n", vmulq_n_##s(b, E(7)), MulAddRef(zq, b, E(7), 1));                  \
        ExpectLanes("vmul_n", vmul_n_##s(bd, E(7)), MulAddRef(zd, bd, E(7), 1));                  \
        ExpectLanes("vmulq_lane", vmulq_lane_##s(b, vd, nd - 1), MulAddRef(zq, b, kd, 1));        \
        ExpectLanes("vmulq_laneq", vmulq_laneq_##s(b, vq, nq - 1), MulAddRef(zq, b, kq, 1));      \
        ExpectLanes("vmul_lane", vmul_lane_##s(bd, vd, nd - 1), MulAddRef(zd, bd, kd, 1));        \
        ExpectLanes("vmul_laneq", vmul_laneq_##s(bd, vq, nq - 1), MulAddRef(zd, bd, kq, 1));      \
        ExpectLanes("vmlaq_n", vmlaq_n_##s(a, b, E(7)), MulAddRef(a, b, E(7), 1));                \
        ExpectLanes("vmla_n", vmla_n_##s(ad, bd, E(7)), MulAddRef(ad, bd, E(7), 1));              \
        ExpectLanes("vmlsq_n", vmlsq_n_##s(a, b, E(7)), MulAddRef(a, b, E(7), -1));               \
        ExpectLanes("vmls_n", vmls_n_##s(ad, bd, E(7)), MulAddRef(ad, bd, E(7), -1));             \
        ExpectLanes("vmlaq_lane", vmlaq_lane_##s(a, b, vd, nd - 1), MulAddRef(a, b, kd, 1));      \
        ExpectLanes("vmlaq_laneq", vmlaq_laneq_##s(a, b, vq, nq - 1), MulAddRef(a, b, kq, 1));    \
        ExpectLanes("vmla_lane", vmla_lane_##s(ad, bd, vd, nd - 1), MulAddRef(ad, bd, kd, 1));    \
        ExpectLanes("vmla_laneq", vmla_laneq_##s(ad, bd, vq, nq - 1), MulAddRef(ad, bd, kq, 1));  \
        ExpectLanes("vmlsq_lane", vmlsq_lane_##s(a, b, vd, nd - 1), MulAddRef(a, b, kd, -1));     \
        ExpectLanes("vmlsq_laneq", vmlsq_laneq_##s(a, b, vq, nq - 1), MulAddRef(a, b, kq, -1));   \
        ExpectLanes("vmls_lane", vmls_lane_##s(ad, bd, vd, nd - 1), MulAddRef(ad, bd, kd, -1));   \
        ExpectLanes("vmls_laneq", vmls_laneq_##s(ad, bd, vq, nq - 1), MulAddRef(ad, bd, kq, -1)); \
    }();
TEST(NeonWiden, ByScalarAndLane) { T_MULN_PAIRS(MUL_LANE); }

// ---- saturating doubling multiply high ----------------------------------------------------------
template <class E>
struct DoublingRow {
    // Both results are the upper half of 2ab. The first rounds down, while the second adds half a
    // unit beforehand and so rounds to nearest. They can differ by one.
    E a, b, qdmulh, qrdmulh;
};
// In int16_t the upper half means 2ab / 65536. Mn * Mn doubles to 2^31, which int32_t cannot hold,
// so it gives 32767. Mx * Mx gives 32766.00003, which rounds to 32766 either way. For -1 * 1 the
// quotient is just below zero: rounding down gives -1, rounding to nearest gives 0. Truncating
// towards zero would fail that row.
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
// The table is run once through the vector forms and then row by row through the others. For the
// lane forms, b sits in the last lane and the remaining lanes are 0, so picking a wrong lane
// yields 0 and shows in the rows whose result is not 0. The _lane forms index a 64-bit vector and
// the _laneq forms a 128-bit one, whatever the width of the first operand.
#define DOUBLING(s, QB, DB, E)                                                                 \
    [] {                                                                                       \
        using R = DoublingRow<E>;                                                              \
        Run2<QB##_t>(F2(vqdmulhq_##s), DoublingRows<E>, &R::qdmulh);                           \
        Run2<DB##_t>(F2(vqdmulh_##s), DoublingRows<E>, &R::qdmulh);                            \
        Run2<QB##_t>(F2(vqrdmulhq_##s), DoublingRows<E>, &R::qrdmulh);                         \
        Run2<DB##_t>(F2(vqrdmulh_##s), DoublingRows<E>, &R::qrdmulh);                          \
        /* scalar and lane forms: each row's b as the scalar, or as the last lane */           \
        for (const R& r : DoublingRows<E>()) {                                                 \
            const QB##_t a = vdupq_n_##s(r.a),                                                 \
                         bq = vsetq_lane_##s(r.b, vdupq_n_##s(0), Lanes<QB##_t> - 1);          \
            const DB##_t ad = vdup_n_##s(r.a),                                                 \
                         bd = vset_lane_##s(r.b, vdup_n_##s(0), Lanes<DB##_t> - 1);            \
            const Arr<QB##_t> wq = Fill<QB##_t>(r.qdmulh), rq = Fill<QB##_t>(r.qrdmulh);       \
            const Arr<DB##_t> wd = Fill<DB##_t>(r.qdmulh), rd = Fill<DB##_t>(r.qrdmulh);       \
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
// These multiplies exist for signed 16-bit and 32-bit lanes alone, so two expansions cover them.
TEST(NeonSaturate, DoublingMultiplyHigh) {
    DOUBLING(s16, int16x8, int16x4, int16_t);
    DOUBLING(s32, int32x4, int32x2, int32_t);
}

}  // namespace
