// Runtime records shared by the executor and every operator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dtype.h"
#include "layout.h"
#include "zvela_asr.h"

namespace zvela {

using ::ShapeBlock;
using ::zTensor;

constexpr int kMaxRank = 7;

// The executor's runtime tensor (72 bytes). Operators get pointers to these and never own data.
struct Tensor {
    uint16_t reserved0;
    uint16_t reserved1;
    uint16_t dtype;
    uint8_t is_const;
    const char* name;
    float scale;
    uint32_t model_field;
    ShapeBlock shape;
    void* data;
    uint8_t layout;
    uint8_t pack;
    uint8_t elem_size;
    uint8_t aligned;
};

// Shape-inference record (48 bytes). `values` points at int32 values published at inference time.
struct TensorDesc {
    ShapeBlock shape;
    int32_t* values;
    uint32_t dtype;
    uint8_t aux;
    uint8_t values_known;
};

// Node record handed to init and forward (16 bytes).
struct NodeDesc {
    const uint8_t* attrs;
    uint32_t attr_size;
    uint16_t n_in;
    uint16_t n_out;
};

static_assert(sizeof(ShapeBlock) == 32, "ShapeBlock layout");
static_assert(sizeof(Tensor) == 72, "Tensor layout");
static_assert(offsetof(Tensor, dtype) == 4 && offsetof(Tensor, is_const) == 6, "Tensor layout");
static_assert(offsetof(Tensor, name) == 8 && offsetof(Tensor, scale) == 16, "Tensor layout");
static_assert(offsetof(Tensor, model_field) == 20 && offsetof(Tensor, shape) == 24,
              "Tensor layout");
static_assert(offsetof(Tensor, data) == 56 && offsetof(Tensor, layout) == 64, "Tensor layout");
static_assert(offsetof(Tensor, pack) == 65 && offsetof(Tensor, elem_size) == 66, "Tensor layout");
static_assert(offsetof(Tensor, aligned) == 67, "Tensor layout");
static_assert(sizeof(TensorDesc) == 48, "TensorDesc layout");
static_assert(offsetof(TensorDesc, values) == 32 && offsetof(TensorDesc, dtype) == 40,
              "TensorDesc layout");
static_assert(offsetof(TensorDesc, aux) == 44 && offsetof(TensorDesc, values_known) == 45,
              "TensorDesc layout");
static_assert(sizeof(NodeDesc) == 16, "NodeDesc layout");
static_assert(offsetof(NodeDesc, attr_size) == 8 && offsetof(NodeDesc, n_in) == 12,
              "NodeDesc layout");
static_assert(offsetof(NodeDesc, n_out) == 14, "NodeDesc layout");
static_assert(sizeof(zTensor) == 56, "zTensor layout");
static_assert(offsetof(zTensor, dtype) == 10 && offsetof(zTensor, scale) == 16, "zTensor layout");
static_assert(offsetof(zTensor, shape) == 20, "zTensor layout");

}  // namespace zvela

struct zOption;

namespace zvela {

// The abstract operator. Slot order matters: name, init, infer_shape, forward, release,
// destructors.
class zOperatorAPI {
  public:
    virtual const char* name() const = 0;
    virtual int init(const NodeDesc* node, Tensor** io, int count, const zOption* option) = 0;
    virtual int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out,
                            uint64_t* extra) = 0;
    virtual int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                        int64_t workspace_size) = 0;
    virtual void release() {}
    virtual ~zOperatorAPI() = default;
};

}  // namespace zvela
