// NonMaxSuppression, RoiAlign and MaxRoiPool through the C interface against scalar references,
// the documented small cases, and the refusals of bad shapes, types and indices.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <random>

#include "ops/non_max_suppression.h"
#include "support/attr_record.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_roi.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::NmsCase;
using zvt::TensorData;

// ---- NonMaxSuppression ----

// Inputs after boxes and scores are given up to `n_in`; the output holds every possible triple.
zvt::NodeModel nms_node(const NmsCase& c, int n_in) {
    zvt::NodeModel m;
    m.op = "NonMaxSuppression";
    // The attribute record is a single byte: 1 selects centre-point boxes, 0 corner boxes. The
    // NmsOp tests pass the same one-byte record as {0}.
    m.attrs = {uint8_t(c.centre ? 1 : 0)};
    m.inputs = {zvt::f32({c.batches, c.boxes, 4}, c.box_data),
                zvt::f32({c.batches, c.classes, c.boxes}, c.scores)};
    // The optional inputs are positional, so n_in is the length of a prefix: 4 adds the output
    // limit and the IoU threshold but no score threshold. Fields of c beyond that prefix never
    // reach the node.
    if (n_in >= 3) m.inputs.push_back(zvt::make_tensor<int64_t>({1}, ZVELA_INT64, {c.max_output}));
    if (n_in >= 4) m.inputs.push_back(zvt::f32({1}, {c.iou}));
    if (n_in >= 5) m.inputs.push_back(zvt::f32({1}, {c.score}));
    // Every input after boxes and scores is marked constant by its index. With n_in of 2 the loop
    // adds nothing.
    for (size_t k = 2; k < m.inputs.size(); ++k) m.const_inputs.push_back(k);
    // Sized for the case where no box is suppressed in any class: 2 batches, 3 classes and 17
    // boxes need 102 rows of 3.
    m.outputs = {{{c.batches * c.classes * c.boxes, 3}, ZVELA_INT64}};
    return m;
}

// The written triples, then a check that the rest of the output reads -1.
std::vector<int64_t> run_nms(const NmsCase& c, int n_in) {
    const zvt::RunResult r = nms_node(c, n_in).run();
    EXPECT_EQ(r.status, 0) << r.stage;
    // EXPECT_EQ above records a failure but does not return, so a failed run without outputs has
    // to leave here before outputs[0] is indexed.
    if (r.outputs.empty()) return {};
    std::vector<int64_t> v = r.outputs[0].as<int64_t>();
    // Steps by whole triples and looks only at the first number of each, the batch index, which is
    // never -1 in a written triple. {0, 0, 1, -1, -1, -1} stops at 3, and everything from there on
    // must be -1.
    size_t used = 0;
    while (used < v.size() && v[used] != -1) used += 3;
    for (size_t i = used; i < v.size(); ++i) EXPECT_EQ(v[i], -1) << i;
    // used moves in threes and can pass the end when the size is not a multiple of three; without
    // the min, resize would then lengthen the vector with zeros.
    v.resize(std::min(used, v.size()));
    return v;
}

// Builds a reproducible case of 2 batches, 3 classes and 17 boxes. The output limit and the
// thresholds stay at the defaults of NmsCase, so callers that depend on them set them afterwards.
NmsCase random_nms(uint32_t seed, bool centre) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.0f, 10.0f), ext(0.5f, 4.0f);
    // Twelve levels for 17 boxes force at least one tie in every class, so the order of equal
    // scores is tested for every seed.
    std::uniform_int_distribution<int> level(-2, 9);
    NmsCase c{2, 3, 17, {}, {}, centre};
    // Boxes belong to a batch and are shared by its classes, so 34 are drawn here, while the
    // scores below are per class and come to 102.
    for (uint32_t i = 0; i < c.batches * c.boxes; ++i) {
        // The declarators are evaluated left to right, which fixes the order in which the
        // generator is consumed. ext starts at 0.5, so no box is empty.
        const float x = pos(rng), y = pos(rng), w = ext(rng), h = ext(rng);
        if (centre)
            c.box_data.insert(c.box_data.end(), {y, x, h, w});
        else if (i % 2)  // corners in either order
            c.box_data.insert(c.box_data.end(), {y + h, x + w, y, x});
        else
            c.box_data.insert(c.box_data.end(), {y, x, y + h, x + w});
    }
    // Coarse levels give many equal scores, a few at or below zero.
    for (uint32_t i = 0; i < c.batches * c.classes * c.boxes; ++i)
        c.scores.push_back(level(rng) * 0.1f);
    return c;
}

// Runs every setting with both box formats on a fresh random case and compares the triples, order
// included, with the scalar reference.
TEST(NonMaxSuppression, MatchesGreedyReference) {
    struct Setting {
        int n_in;
        int32_t max_output;
        float iou, score;
    };
    // The limits include zero, a negative one, and 1000, which 17 boxes can never reach. The score
    // threshold 0.35 falls between the levels 0.3 and 0.4, so rounding cannot move a score across
    // it, and -0.5 lies below the lowest score, -0.2, so it removes nothing.
    const Setting settings[] = {{2, 0, 0, 0},        {3, 4, 0, 0},           {4, 1000, 0.3f, 0},
                                {5, 3, 0.5f, 0.35f}, {5, 1000, 0.1f, -0.5f}, {4, 0, 0.5f, 0},
                                {3, -2, 0, 0}};
    uint32_t seed = 3;
    for (bool centre : {false, true})
        for (const Setting& s : settings) {
            NmsCase c = random_nms(seed++, centre);
            // The reference sees only the case and not n_in, so the values that stand for absent
            // inputs are written into it: no practical limit, and 0 for both thresholds. Without
            // this the reference would apply a setting the node was never given.
            c.max_output = s.n_in >= 3 ? s.max_output : 2147483647;
            c.iou = s.n_in >= 4 ? s.iou : 0.0f;
            c.score = s.n_in >= 5 ? s.score : 0.0f;
            EXPECT_EQ(run_nms(c, s.n_in), zvt::ref_nms(c))
                << "centre " << centre << " inputs " << s.n_in << " max " << s.max_output;
        }
}

// Small cases whose expected triples can be worked out by hand. The order inside want matters,
// because the lists are compared element by element.
TEST(NonMaxSuppression, DocumentedCases) {
    struct Case {
        const char* what;
        NmsCase c;
        int n_in;
        std::vector<int64_t> want;
    };
    const std::vector<float> same = {0, 0, 2, 2, 0, 0, 2, 2};
    // Three unit boxes five apart along x. None overlaps another, so the cases that use them
    // depend only on scores, ties and the limit.
    const std::vector<float> apart = {0, 0, 1, 1, 0, 5, 1, 6, 0, 10, 1, 11};
    // The centre-point pair is 2 x 2 with centres half a unit apart: intersection 3, union 4 + 4 -
    // 3 = 5, IoU 0.6, above 0.5, so the second box goes. Touching edges overlap by 0, which is not
    // above the default 0, so both stay. Equal scores come out as 2, 0, 1; a stable sort would
    // give 0, 1, 2 and fail. The limit of one applies to each class separately, so two classes
    // give two triples.
    const Case cases[] = {
        {"identical boxes", {1, 1, 2, same, {0.9f, 0.8f}, false, 10, 0.5f}, 4, {0, 0, 0}},
        {"IoU 1.0 is not above 1.0",
         {1, 1, 2, same, {0.9f, 0.8f}, false, 10, 1.0f},
         4,
         {0, 0, 0, 0, 0, 1}},
        {"corners in either order",
         {1, 1, 2, {0, 0, 2, 2, 2, 2, 0, 0}, {0.8f, 0.9f}, false, 10, 0.5f},
         4,
         {0, 0, 1}},
        {"touching edges",
         {1, 1, 2, {0, 0, 1, 1, 0, 1, 1, 2}, {0.8f, 0.9f}},
         2,
         {0, 0, 1, 0, 0, 0}},
        {"scores at or below zero", {1, 1, 3, apart, {0.0f, -1.0f, 0.2f}}, 2, {0, 0, 2}},
        {"equal scores in partition order",
         {1, 1, 3, apart, {0.5f, 0.5f, 0.5f}},
         2,
         {0, 0, 2, 0, 0, 0, 0, 0, 1}},
        {"one per class",
         {1, 2, 3, apart, {0.1f, 0.7f, 0.3f, 0.9f, 0.2f, 0.4f}, false, 1},
         3,
         {0, 0, 1, 0, 1, 0}},
        {"centre-point boxes",
         {1, 1, 2, {1, 1, 2, 2, 1.5f, 1, 2, 2}, {0.9f, 0.8f}, true, 10, 0.5f},
         4,
         {0, 0, 0}},
    };
    for (const Case& k : cases) EXPECT_EQ(run_nms(k.c, k.n_in), k.want) << k.what;
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need the fixture have
// a suite name of their own beside NonMaxSuppression.
class NmsOp : public zvt::LibraryTest {};

// An output that holds fewer triples than are selected keeps only the first ones.
TEST_F(NmsOp, WritesStayInsideTheOutput) {
    // The boxes are disjoint and the scores positive, so all three are selected, in index order,
    // and any shortage comes from the output alone.
    const NmsCase c{1, 1, 3, {0, 0, 1, 1, 0, 5, 1, 6, 0, 10, 1, 11}, {0.9f, 0.8f, 0.7f}};
    zvt::OpHarness h("NonMaxSuppression", {0});
    ASSERT_EQ(h.init(2, 1), 0);
    zvt::HostTensor boxes({1, 3, 4}, ZVELA_FLOAT32, c.box_data);
    zvt::HostTensor scores({1, 1, 3}, ZVELA_FLOAT32, c.scores);
    // Shape of two triples over a buffer with room for a guard triple.
    zvt::HostTensor y({2, 3}, ZVELA_INT64, std::vector<int64_t>(9, 77));
    // The shape admits 6 values while the buffer holds 9. The third triple, 0, 0, 2, has to be
    // dropped, and the last three 77s show that the operator goes by the shape.
    ASSERT_EQ(h.forward({&boxes, &scores}, {&y}), 0);
    EXPECT_EQ(y.as<int64_t>(), (std::vector<int64_t>{0, 0, 0, 0, 0, 1, 77, 77, 77}));

    // Five elements hold one whole triple. The two left over are filled with -1 and do not receive
    // the start of the second triple.
    zvt::HostTensor y5({5}, ZVELA_INT64, std::vector<int64_t>(5, 77));
    ASSERT_EQ(h.forward({&boxes, &scores}, {&y5}), 0);
    EXPECT_EQ(y5.as<int64_t>(), (std::vector<int64_t>{0, 0, 0, -1, -1}));
}

TEST_F(NmsOp, RefusesMismatchedShapesAndTypes) {
    struct Case {
        const char* what;
        Dims boxes, scores;
        uint32_t out_type;
        int status;
    };
    // The four shape conflicts share status 10026, while a wrong output type gives 10014 with
    // shapes that agree.
    const Case cases[] = {
        {"scores with fewer boxes", {1, 4, 4}, {1, 2, 3}, ZVELA_INT64, 10026},
        {"scores with more batches", {1, 4, 4}, {2, 2, 4}, ZVELA_INT64, 10026},
        {"scores of rank 2", {1, 4, 4}, {1, 4}, ZVELA_INT64, 10026},
        {"boxes of width 5", {1, 4, 5}, {1, 2, 4}, ZVELA_INT64, 10026},
        {"int32 output", {1, 4, 4}, {1, 2, 4}, ZVELA_INT32, 10014},
    };
    for (const Case& k : cases) {
        zvt::OpHarness h("NonMaxSuppression", {0});
        ASSERT_EQ(h.init(2, 1), 0);
        zvt::HostTensor boxes(k.boxes, ZVELA_FLOAT32);
        zvt::HostTensor scores(k.scores, ZVELA_FLOAT32);
        // Eight triples are enough for the 1 x 2 x 4 of the well-formed shapes, so the int32 case
        // cannot fail for lack of room. The fill of 77 lets the loop below detect any write made
        // before the refusal.
        zvt::HostTensor y({8, 3}, k.out_type, std::vector<int64_t>(24, 77));
        EXPECT_EQ(h.forward({&boxes, &scores}, {&y}), k.status) << k.what;
        for (int64_t v : y.as<int64_t>()) ASSERT_EQ(v, 77) << k.what;
    }
}

TEST_F(NmsOp, ShapeQueryGivesTriplesOfInt64) {
    NmsCase c = random_nms(5, false);
    const zvt::TypedShapeResult s = nms_node(c, 2).shapes();
    ASSERT_EQ(s.status, 0);
    // With no known limit the query reports the largest possible count, 2 * 3 * 17 = 102 rows.
    EXPECT_EQ(s.outputs[0].dims, (Dims{2 * 3 * 17, 3}));
    EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_INT64));

    // Calls infer directly so that the limit can carry a known value. The descriptor says int64,
    // yet its values pointer refers to an int32_t, and known has to outlive the call because the
    // descriptor only points at it.
    zvt::OpHarness h("NonMaxSuppression", {0});
    zvela::TensorDesc boxes = zvt::desc({2, 17, 4}), scores = zvt::desc({2, 3, 17});
    zvela::TensorDesc max_out = zvt::desc({1}, ZVELA_INT64), y{};
    int32_t known = 5;
    max_out.values = &known;
    ASSERT_EQ(h.infer({&boxes, &scores, &max_out}, {&y}), 0);
    EXPECT_EQ(y.shape.rank, 2u);
    // The known limit of 5 takes the place of the 17 boxes per class: 2 * 3 * 5 = 30 rows.
    EXPECT_EQ(y.shape.dims[0], 2u * 3u * 5u);
    // Three batches of scores against two of boxes: the shape query reports the same status as
    // forward does. Leaving the scores out altogether gives a different one, 10024.
    zvela::TensorDesc bad = zvt::desc({3, 3, 17});
    EXPECT_EQ(h.infer({&boxes, &bad}, {&y}), 10026);
    EXPECT_EQ(h.infer({&boxes}, {&y}), 10024);
}

// Has the signature pthread_create requires. The list is borrowed: the caller keeps it alive until
// the thread is joined and frees it afterwards.
void* sort_descending(void* arg) {
    auto* list = static_cast<zvela::NmsCandidateList*>(arg);
    zvela::nms_sort(list);
    return nullptr;
}

// Already-descending scores are the common case; sorting them must not need deep recursion.
TEST(NonMaxSuppression, DescendingScoresSortOnASmallStack) {
#if defined(__aarch64__)
    // Emulated runs are slow for this quadratic input; a shorter list checks the order.
    const int32_t n = 1000;
#else
    const int32_t n = 20000;
#endif
    zvela::NmsCandidateList list;
    ASSERT_TRUE(zvela::nms_candidates_alloc(&list, n));
    // The scores run from n down to 1, and a float holds such integers exactly, so there are no
    // ties. Index i must therefore still be at position i after the sort.
    for (int32_t i = 0; i < n; ++i) list.items[i] = {float(n - i), i, 0};
#if defined(__aarch64__)
    // Threads with a set stack size do not come back under the emulator.
    sort_descending(&list);
#else
    // 256 KiB over 20000 items is about 13 bytes each, too little for one call frame per item. A
    // sort whose recursion deepens by one level per item would overflow this stack, while a
    // default thread stack could hide it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, sort_descending, &list), 0);
    // The join has to come before the list is read or freed, since the thread works on it in
    // place.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
#endif
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(list.items[i].index, i);
    zvela::nms_candidates_free(&list);
}

// ---- RoiAlign and MaxRoiPool ----

#pragma pack(push, 1)
struct RoiAlignRecord {
    // Field order and widths are part of the interface: record_bytes hands these bytes to the
    // operator as its attributes. Packing rules out padding, so the record is exactly 20 bytes.
    // The tests here leave this first field at 0.
    uint32_t unused;
    uint32_t output_height;
    uint32_t output_width;
    int32_t sampling_ratio;
    float spatial_scale;
};
// Packed for the same reason, 12 bytes in all. It has no leading unused field, so the two records
// are not interchangeable.
struct MaxRoiPoolRecord {
    uint32_t pooled_h;
    uint32_t pooled_w;
    float spatial_scale;
};
#pragma pack(pop)

// Random image data for a batch, channels, height, width shape. The first factor is widened so
// that the whole product is computed as size_t.
std::vector<float> image(const Dims& d, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-5.0f, 5.0f);
    std::vector<float> v(size_t(d[0]) * d[1] * d[2] * d[3]);
    for (float& e : v) e = u(rng);
    return v;
}

// The region count comes from rois, four floats each, and sets the first output dimension; the
// channel count comes from the image. batch keeps its own length, so a caller has to supply one
// index per region.
zvt::NodeModel roi_align_node(const Dims& xd, const std::vector<float>& x,
                              const std::vector<float>& rois, const std::vector<int64_t>& batch,
                              const RoiAlignRecord& rec) {
    const uint32_t R = uint32_t(rois.size() / 4);
    zvt::NodeModel m;
    m.op = "RoiAlign";
    m.attrs = zvt::record_bytes(rec);
    m.inputs = {zvt::f32(xd, x), zvt::f32({R, 4}, rois),
                zvt::make_tensor<int64_t>({uint32_t(batch.size())}, ZVELA_INT64, batch)};
    m.outputs = {{{R, xd[1], rec.output_height, rec.output_width}, ZVELA_FLOAT32}};
    return m;
}

// Each region here is five floats, the image index followed by four corners, so 25 floats make 5
// regions and no separate index tensor is needed.
zvt::NodeModel max_roi_pool_node(const Dims& xd, const std::vector<float>& x,
                                 const std::vector<float>& rois, const MaxRoiPoolRecord& rec) {
    const uint32_t R = uint32_t(rois.size() / 5);
    zvt::NodeModel m;
    m.op = "MaxRoiPool";
    m.attrs = zvt::record_bytes(rec);
    m.inputs = {zvt::f32(xd, x), zvt::f32({R, 5}, rois)};
    m.outputs = {{{R, xd[1], rec.pooled_h, rec.pooled_w}, ZVELA_FLOAT32}};
    return m;
}

TEST(RoiAlign, MatchesDoubleReference) {
    const Dims xd = {2, 3, 6, 7};
    const std::vector<float> x = image(xd, 21);
    // Inside, partly and wholly outside, reversed (widened to one cell), fractional corners.
    const std::vector<float> rois = {0,  0,  6,  5,  1.5f, 0.5f, 4.2f,  5.9f,
                                     -3, -2, 2,  3,  4,    4,    3.8f,  3.9f,
                                     10, 12, 20, 20, 0.3f, 2.2f, 12.6f, 9.9f};
    const std::vector<int64_t> batch = {0, 1, 1, 0, 1, 0};
    struct Setting {
        uint32_t oh, ow;
        int32_t ratio;
        float scale;
    };
    // The sampling ratios cover zero, a negative value and two positive ones, and the bin grids
    // are mostly not square, so swapped height and width would show.
    for (const Setting& st : {Setting{2, 2, 0, 1.0f}, Setting{3, 2, 2, 1.0f},
                              Setting{1, 4, -1, 0.5f}, Setting{2, 3, 3, 0.75f}}) {
        const RoiAlignRecord rec{0, st.oh, st.ow, st.ratio, st.scale};
        const zvt::RunResult r = roi_align_node(xd, x, rois, batch, rec).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        const std::vector<float> got = r.outputs[0].as<float>();
        const std::vector<float> want =
            zvt::ref_roi_align(x, 3, 6, 7, rois, batch, 6, st.oh, st.ow, st.ratio, st.scale);
        // The sizes are asserted first because the loop indexes both vectors with one counter.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-4f) << "bins " << st.oh << "x" << st.ow << " at " << i;
    }
}

TEST(RoiAlign, BinsAverageTheirGrid) {
    // On a ramp v = 6h + w every bin average is the value at the bin's centre.
    std::vector<float> ramp(36);
    for (int i = 0; i < 36; ++i) ramp[i] = float(i);
    const RoiAlignRecord rec{0, 2, 2, 0, 1.0f};
    // Each bin spans 2 x 2, with centres at rows and columns 1 and 3: 6 * 1 + 1 = 7, then 9, 19
    // and 21. A half-pixel shift of the samples would make the first value 3.5.
    const zvt::RunResult r = roi_align_node({1, 1, 6, 6}, ramp, {0, 0, 4, 4}, {0}, rec).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{7, 9, 19, 21}));
    // Far outside: every sample is 0 and still counts.
    const zvt::RunResult far = roi_align_node({1, 1, 6, 6}, ramp, {20, 20, 24, 24}, {0}, rec).run();
    ASSERT_EQ(far.status, 0);
    EXPECT_EQ(far.outputs[0].as<float>(), (std::vector<float>{0, 0, 0, 0}));
}

// A fixture suite for direct harness calls, shared by both region operators.
class RoiOp : public zvt::LibraryTest {};

TEST_F(RoiOp, RoiAlignRefusesBadIndicesAndShapes) {
    const RoiAlignRecord rec{0, 2, 2, 1, 1.0f};
    struct Case {
        const char* what;
        Dims y, rois, batch;
        uint32_t batch_type;
        std::vector<int64_t> indices;
        int status;
    };
    // The region count is taken from the first output dimension: an output for 3 regions with 2
    // rois is refused even though 3 batch indices are given. Index 2 is the first one past the two
    // images.
    const Case cases[] = {
        {"negative batch index", {2, 3, 2, 2}, {2, 4}, {2}, ZVELA_INT64, {0, -1}, 10015},
        {"batch index past the images", {2, 3, 2, 2}, {2, 4}, {2}, ZVELA_INT64, {2, 0}, 10015},
        {"fewer rois than regions", {3, 3, 2, 2}, {2, 4}, {3}, ZVELA_INT64, {0, 0, 0}, 10024},
        {"fewer batch indices than regions", {2, 3, 2, 2}, {2, 4}, {1}, ZVELA_INT64, {0}, 10024},
        {"output channels differ", {2, 4, 2, 2}, {2, 4}, {2}, ZVELA_INT64, {0, 0}, 10024},
        {"int32 batch indices", {2, 3, 2, 2}, {2, 4}, {2}, ZVELA_INT32, {0, 0}, 10014},
    };
    for (const Case& k : cases) {
        zvt::OpHarness h("RoiAlign", zvt::record_bytes(rec));
        ASSERT_EQ(h.init(3, 1), 0);
        zvt::HostTensor x({2, 3, 4, 4}, ZVELA_FLOAT32);
        zvt::HostTensor rois(k.rois, ZVELA_FLOAT32, std::vector<float>(k.rois[0] * 4, 1.0f));
        zvt::HostTensor bi(k.batch, k.batch_type, k.indices);
        zvt::HostTensor y(k.y, ZVELA_FLOAT32, std::vector<float>(k.y[0] * k.y[1] * 4, 9.0f));
        EXPECT_EQ(h.forward({&x, &rois, &bi}, {&y}), k.status) << k.what;
        // In the negative-index case region 0 is valid and only region 1 is bad, so an untouched
        // output means the indices are checked before any region is written.
        for (float v : y.as<float>()) ASSERT_EQ(v, 9.0f) << k.what;
    }
    // A shortened attribute record is already refused by init, so no forward call is needed.
    zvt::OpHarness short_record("RoiAlign", zvt::record_bytes_cut(rec, 4));
    EXPECT_EQ(short_record.init(3, 1), 10008);
}

TEST(MaxRoiPool, MatchesReferenceAndDocumentedCases) {
    const Dims xd = {2, 2, 5, 6};
    const std::vector<float> x = image(xd, 33);
    // A one-cell region, a region wholly outside, half-way corners (2.5 rounds to 3), a region
    // across the border and one bigger than the image.
    const std::vector<float> rois = {0,    2,    2, 2,  2,  1, 10, 10, 12, 12, 1,  0.5f, 1.25f,
                                     2.5f, 3.5f, 0, -2, -1, 3, 2,  1,  -5, -5, 20, 20};
    for (const MaxRoiPoolRecord rec : {MaxRoiPoolRecord{2, 2, 1.0f}, MaxRoiPoolRecord{3, 2, 2.0f},
                                       MaxRoiPoolRecord{1, 4, 0.5f}}) {
        const zvt::RunResult r = max_roi_pool_node(xd, x, rois, rec).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        // Exact comparison works because a maximum is one of the input values, or 0 for an empty
        // bin, and involves no rounding.
        EXPECT_EQ(r.outputs[0].as<float>(), zvt::ref_max_roi_pool(x, 2, 5, 6, rois, 5, rec.pooled_h,
                                                                  rec.pooled_w, rec.spatial_scale))
            << rec.pooled_h << "x" << rec.pooled_w;
    }
    // One cell repeats in every bin; outside gives 0.
    const zvt::RunResult r = max_roi_pool_node(xd, x, rois, {2, 2, 1.0f}).run();
    const std::vector<float> y = r.outputs[0].as<float>();
    // Region 0 covers only row 2, column 2 of channel 0 in image 0, which is element 2 * 6 + 2 =
    // 14 at width 6.
    const float cell = x[2 * 6 + 2];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], cell);
    // A region takes 2 channels x 4 bins = 8 outputs, so 8 to 15 are region 1, the one wholly
    // outside.
    for (int i = 8; i < 16; ++i) EXPECT_EQ(y[i], 0.0f);
}

TEST_F(RoiOp, MaxRoiPoolRefusesBadIndicesAndShapes) {
    const MaxRoiPoolRecord rec{2, 2, 1.0f};
    struct Case {
        const char* what;
        float batch;
        Dims y;
        int status;
    };
    // The index is a float in the region row, so NaN is possible and has to be refused like an
    // index out of range. It compares false with both bounds, and a plain range test could let it
    // through.
    const Case cases[] = {
        {"negative batch index", -1.0f, {1, 2, 2, 2}, 10015},
        {"batch index past the images", 2.0f, {1, 2, 2, 2}, 10015},
        {"not a number", NAN, {1, 2, 2, 2}, 10015},
        {"output too small", 0.0f, {1, 1, 2, 2}, 10024},
    };
    for (const Case& k : cases) {
        zvt::OpHarness h("MaxRoiPool", zvt::record_bytes(rec));
        ASSERT_EQ(h.init(2, 1), 0);
        zvt::HostTensor x({2, 2, 4, 4}, ZVELA_FLOAT32);
        zvt::HostTensor rois({1, 5}, ZVELA_FLOAT32, std::vector<float>{k.batch, 0, 0, 1, 1});
        zvt::HostTensor y(k.y, ZVELA_FLOAT32, std::vector<float>(8, 9.0f));
        EXPECT_EQ(h.forward({&x, &rois}, {&y}), k.status) << k.what;
        for (float v : y.as<float>()) ASSERT_EQ(v, 9.0f) << k.what;
    }
    // An extra output makes four tensors.
    zvt::OpHarness h("MaxRoiPool", zvt::record_bytes(rec));
    zvt::HostTensor x({1, 1, 4, 4}, ZVELA_FLOAT32);
    zvt::HostTensor rois({1, 5}, ZVELA_FLOAT32, std::vector<float>{0, 0, 0, 1, 1});
    zvt::HostTensor y({1, 1, 2, 2}, ZVELA_FLOAT32), extra({1}, ZVELA_FLOAT32);
    // The wrong tensor count is reported as -1, unlike the five-digit codes of the cases above.
    EXPECT_EQ(h.forward({&x, &rois}, {&y, &extra}), -1);
}

TEST_F(RoiOp, ShapeQueries) {
    const zvt::TypedShapeResult a =
        roi_align_node({1, 3, 6, 6}, std::vector<float>(108), {0, 0, 4, 4, 1, 1, 2, 2}, {0, 0},
                       {0, 5, 4, 0, 1.0f})
            .shapes();
    ASSERT_EQ(a.status, 0);
    // Two regions, three channels, then height before width; 5 and 4 differ so that a swap would
    // be caught.
    EXPECT_EQ(a.outputs[0].dims, (Dims{2, 3, 5, 4}));
    const zvt::TypedShapeResult m =
        max_roi_pool_node({1, 3, 6, 6}, std::vector<float>(108), {0, 0, 0, 4, 4}, {2, 3, 1.0f})
            .shapes();
    ASSERT_EQ(m.status, 0);
    EXPECT_EQ(m.outputs[0].dims, (Dims{1, 3, 2, 3}));
    EXPECT_EQ(m.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));

    zvt::OpHarness h("MaxRoiPool", zvt::record_bytes(MaxRoiPoolRecord{2, 2, 1.0f}));
    ASSERT_EQ(h.init(2, 1), 0);
    zvela::TensorDesc x = zvt::desc({1, 3, 6, 6}), rois = zvt::desc({2, 5}), y{};
    zvela::TensorDesc rois4 = zvt::desc({2, 4}), x3 = zvt::desc({3, 6, 6});
    // rois is passed twice only to make the input count wrong. The two calls after it keep the
    // count right and break a shape instead: an image of rank 3, then regions of width 4.
    EXPECT_EQ(h.infer({&x, &rois, &rois}, {&y}), 10021);
    EXPECT_EQ(h.infer({&x3, &rois}, {&y}), 10022);
    EXPECT_EQ(h.infer({&x, &rois4}, {&y}), 10022);
}

}  // namespace
