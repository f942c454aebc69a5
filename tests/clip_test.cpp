// Clip through the C interface: bounds from the record or from inputs, every data type it takes,
// the vector groups and their remainders, and channel-aligned planes through the kernel.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "ops/arm/clip_arm.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/kernel_call.h"
#include "support/node_model.h"
#include "support/runner.h"
#include "support/shape_query.h"

namespace {

using zvt::Bytes;
using zvt::Dims;
using zvt::TensorData;

Bytes clip_attrs(float min, float max) { return zvt::record_bytes(zvt::ClipAttrs{max, min}); }

// x -> Clip -> y; with bound tensors they become model inputs after x.
zvt::NodeModel clip_model(const TensorData& x, const Bytes& attrs,
                          const std::vector<TensorData>& bounds = {}) {
    zvt::NodeModel m{"Clip", attrs, {x}, {{x.dims, x.dtype}}};
    m.inputs.insert(m.inputs.end(), bounds.begin(), bounds.end());
    return m;
}

template <class T>
std::vector<T> run_clip(const TensorData& x, const Bytes& attrs,
                        const std::vector<TensorData>& bounds = {}) {
    const zvt::RunResult r = clip_model(x, attrs, bounds).run();
    EXPECT_EQ(r.status, 0) << r.stage;
    return r.outputs.empty() ? std::vector<T>{} : r.outputs[0].as<T>();
}

template <class T>
TensorData one(uint32_t dtype, T v) {
    return zvt::make_tensor<T>({1}, dtype, {v});
}

// The value table goes through every group size of the float loop: 8-wide groups, a 4-wide group
// and the last one to three elements.
TEST(Clip, FloatValuesAtEveryGroupSize) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> table = {-3.0f, 0.7f, 2.0f, -0.0f, 0.0f,    -inf,     inf,   1.5f,
                                      -1.5f, nan,  1.6f, -1.6f, FLT_MAX, -FLT_MAX, 1e-40f};
    const std::vector<float> want = {-1.5f, 0.7f, 1.5f, -0.0f, 0.0f, -1.5f, 1.5f,  1.5f,
                                     -1.5f, nan,  1.5f, -1.5f, 1.5f, -1.5f, 1e-40f};
    for (size_t n : {1u, 3u, 4u, 7u, 8u, 11u, 15u}) {
        const std::vector<float> in(table.begin(), table.begin() + n);
        const auto out = run_clip<float>(zvt::f32({uint32_t(n)}, in), clip_attrs(-1.5f, 1.5f));
        ASSERT_EQ(out.size(), n);
        for (size_t i = 0; i < n; ++i) {
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(out[i])) << n << " [" << i << "]";
            } else {
                EXPECT_EQ(out[i], want[i]) << n << " [" << i << "]";
                EXPECT_EQ(std::signbit(out[i]), std::signbit(want[i])) << n << " [" << i << "]";
            }
        }
    }
    // A lower bound of 0 with the largest float as the upper one is a rectifier.
    EXPECT_EQ(run_clip<float>(zvt::f32({5}, {-2.0f, -0.5f, 0.0f, 3.0f, FLT_MAX}),
                              clip_attrs(0.0f, FLT_MAX)),
              (std::vector<float>{0.0f, 0.0f, 0.0f, 3.0f, FLT_MAX}));
}

// 33 bytes: one 32-byte group and a last byte alone; 17 for the 16-byte group and its tail.
TEST(Clip, Int8AndInt64FromBoundInputs) {
    for (uint32_t n : {33u, 17u, 1u}) {
        std::vector<int8_t> in(n), want(n);
        for (uint32_t i = 0; i < n; ++i) {
            in[i] = static_cast<int8_t>(i * 37 - 128);
            want[i] = static_cast<int8_t>(std::min(5, std::max(-5, int(in[i]))));
        }
        in[n - 1] = 127;
        want[n - 1] = 5;
        EXPECT_EQ(run_clip<int8_t>(zvt::make_tensor({n}, ZVELA_INT8, in), clip_attrs(0, 0),
                                   {one<int8_t>(ZVELA_INT8, -5), one<int8_t>(ZVELA_INT8, 5)}),
                  want)
            << n;
    }
    const std::vector<int64_t> big = {-3,
                                      600,
                                      42,
                                      0,
                                      511,
                                      std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max()};
    EXPECT_EQ(run_clip<int64_t>(zvt::make_tensor({7}, ZVELA_INT64, big), clip_attrs(0, 0),
                                {one<int64_t>(ZVELA_INT64, 0), one<int64_t>(ZVELA_INT64, 511)}),
              (std::vector<int64_t>{0, 511, 42, 0, 511, 0, 511}));
}

// Every bound type gives the same float bounds; the record's bounds are then not used.
TEST(Clip, EveryBoundTypeAndTheTwoInputForm) {
    const TensorData x = zvt::f32({6}, {-9.0f, 0.5f, 1.0f, 2.5f, 3.0f, 9.0f});
    const std::vector<float> want = {1.0f, 1.0f, 1.0f, 2.5f, 3.0f, 3.0f};
    const Bytes wide = clip_attrs(-100.0f, 100.0f);
    const std::vector<std::pair<TensorData, TensorData>> bounds = {
        {one<float>(ZVELA_FLOAT32, 1.0f), one<float>(ZVELA_FLOAT32, 3.0f)},
        {one<uint8_t>(ZVELA_UINT8, 1), one<uint8_t>(ZVELA_UINT8, 3)},
        {one<int8_t>(ZVELA_INT8, 1), one<int8_t>(ZVELA_INT8, 3)},
        {one<uint16_t>(ZVELA_UINT16, 1), one<uint16_t>(ZVELA_UINT16, 3)},
        {one<int16_t>(ZVELA_INT16, 1), one<int16_t>(ZVELA_INT16, 3)},
        {one<int32_t>(ZVELA_INT32, 1), one<int32_t>(ZVELA_INT32, 3)},
        {one<int64_t>(ZVELA_INT64, 1), one<int64_t>(ZVELA_INT64, 3)},
        {one<uint32_t>(ZVELA_UINT32, 1), one<uint32_t>(ZVELA_UINT32, 3)},
        {one<uint64_t>(ZVELA_UINT64, 1), one<uint64_t>(ZVELA_UINT64, 3)},
    };
    for (const auto& b : bounds)
        EXPECT_EQ(run_clip<float>(x, wide, {b.first, b.second}), want) << b.first.dtype;
    // Only min given: max comes from the record.
    EXPECT_EQ(run_clip<float>(x, clip_attrs(-100.0f, 2.0f), {one<int32_t>(ZVELA_INT32, 1)}),
              (std::vector<float>{1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f}));
    // An int64 bound takes the nearest float: 2^24 + 1 becomes 2^24.
    EXPECT_EQ(run_clip<float>(zvt::f32({1}, {2e7f}), wide,
                              {one<int64_t>(ZVELA_INT64, 0), one<int64_t>(ZVELA_INT64, 16777217)}),
              (std::vector<float>{16777216.0f}));
}

// Int8 bounds outside the type's range clamp at its limits instead of wrapping; fractions
// truncate toward zero.
TEST(Clip, Int8BoundsSaturateThenTruncate) {
    const TensorData x = zvt::make_tensor<int8_t>({6}, ZVELA_INT8, {-128, -2, -1, 0, 1, 127});
    EXPECT_EQ(run_clip<int8_t>(x, clip_attrs(0.0f, FLT_MAX)),
              (std::vector<int8_t>{0, 0, 0, 0, 1, 127}));
    EXPECT_EQ(run_clip<int8_t>(x, clip_attrs(-1e9f, 1e9f)),
              (std::vector<int8_t>{-128, -2, -1, 0, 1, 127}));
    EXPECT_EQ(run_clip<int8_t>(x, clip_attrs(-1.9f, 0.9f)),
              (std::vector<int8_t>{-1, -1, -1, 0, 0, 0}));
    const TensorData l = zvt::make_tensor<int64_t>({3}, ZVELA_INT64, {-5, 0, 5});
    EXPECT_EQ(run_clip<int64_t>(l, clip_attrs(-1e30f, 2.7f)), (std::vector<int64_t>{-5, 0, 2}));
}

// With min above max every element becomes max, in the groups and in the remainders alike.
TEST(Clip, MinAboveMaxGivesMaxEverywhere) {
    std::vector<float> f(11);
    std::vector<int8_t> b(33);
    for (size_t i = 0; i < f.size(); ++i) f[i] = float(i) - 5.0f;
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int8_t>(i * 8 - 128);
    EXPECT_EQ(run_clip<float>(zvt::f32({11}, f), clip_attrs(2.0f, -1.0f)),
              std::vector<float>(11, -1.0f));
    EXPECT_EQ(run_clip<int8_t>(zvt::make_tensor({33}, ZVELA_INT8, b), clip_attrs(2.0f, -1.0f)),
              std::vector<int8_t>(33, -1));
    EXPECT_EQ(run_clip<int64_t>(zvt::make_tensor<int64_t>({3}, ZVELA_INT64, {-9, 0, 9}),
                                clip_attrs(2.0f, -1.0f)),
              std::vector<int64_t>(3, -1));
}

// A channel-aligned [N, C, H, W] record over `bytes` of storage.
zvela::Tensor aligned_over(void* data, Dims dims, uint32_t dtype, uint8_t pack) {
    return zvt::tensor_over(data, std::move(dims), dtype, 1, pack);
}

// Each plane is clamped up to its H x W stored elements; the padding to the 16-byte step keeps
// what it held and the input is only read.
TEST(Clip, ChannelAlignedPlanes) {
    struct Case {
        uint32_t dtype;
        uint8_t pack;
        Dims dims;
        size_t plane_bytes;  // the 16-byte-aligned step
    };
    const Case cases[] = {
        {ZVELA_FLOAT32, 1, {2, 3, 1, 7}, 32},  // 4 + 3 floats per plane
        {ZVELA_FLOAT32, 4, {1, 2, 3, 1}, 48},  // three 4-lane elements
        {ZVELA_INT8, 1, {1, 3, 3, 5}, 16},     // 8 + 7 bytes
        {ZVELA_INT8, 8, {2, 1, 1, 3}, 32},     // three 8-lane elements
    };
    for (const Case& c : cases) {
        const size_t width = zvt::dtype_width(c.dtype);
        const size_t planes = size_t(c.dims[0]) * c.dims[1];
        const size_t used = size_t(c.dims[2]) * c.dims[3] * c.pack * width;
        std::vector<uint8_t> in(planes * c.plane_bytes), out(in.size(), 0xAB);
        for (size_t i = 0; i < in.size() / width; ++i) {
            const int v = int(i % 11) - 5;
            if (width == 4) {
                const float f = float(v);
                std::memcpy(&in[i * 4], &f, 4);
            } else {
                in[i] = static_cast<uint8_t>(v);
            }
        }
        const std::vector<uint8_t> before = in;
        zvela::Tensor x = aligned_over(in.data(), c.dims, c.dtype, c.pack);
        zvela::Tensor y = aligned_over(out.data(), c.dims, c.dtype, c.pack);
        ASSERT_EQ(zvela::clip_arm(&x, &y, 2.0f, -3.0f), 0) << c.dtype << "/" << int(c.pack);
        EXPECT_EQ(in, before);
        for (size_t p = 0; p < planes; ++p) {
            for (size_t k = 0; k < c.plane_bytes; k += width) {
                const size_t at = p * c.plane_bytes + k;
                SCOPED_TRACE(testing::Message() << c.dtype << "/" << int(c.pack) << " byte " << at);
                if (k >= used) {
                    EXPECT_EQ(out[at], 0xAB);
                    continue;
                }
                const int v = int((at / width) % 11) - 5;
                const int want = std::min(2, std::max(-3, v));
                if (width == 4) {
                    float f;
                    std::memcpy(&f, &out[at], 4);
                    EXPECT_EQ(f, float(want));
                } else {
                    EXPECT_EQ(static_cast<int8_t>(out[at]), want);
                }
            }
        }
    }
    // Channel-aligned int64 is not supported; nothing is written.
    std::vector<int64_t> l(4, 7), lo(4, 9);
    zvela::Tensor x = aligned_over(l.data(), {1, 1, 1, 4}, ZVELA_INT64, 1);
    zvela::Tensor y = aligned_over(lo.data(), {1, 1, 1, 4}, ZVELA_INT64, 1);
    EXPECT_EQ(zvela::clip_arm(&x, &y, 1.0f, 0.0f), ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(lo, std::vector<int64_t>(4, 9));
}

TEST(Clip, ShapeInferenceKeepsShapeAndType) {
    const TensorData x = zvt::make_tensor<int64_t>({2, 3}, ZVELA_INT64, std::vector<int64_t>(6, 1));
    const auto r = clip_model(x, clip_attrs(0, 1)).shapes();
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].dims, (Dims{2, 3}));
    EXPECT_EQ(r.outputs[0].dtype, static_cast<uint32_t>(ZVELA_INT64));
}

TEST(Clip, FailuresStopTheRun) {
    zvt::AbortReturns keep_running;
    const TensorData f = zvt::f32({3}, {1, 2, 3});
    // The record must hold both bounds, or max alone when min comes from an input.
    auto short_rec = clip_model(f, zvt::record_bytes_cut(zvt::ClipAttrs{1.0f, 0.0f}, 4)).run();
    EXPECT_EQ(short_rec.status, ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(short_rec.stage, "executor");
    EXPECT_EQ(
        clip_model(f, zvt::record_bytes_cut(zvt::ClipAttrs{1.0f, 0.0f}, 4), {one<float>(1, 0.0f)})
            .run()
            .status,
        0);
    // Data types other than float32, int8 and int64 in plain layout.
    const TensorData i32 = zvt::make_tensor<int32_t>({3}, ZVELA_INT32, {1, 2, 3});
    EXPECT_EQ(clip_model(i32, clip_attrs(0, 1)).run().status, ZVELA_NOT_SUPPORTED);
    // A bound without an element.
    const TensorData none = zvt::make_tensor<float>({0}, ZVELA_FLOAT32, {});
    EXPECT_EQ(clip_model(f, clip_attrs(0, 1), {none, none}).run().status, ZVELA_SHAPE_DISAGREES);
    // Bounds of float16 or bool cannot be read.
    const std::pair<uint32_t, const char*> bad[] = {{ZVELA_FLOAT16, "do not support Float16!"},
                                                    {ZVELA_BOOL, "do not support this type!"}};
    for (const auto& b : bad) {
        zvt::LogCapture log;
        const TensorData bound = b.first == ZVELA_BOOL
                                     ? zvt::make_tensor<uint8_t>({1}, b.first, {0})
                                     : zvt::make_tensor<uint16_t>({1}, b.first, {0});
        EXPECT_EQ(clip_model(f, clip_attrs(0, 1), {bound, bound}).run().status,
                  ZVELA_NOT_SUPPORTED);
        EXPECT_NE(log.text().find(b.second), std::string::npos) << log.text();
    }
}

TEST(ClipDeathTest, Float16BoundIsFatal) {
    const TensorData f = zvt::f32({3}, {1, 2, 3});
    const TensorData bound = zvt::make_tensor<uint16_t>({1}, ZVELA_FLOAT16, {0});
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            clip_model(f, clip_attrs(0, 1), {bound, bound}).run();
        },
        testing::KilledBySignal(SIGABRT), "do not support Float16!");
}

}  // namespace
