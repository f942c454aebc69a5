// Runs built models through the exported C interface and collects their outputs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/model_builder.h"
#include "zvela_asr.h"

namespace zvt {

struct TensorData {
    std::vector<uint32_t> dims;
    uint32_t dtype = ZVELA_FLOAT32;
    float scale = 0.0f;
    Bytes data;

    template <class T>
    std::vector<T> as() const {
        std::vector<T> v(data.size() / sizeof(T));
        if (!v.empty()) std::memcpy(v.data(), data.data(), v.size() * sizeof(T));
        return v;
    }
};

template <class T>
TensorData make_tensor(std::vector<uint32_t> dims, uint32_t dtype, const std::vector<T>& values) {
    TensorData t;
    t.dims = std::move(dims);
    t.dtype = dtype;
    t.data.resize(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(t.data.data(), values.data(), t.data.size());
    return t;
}

inline TensorData f32(std::vector<uint32_t> dims, const std::vector<float>& v) {
    return make_tensor(std::move(dims), ZVELA_FLOAT32, v);
}

struct RunResult {
    int status = 0;     // first non-zero status, 0 when every step passed
    std::string stage;  // the step that failed
    std::vector<TensorData> outputs;
};

// Initialise, load, create an executor, set inputs in order, run `passes` times and copy every
// output (its data spans the shape's element count at the output type's width).
RunResult run_model(const Bytes& model, const std::vector<TensorData>& inputs, int passes = 1);

// Runtime output shapes of every output for the given inputs (no forward pass).
struct ShapeResult {
    int status = 0;
    std::vector<ShapeBlock> shapes;
};
ShapeResult infer_shapes(const Bytes& model, const std::vector<TensorData>& inputs);

zTensor to_ztensor(const TensorData& t);
std::vector<uint32_t> dims_of(const ShapeBlock& s);

// Fixture keeping the library initialised for a test.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(zInitialize(), 0); }
    void TearDown() override { zUninitialize(); }
};

}  // namespace zvt
