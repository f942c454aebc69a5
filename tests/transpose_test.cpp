/*
 * Checks transposition at two levels against plain references. The 2-D kernels are called directly
 * on matrices of many sizes, with guard elements behind the destination. The Transpose operator is
 * run through models whose attribute records come from perm_record and whose output shapes come
 * from permuted; output bytes are compared with zvt::permute, and shapes and types with what the
 * runtime query reports. The remaining tests pin which bad records, permutations, shapes and types
 * are refused, and at which stage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "ops/arm/transpose2d.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/ref_movement.h"

namespace {

using zvt::Bytes;
using zvt::count_of;
using zvt::Dims;
using zvt::TensorData;
using Perm = std::vector<int32_t>;

// The count is passed apart from the entries so that a test can write a record whose count does
// not match them: perm_record({}, 8) claims eight axes over zeroed entries. At most seven entries
// are copied, and those not given stay 0.
Bytes perm_record(const Perm& perm, int32_t count) {
    zvt::TransposeAttrs a{count, {}};
    for (size_t i = 0; i < perm.size() && i < 7; ++i) a.perm[i] = perm[i];
    return zvt::record_bytes(a);
}
Bytes perm_record(const Perm& perm) { return perm_record(perm, static_cast<int32_t>(perm.size())); }

// Takes the low byte of each draw. The callers seed the generator with constants, so a failing
// case fails again with the same data.
Bytes random_bytes(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Output axis k takes the extent of input axis p[k]: {2, 3, 4} with {1, 2, 0} gives {3, 4, 2}.
// Entries are used as indices unchecked, so p must be a valid permutation of d's axes.
Dims permuted(const Dims& d, const Perm& p) {
    Dims r;
    for (int32_t a : p) r.push_back(d[a]);
    return r;
}

// The byte kernel and its wide siblings, against the definition, with guard elements after the
// destination to show that exactly rows x cols elements are written.
template <class T>
void check_kernel(void (*kernel)(void*, const void*, int32_t, int32_t), const char* name) {
    // Register blocks are 16 bytes square, tiles 64 rows by 256 bytes, panels 256 elements.
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 1},   {1, 37},   {37, 1},    {2, 2},     {3, 5},  {31, 33}, {32, 32},
        {33, 33}, {64, 64},  {17, 100},  {100, 17},  {65, 3}, {48, 80}, {15, 17},
        {16, 16}, {130, 70}, {257, 300}, {300, 257}, {0, 5},  {5, 0},   {-1, 3}};
    std::mt19937 rng(3);
    for (auto [rows, cols] : sizes) {
        // For a zero or negative extent n is 0, which keeps a negative number out of the
        // conversion to size_t. The kernel must then write nothing.
        const size_t n = rows > 0 && cols > 0 ? static_cast<size_t>(rows) * cols : 0;
        // dst and want start with the same fill and 16 extra elements. The whole vectors are
        // compared, so a write past the n-th element shows as a mismatch.
        std::vector<T> src(n), dst(n + 16, T(0x5A)), want(n + 16, T(0x5A));
        for (T& v : src) v = static_cast<T>(rng());
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c)
                want[size_t(c) * rows + r] = src[size_t(r) * cols + c];
        // The destination comes first, and the two extents are those of the source.
        kernel(dst.data(), src.data(), rows, cols);
        EXPECT_EQ(dst, want) << name << " " << rows << " x " << cols;
    }
}

// All kernels are run on unsigned integers, the f32 one included, so the comparison is on bits.
// Random bits read as floats would include NaNs, which do not compare equal to themselves.
TEST(Transpose2d, KernelsTransposeEveryBlockingCase) {
    check_kernel<uint8_t>(zvela::transpose2d_i8, "i8");
    check_kernel<uint8_t>(zvela::transpose2d_i8_entry, "i8 entry");
    check_kernel<uint16_t>(zvela::transpose2d_i16, "i16");
    check_kernel<uint32_t>(zvela::transpose2d_f32, "f32");
    check_kernel<uint64_t>(zvela::transpose2d_i64, "i64");
}

// With n_inputs other than 1 the node names tensor 0 that many times, so a node with two inputs
// still needs just one tensor. The output takes x's element type.
zvt::NodeModel one_node(const TensorData& x, const Dims& y, const Bytes& attrs, int n_inputs = 1) {
    zvt::NodeModel m{"Transpose", attrs, {x}, {{y, x.dtype}}};
    if (n_inputs != 1) m.node_inputs.assign(static_cast<size_t>(n_inputs), 0);
    return m;
}

class Transpose : public zvt::LibraryTest {};

// Every permutation of ranks 1 to 6 on random shapes reaches every dispatch case (copies, slices
// through the 2-D kernel, block transposes, the general mapping); each model holds one node per
// permutation. Data are random bytes, so wide elements show any byte-wise move.
TEST_F(Transpose, EveryPermutationMatchesReference) {
    std::mt19937 rng(2024);
    std::vector<Dims> shapes;
    for (uint32_t rank = 1; rank <= 6; ++rank) {
        Dims d(rank);
        // Extents run from 1 to 5 up to rank 4 and from 1 to 3 above that. This bounds the work:
        // rank 6 has 720 permutations, each moving at most 3^6 = 729 elements.
        for (uint32_t& v : d) v = 1 + rng() % (rank <= 4 ? 5 : 3);
        d[0] = std::max<uint32_t>(d[0], 2);  // slice paths must move a second slice
        shapes.push_back(d);
    }
    // Matrices past one 32 x 32 tile, with tails, for the 2-D kernel paths.
    shapes.push_back({2, 33, 35});
    shapes.push_back({3, 2, 34, 5});
    const uint32_t types[] = {ZVELA_FLOAT32, ZVELA_INT8, ZVELA_INT16, ZVELA_INT64};
    for (const Dims& dims : shapes) {
        Perm perm(dims.size());
        // next_permutation counts upwards and returns false once it wraps round, so starting from
        // the sorted order reaches all permutations. The do loop keeps the identity as well.
        std::iota(perm.begin(), perm.end(), 0);
        std::vector<Perm> perms;
        do perms.push_back(perm);
        while (std::next_permutation(perm.begin(), perm.end()));
        for (uint32_t type : types) {
            const size_t w = zvt::dtype_width(type);
            zvt::ModelBuilder m;
            m.input("x", dims, type);
            for (size_t k = 0; k < perms.size(); ++k) {
                const std::string y = "y" + std::to_string(k);
                m.tensor(y, permuted(dims, perms[k]), type);
                m.node("Transpose", {"x"}, {y}, perm_record(perms[k]));
                m.output(y);
            }
            // The outputs were declared in the order of perms, so output k of the run and of the
            // query belongs to perms[k].
            const Bytes model = m.finish();
            TensorData x;
            x.dims = dims;
            x.dtype = type;
            x.data = random_bytes(count_of(dims) * w, rng);
            const auto r = zvt::run_model(model, {x});
            ASSERT_EQ(r.status, 0) << r.stage;
            // The query opens a session of its own, so its shapes do not lean on the forward pass
            // just made.
            const auto q = zvt::infer_typed_shapes(model, {x});
            ASSERT_EQ(q.status, 0);
            for (size_t k = 0; k < perms.size(); ++k) {
                const std::string what = "rank " + std::to_string(dims.size()) + " type " +
                                         std::to_string(type) + " perm " +
                                         testing::PrintToString(perms[k]);
                EXPECT_EQ(r.outputs[k].data, zvt::permute(x.data, dims, perms[k], w)) << what;
                EXPECT_EQ(q.outputs[k].dims, permuted(dims, perms[k])) << what;
                EXPECT_EQ(q.outputs[k].dtype, type) << what;
            }
        }
    }
}

// Without a permutation the axes are reversed, in the query and in forward, in either order.
TEST_F(Transpose, MissingPermutationReversesAxes) {
    const Dims dims = {2, 3, 4};
    std::vector<float> v(24);
    std::iota(v.begin(), v.end(), 0.0f);
    const TensorData x = zvt::f32(dims, v);
    // A count of 0 means that no permutation is given. The reference below spells out the reversal
    // {2, 1, 0}, so the values 0 to 23 must come out starting 0, 12, 4, 16.
    const Bytes model = one_node(x, {4, 3, 2}, perm_record({}, 0)).model();
    const Bytes want = zvt::permute(x.data, dims, {2, 1, 0}, 4);
    // Each order gets a fresh session, so neither call can rely on the other having worked out the
    // reversed axes beforehand.
    for (bool query_first : {false, true}) {
        zvt::Session session;
        std::string stage;
        ASSERT_EQ(session.open(model, {x}, stage), 0) << stage;
        zExecInst* exec = session.exec;
        ShapeBlock s{};
        if (query_first) {
            ASSERT_EQ(zGetRuntimeOutputShape(exec, 0, &s), 0);
        }
        ASSERT_EQ(zForward(exec), 0);
        if (!query_first) {
            ASSERT_EQ(zGetRuntimeOutputShape(exec, 0, &s), 0);
        }
        zTensor out{};
        ASSERT_EQ(zGetOutput(exec, 0, &out), 0);
        EXPECT_EQ(zvt::dims_of(s), (Dims{4, 3, 2})) << query_first;
        const uint8_t* p = static_cast<const uint8_t*>(out.data);
        // The output is copied out while the session is still open, as p points at memory obtained
        // through the executor.
        EXPECT_EQ(Bytes(p, p + want.size()), want) << query_first;
    }
}

// Permutations that reduce to a matrix swap, a batched swap or a block transpose once axes of size
// 1 are dropped and axes kept together are merged, on shapes past the kernels' blocks and tiles
// with tails, for every element width.
TEST_F(Transpose, ReduciblePermutationsMatchReference) {
    struct Case {
        Dims dims;
        Perm perm;
    };
    // Some reductions: {1, 45, 1, 77} with {0, 3, 2, 1} is a 45 x 77 swap. In {5, 7, 3, 18} with
    // {0, 3, 1, 2} the axes 7 and 3 stay together, which leaves five swaps of 21 x 18. {2, 6, 5,
    // 3} with {1, 0, 2, 3} moves a 2 x 6 grid of blocks of 15 elements. The full reversal of {3,
    // 4, 5, 6} merges nothing.
    const std::vector<Case> cases = {
        {{67, 300}, {1, 0}},
        {{257, 129}, {1, 0}},
        {{1, 45, 1, 77}, {0, 3, 2, 1}},
        {{7, 1, 300}, {2, 1, 0}},
        {{1, 1, 1}, {2, 1, 0}},
        {{3, 19, 37}, {0, 2, 1}},
        {{2, 3, 17, 33}, {0, 1, 3, 2}},
        {{5, 7, 3, 18}, {0, 3, 1, 2}},
        {{4, 9, 20}, {1, 2, 0}},
        {{6, 5, 7}, {2, 0, 1}},
        {{2, 6, 5, 3}, {1, 0, 2, 3}},
        {{3, 4, 5, 6}, {0, 2, 1, 3}},
        {{3, 4, 5, 6}, {3, 2, 1, 0}},
    };
    const uint32_t types[] = {ZVELA_INT8, ZVELA_INT16, ZVELA_FLOAT32, ZVELA_INT64};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        for (uint32_t type : types) {
            const size_t w = zvt::dtype_width(type);
            TensorData x;
            x.dims = c.dims;
            x.dtype = type;
            x.data = random_bytes(count_of(c.dims) * w, rng);
            const auto r = one_node(x, permuted(c.dims, c.perm), perm_record(c.perm)).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, zvt::permute(x.data, c.dims, c.perm, w))
                << testing::PrintToString(c.dims) << " perm " << testing::PrintToString(c.perm)
                << " width " << w;
        }
    }
}

using zvt::zeros;

TEST_F(Transpose, BadPermutationsAreRefused) {
    zvt::AbortReturns abort_returns;
    const Dims d = {2, 3, 4};
    // A repeated axis, an axis past the last, a negative axis, and lists shorter and longer than
    // the input's rank. The executor is still built with each of them; the query and forward do
    // the refusing.
    const std::vector<Perm> bad = {{0, 0, 1}, {0, 1, 3}, {-1, 0, 1}, {1, 0}, {0, 2, 1, 3}};
    for (const Perm& p : bad) {
        const auto model = one_node(zeros(d), d, perm_record(p));
        EXPECT_EQ(model.shapes().status, ZVELA_BAD_ARGUMENT) << testing::PrintToString(p);
        const auto r = model.run();
        EXPECT_EQ(r.status, ZVELA_BAD_ARGUMENT) << testing::PrintToString(p);
        EXPECT_EQ(r.stage, "forward");
    }
    // Records the operator cannot use are refused when the executor is built.
    const Bytes three = perm_record({1, 0, 2});
    // A count above the seven entries, a negative count, a record cut to its first 12 bytes, and
    // one of only 2 bytes.
    const std::vector<Bytes> records = {perm_record({}, 8), perm_record({}, -1),
                                        Bytes(three.begin(), three.begin() + 12), Bytes(2, 0)};
    for (const Bytes& rec : records) {
        const auto r = one_node(zeros(d), d, rec).run();
        EXPECT_EQ(r.status, ZVELA_BAD_ARGUMENT) << rec.size();
        EXPECT_EQ(r.stage, "executor");
    }
}

TEST_F(Transpose, OtherRefusals) {
    zvt::AbortReturns abort_returns;
    // The shape reads the same reversed, so it is also the right output for the reversing
    // permutation, and the rank alone is what forward refuses.
    const Dims d7 = {1, 2, 1, 2, 1, 2, 1};
    struct Case {
        const char* what;
        Dims x;
        uint32_t type;
        Dims y;
        Bytes attrs;
        int n_inputs;
        // The query and forward check different things, so each has its own expected status. The
        // first four cases pass the query, since it compares neither the recorded output nor the
        // type; an output of {5} for six elements fails only at forward. The two-input node is the
        // opposite: the query refuses it and forward runs.
        int infer_status, forward_status;
    };
    const std::vector<Case> cases = {
        {"seven axes", d7, ZVELA_FLOAT32, d7, perm_record({6, 5, 4, 3, 2, 1, 0}), 1, 0, -1},
        {"rank 0 without perm", {}, ZVELA_FLOAT32, {}, perm_record({}, 0), 1, 0, -1},
        {"output too small", {2, 3}, ZVELA_FLOAT32, {5}, perm_record({1, 0}), 1, 0, 10024},
        {"type without a width", {2, 3}, 8, {3, 2}, perm_record({1, 0}), 1, 0, 10014},
        {"two inputs", {2, 3}, ZVELA_FLOAT32, {3, 2}, perm_record({1, 0}), 2, 10021, 0},
    };
    for (const auto& c : cases) {
        const auto model = one_node(zeros(c.x, c.type), c.y, c.attrs, c.n_inputs);
        EXPECT_EQ(model.shapes().status, c.infer_status) << c.what;
        EXPECT_EQ(model.run().status, c.forward_status) << c.what;
    }
}

}  // namespace
