// Setting an input again, as a streaming host does every frame: smaller, larger and equal data in
// a row on one executor give the results of a fresh executor, with no stale bytes of an earlier,
// larger input inside the span the kernels walk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/runner.h"

namespace {

using Dims = std::vector<uint32_t>;

struct Stream {
    const char* what;
    Dims model_dims;
    uint8_t layout;
    std::vector<Dims> frames;  // set one after another on the same executor
};

uint64_t count_of(const Dims& d) {
    uint64_t n = 1;
    for (uint32_t v : d) n *= v;
    return n;
}

// Stored elements of a frame: channels padded to 4 for the grouped layout.
uint64_t stored_of(const Dims& d, uint8_t layout) {
    if (layout != 4) return count_of(d);
    return uint64_t(d[0]) * ((d[1] + 3) / 4 * 4) * d[2] * d[3];
}

class SetInputReuse : public zvt::LibraryTest {};

// Abs walks the whole stored span, so an unzeroed tail left by a larger frame would show as
// non-zero output past the caller's elements.
TEST_F(SetInputReuse, FramesOfChangingSizeGiveFreshResults) {
    const std::vector<Stream> streams = {
        {"dense", {64}, 0, {{10}, {64}, {64}, {1}, {33}}},
        {"grouped channels",
         {1, 4, 2, 2},
         4,
         {{1, 4, 2, 2}, {1, 2, 2, 2}, {1, 3, 2, 2}, {1, 3, 2, 2}}},
    };
    for (const Stream& s : streams) {
        zvt::ModelBuilder b;
        b.input("x", s.model_dims).layout = s.layout;
        b.tensor("y", s.model_dims).layout = s.layout;
        b.node("Abs", {"x"}, {"y"});
        b.output("y");
        const zvt::Bytes model = b.finish();
        zModel* m = nullptr;
        zExecInst* e = nullptr;
        ASSERT_EQ(zModelInitWithOption(&m, model.data(), model.size(), nullptr), 0) << s.what;
        ASSERT_EQ(zCreateExecutor(m, &e), 0) << s.what;
        float next = 1.0f;
        for (size_t f = 0; f < s.frames.size(); ++f) {
            const Dims& d = s.frames[f];
            std::vector<float> v(count_of(d));
            for (float& x : v) x = -(next += 1.0f);
            const zvt::TensorData x = zvt::f32(d, v);
            const zTensor zx = zvt::to_ztensor(x);
            ASSERT_EQ(zSetInput(e, 0, &zx), 0) << s.what << " frame " << f;
            ASSERT_EQ(zForward(e), 0) << s.what << " frame " << f;
            zTensor out{};
            ASSERT_EQ(zGetOutput(e, 0, &out), 0);
            const float* y = static_cast<const float*>(out.data);
            const uint64_t stored = stored_of(d, s.layout);
            for (uint64_t i = 0; i < stored; ++i) {
                const float want = i < v.size() ? std::fabs(v[i]) : 0.0f;
                ASSERT_EQ(y[i], want) << s.what << " frame " << f << " element " << i;
            }
        }
        zReleaseExecutor(e);
        zModelFini(m);
    }
}

}  // namespace
