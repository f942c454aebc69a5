// Double-precision references of the softmax family and the normalisations, shared by their
// suites and the benchmark's correctness check.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/random_data.h"

namespace zvt {

using Dims = std::vector<uint32_t>;

inline uint64_t dims_count(const Dims& d, size_t begin = 0, size_t end = ~size_t(0)) {
    uint64_t n = 1;
    for (size_t i = begin; i < d.size() && i < end; ++i) n *= d[i];
    return n;
}

// Rows of `inner` values: softmax (log = false) or log-softmax of each.
inline std::vector<double> ref_softmax(const std::vector<float>& x, uint64_t inner, bool log) {
    std::vector<double> y(x.size());
    for (uint64_t r = 0; inner && r < x.size() / inner; ++r) {
        const float* v = x.data() + r * inner;
        double m = v[0];
        for (uint64_t k = 1; k < inner; ++k) m = std::max(m, double(v[k]));
        double s = 0;
        for (uint64_t k = 0; k < inner; ++k) s += std::exp(double(v[k]) - m);
        for (uint64_t k = 0; k < inner; ++k)
            y[r * inner + k] =
                log ? (double(v[k]) - m) - std::log(s) : std::exp(double(v[k]) - m) / s;
    }
    return y;
}

// Rows of w values normalised by their own mean and variance, then scaled and shifted (an empty
// bias adds nothing). `one_pass` uses E[x^2] - E[x]^2, as the layer-norm node of exported graphs
// does; both are the same number in exact arithmetic.
inline std::vector<double> ref_row_norm(const std::vector<float>& x, uint64_t w,
                                        const std::vector<float>& scale,
                                        const std::vector<float>& bias, double eps) {
    std::vector<double> y(x.size());
    for (uint64_t r = 0; r < x.size() / w; ++r) {
        const float* v = x.data() + r * w;
        double mean = 0, var = 0;
        for (uint64_t k = 0; k < w; ++k) mean += v[k];
        mean /= double(w);
        for (uint64_t k = 0; k < w; ++k) var += (v[k] - mean) * (v[k] - mean);
        var /= double(w);
        const double sd = std::sqrt(var + eps);
        for (uint64_t k = 0; k < w; ++k)
            y[r * w + k] = (v[k] - mean) / sd * scale[scale.size() == 1 ? 0 : k] +
                           (bias.empty() ? 0.0 : double(bias[bias.size() == 1 ? 0 : k]));
    }
    return y;
}

// Per-channel affine from stored statistics over planes [N, C, plane].
inline std::vector<double> ref_batch_norm(const std::vector<float>& x, uint64_t c_count,
                                          uint64_t plane, const std::vector<float>& scale,
                                          const std::vector<float>& b,
                                          const std::vector<float>& mean,
                                          const std::vector<float>& var, double eps) {
    std::vector<double> y(x.size());
    for (uint64_t i = 0; i < x.size(); ++i) {
        const uint64_t c = i / plane % c_count;
        y[i] = (x[i] - double(mean[c])) / std::sqrt(double(var[c]) + eps) * scale[c] + b[c];
    }
    return y;
}

// Planes [N, C, plane] each normalised by its own statistics (channel c's scale and bias).
inline std::vector<double> ref_instance_norm(const std::vector<float>& x, uint64_t c_count,
                                             uint64_t plane, const std::vector<float>& scale,
                                             const std::vector<float>& b, double eps) {
    std::vector<double> y(x.size());
    for (uint64_t p = 0; p < x.size() / plane; ++p) {
        const uint64_t c = p % c_count;
        const std::vector<float> row(x.begin() + p * plane, x.begin() + (p + 1) * plane);
        const std::vector<double> r = ref_row_norm(row, plane, {scale[c]}, {b[c]}, eps);
        std::copy(r.begin(), r.end(), y.begin() + p * plane);
    }
    return y;
}

// Vectors of n values at stride inner, divided by their L1 or L2 norm.
inline std::vector<double> ref_lp_norm(const std::vector<float>& x, uint64_t n, uint64_t inner,
                                       int p) {
    std::vector<double> y(x.size());
    for (uint64_t o = 0; o < x.size() / (n * inner); ++o)
        for (uint64_t i = 0; i < inner; ++i) {
            double s = 0;
            for (uint64_t k = 0; k < n; ++k) {
                const double v = x[(o * n + k) * inner + i];
                s += p == 1 ? std::fabs(v) : v * v;
            }
            if (p == 2) s = std::sqrt(s);
            for (uint64_t k = 0; k < n; ++k)
                y[(o * n + k) * inner + i] = x[(o * n + k) * inner + i] / s;
        }
    return y;
}

// Local response normalisation over [N, C, plane]: the window of channel c is
// [c - (size - 1) / 2, c + size / 2] clipped to the image.
inline std::vector<double> ref_lrn(const std::vector<float>& x, uint64_t c_count, uint64_t plane,
                                   double alpha, double beta, double bias, int size) {
    std::vector<double> y(x.size());
    const int64_t cc = static_cast<int64_t>(c_count);
    for (uint64_t i = 0; i < x.size(); ++i) {
        const int64_t c = int64_t(i / plane % c_count), img = int64_t(i / (plane * c_count));
        const uint64_t h = i % plane;
        double s = 0;
        for (int64_t q = std::max<int64_t>(0, c - (size - 1) / 2);
             q <= std::min<int64_t>(cc - 1, c + size / 2); ++q) {
            const double v = x[(uint64_t(img) * c_count + uint64_t(q)) * plane + h];
            s += v * v;
        }
        y[i] = x[i] / std::pow(bias + alpha / size * s, beta);
    }
    return y;
}

// Each channel of [N, C, plane] by its mean and standard deviation over N and the plane.
inline std::vector<double> ref_mvn(const std::vector<float>& x, uint64_t n_count, uint64_t c_count,
                                   uint64_t plane) {
    std::vector<double> y(x.size());
    for (uint64_t c = 0; c < c_count; ++c) {
        double s = 0, s2 = 0;
        for (uint64_t n = 0; n < n_count; ++n)
            for (uint64_t h = 0; h < plane; ++h) {
                const double v = x[(n * c_count + c) * plane + h];
                s += v;
                s2 += v * v;
            }
        const double cnt = double(n_count * plane), mean = s / cnt;
        const double sd = std::sqrt(std::max(0.0, s2 / cnt - mean * mean)) + 1e-9;
        for (uint64_t n = 0; n < n_count; ++n)
            for (uint64_t h = 0; h < plane; ++h) {
                const uint64_t i = (n * c_count + c) * plane + h;
                y[i] = (x[i] - mean) / sd;
            }
    }
    return y;
}

// |got - want| within `ulps` float32 steps of `magnitude` (the size of the terms that formed the
// value, which bounds the rounding of the float computation).
inline bool near_ulps(float got, double want, double magnitude, double ulps) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want)) return got == want;
    return std::fabs(double(got) - want) <= ulps * 1.2e-7 * std::max(magnitude, 1e-30);
}

}  // namespace zvt
