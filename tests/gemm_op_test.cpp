// The Gemm operator end to end: the transposition flags where the shapes agree with them (and
// A x B^T where only that reading fits), C broadcast by its shape, every row of an int8 product
// converted, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_linalg.h"

namespace {

using zvt::HostTensor;

struct FloatCase {
    std::vector<uint32_t> a, b;
    uint32_t ta, tb;
    std::optional<std::vector<uint32_t>> c;
    // The reading the operator must take.
    bool rta, rtb;
    uint32_t M, N, K;
};

float c_at(const std::vector<uint32_t>& cd, const std::vector<float>& c, uint32_t i, uint32_t j) {
    size_t n = 1;
    for (uint32_t d : cd) n *= d;
    if (n == 1) return c[0];
    if (cd.size() == 1) return c[j];
    if (cd[0] == 1) return c[j];
    if (cd[1] == 1) return c[i];
    return c[size_t(i) * cd[1] + j];
}

TEST(GemmOp, FloatReadingsAndCBroadcasts) {
    const FloatCase cases[] = {
        {{2, 3}, {4, 3}, 0, 1, std::vector<uint32_t>{4}, false, true, 2, 4, 3},
        // transB 0 with B stored [N, K]: only A x B^T fits, as stored models expect.
        {{2, 3}, {4, 3}, 0, 0, std::vector<uint32_t>{4}, false, true, 2, 4, 3},
        {{2, 3}, {4, 3}, 0, 0, std::nullopt, false, true, 2, 4, 3},
        {{2, 3}, {3, 4}, 0, 0, std::vector<uint32_t>{1}, false, false, 2, 4, 3},
        {{3, 3}, {3, 3}, 0, 0, std::vector<uint32_t>{3, 3}, false, false, 3, 3, 3},
        {{3, 2}, {3, 4}, 1, 0, std::vector<uint32_t>{2, 1}, true, false, 2, 4, 3},
        {{3, 2}, {4, 3}, 1, 1, std::vector<uint32_t>{1, 4}, true, true, 2, 4, 3},
        {{5, 17}, {17, 9}, 0, 0, std::vector<uint32_t>{5, 9}, false, false, 5, 9, 17},
        {{7, 33}, {13, 33}, 0, 1, std::vector<uint32_t>{}, false, true, 7, 13, 33},
    };
    for (const FloatCase& fc : cases) {
        SCOPED_TRACE(testing::Message() << "A " << fc.a[0] << "x" << fc.a[1] << " B " << fc.b[0]
                                        << "x" << fc.b[1] << " tA " << fc.ta << " tB " << fc.tb);
        const uint32_t M = fc.M, N = fc.N, K = fc.K;
        const auto a = zvt::ref::random_values<float>(size_t(M) * K, 1 + M);
        const auto b = zvt::ref::random_values<float>(size_t(N) * K, 2 + N);
        size_t nc = 1;
        if (fc.c)
            for (uint32_t d : *fc.c) nc *= d;
        const auto c = zvt::ref::random_values<float>(nc, 3);

        zvt::NodeModel m;
        m.op = "Gemm";
        m.attrs = zvt::record_bytes(zvt::GemmAttrs{{0, 0}, fc.ta, fc.tb});
        m.inputs = {zvt::f32(fc.a, a), zvt::f32(fc.b, b)};
        if (fc.c) m.inputs.push_back(zvt::f32(*fc.c, c));
        m.const_inputs = {1};
        m.outputs = {{{M, N}, ZVELA_FLOAT32}};
        const zvt::RunResult r = m.run();
        ASSERT_EQ(r.status, 0) << r.stage;

        std::vector<float> want(size_t(M) * N);
        if (!fc.rta && fc.rtb) {
            zvt::ref::sgemm_nt(M, N, K, a.data(), K, b.data(), K, want.data(), N, 1, 0);
        } else {
            for (uint32_t i = 0; i < M; ++i)
                for (uint32_t j = 0; j < N; ++j) {
                    float s = 0;
                    for (uint32_t k = 0; k < K; ++k)
                        s = std::fma(zvt::ref::at(a.data(), fc.rta, i, k, fc.rta ? M : K),
                                     zvt::ref::at(b.data(), fc.rtb, k, j, fc.rtb ? K : N), s);
                    want[size_t(i) * N + j] = fc.rta ? s + 0.0f : s;
                }
        }
        const auto exact = zvt::ref::gemm_f64(a.data(), fc.rta, b.data(), fc.rtb, M, N, K);
        for (uint32_t i = 0; i < M; ++i)
            for (uint32_t j = 0; j < N; ++j) {
                float& w = want[size_t(i) * N + j];
                ASSERT_NEAR(w, exact[size_t(i) * N + j], 1e-5 * K);
                if (fc.c) w = w + c_at(*fc.c, c, i, j);
            }
        EXPECT_EQ(r.outputs[0].as<float>(), want);

        const auto s = m.shapes();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.outputs[0].dims, (std::vector<uint32_t>{M, N}));
    }
}

TEST(GemmOp, Int8EveryRowConverted) {
    const uint32_t M = 3, N = 5, K = 20;
    const auto a = zvt::ref::random_values<int8_t>(M * K, 4, -128, 128);
    const auto b = zvt::ref::random_values<int8_t>(N * K, 5, -128, 128);
    const std::vector<int32_t> bias = {100, -2000, 0, 7, 123456};
    const auto acc = zvt::ref::gemm_i8(a.data(), false, b.data(), true, M, N, K);
    struct Case {
        uint32_t y_type;
        bool with_c;
        std::vector<uint32_t> c_dims;
    } const cases[] = {
        {ZVELA_INT8, true, {N}},    {ZVELA_INT32, true, {N}},   {ZVELA_FLOAT32, true, {1, N}},
        {ZVELA_INT8, false, {}},    {ZVELA_FLOAT32, false, {}}, {ZVELA_INT32, true, {M, 1}},
        {ZVELA_INT8, true, {M, N}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y type " << c.y_type << " C " << c.with_c);
        std::vector<int32_t> cv;
        if (c.with_c) {
            size_t n = 1;
            for (uint32_t d : c.c_dims) n *= d;
            for (size_t e = 0; e < n; ++e) cv.push_back(bias[e % bias.size()] + int32_t(e));
        }
        zvt::NodeModel m;
        m.op = "Gemm";
        m.attrs = zvt::record_bytes(zvt::GemmAttrs{{0, 0}, 0, 1});
        m.inputs = {zvt::make_tensor({M, K}, ZVELA_INT8, a),
                    zvt::make_tensor({N, K}, ZVELA_INT8, b)};
        if (c.with_c) m.inputs.push_back(zvt::make_tensor(c.c_dims, ZVELA_INT32, cv));
        m.outputs = {{{M, N}, c.y_type, 1.0f}};
        m.workspace = 4 * M * N + 4 * N;
        const zvt::RunResult r = m.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        for (uint32_t i = 0; i < M; ++i)
            for (uint32_t j = 0; j < N; ++j) {
                int32_t cval = 0;
                if (c.with_c) {
                    if (c.c_dims.size() == 1 || c.c_dims[0] == 1)
                        cval = cv[j];
                    else if (c.c_dims[1] == 1)
                        cval = cv[i];
                    else
                        cval = cv[i * N + j];
                }
                const int32_t s = int32_t(uint32_t(acc[i * N + j]) + uint32_t(cval));
                const size_t e = size_t(i) * N + j;
                if (c.y_type == ZVELA_INT8)
                    EXPECT_EQ(r.outputs[0].as<int8_t>()[e], std::clamp(s, -128, 127)) << i << j;
                else if (c.y_type == ZVELA_INT32)
                    EXPECT_EQ(r.outputs[0].as<int32_t>()[e], s) << i << j;
                else
                    EXPECT_EQ(r.outputs[0].as<float>()[e], float(s)) << i << j;
            }
    }
}

TEST(GemmOp, Refusals) {
    ASSERT_EQ(zInitialize(), 0);
    {
        zvt::OpHarness h("Gemm", zvt::record_bytes_cut(zvt::GemmAttrs{{0, 0}, 0, 1}, 4));
        EXPECT_EQ(h.init(2, 1), ZVELA_BAD_ARGUMENT);
    }
    struct Case {
        const char* what;
        uint32_t a_type;
        std::vector<uint32_t> a, b;
        std::optional<std::pair<std::vector<uint32_t>, uint32_t>> c;
        uint32_t y_type;
        int want;
    } const cases[] = {
        {"int16 operands",
         ZVELA_INT16,
         {2, 3},
         {4, 3},
         std::nullopt,
         ZVELA_INT16,
         ZVELA_NOT_SUPPORTED},
        {"float C with int8 operands",
         ZVELA_INT8,
         {2, 3},
         {4, 3},
         std::make_pair(std::vector<uint32_t>{4}, uint32_t(ZVELA_FLOAT32)),
         ZVELA_INT8,
         ZVELA_NOT_SUPPORTED},
        {"int32 C with float operands",
         ZVELA_FLOAT32,
         {2, 3},
         {4, 3},
         std::make_pair(std::vector<uint32_t>{4}, uint32_t(ZVELA_INT32)),
         ZVELA_FLOAT32,
         ZVELA_NOT_SUPPORTED},
        {"int8 into int32 without C",
         ZVELA_INT8,
         {2, 3},
         {4, 3},
         std::nullopt,
         ZVELA_INT32,
         ZVELA_NOT_SUPPORTED},
        {"no reading fits",
         ZVELA_FLOAT32,
         {2, 3},
         {5, 4},
         std::nullopt,
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES},
        {"C does not broadcast",
         ZVELA_FLOAT32,
         {2, 3},
         {4, 3},
         std::make_pair(std::vector<uint32_t>{3}, uint32_t(ZVELA_FLOAT32)),
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES},
        {"C of [N, M]",
         ZVELA_FLOAT32,
         {2, 3},
         {4, 3},
         std::make_pair(std::vector<uint32_t>{4, 2}, uint32_t(ZVELA_FLOAT32)),
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES},
        // The harness passes no workspace: the int8 accumulators have nowhere to go.
        {"no workspace", ZVELA_INT8, {2, 3}, {4, 3}, std::nullopt, ZVELA_INT8, ZVELA_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zvt::OpHarness h("Gemm", zvt::record_bytes(zvt::GemmAttrs{{0, 0}, 0, 1}));
        ASSERT_EQ(h.init(c.c ? 3 : 2, 1), 0);
        HostTensor A(c.a, c.a_type), B(c.b, c.a_type);
        HostTensor C(c.c ? c.c->first : std::vector<uint32_t>{1}, c.c ? c.c->second : 1);
        HostTensor Y({2, 4}, c.y_type, std::vector<uint8_t>(8 * 4, 0xab));
        std::vector<HostTensor*> in = {&A, &B};
        if (c.c) in.push_back(&C);
        EXPECT_EQ(h.forward(in, {&Y}), c.want);
        EXPECT_EQ(Y.as<uint8_t>(), std::vector<uint8_t>(8 * 4, 0xab));
    }
    zUninitialize();
}

}  // namespace
