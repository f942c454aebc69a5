// Resize through the C interface: float nearest/linear/cubic against the scalar formulas over
// every coordinate and rounding mode, the int8 fixed-point path against its scalar model, the
// documented small cases, and the refusals of bad modes, ranks and shapes.
#include "ops/resize.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "ops/arm/resize_int8.h"
#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_resize.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::ResizeCase;
using zvt::TensorData;

#pragma pack(push, 1)
// The raw bytes of this record become the node's attributes, so the order and the 4-byte width of
// the four fields are the layout the operator reads: 16 bytes with no padding. The order differs
// from ResizeCase's initialisers, which put mode and nmode straight after cmode.
struct ResizeRecord {
    uint32_t coordinate_transformation_mode;
    float cubic_coeff_a;
    uint32_t mode;
    uint32_t nearest_mode;
};
#pragma pack(pop)

// An empty list gives 1, and a zero in any dimension gives 0, which the refusal cases rely on to
// build inputs without data.
size_t count_of(const Dims& d) {
    size_t n = 1;
    for (uint32_t v : d) n *= v;
    return n;
}

// Despite the name, the values are not ascending: they are uniform random floats between -4 and 4,
// fixed by the seed, so a failing case repeats with the same input.
std::vector<float> ramp(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// X, roi (empty), scales (empty unless given), with the output recorded at out_dims.
zvt::NodeModel resize_node(const ResizeCase& c, const TensorData& x) {
    zvt::NodeModel m;
    m.op = "Resize";
    // The initialisers follow the record's field order, so cubic_a goes second, between cmode and
    // mode.
    m.attrs = zvt::record_bytes(ResizeRecord{c.cmode, c.cubic_a, c.mode, c.nmode});
    m.inputs = {
        x, zvt::f32({0}, {}),
        c.scales.empty() ? zvt::f32({0}, {}) : zvt::f32({uint32_t(c.scales.size())}, c.scales)};
    // These are indices into inputs: 1 is roi and 2 is scales. Whoever shortens the input list
    // must change this list as well.
    m.const_inputs = {1, 2};
    m.outputs = {{c.out_dims, x.dtype}};
    return m;
}

// Builds the text that names a case when it fails. Given scales are only flagged, not printed, and
// cubic_a is left out.
std::string describe(const ResizeCase& c) {
    std::string s = "cmode " + std::to_string(c.cmode) + " mode " + std::to_string(c.mode) +
                    " nmode " + std::to_string(c.nmode) + " in";
    for (uint32_t d : c.in_dims) s += " " + std::to_string(d);
    s += " out";
    for (uint32_t d : c.out_dims) s += " " + std::to_string(d);
    if (!c.scales.empty()) s += " given scales";
    return s;
}

// Compares bit patterns, not values, so 0.0 and -0.0 count as different while two NaNs with the
// same bits match. A failing ASSERT leaves only this function, so a caller's sweep goes on to its
// next case.
void expect_bits(const std::vector<float>& got, const std::vector<float>& want,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        ASSERT_EQ(a, b) << what << " at " << i << ": " << got[i] << " vs " << want[i];
    }
}

// ASSERT needs a void function, so a bad status is recorded with EXPECT. With no outputs the
// result is an empty vector, which the caller's size check then reports instead of reading a
// missing output.
std::vector<float> run_f32(const ResizeCase& c, const std::vector<float>& x) {
    const zvt::RunResult r = resize_node(c, zvt::f32(c.in_dims, x)).run();
    EXPECT_EQ(r.status, 0) << r.stage << " " << describe(c);
    return r.outputs.empty() ? std::vector<float>{} : r.outputs[0].as<float>();
}

struct Geometry {
    Dims in, out;
    std::vector<float> scales;
};

// Up, down and mixed factors on both ranks, integer factors for the floor fast path (also with
// more output than the integer factor covers), and scales that differ from the shape ratio.
const Geometry kGeometries[] = {
    {{1, 2, 3}, {1, 2, 7}, {}},
    {{2, 1, 5}, {2, 1, 3}, {}},
    {{2, 3, 4}, {2, 3, 4}, {1.0f, 1.0f, 1.5f}},
    {{1, 2, 3, 4}, {1, 2, 5, 7}, {}},
    {{1, 1, 5, 6}, {1, 1, 2, 3}, {}},
    {{1, 1, 3, 3}, {1, 1, 6, 6}, {}},
    {{1, 1, 3, 2}, {1, 1, 9, 6}, {}},
    {{1, 1, 2, 2}, {1, 1, 5, 5}, {1.0f, 1.0f, 2.0f, 2.0f}},
    {{2, 1, 4, 3}, {2, 1, 1, 5}, {7.0f, 9.0f, 0.3f, 1.7f}},
};

TEST(Resize, FloatMatchesScalarFormulasOverEveryMode) {
    uint32_t seed = 1;
    for (const Geometry& g : kGeometries) {
        // One input per geometry, shared by all its modes, so results that differ between modes
        // come from the mode and not from the data.
        const std::vector<float> x = ramp(count_of(g.in), seed++);
        for (uint32_t cmode = 0; cmode <= 4; ++cmode)
            for (uint32_t mode = 0; mode <= 2; ++mode)
                for (uint32_t nmode = 0; nmode <= (mode == 0 ? 3u : 0u); ++nmode) {
                    // Cubic takes no rank 3 input; RefusalsAnswerOnceWithAStatus checks that it
                    // answers 10014.
                    if (mode == 2 && g.in.size() == 3) continue;
                    ResizeCase c{g.in, g.out, g.scales, cmode, mode, nmode};
                    // Alternates the coefficient so that both values are covered: -0.5 for
                    // coordinate modes 1 and 3, -0.75 for 0, 2 and 4.
                    if (mode == 2) c.cubic_a = cmode % 2 ? -0.5f : -0.75f;
                    expect_bits(run_f32(c, x), zvt::ref_resize_f32(c, x), describe(c));
                }
    }
}

TEST(Resize, DocumentedFloatCases) {
    struct Case {
        const char* what;
        ResizeCase c;
        std::vector<float> x, y;
    };
    // Worked example for the first row: output j samples (j + 0.5) / 2 - 0.5, that is -0.25, 0.25,
    // 0.75 and 1.25. Held inside 0..1 and blended between 0 and 3, these give 0, 0.75, 2.25 and 3.
    // Align-corners samples j * (2 - 1) / (4 - 1) instead, giving 0, 1, 2 and 3.
    const Case cases[] = {
        {"linear half-pixel borders",
         {{1, 1, 2}, {1, 1, 4}, {}, 0, 1, 0},
         {0, 3},
         {0, 0.75f, 2.25f, 3}},
        {"linear align-corners 3-D", {{1, 1, 2}, {1, 1, 4}, {}, 2, 1, 0}, {0, 3}, {0, 1, 2, 3}},
        {"linear align-corners 4-D",
         {{1, 1, 1, 2}, {1, 1, 1, 4}, {}, 2, 1, 0},
         {0, 3},
         {0, 1, 2, 3}},
        {"linear coordinate at the last index",
         {{1, 1, 3}, {1, 1, 3}, {}, 2, 1, 0},
         {1, 2, 5},
         {1, 2, 5}},
        {"nearest half-pixel prefer floor",
         {{1, 1, 2}, {1, 1, 4}, {}, 0, 0, 0},
         {1, 2},
         {1, 1, 2, 2}},
        {"empty scales take the shape ratio",
         {{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 3, 0, 2},
         {1, 2, 3, 4},
         {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
        {"cubic at integer coordinates keeps the input",
         {{1, 1, 2, 3}, {1, 1, 2, 3}, {}, 3, 2, 0},
         {1, -2, 3, 4, 5, -6},
         {1, -2, 3, 4, 5, -6}},
        {"align-corners with one output samples the first input",
         {{1, 1, 3}, {1, 1, 1}, {}, 2, 1, 0},
         {7, 8, 9},
         {7}},
    };
    for (const Case& k : cases) {
        const std::vector<float> got = run_f32(k.c, k.x);
        // Stops before the loop below could index past the shorter vector, for instance when
        // run_f32 returned nothing.
        ASSERT_EQ(got.size(), k.y.size()) << k.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], k.y[i]) << k.what << " " << i;
    }
}

TEST(Resize, NearestRoundingAndCoordinateRules) {
    struct R {
        uint32_t nmode;
        float v;
        int32_t want;
    };
    // Mode 0 sends a half down (2.5 to 2), mode 1 sends it away from zero (2.5 to 3, -1.5 to -2),
    // 2 is floor and 3 is ceil. The last three entries pin the conversion to int: NaN becomes 0,
    // and values beyond the int range stop at INT_MAX or INT_MIN.
    const R rounding[] = {{0, 2.5f, 2},        {1, 2.5f, 3},        {0, -1.5f, -2}, {1, -1.5f, -2},
                          {0, 2.6f, 3},        {2, -0.5f, -1},      {3, 1.25f, 2},  {2, NAN, 0},
                          {1, 1e20f, INT_MAX}, {3, -1e20f, INT_MIN}};
    for (const R& r : rounding)
        EXPECT_EQ(zvela::GetNearestPixelFunc(r.nmode, r.v), r.want) << r.nmode << " " << r.v;

    // Half-pixel at scale 2 gives the documented coordinates.
    const float half[] = {-0.25f, 0.25f, 0.75f, 1.25f};
    // Exact comparison is fine here because quarters have exact float values.
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(zvela::GetCoordinateFunc(j, 0, 2, 4, 0, 4, 2.0f), half[j]);
    // Coordinate mode 1 with an output length of 1 answers 0 whatever the index; the plain
    // half-pixel formula would give 3.5 / 0.5 - 0.5 = 6.5.
    EXPECT_EQ(zvela::GetCoordinateFunc(3, 1, 2, 1, 0, 1, 0.5f), 0.0f);
    // Cubic weights at t = 0 with A = -0.75.
    const float w[] = {1.0f, 0.0f, 1.0f, 2.0f};
    // The inputs are the distances from the sample point to its four neighbours. At t = 0 only the
    // neighbour at distance 0 has weight, which is why cubic at integer coordinates returns the
    // input unchanged.
    const float want[] = {0.0f, 1.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(zvela::resize_cubic_coeff(w[k], -0.75f), want[k]);
}

// Scales that are missing, of another type or too short fall back to the shape ratio.
TEST(Resize, UnusableScalesFallBackToShapes) {
    // The shape ratios are 2 for rows and 5/3 for columns. The unusable scales below all say 3, so
    // using them by mistake would move the sample points and change the result.
    const ResizeCase base{{1, 1, 2, 3}, {1, 1, 4, 5}, {}, 0, 1, 0};
    const std::vector<float> x = ramp(6, 7);
    const std::vector<float> want = zvt::ref_resize_f32(base, x);

    zvt::NodeModel only_x = resize_node(base, zvt::f32(base.in_dims, x));
    only_x.inputs.resize(1);
    // Inputs 1 and 2 are gone after the resize, so their indices must go too.
    only_x.const_inputs.clear();
    zvt::NodeModel short_scales = resize_node(base, zvt::f32(base.in_dims, x));
    // Two values cannot cover the four axes of the input.
    short_scales.inputs[2] = zvt::f32({2}, {3.0f, 3.0f});
    zvt::NodeModel int_scales = resize_node(base, zvt::f32(base.in_dims, x));
    int_scales.inputs[2] = zvt::make_tensor<int64_t>({4}, ZVELA_INT64, {1, 1, 3, 3});
    for (const zvt::NodeModel* m : {&only_x, &short_scales, &int_scales}) {
        const zvt::RunResult r = m->run();
        // Must be an ASSERT, since the next line reads outputs[0].
        ASSERT_EQ(r.status, 0) << r.stage;
        expect_bits(r.outputs[0].as<float>(), want, "fallback");
    }
}

TEST(Resize, RefusalsAnswerOnceWithAStatus) {
    struct Case {
        const char* what;
        ResizeCase c;
        uint32_t dtype;
        int status;
        const char* log;  // the one line expected, or null
    };
    // The status depends on the element type. For float, a rank other than 3 or 4 gives 10001 and
    // an output larger than the input on an axis that is not resized gives 10024; int8 answers
    // 10001 to both. A null log means the log text is not checked, not that it must be empty.
    const Case cases[] = {
        {"mode 3",
         {{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 0, 3, 0},
         ZVELA_FLOAT32,
         10008,
         "Resize: Unsupported ResizeMode!"},
        {"coordinate mode 5",
         {{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 5, 1, 0},
         ZVELA_FLOAT32,
         10008,
         "Resize: Unsupported coordinate_transformation_mode!"},
        {"nearest mode 4",
         {{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 0, 0, 4},
         ZVELA_FLOAT32,
         10008,
         "Resize: Unsupported nearestMode!"},
        {"int8 nearest",
         {{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 0, 0, 0},
         ZVELA_INT8,
         10008,
         "Resize: Unsupported ResizeMode!"},
        {"float rank 5",
         {{1, 1, 1, 2, 2}, {1, 1, 1, 4, 4}, {}, 0, 1, 0},
         ZVELA_FLOAT32,
         10001,
         nullptr},
        {"float rank 2", {{2, 2}, {4, 4}, {}, 0, 1, 0}, ZVELA_FLOAT32, 10001, nullptr},
        {"cubic on rank 3", {{1, 2, 2}, {1, 2, 4}, {}, 0, 2, 0}, ZVELA_FLOAT32, 10014, nullptr},
        {"more output planes",
         {{1, 2, 2, 2}, {1, 3, 4, 4}, {}, 0, 1, 0},
         ZVELA_FLOAT32,
         10024,
         nullptr},
        {"more output rows on rank 3",
         {{1, 2, 2}, {2, 2, 4}, {}, 0, 0, 0},
         ZVELA_FLOAT32,
         10024,
         nullptr},
        {"int8 rank 3", {{1, 2, 2}, {1, 2, 4}, {}, 0, 1, 0}, ZVELA_INT8, 10001, nullptr},
        {"int8 more output planes",
         {{1, 1, 2, 2}, {2, 1, 4, 4}, {}, 0, 1, 0},
         ZVELA_INT8,
         10001,
         nullptr},
        {"int16 input", {{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 0, 1, 0}, ZVELA_INT16, 10014, nullptr},
        {"empty input rows, output rows",
         {{1, 1, 0, 4}, {1, 1, 5, 4}, {}, 0, 0, 0},
         ZVELA_FLOAT32,
         10024,
         nullptr},
        // An empty output over an empty input axis samples nothing and succeeds.
        {"empty input rows, empty output",
         {{1, 1, 0, 4}, {1, 1, 5, 0}, {}, 0, 0, 0},
         ZVELA_FLOAT32,
         0,
         nullptr},
        {"empty input rows, empty output, linear",
         {{1, 1, 0, 4}, {1, 1, 5, 0}, {}, 0, 1, 0},
         ZVELA_FLOAT32,
         0,
         nullptr},
    };
    for (const Case& k : cases) {
        TensorData x;
        x.dims = k.c.in_dims;
        x.dtype = k.dtype;
        // Zeros are enough because only the status is checked. The byte count follows the element
        // size (4, 2 or 1) and is 0 for the cases with empty rows.
        x.data.assign(count_of(k.c.in_dims) * (k.dtype == ZVELA_FLOAT32 ? 4
                                               : k.dtype == ZVELA_INT16 ? 2
                                                                        : 1),
                      0);
        zvt::AbortReturns keep_going;
        // Created inside the loop, so that the count below sees one case's lines only.
        zvt::LogCapture log;
        const zvt::RunResult r = resize_node(k.c, x).run();
        EXPECT_EQ(r.status, k.status) << k.what;
        if (k.log) {
            const std::string text = log.text();
            size_t n = 0;
            // Counts every occurrence, so a refusal logged twice fails just like one not logged at
            // all.
            for (size_t at = text.find(k.log); at != std::string::npos;
                 at = text.find(k.log, at + 1))
                ++n;
            EXPECT_EQ(n, 1u) << k.what << ": " << text;
        }
    }

    // The modes in this record are valid, so the refusal can only come from its being cut short.
    zvt::NodeModel short_record =
        resize_node({{1, 1, 2}, {1, 1, 4}, {}, 0, 1, 0}, zvt::f32({1, 1, 2}, {1, 2}));
    short_record.attrs = zvt::record_bytes_cut(ResizeRecord{0, -0.75f, 1, 0}, 4);
    // The guards in the loop ended with their iterations, so this last run needs its own.
    zvt::AbortReturns keep_going;
    EXPECT_EQ(short_record.run().status, 10008);
}

class ResizeOp : public zvt::LibraryTest {};

TEST_F(ResizeOp, ShapeQueryUsesKnownSizes) {
    // Through the runtime query the output keeps the input's shape (sizes are not known there).
    const ResizeCase c{{1, 1, 2, 2}, {1, 1, 4, 4}, {}, 0, 1, 0};
    const zvt::TypedShapeResult s = resize_node(c, zvt::f32(c.in_dims, {1, 2, 3, 4})).shapes();
    ASSERT_EQ(s.status, 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(s.outputs[0].dims, (Dims{1, 1, 2, 2}));
    EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));

    // With known sizes values the output takes them.
    zvt::OpHarness h("Resize", zvt::record_bytes(ResizeRecord{0, -0.75f, 1, 0}));
    // Inputs are positional: sizes is the fourth, so roi and scales must be passed even though
    // they stay zeroed.
    zvela::TensorDesc x{}, roi{}, scales{}, sizes{}, y{};
    x.shape = {4, {1, 3, 5, 7}};
    x.dtype = ZVELA_FLOAT32;
    sizes.shape = {1, {4}};
    int32_t values[4] = {1, 3, 10, 21};
    sizes.values = values;
    ASSERT_EQ(h.infer({&x, &roi, &scales, &sizes}, {&y}), 0);
    EXPECT_EQ(y.shape.rank, 4u);
    EXPECT_EQ(y.shape.dims[2], 10u);
    EXPECT_EQ(y.shape.dims[3], 21u);
    // The shape is known at this point but the output's contents are not, so no values may be
    // reported.
    EXPECT_EQ(y.values, nullptr);
    // The descriptor points at this array, so the next call sees the change. A negative size has
    // to be refused; as an unsigned dimension, -1 would turn into 4294967295.
    values[2] = -1;
    EXPECT_EQ(h.infer({&x, &roi, &scales, &sizes}, {&y}), 10008);
}

// ---- int8 ----

std::vector<int8_t> random_i8(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // Draws int and narrows afterwards, because the standard does not allow 8-bit types in
    // uniform_int_distribution.
    std::uniform_int_distribution<int> d(-128, 127);
    std::vector<int8_t> v(n);
    for (int8_t& x : v) x = int8_t(d(rng));
    return v;
}

// Fixes coordinate mode 0, linear and no scales. On failure it returns an empty vector as run_f32
// does, so the caller's comparison fails too.
std::vector<int8_t> run_i8(const Dims& in, const Dims& out, const std::vector<int8_t>& x) {
    const ResizeCase c{in, out, {}, 0, 1, 0};
    const zvt::RunResult r = resize_node(c, zvt::make_tensor(in, ZVELA_INT8, x)).run();
    EXPECT_EQ(r.status, 0) << r.stage;
    return r.outputs.empty() ? std::vector<int8_t>{} : r.outputs[0].as<int8_t>();
}

TEST(ResizeInt8, MatchesFixedPointModel) {
    struct G {
        Dims in, out;
    };
    // Equal sizes, factor 2 with the rounding threshold inside the row (iw 9: from column 16),
    // and general up-, down- and mixed sampling.
    const G shapes[] = {
        {{1, 2, 3, 5}, {1, 2, 3, 5}}, {{1, 2, 3, 9}, {1, 2, 6, 18}}, {{2, 1, 2, 13}, {2, 1, 4, 26}},
        {{1, 1, 3, 4}, {1, 1, 7, 5}}, {{1, 1, 9, 7}, {1, 1, 4, 3}},  {{2, 1, 5, 2}, {2, 1, 3, 6}},
        {{1, 1, 1, 2}, {1, 1, 1, 4}}, {{1, 3, 4, 4}, {1, 3, 8, 5}},  {{1, 1, 6, 5}, {1, 1, 1, 1}},
    };
    uint32_t seed = 11;
    for (const G& g : shapes) {
        const std::vector<int8_t> x = random_i8(count_of(g.in), seed++);
        EXPECT_EQ(run_i8(g.in, g.out, x), zvt::ref_resize_int8(g.in, g.out, x))
            << g.in[2] << "x" << g.in[3] << " -> " << g.out[2] << "x" << g.out[3];
    }
}

TEST(ResizeInt8, DocumentedCases) {
    // The table samples at j * 2 / 4: 0, 0.5, 1 and 1.5. Weights are in units of 1/32768, so 0.5
    // is 16384. The last position has no right neighbour and takes index 1 with weight 0.
    const std::vector<zvela::ResizeInt8Coeff> t = zvela::resize_int8_coeffs(2, 4);
    ASSERT_EQ(t.size(), 4u);
    const int32_t idx[] = {0, 0, 1, 1};
    const uint32_t w[] = {0, 16384, 0, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(t[j].index, idx[j]);
        EXPECT_EQ(t[j].weight, w[j]);
    }
    // An output length of 0 gives an empty table.
    EXPECT_TRUE(zvela::resize_int8_coeffs(3, 0).empty());

    // Column 1 is the mean of its neighbours, (-128 + 126) / 2 = -1. In the next case the mean is
    // -0.5 and also comes out as -1.
    EXPECT_EQ(run_i8({1, 1, 1, 2}, {1, 1, 1, 4}, {-128, 126}),
              (std::vector<int8_t>{-128, -1, 126, 126}));
    EXPECT_EQ(run_i8({1, 1, 1, 2}, {1, 1, 2, 4}, {-128, 127}),
              (std::vector<int8_t>{-128, -1, 127, 127, -128, -1, 127, 127}));
    // Rows of -128 and -127 make output row 1 a run of exact halves, -127.5, which shows the
    // rounding of each column.
    std::vector<int8_t> two_rows(10, -128);
    for (int k = 5; k < 10; ++k) two_rows[k] = -127;
    const std::vector<int8_t> y = run_i8({1, 1, 2, 5}, {1, 1, 4, 10}, two_rows);
    ASSERT_EQ(y.size(), 40u);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(y[j], -128) << j;
        // The same half goes down to -128 in columns 0 to 7 and up to -127 in columns 8 and 9, so
        // the rounding depends on the column. The reference model has to follow this split.
        EXPECT_EQ(y[10 + j], j < 8 ? -128 : -127) << j;
        EXPECT_EQ(y[20 + j], -127) << j;
        EXPECT_EQ(y[30 + j], -127) << j;
    }
    std::vector<int8_t> x16(16);
    // Halving 4x4 samples rows and columns 0 and 2 with no blending, which picks elements 0, 2, 8
    // and 10. Half-pixel coordinates would fall between samples, at 0.5 and 2.5, and average
    // instead.
    for (int k = 0; k < 16; ++k) x16[k] = int8_t(k * 10 - 80);
    EXPECT_EQ(run_i8({1, 1, 4, 4}, {1, 1, 2, 2}, x16),
              (std::vector<int8_t>{x16[0], x16[2], x16[8], x16[10]}));
}

// Wraps the caller's buffer without copying it, so the buffer must outlive the tensor. The element
// size is 4 for float and 1 for any other type, so wider types need a change here.
zvela::Tensor host_tensor(std::vector<uint32_t> dims, uint32_t dtype, void* data) {
    zvela::Tensor t{};
    t.dtype = uint16_t(dtype);
    t.shape.rank = uint32_t(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) t.shape.dims[i] = dims[i];
    t.data = data;
    t.pack = 1;
    t.elem_size = uint8_t(dtype == ZVELA_FLOAT32 ? 4 : 1);
    return t;
}

TEST(ResizeInt8, RefusesBadShapesWithoutWriting) {
    // The output buffer is larger than any output in the table, including the float one at 64
    // bytes, so a stray write lands where the 0x55 check can see it. The input holds 5, which
    // cannot be mistaken for the fill.
    std::vector<int8_t> xdata(64, 5), ydata(256, 0x55);
    struct Case {
        Dims in, out;
        uint32_t xtype, ytype;
        int status;
    };
    const Case cases[] = {
        {{1, 1, 2, 2}, {1, 4, 4}, ZVELA_INT8, ZVELA_INT8, 10001},
        {{1, 2, 2}, {1, 1, 4, 4}, ZVELA_INT8, ZVELA_INT8, 10001},
        {{1, 1, 2, 2}, {1, 1, 4, 4}, ZVELA_UINT8, ZVELA_INT8, 10001},
        {{1, 1, 2, 2}, {1, 1, 4, 4}, ZVELA_INT8, ZVELA_FLOAT32, 10001},
        {{1, 1, 2, 2}, {1, 2, 4, 4}, ZVELA_INT8, ZVELA_INT8, 10001},
        {{1, 1, 0, 2}, {1, 1, 4, 4}, ZVELA_INT8, ZVELA_INT8, 10024},
        {{1, 1, 2, 0}, {1, 1, 4, 4}, ZVELA_INT8, ZVELA_INT8, 10024},
    };
    for (const Case& k : cases) {
        const zvela::Tensor X = host_tensor(k.in, k.xtype, xdata.data());
        zvela::Tensor Y = host_tensor(k.out, k.ytype, ydata.data());
        // Calls the kernel directly, because these shape and type pairs, such as a rank 4 input
        // with a rank 3 output, are checks of its own.
        EXPECT_EQ(zvela::resize_int8_arm(&X, &Y), k.status);
        for (int8_t v : ydata) ASSERT_EQ(v, 0x55);
    }
    // An empty input with an empty output is fine.
    const zvela::Tensor X = host_tensor({1, 1, 0, 2}, ZVELA_INT8, xdata.data());
    zvela::Tensor Y = host_tensor({1, 1, 0, 4}, ZVELA_INT8, ydata.data());
    EXPECT_EQ(zvela::resize_int8_arm(&X, &Y), 0);
}

// Output rows longer than 16-bit counters reach.
TEST(ResizeInt8, WideRowsFinish) {
    // 70001 is above 65535, so a 16-bit column counter would wrap and never reach the end of the
    // row.
    const Dims in{1, 1, 2, 3}, out{1, 1, 1, 70001};
    const std::vector<int8_t> x = {-100, 20, 127, -3, 0, 60};
    std::vector<int8_t> y(70001, 0x55);
    // The tensor's data pointer is not const, hence the cast; X itself is passed as a const input.
    const zvela::Tensor X = host_tensor(in, ZVELA_INT8, const_cast<int8_t*>(x.data()));
    zvela::Tensor Y = host_tensor(out, ZVELA_INT8, y.data());
    ASSERT_EQ(zvela::resize_int8_arm(&X, &Y), 0);
    EXPECT_EQ(y, zvt::ref_resize_int8(in, out, x));
}

}  // namespace
