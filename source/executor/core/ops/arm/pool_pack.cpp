/*
 * Pools channel-packed tensors by maximum or average, one image at a time. A run first makes a
 * plan that checks the tensors and derives output sizes, plane steps and workspace bytes, then
 * brings each image into its bordered form X' and passes it to a kernel looked up in a table.
 * Bordered images share one workspace, so each must be pooled before the next is written. The max
 * kernels fill the outputs whose window fits inside X', and a second pass clips the windows that a
 * ceil-mode size pushes past its end. The average kernels cover every output themselves and keep
 * border positions out of both the sum and the count.
 */
#include "ops/arm/pool_pack.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "border.h"
#include "channel_layout.h"
#include "layout_helpers.h"
#include "log.h"
#include "ops/arm/neon.h"
#include "rounding.h"
#include "workspace_padding.h"

namespace zvela {

// ---- element traits ----------------------------------------------------------------------------

namespace {

// Traits that let one window loop serve several element types. T is one spatial position with all
// its packed channels, kBytes is the distance to the next column, and max works lane by lane.
// Planes are addressed as bytes, so every position must be scaled by kBytes before use.
struct F32P1 {
    using T = float;
    static constexpr uint32_t kBytes = 4;
    static T load(const uint8_t* p) {
        // memcpy reads the float from a byte pointer without breaking the aliasing rules or
        // assuming alignment.
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void store(uint8_t* p, T v) { std::memcpy(p, &v, 4); }
    // The comparison is false when either side is a NaN or both are equal, and then v is taken. A
    // NaN already in m is therefore replaced by the next value, so the order in which a window is
    // visited matters.
    static T max(T m, T v) { return m > v ? m : v; }
    static T dup(float v) { return v; }
};

// The four lanes are four channels of the same position. A lane-wise maximum therefore never mixes
// channels, and the spatial loops stay the same as for pack 1.
struct F32P4 {
    using T = float32x4_t;
    static constexpr uint32_t kBytes = 16;
    static T load(const uint8_t* p) { return vld1q_f32(reinterpret_cast<const float*>(p)); }
    static void store(uint8_t* p, T v) { vst1q_f32(reinterpret_cast<float*>(p), v); }
    static T max(T m, T v) { return vmaxq_f32(m, v); }
    static T dup(float v) { return vdupq_n_f32(v); }
    // A 2x2 window of adjacent elements: the pair of each row, then the rows.
    static T max2x2(const uint8_t* r0, const uint8_t* r1) {
        return max(max(load(r0), load(r0 + kBytes)), max(load(r1), load(r1 + kBytes)));
    }
};

struct I8P1 {
    using T = int8_t;
    static constexpr uint32_t kBytes = 1;
    static T load(const uint8_t* p) { return static_cast<int8_t>(*p); }
    static void store(uint8_t* p, T v) { *p = static_cast<uint8_t>(v); }
    static T max(T m, T v) { return m >= v ? m : v; }
    // The argument is ignored because the float sentinel does not fit a byte; -128, the lowest
    // int8 value, marks an empty window instead.
    static T dup(float) { return -128; }
};

struct I8P8 {
    using T = int8x8_t;
    static constexpr uint32_t kBytes = 8;
    static T load(const uint8_t* p) { return vld1_s8(reinterpret_cast<const int8_t*>(p)); }
    static void store(uint8_t* p, T v) { vst1_s8(reinterpret_cast<int8_t*>(p), v); }
    static T max(T m, T v) { return vmax_s8(m, v); }
    static T dup(float) { return vdup_n_s8(-128); }
    // A 2x2 window: one 16-byte load holds the two elements of a row; the rows, then the pair.
    static T max2x2(const uint8_t* r0, const uint8_t* r1) {
        // Elements are 8 bytes, so the 16-byte load takes exactly columns x and x+1. It needs both
        // to lie in the row, which holds for the callers because they visit only full windows.
        const int8x16_t v = vmaxq_s8(vld1q_s8(reinterpret_cast<const int8_t*>(r0)),
                                     vld1q_s8(reinterpret_cast<const int8_t*>(r1)));
        return vmax_s8(vget_low_s8(v), vget_high_s8(v));
    }
};

inline void prefetch(const void* p) { __builtin_prefetch(p); }

template <class E>
const uint8_t* plane_in(const PackPoolArgs& a, int32_t c) {
    // in_step counts elements, so it is scaled to bytes here: channel group 2 with a step of 60
    // starts 2 x 60 x 16 = 1920 bytes in for float32 pack 4. Widening c first keeps the product in
    // 64 bits.
    return a.in + static_cast<uint64_t>(c) * a.in_step * E::kBytes;
}
template <class E>
uint8_t* plane_out(const PackPoolArgs& a, int32_t c) {
    return a.out + static_cast<uint64_t>(c) * a.out_step * E::kBytes;
}

// The window loop over the offset table, for outputs whose window lies inside X'.
template <class E>
void generic_max(const PackPoolArgs& a) {
    // Works for any kernel and stride, since the window shape comes only from the offset table. It
    // writes outputs below full_h and full_w and leaves the others to edge_max.
    const int32_t n = a.kh * a.kw;
    for (int32_t c = 0; c < a.C; ++c) {
        const uint8_t* src = plane_in<E>(a, c);
        uint8_t* dst = plane_out<E>(a, c);
        for (int32_t i = 0; i < a.full_h; ++i) {
            for (int32_t j = 0; j < a.full_w; ++j) {
                const uint8_t* w =
                    src + (static_cast<int64_t>(i) * a.sh * a.Wp + static_cast<int64_t>(j) * a.sw) *
                              E::kBytes;
                // offsets[0] is 0, the window's first position, so this load seeds the maximum and
                // the loop starts at 1. No sentinel is needed because a full window has at least
                // one position.
                typename E::T m = E::load(w);
                for (int32_t k = 1; k < n; ++k)
                    m = E::max(m, E::load(w + static_cast<int64_t>(a.offsets[k]) * E::kBytes));
                E::store(dst + (static_cast<int64_t>(i) * a.OW + j) * E::kBytes, m);
            }
        }
    }
}

// Outputs of a ceil-mode overhang: the window clipped to X'.
template <class E>
void edge_max(const PackPoolArgs& a) {
    for (int32_t c = 0; c < a.C; ++c) {
        const uint8_t* src = plane_in<E>(a, c);
        uint8_t* dst = plane_out<E>(a, c);
        for (int32_t i = 0; i < a.OH; ++i) {
            // Visits just the outputs the kernel left out: in rows above full_h the columns from
            // full_w on, and in later rows every column. Without a ceil overhang full_h equals OH
            // and full_w equals OW, and nothing is written.
            for (int32_t j = i < a.full_h ? a.full_w : 0; j < a.OW; ++j) {
                const int64_t h0 = static_cast<int64_t>(i) * a.sh,
                              w0 = static_cast<int64_t>(j) * a.sw;
                // With Hp = 6, kh = 3 and sh = 2, ceil mode gives a third row whose window starts
                // at 4; its end is cut from 7 to 6, so two rows take part.
                const int64_t h1 = std::min<int64_t>(h0 + a.kh, a.Hp);
                const int64_t w1 = std::min<int64_t>(w0 + a.kw, a.Wp);
                // Stays in place when the window starts beyond X', which a stride longer than the
                // kernel allows: with Hp = 5, kh = 1 and sh = 3, ceil mode gives output row 2 a
                // start of 6.
                typename E::T m = E::dup(kGenericMaxEmpty);
                if (h0 < h1 && w0 < w1) {
                    m = E::load(src + (h0 * a.Wp + w0) * E::kBytes);
                    for (int64_t y = h0; y < h1; ++y)
                        for (int64_t x = w0; x < w1; ++x)
                            m = E::max(m, E::load(src + (y * a.Wp + x) * E::kBytes));
                }
                E::store(dst + (static_cast<int64_t>(i) * a.OW + j) * E::kBytes, m);
            }
        }
    }
}

}  // namespace

void maxpool_pack4_generic_f32(const PackPoolArgs& a) { generic_max<F32P4>(a); }
void maxpool_pack1_generic_f32(const PackPoolArgs& a) { generic_max<F32P1>(a); }
void maxpool_pack8_generic_int8(const PackPoolArgs& a) { generic_max<I8P8>(a); }
void maxpool_pack1_generic_int8(const PackPoolArgs& a) { generic_max<I8P1>(a); }

// ---- special kernels ---------------------------------------------------------------------------

namespace {

// The channel-packed 2x2 and 3x3 stride-2 windows, one loop for float32 pack 4 and int8 pack 8:
// four outputs per step, prefetching sixteen elements ahead of the rows.
template <class E>
void max_2x2s2(const PackPoolArgs& a) {
    constexpr int64_t eb = E::kBytes;
    for (int32_t c = 0; c < a.C; ++c) {
        const uint8_t* src = plane_in<E>(a, c);
        uint8_t* o = plane_out<E>(a, c);
        for (int32_t i = 0; i < a.full_h; ++i) {
            const uint8_t* r0 = src + static_cast<int64_t>(2 * i) * a.Wp * eb;
            const uint8_t* r1 = r0 + static_cast<int64_t>(a.Wp) * eb;
            uint8_t* out = o + static_cast<int64_t>(i) * a.OW * eb;
            int32_t j = 0;
            // Both loops compute the same expression for an output. The step of four only spaces
            // out the prefetches, so its size can change without altering results.
            for (; j + 4 <= a.full_w; j += 4) {
                prefetch(r0 + (2 * j + 16) * eb);
                prefetch(r1 + (2 * j + 16) * eb);
                for (int k = 0; k < 4; ++k)
                    E::store(out + (j + k) * eb,
                             E::max2x2(r0 + 2 * (j + k) * eb, r1 + 2 * (j + k) * eb));
            }
            for (; j < a.full_w; ++j)
                E::store(out + j * eb, E::max2x2(r0 + 2 * j * eb, r1 + 2 * j * eb));
        }
    }
}

template <class E>
void max_3x3s2(const PackPoolArgs& a) {
    constexpr int64_t eb = E::kBytes;
    using T = typename E::T;
    for (int32_t c = 0; c < a.C; ++c) {
        const uint8_t* src = plane_in<E>(a, c);
        uint8_t* o = plane_out<E>(a, c);
        for (int32_t i = 0; i < a.full_h; ++i) {
            const uint8_t* r0 = src + static_cast<int64_t>(2 * i) * a.Wp * eb;
            const uint8_t* r1 = r0 + static_cast<int64_t>(a.Wp) * eb;
            const uint8_t* r2 = r1 + static_cast<int64_t>(a.Wp) * eb;
            uint8_t* out = o + static_cast<int64_t>(i) * a.OW * eb;
            // Column maxima of the three rows; output j takes columns 2j, 2j+1 and 2j+2, so the
            // third column of one output is the first of the next.
            auto col = [&](int64_t x) {
                return E::max(E::max(E::load(r0 + eb * x), E::load(r1 + eb * x)),
                              E::load(r2 + eb * x));
            };
            auto put = [&](int64_t j, T v) { E::store(out + eb * j, v); };
            int32_t j = 0;
            for (; j + 4 <= a.full_w; j += 4) {
                prefetch(r0 + (2 * j + 16) * eb);
                prefetch(r1 + (2 * j + 16) * eb);
                prefetch(r2 + (2 * j + 16) * eb);
                // Carrying the right column over as the next left one takes nine column maxima for
                // four outputs instead of twelve. The carry is restarted at each step, so a step
                // depends on nothing before it.
                T left = col(2 * j);
                for (int k = 0; k < 4; ++k) {
                    const T right = col(2 * (j + k) + 2);
                    put(j + k, E::max(E::max(left, col(2 * (j + k) + 1)), right));
                    left = right;
                }
            }
            // Two outputs share column 2j+2, so five column maxima suffice instead of six. After
            // the steps of four this runs at most once, and the last loop then handles at most one
            // output.
            for (; j + 2 <= a.full_w; j += 2) {
                const T c0 = col(2 * j), c2 = col(2 * j + 2);
                put(j, E::max(E::max(c0, col(2 * j + 1)), c2));
                put(j + 1, E::max(E::max(c2, col(2 * j + 3)), col(2 * j + 4)));
            }
            for (; j < a.full_w; ++j)
                put(j, E::max(E::max(col(2 * j), col(2 * j + 1)), col(2 * j + 2)));
        }
    }
}

}  // namespace

void maxpool_pack4_2x2s2_f32(const PackPoolArgs& a) { max_2x2s2<F32P4>(a); }
void maxpool_pack8_2x2s2_int8(const PackPoolArgs& a) { max_2x2s2<I8P8>(a); }
void maxpool_pack4_3x3s2_f32(const PackPoolArgs& a) { max_3x3s2<F32P4>(a); }
void maxpool_pack8_3x3s2_int8(const PackPoolArgs& a) { max_3x3s2<I8P8>(a); }

// Pack 1 has its own kernel because neighbouring lanes are neighbouring columns here, not
// channels. The pairwise maximum of the shared row routine is needed to join them, which the
// lane-wise traits cannot do.
void maxpool_pack1_2x2s2_f32(const PackPoolArgs& a) {
    for (int32_t c = 0; c < a.C; ++c) {
        const float* src = reinterpret_cast<const float*>(plane_in<F32P1>(a, c));
        float* o = reinterpret_cast<float*>(plane_out<F32P1>(a, c));
        for (int32_t i = 0; i < a.full_h; ++i) {
            const float* r0 = src + static_cast<int64_t>(2 * i) * a.Wp;
            const float* r1 = r0 + a.Wp;
            float* out = o + static_cast<int64_t>(i) * a.OW;
            int32_t j = max2x2s2_rows_f32(r0, r1, out, a.full_w);
            for (; j < a.full_w; ++j) {
                // Takes the right-hand operand on equality or when either value is a NaN, as
                // F32P1::max does. The plain kernel's std::max keeps its first operand in those
                // cases, so the two leftover loops are not interchangeable.
                const float m0 = r0[2 * j] > r0[2 * j + 1] ? r0[2 * j] : r0[2 * j + 1];
                const float m1 = r1[2 * j] > r1[2 * j + 1] ? r1[2 * j] : r1[2 * j + 1];
                out[j] = m0 > m1 ? m0 : m1;
            }
        }
    }
}

void maxpool_pack1_2x2s2_int8(const PackPoolArgs& a) {
    for (int32_t c = 0; c < a.C; ++c) {
        const int8_t* src = reinterpret_cast<const int8_t*>(plane_in<I8P1>(a, c));
        int8_t* o = reinterpret_cast<int8_t*>(plane_out<I8P1>(a, c));
        for (int32_t i = 0; i < a.full_h; ++i) {
            const int8_t* r0 = src + static_cast<int64_t>(2 * i) * a.Wp;
            const int8_t* r1 = r0 + a.Wp;
            int8_t* out = o + static_cast<int64_t>(i) * a.OW;
            int32_t j = 0;
            for (; j + 16 <= a.full_w; j += 16) {
                prefetch(r0 + 2 * j + 128);
                prefetch(r1 + 2 * j + 128);
                // The paired load separates even and odd columns, so val[0] and val[1] hold the
                // left and right halves of sixteen windows. Four such vectors, two per row, reduce
                // to sixteen outputs.
                const int8x16x2_t v0 = vld2q_s8(r0 + 2 * j);
                const int8x16x2_t v1 = vld2q_s8(r1 + 2 * j);
                vst1q_s8(out + j,
                         vmaxq_s8(vmaxq_s8(v0.val[0], v0.val[1]), vmaxq_s8(v1.val[0], v1.val[1])));
            }
            for (; j < a.full_w; ++j) {
                int8_t m = r0[2 * j];
                m = m >= r0[2 * j + 1] ? m : r0[2 * j + 1];
                m = m >= r1[2 * j] ? m : r1[2 * j];
                out[j] = m >= r1[2 * j + 1] ? m : r1[2 * j + 1];
            }
        }
    }
}

#define ZV_POOL_PACK(name, dtype, pack, kh, kw, sh, sw) {#name, dtype, pack, kh, kw, sh, sw, name},
// The .def list mixes max and average entries and is read once for each table. Defining the other
// macro as empty drops its entries, and both macros must be defined before each include.
#define ZV_AVGPOOL_PACK(name, dtype, pack)
const PackPoolKernel kPackPoolKernels[] = {
#include "ops/arm/pool_pack.def"
};
#undef ZV_AVGPOOL_PACK
#undef ZV_POOL_PACK
const uint32_t kPackPoolKernelCount = sizeof(kPackPoolKernels) / sizeof(kPackPoolKernels[0]);

// A row matching the exact kernel and strides returns at once. Otherwise the row with kh = 0,
// which marks the any-shape kernel, is returned after the whole table has been searched, so the
// order of rows does not matter. The result is null when no row has this type and pack.
const PackPoolKernel* find_pack_pool(uint32_t dtype, uint32_t pack, uint32_t kh, uint32_t kw,
                                     uint32_t sh, uint32_t sw) {
    const PackPoolKernel* generic = nullptr;
    for (uint32_t i = 0; i < kPackPoolKernelCount; ++i) {
        const PackPoolKernel& k = kPackPoolKernels[i];
        if (k.dtype != dtype || k.pack != pack) continue;
        if (k.kh == 0) generic = &k;
        if (k.kh == kh && k.kw == kw && k.sh == sh && k.sw == sw) return &k;
    }
    return generic;
}

// ---- plan and drivers --------------------------------------------------------------------------

uint32_t pack_rounding_kind(uint8_t rounding_mode) {
    // Modes 1 to 3 share a kind with the values beyond the table. The int8 average kernels only
    // compare the kind with 0: kind 0 rounds halves away from zero, and the others use rounding to
    // nearest with ties to even.
    static constexpr uint32_t kKinds[5] = {0, 3, 3, 3, 4};
    return rounding_mode < 5 ? kKinds[rounding_mode] : 3;
}

// Does all checking before any pixel is touched and leaves X and Y unchanged. The plan is filled
// as the checks proceed, so on a non-zero return its contents are partial and must not be used.
int plan_pack_pool(const Tensor* X, const Tensor* Y, const PoolAttr* attr, bool is_max,
                   PackPlan* p) {
    const bool f32 = X->dtype == kFloat32;
    if ((!f32 && X->dtype != kInt8) || X->shape.rank != 4 ||
        !(X->pack == 1 || X->pack == (f32 ? 4 : 8))) {
        ZV_ERROR("packed pooling: no kernel for type {} rank {} pack {}", X->dtype, X->shape.rank,
                 X->pack);
        return ZVELA_NOT_SUPPORTED;
    }
    // Bytes of one packed element: 4 x 4 = 16 for float32 pack 4, and 8 for int8 pack 8. An
    // elem_size of zero in X counts as unset and is accepted; any other value must agree.
    p->eb = static_cast<uint32_t>(dtype_width(X->dtype)) * X->pack;
    if ((X->elem_size && X->elem_size != p->eb) || Y->dtype != X->dtype || Y->pack != X->pack) {
        ZV_ERROR("packed pooling: X and Y disagree on element type, pack or size");
        return ZVELA_NOT_SUPPORTED;
    }
    const int32_t* pads = attr->pads;
    if (pads[0] < 0 || pads[1] < 0 || pads[2] < 0 || pads[3] < 0) return ZVELA_BAD_ARGUMENT;
    p->N = static_cast<int32_t>(X->shape.dims[0]);
    p->C = static_cast<int32_t>(X->shape.dims[1]);
    p->H = static_cast<int32_t>(X->shape.dims[2]);
    p->W = static_cast<int32_t>(X->shape.dims[3]);
    p->top = pads[0];
    p->left = pads[1];
    p->bottom = pads[2];
    p->right = pads[3];
    // The sums are formed in 64 bits, so the later comparison with INT32_MAX sees the true
    // extents. As the pads are not negative, a padded extent within range also shows that H and W
    // fit the 32-bit fields set above.
    const int64_t hp = static_cast<int64_t>(X->shape.dims[2]) + pads[0] + pads[2];
    const int64_t wp = static_cast<int64_t>(X->shape.dims[3]) + pads[1] + pads[3];
    const uint32_t kh = attr->kernel_shape[0], kw = attr->kernel_shape[1];
    const uint32_t sh = attr->strides[0], sw = attr->strides[1];
    if (kh == 0 || kw == 0 || sh == 0 || sw == 0 || hp > INT32_MAX || wp > INT32_MAX ||
        X->shape.dims[1] > INT32_MAX || X->shape.dims[0] > INT32_MAX)
        return ZVELA_BAD_ARGUMENT;
    // A window larger than the padded image has no position at all. Rejecting it here keeps d in
    // the extent formula at zero or more, so both extents are at least 1.
    if (hp < kh || wp < kw) return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    p->Hp = static_cast<int32_t>(hp);
    p->Wp = static_cast<int32_t>(wp);
    const bool ceil = attr->ceil_mode != 0;
    auto extent = [&](int64_t padded, uint32_t k, uint32_t s) {
        // With padded = 6, k = 3 and s = 2, d is 3: floor mode gives 3 / 2 + 1 = 2 outputs, and
        // ceil mode rounds 1.5 up to 2 and gives 3, whose last window hangs over the edge.
        const int64_t d = padded - k;
        return static_cast<int32_t>(
            ceil ? static_cast<int64_t>(std::ceil(static_cast<double>(d) / s)) + 1 : d / s + 1);
    };
    p->OH = extent(hp, kh, sh);
    p->OW = extent(wp, kw, sw);
    const bool aligned = X->aligned == 1;
    // X' follows the alignment of X, because border_image builds its descriptor by copying X. Y
    // has its own flag and may be laid out differently, so each side needs a separate step.
    const uint64_t x_step =
        aligned ? aligned_cstep(p->W, p->H, p->eb) : static_cast<uint64_t>(p->H) * p->W;
    p->xp_step = aligned ? aligned_cstep(p->Wp, p->Hp, p->eb) : static_cast<uint64_t>(hp) * wp;
    p->y_step =
        Y->aligned == 1 ? aligned_cstep(p->OW, p->OH, p->eb) : static_cast<uint64_t>(p->OH) * p->OW;
    p->x_image = static_cast<uint64_t>(p->C) * x_step * p->eb;
    p->y_image = static_cast<uint64_t>(p->C) * p->y_step * p->eb;
    const bool padded = pads[0] > 0 || pads[1] > 0 || pads[2] > 0 || pads[3] > 0;
    // Float inputs are always copied into the workspace; int8 ones only when bordered.
    p->workspace = f32 || padded ? static_cast<uint64_t>(p->C) * p->xp_step * p->eb : 0;
    (void)is_max;
    // The comparison uses the span Y has on entry, before the drivers write the pooled height and
    // width into its shape. Y must therefore arrive with room for all N images.
    if (static_cast<uint64_t>(p->N) * p->y_image > tensor_span_bytes(Y)) {
        ZV_ERROR("packed pooling: output {} holds {} bytes, the pooled images need {}",
                 Y->name ? Y->name : "?", tensor_span_bytes(Y),
                 static_cast<uint64_t>(p->N) * p->y_image);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

namespace {

// A missing workspace counts as zero bytes and is accepted when the plan needs none, as for int8
// without pads. When bytes are needed, a large enough size is not sufficient: the data pointer
// must be set too.
bool workspace_short(const PackPlan& p, const Tensor* ws) {
    const uint64_t have = ws ? ws->shape.dims[0] : 0;
    if (p.workspace <= have && (p.workspace == 0 || ws->data)) return false;
    SPDLOG_CRITICAL("packed pooling needs {} bytes of workspace, the model gives {}", p.workspace,
                    have);
    return true;
}

// Writes X' of image n into the workspace (or aliases X) and returns its data.
const uint8_t* border_image(const Tensor* X, const Tensor* ws, const PackPlan& p, int32_t n,
                            bool is_max) {
    // The descriptor is a copy, so cutting it down to one image does not alter X. Images lie
    // x_image bytes apart, a distance that includes any alignment gap between channel planes.
    Tensor image = *X;
    image.shape.dims[0] = 1;
    image.data = static_cast<uint8_t*>(X->data) + static_cast<uint64_t>(n) * p.x_image;
    Tensor dst = image;
    dst.data = ws ? ws->data : nullptr;
    if (X->dtype == kFloat32) {
        // The maximum borders with the most negative float, so a border never wins a window.
        copy_make_border(&image, &dst, p.top, p.bottom, p.left, p.right, kBorderConstant,
                         is_max ? -FLT_MAX : 0.0f);
        return static_cast<const uint8_t*>(dst.data);
    }
    // The cursor is local and starts again at the workspace base for each image, so the need does
    // not grow with N. The previous image's X' is overwritten, and its pointer must not be kept.
    uint64_t cursor = reinterpret_cast<uintptr_t>(dst.data);
    const uint64_t end = cursor + (ws ? ws->shape.dims[0] : 0);
    // 0x80 is the byte pattern of -128, which cannot beat any int8 input. For averages the fill
    // value does not affect the result, because those kernels sum input positions only.
    if (pad_into_workspace(&image, &dst, &cursor, end, p.top, p.bottom, p.left, p.right,
                           is_max ? 0x80 : 0) != 0)
        return nullptr;
    return static_cast<const uint8_t*>(dst.data);
}

PackPoolArgs args_of(const PackPlan& p, const PoolAttr* attr, const uint8_t* xp, uint8_t* out,
                     const int32_t* offsets) {
    PackPoolArgs a;
    a.in = xp;
    a.out = out;
    a.C = p.C;
    a.Hp = p.Hp;
    a.Wp = p.Wp;
    a.OH = p.OH;
    a.OW = p.OW;
    a.in_step = p.xp_step;
    a.out_step = p.y_step;
    a.kh = static_cast<int32_t>(attr->kernel_shape[0]);
    a.kw = static_cast<int32_t>(attr->kernel_shape[1]);
    a.sh = static_cast<int32_t>(attr->strides[0]);
    a.sw = static_cast<int32_t>(attr->strides[1]);
    a.offsets = offsets;
    // Counts the window starts that fit wholly inside X', which is the floor formula. For Hp = 6,
    // kh = 3 and sh = 2 that is 2 even when ceil mode makes OH 3; the kernels rely on this bound
    // to stay within the plane.
    a.full_h = std::min<int32_t>(p.OH, (p.Hp - a.kh) / a.sh + 1);
    a.full_w = std::min<int32_t>(p.OW, (p.Wp - a.kw) / a.sw + 1);
    a.top = p.top;
    a.left = p.left;
    a.H = p.H;
    a.W = p.W;
    // Default that only the average driver replaces, after this call returns; the max kernels do
    // not read it.
    a.kind = 0;
    return a;
}

// Offsets of a window's positions in X', row-major; sized per run, small windows on the stack.
class WindowTable {
  public:
    WindowTable(const PoolAttr* attr, int32_t wp) {
        const uint64_t n = static_cast<uint64_t>(attr->kernel_shape[0]) * attr->kernel_shape[1];
        // Up to 64 positions, such as an 8 x 8 window, fit the inline array. As p_ may point into
        // the object itself, a copied table would still refer to the original, and the table must
        // outlive the kernels that use data().
        if (n > sizeof(small_) / sizeof(small_[0])) {
            large_.resize(n);
            p_ = large_.data();
        }
        for (uint32_t i = 0; i < attr->kernel_shape[0]; ++i)
            for (uint32_t j = 0; j < attr->kernel_shape[1]; ++j)
                p_[i * attr->kernel_shape[1] + j] = static_cast<int32_t>(i * wp + j);
    }
    const int32_t* data() const { return p_; }

  private:
    int32_t small_[64];
    std::vector<int32_t> large_;
    int32_t* p_ = small_;
};

template <class E>
int maxpool_pack(const Tensor* X, Tensor* Y, const Tensor* ws, const PoolAttr* attr) {
    PackPlan p;
    if (const int rc = plan_pack_pool(X, Y, attr, true, &p)) return rc;
    if (workspace_short(p, ws)) return ZVELA_BAD_ARGUMENT;
    const PackPoolKernel* k =
        find_pack_pool(X->dtype, X->pack, attr->kernel_shape[0], attr->kernel_shape[1],
                       attr->strides[0], attr->strides[1]);
    // Built from the padded width Wp, since windows walk X' and not X. One table serves all images
    // of the run.
    WindowTable table(attr, p.Wp);
    const int32_t* offsets = table.data();
    // The shape is set once the plan and the workspace have passed, so a refusal by either leaves
    // Y's shape as it was.
    Y->shape.dims[2] = static_cast<uint32_t>(p.OH);
    Y->shape.dims[3] = static_cast<uint32_t>(p.OW);
    for (int32_t b = 0; b < p.N; ++b) {
        const uint8_t* xp = border_image(X, ws, p, b, true);
        if (!xp) return ZVELA_BAD_ARGUMENT;
        const PackPoolArgs a =
            args_of(p, attr, xp, static_cast<uint8_t*>(Y->data) + b * p.y_image, offsets);
        // The two calls write disjoint sets of outputs that together fill the image, and both read
        // the X' that border_image has just produced.
        k->fn(a);
        edge_max<E>(a);
    }
    return 0;
}

// Sums of the in-input positions of a window, as the row and column ranges of X'.
struct Window {
    int32_t h0, h1, w0, w1, count;
};

// Ranges are in X' coordinates, where the input occupies rows top to top + H - 1. With top = 1, H
// = 4, kh = 3 and sh = 2, output row 0 starts at 0 and is clipped to rows 1 and 2, so only two
// rows are counted.
inline Window input_window(const PackPoolArgs& a, int32_t i, int32_t j) {
    Window w;
    const int64_t hs = static_cast<int64_t>(i) * a.sh, ws = static_cast<int64_t>(j) * a.sw;
    w.h0 = static_cast<int32_t>(std::max<int64_t>(hs, a.top));
    w.h1 = static_cast<int32_t>(std::min<int64_t>(hs + a.kh, static_cast<int64_t>(a.top) + a.H));
    w.w0 = static_cast<int32_t>(std::max<int64_t>(ws, a.left));
    w.w1 = static_cast<int32_t>(std::min<int64_t>(ws + a.kw, static_cast<int64_t>(a.left) + a.W));
    // A window lying entirely in the border would end before it starts. Collapsing it to an empty
    // range makes the count 0; otherwise two negative lengths could multiply to a positive count.
    if (w.h1 < w.h0) w.h1 = w.h0;
    if (w.w1 < w.w0) w.w1 = w.w0;
    w.count = (w.h1 - w.h0) * (w.w1 - w.w0);
    return w;
}

// Output rows [i0, i1) and columns [j0, j1) whose window lies wholly inside the input: their
// average has the full window as its count and can walk the offset table.
struct Interior {
    int32_t i0, i1, j0, j1;
};

// The pad divided by the stride, rounded up: with pad = 1 and s = 2 the window at 0 still touches
// the border, so the first inside output is 1.
inline int32_t first_inside(int32_t pad, int32_t s) { return (pad + s - 1) / s; }
inline int32_t end_inside(int32_t pad, int32_t extent, int32_t k, int32_t s, int32_t out) {
    // Windows starting at i x s with i x s + k <= pad + extent.
    const int64_t last = static_cast<int64_t>(pad) + extent - k;
    // Integer division truncates towards zero, so last = -1 with s = 2 would give -1 / 2 + 1 = 1
    // and admit a window that does not fit.
    if (last < 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(last / s + 1, out));
}

Interior interior_of(const PackPoolArgs& a) {
    Interior r;
    // With top = 1, H = 4, kh = 3 and sh = 2 the rows run from 1 up to 2, so only output row 1 is
    // interior. The end is never below the start, which turns a case with no interior into an
    // empty range.
    r.i0 = std::min(first_inside(a.top, a.sh), a.OH);
    r.i1 = std::max(r.i0, end_inside(a.top, a.H, a.kh, a.sh, a.OH));
    r.j0 = std::min(first_inside(a.left, a.sw), a.OW);
    r.j1 = std::max(r.j0, end_inside(a.left, a.W, a.kw, a.sw, a.OW));
    return r;
}

inline bool inside(const Interior& r, int32_t i, int32_t j) {
    return i >= r.i0 && i < r.i1 && j >= r.j0 && j < r.j1;
}

// Calls body(i, j, window) for every output of one plane: the interior first through the fast
// callback, then the border outputs with their clipped windows.
template <class Fast, class Clipped>
void for_each_output(const PackPoolArgs& a, Fast fast, Clipped clipped) {
    // Each output gets exactly one of the two callbacks, because the second pass skips what the
    // first has covered. The callbacks may thus write their outputs without regard to order.
    const Interior r = interior_of(a);
    for (int32_t i = r.i0; i < r.i1; ++i)
        for (int32_t j = r.j0; j < r.j1; ++j) fast(i, j);
    for (int32_t i = 0; i < a.OH; ++i)
        for (int32_t j = 0; j < a.OW; ++j)
            if (!inside(r, i, j)) clipped(i, j, input_window(a, i, j));
}

// Rounds half away from zero: the truncated value, one step away from zero when the fraction
// is a half or more (the fraction is exact, so halves are seen as halves).
inline int32x4_t round_half_away(float32x4_t f) {
    // Looking at the fraction avoids the error of adding a half first: 0.49999997 + 0.5 rounds to
    // 1 in single precision. For -2.5 the truncated value is -2, the fraction is exactly a half,
    // and the step of -1 gives -3.
    const float32x4_t t = vrndq_f32(f);
    const uint32x4_t away = vcgeq_f32(vabsq_f32(vsubq_f32(f, t)), vdupq_n_f32(0.5f));
    const float32x4_t step =
        vbslq_f32(vcltq_f32(f, vdupq_n_f32(0.0f)), vdupq_n_f32(-1.0f), vdupq_n_f32(1.0f));
    // The mask keeps all bits of the step or clears them to 0.0, so lanes with a smaller fraction
    // keep their truncated value without a branch.
    return vcvtq_s32_f32(
        vaddq_f32(t, vreinterpretq_f32_u32(vandq_u32(away, vreinterpretq_u32_f32(step)))));
}

// Eight lane sums to bytes: times r, rounded by the kind. The mean of int8 values always fits a
// byte, so the narrowing keeps every value.
inline void store_means(int8_t* o, int32x4_t lo, int32x4_t hi, float r, uint32_t kind) {
    const float32x4_t flo = vmulq_n_f32(vcvtq_f32_s32(lo), r);
    const float32x4_t fhi = vmulq_n_f32(vcvtq_f32_s32(hi), r);
    // The kinds differ only on halves: a sum of 5 over 2 positions is 2.5, which becomes 3 for
    // kind 0 and 2 for the others, where ties go to the even neighbour.
    const int32x4_t qlo = kind == 0 ? round_half_away(flo) : vcvtnq_s32_f32(flo);
    const int32x4_t qhi = kind == 0 ? round_half_away(fhi) : vcvtnq_s32_f32(fhi);
    int32_t q[8];
    vst1q_s32(q, qlo);
    vst1q_s32(q + 4, qhi);
    for (int k = 0; k < 8; ++k) o[k] = saturate_int8(q[k]);
}

}  // namespace

// Multiplies by a reciprocal, while avgpool_pack1_f32 divides. The two can differ in the last bit
// for counts that are not powers of two, so their outputs need not match exactly.
void avgpool_pack4_f32(const PackPoolArgs& a) {
    const int32_t n = a.kh * a.kw;
    const float full = 1.0f / static_cast<float>(n);
    for (int32_t c = 0; c < a.C; ++c) {
        const float* src = reinterpret_cast<const float*>(plane_in<F32P4>(a, c));
        float* dst = reinterpret_cast<float*>(plane_out<F32P4>(a, c));
        auto out = [&](int32_t i, int32_t j) {
            return dst + (static_cast<int64_t>(i) * a.OW + j) * 4;
        };
        for_each_output(
            a,
            [&](int32_t i, int32_t j) {
                const float* w =
                    src +
                    (static_cast<int64_t>(i) * a.sh * a.Wp + static_cast<int64_t>(j) * a.sw) * 4;
                float32x4_t s = vdupq_n_f32(0.0f);
                // Sums in table order, which is row-major like the clipped loop below. Changing
                // the order could change the rounding of the float sum.
                for (int32_t k = 0; k < n; ++k)
                    s = vaddq_f32(s, vld1q_f32(w + static_cast<int64_t>(a.offsets[k]) * 4));
                vst1q_f32(out(i, j), vmulq_n_f32(s, full));
            },
            [&](int32_t i, int32_t j, const Window& w) {
                float32x4_t s = vdupq_n_f32(0.0f);
                for (int32_t y = w.h0; y < w.h1; ++y) {
                    const float* row = src + static_cast<int64_t>(y) * a.Wp * 4;
                    for (int32_t x = w.w0; x < w.w1; ++x) s = vaddq_f32(s, vld1q_f32(row + 4 * x));
                }
                // A window beside the input averages nothing: 0.
                const float r = w.count ? 1.0f / static_cast<float>(w.count) : 0.0f;
                vst1q_f32(out(i, j), vmulq_n_f32(s, r));
            });
    }
}

// Scalar form of the same two-case scheme. An interior window divides by the full n and a clipped
// one by its own count, so an edge average is not pulled towards the border value.
void avgpool_pack1_f32(const PackPoolArgs& a) {
    const int32_t n = a.kh * a.kw;
    for (int32_t c = 0; c < a.C; ++c) {
        const float* src = reinterpret_cast<const float*>(plane_in<F32P1>(a, c));
        float* dst = reinterpret_cast<float*>(plane_out<F32P1>(a, c));
        for_each_output(
            a,
            [&](int32_t i, int32_t j) {
                const float* w =
                    src + static_cast<int64_t>(i) * a.sh * a.Wp + static_cast<int64_t>(j) * a.sw;
                float s = 0.0f;
                for (int32_t k = 0; k < n; ++k) s += w[a.offsets[k]];
                dst[static_cast<int64_t>(i) * a.OW + j] = s / static_cast<float>(n);
            },
            [&](int32_t i, int32_t j, const Window& w) {
                float s = 0.0f;
                for (int32_t y = w.h0; y < w.h1; ++y)
                    for (int32_t x = w.w0; x < w.w1; ++x)
                        s += src[static_cast<int64_t>(y) * a.Wp + x];
                dst[static_cast<int64_t>(i) * a.OW + j] =
                    w.count ? s / static_cast<float>(w.count) : 0.0f;
            });
    }
}

void avgpool_pack8_int8(const PackPoolArgs& a) {
    const int32_t n = a.kh * a.kw;
    const float full = static_cast<float>(1.0 / n);
    // 16-bit sums hold 256 int8 values without overflow.
    const bool short_sums = n <= 256;
    for (int32_t c = 0; c < a.C; ++c) {
        const int8_t* src = reinterpret_cast<const int8_t*>(plane_in<I8P8>(a, c));
        int8_t* dst = reinterpret_cast<int8_t*>(plane_out<I8P8>(a, c));
        auto out = [&](int32_t i, int32_t j) {
            return dst + (static_cast<int64_t>(i) * a.OW + j) * 8;
        };
        auto clipped = [&](int32_t i, int32_t j, const Window& w) {
            int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
            for (int32_t y = w.h0; y < w.h1; ++y) {
                const int8_t* row = src + static_cast<int64_t>(y) * a.Wp * 8;
                // Splits each row into stretches of at most 256 columns so the 16-bit partial sum
                // cannot overflow, then widens it into the 32-bit totals. This places no limit of
                // its own on the kernel size.
                for (int32_t x0 = w.w0; x0 < w.w1; x0 += 256) {
                    const int32_t x1 = std::min(w.w1, x0 + 256);
                    int16x8_t part = vdupq_n_s16(0);
                    for (int32_t x = x0; x < x1; ++x) part = vaddw_s8(part, vld1_s8(row + 8 * x));
                    lo = vaddw_s16(lo, vget_low_s16(part));
                    hi = vaddw_s16(hi, vget_high_s16(part));
                }
            }
            // Returns before the reciprocal is formed, as a count of zero would otherwise divide
            // by zero. The output is 0, as in the float kernels.
            if (w.count == 0) {
                vst1_s8(out(i, j), vdup_n_s8(0));
                return;
            }
            store_means(out(i, j), lo, hi, static_cast<float>(1.0 / w.count), a.kind);
        };
        for_each_output(
            a,
            [&](int32_t i, int32_t j) {
                // Large kernels go through the clipped path even for interior windows. The window
                // is then the full one with count n, so the mean is the same and only the slower
                // 32-bit accumulation differs.
                if (!short_sums) {
                    clipped(i, j, input_window(a, i, j));
                    return;
                }
                const int8_t* w =
                    src +
                    (static_cast<int64_t>(i) * a.sh * a.Wp + static_cast<int64_t>(j) * a.sw) * 8;
                int16x8_t s = vdupq_n_s16(0);
                for (int32_t k = 0; k < n; ++k)
                    s = vaddw_s8(s, vld1_s8(w + static_cast<int64_t>(a.offsets[k]) * 8));
                store_means(out(i, j), vmovl_s16(vget_low_s16(s)), vmovl_s16(vget_high_s16(s)),
                            full, a.kind);
            },
            clipped);
    }
}

void avgpool_pack1_int8(const PackPoolArgs& a) {
    const int32_t n = a.kh * a.kw;
    // Chosen once per call, since the kind is the same for all outputs. The sum is kept in float,
    // which holds integers exactly up to 2 to the power 24.
    auto round = a.kind == 0 ? float_to_int8_round : float_to_int8_rint;
    for (int32_t c = 0; c < a.C; ++c) {
        const int8_t* src = reinterpret_cast<const int8_t*>(plane_in<I8P1>(a, c));
        int8_t* dst = reinterpret_cast<int8_t*>(plane_out<I8P1>(a, c));
        for_each_output(
            a,
            [&](int32_t i, int32_t j) {
                const int8_t* w =
                    src + static_cast<int64_t>(i) * a.sh * a.Wp + static_cast<int64_t>(j) * a.sw;
                float s = 0.0f;
                for (int32_t k = 0; k < n; ++k) s += static_cast<float>(w[a.offsets[k]]);
                dst[static_cast<int64_t>(i) * a.OW + j] = round(s / static_cast<float>(n));
            },
            [&](int32_t i, int32_t j, const Window& w) {
                float s = 0.0f;
                for (int32_t y = w.h0; y < w.h1; ++y)
                    for (int32_t x = w.w0; x < w.w1; ++x)
                        s += src[static_cast<int64_t>(y) * a.Wp + x];
                dst[static_cast<int64_t>(i) * a.OW + j] =
                    w.count ? round(s / static_cast<float>(w.count)) : 0;
            });
    }
}

#define ZV_POOL_PACK(name, dtype, pack, kh, kw, sh, sw)
#define ZV_AVGPOOL_PACK(name, dtype, pack) {#name, dtype, pack, 0, 0, 0, 0, name},
// Average entries carry zeros for kernel and strides because one kernel per type and pack handles
// every window shape.
const PackPoolKernel kAvgPackPoolKernels[] = {
#include "ops/arm/pool_pack.def"
};
#undef ZV_AVGPOOL_PACK
#undef ZV_POOL_PACK
const uint32_t kAvgPackPoolKernelCount =
    sizeof(kAvgPackPoolKernels) / sizeof(kAvgPackPoolKernels[0]);

// Only type and pack are compared. The result is null when neither table row matches, so a pair
// accepted by plan_pack_pool needs an entry here before avgpool_pack can call it.
const PackPoolKernel* find_avg_pack_pool(uint32_t dtype, uint32_t pack) {
    for (uint32_t i = 0; i < kAvgPackPoolKernelCount; ++i)
        if (kAvgPackPoolKernels[i].dtype == dtype && kAvgPackPoolKernels[i].pack == pack)
            return &kAvgPackPoolKernels[i];
    return nullptr;
}

namespace {

// Follows the steps of maxpool_pack but has no edge pass: for_each_output already reaches the
// ceil-mode outputs, whose windows input_window clips to the input.
int avgpool_pack(const Tensor* X, Tensor* Y, const Tensor* ws, const PoolAttr* attr) {
    PackPlan p;
    if (const int rc = plan_pack_pool(X, Y, attr, false, &p)) return rc;
    if (workspace_short(p, ws)) return ZVELA_BAD_ARGUMENT;
    const PackPoolKernel* k = find_avg_pack_pool(X->dtype, X->pack);
    WindowTable table(attr, p.Wp);
    Y->shape.dims[2] = static_cast<uint32_t>(p.OH);
    Y->shape.dims[3] = static_cast<uint32_t>(p.OW);
    for (int32_t b = 0; b < p.N; ++b) {
        const uint8_t* xp = border_image(X, ws, p, b, false);
        if (!xp) return ZVELA_BAD_ARGUMENT;
        PackPoolArgs a =
            args_of(p, attr, xp, static_cast<uint8_t*>(Y->data) + b * p.y_image, table.data());
        // Must follow args_of, which resets the kind to 0. The float kernels do not read it, so it
        // is set without checking the type.
        a.kind = pack_rounding_kind(attr->rounding_mode);
        k->fn(a);
    }
    return 0;
}

}  // namespace

int maxpool_pack_f32(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    // Type and pack pick the traits at compile time, which lets the inner loops work on fixed
    // element sizes without run-time branches.
    if (X->dtype == kFloat32 && X->pack == 4) return maxpool_pack<F32P4>(X, Y, workspace, attr);
    if (X->dtype == kFloat32 && X->pack == 1) return maxpool_pack<F32P1>(X, Y, workspace, attr);
    PackPlan p;
    return plan_pack_pool(X, Y, attr, true, &p);
}

int maxpool_pack_int8(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    if (X->dtype == kInt8 && X->pack == 8) return maxpool_pack<I8P8>(X, Y, workspace, attr);
    if (X->dtype == kInt8 && X->pack == 1) return maxpool_pack<I8P1>(X, Y, workspace, attr);
    PackPlan p;
    return plan_pack_pool(X, Y, attr, true, &p);
}

// Both average entry points share one driver, which takes type and pack from X itself and not from
// the name of the function called.
int avgpool_pack_f32(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    return avgpool_pack(X, Y, workspace, attr);
}

int avgpool_pack_int8(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    return avgpool_pack(X, Y, workspace, attr);
}

}  // namespace zvela
