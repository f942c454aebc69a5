// The channel-packed float convolution on element-pack-1 input through its Winograd F(6,3), 3x3
// pack-1-to-4 and 1x1 routes: against the naive double convolution (within the Winograd rounding
// bound for F(6,3)), at the route boundaries, with the workspace exactly its need or one byte
// short, with a weight one float short, and as a model through zForward.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1_direct.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "support/case_name.h"
#include "support/fatal_guard.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/random_data.h"
#include "support/ref_conv.h"
#include "support/ref_winograd.h"
#include "support/runner.h"
#include "support/tensor_record.h"
#include "zvela_asr.h"

namespace {

using zvela::PackRouteId;

std::vector<float> uniform(size_t n, uint32_t seed) { return zvt::random_values(n, -1, 1, seed); }

constexpr float kCanary = -7777.0f;

// One convolution with element-pack-1 input; pads top, left, bottom, right.
struct Case {
    const char* name;
    uint32_t N, C, H, W, Cout, k, pt, pl, pb, pr, group, y_pack;
    bool bias;
    PackRouteId route;

    zvt::PackConvModel model() const {
        zvt::PackConvModel m{N, C, H, W, Cout};
        m.x_pack = 1;
        m.y_pack = y_pack;
        m.rec = zvt::ConvAttrs{{1, 1, 1}, {k, k, 1}, {pt, pl, pb, pr, 0, 0}, {1, 1, 1}, group};
        return m;
    }
    std::vector<float> x() const { return uniform(size_t(N) * C * H * W, 1); }
    std::vector<float> w() const { return uniform(size_t(Cout) * (C / group) * k * k, 2); }
    std::vector<float> b() const { return uniform(Cout, 3); }
};

// clang-format off
const Case kCases[] = {
    // name                                  N   C    H    W Cout k pt pl pb pr grp yp bias  route
    {"F63 13 tiles 8 4 1, Cout 17",          1, 16,   6,  78, 17, 3, 1, 1, 1, 1, 1, 1, true,  zvela::kPack1K3S1Winograd63},
    {"F63 13x7 crop, Cout 20",               1, 17,  13,   7, 20, 3, 1, 1, 1, 1, 1, 1, true,  zvela::kPack1K3S1Winograd63},
    {"F63 whole tiles, no bias, batch 2",    2, 16,  14,  20, 16, 3, 0, 0, 0, 0, 1, 1, false, zvela::kPack1K3S1Winograd63},
    {"F63 groups 2, Cout 29",                1, 32,  11,   9, 58, 3, 1, 1, 1, 1, 2, 1, true,  zvela::kPack1K3S1Winograd63},
    {"F63 padded 120x120",                   1, 16, 118, 118, 16, 3, 1, 1, 1, 1, 1, 1, true,  zvela::kPack1K3S1Winograd63},
    {"1to4 one group, width 1",              1,  3,   5,   3,  4, 3, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4K3S1},
    {"1to4 one group, width 2",              1,  2,   4,   4,  3, 3, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4K3S1},
    {"1to4 two groups, width 7",             1,  5,   6,   9,  8, 3, 0, 0, 0, 0, 1, 4, false, zvela::kPack1to4K3S1},
    {"1to4 three groups, width 15",          1,  3,   4,  15, 12, 3, 1, 1, 1, 1, 1, 4, true,  zvela::kPack1to4K3S1},
    {"1to4 groups 2, batch 2",               2,  6,   7,   8, 16, 3, 1, 0, 0, 1, 2, 4, true,  zvela::kPack1to4K3S1},
    {"1x1 Cout 13, Cin 12, size 7",          1, 12,   7,   1, 13, 1, 0, 0, 0, 0, 1, 1, true,  zvela::kPack1K1S1},
    {"1x1 Cout 3, Cin 3, size 23",           1,  3,   1,  23,  3, 1, 0, 0, 0, 0, 1, 1, false, zvela::kPack1K1S1},
    {"1x1 Cout 20, Cin 17, padded 6x6",      1, 17,   5,   4, 20, 1, 1, 0, 0, 2, 1, 1, true,  zvela::kPack1K1S1},
    {"1x1 Cin 63, Cout 64, groups 2",        2, 126,  3,   5, 128, 1, 0, 0, 0, 0, 2, 1, true, zvela::kPack1K1S1},
};
// clang-format on

struct CaseRun {
    int status = -1;
    std::vector<float> y;
    bool tails_intact = true;  // workspace bytes past its size, output floats past its span
};

// The case through conv_arm on hand-made records; `ws_delta` bytes more (or fewer) workspace than
// the route's need, `w_trim` floats fewer weight than the packer stores.
CaseRun run_case(const Case& c, int64_t ws_delta = 0, uint32_t w_trim = 0) {
    const zvt::PackConvModel m = c.model();
    const std::vector<float> x = c.x(), w = c.w(), b = c.b();
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, c.N, c.C, c.H, c.W);
    const zvt::StoredWeight sw = m.weight(w);
    std::vector<float> wdata(sw.data.begin(), sw.data.end() - w_trim);
    std::vector<uint32_t> wdims = sw.dims;
    wdims[3] -= w_trim;  // the record describes what is there
    zvela::Tensor W = zvt::record(wdims, ZVELA_FLOAT32, 1, 0, 0, wdata.data());
    std::vector<float> bias = zvt::packed_bias(b, c.Cout, c.group, c.y_pack);
    zvela::Tensor B = zvt::record({uint32_t(bias.size())}, ZVELA_FLOAT32, 1, 0, 0, bias.data());
    zvt::AlignedTensor Y =
        zvt::aligned_tensor(c.y_pack, c.N, m.y_groups(), m.oh(), m.ow(), kCanary);
    const int64_t ws_bytes = int64_t(m.workspace()) + ws_delta;
    std::vector<uint8_t> ws(size_t(ws_bytes) + 256, 0xA5);
    const zvela::ConvAttr a = m.attr();
    CaseRun r;
    r.status = zvela::conv_arm(&X.t, &W, c.bias ? &B : nullptr, &Y.t, ws.data(), ws_bytes, &a);
    for (size_t i = size_t(ws_bytes); i < ws.size(); ++i) r.tails_intact &= ws[i] == 0xA5;
    for (size_t i = Y.span_floats(); i < Y.buf.size(); ++i) r.tails_intact &= Y.buf[i] == kCanary;
    r.y = r.status == 0 ? zvt::aligned_to_nchw(Y.t, c.Cout) : Y.buf;
    return r;
}

// Every output within the rounding bound: the Winograd bound of the bordered image for F(6,3),
// the reduction-length bound of the naive convolution for the direct kernels.
::testing::AssertionResult matches(const Case& c, const std::vector<float>& y) {
    const std::vector<float> x = c.x(), w = c.w(), b = c.b();
    const float* bp = c.bias ? b.data() : nullptr;
    const uint32_t cg = c.C / c.group, og = c.Cout / c.group;
    const int Hp = int(c.H + c.pt + c.pb), Wp = int(c.W + c.pl + c.pr);
    for (uint32_t n = 0; n < c.N; ++n) {
        const float* xn = x.data() + size_t(n) * c.C * c.H * c.W;
        const zvt::RefConv want = zvt::ref_conv2d(
            xn, int(c.C), int(c.H), int(c.W), w.data(), bp, int(c.Cout), int(c.k), int(c.k), 1, 1,
            1, 1, int(c.pt), int(c.pl), int(c.pb), int(c.pr), int(c.group));
        const size_t off = size_t(n) * want.value.size();
        if (y.size() < off + want.value.size())
            return ::testing::AssertionFailure() << "output of " << y.size() << " values";
        if (c.route != zvela::kPack1K3S1Winograd63) {
            const std::string bad = zvt::conv_mismatch_text(y, off, want);
            if (!bad.empty()) return ::testing::AssertionFailure() << "image " << n << " " << bad;
            continue;
        }
        for (uint32_t g = 0; g < c.group; ++g) {
            std::vector<float> padded(size_t(cg) * Hp * Wp, 0.0f);
            for (uint32_t ch = 0; ch < cg; ++ch)
                for (uint32_t yy = 0; yy < c.H; ++yy)
                    for (uint32_t xx = 0; xx < c.W; ++xx)
                        padded[(size_t(ch) * Hp + yy + c.pt) * Wp + xx + c.pl] =
                            xn[(size_t(g * cg + ch) * c.H + yy) * c.W + xx];
            const std::vector<double> mag = zvt::winograd_magnitude(
                zvt::winograd63(), padded.data(), int(cg), Hp, Wp,
                w.data() + size_t(g) * og * cg * 9, bp ? bp + g * og : nullptr, int(og));
            const size_t goff = size_t(g) * mag.size();
            for (size_t i = 0; i < mag.size(); ++i) {
                const double tol = zvt::winograd_tolerance(int(cg), mag[i]);
                if (!(std::fabs(y[off + goff + i] - want.value[goff + i]) <= tol))
                    return ::testing::AssertionFailure()
                           << "image " << n << " element " << goff + i << ": " << y[off + goff + i]
                           << ", want " << want.value[goff + i] << " within " << tol;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class PackOneWinoRoutes : public ::testing::TestWithParam<Case> {};

TEST_P(PackOneWinoRoutes, MatchNaiveConvolution) {
    const Case& c = GetParam();
    ASSERT_EQ(c.model().route(), c.route) << zvela::pack_conv_route(c.model().route()).name;
    const CaseRun r = run_case(c);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(matches(c, r.y));
    EXPECT_TRUE(r.tails_intact);
}

// The aarch64 build keeps the smaller cases.
std::vector<Case> run_cases() {
    std::vector<Case> v;
    for (const Case& c : kCases) {
#if defined(__aarch64__)
        if (c.H > 64) continue;
#endif
        v.push_back(c);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, PackOneWinoRoutes, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return zvt::case_name(i.param.name);
                         });

// The boundaries with the neighbouring routes: the Winograd tiles up to a padded 120 and from 16
// input and output channels, the direct 1x1 kernel up to 63 channels on either side.
TEST(PackOneWinoRoutes, ChoiceAtTheBoundaries) {
    const struct {
        uint32_t C, H, W, Cout, k, pad;
        PackRouteId want;
    } rows[] = {
        {16, 118, 118, 16, 3, 1, zvela::kPack1K3S1Winograd63},
        {16, 119, 118, 16, 3, 1, zvela::kPack1K3S1},
        {16, 118, 119, 16, 3, 1, zvela::kPack1K3S1},
        {15, 58, 58, 16, 3, 1, zvela::kPack1K3S1},
        {16, 58, 58, 15, 3, 1, zvela::kPack1K3S1},
        {64, 4, 4, 64, 1, 0, zvela::kPack1K1S1Sgemm},
        {63, 4, 4, 64, 1, 0, zvela::kPack1K1S1},
        {64, 4, 4, 63, 1, 0, zvela::kPack1K1S1},
    };
    for (const auto& r : rows) {
        const Case c{"",    1,     r.C,   r.H, r.W, r.Cout, r.k,   r.pad,
                     r.pad, r.pad, r.pad, 1,   1,   true,   r.want};
        EXPECT_EQ(c.model().route(), r.want) << r.C << "->" << r.Cout << " " << r.H << "x" << r.W;
    }
}

// The workspace each route states: exactly enough runs and leaves the bytes after it alone; one
// byte short answers 10008 with a critical line and writes nothing. A weight one float short of
// what the kernel reads is refused before anything is written.
TEST(PackOneWinoRoutes, WorkspaceAndWeightChecks) {
    for (PackRouteId id : {zvela::kPack1K3S1Winograd63, zvela::kPack1to4K3S1, zvela::kPack1K1S1}) {
        for (const Case& c : kCases) {
            if (c.route != id || c.H > 64) continue;
            SCOPED_TRACE(c.name);
            const CaseRun ok = run_case(c);
            EXPECT_EQ(ok.status, 0);
            EXPECT_TRUE(ok.tails_intact);
            {
                zvt::LogCapture log;
                const CaseRun shy = run_case(c, -1);
                EXPECT_EQ(shy.status, ZVELA_BAD_ARGUMENT);
                EXPECT_NE(log.text().find("critical"), std::string::npos);
                EXPECT_TRUE(shy.tails_intact);
                for (float v : shy.y) ASSERT_EQ(v, kCanary);
            }
            const CaseRun thin = run_case(c, 0, 1);
            EXPECT_EQ(thin.status, ZVELA_SHAPE_DISAGREES);
            for (float v : thin.y) ASSERT_EQ(v, kCanary);
            break;
        }
    }
}

// The 3x3 kernel into pack 4 leaves the output alone for a weight view it cannot address.
TEST(PackOneWinoKernels, Pack1to4RefusesAWeightOfRankFive) {
    std::vector<float> x(16 * 3, 1.0f), w(36 * 3, 1.0f), y(4 * 2 * 2, kCanary);
    const zvela::Tensor in = zvt::record({1, 3, 4, 4}, ZVELA_FLOAT32, 1, 1, 0, x.data());
    const zvela::Tensor out = zvt::record({1, 1, 2, 2}, ZVELA_FLOAT32, 4, 1, 0, y.data());
    const zvela::Tensor wt = zvt::record({1, 1, 1, 3, 36}, ZVELA_FLOAT32, 1, 0, 0, w.data());
    testing::internal::CaptureStdout();
    zvela::conv_pack1to4_k3s1(&in, &out, &wt, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "do not support this type!\n");
    for (float v : y) EXPECT_EQ(v, kCanary);
}

// Both direct kernels keep their stated sums bit for bit: the 3x3 one a fused chain over the taps
// per input channel, except the odd last group's two-pixel step (taps 1, 3, 5, 7 onto the output,
// the product of tap 0 and taps 2, 4, 6, 8 apart, then their sum); the 1x1 one a fused chain over
// each block of 8 (or 4) inputs, except the tail pixels, which add a partial sum begun with input
// 1 of the block.
TEST(PackOneWinoKernels, DirectKernelsKeepTheirSumOrder) {
    // Output groups 1 (the odd pass alone, steps 8, 4, 2, 1 at width 15), 2 (the pair pass: 4,
    // 2, 1 at width 7) and 3.
    const struct {
        uint32_t C, outh, outw, G;
    } k3[] = {{3, 2, 15, 1}, {2, 3, 7, 2}, {5, 2, 15, 3}, {1, 1, 2, 1}};
    for (const auto& c : k3) {
        SCOPED_TRACE("3x3 C " + std::to_string(c.C) + " groups " + std::to_string(c.G) + " width " +
                     std::to_string(c.outw));
        const uint32_t H = c.outh + 2, W = c.outw + 2;
        const std::vector<float> x = uniform(size_t(c.C) * H * W, 5),
                                 w = uniform(36 * c.C * c.G, 6), b = uniform(4 * c.G, 7);
        zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, 1, c.C, H, W);
        zvt::AlignedTensor Y = zvt::aligned_tensor(4, 1, c.G, c.outh, c.outw);
        const zvela::Tensor wt =
            zvt::record({c.G, c.C, 36}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(w.data()));
        const void* bias = b.data();
        zvela::conv_pack1to4_k3s1(&X.t, &Y.t, &wt, &bias);
        // The odd group's two-pixel step, when there is one, follows its steps of 8 and 4.
        const uint32_t after = c.outw / 8 * 8 + (c.outw % 8 >= 4 ? 4 : 0);
        const bool has2 = c.outw - after >= 2;
        for (uint32_t g = 0; g < c.G; ++g)
            for (uint32_t o = 0; o < 4; ++o)
                for (uint32_t y = 0; y < c.outh; ++y)
                    for (uint32_t u = 0; u < c.outw; ++u) {
                        const bool two =
                            c.G % 2 && g == c.G - 1 && has2 && u >= after && u < after + 2;
                        float acc = b[4 * g + o];
                        for (uint32_t q = 0; q < c.C; ++q) {
                            auto tap = [&](int t, float a) {
                                return std::fma(w[(g * c.C + q) * 36 + 4 * t + o],
                                                X.plane(0, q)[(y + t / 3) * W + u + t % 3], a);
                            };
                            if (!two) {
                                for (int t = 0; t < 9; ++t) acc = tap(t, acc);
                                continue;
                            }
                            float A = acc, B = w[(g * c.C + q) * 36 + o] * X.plane(0, q)[y * W + u];
                            for (int t = 1; t < 9; t += 2) A = tap(t, A);
                            for (int t = 2; t < 9; t += 2) B = tap(t, B);
                            acc = A + B;
                        }
                        ASSERT_EQ(Y.plane(0, g)[(y * c.outw + u) * 4 + o], acc)
                            << "group " << g << " lane " << o << " row " << y << " column " << u;
                    }
    }
    // Output blocks 8 + 4 + 1 and 3 singles; input blocks of 8 with singles after (12, 17), none
    // (3); sizes with tails of 3 (7), 3 and 7 (23) and 2 and 6 (30).
    const struct { uint32_t C, Cout, size; } k1[] = {{12, 13, 7}, {3, 3, 23}, {17, 13, 30}};
    for (const auto& c : k1) {
        SCOPED_TRACE("1x1 " + std::to_string(c.C) + " -> " + std::to_string(c.Cout) + " size " +
                     std::to_string(c.size));
        const std::vector<float> x = uniform(size_t(c.C) * c.size, 8),
                                 w = uniform(size_t(c.Cout) * c.C, 9), b = uniform(c.Cout, 10);
        zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, 1, c.C, 1, c.size);
        zvt::AlignedTensor Y = zvt::aligned_tensor(1, 1, c.Cout, 1, c.size);
        const zvela::Tensor wt =
            zvt::record({c.Cout, c.C, 1}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(w.data()));
        const zvela::Tensor bt =
            zvt::record({c.Cout}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(b.data()));
        zvela::conv_pack1_k1s1(&X.t, &Y.t, &wt, &bt, nullptr);
        const uint32_t n8 = c.Cout / 8 * 8;
        for (uint32_t p = 0; p < c.Cout; ++p) {
            const uint32_t blk = p < n8 ? 8 : 4, step = p < n8 ? 4 : 8;
            for (uint32_t j = 0; j < c.size; ++j) {
                auto in = [&](uint32_t q) { return X.plane(0, q)[j]; };
                float acc = b[p];
                uint32_t q = 0;
                for (; q + blk <= c.C; q += blk) {
                    if (j < c.size / step * step) {
                        for (uint32_t k = 0; k < blk; ++k)
                            acc = std::fma(w[p * c.C + q + k], in(q + k), acc);
                        continue;
                    }
                    float part = in(q + 1) * w[p * c.C + q + 1];
                    part = std::fma(in(q), w[p * c.C + q], part);
                    for (uint32_t k = 2; k < blk; ++k)
                        part = std::fma(in(q + k), w[p * c.C + q + k], part);
                    acc = acc + part;
                }
                for (; q < c.C; ++q) acc = std::fma(w[p * c.C + q], in(q), acc);
                ASSERT_EQ(Y.plane(0, p)[j], acc) << "output " << p << " pixel " << j;
            }
        }
    }
}

// The 1x1 kernel fills every output plane over its whole aligned step with the bias.
TEST(PackOneWinoKernels, K1S1BiasFillsThePlaneTail) {
    const Case c = kCases[10];  // 7 x 1 output: plane step 8
    ASSERT_EQ(c.route, zvela::kPack1K1S1);
    const zvt::PackConvModel m = c.model();
    const std::vector<float> x = c.x(), w = c.w(), b = c.b();
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, c.N, c.C, c.H, c.W);
    zvt::AlignedTensor Y = zvt::aligned_tensor(1, 1, c.Cout, m.oh(), m.ow(), kCanary);
    const zvt::StoredWeight sw = m.weight(w);
    const zvela::Tensor wt = zvt::record({sw.dims[1], sw.dims[2], sw.dims[3]}, ZVELA_FLOAT32, 1, 0,
                                         0, const_cast<float*>(sw.data.data()));
    const zvela::Tensor bt =
        zvt::record({c.Cout}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(b.data()));
    zvela::conv_pack1_k1s1(&X.t, &Y.t, &wt, &bt, nullptr);
    for (uint32_t p = 0; p < c.Cout; ++p) EXPECT_EQ(Y.plane(0, p)[7], b[p]) << p;
}

// One case of each route as a model whose input is the channel-aligned pack-1 tensor (planes of
// H x W a multiple of 4 floats, so the caller's dense planes are its storage); the stored weight
// is the one the dispatch picks for the recorded shapes.
TEST(PackOneWinoModel, RunsThroughZForward) {
    for (PackRouteId id : {zvela::kPack1K3S1Winograd63, zvela::kPack1to4K3S1, zvela::kPack1K1S1}) {
        for (const Case& c : kCases) {
            if (c.route != id || c.H > 64 || c.H * c.W % 4) continue;
            SCOPED_TRACE(c.name);
            const zvt::PackConvModel m = c.model();
            const zvt::Bytes bytes =
                m.model(c.w(), c.bias ? zvt::packed_bias(c.b(), c.Cout, c.group, c.y_pack)
                                      : std::vector<float>{});
            const zvt::TensorData in = zvt::f32({c.N, c.C, c.H, c.W}, c.x());
            zvt::Session s;
            std::string stage;
            ASSERT_EQ(s.open(bytes, {in}, stage), 0) << stage;
            ASSERT_EQ(zForward(s.exec), 0);
            zTensor out{};
            ASSERT_EQ(zGetOutput(s.exec, 0, &out), 0);
            EXPECT_TRUE(matches(c, zvt::aligned_bytes_to_nchw(out.data, c.y_pack, c.N, m.y_groups(),
                                                              m.oh(), m.ow(), c.Cout)));
            break;
        }
    }
}

}  // namespace
