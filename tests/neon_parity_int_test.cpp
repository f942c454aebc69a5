// Parity of the integer intrinsics: arithmetic (wrapping and saturating), halving adds,
// absolute differences, min/max, pairwise and across-vector reductions, compares and bitwise
// ops. See neon_parity_test.cpp for how the suites work.
#include "support/neon_parity.h"

namespace {

using namespace neon_parity;

// Narrow types promote to int in the arithmetic, so the result is cast back to E. For uint8_t, 255
// / 2 + 1 = 128 = 0x80. For signed types the same bit pattern is the minimum.
template <class E>
constexpr E kTop = Signed<E> ? Mn<E> : E(Mx<E> / 2 + 1);  // only the top bit set
// ~ works on the promoted int, so the outer cast cuts the result back to the lane width: 255 for
// uint8_t, -1 for any signed E.
template <class E>
constexpr E kOnes = E(~E(0));

template <class E>
struct AddSubRow {
    // Inputs come first, then one expected column per intrinsic. Rows are filled by position, so
    // reordering these fields silently changes what each table number means.
    E a, b, add, sub, qadd, qsub;
};
template <class E>
Tab<AddSubRow<E>> AddSubRows() {
    // The split has to be if constexpr: a literal such as -1 in a braced row is a narrowing error
    // for unsigned E, and only the discarded branch of a template escapes that check.
    if constexpr (Signed<E>) {
        // For int8_t, MIN - MAX is -255, which wraps to 1 and saturates to -128. The last row
        // stays in range, so wrapping and saturating must agree there.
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
        // Unsigned subtraction saturates at 0: for uint8_t, 3 - 5 wraps to 254 but saturates to 0.
        // In the last row 128 + 128 = 256 wraps to 0 and saturates to 255.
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
// q is pasted into the intrinsic name, empty for the 64-bit form and q for the 128-bit form, and s
// is the type suffix. The member pointer picks the expected column, so one table serves all four
// operations.
#define ADD_SUB(q, s, B, E)                                              \
    Run2<B##_t>(F2(vadd##q##_##s), AddSubRows<E>, &AddSubRow<E>::add);   \
    Run2<B##_t>(F2(vsub##q##_##s), AddSubRows<E>, &AddSubRow<E>::sub);   \
    Run2<B##_t>(F2(vqadd##q##_##s), AddSubRows<E>, &AddSubRow<E>::qadd); \
    Run2<B##_t>(F2(vqsub##q##_##s), AddSubRows<E>, &AddSubRow<E>::qsub);
TEST(NeonIntArith, AddSubWrapAndSaturate) { T_INT(ADD_SUB); }

template <class E>
struct MulRow {
    // a is the accumulator: mla is a + b * c and mls is a - b * c, both modulo 2^bits. The mul
    // column ignores a.
    E a, b, c, mul /* b * c */, mla, mls;
};
template <class E>
Tab<MulRow<E>> MulRows() {
    if constexpr (Signed<E>) {
        // For int8_t, 127 * 127 = 16129 = 63 * 256 + 1, hence 1. MIN * -1 is 128, which wraps back
        // to MIN, so both adding it to MIN and subtracting it from MIN give 0.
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
        // For uint8_t, 10 - 12 wraps to 254, and 255 * 2 = 510 wraps to 254, so subtracting that
        // from 0 leaves 2.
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
    // Derived from MulRows so that the plain multiply and the accumulating forms share the same
    // operands. A row added there is picked up here without further change.
    Tab<MulView<E>> v;
    for (const auto& r : MulRows<E>()) v.push_back({r.b, r.c, r.mul});
    return v;
}
#define MUL(q, s, B, E)                                          \
    Run2<B##_t>(F2(vmul##q##_##s), MulPairs<E>, &MulView<E>::r); \
    Run3<B##_t>(F3(vmla##q##_##s), MulRows<E>, &MulRow<E>::mla); \
    Run3<B##_t>(F3(vmls##q##_##s), MulRows<E>, &MulRow<E>::mls);
// NEON has no vmul, vmla or vmls for 64-bit lanes, so this test uses a narrower type list than the
// add and subtract test.
TEST(NeonIntArith, MultiplyWraps) { T_I8_32(MUL); }

template <class E>
struct NegRow {
    // neg and abs wrap, while qneg and qabs saturate.
    E a, neg, abs, qneg, qabs;
};
template <class E>
Tab<NegRow<E>> NegRows() {
    // Only MIN separates the wrapping and saturating forms: for int8_t, 128 does not fit, so it
    // wraps to -128 or saturates to 127. MIN + 1 is the nearest value where all four give MAX. The
    // negative literals limit this table to signed E.
    return {
        {Mn<E>, Mn<E>, Mn<E>, Mx<E>, Mx<E>},
        {E(Mn<E> + 1), Mx<E>, Mx<E>, Mx<E>, Mx<E>},
        {Mx<E>, E(-Mx<E>), Mx<E>, E(-Mx<E>), Mx<E>},
        {-1, 1, 1, 1, 1},
        {0, 0, 0, 0, 0},
        {5, -5, 5, -5, 5},
    };
}
#define NEG_ABS(q, s, B, E)                                        \
    Run1<B##_t>(F1(vneg##q##_##s), NegRows<E>, &NegRow<E>::neg);   \
    Run1<B##_t>(F1(vabs##q##_##s), NegRows<E>, &NegRow<E>::abs);   \
    Run1<B##_t>(F1(vqneg##q##_##s), NegRows<E>, &NegRow<E>::qneg); \
    Run1<B##_t>(F1(vqabs##q##_##s), NegRows<E>, &NegRow<E>::qabs);
TEST(NeonIntArith, NegateAbsolute) { T_SINT(NEG_ABS); }

template <class E>
struct AbdRow {
    // hadd is floor((a + b) / 2) and rhadd is floor((a + b + 1) / 2), with the sum taken at full
    // precision before halving.
    E a, b, abd, hadd, rhadd, max, min;
};
template <class E>
Tab<AbdRow<E>> AbdRows() {
    if constexpr (Signed<E>) {
        // For int8_t, |-128 - 127| = 255 is stored as -1, and the sum -1 halves to -1 or, rounded,
        // 0. For -1 and -128 the sum -129 halves to -65, rounded -64. The row -3, 0 shows
        // flooring: -1.5 becomes -2, where integer division would give -1.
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
        // MAX with MAX needs the carry bit: for uint8_t, 510 / 2 = 255, whereas a sum wrapped to
        // 254 would halve to 127. The row with kTop and kTop - 1 catches a signed compare, which
        // would take 128 as -128 and pick the wrong max and min.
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
    // r is a + |b - c|, wrapped. For int8_t, 1 + 255 gives 0, and 127 + 8 = 135 gives -121, which
    // is MIN + 7. The last signed row has b > c, the others b < c or a zero accumulator.
    if constexpr (Signed<E>)
        return {{1, Mn<E>, Mx<E>, 0}, {Mx<E>, -5, 3, E(Mn<E> + 7)}, {0, 3, -5, 8}};
    else
        return {{1, 0, Mx<E>, 0}, {2, 3, 10, 9}, {Mx<E>, 7, 7, Mx<E>}};
}
#define ABD_MAX(q, s, B, E)                                          \
    Run2<B##_t>(F2(vabd##q##_##s), AbdRows<E>, &AbdRow<E>::abd);     \
    Run2<B##_t>(F2(vhadd##q##_##s), AbdRows<E>, &AbdRow<E>::hadd);   \
    Run2<B##_t>(F2(vrhadd##q##_##s), AbdRows<E>, &AbdRow<E>::rhadd); \
    Run2<B##_t>(F2(vmax##q##_##s), AbdRows<E>, &AbdRow<E>::max);     \
    Run2<B##_t>(F2(vmin##q##_##s), AbdRows<E>, &AbdRow<E>::min);     \
    Run3<B##_t>(F3(vaba##q##_##s), AbaRows<E>, &AbaRow<E>::r);
TEST(NeonIntArith, AbsDiffHalvingAddMinMax) { T_I8_32(ABD_MAX); }

// ---- reductions and pairwise ops: lane i of a row is v[i]; check the pairing against a plain
// reference over the concatenation a:b.
template <class V>
NEON_PARITY_OUT_OF_LINE Arr<V> PairwiseRef(const V& a, const V& b,
                                           Elem<V> (*op)(Elem<V>, Elem<V>)) {
    const Arr<V> x = Get(a), y = Get(b);
    Arr<V> r;
    // The low half of the result comes from a and the high half from b. With four lanes: {a0 op
    // a1, a2 op a3, b0 op b1, b2 op b3}. With two lanes h is 1, one pair from each input.
    const size_t h = r.size() / 2;
    for (size_t i = 0; i < h; ++i) {
        r[i] = op(x[2 * i], x[2 * i + 1]);
        r[h + i] = op(y[2 * i], y[2 * i + 1]);
    }
    return r;
}
// The comparison uses E's own signedness, so the reference orders kTop as the largest value for
// unsigned lanes with the top bit set, and as the smallest for signed ones.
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
    Arr<V> a = Seq<V>(0), b = Seq<V>(4);
    // MAX + 1 must wrap to MIN for signed lanes and to 0 for unsigned ones.
    a[0] = Mx<E>;
    a[1] = 1;
    // Paired with 0, kTop is the minimum for signed lanes but the maximum for unsigned ones, so a
    // max or min of the wrong signedness shows up in this pair.
    b[0] = kTop<E>;
    b[1] = 0;
    // Two-lane vectors have no lanes 2 and 3, so the guard keeps the indexing in range. After the
    // swap the larger lane of this pair comes first, the reverse of a's pair, so max and min must
    // each pick from either position.
    if (2 < Lanes<V>) std::swap(b[2], b[3]);
    return {Load<V>(a.data()), Load<V>(b.data())};
}
// The lambda is called on the spot, which gives V and in their own scope, so the macro can be
// expanded for many types within one test.
#define PAIRWISE(q, s, B, E)                                       \
    [] {                                                           \
        using V = B##_t;                                           \
        const auto in = PairInputs<V>();                           \
        ExpectLanes("vpadd" #q "_" #s, vpadd##q##_##s(in.a, in.b), \
                    PairwiseRef(in.a, in.b, WrapAdd<E>));          \
        ExpectLanes("vpmax" #q "_" #s, vpmax##q##_##s(in.a, in.b), \
                    PairwiseRef(in.a, in.b, MaxOf<E>));            \
        ExpectLanes("vpmin" #q "_" #s, vpmin##q##_##s(in.a, in.b), \
                    PairwiseRef(in.a, in.b, MinOf<E>));            \
    }();
// The two result lanes are MAX + 1, which wraps to the type's minimum, and kTop + 0. Integer vpmax
// and vpmin do not exist for 64-bit lanes, so only the add is covered.
#define PADD64(q, s, B, E)                                                             \
    [] {                                                                               \
        const auto in = PairInputs<B##_t>();                                           \
        ExpectLanes("vpaddq_" #s, vpaddq_##s(in.a, in.b), L<B##_t>({Mn<E>, kTop<E>})); \
    }();
// Eight int8_t lanes of 127 sum to 1016 = 4 * 256 - 8, so -8; eight uint8_t lanes of 255 give
// 2040, which leaves 248 = 255 - 8 + 1. In the loop the filler starts at 1, not 0, so that an
// unsigned minimum of 0 occurs only in lane k, and a reduction that skips this lane fails.
#define REDUCE(q, s, B, E)                                                                       \
    [] {                                                                                         \
        using V = B##_t;                                                                         \
        constexpr int n = Lanes<V>;                                                              \
        SCOPED_TRACE(#B);                                                                        \
        /* wrap-around: n * MAX modulo 2^bits */                                                 \
        EXPECT_EQ(vaddv##q##_##s(vdup##q##_n_##s(Mx<E>)), Signed<E> ? E(-n) : E(Mx<E> - n + 1)); \
        EXPECT_EQ(vaddv##q##_##s(SeqVec<V>(0)), E(n*(n - 1) / 2));                               \
        for (int k = 0; k < n; ++k) { /* every lane takes part */                                \
            Arr<V> v = Seq<V>(1);                                                                \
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
    T_I8_32(PAIRWISE);
    T_Q64(PADD64);
    T_I8_32(REDUCE);
    // The 64-bit across-vector add exists only in the q form, so it is checked by hand: MAX + 1
    // across the lanes wraps to MIN.
    EXPECT_EQ(vaddvq_s64(vcombine_s64(vcreate_s64(uint64_t(INT64_MAX)), vcreate_s64(1))),
              INT64_MIN);
    // Twice 2^64 - 1 is 2^65 - 2, which leaves 2^64 - 2 modulo 2^64.
    EXPECT_EQ(vaddvq_u64(vdupq_n_u64(UINT64_MAX)), UINT64_MAX - 1);
}

// ---- compare, bitwise ---------------------------------------------------------------------------
template <class E>
struct CmpRow {
    E a, b;
    // Compares return an unsigned mask lane, all ones for true and 0 for false, so the expected
    // values are not of type E.
    MaskElem<E> eq, gt, ge, lt, le;
};
template <class E>
Tab<CmpRow<E>> CmpRows() {
    constexpr auto T = kT<E>;
    if constexpr (Signed<E>) {
        // The MIN and MAX rows catch a compare done by subtracting and testing the sign: MIN - MAX
        // wraps to 1, which looks positive although MIN is smaller.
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
        // Zero is the row that separates gez and lez from gtz and ltz.
        return {{0, T, 0, T, 0, T},
                {Mn<E>, 0, 0, 0, T, T},
                {Mx<E>, 0, T, T, 0, 0},
                {-1, 0, 0, 0, T, T},
                {1, 0, T, T, 0, 0}};
    } else {
        // Only eqz is used for unsigned lanes. The other four columns are filler, not answers: MAX
        // is greater than 0, yet its gtz entry is 0. They need real values before COMPARE_ZERO can
        // run on unsigned types.
        return {{0, T, 0, 0, 0, 0}, {Mx<E>, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}};
    }
}
template <class E>
struct BitRow {
    E a, b;
    // bic is a & ~b and orn is a | ~b, so operand order matters for both. and_ has a trailing
    // underscore because and is a reserved token in C++.
    E and_, orr, eor, bic, orn, mvn /* ~a */;
    // True when a & b has at least one bit set.
    MaskElem<E> tst;
};
template <class E>
Tab<BitRow<E>> BitRows() {
    constexpr auto T = kT<E>;
    // With 12 = 1100 and 10 = 1010, bic is 0100, and orn has every bit set except bit 1, which is
    // ~2. The last row has two nonzero operands with no common bit, so tst must be 0 there.
    return {
        {12, 10, 8, 14, 6, 4, E(~E(2)), E(~E(12)), T},
        {kTop<E>, kOnes<E>, kTop<E>, kOnes<E>, E(~kTop<E>), 0, kTop<E>, E(~kTop<E>), T},
        {0, kOnes<E>, 0, kOnes<E>, kOnes<E>, 0, 0, kOnes<E>, 0},
        {0, 0, 0, 0, 0, 0, kOnes<E>, kOnes<E>, 0},
        {1, 2, 0, 3, 3, 1, E(~E(2)), E(~E(1)), 0},
    };
}
// The equality test against zero sits here because it also applies to unsigned lanes; the ordered
// zero compares are in COMPARE_ZERO.
#define COMPARE(q, s, B, E)                                               \
    Run2<B##_t>(F2(vceq##q##_##s), CmpRows<E>, &CmpRow<E>::eq);           \
    Run2<B##_t>(F2(vcgt##q##_##s), CmpRows<E>, &CmpRow<E>::gt);           \
    Run2<B##_t>(F2(vcge##q##_##s), CmpRows<E>, &CmpRow<E>::ge);           \
    Run2<B##_t>(F2(vclt##q##_##s), CmpRows<E>, &CmpRow<E>::lt);           \
    Run2<B##_t>(F2(vcle##q##_##s), CmpRows<E>, &CmpRow<E>::le);           \
    Run1<B##_t>(F1(vceqz##q##_##s), ZeroCmpRows<E>, &ZeroCmpRow<E>::eqz); \
    Run2<B##_t>(F2(vtst##q##_##s), BitRows<E>, &BitRow<E>::tst);          \
    Run2<B##_t>(F2(vand##q##_##s), BitRows<E>, &BitRow<E>::and_);         \
    Run2<B##_t>(F2(vorr##q##_##s), BitRows<E>, &BitRow<E>::orr);          \
    Run2<B##_t>(F2(veor##q##_##s), BitRows<E>, &BitRow<E>::eor);          \
    Run2<B##_t>(F2(vbic##q##_##s), BitRows<E>, &BitRow<E>::bic);          \
    Run2<B##_t>(F2(vorn##q##_##s), BitRows<E>, &BitRow<E>::orn);
// NEON offers these ordered compares with zero for signed integers but not for unsigned ones.
#define COMPARE_ZERO(q, s, B, E)                                          \
    Run1<B##_t>(F1(vcgtz##q##_##s), ZeroCmpRows<E>, &ZeroCmpRow<E>::gtz); \
    Run1<B##_t>(F1(vcgez##q##_##s), ZeroCmpRows<E>, &ZeroCmpRow<E>::gez); \
    Run1<B##_t>(F1(vcltz##q##_##s), ZeroCmpRows<E>, &ZeroCmpRow<E>::ltz); \
    Run1<B##_t>(F1(vclez##q##_##s), ZeroCmpRows<E>, &ZeroCmpRow<E>::lez);
template <class E>
struct CountRow {
    E a, r;
};
template <class E>
Tab<CountRow<E>> ClzRows() {
    // A zero lane must count the full width, unlike __builtin_clz, which is undefined for 0. For
    // int8_t, 127 has one leading zero and 63 = 00111111 has two; any negative value has none.
    constexpr E b = E(Bits<E>);
    if constexpr (Signed<E>)
        return {{0, b}, {1, E(b - 1)}, {Mx<E>, 1}, {Mn<E>, 0}, {-1, 0}, {E(Mx<E> / 2), 2}};
    else
        return {{0, b}, {1, E(b - 1)}, {Mx<E>, 0}, {E(Mx<E> / 2), 1}, {kTop<E>, 0}};
}
// vmvn is grouped with vclz, not with the other bitwise operations, because neither has a form for
// 64-bit lanes.
#define BIT_COUNT(q, s, B, E)                                    \
    Run1<B##_t>(F1(vmvn##q##_##s), BitRows<E>, &BitRow<E>::mvn); \
    Run1<B##_t>(F1(vclz##q##_##s), ClzRows<E>, &CountRow<E>::r);
template <class E>
Tab<CountRow<E>> PopCountRows() {
    // The casts keep the bit pattern for int8_t, where 0xff and 0x80 do not fit as values: 0xff
    // becomes -1 and still counts 8 bits. The counts hold for byte lanes, the only width vcnt has.
    return {{0, 0}, {E(0xff), 8}, {E(0x80), 1}, {0x5a, 4}, {1, 1}, {0x7f, 7}};
}
#define POPCOUNT(q, s, B, E) Run1<B##_t>(F1(vcnt##q##_##s), PopCountRows<E>, &CountRow<E>::r);
// vbsl picks bits, not lanes: mask bytes 0xf0 over a = 0xaa.., b = 0x55.. give 0xa5...
#define SELECT(q, s, B, E)                                                                 \
    [] {                                                                                   \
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
// Each macro runs on the type list its intrinsics support. SELECT works on raw bytes and uses no
// row table or element type, so it can take the widest list.
TEST(NeonCompareBitwise, Integer) {
    T_INT(COMPARE);
    T_SINT(COMPARE_ZERO);
    T_I8_32(BIT_COUNT);
    T_W8(POPCOUNT);
    T_ALL(SELECT);
}

}  // namespace
