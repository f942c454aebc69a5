/*
 * Chooses between two operands element by element under a byte condition, broadcasting all three.
 * where_arm validates types, shapes and sizes and derives the element width; where_select turns
 * that width into an unsigned integer type and runs the select loop. Values move as raw 4- or
 * 8-byte patterns, so float32 data is copied without float arithmetic.
 */
#include "ops/arm/where.h"

#include "log.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// Walks the output linearly while off[] holds the current element offset into cond, x and y, in
// that order. Offsets are updated step by step instead of being recomputed from the index.
template <class T>
void select(const uint8_t* cond, const T* x, const T* y, T* out, const ShapeBlock* const* shapes,
            const ShapeBlock& os) {
    const int rank = static_cast<int>(os.rank);
    int64_t ext[3][kMaxRank], stride[3][kMaxRank];
    for (int j = 0; j < 3; ++j) {
        const int r = static_cast<int>(shapes[j]->rank);
        int64_t s = 1;
        for (int k = rank - 1; k >= 0; --k) {
            // Shapes are aligned at their last axis, and missing leading axes count as extent 1.
            // For an output of rank 3 and an operand of rank 2, k = 0 gives kk = -1 and extent 1,
            // while k = 2 reads dims[1].
            const int kk = k - (rank - r);
            ext[j][k] = kk >= 0 ? shapes[j]->dims[kk] : 1;
            stride[j][k] = s;
            s *= ext[j][k];
        }
    }
    const uint64_t total = shape_count(&os);
    int64_t idx[kMaxRank] = {};
    int64_t off[3] = {};
    for (uint64_t i = 0; i < total; ++i) {
        out[i] = cond[off[0]] ? x[off[1]] : y[off[2]];
        // Odometer step from the innermost axis; an operand of extent 1 stays on the axis.
        for (int k = rank - 1; k >= 0; --k) {
            const bool wrap = ++idx[k] == os.dims[k];
            for (int j = 0; j < 3; ++j) {
                if (ext[j][k] == 1) continue;
                // On a wrap the operand goes back to the start of this axis before the next outer
                // one advances: extent 3 with stride 1 moves +1, +1, then -2.
                off[j] += wrap ? -stride[j][k] * (ext[j][k] - 1) : stride[j][k];
            }
            if (!wrap) break;
            idx[k] = 0;
        }
    }
}

}  // namespace

void where_select(const uint8_t* cond, const void* x, const void* y, void* out,
                  const ShapeBlock* cs, const ShapeBlock* xs, const ShapeBlock* ys, size_t width) {
    ShapeBlock os{};
    // The second call folds ys into the first result, with os as both input and output. A failure
    // returns silently, so callers needing a status must check the shapes beforehand, as where_arm
    // does.
    if (broadcast_shape(cs, xs, &os) != 0 || broadcast_shape(&os, ys, &os) != 0) return;
    const ShapeBlock* shapes[3] = {cs, xs, ys};
    if (width == 8)
        select(cond, static_cast<const uint64_t*>(x), static_cast<const uint64_t*>(y),
               static_cast<uint64_t*>(out), shapes, os);
    else
        select(cond, static_cast<const uint32_t*>(x), static_cast<const uint32_t*>(y),
               static_cast<uint32_t*>(out), shapes, os);
}

int where_arm(const Tensor* cond, const Tensor* x, const Tensor* y, Tensor* out) {
    const size_t width = x->dtype == kFloat32 ? 4 : x->dtype == kInt64 ? 8 : 0;
    if (width == 0) {
        ZV_ERROR("Where does not support element type {}", x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (y->dtype != x->dtype || out->dtype != x->dtype) {
        ZV_ERROR("Where: X, Y and output types {}, {} and {} differ", x->dtype, y->dtype,
                 out->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    ShapeBlock os{};
    if (broadcast_shape(&cond->shape, &x->shape, &os) != 0 ||
        broadcast_shape(&os, &y->shape, &os) != 0) {
        ZV_ERROR("Where: shapes of {}, {} and {} do not broadcast", cond->name, x->name, y->name);
        return ZVELA_NOT_BROADCASTABLE;
    }
    const uint64_t need = shape_count(&os);
    // The condition takes one byte per element, so its element count compares directly with a byte
    // span.
    if (need > tensor_count(out) || shape_count(&cond->shape) > tensor_span_bytes(cond)) {
        ZV_ERROR("Where: output {} holds {} elements, {} needed", out->name, tensor_count(out),
                 need);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (need == 0) return 0;
    where_select(static_cast<const uint8_t*>(cond->data), x->data, y->data, out->data, &cond->shape,
                 &x->shape, &y->shape, width);
    return 0;
}

}  // namespace zvela
