/*
 * Runs an elementwise operation with broadcasting on exactly two inputs, for float32, int8 or
 * int64. The PairwiseKernel supplies the element function, the identity value and the name used in
 * messages. Types, input count and output shape are checked first; then the output is filled with
 * the identity, and the broadcast loop for the type runs over it.
 */
#include <algorithm>

#include "log.h"
#include "ops/arm/arith_arm.h"
#include "ops/arm/max_min_mean.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// T has to match the element type of out, because the data pointer is cast without a check.
template <class T>
void fill(Tensor* out, T v) {
    // The element count of the output's shape, bounded by what its storage holds.
    const uint64_t n = std::min(shape_count(&out->shape), tensor_count(out));
    std::fill_n(static_cast<T*>(out->data), n, v);
}

}  // namespace

// The fill writes to out before the inputs are read, so out must not share storage with either of
// them.
int pairwise_arm(const PairwiseKernel& k, const Tensor* const* io, int n_in, Tensor* out) {
    if (out->dtype != kFloat32 && out->dtype != kInt8 && out->dtype != kInt64) {
        ZV_FATAL("{}: Unsupported type!", k.op);
        return ZVELA_NOT_SUPPORTED;
    }
    if (n_in != 2) {
        ZV_ERROR("{} takes 2 inputs, got {}", k.op, n_in);
        return ZVELA_WRONG_INPUT_COUNT;
    }
    const Tensor* a = io[0];
    const Tensor* b = io[1];
    // One element loop reads all three tensors, so they must share one width and meaning.
    if (b->dtype != a->dtype || out->dtype != a->dtype) {
        ZV_ERROR("{}: element types {}, {} and output {} differ", k.op, a->dtype, b->dtype,
                 out->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    const int rc = check_binary_output(a, b, out);
    // Leaves before the fill, so a refused shape does not disturb the output's contents.
    if (rc != 0) return rc;
    switch (out->dtype) {
        case kFloat32:
            fill(out, k.f32_identity);
            return broadcast_binary_f32(static_cast<const float*>(a->data), &a->shape,
                                        static_cast<const float*>(b->data), &b->shape,
                                        static_cast<float*>(out->data), k.f32, nullptr);
        case kInt8:
            fill(out, k.i8_identity);
            // An operation may come without an int8 function; the switch is then left for the
            // error below, with the output already holding the identity.
            if (!k.i8) break;
            return broadcast_binary_i8(static_cast<const int8_t*>(a->data), &a->shape,
                                       static_cast<const int8_t*>(b->data), &b->shape,
                                       static_cast<int8_t*>(out->data), k.i8);
        // Only int64 gets here, as the first check turned away everything else.
        default:
            fill(out, k.i64_identity);
            if (!k.i64) break;
            broadcast_generic(
                BroadcastAxes(&a->shape, &b->shape), static_cast<const int64_t*>(a->data),
                static_cast<const int64_t*>(b->data), static_cast<int64_t*>(out->data), k.i64);
            return 0;
    }
    ZV_ERROR("{} does not compute element type {}", k.op, a->dtype);
    return ZVELA_NOT_SUPPORTED;
}

}  // namespace zvela
