// The int8 output stage of the channel-packed convolutions: the element forms on the values that
// tell the rounding kinds apart, and the stage over every accumulator packing, kind, activation
// and bias form against the element-by-element reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/arm/kernel_ncnn/conv_int8/requantize_int8.h"
#include "support/ref_igemm.h"
#include "support/ref_qconv_packed.h"
#include "support/tensor_record.h"

namespace {

using zvt::ref_packed_requant;

struct FormCase {
    int kind;
    float m;
    int32_t v;
    int8_t want;
};

// Each scalar form and lane 0 and 7 of its vector form give the listed value.
TEST(RequantStage, ElementFormsRoundEachKindAsDefined) {
    const FormCase cases[] = {
        // M = 0.25: a shift right by 2 whose halves go up; saturation after the shift.
        {0, 0.25f, 6, 2},
        {0, 0.25f, -6, -1},
        {0, 0.25f, 1000, 127},
        {0, 0.25f, -1000, -128},
        // M = 1.5: log2 0.585 rounds to a shift left by 1.
        {0, 1.5f, 3, 6},
        // Left shifts saturate instead of wrapping: 2^24 << 8 is 2^32.
        {0, 256.0f, 1 << 24, 127},
        {0, 256.0f, -(1 << 24), -128},
        // A ratio of 2^40 holds the shift at 31, 2^-40 at -31.
        {0, 1.0995116e12f, 1, 127},
        {0, 1.0995116e12f, -1, -128},
        {0, 9.094947e-13f, 1 << 30, 1},
        {0, 9.094947e-13f, -5, 0},
        // Half to even.
        {3, 0.5f, 5, 2},
        {3, 0.5f, 7, 4},
        {3, 0.5f, -5, -2},
        {3, 0.5f, 300, 127},
        {3, 0.5f, -300, -128},
        {7, 0.5f, 5, 2},  // any other kind rounds half to even
        // floor(v * M + 0.5).
        {4, 0.5f, 5, 3},
        {4, 0.5f, -5, -2},
        {4, 0.5f, INT32_MIN, -128},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " v " + std::to_string(c.v));
        EXPECT_EQ(ref_packed_requant(c.v, c.kind, c.m), c.want);
        const zvela::RequantParam p = zvela::requant_param(c.kind, 1.0f, c.m);
        const int32x4_t lo = vdupq_n_s32(c.v), hi = vdupq_n_s32(c.v);
        int8_t vec[8], one;
        if (c.kind == 0) {
            one = zvela::requant_shift(c.v, p.shift);
            vst1_s8(vec, zvela::requant_vec_shift(p.shift, lo, hi));
        } else if (c.kind == 4) {
            one = zvela::requant_round_half_up(c.v, p.mul);
            vst1_s8(vec, zvela::requant_vec_round_half_up(p.mul, lo, hi));
        } else {
            one = zvela::requant_rint(c.v, p.mul);
            vst1_s8(vec, zvela::requant_vec_rint(p.mul, lo, hi));
        }
        EXPECT_EQ(one, c.want);
        EXPECT_EQ(vec[0], c.want);
        EXPECT_EQ(vec[7], c.want);
    }
}

struct PackCase {
    const char* name;
    int acc_pack, channels;  // channels = C x pack of the accumulator
    int y_pack;              // the packing the stage writes (or y's, with act 2)
    int y_channels;          // channels y holds
};

const PackCase kPacks[] = {
    {"pack8", 8, 16, 8, 16},
    {"pack4_even_groups", 4, 16, 8, 16},
    {"pack4_odd_groups", 4, 12, 1, 12},
    {"pack1", 1, 5, 1, 5},
};

struct Stage {
    int H = 3, W = 5;  // 15 positions: planes are padded to 16 bytes in every packing
    std::vector<int32_t> sums, acc, bias;
    std::vector<int8_t> y;
    zvela::Tensor A{}, Y{}, B{};

    Stage(const PackCase& pc, int bias_count, uint32_t seed) {
        const uint64_t hw = uint64_t(H) * W;
        // Small sums give ties at M = 0.5; the outer ones saturate.
        sums = zvt::random_ints<int32_t>(pc.channels * hw, -300, 300, seed);
        acc = zvt::ref_to_packed(sums, 1, pc.channels, hw, pc.acc_pack, int32_t(0x7f7f7f7f));
        if (bias_count) bias = zvt::random_ints<int32_t>(bias_count, -9, 9, seed + 1);
        const uint32_t groups = uint32_t(pc.channels / pc.acc_pack);
        A = zvt::record({1, groups, uint32_t(H), uint32_t(W)}, ZVELA_INT32, uint8_t(pc.acc_pack), 1,
                        0, acc.data());
        A.scale = 2.0f;
        const uint32_t yg = uint32_t((pc.y_channels + pc.y_pack - 1) / pc.y_pack);
        y.assign(yg * zvt::ref_plane_bytes(hw, pc.y_pack) + 16, int8_t(0x5a));
        Y = zvt::record({1, yg, uint32_t(H), uint32_t(W)}, ZVELA_INT8, uint8_t(pc.y_pack), 1, 0,
                        y.data());
        Y.scale = 1.0f;
        B = zvt::record({uint32_t(bias_count)}, ZVELA_INT32, 1, 0, 0,
                        bias_count ? bias.data() : nullptr);
    }

    void check(const PackCase& pc, int kind, bool relu) const {
        const uint64_t hw = uint64_t(H) * W;
        for (int c = 0; c < pc.y_channels; ++c)
            for (uint64_t i = 0; i < hw; ++i) {
                const int32_t b = bias.empty() ? 0 : bias[bias.size() == 1 ? 0 : c];
                int8_t want = ref_packed_requant(sums[c * hw + i] + b, kind, 0.5f);
                if (relu && want < 0) want = 0;
                const int8_t got = y[zvt::ref_packed_index(c, i, pc.y_pack, hw, 1)];
                ASSERT_EQ(int(got), int(want)) << "channel " << c << " position " << i;
            }
        EXPECT_EQ(y.back(), int8_t(0x5a)) << "wrote past the output planes";
    }
};

TEST(RequantStage, EveryPackingKindActivationAndBiasMatchesTheReference) {
    for (const PackCase& pc : kPacks)
        for (int kind : {0, 3, 4})
            for (int act : {0, 1, 2})
                for (int bias_count : {0, 1, pc.channels}) {
                    SCOPED_TRACE(std::string(pc.name) + " kind " + std::to_string(kind) + " act " +
                                 std::to_string(act) + " bias " + std::to_string(bias_count));
                    Stage st(pc, bias_count, uint32_t(kind * 97 + act * 13 + bias_count));
                    EXPECT_EQ(zvela::requantize_int8_arm_ncnn(&st.A, &st.Y, &st.B, kind, act), 0);
                    // Code 2 clamps only 4-lane sums, which then take y's packing (here the
                    // packing the stage would pick on its own).
                    st.check(pc, kind, act == 1 || (act == 2 && pc.acc_pack == 4));
                }
}

TEST(RequantStage, FourLaneSumsWithCodeTwoFollowTheOutputPacking) {
    // 16 channels in pack 4 would go to pack 8 on their own; y asks for pack 1.
    const PackCase to1{"pack4_to_y_pack1", 4, 16, 1, 16};
    Stage st(to1, 16, 5);
    st.Y.pack = 1;
    EXPECT_EQ(zvela::requantize_int8_arm_ncnn(&st.A, &st.Y, &st.B, 3, 2), 0);
    st.check(to1, 3, true);

    // y in pack 4 is a packing the stage does not write: nothing changes.
    const PackCase to4{"pack4_to_y_pack4", 4, 16, 4, 16};
    Stage none(to4, 0, 6);
    EXPECT_EQ(zvela::requantize_int8_arm_ncnn(&none.A, &none.Y, &none.B, 3, 2), 0);
    for (int8_t b : none.y) ASSERT_EQ(b, int8_t(0x5a));
}

TEST(RequantStage, AccumulatorOfAnotherRankWritesNothing) {
    Stage st(kPacks[0], 0, 9);
    st.A.shape.rank = 3;
    EXPECT_EQ(zvela::requantize_int8_arm_ncnn(&st.A, &st.Y, nullptr, 3, 1), 0);
    for (int8_t b : st.y) ASSERT_EQ(b, int8_t(0x5a));
}

}  // namespace
