// Fixed-shape plain pooling kernels. Each walks the rows of a padded plane and computes whole
// vectors of outputs, then the leftover outputs of a row one at a time.
#include <algorithm>

#include "ops/arm/neon.h"
#include "ops/arm/pool2d.h"

namespace zvela {

namespace {

// Typed view of one kernel call. The plane steps count elements, not bytes, and the kernels add
// them to typed pointers.
template <class T>
struct Plane {
    const T* in;
    T* out;
    int64_t in_plane, out_plane;
    int32_t rows, cols;  // outputs computed per plane: the skipped last row/column excluded
};

// Widens Hp and OH before multiplying, so a large plane's step is formed in 64 bits. With OH = 5
// and skip_last_row = 1, rows is 4 while out_plane still spans 5 x OW, so the skipped row keeps
// its place and later planes stay where the tensor expects them.
template <class T>
Plane<T> plane_of(const FixedPoolArgs& a) {
    Plane<T> p;
    p.in = static_cast<const T*>(a.in);
    p.out = static_cast<T*>(a.out);
    p.in_plane = static_cast<int64_t>(a.Hp) * a.Wp;
    p.out_plane = static_cast<int64_t>(a.OH) * a.OW;
    p.rows = a.OH - static_cast<int32_t>(a.skip_last_row);
    p.cols = a.OW - static_cast<int32_t>(a.skip_last_col);
    return p;
}

// The builtin is only a hint and does not fault, so the loops may name addresses beyond the end of
// a row or plane.
inline void prefetch(const void* p) { __builtin_prefetch(p); }

}  // namespace

// Each step turns eight columns of both rows into four outputs. For n = 10 it runs at j = 0 and j
// = 4 and returns 8, leaving outputs 8 and 9 to the caller; for n below 4 it returns 0 and writes
// nothing.
int32_t max2x2s2_rows_f32(const float* r0, const float* r1, float* out, int32_t n) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        prefetch(r0 + 2 * j + 32);
        prefetch(r1 + 2 * j + 32);
        // The rows are merged first, leaving eight column maxima in v0 and v1. The pairwise
        // maximum then joins neighbours, v0's pairs before v1's, which puts the four results in
        // output order.
        const float32x4_t v0 = vmaxq_f32(vld1q_f32(r0 + 2 * j), vld1q_f32(r1 + 2 * j));
        const float32x4_t v1 = vmaxq_f32(vld1q_f32(r0 + 2 * j + 4), vld1q_f32(r1 + 2 * j + 4));
        vst1q_f32(out + j, vpmaxq_f32(v0, v1));
    }
    return j;
}

void maxpool2x2s2_f32(const FixedPoolArgs& a) {
    const Plane<float> p = plane_of<float>(a);
    for (int32_t c = 0; c < a.C; ++c) {
        for (int32_t i = 0; i < p.rows; ++i) {
            // Stride 2 makes output row i start at input row 2i. Rows advance by the full Wp and
            // OW, never by cols, since a skipped last column still occupies memory.
            const float* r0 = p.in + c * p.in_plane + static_cast<int64_t>(2 * i) * a.Wp;
            const float* r1 = r0 + a.Wp;
            float* o = p.out + c * p.out_plane + static_cast<int64_t>(i) * a.OW;
            int32_t j = max2x2s2_rows_f32(r0, r1, o, p.cols);
            // std::max returns its first argument when the two are equal or unordered, so the
            // argument order here settles the sign of a zero and the outcome for a NaN.
            for (; j < p.cols; ++j)
                o[j] = std::max(std::max(r0[2 * j], r0[2 * j + 1]),
                                std::max(r1[2 * j], r1[2 * j + 1]));
        }
    }
}

// The divisor is four for every window, including one that takes in border positions of the padded
// plane. A quarter is a power of two, so multiplying by it gives the same result as dividing by
// four.
void avgpool2x2s2_f32(const FixedPoolArgs& a) {
    const Plane<float> p = plane_of<float>(a);
    const float32x4_t quarter = vdupq_n_f32(0.25f);
    for (int32_t c = 0; c < a.C; ++c) {
        for (int32_t i = 0; i < p.rows; ++i) {
            const float* r0 = p.in + c * p.in_plane + static_cast<int64_t>(2 * i) * a.Wp;
            const float* r1 = r0 + a.Wp;
            float* o = p.out + c * p.out_plane + static_cast<int64_t>(i) * a.OW;
            int32_t j = 0;
            for (; j + 4 <= p.cols; j += 4) {
                prefetch(r0 + 2 * j + 32);
                prefetch(r1 + 2 * j + 32);
                const float32x4_t v0 = vaddq_f32(vld1q_f32(r0 + 2 * j), vld1q_f32(r1 + 2 * j));
                const float32x4_t v1 =
                    vaddq_f32(vld1q_f32(r0 + 2 * j + 4), vld1q_f32(r1 + 2 * j + 4));
                vst1q_f32(o + j, vmulq_f32(vpaddq_f32(v0, v1), quarter));
            }
            // Same order as the vector lanes: vertical sums, then the pair.
            for (; j < p.cols; ++j)
                o[j] = ((r0[2 * j] + r1[2 * j]) + (r0[2 * j + 1] + r1[2 * j + 1])) * 0.25f;
        }
    }
}

// The de-interleaving load splits a row into even and odd columns, so the column maxima shared by
// neighbouring outputs are computed once per step rather than once per window.
void maxpool3x3s2_f32(const FixedPoolArgs& a) {
    const Plane<float> p = plane_of<float>(a);
    for (int32_t c = 0; c < a.C; ++c) {
        for (int32_t i = 0; i < p.rows; ++i) {
            const float* r0 = p.in + c * p.in_plane + static_cast<int64_t>(2 * i) * a.Wp;
            const float* r1 = r0 + a.Wp;
            const float* r2 = r1 + a.Wp;
            float* o = p.out + c * p.out_plane + static_cast<int64_t>(i) * a.OW;
            int32_t j = 0;
            for (; j + 4 <= p.cols; j += 4) {
                prefetch(r0 + 2 * j + 32);
                prefetch(r1 + 2 * j + 32);
                prefetch(r2 + 2 * j + 32);
                // Output j takes even column 2j, odd column 2j+1 and even column 2j+2; the last
                // even column of the step (2j+8) is read on its own to stay inside the row.
                const float32x4x2_t a0 = vld2q_f32(r0 + 2 * j);
                const float32x4x2_t a1 = vld2q_f32(r1 + 2 * j);
                const float32x4x2_t a2 = vld2q_f32(r2 + 2 * j);
                const float32x4_t e = vmaxq_f32(vmaxq_f32(a0.val[0], a1.val[0]), a2.val[0]);
                const float32x4_t od = vmaxq_f32(vmaxq_f32(a0.val[1], a1.val[1]), a2.val[1]);
                const float tail = std::max(std::max(r0[2 * j + 8], r1[2 * j + 8]), r2[2 * j + 8]);
                // Shifts the even columns by one output: from e = {c0, c2, c4, c6} and tail = c8
                // this forms {c2, c4, c6, c8}, the right-hand column of each of the four windows.
                const float32x4_t e2 = vextq_f32(e, vdupq_n_f32(tail), 1);
                vst1q_f32(o + j, vmaxq_f32(vmaxq_f32(e, od), e2));
            }
            for (; j < p.cols; ++j) {
                float m = r0[2 * j];
                // Indexing from r0 with y x Wp reaches all three rows. Position (0, 0) is compared
                // with itself once, which does not change the maximum.
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 3; ++x) m = std::max(m, r0[y * a.Wp + 2 * j + x]);
                o[j] = m;
            }
        }
    }
}

// First reduces five rows to eight column maxima, lo and hi, then slides a five-wide window across
// them.
void maxpool5x5s1_f32(const FixedPoolArgs& a) {
    const Plane<float> p = plane_of<float>(a);
    for (int32_t c = 0; c < a.C; ++c) {
        for (int32_t i = 0; i < p.rows; ++i) {
            const float* r = p.in + c * p.in_plane + static_cast<int64_t>(i) * a.Wp;
            float* o = p.out + c * p.out_plane + static_cast<int64_t>(i) * a.OW;
            int32_t j = 0;
            // Outputs j .. j+3 read columns j .. j+7 of five rows.
            for (; j + 4 <= p.cols; j += 4) {
                float32x4_t lo = vld1q_f32(r + j), hi = vld1q_f32(r + j + 4);
                for (int y = 1; y < 5; ++y) {
                    prefetch(r + y * a.Wp + j + 32);
                    lo = vmaxq_f32(lo, vld1q_f32(r + y * a.Wp + j));
                    hi = vmaxq_f32(hi, vld1q_f32(r + y * a.Wp + j + 4));
                }
                // Lane 0 of lo and of its shifts by 1, 2 and 3 holds columns j to j+3, and lane 0
                // of hi holds j+4, so the five vectors together cover the window of output j. The
                // other lanes do the same for j+1 to j+3.
                float32x4_t m = vmaxq_f32(lo, vextq_f32(lo, hi, 1));
                m = vmaxq_f32(m, vextq_f32(lo, hi, 2));
                m = vmaxq_f32(m, vextq_f32(lo, hi, 3));
                vst1q_f32(o + j, vmaxq_f32(m, hi));
            }
            for (; j < p.cols; ++j) {
                float m = r[j];
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 5; ++x) m = std::max(m, r[y * a.Wp + j + x]);
                o[j] = m;
            }
        }
    }
}

// Same scheme as maxpool3x3s2_f32 with sixteen outputs per step, which read 33 columns: 2j to
// 2j+31 through the paired load and 2j+32 as the separate tail.
void maxpool3x3s2_int8(const FixedPoolArgs& a) {
    const Plane<int8_t> p = plane_of<int8_t>(a);
    for (int32_t c = 0; c < a.C; ++c) {
        for (int32_t i = 0; i < p.rows; ++i) {
            const int8_t* r0 = p.in + c * p.in_plane + static_cast<int64_t>(2 * i) * a.Wp;
            const int8_t* r1 = r0 + a.Wp;
            const int8_t* r2 = r1 + a.Wp;
            int8_t* o = p.out + c * p.out_plane + static_cast<int64_t>(i) * a.OW;
            int32_t j = 0;
            for (; j + 16 <= p.cols; j += 16) {
                prefetch(r0 + 2 * j + 64);
                prefetch(r1 + 2 * j + 64);
                prefetch(r2 + 2 * j + 64);
                const int8x16x2_t a0 = vld2q_s8(r0 + 2 * j);
                const int8x16x2_t a1 = vld2q_s8(r1 + 2 * j);
                const int8x16x2_t a2 = vld2q_s8(r2 + 2 * j);
                const int8x16_t e = vmaxq_s8(vmaxq_s8(a0.val[0], a1.val[0]), a2.val[0]);
                const int8x16_t od = vmaxq_s8(vmaxq_s8(a0.val[1], a1.val[1]), a2.val[1]);
                const int8_t tail =
                    std::max(std::max(r0[2 * j + 32], r1[2 * j + 32]), r2[2 * j + 32]);
                const int8x16_t e2 = vextq_s8(e, vdupq_n_s8(tail), 1);
                vst1q_s8(o + j, vmaxq_s8(vmaxq_s8(e, od), e2));
            }
            for (; j < p.cols; ++j) {
                int8_t m = r0[2 * j];
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 3; ++x) m = std::max(m, r0[y * a.Wp + 2 * j + x]);
                o[j] = m;
            }
        }
    }
}

namespace {

// One row of 1 x 2 windows: n outputs from 2n bytes.
inline void max_pairs_s8(const int8_t* in, int8_t* out, int64_t n) {
    int64_t j = 0;
    for (; j + 16 <= n; j += 16) {
        prefetch(in + 2 * j + 128);
        const int8x16x2_t v = vld2q_s8(in + 2 * j);
        vst1q_s8(out + j, vmaxq_s8(v.val[0], v.val[1]));
    }
    for (; j < n; ++j) out[j] = std::max(in[2 * j], in[2 * j + 1]);
}

// One row of 1 x 4 windows: n outputs from 4n bytes.
inline void max_quads_s8(const int8_t* in, int8_t* out, int64_t n) {
    int64_t j = 0;
    for (; j + 16 <= n; j += 16) {
        prefetch(in + 4 * j + 256);
        const int8x16x4_t v = vld4q_s8(in + 4 * j);
        vst1q_s8(out + j, vmaxq_s8(vmaxq_s8(v.val[0], v.val[1]), vmaxq_s8(v.val[2], v.val[3])));
    }
    for (; j < n; ++j)
        out[j] =
            std::max(std::max(in[4 * j], in[4 * j + 1]), std::max(in[4 * j + 2], in[4 * j + 3]));
}

// K is both the window width and the stride, so windows neither overlap nor leave gaps, and input
// row i yields output row i.
template <int K>
void max_runs_s8(const FixedPoolArgs& a) {
    const Plane<int8_t> p = plane_of<int8_t>(a);
    auto run = K == 2 ? max_pairs_s8 : max_quads_s8;
    // A plane whose rows split evenly into windows is one flat run of windows.
    if (a.skip_last_col == 0 && a.Wp % K == 0 && a.OW == a.Wp / K && a.OH == a.Hp) {
        // With Wp = 8, K = 4 and Hp = 3 a plane is one run of 24 / 4 = 6 windows. Joining the rows
        // lets narrow planes fill whole vectors, where single rows of two outputs would go
        // entirely through the scalar loop.
        for (int32_t c = 0; c < a.C; ++c)
            run(p.in + c * p.in_plane, p.out + c * p.out_plane, p.in_plane / K);
        return;
    }
    // With Wp = 9 and K = 4 each row has a column that belongs to no full window, so every row
    // must restart from its own first column.
    for (int32_t c = 0; c < a.C; ++c)
        for (int32_t i = 0; i < p.rows; ++i)
            run(p.in + c * p.in_plane + static_cast<int64_t>(i) * a.Wp,
                p.out + c * p.out_plane + static_cast<int64_t>(i) * a.OW, p.cols);
}

}  // namespace

void maxpool1x2s1x2_int8(const FixedPoolArgs& a) { max_runs_s8<2>(a); }
void maxpool1x4s1x4_int8(const FixedPoolArgs& a) { max_runs_s8<4>(a); }

#define ZV_POOL_FIXED(name, dtype, mode, kh, kw, sh, sw, fixup) \
    {#name, dtype, mode, kh, kw, sh, sw, fixup, name},
// The .def list is expanded here into table rows and in pool2d.h into declarations, so an entry
// needs a function of that name with the FixedPoolArgs signature. The name serves as both the
// printable string and the function pointer.
const FixedPoolKernel kFixedPoolKernels[] = {
#include "ops/arm/pool2d_fixed.def"
};
#undef ZV_POOL_FIXED
const uint32_t kFixedPoolKernelCount = sizeof(kFixedPoolKernels) / sizeof(kFixedPoolKernels[0]);

}  // namespace zvela
