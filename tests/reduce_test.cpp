// The reduce engine's layouts, then the ten Reduce operators end to end over every axis subset of
// a 4-D tensor against a naive reduction in double, and their refusals.
#include "ops/arm/reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ops/arm/reduce_permute.h"
#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_norm.h"
#include "support/ref_reduce.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::HostTensor;
using zvt::OpHarness;

const char* const kReduceOps[] = {"ReduceLogSum", "ReduceLogSumExp", "ReduceMax", "ReduceMean",
                                  "ReduceMin",    "ReduceProd",      "ReduceSum", "ReduceSumSquare",
                                  "ReduceL1",     "ReduceL2"};

// The default count of -2 is a marker for "as many as there are axes". Other values are stored as
// given, which lets tests pass 0 (reduce all axes) or -1 (a negative count) with an empty list.
// Unused entries of axes stay zero.
zvela::ReduceAttr record(std::vector<int32_t> axes, uint32_t keepdims = 0, int32_t count = -2) {
    zvela::ReduceAttr r{};
    for (size_t k = 0; k < axes.size(); ++k) r.axes[k] = axes[k];
    r.keepdims = keepdims;
    r.count = count == -2 ? int32_t(axes.size()) : count;
    return r;
}

// Element e of the input goes to position j * kept + i, with i its kept index and j its reduced
// index (both row-major in ascending axis order).
TEST(ReduceEngine, MovesReducedAxesOutermost) {
    // For dims {2, 3} reduced over axis 1, kept is 2 and reduced is 3. Element 3, at row 1 and
    // column 0, has i = 1 and j = 0 and goes to position 1, so the whole scratch reads 0, 3, 1, 4,
    // 2, 5. Both the float version and the generic one, here on int8, must agree with this.
    struct Case {
        Dims dims;
        std::vector<int32_t> axes;
        int32_t count;
        int64_t kept, reduced;
    };
    // The order in which axes are listed makes no difference: {2, 0} and {0, 2} give the same
    // layout. A count of 0 reduces everything and -1 reduces nothing. With a zero dimension both
    // sizes are reported as 0, although the kept dimensions multiply to 6.
    const Case cases[] = {
        {{2, 3, 4}, {1}, 1, 8, 3},
        {{2, 3}, {0}, 1, 3, 2},
        {{2, 3}, {1}, 1, 2, 3},
        {{2, 3, 4}, {-1}, 1, 6, 4},
        {{2, 3, 4}, {2, 0}, 2, 3, 8},
        {{2, 3, 4}, {0, 2}, 2, 3, 8},
        {{2, 3, 4}, {}, 0, 1, 24},
        {{2, 3, 4}, {}, -1, 24, 1},
        {{}, {}, 0, 1, 1},
        {{2, 0, 3}, {1}, 1, 0, 0},
        {{2, 3, 4, 5}, {1, 3}, 2, 8, 15},
        {{3, 1, 2, 1, 2}, {0, 4}, 2, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const uint64_t n = zvt::dims_count(c.dims);
        std::vector<float> x(n);
        std::iota(x.begin(), x.end(), 0.0f);
        HostTensor in(c.dims, ZVELA_FLOAT32, x);
        std::vector<int8_t> x8(n);
        // Multiplying by 7, which is odd, gives distinct bytes for up to 256 elements. The largest
        // case has 120, so a misplaced element cannot go unnoticed.
        for (uint64_t e = 0; e < n; ++e) x8[e] = int8_t(e * 7);
        HostTensor in8(c.dims, ZVELA_INT8, x8);
        // At least one element, so that data() is a real pointer when the tensor is empty.
        std::vector<float> scratch(std::max<uint64_t>(n, 1), -1);
        std::vector<int8_t> scratch8(std::max<uint64_t>(n, 1), -1);
        int64_t kept = -1, reduced = -1, kept8 = -1, reduced8 = -1;
        ASSERT_EQ(
            zvela::reduce_permute(&in.t, scratch.data(), &kept, &reduced, c.axes.data(), c.count),
            0);
        ASSERT_EQ(zvela::reduce_permute_generic(&in8.t, scratch8.data(), &kept8, &reduced8,
                                                c.axes.data(), c.count),
                  0);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(reduced, c.reduced);
        EXPECT_EQ(kept8, c.kept);
        EXPECT_EQ(reduced8, c.reduced);
        if (n == 0) continue;
        // Rebuilds the set of reduced axes independently of the engine. A count of 0 starts with
        // all axes set, and a negative count marks none because the loop bound is clamped to 0.
        std::vector<bool> red(c.dims.size(), c.count == 0);
        for (int32_t k = 0; k < std::max(c.count, 0); ++k)
            red[size_t(c.axes[size_t(k)] < 0 ? c.axes[size_t(k)] + int32_t(c.dims.size())
                                             : c.axes[size_t(k)])] = true;
        // reduce_map numbers elements by their unmarked axes, so the inverted mask yields the
        // reduced index from the same function.
        std::vector<bool> inv(red.size());
        for (size_t i = 0; i < red.size(); ++i) inv[i] = !red[i];
        uint64_t n_kept = 0, n_red = 0;
        const auto kept_of = zvt::reduce_map(c.dims, red, &n_kept);
        const auto red_of = zvt::reduce_map(c.dims, inv, &n_red);
        for (uint64_t e = 0; e < n; ++e) {
            const uint64_t at = red_of[e] * uint64_t(kept) + kept_of[e];
            ASSERT_EQ(scratch[at], x[e]) << e;
            ASSERT_EQ(scratch8[at], x8[e]) << e;
        }
    }
}

class ReduceTest : public zvt::LibraryTest {};

// The size against which rounding error is measured. A sum can cancel while its error does not: 2
// and -2 add to 0, but the magnitude is 4. The logarithms add 4 so that a result near 0 keeps some
// tolerance. Max and Min return 0, which the caller takes as a demand for equality.
double tolerance_magnitude(const std::string& op, const std::vector<double>& v, double want) {
    double sum_abs = 0, sum_sq = 0;
    for (double x : v) {
        sum_abs += std::fabs(x);
        sum_sq += x * x;
    }
    if (op == "ReduceMean") return sum_abs / double(v.size());
    if (op == "ReduceSumSquare") return sum_sq;
    if (op == "ReduceL2") return std::sqrt(sum_sq);
    if (op == "ReduceLogSum" || op == "ReduceLogSumExp") return std::fabs(want) + 4;
    if (op == "ReduceProd") return std::fabs(want);
    if (op == "ReduceMax" || op == "ReduceMin") return 0;
    return sum_abs;
}

TEST_F(ReduceTest, EveryOperatorOverEveryAxisSubset) {
    const Dims dims = {2, 3, 4, 5};
    const uint64_t n = zvt::dims_count(dims);
    const auto mixed = zvt::random_values(n, -2, 2),
               positive = zvt::random_values(n, 0.5f, 1.5f, 3);
    for (const char* op : kReduceOps) {
        const std::string name = op;
        // The logarithm needs a positive sum, and a product of up to 120 values keeps its sign and
        // stays away from zero when the factors lie between 0.5 and 1.5.
        const auto& x = name == "ReduceLogSum" || name == "ReduceProd" ? positive : mixed;
        // Each bit of subset names one axis. Subset 0 produces an empty list, which means count 0
        // and reduces all four axes, just as subset 15 does by naming them.
        for (uint32_t subset = 0; subset < 16; ++subset) {
            for (uint32_t keepdims : {0u, 1u}) {
                SCOPED_TRACE(name + " subset " + std::to_string(subset) + " keepdims " +
                             std::to_string(keepdims));
                std::vector<int32_t> axes;
                std::vector<bool> red(4, subset == 0);
                Dims out;
                for (int32_t a = 0; a < 4; ++a) {
                    // Inserting at the front reverses the order, and odd axes are written from the
                    // end. Subset 11 holds axes 0, 1 and 3 and becomes {-1, -3, 0}.
                    if (subset >> a & 1) {
                        // Name some axes from the end, and list them out of order.
                        axes.insert(axes.begin(), a % 2 ? a - 4 : a);
                        red[size_t(a)] = true;
                    }
                }
                for (size_t a = 0; a < 4; ++a)
                    if (!red[a] || keepdims) out.push_back(red[a] ? 1 : dims[a]);
                // Naming all four axes without keepdims leaves a rank-0 output, whereas count 0
                // gives the shape {1}.
                if (subset == 0 && !keepdims) out.push_back(1);  // count 0: a single value
                zvt::NodeModel m{op,
                                 zvt::record_bytes(record(axes, keepdims)),
                                 {zvt::f32(dims, x)},
                                 {{out, ZVELA_FLOAT32}}};
                // Room for one float copy of the input, 480 bytes here, which is what the permuted
                // layout takes up.
                m.workspace = int64_t(n * 4);
                const auto r = m.run();
                ASSERT_EQ(r.status, 0) << r.stage;
                const auto got = r.outputs[0].as<float>();
                const auto slices = zvt::reduce_slices(x, dims, red);
                ASSERT_EQ(got.size(), slices.size());
                for (size_t i = 0; i < got.size(); ++i) {
                    const double want = zvt::ref_fold(name, slices[i]);
                    const double mag = tolerance_magnitude(name, slices[i], want);
                    // The allowance grows with the number of values folded, since each addition
                    // can round once more: 2 plus the slice length, so 122 for a reduction over
                    // all 120 elements.
                    ASSERT_TRUE(mag == 0 ? got[i] == float(want)
                                         : zvt::near_ulps(got[i], want, mag,
                                                          2.0 + double(slices[i].size())))
                        << i << ": " << got[i] << " vs " << want;
                }
                const auto s = m.shapes();
                ASSERT_EQ(s.status, 0);
                EXPECT_EQ(s.outputs[0].dims, out);
                EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));
            }
        }
    }
}

// Runs one Reduce operator on the operator directly with a workspace of the input's size.
std::vector<float> reduce_direct(const char* op, const Dims& dims, const std::vector<float>& x,
                                 const zvela::ReduceAttr& attr, int* status) {
    OpHarness h(op, zvt::record_bytes(attr));
    EXPECT_EQ(h.init(1, 1), 0);
    // The output has 64 elements whatever the true result size is, and all of them are returned.
    // Callers compare the leading ones and can see whether the rest was written.
    HostTensor in(dims, ZVELA_FLOAT32, x), out({64}, ZVELA_FLOAT32);
    // The extra four bytes keep the workspace pointer non-null when x is empty.
    std::vector<uint8_t> ws(x.size() * 4 + 4);
    zvela::Tensor* io[] = {&in.t, &out.t};
    zvela::NodeDesc node{nullptr, 0, 1, 1};
    *status = h.op()->forward(&node, io, 2, ws.data(), int64_t(ws.size()));
    return out.as<float>();
}

TEST_F(ReduceTest, SmallGoldens) {
    struct Case {
        const char* op;
        Dims dims;
        std::vector<float> x;
        zvela::ReduceAttr attr;
        std::vector<float> want;
    };
    const std::vector<float> m23 = {1, 2, 3, 4, 5, 6};
    std::vector<float> x17x2(34);
    std::iota(x17x2.begin(), x17x2.end(), 1.0f);
    std::vector<float> mean17(17);
    // The columns average to i + 9.5, from 9.5 up to 25.5. A width of 17 is no multiple of 4, 8 or
    // 16, so a loop over vectors of such a width has one element left over.
    for (size_t i = 0; i < 17; ++i) mean17[i] = (x17x2[i] + x17x2[i + 17]) / 2.0f;
    // The all-negative Max would come out as 0 if its accumulator started there. exp(100)
    // overflows float, so LogSumExp has to take the maximum out first: 100 + log 2. In the -200
    // and 1000 case each column needs its own maximum, because exp(-1200) would vanish against a
    // shared one. The final case has a count of -1 and hands the input through unchanged.
    const Case cases[] = {
        {"ReduceSum", {2, 3}, m23, record({1}), {6, 15}},
        {"ReduceSum", {2, 3}, m23, record({0}), {5, 7, 9}},
        {"ReduceSum", {2, 3}, m23, record({}, 0, 0), {21}},
        {"ReduceSum", {2, 3}, m23, record({-1}), {6, 15}},
        {"ReduceMax", {3}, {-3, -1, -2}, record({0}), {-1}},
        {"ReduceMin", {3}, {3, 1, 2}, record({0}), {1}},
        {"ReduceMean", {2}, {1, 2}, record({0}), {1.5f}},
        {"ReduceMean", {2, 17}, x17x2, record({0}), mean17},
        {"ReduceProd", {3}, {2, 3, 4}, record({0}), {24}},
        {"ReduceSumSquare", {2}, {3, 4}, record({0}), {25}},
        {"ReduceL1", {2, 2}, {3, -4, -1, 1}, record({1}), {7, 2}},
        {"ReduceL2", {2, 2}, {3, -4, 0, -2}, record({1}), {5, 2}},
        {"ReduceLogSum", {2}, {0.5f, -0.5f}, record({0}), {-INFINITY}},
        {"ReduceLogSumExp", {2}, {0, 0}, record({0}), {std::log(2.0f)}},
        {"ReduceLogSumExp", {2}, {100, 100}, record({0}), {100 + std::log(2.0f)}},
        {"ReduceLogSumExp",
         {2, 2},
         {-200, 1000, -200, 1000},
         record({0}),
         {-200 + std::log(2.0f), 1000 + std::log(2.0f)}},
        {"ReduceSum", {2, 3}, m23, record({}, 0, -1), m23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        int status = -1;
        const auto got = reduce_direct(c.op, c.dims, c.x, c.attr, &status);
        ASSERT_EQ(status, 0);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << i;
    }
    // A reduced axis of size 0 gives no output element and writes nothing.
    int status = -1;
    const auto got = reduce_direct("ReduceSum", {2, 0, 3}, {}, record({1}), &status);
    EXPECT_EQ(status, 0);
    // The untouched buffer is all zeros, so all 64 elements are compared here and not just a
    // leading part.
    EXPECT_EQ(got, std::vector<float>(64, 0.0f));
}

TEST_F(ReduceTest, Refusals) {
    zvt::AbortReturns keep_running;
    const Dims d = {2, 3, 4};
    struct Case {
        zvela::ReduceAttr attr;
        uint32_t type;
        bool workspace;
        int want;
    };
    // With rank 3, -2 is axis 1 again, so {1, -2} counts as a repeat. 3 and -4 are the first
    // values outside the valid range of -3 to 2. Four axes exceed the rank, and that is reported
    // as a bad argument rather than as the repeated 0 the list also contains.
    const Case cases[] = {
        {record({1}), ZVELA_INT8, true, ZVELA_NOT_SUPPORTED},
        {record({1}), ZVELA_FLOAT32, false, ZVELA_BAD_ARGUMENT},
        {record({1, 1}), ZVELA_FLOAT32, true, ZVELA_AXIS_OUT_OF_RANGE},
        {record({1, -2}), ZVELA_FLOAT32, true, ZVELA_AXIS_OUT_OF_RANGE},
        {record({3}), ZVELA_FLOAT32, true, ZVELA_AXIS_OUT_OF_RANGE},
        {record({-4}), ZVELA_FLOAT32, true, ZVELA_AXIS_OUT_OF_RANGE},
        {record({0, 1, 2, 0}), ZVELA_FLOAT32, true, ZVELA_BAD_ARGUMENT},
    };
    for (const char* op : kReduceOps) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(op) + " case " + std::to_string(&c - cases));
            OpHarness h(op, zvt::record_bytes(c.attr));
            ASSERT_EQ(h.init(1, 1), 0);
            HostTensor in(d, c.type, std::vector<float>(24, 1.0f));
            in.t.dtype = uint16_t(c.type);
            // Filled with 42 so that a refusal after a partial write would be noticed. Eight
            // elements are what remains of {2, 3, 4} once axis 1 is gone.
            HostTensor out({8}, ZVELA_FLOAT32, std::vector<float>(8, 42.0f));
            std::vector<uint8_t> ws(96);
            zvela::Tensor* io[] = {&in.t, &out.t};
            zvela::NodeDesc node{nullptr, 0, 1, 1};
            // The full need is 24 floats, 96 bytes. The case without a workspace passes a null
            // pointer and a size one byte short.
            EXPECT_EQ(h.op()->forward(&node, io, 2, c.workspace ? ws.data() : nullptr,
                                      c.workspace ? 96 : 95),
                      c.want);
            EXPECT_EQ(out.as<float>(), std::vector<float>(8, 42.0f));
            // Too few tensors for the node's inputs and outputs.
            EXPECT_EQ(h.op()->forward(&node, io, 1, ws.data(), 96), ZVELA_WRONG_INPUT_COUNT);
        }
        // Shape inference: a negative count, repeated axes, one input only; a short record.
        zvela::TensorDesc in = zvt::desc(d), out{};
        // A count of -1 is refused here, although forward accepts it and passes the input through,
        // as the goldens show.
        for (const auto& [attr, want] : std::vector<std::pair<zvela::ReduceAttr, int>>{
                 {record({}, 0, -1), ZVELA_BAD_ARGUMENT},
                 {record({2, 2}), ZVELA_AXIS_OUT_OF_RANGE},
                 {record({5}), ZVELA_AXIS_OUT_OF_RANGE}}) {
            OpHarness h(op, zvt::record_bytes(attr));
            ASSERT_EQ(h.init(1, 1), 0);
            EXPECT_EQ(h.infer({&in}, {&out}), want) << op;
            // The attributes are still the bad ones, so the number of inputs must be checked ahead
            // of them.
            EXPECT_EQ(h.infer({&in, &in}, {&out}), ZVELA_WRONG_INPUT_COUNT) << op;
        }
        // The record is four bytes short, and the refusal is due at init, before any tensor is
        // seen.
        OpHarness shorter(op, zvt::record_bytes_cut(record({1}), 4));
        EXPECT_EQ(shorter.init(1, 1), ZVELA_BAD_ARGUMENT) << op;
    }
}

}  // namespace
