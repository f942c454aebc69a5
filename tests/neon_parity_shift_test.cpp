// Parity of the shift intrinsics: by register (count in the signed low byte, negative shifts
// right), by immediate at both ends of each count range, rounding and saturating forms, and the
// narrowing and widening shifts. See neon_parity_test.cpp for how the suites work.
#include "support/neon_parity.h"

namespace {

using namespace neon_parity;

// Register shifts: the count is the signed low byte of b's lane; negative shifts right.
template <class E>
struct ShiftRow {
    // One input pair carries the expected result of all four instructions, so a single table shows
    // where plain, rounding and saturating shifts agree and where they part.
    E a;
    std::make_signed_t<E> b;
    E shl, rshl, qshl, qrshl;
};
template <class E>
Tab<ShiftRow<E>> ShiftRows() {
    using S = std::make_signed_t<E>;
    // Lane width in bits, used as a count. Counts e - 1 and e sit on either side of the point
    // where every bit has been shifted out.
    constexpr S e = S(Bits<E>);
    Tab<ShiftRow<E>> r;
    if constexpr (Signed<E>) {
        // Right shifts round toward minus infinity, so -5 by -1 gives -3, while the rounding form
        // adds half first: (-5 + 1) >> 1 = -2. That addition must not wrap in the lane: for
        // int8_t, 127 by -1 gives 128 >> 1 = 64, which is kHalf. Saturation follows the sign of a,
        // and zero stays zero even at count 127.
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
        // A rounding right shift by the full width can still leave 1: for uint8_t, (255 + 128) >>
        // 8 = 1, but (127 + 128) >> 8 = 0. One step further, (255 + 256) >> 9 = 0, so the result
        // is zero from there down to -128.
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
        // 0x101 must act as a shift by 1, giving 6. Read as a whole-lane count it would be 257,
        // which clears the plain result and saturates the others.
        r.push_back({3, S(0x101), 6, 6, 6, 6});
        r.push_back({5, S(0x100), 5, 5, 5, 5});
        r.push_back({5, S(-256), 5, 5, 5, 5});
        // 0x1ff has low byte 0xff, which is -1, so a positive lane value still shifts right. The
        // signed input -8 is even, so rounding changes nothing and all four results are -4.
        if constexpr (Signed<E>)
            r.push_back({-8, S(0x1ff), -4, -4, -4, -4});
        else
            r.push_back({Mx<E>, S(0x1ff), E(Mx<E> / 2), kTop<E>, E(Mx<E> / 2), kTop<E>});
    }
    return r;
}
// The count vector is signed even when the data is unsigned, so its type comes from Info rather
// than from B. The lambda gives the alias C its own scope, which lets the macro expand several
// times in one test body with different types.
#define SHIFT_REG(q, s, B, E)                                                   \
    [] {                                                                        \
        using C = typename Info<B##_t>::Count;                                  \
        Run2<B##_t, C>(F2(vshl##q##_##s), ShiftRows<E>, &ShiftRow<E>::shl);     \
        Run2<B##_t, C>(F2(vrshl##q##_##s), ShiftRows<E>, &ShiftRow<E>::rshl);   \
        Run2<B##_t, C>(F2(vqshl##q##_##s), ShiftRows<E>, &ShiftRow<E>::qshl);   \
        Run2<B##_t, C>(F2(vqrshl##q##_##s), ShiftRows<E>, &ShiftRow<E>::qrshl); \
    }();
TEST(NeonShift, ByRegister) { T_INT(SHIFT_REG); }

// Immediate shifts, one table per count; counts at both ends of each range.
template <class E>
using Rows = Tab<NRow<E>>;
template <class E>
Rows<E> ShlBy1() {
    // Plain left shifts drop the bits that leave the lane: for int8_t, 127 becomes 254, which
    // reads as -2, and -128 becomes 0.
    if constexpr (Signed<E>)
        return {{Mx<E>, -2}, {1, 2}, {Mn<E>, 0}, {-1, -2}};
    else
        return {{Mx<E>, E(Mx<E> - 1)}, {1, 2}, {kTop<E>, 0}};
}
template <class E>
Rows<E> ShlByTop() {  // count bits - 1
    // Only the lowest input bit survives, as the top bit of the result. For 8-bit lanes, 3 << 7 is
    // 0x180, which keeps 0x80, and 2 gives 0.
    if constexpr (Signed<E>)
        return {{1, Mn<E>}, {3, Mn<E>}, {2, 0}, {-1, Mn<E>}};
    else
        return {{1, kTop<E>}, {3, kTop<E>}, {2, 0}};
}
template <class E>
Rows<E> QShlBy0() {
    // Zero is a valid left-shift count and must return the limits unchanged, without treating them
    // as overflow.
    return {{Mn<E>, Mn<E>}, {Mx<E>, Mx<E>}, {1, 1}};
}
template <class E>
Rows<E> QShlBy1() {
    // The inputs straddle both clamping points. For int8_t, 63 gives 126 and -64 gives exactly
    // -128, while 64 would give 128 and clamps to 127, and -65 would give -130 and clamps to -128.
    if constexpr (Signed<E>)
        return {{Mx<E>, Mx<E>},   {Mn<E>, Mn<E>},        {E(Mx<E> / 2), E(Mx<E> - 1)},
                {-1, -2},         {E(Mn<E> / 2), Mn<E>}, {E(Mn<E> / 2 - 1), Mn<E>},
                {kHalf<E>, Mx<E>}};
    else
        return {{Mx<E>, Mx<E>}, {E(Mx<E> / 2), E(Mx<E> - 1)}, {kTop<E>, Mx<E>}};
}
template <class E>
Rows<E> QShlByTop() {
    // The signed range is lopsided: for int8_t, 1 << 7 is 128 and clamps to 127, but -1 gives -128
    // exactly. Unsigned lanes hold 128 and first clamp at input 2.
    if constexpr (Signed<E>)
        return {{1, Mx<E>}, {-1, Mn<E>}, {0, 0}};
    else
        return {{1, kTop<E>}, {2, Mx<E>}, {0, 0}};
}
template <class E>
Rows<E> ShrBy1() {
    // The -3 row tells an arithmetic shift from a division: the shift gives -2, where C++ division
    // by 2 would give -1. Mn / 2 is exact, so division is fine for writing that expected value.
    if constexpr (Signed<E>)
        return {{Mn<E>, E(Mn<E> / 2)}, {-1, -1}, {Mx<E>, E(Mx<E> / 2)}, {3, 1}, {-3, -2}};
    else
        return {{Mx<E>, E(Mx<E> / 2)}, {3, 1}, {kTop<E>, E(kTop<E> / 2)}};
}
template <class E>
Rows<E> ShrByAll() {  // count = bits
    // A right shift by the full width is legal for the intrinsic, although the same count on a C++
    // operand of that width is undefined. Signed lanes are left with copies of the sign bit,
    // unsigned lanes with 0.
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
    // Half the divisor is added before the shift. For int8_t even the extremes give (-128 + 128)
    // >> 8 = 0 and (127 + 128) >> 8 = 0, so signed results are zero. Unsigned lanes give 1 from
    // kTop upward.
    if constexpr (Signed<E>)
        return {{Mn<E>, 0}, {Mx<E>, 0}, {-1, 0}};
    else
        return {{Mx<E>, 1}, {E(Mx<E> / 2), 0}, {kTop<E>, 1}};
}
template <class E>
Tab<AccRow<E>> SraBy1() {
    // Rows hold the accumulator, the value to shift, and the sum. The addition wraps rather than
    // saturates: for int8_t, 127 + (2 >> 1) = 128, stored as -128.
    if constexpr (Signed<E>)
        return {{Mx<E>, 2, Mn<E>}, {0, -3, -2}, {5, 1, 5}};
    else
        return {{Mx<E>, 2, 0}, {0, 7, 3}};
}
template <class E>
Tab<AccRow<E>> SraByAll() {
    // A negative operand still contributes -1 after a full-width shift, so 5 becomes 4 and Mn
    // wraps round to Mx. Unsigned operands contribute nothing.
    if constexpr (Signed<E>)
        return {{5, Mn<E>, 4}, {5, Mx<E>, 5}, {Mn<E>, -1, Mx<E>}};
    else
        return {{5, Mx<E>, 5}, {Mx<E>, Mx<E>, Mx<E>}};
}
template <class E>
Tab<AccRow<E>> RSraBy1() {
    // Rounding happens before the accumulation: -1 contributes 0, and unsigned 1 contributes (1 +
    // 1) >> 1 = 1, enough to wrap Mx to 0.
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
// The tables do not record which count they were written for, so each count here must stay paired
// with its table. Left shifts accept 0 to bits - 1 and right shifts 1 to bits, which is why the
// end points differ.
#define SHIFT_IMM(q, s, B, E)                                                     \
    [] {                                                                          \
        using R = NRow<E>;                                                        \
        Run1<B##_t>(F1N(vshl##q##_n_##s, 1), ShlBy1<E>, &R::r);                   \
        Run1<B##_t>(F1N(vshl##q##_n_##s, Bits<E> - 1), ShlByTop<E>, &R::r);       \
        Run1<B##_t>(F1N(vqshl##q##_n_##s, 0), QShlBy0<E>, &R::r);                 \
        Run1<B##_t>(F1N(vqshl##q##_n_##s, 1), QShlBy1<E>, &R::r);                 \
        Run1<B##_t>(F1N(vqshl##q##_n_##s, Bits<E> - 1), QShlByTop<E>, &R::r);     \
        Run1<B##_t>(F1N(vshr##q##_n_##s, 1), ShrBy1<E>, &R::r);                   \
        Run1<B##_t>(F1N(vshr##q##_n_##s, Bits<E>), ShrByAll<E>, &R::r);           \
        Run1<B##_t>(F1N(vrshr##q##_n_##s, 1), RShrBy1<E>, &R::r);                 \
        Run1<B##_t>(F1N(vrshr##q##_n_##s, Bits<E>), RShrByAll<E>, &R::r);         \
        Run2<B##_t>(F2N(vsra##q##_n_##s, 1), SraBy1<E>, &AccRow<E>::r);           \
        Run2<B##_t>(F2N(vsra##q##_n_##s, Bits<E>), SraByAll<E>, &AccRow<E>::r);   \
        Run2<B##_t>(F2N(vrsra##q##_n_##s, 1), RSraBy1<E>, &AccRow<E>::r);         \
        Run2<B##_t>(F2N(vrsra##q##_n_##s, Bits<E>), RSraByAll<E>, &AccRow<E>::r); \
    }();
// Signed to unsigned saturating left shift.
template <class E, int n, class U = std::make_unsigned_t<E>>
Tab<NRow<E, U>> QShluRows() {
    // Here n selects a table and is not always the count: any value other than 0 or 1 picks the
    // rows for bits - 1. Negative inputs clamp to 0 even when nothing is shifted.
    if (n == 0) return {{-1, 0}, {Mx<E>, U(Mx<E>)}, {Mn<E>, 0}, {0, 0}};
    // The doubled value has to fit the unsigned range, so for int8_t 127 gives 254 without
    // clamping.
    if (n == 1) return {{Mx<E>, U(Mx<U> - 1)}, {kHalf<E>, kTop<U>}, {-5, 0}};
    return {{1, kTop<U>}, {2, Mx<U>}, {-1, 0}};  // n = bits - 1
}
// The selector 2 goes with the count Bits<E> - 1. Input and result lanes differ in signedness, so
// the member pointer must name the two-type row.
#define SHIFT_QSHLU(q, s, B, E)                                                                    \
    Run1<B##_t>(F1N(vqshlu##q##_n_##s, 0), QShluRows<E, 0>, &NRow<E, std::make_unsigned_t<E>>::r); \
    Run1<B##_t>(F1N(vqshlu##q##_n_##s, 1), QShluRows<E, 1>, &NRow<E, std::make_unsigned_t<E>>::r); \
    Run1<B##_t>(F1N(vqshlu##q##_n_##s, Bits<E> - 1), QShluRows<E, 2>,                              \
                &NRow<E, std::make_unsigned_t<E>>::r);
TEST(NeonShift, ByImmediate) {
    T_INT(SHIFT_IMM);
    T_SINT(SHIFT_QSHLU);
}

// Narrowing shifts: W lanes to N lanes, counts 1 and the narrow width h.
template <class W, class N, int op, bool by_h>
Tab<NRow<W, N>> NarrowShiftRows() {
    // The narrow limits are held in the wide type so that values just past them, such as 2 * nmx +
    // 2, can be formed without wrapping.
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>), wmx = Mx<W>, wmn = Mn<W>;
    constexpr N hi = Mx<N>, lo = Mn<N>;
    // The order must match the literal op values 0 to 3 that NARROW_SHIFT passes.
    enum { kShrn, kRShrn, kQShrn, kQRShrn };
    if constexpr (Signed<W>) {
        // Operation and count share one key, even for count 1 and odd for h; op 2 with by_h gives
        // 5, the saturating shift by h.
        switch (op * 2 + by_h) {
            case kShrn * 2:
                // The non-saturating form keeps just the low half of the shifted value: for
                // int16_t, 32767 >> 1 is 0x3fff, whose low byte reads as -1.
                return {{wmx, -1}, {wmn, 0}, {-1, -1}, {6, 3}};
            case kShrn * 2 + 1:
                return {{wmx, hi}, {wmn, lo}, {-1, -1}, {W(nmx + 1), 0}};
            case kRShrn * 2:
                return {{1, 1}, {wmx, 0}, {-1, 0}, {-3, -1}};
            case kRShrn * 2 + 1:
                // Rounding can carry past the narrow maximum: (32767 + 128) >> 8 = 128, which
                // wraps to -128 in int8_t. The saturating counterpart in the default case clamps
                // the same input to 127.
                return {{wmx, lo}, {wmn, lo}, {nmx, 0}, {W(nmx + 1), 1}};
            case kQShrn * 2:
                // For int16_t to int8_t, 255 >> 1 = 127 just fits and 256 >> 1 = 128 clamps;
                // below, -256 gives -128 exactly and -258 gives -129, which clamps.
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
                // Rounding moves the upper clamping point down by one input: 254 still gives 127,
                // but (255 + 1) >> 1 = 128 clamps.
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
                // For uint16_t, (65535 + 128) >> 8 = 256, whose low byte is 0. The other two rows
                // straddle the rounding point: 127 gives 0 and 128 gives 1.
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
template <class W, class N, bool round, bool by_h>
Tab<NRow<W, N>> NarrowShiftUnsignedRows() {
    constexpr W umx = W(Mx<N>), wmx = Mx<W>, wmn = Mn<W>;
    constexpr N hi = Mx<N>;
    if (!round && !by_h)
        return {{-1, 0}, {wmx, hi}, {W(2 * umx + 1), hi}, {W(2 * umx + 2), hi}, {6, 3}, {wmn, 0}};
    // A signed wide maximum shifted by h fills only half the unsigned range: 32767 >> 8 = 127, so
    // the upper clamp is not reached.
    if (!round) return {{wmx, N(hi / 2)}, {wmn, 0}, {W(umx + 1), 1}};
    if (!by_h)
        return {{-1, 0}, {-2, 0}, {W(2 * umx + 1), hi}, {W(2 * umx), hi}, {W(2 * umx - 1), hi},
                {3, 2}};
    // Rounding lifts 32767 to (32767 + 128) >> 8 = 128, still inside uint8_t, while negative
    // results clamp to 0.
    return {{wmx, N(hi / 2 + 1)}, {wmn, 0}, {umx, 1}, {W(umx / 2), 0}};
}
template <class N, class W, int n>
Tab<NRow<N, W>> ShllRows() {
    constexpr W nmx = W(Mx<N>), nmn = W(Mn<N>);
    if constexpr (Signed<N>) {
        if (n == 0) return {{Mn<N>, nmn}, {-1, -1}, {Mx<N>, nmx}};
        if (n == 1) return {{-1, -2}, {Mx<N>, W(2 * nmx)}, {Mn<N>, W(2 * nmn)}};
        // Shifting by the narrow width puts the input in the upper half of the wide lane. For
        // int8_t to int16_t, 2 * nmx + 2 is 256, so 1 gives 256 and -128 gives -32768.
        return {{Mn<N>, Mn<W>}, {1, W(2 * nmx + 2)}, {-1, W(-(2 * nmx + 2))}};  // n = h
    } else {
        if (n == 0) return {{Mx<N>, nmx}, {kTop<N>, W(kTop<N>)}, {0, 0}};
        if (n == 1) return {{Mx<N>, W(2 * nmx)}, {1, 2}};
        // For uint8_t, 255 << 8 = 65280, written here as 65535 - 255.
        return {{1, W(nmx + 1)}, {Mx<N>, W(Mx<W> - nmx)}};
    }
}
// The narrowing rows go from WE to NE and the widening rows the other way, so vshll uses its own
// row type. Its last template argument is a selector, with 2 standing for a shift by Bits<NE>.
#define NARROW_SHIFT(ns, ws, ND, NQ, WQ, WD, NE, WE)                                          \
    [] {                                                                                      \
        using R = NRow<WE, NE>;                                                               \
        Run1<WQ##_t>(F1N(vshrn_n_##ws, 1), NarrowShiftRows<WE, NE, 0, false>, &R::r);         \
        Run1<WQ##_t>(F1N(vshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE, 0, true>, &R::r);   \
        Run1<WQ##_t>(F1N(vrshrn_n_##ws, 1), NarrowShiftRows<WE, NE, 1, false>, &R::r);        \
        Run1<WQ##_t>(F1N(vrshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE, 1, true>, &R::r);  \
        Run1<WQ##_t>(F1N(vqshrn_n_##ws, 1), NarrowShiftRows<WE, NE, 2, false>, &R::r);        \
        Run1<WQ##_t>(F1N(vqshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE, 2, true>, &R::r);  \
        Run1<WQ##_t>(F1N(vqrshrn_n_##ws, 1), NarrowShiftRows<WE, NE, 3, false>, &R::r);       \
        Run1<WQ##_t>(F1N(vqrshrn_n_##ws, Bits<NE>), NarrowShiftRows<WE, NE, 3, true>, &R::r); \
        Run1<ND##_t>(F1N(vshll_n_##ns, 0), ShllRows<NE, WE, 0>, &NRow<NE, WE>::r);            \
        Run1<ND##_t>(F1N(vshll_n_##ns, 1), ShllRows<NE, WE, 1>, &NRow<NE, WE>::r);            \
        Run1<ND##_t>(F1N(vshll_n_##ns, Bits<NE>), ShllRows<NE, WE, 2>, &NRow<NE, WE>::r);     \
    }();
// The two flags must agree with the call: the first is true for the vqrshrun forms, the second
// when the count is Bits<NE>.
#define NARROW_SHIFT_U(ws, WQ, ND, NQ, WE, NE)                                                    \
    [] {                                                                                          \
        using R = NRow<WE, NE>;                                                                   \
        Run1<WQ##_t>(F1N(vqshrun_n_##ws, 1), NarrowShiftUnsignedRows<WE, NE, false, false>,       \
                     &R::r);                                                                      \
        Run1<WQ##_t>(F1N(vqshrun_n_##ws, Bits<NE>), NarrowShiftUnsignedRows<WE, NE, false, true>, \
                     &R::r);                                                                      \
        Run1<WQ##_t>(F1N(vqrshrun_n_##ws, 1), NarrowShiftUnsignedRows<WE, NE, true, false>,       \
                     &R::r);                                                                      \
        Run1<WQ##_t>(F1N(vqrshrun_n_##ws, Bits<NE>), NarrowShiftUnsignedRows<WE, NE, true, true>, \
                     &R::r);                                                                      \
    }();
TEST(NeonShift, NarrowingAndWidening) {
    T_WIDEN(NARROW_SHIFT);
    T_NARROW_U(NARROW_SHIFT_U);
}

}  // namespace
