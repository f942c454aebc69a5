/*
 * Computes a running sum along one axis of a dense tensor. The entry point checks type, axis and
 * buffer sizes, then views the shape as outer blocks of L steps by inner neighbouring lines. The
 * scan walks each line on its own, so no sum crosses from one line to another, and float lines go
 * four at a time while at least four remain.
 */
#include "ops/arm/cumsum.h"

#include <type_traits>

#include "ops/arm/neon.h"
#include "ops/data_movement.h"

namespace zvela {
namespace {

// One line of L elements at stride `step` (negative when reversed), from its first element in
// scan order; every sum is built from the element just written.
template <class T>
void scan_line(const T* x, T* y, uint64_t L, int64_t step, bool exclusive) {
    // An exclusive scan reads x[at - step] after y[at - step] is written, so x and y must not
    // overlap there; an inclusive one can run in place.
    y[0] = exclusive ? T(0) : x[0];
    for (uint64_t t = 1; t < L; ++t) {
        const int64_t at = static_cast<int64_t>(t) * step;
        y[at] = y[at - step] + x[exclusive ? at - step : at];
    }
}

// Four neighbouring lines at once; lane additions are the scalar ones.
void scan_lines4(const float* x, float* y, uint64_t L, int64_t step, bool exclusive) {
    vst1q_f32(y, exclusive ? vdupq_n_f32(0.0f) : vld1q_f32(x));
    for (uint64_t t = 1; t < L; ++t) {
        const int64_t at = static_cast<int64_t>(t) * step;
        vst1q_f32(y + at,
                  vaddq_f32(vld1q_f32(y + at - step), vld1q_f32(x + (exclusive ? at - step : at))));
    }
}

template <class T>
void scan(const T* x, T* y, uint64_t outer, uint64_t L, uint64_t inner, CumSumFlags f) {
    const int64_t step = f.reverse ? -static_cast<int64_t>(inner) : static_cast<int64_t>(inner);
    for (uint64_t o = 0; o < outer; ++o) {
        const uint64_t first = o * L * inner + (f.reverse ? (L - 1) * inner : 0);
        uint64_t j = 0;
        if constexpr (std::is_same<T, float>::value)
            for (; j + 4 <= inner; j += 4)
                scan_lines4(x + first + j, y + first + j, L, step, f.exclusive);
        for (; j < inner; ++j) scan_line(x + first + j, y + first + j, L, step, f.exclusive);
    }
}

}  // namespace

int cumsum_arm(const Tensor* x, const Tensor* axis, Tensor* y, CumSumFlags flags) {
    const uint32_t w = x->dtype == kFloat32 || x->dtype == kInt32 || x->dtype == kUInt32 ? 4
                       : x->dtype == kInt64 || x->dtype == kUInt64                       ? 8
                                                                                         : 0;
    if (w == 0) {
        ZV_FATAL(" do not support !");
        return ZVELA_NOT_SUPPORTED;
    }
    if (index_count(axis) < 1) {
        ZV_ERROR("CumSum: the axis must be a non-empty int32 or int64 tensor");
        return ZVELA_SHAPE_DISAGREES;
    }
    const int r = static_cast<int>(x->shape.rank);
    int64_t a = static_cast<int32_t>(index_at(axis, 0));
    // Axis -1 at rank 3 becomes 2. A rank 0 tensor fails the next test for every axis.
    if (a < 0) a += r;
    if (a < 0 || a >= r || r > kMaxRank) {
        ZV_ERROR("CumSum: axis {} outside rank {}", static_cast<int32_t>(index_at(axis, 0)), r);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    const uint64_t outer = shape_count_range(&x->shape, 0, static_cast<int>(a));
    const uint64_t L = x->shape.dims[a];
    const uint64_t inner = shape_count_range(&x->shape, static_cast<int>(a) + 1, r);
    const uint64_t n = outer * L * inner;
    if (const int rc = check_fits(x, n * w, "CumSum")) return rc;
    if (const int rc = check_fits(y, n * w, "CumSum")) return rc;
    // Past this point L is at least 1, which the first write of a line and the L - 1 of a reverse
    // scan rely on.
    if (n == 0) return 0;
    // Signed integers are summed as unsigned of the same width: the bits are the same, and
    // overflow wraps instead of being undefined.
    if (x->dtype == kFloat32)
        scan(static_cast<const float*>(x->data), static_cast<float*>(y->data), outer, L, inner,
             flags);
    else if (w == 4)
        scan(static_cast<const uint32_t*>(x->data), static_cast<uint32_t*>(y->data), outer, L,
             inner, flags);
    else
        scan(static_cast<const uint64_t*>(x->data), static_cast<uint64_t*>(y->data), outer, L,
             inner, flags);
    return 0;
}

}  // namespace zvela
