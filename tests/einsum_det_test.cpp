// Einsum's three patterns and Det, end to end through the exported interface against naive
// references, with their runtime output shapes and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/attr_record.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_linalg.h"

namespace {

using zvt::f32;
using zvt::HostTensor;

// ---- Det ----------------------------------------------------------------------------------------

// Cofactor expansion along the first column in float, rows in order, fused multiply-add.
float det_order(const std::vector<float>& m, int n, int ld, int off = 0) {
    // The block starts at off and its rows lie ld apart. For 1 2 / 3 4 the first row adds 4 * 1
    // and the second adds -2 * 3, giving -2.
    if (n == 1) return m[off];
    float acc = 0, sign = 1;
    for (int i = 0; i < n; ++i) {
        // The minor is packed without gaps, so the recursive call passes n - 1 as the row stride
        // and starts at 0.
        std::vector<float> minor;
        for (int r = 0; r < n; ++r)
            if (r != i)
                for (int c = 1; c < n; ++c) minor.push_back(m[off + r * ld + c]);
        const float c = det_order(minor, n - 1, n - 1) * sign;
        sign = -sign;
        // The batch test compares results bit for bit, so the row order and the single rounding of
        // the fused step are part of the expectation.
        acc = std::fma(c, m[off + i * ld], acc);
    }
    return acc;
}

// Gaussian elimination with partial pivoting in double.
double det_f64(const std::vector<float>& m, int n, int off) {
    // Works on a copy, since elimination overwrites the matrix. For 1 2 / 3 4 the rows are
    // swapped, the pivots are 3 and 2 - 4/3 = 2/3, and the swap's sign makes the product -2.
    std::vector<double> a(m.begin() + off, m.begin() + off + n * n);
    double d = 1;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        // The pivot has the largest magnitude left in its column, so a zero here means the whole
        // remainder is zero and the matrix is singular. Leaving now also avoids dividing by zero
        // below.
        if (a[p * n + c] == 0) return 0;
        if (p != c) {
            for (int k = 0; k < n; ++k) std::swap(a[p * n + k], a[c * n + k]);
            // Exchanging two rows negates the determinant.
            d = -d;
        }
        d *= a[c * n + c];
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
        }
    }
    return d;
}

// The output shape is the input shape without its last two dimensions, so one matrix gives a
// scalar with no dimensions. Needs a rank of at least 2, or the end iterator would lie before the
// beginning; lower ranks are tried through the harness instead.
zvt::NodeModel det_model(std::vector<uint32_t> dims, const std::vector<float>& x) {
    zvt::NodeModel m;
    m.op = "Det";
    m.inputs = {f32(dims, x)};
    std::vector<uint32_t> out(dims.begin(), dims.end() - 2);
    m.outputs = {{out, ZVELA_FLOAT32}};
    return m;
}

TEST(Det, DeterminantsThroughTheInterface) {
    struct Case {
        std::vector<uint32_t> dims;
        std::vector<float> x;
        std::vector<float> want;
    } const cases[] = {
        {{2, 2}, {1, 2, 3, 4}, {-2}},
        {{2, 3, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 0, 2, 0, 0, 0, 2}, {1, 8}},
        {{1, 1}, {-3.5f}, {-3.5f}},
        {{2, 2}, {0.5f, 0.25f, 1.5f, 1.0f}, {0.125f}},
    };
    for (const Case& c : cases) {
        const zvt::RunResult r = det_model(c.dims, c.x).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        // The inputs are chosen so that the arithmetic is exact, for example 0.5 * 1 - 0.25 * 1.5
        // = 0.125.
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
    }
}

TEST(Det, BatchesAgainstReferences) {
    struct Case {
        std::vector<uint32_t> dims;
    } const cases[] = {{{2, 2, 3, 3}}, {{3, 4, 4}}, {{5, 5}}, {{2, 6, 6}}};
    for (const Case& c : cases) {
        const int n = int(c.dims.back());
        size_t total = 1;
        for (uint32_t d : c.dims) total *= d;
        const auto x = zvt::ref::random_values<float>(total, 17 + n, -2, 2);
        const zvt::RunResult r = det_model(c.dims, x).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        const auto y = r.outputs[0].as<float>();
        // A shape of 2, 2, 3, 3 holds 36 values and so 4 determinants. Checked before the loop,
        // which derives the matrix offsets from the output size.
        ASSERT_EQ(y.size(), total / (n * n));
        for (size_t b = 0; b < y.size(); ++b) {
            EXPECT_EQ(y[b], det_order(x, n, n, int(b) * n * n)) << "batch " << b;
            // Exact agreement with the expansion above pins the order of operations, while this
            // check guards against both being wrong together. The allowance doubles with each size
            // step: 8e-4 for n = 3 and 6.4e-3 for n = 6.
            EXPECT_NEAR(y[b], det_f64(x, n, int(b) * n * n), 1e-4 * (1 << n)) << "batch " << b;
        }
    }
}

TEST(Det, OutputShapes) {
    struct Case {
        std::vector<uint32_t> in, want;
    } const cases[] = {{{5, 3, 3}, {5}}, {{2, 2}, {}}, {{2, 4, 1, 1}, {2, 4}}};
    for (const Case& c : cases) {
        size_t total = 1;
        for (uint32_t d : c.in) total *= d;
        const auto s = det_model(c.in, std::vector<float>(total, 1)).shapes();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.outputs[0].dims, c.want);
    }
}

TEST(Det, RefusesNonSquareAndOtherTypes) {
    // These tests drive the operator directly, so they bracket the library's lifetime themselves.
    // The harnesses sit in inner blocks and are destroyed before the closing call.
    ASSERT_EQ(zInitialize(), 0);
    {
        zvt::OpHarness h("Det");
        zvela::TensorDesc a = zvt::desc({4, 3}), b = zvt::desc({3, 3}), o{};
        EXPECT_EQ(h.infer({&a}, {&o}), ZVELA_BAD_INFER_INPUT);
        zvela::TensorDesc v = zvt::desc({7});
        EXPECT_EQ(h.infer({&v}, {&o}), ZVELA_BAD_INFER_INPUT);
        EXPECT_EQ(h.infer({&b, &b}, {&o}), ZVELA_WRONG_INPUT_COUNT);
        // Known values stand for the shape: [2, 3, 3] then the end marker.
        int32_t known[7] = {2, 3, 3, -1, 0, 0, 0};
        zvela::TensorDesc k = zvt::desc({3});
        // By its own dimensions this descriptor has rank 1 and would be refused like the one of
        // length 7 above. With values attached, 2, 3, 3 is read as the shape and leaves a batch of
        // 2. The array must outlive the queries that read it.
        k.values = known;
        EXPECT_EQ(h.infer({&k}, {&o}), 0);
        EXPECT_EQ(zvt::dims_of(o.shape), (std::vector<uint32_t>{2}));
        // Read as a 3x4 shape, which is not square.
        int32_t oblong[7] = {3, 4, -1, 0, 0, 0, 0};
        k.values = oblong;
        EXPECT_EQ(h.infer({&k}, {&o}), ZVELA_BAD_INFER_INPUT);
    }
    {
        zvt::OpHarness h("Det");
        HostTensor X({3, 4}, ZVELA_FLOAT32, std::vector<float>(12, 1.0f));
        // The 42 is a marker: the checks at the end of the block show that a refused call left the
        // output untouched.
        HostTensor Y({}, ZVELA_FLOAT32, std::vector<float>{42.0f});
        EXPECT_EQ(h.forward({&X}, {&Y}), ZVELA_BAD_INFER_INPUT);
        HostTensor Xi({2, 2}, ZVELA_INT32, std::vector<int32_t>{1, 2, 3, 4});
        EXPECT_EQ(h.forward({&Xi}, {&Y}), ZVELA_NOT_SUPPORTED);
        // More determinants than the output holds.
        HostTensor Xb({3, 2, 2}, ZVELA_FLOAT32, std::vector<float>(12, 1.0f));
        HostTensor Yb({2}, ZVELA_FLOAT32, std::vector<float>{42.0f, 42.0f});
        EXPECT_EQ(h.forward({&Xb}, {&Yb}), ZVELA_SHAPE_DISAGREES);
        EXPECT_EQ(Y.as<float>(), std::vector<float>{42.0f});
        EXPECT_EQ(Yb.as<float>(), (std::vector<float>{42.0f, 42.0f}));
    }
    zUninitialize();
}

// ---- Einsum -------------------------------------------------------------------------------------

#pragma pack(push, 1)
struct EinsumAttr {
    int8_t code;
};
#pragma pack(pop)

// The code selects the pattern and is the entire attribute record. The caller states the output
// shape, so it has to follow from that pattern.
zvt::NodeModel einsum_model(int8_t code, std::vector<uint32_t> da, const std::vector<float>& a,
                            std::vector<uint32_t> db, const std::vector<float>& b,
                            std::vector<uint32_t> dy) {
    zvt::NodeModel m;
    m.op = "Einsum";
    m.attrs = zvt::record_bytes(EinsumAttr{code});
    m.inputs = {f32(da, a), f32(db, b)};
    m.outputs = {{dy, ZVELA_FLOAT32}};
    return m;
}

// Code 1 multiplies a row of A with a row of B element by element and keeps the K axis, with no
// summation. Each result is one float product, which is why exact equality holds.
TEST(Einsum, OuterProductPattern) {
    const int I = 2, J = 4, K = 3;
    const auto a = zvt::ref::random_values<float>(I * K, 1);
    const auto b = zvt::ref::random_values<float>(J * K, 2);
    const auto m = einsum_model(1, {2, 3}, a, {4, 3}, b, {2, 4, 3});
    const zvt::RunResult r = m.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    const auto y = r.outputs[0].as<float>();
    for (int i = 0; i < I; ++i)
        for (int j = 0; j < J; ++j)
            for (int k = 0; k < K; ++k)
                EXPECT_EQ(y[(i * J + j) * K + k], a[i * K + k] * b[j * K + k]);
    const auto s = m.shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (std::vector<uint32_t>{2, 4, 3}));
}

// Codes 2 and 3 compute the same sum over k of a[p, q, k] * b[q, n, k] and differ in how B is
// stored. Feeding both the same numbers in their own layouts must therefore give identical
// results. The sizes include a single P, a single N and a K of 9 and 16.
TEST(Einsum, RowMatrixPatternsAgree) {
    struct Dims {
        uint32_t P, Q, K, N;
    } const dims[] = {{1, 2, 3, 5}, {3, 2, 9, 6}, {2, 3, 16, 1}};
    for (const Dims& d : dims) {
        SCOPED_TRACE(testing::Message() << d.P << " " << d.Q << " " << d.K << " " << d.N);
        const auto a = zvt::ref::random_values<float>(d.P * d.Q * d.K, 3);
        const auto b3 = zvt::ref::random_values<float>(d.Q * d.N * d.K, 4);  // [Q, N, K]
        std::vector<float> b2(b3.size());                                    // [K, Q, N]
        for (uint32_t q = 0; q < d.Q; ++q)
            for (uint32_t n = 0; n < d.N; ++n)
                for (uint32_t k = 0; k < d.K; ++k)
                    b2[(k * d.Q + q) * d.N + n] = b3[(q * d.N + n) * d.K + k];
        // Each row of A times the [N, K] matrix of its q, in the product layer's order.
        std::vector<float> want(d.P * d.Q * d.N);
        // t counts the rows of A over P and Q together, and t % Q recovers q to select the matrix.
        // With P = 3 and Q = 2, t = 5 is p = 2, q = 1. Rows are multiplied one at a time because
        // neighbours use different matrices.
        for (uint32_t t = 0; t < d.P * d.Q; ++t)
            zvt::ref::sgemm_nt(1, d.N, d.K, a.data() + t * d.K, d.K,
                               b3.data() + (t % d.Q) * d.N * d.K, d.K, want.data() + t * d.N, d.N,
                               1, 0);
        const auto m3 = einsum_model(3, {d.P, d.Q, d.K}, a, {d.Q, d.N, d.K}, b3, {d.P, d.Q, d.N});
        const auto m2 = einsum_model(2, {d.P, d.Q, d.K}, a, {d.K, d.Q, d.N}, b2, {d.P, d.Q, d.N});
        for (const zvt::NodeModel* m : {&m3, &m2}) {
            const zvt::RunResult r = m->run();
            ASSERT_EQ(r.status, 0) << r.stage;
            // Exact equality depends on the reference adding its terms in the same order as the
            // operator.
            EXPECT_EQ(r.outputs[0].as<float>(), want);
            const auto s = m->shapes();
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(s.outputs[0].dims, (std::vector<uint32_t>{d.P, d.Q, d.N}));
        }
        // Against the double product as well.
        for (uint32_t t = 0; t < d.P * d.Q; ++t) {
            const auto ref = zvt::ref::gemm_f64(
                a.data() + t * d.K, false, b3.data() + (t % d.Q) * d.N * d.K, true, 1, d.N, d.K);
            // Checks the expected values themselves, which both models have already matched
            // exactly. The allowance grows with K, the number of terms summed.
            for (uint32_t n = 0; n < d.N; ++n) EXPECT_NEAR(want[t * d.N + n], ref[n], 1e-5 * d.K);
        }
    }
}

TEST(Einsum, Refusals) {
    ASSERT_EQ(zInitialize(), 0);
    {
        zvt::OpHarness h("Einsum");
        EXPECT_EQ(h.init(2, 1), ZVELA_BAD_ARGUMENT);  // no record
    }
    // The rows cover codes just below and above the range 1 to 3, a K that differs between A and
    // B, a Q that differs, a B of the wrong rank, and an unsupported type on shapes that otherwise
    // fit.
    struct Case {
        int8_t code;
        std::vector<uint32_t> a, b;
        uint32_t a_type;
        int want;
    } const cases[] = {
        {0, {2, 3}, {4, 3}, ZVELA_FLOAT32, -1},
        {4, {2, 3}, {4, 3}, ZVELA_FLOAT32, -1},
        {1, {2, 3}, {4, 2}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {3, {1, 2, 3}, {2, 4, 2}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {2, {1, 2, 3}, {3, 1, 4}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {2, {1, 2, 3}, {2, 3}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {1, {2, 3}, {4, 3}, ZVELA_INT8, ZVELA_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        zvt::OpHarness h("Einsum", zvt::record_bytes(EinsumAttr{c.code}));
        // Initialization succeeds even for codes 0 and 4; they are refused later, by the forward
        // pass and the shape query.
        ASSERT_EQ(h.init(2, 1), 0);
        HostTensor A(c.a, c.a_type), B(c.b, ZVELA_FLOAT32);
        // 64 elements are more than the largest pattern here needs, 2 * 4 * 3 = 24, so a small
        // output is not what causes the refusal. The 9s must survive it.
        HostTensor Y({64}, ZVELA_FLOAT32, std::vector<float>(64, 9.0f));
        EXPECT_EQ(h.forward({&A, &B}, {&Y}), c.want);
        EXPECT_EQ(Y.as<float>(), std::vector<float>(64, 9.0f));
        zvela::TensorDesc da = zvt::desc(c.a), db = zvt::desc(c.b), o{};
        // The int8 row has matching shapes and fails on its type in the forward pass, so nothing
        // is claimed about its shape query.
        if (c.a_type == ZVELA_FLOAT32) {
            EXPECT_NE(h.infer({&da, &db}, {&o}), 0);
        }
    }
    {
        // An output too small for the pattern.
        zvt::OpHarness h("Einsum", zvt::record_bytes(EinsumAttr{1}));
        ASSERT_EQ(h.init(2, 1), 0);
        HostTensor A({2, 3}, ZVELA_FLOAT32), B({4, 3}, ZVELA_FLOAT32);
        // Six elements where the pattern produces 24; the refusal has to come before anything is
        // written.
        HostTensor Y({2, 3}, ZVELA_FLOAT32, std::vector<float>(6, 9.0f));
        EXPECT_EQ(h.forward({&A, &B}, {&Y}), ZVELA_SHAPE_DISAGREES);
        EXPECT_EQ(Y.as<float>(), std::vector<float>(6, 9.0f));
    }
    zUninitialize();
}

}  // namespace
