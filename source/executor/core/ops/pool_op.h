// What MaxPool and AveragePool share: the record checks, the output-shape rule, the workspace
// view and the checks of the plain path.
#pragma once

#include <cstring>
#include <limits>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/pool2d.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

inline PoolAttr read_pool_attr(const NodeDesc* node) {
    PoolAttr a{};
    if (node && node->attrs && node->attr_size >= sizeof(PoolAttr))
        std::memcpy(&a, node->attrs, sizeof(PoolAttr));
    return a;
}

// Zero windows or strides and negative pads cannot be pooled.
inline int check_pool_values(const PoolAttr& a, const char* op) {
    for (int i = 0; i < 2; ++i)
        if (a.kernel_shape[i] == 0 || a.strides[i] == 0 || a.kernel_shape[i] > INT32_MAX ||
            a.strides[i] > INT32_MAX) {
            ZV_ERROR("{}: kernel {}x{} with strides {}x{} cannot be pooled", op, a.kernel_shape[0],
                     a.kernel_shape[1], a.strides[0], a.strides[1]);
            return ZVELA_BAD_ARGUMENT;
        }
    for (int32_t p : a.pads)
        if (p < 0) {
            ZV_ERROR("{}: negative pad {}", op, p);
            return ZVELA_BAD_ARGUMENT;
        }
    return 0;
}

// The output shape of a 2-D pooling record; rank 5 is refused as the record holds two axes.
inline int pool_infer_shape(const PoolAttr& a, TensorDesc** in, int n_in, TensorDesc** out,
                            const char* op) {
    if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
    out[0]->shape = in[0]->shape;
    out[0]->values = nullptr;
    if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
    if (in[0]->shape.rank == 5) return ZVELA_BAD_RANK;
    if (const int rc = check_pool_values(a, op)) return rc;
    const uint32_t pads[4] = {static_cast<uint32_t>(a.pads[0]), static_cast<uint32_t>(a.pads[1]),
                              static_cast<uint32_t>(a.pads[2]), static_cast<uint32_t>(a.pads[3])};
    if (in[0]->shape.rank == 3) {
        // One spatial axis: its begin and end pads are the record's first two.
        const uint32_t p1[2] = {pads[0], pads[1]};
        return pool_output_shape(a.kernel_shape, a.strides, p1, a.ceil_mode != 0, &in[0]->shape,
                                 &out[0]->shape);
    }
    return pool_output_shape(a.kernel_shape, a.strides, pads, a.ceil_mode != 0, &in[0]->shape,
                             &out[0]->shape);
}

// The operator's view of the executor's scratch block: int8, rank 1, the byte count (held at
// the largest 32-bit value for larger blocks) as its one dimension.
inline Tensor workspace_view(void* workspace, int64_t size) {
    Tensor v{};
    v.dtype = kInt8;
    v.shape.rank = 1;
    v.shape.dims[0] =
        size <= 0
            ? 0
            : (size > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size));
    v.data = workspace;
    v.pack = 1;
    v.elem_size = 1;
    return v;
}

// Checks of a forward on any layout: 4-D float32 or int8 input, Y of the same type.
inline int check_pool_tensors(const Tensor* X, const Tensor* Y, const char* op) {
    if (X->shape.rank != 4 || (X->dtype != kFloat32 && X->dtype != kInt8) || Y->dtype != X->dtype) {
        ZV_ERROR("{}: pools 4-D float32 or int8 tensors (input type {} rank {}, output type {})",
                 op, X->dtype, X->shape.rank, Y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    return 0;
}

// The plain path writes N x C planes of the generic output size: Y must hold them.
inline int check_plain_pool(const Tensor* X, const Tensor* Y, const PoolAttr& a, const char* op) {
    const int64_t hp = static_cast<int64_t>(X->shape.dims[2]) + a.pads[0] + a.pads[2];
    const int64_t wp = static_cast<int64_t>(X->shape.dims[3]) + a.pads[1] + a.pads[3];
    if (hp < a.kernel_shape[0] || wp < a.kernel_shape[1]) {
        ZV_ERROR("{}: window {}x{} larger than the padded input {}x{}", op, a.kernel_shape[0],
                 a.kernel_shape[1], hp, wp);
        return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    if (hp > INT32_MAX || wp > INT32_MAX || X->shape.dims[0] > INT32_MAX ||
        X->shape.dims[1] > INT32_MAX)
        return ZVELA_BAD_ARGUMENT;
    const bool ceil = a.ceil_mode != 0;
    const uint64_t oh = static_cast<uint64_t>(
        pool_out_extent(static_cast<int32_t>(hp), a.kernel_shape[0], a.strides[0], ceil));
    const uint64_t ow = static_cast<uint64_t>(
        pool_out_extent(static_cast<int32_t>(wp), a.kernel_shape[1], a.strides[1], ceil));
    const uint64_t need = static_cast<uint64_t>(X->shape.dims[0]) * X->shape.dims[1] * oh * ow *
                          dtype_width(X->dtype);
    if (need > tensor_span_bytes(Y)) {
        ZV_ERROR("{}: output holds {} bytes, the pooled planes need {}", op, tensor_span_bytes(Y),
                 need);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

inline bool is_plain_storage(const Tensor* X) { return X->pack == 1 && X->aligned == 0; }

// The record handling MaxPool and AveragePool share: the record is checked at init and kept for the
// runtime shape query; forward reads it again from the node.
class PoolOperatorBase : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        node_attrs_ = node ? node->attrs : nullptr;
        if (!AttrView(node).require(sizeof(PoolAttr), name())) return ZVELA_BAD_ARGUMENT;
        return check_pool_values(read_pool_attr(node), name());
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        PoolAttr a{};
        if (node_attrs_) std::memcpy(&a, node_attrs_, sizeof(a));
        return pool_infer_shape(a, in, n_in, out, name());
    }

  private:
    const uint8_t* node_attrs_ = nullptr;
};

}  // namespace zvela

namespace zvela {

// The dispatchers of the two operators, for the tests and the benchmark.
int averagepool_arm(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);
int maxpool_arm(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);
int maxpool_plain(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);

}  // namespace zvela
