// The limits a benchmark holds its kernels against, measured in the same process: absolute rates
// drift from run to run on shared machines, ratios taken in one run do not.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "ops/arm/neon.h"

namespace zvb {

// CPU seconds of the calling thread: Google Benchmark's rates are per CPU second too, so a limit
// measured this way compares with them also while other processes load the machine.
inline double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// GFLOP/s of one core issuing four-lane fused multiply-adds, through the same NEON layer the
// kernels use. The chains must cover the FMA latency times the FMA pipes (4 x 2 on the cores we
// target) and, with the two operands, still fit the vector register file: a chain that spills
// measures store-to-load forwarding instead. 16 registers (x86-64-v3) hold 12 chains; AArch64
// and EVEX-encoded x86 have 32.
inline double fma_peak_gflops(long iters = 1 << 22) {
#if defined(__aarch64__) || defined(__AVX512VL__)
    constexpr int kChains = 16;
#else
    constexpr int kChains = 12;
#endif
    float32x4_t acc[kChains];
    for (int c = 0; c < kChains; ++c) acc[c] = vdupq_n_f32(0.001f * c);
    const float32x4_t a = vdupq_n_f32(0.999999f), b = vdupq_n_f32(1e-7f);
    double best = 0;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = cpu_seconds();
        for (long i = 0; i < iters; ++i) {
            // Unrolled so every chain stays in a register.
#pragma GCC unroll 16
            for (int c = 0; c < kChains; ++c) acc[c] = vfmaq_f32(b, acc[c], a);
            // Keeps the chains in registers and the loop from being folded away.
            __asm__ volatile("" : "+r"(i));
        }
        const double s = cpu_seconds() - t0;
        const double g = 8.0 * kChains * iters / s * 1e-9;
        if (g > best) best = g;
    }
    float sink = 0;
    for (int c = 0; c < kChains; ++c) sink += vgetq_lane_f32(acc[c], 0);
    __asm__ volatile("" : : "g"(sink));
    return best;
}

// CPU seconds of the fastest of five calls of f.
inline double seconds_per_call(const std::function<void()>& f) {
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = cpu_seconds();
        f();
        best = std::min(best, cpu_seconds() - t0);
    }
    return best;
}

// The FMA peak measured once per process: every benchmark of the program holds its rate against
// the same figure.
inline double fma_peak() {
    static const double peak = fma_peak_gflops();
    return peak;
}

// Bytes per second of a memcpy of `bytes` between two buffers (best of several passes).
inline double copy_rate(size_t bytes) {
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    const int passes = bytes < (1u << 20) ? 2000 : bytes < (64u << 20) ? 20 : 4;
    double best = 0;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = cpu_seconds();
        for (int p = 0; p < passes; ++p) {
            std::memcpy(b.data(), a.data(), bytes);
            __asm__ volatile("" : : "g"(b.data()) : "memory");
        }
        const double s = cpu_seconds() - t0;
        const double r = static_cast<double>(bytes) * passes / s;
        if (r > best) best = r;
    }
    return best;
}

}  // namespace zvb
