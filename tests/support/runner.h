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

// A zero-filled tensor of the given shape and type.
inline TensorData zeros(std::vector<uint32_t> dims, uint32_t dtype = ZVELA_FLOAT32) {
    TensorData t;
    uint64_t n = 1;
    for (uint32_t d : dims) n *= d;
    t.dims = std::move(dims);
    t.dtype = dtype;
    t.data.resize(n * dtype_width(dtype));
    return t;
}

// The library initialised for its lifetime, with `open` loading a model, creating its executor
// and setting the inputs in order (`stage` names the step that failed).
struct Session {
    zModel* model = nullptr;
    zExecInst* exec = nullptr;
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    int open(const Bytes& bytes, const std::vector<TensorData>& inputs, std::string& stage);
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
