#include "ops/arm/qlinear_dwconv_int8.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "ops/arm/kernel_zblas/gemm/gemm_int8_epilogue.h"
#include "ops/arm/neon.h"

namespace zvela {

namespace {

// Calls f(integral_constant<int, I>) for I = 0 .. N - 1, so that taps and rows are compile-time
// constants and the whole window stays in registers.
template <class F, int... I>
ZV_IGEMM_INLINE void unroll_seq(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>()), ...);
}
template <int N, class F>
ZV_IGEMM_INLINE void unroll(F&& f) {
    unroll_seq(f, std::make_integer_sequence<int, N>());
}

// One output block of R rows by 8 (or 4) columns: the input rows it reads are loaded once each
// and serve every output row of the block. Products are formed exactly in 16 bits (int8 x int8)
// and widened into the 32-bit sums, so no partial sum can wrap.
template <int KH, int KW, int S, int R>
struct Block {
    // Bytes past the first tap of a row that an 8-column step reads: the de-interleaving load of
    // the stride-2 form reads one byte beyond its last even tap.
    static constexpr int kLast8 = S == 1 ? KW - 1 + 7 : ((KW - 1) / 2) * 2 + 15;

    // The KW taps of one input row for 8 output columns.
    static ZV_IGEMM_INLINE void taps8(const int8_t* p, int8x8_t* t) {
        if (S == 1) {
            unroll<KW>([&](auto k) { t[k] = vld1_s8(p + k); });
        } else {
            unroll<(KW + 1) / 2>([&](auto h) {
                constexpr int k = 2 * decltype(h)::value;
                const int8x8x2_t v = vld2_s8(p + k);
                t[k] = v.val[0];
                if constexpr (k + 1 < KW) t[k + 1] = v.val[1];
            });
        }
    }

    // The same for 4 columns (lanes 4 to 7 zero), reading only the bytes those columns use.
    static ZV_IGEMM_INLINE void taps4(const int8_t* p, int8x8_t* t) {
        unroll<KW>([&](auto k) {
            int8_t b[16] = {};
            std::memcpy(b, p + k, 3 * S + 1);
            t[k] = S == 1 ? vld1_s8(b) : vld2_s8(b).val[0];
        });
    }

    template <int Ncol>
    static ZV_IGEMM_INLINE void step(const int8_t* in, int32_t Wp, const int8x8_t* wv, int32_t b,
                                     int8_t* out, int32_t Wo, const IgemmEpilogue& ep) {
        int32x4_t lo[R], hi[R];
        for (int r = 0; r < R; ++r) lo[r] = hi[r] = vdupq_n_s32(b);
        unroll<(R - 1) * S + KH>([&](auto irc) {
            constexpr int ir = decltype(irc)::value;
            int8x8_t t[KW];
            if (Ncol == 8)
                taps8(in + int64_t(ir) * Wp, t);
            else
                taps4(in + int64_t(ir) * Wp, t);
            unroll<R>([&](auto rc) {
                constexpr int r = decltype(rc)::value;
                constexpr int ky = ir - r * S;
                if constexpr (ky >= 0 && ky < KH) {
                    unroll<KW>([&](auto kc) {
                        constexpr int kx = decltype(kc)::value;
                        const int16x8_t prod = vmull_s8(t[kx], wv[ky * KW + kx]);
                        lo[r] = vaddw_s16(lo[r], vget_low_s16(prod));
                        if (Ncol == 8) hi[r] = vaddw_high_s16(hi[r], prod);
                    });
                }
            });
        });
        for (int r = 0; r < R; ++r) {
            int8_t* o = out + int64_t(r) * Wo;
            if (Ncol == 8) {
                vst1_s8(o, ep.finish8(lo[r], hi[r]));
            } else {
                int8_t v[8];
                vst1_s8(v, ep.finish8(lo[r], lo[r]));
                std::memcpy(o, v, 4);
            }
        }
    }

    // Output rows oy .. oy + R - 1 of one plane: 8-column steps, a 4-column step, then columns
    // one by one.
    static void rows(const int8_t* plane, int32_t Wp, const int8_t* wc, const int8x8_t* wv,
                     int32_t b, int8_t* out, int32_t Wo, int32_t oy, const IgemmEpilogue& ep) {
        const int8_t* in = plane + int64_t(oy) * S * Wp;
        int8_t* o = out + int64_t(oy) * Wo;
        int32_t ox = 0;
        for (; ox + 8 <= Wo && int64_t(S) * ox + kLast8 < Wp; ox += 8)
            step<8>(in + S * ox, Wp, wv, b, o + ox, Wo, ep);
        if (ox + 4 <= Wo) {
            step<4>(in + S * ox, Wp, wv, b, o + ox, Wo, ep);
            ox += 4;
        }
        for (; ox < Wo; ++ox)
            for (int r = 0; r < R; ++r) {
                const int8_t* p = in + int64_t(r) * S * Wp + S * ox;
                uint32_t s = static_cast<uint32_t>(b);
                for (int ky = 0; ky < KH; ++ky)
                    for (int kx = 0; kx < KW; ++kx)
                        s += static_cast<uint32_t>(int32_t{p[int64_t(ky) * Wp + kx]} *
                                                   int32_t{wc[ky * KW + kx]});
                o[int64_t(r) * Wo + ox] = ep.finish1(static_cast<int32_t>(s));
            }
    }
};

// Blocks of R rows while they fit, then halves of R down to single rows.
template <int KH, int KW, int S, int R>
void plane_rows(const int8_t* plane, int32_t Wp, const int8_t* wc, const int8x8_t* wv, int32_t b,
                int8_t* out, int32_t Ho, int32_t Wo, int32_t& oy, const IgemmEpilogue& ep) {
    for (; oy + R <= Ho; oy += R) Block<KH, KW, S, R>::rows(plane, Wp, wc, wv, b, out, Wo, oy, ep);
    if constexpr (R > 1) plane_rows<KH, KW, S, R / 2>(plane, Wp, wc, wv, b, out, Ho, Wo, oy, ep);
}

template <int KH, int KW, int S, int R>
void depthwise(const QdwArgs& a) {
    const IgemmEpilogue ep(a.kind, a.p, a.act);
    const int64_t in_plane = int64_t(a.Wp) * a.Hp, out_plane = int64_t(a.Ho) * a.Wo;
    for (int32_t c = 0; c < a.C; ++c) {
        const int8_t* wc = a.w + int64_t(c) * KH * KW;
        int8x8_t wv[KH * KW];
        for (int i = 0; i < KH * KW; ++i) wv[i] = vdup_n_s8(wc[i]);
        const int32_t b = a.bias ? a.bias[c] : 0;
        int32_t oy = 0;
        plane_rows<KH, KW, S, R>(a.in + c * in_plane, a.Wp, wc, wv, b, a.out + c * out_plane, a.Ho,
                                 a.Wo, oy, ep);
    }
}

}  // namespace

#define ZV_QDW_KERNEL(name, kh, kw, stride, rows) \
    void name(const QdwArgs& a) { depthwise<kh, kw, stride, rows>(a); }
#include "ops/arm/qlinear_dwconv_int8.def"
#undef ZV_QDW_KERNEL

const QdwKernel kQdwKernels[] = {
#define ZV_QDW_KERNEL(name, kh, kw, stride, rows) \
    {#name, qdw_key(kh, kw, stride, stride, 1, 1), kh, kw, stride, rows, &name},
#include "ops/arm/qlinear_dwconv_int8.def"
#undef ZV_QDW_KERNEL
};
const int kQdwKernelCount = sizeof(kQdwKernels) / sizeof(kQdwKernels[0]);

uint32_t conv_kernel_key_zdnn(const ConvAttr* a) {
    return qdw_key(a->kernel_shape[0], a->kernel_shape[1], a->strides[0], a->strides[1],
                   a->dilations[0], a->dilations[1]);
}

const QdwKernel* qdw_kernel_for(const ConvAttr* a) {
    const uint32_t fields[6] = {a->kernel_shape[0], a->kernel_shape[1], a->strides[0],
                                a->strides[1],      a->dilations[0],    a->dilations[1]};
    for (uint32_t f : fields)
        if (f >= 10) return nullptr;
    const uint32_t key = conv_kernel_key_zdnn(a);
    for (int i = 0; i < kQdwKernelCount; ++i)
        if (kQdwKernels[i].key == key) return &kQdwKernels[i];
    return nullptr;
}

}  // namespace zvela
