// Parity of the float intrinsics: arithmetic, fused and separate multiply-add, min/max with
// their NaN rules, pairwise and across-vector reductions, compares, rounding to integral,
// conversions to and from integers, and the reciprocal (square-root) estimates and steps. See
// neon_parity_test.cpp for how the suites work.
#include <vector>

#include "support/neon_parity.h"

namespace {

using namespace neon_parity;

// The low bits differ so that a result shows which operand's NaN came through.
const float kQa = F(0x7fc00001), kQb = F(0x7fc00002);    // quiet NaNs with payloads
const float kSa = F(0x7f800003), kSb = F(0xff800004);    // signalling NaNs
// Quieting sets bit 22 and leaves sign and payload alone: 0x7f800003 becomes 0x7fc00003.
const float kSaQ = F(0x7fc00003), kSbQ = F(0xffc00004);  // ... made quiet

// One pair of operands with the expected result of each operation, so a single table serves five
// intrinsics.
struct FArithRow {
    float a, b, add, sub, mul, div, abd;
};
// N stands where the result must be a NaN but its payload is not spelled out. The kDenMin row
// requires gradual underflow: the sum of two smallest denormals is pattern 2, so flushing them to
// zero would fail.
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
// The square root of -0 is -0, while any other negative operand, -inf included, gives NaN.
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
// q is pasted into the intrinsic name, so an empty argument gives the 64-bit form vadd_f32 and q
// gives vaddq_f32; B##_t completes the vector type. The member pointer picks the column of
// expected results.
#define FLOAT_ARITH(q, s, B, E)                                    \
    Run2<B##_t>(F2(vadd##q##_f32), FArithRows, &FArithRow::add);   \
    Run2<B##_t>(F2(vsub##q##_f32), FArithRows, &FArithRow::sub);   \
    Run2<B##_t>(F2(vmul##q##_f32), FArithRows, &FArithRow::mul);   \
    Run2<B##_t>(F2(vdiv##q##_f32), FArithRows, &FArithRow::div);   \
    Run2<B##_t>(F2(vabd##q##_f32), FArithRows, &FArithRow::abd);   \
    Run1<B##_t>(F1(vsqrt##q##_f32), FUnaryRows, &FUnaryRow::sqrt); \
    Run1<B##_t>(F1(vneg##q##_f32), FUnaryRows, &FUnaryRow::neg);   \
    Run1<B##_t>(F1(vabs##q##_f32), FUnaryRows, &FUnaryRow::abs);
TEST(NeonFloat, Arithmetic) { T_F32(FLOAT_ARITH); }

// Fused (one rounding) against multiply-then-add (two roundings).
struct FmaRow {
    // a is the accumulator, the first argument of each intrinsic. The fused and separate columns
    // differ where rounding or overflow of the product alone changes the result.
    float a, b, c, fma /* a + b*c */, fms /* a - b*c */, mla, mls;
};
Tab<FmaRow> FmaRows() {
    const float N = kAnyNaN;
    const float p = F(0x3f800800);  // 1 + 2^-12; p*p = 1 + 2^-11 + 2^-24
    // In the first row a = -(1 + 2^-11). The fused sum keeps the last term of p*p and gives 2^-24;
    // rounded by itself p*p is a tie that falls to 1 + 2^-11, so the separate sum is 0. In the
    // second row 2 * kMaxF overflows to infinity before the addition unless the operation is
    // fused.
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
#define FLOAT_FMA(q, s, B, E)                              \
    Run3<B##_t>(F3(vfma##q##_f32), FmaRows, &FmaRow::fma); \
    Run3<B##_t>(F3(vfms##q##_f32), FmaRows, &FmaRow::fms); \
    Run3<B##_t>(F3(vmla##q##_f32), FmaRows, &FmaRow::mla); \
    Run3<B##_t>(F3(vmls##q##_f32), FmaRows, &FmaRow::mls);
TEST(NeonFloat, FusedAndSeparateMultiplyAdd) {
    T_F32(FLOAT_FMA);
    // Scalar and lane forms are fused too; the lane picked is the last one.
    for (const FmaRow& r : FmaRows()) {
        const float32x4_t a = vdupq_n_f32(r.a), b = vdupq_n_f32(r.b);
        const float32x2_t ad = vdup_n_f32(r.a), bd = vdup_n_f32(r.b);
        // The other lanes hold 5, so choosing a wrong lane changes the product in rows with
        // finite, nonzero b.
        const float32x4_t cq = vsetq_lane_f32(r.c, vdupq_n_f32(5), 3);
        const float32x2_t cd = vset_lane_f32(r.c, vdup_n_f32(5), 1);
        // One multiplier lane is applied to the whole vector, so each result lane must hold the
        // same value.
        const Arr<float32x4_t> fq = Fill<float32x4_t>(r.fma), sq = Fill<float32x4_t>(r.fms);
        const Arr<float32x2_t> fd = Fill<float32x2_t>(r.fma), sd = Fill<float32x2_t>(r.fms);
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
        // The vmla and vmls forms are checked against the columns with two roundings; swapping
        // them with the fused ones would fail on the first row.
        ExpectLanes("vmlaq_n_f32", vmlaq_n_f32(a, b, r.c), Fill<float32x4_t>(r.mla));
        ExpectLanes("vmlsq_n_f32", vmlsq_n_f32(a, b, r.c), Fill<float32x4_t>(r.mls));
        ExpectLanes("vmlaq_laneq_f32", vmlaq_laneq_f32(a, b, cq, 3), Fill<float32x4_t>(r.mla));
        ExpectLanes("vmla_lane_f32", vmla_lane_f32(ad, bd, cd, 1), Fill<float32x2_t>(r.mla));
    }
}

// FMAX/FMIN propagate NaNs (first signalling, else first quiet, made quiet) and order -0 < +0;
// FMAXNM/FMINNM let a number win over a single quiet NaN.
struct MinMaxRow {
    float a, b, max, min, maxnm, minnm;
};
// NaN pairs appear in both orders because the result depends on position: kQa with kQb keeps kQa,
// and the reverse keeps kQb. A signalling b still beats a quiet a. With kQa and -kInf, maxnm
// returns -kInf: a number wins even when it is the lowest.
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
#define FLOAT_MINMAX(q, s, B, E)                                     \
    Run2<B##_t>(F2(vmax##q##_f32), MinMaxRows, &MinMaxRow::max);     \
    Run2<B##_t>(F2(vmin##q##_f32), MinMaxRows, &MinMaxRow::min);     \
    Run2<B##_t>(F2(vmaxnm##q##_f32), MinMaxRows, &MinMaxRow::maxnm); \
    Run2<B##_t>(F2(vminnm##q##_f32), MinMaxRows, &MinMaxRow::minnm);
TEST(NeonFloat, MinMax) { T_F32(FLOAT_MINMAX); }

// Pairwise forms reduce neighbouring lanes and put the pairs of the first operand before those of
// the second. The across forms reduce one vector to a scalar.
TEST(NeonFloat, PairwiseAndAcross) {
    const float N = kAnyNaN;
    // The pairs are (1, NaN), (-0, +0), (3, -inf) and (2, signalling NaN), so each result lane
    // tests a different rule.
    const float a4[4] = {1, kQa, -0.0f, 0.0f}, b4[4] = {3, -kInf, 2, kSa};
    const float32x4_t a = vld1q_f32(a4), b = vld1q_f32(b4);
    ExpectLanes("vpmaxq_f32", vpmaxq_f32(a, b), L<float32x4_t>({kQa, 0.0f, 3, kSaQ}));
    ExpectLanes("vpminq_f32", vpminq_f32(a, b), L<float32x4_t>({kQa, -0.0f, -kInf, kSaQ}));
    // The quiet NaN gives way to 1 in lane 0, while the signalling one in lane 3 still comes
    // through, made quiet.
    ExpectLanes("vpmaxnmq_f32", vpmaxnmq_f32(a, b), L<float32x4_t>({1, 0.0f, 3, kSaQ}));
    ExpectLanes("vpminnmq_f32", vpminnmq_f32(a, b), L<float32x4_t>({1, -0.0f, -kInf, kSaQ}));
    ExpectLanes("vpaddq_f32", vpaddq_f32(a, b), L<float32x4_t>({N, 0.0f, -kInf, N}));
    // The 64-bit forms get the two halves of a, so their lanes match the first two lanes of the
    // 128-bit results.
    const float32x2_t ad = vget_low_f32(a), bd = vget_high_f32(a);
    ExpectLanes("vpmax_f32", vpmax_f32(ad, bd), L<float32x2_t>({kQa, 0.0f}));
    ExpectLanes("vpmin_f32", vpmin_f32(ad, bd), L<float32x2_t>({kQa, -0.0f}));
    ExpectLanes("vpmaxnm_f32", vpmaxnm_f32(ad, bd), L<float32x2_t>({1, 0.0f}));
    ExpectLanes("vpminnm_f32", vpminnm_f32(ad, bd), L<float32x2_t>({1, -0.0f}));
    ExpectLanes("vpadd_f32", vpadd_f32(ad, vld1_f32(b4)), L<float32x2_t>({N, -kInf}));

    // Across-vector reductions combine halves recursively: op(op(e0, e1), op(e2, e3)).
    struct Row {
        std::vector<float> v;
        float maxv, minv, maxnmv, minnmv, addv;
    };
    // At 2^70 adding 1 is lost to rounding, so both halves keep only their large term and cancel.
    // Summing from left to right would end in 1, and adding lanes 0 and 2 first would end in 2.
    const float big = F(0x62800000);  // 2^70: (big + 1) + (-big + 1) = 0, unlike any other order
    // In the third row the first step of maxnm drops both quiet NaNs and leaves 1 and 2, so the
    // maximum is 2 and the minimum 1; maxv instead keeps the NaN of the first half.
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
        // The length of the row selects the 128-bit or the 64-bit intrinsics.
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
    // Lane masks: all ones for true, zero for false. The columns agt to ale compare magnitudes, so
    // -3 against 2 is both less than and, by magnitude, greater than.
    uint32_t eq, gt, ge, lt, le, agt, age, alt, ale;
};
// A NaN on either side makes each comparison false, so lt cannot be derived by inverting ge. Zeros
// of opposite sign compare equal.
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
// -0 counts as equal to zero and not as less than it, while the smallest negative denormal does
// count as less.
Tab<FZeroRow> FZeroRows() {
    const uint32_t T = ~0u;
    return {{0.0f, T, 0, T, 0, T}, {-0.0f, T, 0, T, 0, T}, {1, 0, T, T, 0, 0},
            {-1, 0, 0, 0, T, T},   {kQa, 0, 0, 0, 0, 0},   {-kDenMin, 0, 0, 0, T, T},
            {kInf, 0, T, T, 0, 0}};
}
// The vectors hold floats but the results are unsigned lane masks, hence the uint32_t columns.
#define FLOAT_COMPARE(q, s, B, E)                               \
    Run2<B##_t>(F2(vceq##q##_f32), FCmpRows, &FCmpRow::eq);     \
    Run2<B##_t>(F2(vcgt##q##_f32), FCmpRows, &FCmpRow::gt);     \
    Run2<B##_t>(F2(vcge##q##_f32), FCmpRows, &FCmpRow::ge);     \
    Run2<B##_t>(F2(vclt##q##_f32), FCmpRows, &FCmpRow::lt);     \
    Run2<B##_t>(F2(vcle##q##_f32), FCmpRows, &FCmpRow::le);     \
    Run2<B##_t>(F2(vcagt##q##_f32), FCmpRows, &FCmpRow::agt);   \
    Run2<B##_t>(F2(vcage##q##_f32), FCmpRows, &FCmpRow::age);   \
    Run2<B##_t>(F2(vcalt##q##_f32), FCmpRows, &FCmpRow::alt);   \
    Run2<B##_t>(F2(vcale##q##_f32), FCmpRows, &FCmpRow::ale);   \
    Run1<B##_t>(F1(vceqz##q##_f32), FZeroRows, &FZeroRow::eqz); \
    Run1<B##_t>(F1(vcgtz##q##_f32), FZeroRows, &FZeroRow::gtz); \
    Run1<B##_t>(F1(vcgez##q##_f32), FZeroRows, &FZeroRow::gez); \
    Run1<B##_t>(F1(vcltz##q##_f32), FZeroRows, &FZeroRow::ltz); \
    Run1<B##_t>(F1(vclez##q##_f32), FZeroRows, &FZeroRow::lez);
TEST(NeonFloat, Compare) { T_F32(FLOAT_COMPARE); }

// ---- rounding and conversion --------------------------------------------------------------------
struct RoundRow {
    // n rounds ties to even, z toward zero, m down, p up, and away sends ties away from zero.
    float a, n /* ties even */, z, m, p, away;
};
Tab<RoundRow> RoundRows() {
    // Defeats rounding by adding 0.5: that sum is a tie in float and goes up to 1, while the right
    // nearest value is 0.
    const float m0 = -0.0f, h = F(0x3effffff);  // 0.49999997
    // A negative input that rounds to zero must give -0. 8388607.5 is the last float with a
    // fraction, as from 2^23 on the spacing is at least 1.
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
// vrndi and vrndx follow the current rounding mode, so they share the ties-to-even column as long
// as the mode is the default round to nearest.
#define FLOAT_ROUND(q, s, B, E)                               \
    Run1<B##_t>(F1(vrndn##q##_f32), RoundRows, &RoundRow::n); \
    Run1<B##_t>(F1(vrndi##q##_f32), RoundRows, &RoundRow::n); \
    Run1<B##_t>(F1(vrndx##q##_f32), RoundRows, &RoundRow::n); \
    Run1<B##_t>(F1(vrnd##q##_f32), RoundRows, &RoundRow::z);  \
    Run1<B##_t>(F1(vrndm##q##_f32), RoundRows, &RoundRow::m); \
    Run1<B##_t>(F1(vrndp##q##_f32), RoundRows, &RoundRow::p); \
    Run1<B##_t>(F1(vrnda##q##_f32), RoundRows, &RoundRow::away);
TEST(NeonFloat, RoundToIntegral) { T_F32(FLOAT_ROUND); }

struct ToIntRow {
    float a;
    // The letters have the same meaning as in RoundRow; a leading u marks the unsigned
    // conversions.
    int32_t z, n, away, m, p;
    uint32_t uz, un, uaway, um, up;
};
// Out-of-range values saturate and NaN gives 0. 2^31 becomes INT32_MAX when signed but still fits
// when unsigned, and a negative input gives 0 unsigned even where rounding would reach -1.
// 0x4effffff is 2^31 - 128, the last float below the signed limit.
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
// Truncation is the form without a letter, vcvt; the letters n, a, m and p in the name choose the
// other rounding directions.
#define TO_INT(q, FB, SB, UB)                                          \
    Run1<FB##_t>(F1(vcvt##q##_s32_f32), ToIntRows, &ToIntRow::z);      \
    Run1<FB##_t>(F1(vcvtn##q##_s32_f32), ToIntRows, &ToIntRow::n);     \
    Run1<FB##_t>(F1(vcvta##q##_s32_f32), ToIntRows, &ToIntRow::away);  \
    Run1<FB##_t>(F1(vcvtm##q##_s32_f32), ToIntRows, &ToIntRow::m);     \
    Run1<FB##_t>(F1(vcvtp##q##_s32_f32), ToIntRows, &ToIntRow::p);     \
    Run1<FB##_t>(F1(vcvt##q##_u32_f32), ToIntRows, &ToIntRow::uz);     \
    Run1<FB##_t>(F1(vcvtn##q##_u32_f32), ToIntRows, &ToIntRow::un);    \
    Run1<FB##_t>(F1(vcvta##q##_u32_f32), ToIntRows, &ToIntRow::uaway); \
    Run1<FB##_t>(F1(vcvtm##q##_u32_f32), ToIntRows, &ToIntRow::um);    \
    Run1<FB##_t>(F1(vcvtp##q##_u32_f32), ToIntRows, &ToIntRow::up);
// Shared by the signed and unsigned sources; the float column has the same type for both.
template <class I>
struct ToFloatRow {
    I a;
    float r;
};
// Above 2^24 not each integer has a float, so the result is rounded. 16777217 lies midway between
// 16777216 and 16777218 and goes to the even one; INT32_MAX becomes 2^31.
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
    // 0x80000000 must come out positive, which fails if the lanes are converted as signed.
    // 0xffffff80 lies midway between 2^32 - 256 and 2^32.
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
// Fixed point: the integer is scaled by 2^-n with one rounding.
template <int n>
Tab<ToFloatRow<int32_t>> FromS32FixedRows() {
    // INT32_MAX / 2 = 1073741823.5 needs more than 24 bits and rounds up to 2^30.
    if (n == 1) return {{1, 0.5f}, {-1, -0.5f}, {3, 1.5f}, {INT32_MAX, 1073741824.0f}};
    // The scale 2^-32 turns 1 into 0x2f800000 and INT32_MIN into exactly -0.5. Any n other than 1
    // lands here, so a further shift count needs its own branch.
    return {{1, F(0x2f800000)}, {INT32_MIN, -0.5f}, {INT32_MAX, 0.5f}};  // n = 32
}
template <int n>
Tab<ToFloatRow<uint32_t>> FromU32FixedRows() {
    if (n == 1) return {{3, 1.5f}, {UINT32_MAX, 2147483648.0f}};
    // UINT32_MAX * 2^-32 is just under 1 and rounds up to 1.
    return {{UINT32_MAX, 1}, {1, F(0x2f800000)}};
}
// The shift is an immediate of the instruction and must be a compile-time constant, so each count
// gets its own line. 1 and 32 are the ends of the allowed range.
#define FROM_INT(q, FB, SB, UB)                                                                \
    Run1<SB##_t>(F1(vcvt##q##_f32_s32), FromS32Rows, &ToFloatRow<int32_t>::r);                 \
    Run1<UB##_t>(F1(vcvt##q##_f32_u32), FromU32Rows, &ToFloatRow<uint32_t>::r);                \
    Run1<SB##_t>(F1N(vcvt##q##_n_f32_s32, 1), FromS32FixedRows<1>, &ToFloatRow<int32_t>::r);   \
    Run1<SB##_t>(F1N(vcvt##q##_n_f32_s32, 32), FromS32FixedRows<32>, &ToFloatRow<int32_t>::r); \
    Run1<UB##_t>(F1N(vcvt##q##_n_f32_u32, 1), FromU32FixedRows<1>, &ToFloatRow<uint32_t>::r);  \
    Run1<UB##_t>(F1N(vcvt##q##_n_f32_u32, 32), FromU32FixedRows<32>, &ToFloatRow<uint32_t>::r);
// The reverse of ToFloatRow: a float source and an integer result of either signedness.
template <class I>
struct FixedRow {
    float a;
    I r;
};
// Float to fixed point: scaled by 2^n, then truncated with saturation.
template <int n>
Tab<FixedRow<int32_t>> ToS32FixedRows() {
    // 0.75 doubles to 1.5 and truncates to 1, and -0.75 gives -1, not -2. 2^30 doubles to 2^31,
    // one past the limit, and saturates; -2^30 reaches INT32_MIN exactly.
    if (n == 1)
        return {{0.75f, 1}, {-0.75f, -1}, {1073741824.0f, INT32_MAX}, {-1073741824.0f, INT32_MIN},
                {kQa, 0},   {0.25f, 0}};
    // At n = 31 the value 1 scales to 2^31 and saturates, while -1 fits exactly and 0.5 gives
    // 2^30.
    return {{1, INT32_MAX}, {-1, INT32_MIN}, {0.5f, 1073741824}, {kDenMin, 0}};  // n = 31
}
template <int n>
Tab<FixedRow<uint32_t>> ToU32FixedRows() {
    // Negative input clamps to 0, and 2^31 doubled is 2^32, which saturates.
    if (n == 1) return {{0.75f, 1}, {-0.75f, 0}, {2147483648.0f, UINT32_MAX}, {kQa, 0}};
    return {{0.5f, 2147483648u}, {1, UINT32_MAX}, {-kDenMin, 0}};  // n = 32
}
// The signed table is written for 31 and the unsigned one for 32, the scales at which 1.0 lands
// just past the largest value of each type.
#define TO_FIXED(q, FB, SB, UB)                                                            \
    Run1<FB##_t>(F1N(vcvt##q##_n_s32_f32, 1), ToS32FixedRows<1>, &FixedRow<int32_t>::r);   \
    Run1<FB##_t>(F1N(vcvt##q##_n_s32_f32, 31), ToS32FixedRows<31>, &FixedRow<int32_t>::r); \
    Run1<FB##_t>(F1N(vcvt##q##_n_u32_f32, 1), ToU32FixedRows<1>, &FixedRow<uint32_t>::r);  \
    Run1<FB##_t>(F1N(vcvt##q##_n_u32_f32, 32), ToU32FixedRows<32>, &FixedRow<uint32_t>::r);
TEST(NeonFloat, Convert) {
    TO_INT(q, float32x4, int32x4, uint32x4);
    // The empty first argument drops the q from the pasted names and selects the 64-bit forms, so
    // the vector types must be the two-lane ones.
    TO_INT(, float32x2, int32x2, uint32x2);
    FROM_INT(q, float32x4, int32x4, uint32x4);
    FROM_INT(, float32x2, int32x2, uint32x2);
    TO_FIXED(q, float32x4, int32x4, uint32x4);
    TO_FIXED(, float32x2, int32x2, uint32x2);
}

// ============================== reciprocal estimates and steps ==================================
// Bit patterns of FPRecipEstimate / FPRSqrtEstimate with FPCR.FZ = 0, DN = 0, round to nearest:
// zeros, infinities, NaNs (made quiet, payload kept), denormals on both sides of 2^-128 (below
// it 1/x overflows to infinity), results that become denormal, and fractions on both sides of
// the 1/256 steps of the estimate tables.
struct EstimateRow {
    uint32_t a, recpe, rsqrte;
};
// The results are coarse by design and must match exactly: the estimate for 1 is 0x3f7f8000, which
// is 511/512, and not 1.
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
// The reciprocal needs an operand of at least 0x80000000 (0.5) and the square root one of at least
// 0x40000000 (0.25). Results carry one integer bit: 0.5 gives 0xff800000, about 1.996 for the true
// 2.
Tab<UEstimateRow> UEstimates() {
    return {
        {0x00000000, 0xffffffff, 0xffffffff}, {0x00000001, 0xffffffff, 0xffffffff},
        {0x20000000, 0xffffffff, 0xffffffff}, {0x3fffffff, 0xffffffff, 0xffffffff},
        {0x40000000, 0xffffffff, 0xff800000}, {0x5a5a5a5a, 0xffffffff, 0xd7800000},
        {0x60000000, 0xffffffff, 0xd1000000}, {0x7fffffff, 0xffffffff, 0xb5000000},
        {0x80000000, 0xff800000, 0xb4800000}, {0x80800000, 0xfe800000, 0xb4800000},
        {0xbfffffff, 0xab000000, 0x94000000}, {0xc0000000, 0xaa800000, 0x93800000},
        {0xfe000000, 0x81000000, 0x80800000}, {0xffffffff, 0x80000000, 0x80000000},
    };
}
// FRECPS = 2 - a*b and FRSQRTS = (3 - a*b) / 2, each with a single rounding; inf * 0 gives exactly
// 2 or 1.5; a NaN in a comes back with its sign flipped (a is negated first).
struct StepRow {
    uint32_t a, b, recps, rsqrts;
};
// Plain rows can be checked by hand: 1.5 * 1.5 = 2.25 gives 2 - 2.25 = -0.25 and (3 - 2.25) / 2 =
// 0.375. Kept as bit patterns so that NaN signs and payloads can be written down exactly.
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
// The same columns as EstimateRow with float members, the form the float vectors need.
struct FEstimate {
    float a, recpe, rsqrte;
};
Tab<FEstimate> EstimatesAsFloat() {
    Tab<FEstimate> r;
    // F takes the bit pattern as it is, with no numeric conversion, so 0x3f800000 becomes 1.0f.
    for (const EstimateRow& t : kEstimates) r.push_back({F(t.a), F(t.recpe), F(t.rsqrte)});
    return r;
}
struct FStep {
    float a, b, recps, rsqrts;
};
Tab<FStep> StepsAsFloat() {
    Tab<FStep> r;
    // Rebuilds the table as floats in column order; a column moved in StepRow must be moved here
    // and in FStep too.
    for (const StepRow& t : kSteps) r.push_back({F(t.a), F(t.b), F(t.recps), F(t.rsqrts)});
    return r;
}
// The unsigned estimates use UEstimates directly, since their operands are integers. The step
// intrinsics take two operands and therefore go through Run2.
#define ESTIMATE(q, FB, SB, UB)                                               \
    Run1<FB##_t>(F1(vrecpe##q##_f32), EstimatesAsFloat, &FEstimate::recpe);   \
    Run1<FB##_t>(F1(vrsqrte##q##_f32), EstimatesAsFloat, &FEstimate::rsqrte); \
    Run1<UB##_t>(F1(vrecpe##q##_u32), UEstimates, &UEstimateRow::recpe);      \
    Run1<UB##_t>(F1(vrsqrte##q##_u32), UEstimates, &UEstimateRow::rsqrte);    \
    Run2<FB##_t>(F2(vrecps##q##_f32), StepsAsFloat, &FStep::recps);           \
    Run2<FB##_t>(F2(vrsqrts##q##_f32), StepsAsFloat, &FStep::rsqrts);
TEST(NeonEstimate, ReciprocalAndSquareRoot) {
    ESTIMATE(q, float32x4, int32x4, uint32x4);
    ESTIMATE(, float32x2, int32x2, uint32x2);
}

TEST(NeonEstimate, NewtonStepsConverge) {
    // What kernels do with the estimates: two steps reach about full precision.
    const float xs[4] = {3.0f, 0.1f, 12345.0f, F(0x00400000)};
    const float32x4_t x = vld1q_f32(xs);
    float32x4_t r = vrecpeq_f32(x);
    // Computes r * (2 - x*r), which squares the relative error. For x = 3 the estimate 0.3330078
    // is off by about 1e-3, the first step leaves about 1e-6, and after the second float rounding
    // dominates.
    r = vmulq_f32(r, vrecpsq_f32(x, r));
    r = vmulq_f32(r, vrecpsq_f32(x, r));
    float32x4_t s = vrsqrteq_f32(x);
    // Computes s * (3 - x*s*s) / 2. The intrinsic supplies the halved bracket, so x*s goes in as
    // one factor and s as the other.
    s = vmulq_f32(s, vrsqrtsq_f32(vmulq_f32(x, s), s));
    s = vmulq_f32(s, vrsqrtsq_f32(vmulq_f32(x, s), s));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(Get(r)[size_t(i)] * xs[i], 1.0, 1e-6) << xs[i];
        // Multiplying by the exact root should give 1, which makes the tolerance relative for tiny
        // and large inputs alike. The root is taken in double so that its own rounding does not
        // count.
        EXPECT_NEAR(Get(s)[size_t(i)] * std::sqrt(double(xs[i])), 1.0, 1e-6) << xs[i];
    }
}

}  // namespace
