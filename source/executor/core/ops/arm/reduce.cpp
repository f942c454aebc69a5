/*
 * Folds each output element's slice of a float32 tensor to one value. reduce_arm checks types,
 * axes and sizes, then takes one of three paths by the flags from reduce_axes: contiguous slices
 * are folded row by row, slices already interleaved in storage are folded where they lie, and
 * other layouts are first copied into the workspace by reduce_permute. The last two paths share
 * fold_columns, which takes four outputs at a time through fold_lanes where the kind allows it and
 * leaves the rest to the scalar reduce_slice.
 */
#include "ops/arm/reduce.h"

#include <cmath>

#include "log.h"
#include "ops/arm/lane_sum.h"
#include "ops/arm/neon.h"
#include "ops/arm/reduce_permute.h"
#include "ops/data_movement.h"

namespace zvela {
namespace {

constexpr float kLargest = 3.4028235e38f;

// Left fold in index order, with the stride counted in floats; n of 0 returns the start value.
// Float addition depends on order, and fold_lanes matches this one bit for bit, so both must
// change together.
template <class Step>
float fold(const float* b, int64_t stride, int64_t n, float s, Step step) {
    for (int64_t j = 0; j < n; ++j) s = step(s, b[j * stride]);
    return s;
}

// The product of two floats is exact in double, so only the addition and the narrowing round. The
// running sum is still a float between steps.
float sum_of_squares(const float* b, int64_t stride, int64_t n) {
    return fold(b, stride, n, 0.0f, [](float s, float v) {
        return static_cast<float>(static_cast<double>(v) * static_cast<double>(v) +
                                  static_cast<double>(s));
    });
}

// The plain sum of exponentials where it is finite and non-zero; otherwise the sum shifted by the
// slice maximum, which stays finite for large inputs and exact for very negative ones.
float log_sum_exp(const float* b, int64_t stride, int64_t n) {
    const float s = fold(b, stride, n, 0.0f, [](float s, float v) { return s + std::exp(v); });
    // {100, 100} overflows s to infinity and {-200, -200} underflows it to 0; both go on to the
    // shifted sum, where t is 2 and the results are about 100.693 and -199.307.
    if (s > 0.0f && std::isfinite(s)) return std::log(s);
    const float m = fold(b, stride, n, -INFINITY, [](float m, float v) { return v > m ? v : m; });
    // With m infinite, v - m could be inf - inf, a NaN. log(s) already has the limit: -inf when
    // every value is -inf and s is 0.
    if (!std::isfinite(m)) return std::log(s);
    const float t = fold(b, stride, n, 0.0f, [m](float s, float v) { return s + std::exp(v - m); });
    return m + std::log(t);
}

// The default branch of fold_lanes sums, so a kind listed here without a case there would come out
// as a plain sum.
bool has_lanes(ReduceKind k) {
    return k == ReduceKind::Sum || k == ReduceKind::Mean || k == ReduceKind::Max ||
           k == ReduceKind::Min || k == ReduceKind::Prod || k == ReduceKind::L1;
}

// Four neighbouring output positions at once: lane q folds slice i + q in the slice's own order,
// so every lane gives the scalar fold's bits.
float32x4_t fold_lanes(ReduceKind kind, const float* b, int64_t stride, int64_t n) {
    float32x4_t s;
    switch (kind) {
        case ReduceKind::Max:
            s = vdupq_n_f32(-kLargest);
            for (int64_t j = 0; j < n; ++j) {
                const float32x4_t v = vld1q_f32(b + j * stride);
                // Keeps s only where v < s, the same choice as the scalar lambda, so ties and NaN
                // select v in both.
                s = vbslq_f32(vcltq_f32(v, s), s, v);
            }
            return s;
        case ReduceKind::Min:
            s = vdupq_n_f32(kLargest);
            for (int64_t j = 0; j < n; ++j) {
                const float32x4_t v = vld1q_f32(b + j * stride);
                s = vbslq_f32(vcgtq_f32(v, s), s, v);
            }
            return s;
        case ReduceKind::Prod:
            s = vdupq_n_f32(1.0f);
            for (int64_t j = 0; j < n; ++j) s = vmulq_f32(s, vld1q_f32(b + j * stride));
            return s;
        case ReduceKind::L1:
            s = vdupq_n_f32(0.0f);
            for (int64_t j = 0; j < n; ++j) s = vaddq_f32(s, vabsq_f32(vld1q_f32(b + j * stride)));
            return s;
        default:
            s = vdupq_n_f32(0.0f);
            for (int64_t j = 0; j < n; ++j) s = vaddq_f32(s, vld1q_f32(b + j * stride));
            if (kind == ReduceKind::Mean) s = vdivq_f32(s, vdupq_n_f32(static_cast<float>(n)));
            return s;
    }
}

// Output element i folds base[i + j * kept].
void fold_columns(ReduceKind kind, const float* base, int64_t kept, int64_t reduced, float* out) {
    // With kept = 6 the lanes give outputs 0 to 3 and the scalar loop 4 and 5. The bound i + 4 <=
    // kept keeps each four-float load inside one row of kept values.
    int64_t i = 0;
    if (has_lanes(kind))
        for (; i + 4 <= kept; i += 4) vst1q_f32(out + i, fold_lanes(kind, base + i, kept, reduced));
    for (; i < kept; ++i) out[i] = reduce_slice(kind, base + i, kept, reduced);
}

}  // namespace

float reduce_slice(ReduceKind kind, const float* b, int64_t stride, int64_t n) {
    switch (kind) {
        case ReduceKind::LogSum:
            return std::log(fold(b, stride, n, 0.0f, [](float s, float v) { return s + v; }));
        case ReduceKind::LogSumExp:
            return log_sum_exp(b, stride, n);
        case ReduceKind::Max:
            return fold(b, stride, n, -kLargest, [](float m, float v) { return v < m ? m : v; });
        case ReduceKind::Min:
            return fold(b, stride, n, kLargest, [](float m, float v) { return v > m ? m : v; });
        case ReduceKind::Prod:
            return fold(b, stride, n, 1.0f, [](float p, float v) { return p * v; });
        case ReduceKind::SumSquare:
            return sum_of_squares(b, stride, n);
        case ReduceKind::L1:
            return fold(b, stride, n, 0.0f, [](float s, float v) { return s + std::fabs(v); });
        case ReduceKind::L2:
            return std::sqrt(sum_of_squares(b, stride, n));
        case ReduceKind::Mean:
            return fold(b, stride, n, 0.0f, [](float s, float v) { return s + v; }) /
                   static_cast<float>(n);
        case ReduceKind::Sum:
        default:
            return fold(b, stride, n, 0.0f, [](float s, float v) { return s + v; });
    }
}

int reduce_arm(ReduceKind kind, const Tensor* input, Tensor* output, void* workspace,
               int64_t workspace_size, const ReduceAttr& attr) {
    if (input->dtype != kFloat32 || output->dtype != kFloat32) {
        ZV_ERROR("Reduce: float32 only, got {} and {}", input->dtype, output->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    ReduceAxes ax;
    if (const int rc = reduce_axes(input->shape, attr.axes, attr.count, &ax)) {
        ZV_ERROR("Reduce: bad axis list of {} entries for rank {}", attr.count, input->shape.rank);
        return rc;
    }
    // kept is also 0 when a reduced extent is 0, so an empty reduction returns here with the
    // output unwritten.
    if (ax.kept == 0) return 0;
    const uint64_t total = static_cast<uint64_t>(ax.kept) * ax.reduced_count;
    if (const int rc = check_fits(input, total * 4, "Reduce")) return rc;
    if (const int rc = check_fits(output, ax.kept * 4, "Reduce")) return rc;
    const float* x = static_cast<const float*>(input->data);
    float* y = static_cast<float*>(output->data);
    const int64_t red = ax.reduced_count;
    // Both flags hold when every axis is reduced, and this path then wins. Shape [2, 3, 4] over
    // axis 2 has kept 6 and red 4, so row i starts at x + 4i.
    if (ax.trailing) {
        for (int64_t i = 0; i < ax.kept; ++i) {
            const float* row = x + i * red;
            if (kind == ReduceKind::Sum)
                y[i] = row_sum(row, static_cast<uint64_t>(red));
            else if (kind == ReduceKind::Mean)
                y[i] = row_sum(row, static_cast<uint64_t>(red)) / static_cast<float>(red);
            else
                y[i] = reduce_slice(kind, row, 1, red);
        }
        return 0;
    }
    if (ax.in_place) {
        fold_columns(kind, x, ax.kept, red, y);
        return 0;
    }
    // The sign is tested first because a negative size cast to uint64_t would turn huge and pass
    // the comparison. Shape [2, 3, 4] over axis 1 needs 24 * 4 = 96 bytes.
    if (workspace_size < 0 || static_cast<uint64_t>(workspace_size) < total * 4 || !workspace) {
        SPDLOG_CRITICAL("Reduce: workspace of {} bytes, needs {}", workspace_size, total * 4);
        return ZVELA_BAD_ARGUMENT;
    }
    int64_t kept = 0, reduced = 0;
    reduce_permute(input, workspace, &kept, &reduced, attr.axes, attr.count);
    fold_columns(kind, static_cast<const float*>(workspace), kept, reduced, y);
    return 0;
}

}  // namespace zvela
