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
ZV_INLINE void unroll_seq(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>()), ...);
}
template <int N, class F>
ZV_INLINE void unroll(F&& f) {
    unroll_seq(f, std::make_integer_sequence<int, N>());
}

// The epilogue of the vector steps with the kind fixed for the call and the activation as a
// lower bound, so that the column loop holds no branch: max(v, -128) for none, max(v, 0) for
// ReLU, max(v, (v + 4) >> 3) for leaky ReLU. Bit for bit the int8 GEMM's epilogue.
struct VecFinish {
    int32_t shift;
    float mul;
    int8x8_t floor;   // -128, or 0 for ReLU
    uint8x8_t leaky;  // all ones for leaky ReLU

    explicit VecFinish(const IgemmEpilogue& ep)
        : shift(ep.shift),
          mul(ep.mul),
          floor(vdup_n_s8(ep.act == 1 ? 0 : -128)),
          leaky(vdup_n_u8(ep.act == 2 ? 0xff : 0)) {}

    template <int32_t Kind>
    ZV_INLINE int8x8_t finish8(int32x4_t lo, int32x4_t hi) const {
        const int8x8_t v =
            vqmovn_s16(vcombine_s16(vqmovn_s32(IgemmEpilogue::requant_as<Kind>(lo, shift, mul)),
                                    vqmovn_s32(IgemmEpilogue::requant_as<Kind>(hi, shift, mul))));
        const int8x8_t leak = vshr_n_s8(vadd_s8(v, vdup_n_s8(4)), 3);
        return vmax_s8(v, vbsl_s8(leaky, leak, floor));
    }
};

// One output block of R rows by 8 (or 4) columns. Each product of two int8 values is exact in
// 16 bits, and so is the sum of two of them unless both weights are -128: a channel without such
// a pair of taps adds its products two by two in 16 bits before widening them into the 32-bit
// sums (one 8-lane multiply-accumulate per product, one widening add per two), the others add
// every product on its own. No partial sum can wrap either way.
template <int KH, int KW, int S, int R>
struct Block {
    static constexpr int kTaps = KH * KW;
    // Bytes past a row's first tap that an 8-column step reads: the de-interleaving load of the
    // stride-2 form reads one byte beyond its last even tap.
    static constexpr int kLast8 = S == 1 ? KW - 1 + 7 : KW - 1 + 15;

    // Whether taps 2i and 2i + 1 of the channel's weights may share a 16-bit sum.
    static bool pairs_exact(const int8_t* wc) {
        for (int t = 0; t + 1 < kTaps; t += 2)
            if (wc[t] == -128 && wc[t + 1] == -128) return false;
        return true;
    }

    // Tap t (row t / KW, column t % KW of the window) of output row r, for 8 or 4 columns; the
    // 4-column form reads only the bytes those columns use (lanes 4 to 7 zero).
    template <int Ncol, int r, int t>
    static ZV_INLINE int8x8_t tap(const int8_t* in, int32_t Wp) {
        const int8_t* p = in + int64_t(r * S + t / KW) * Wp + t % KW;
        // One de-interleaving load gives an even tap and the odd one after it.
        if (Ncol == 8) return S == 1 ? vld1_s8(p) : vld2_s8(p - t % KW % 2).val[t % KW % 2];
        int8_t b[16] = {};
        std::memcpy(b, p, 3 * S + 1);
        return S == 1 ? vld1_s8(b) : vld2_s8(b).val[0];
    }

    template <int Ncol, bool Paired, int32_t Kind>
    static ZV_INLINE void step(const int8_t* in, int32_t Wp, const int8x8_t* wv, int32_t b,
                               int8_t* out, int32_t Wo, const VecFinish& vf) {
        int32x4_t lo[R], hi[R];
        for (int r = 0; r < R; ++r) lo[r] = hi[r] = vdupq_n_s32(b);
        unroll<R>([&](auto rc) {
            constexpr int r = decltype(rc)::value;
            auto widen = [&](int16x8_t prod) {
                lo[r] = vaddw_s16(lo[r], vget_low_s16(prod));
                if (Ncol == 8) hi[r] = vaddw_high_s16(hi[r], prod);
            };
            if constexpr (Paired) {
                unroll<kTaps / 2>([&](auto pc) {
                    constexpr int t = 2 * decltype(pc)::value;
                    int16x8_t prod = vmull_s8(tap<Ncol, r, t>(in, Wp), wv[t]);
                    prod = vmlal_s8(prod, tap<Ncol, r, t + 1>(in, Wp), wv[t + 1]);
                    widen(prod);
                });
                if constexpr (kTaps % 2 == 1)
                    widen(vmull_s8(tap<Ncol, r, kTaps - 1>(in, Wp), wv[kTaps - 1]));
            } else {
                unroll<kTaps>([&](auto tc) {
                    constexpr int t = decltype(tc)::value;
                    widen(vmull_s8(tap<Ncol, r, t>(in, Wp), wv[t]));
                });
            }
        });
        unroll<R>([&](auto rc) {
            constexpr int r = decltype(rc)::value;
            int8_t* o = out + int64_t(r) * Wo;
            if (Ncol == 8) {
                vst1_s8(o, vf.template finish8<Kind>(lo[r], hi[r]));
            } else {
                int8_t v[8];
                vst1_s8(v, vf.template finish8<Kind>(lo[r], lo[r]));
                std::memcpy(o, v, 4);
            }
        });
    }

    // Output rows oy .. oy + R - 1 of one plane: 8-column steps, a 4-column step, then columns
    // one by one.
    template <bool Paired, int32_t Kind>
    static void rows(const int8_t* plane, int32_t Wp, const int8_t* wc, const int8x8_t* wv,
                     int32_t b, int8_t* out, int32_t Wo, int32_t oy, const IgemmEpilogue& ep) {
        const VecFinish vf(ep);
        const int8_t* in = plane + int64_t(oy) * S * Wp;
        int8_t* o = out + int64_t(oy) * Wo;
        // 8-column steps while they fit the output row and their loads the input row, counted
        // up front so that the loop has one exit.
        const int32_t room = Wp > kLast8 ? (Wp - kLast8 + 8 * S - 1) / (8 * S) : 0;
        const int32_t steps = Wo / 8 < room ? Wo / 8 : room;
        int32_t ox = 0;
        for (int32_t i = 0; i < steps; ++i, ox += 8)
            step<8, Paired, Kind>(in + S * ox, Wp, wv, b, o + ox, Wo, vf);
        if (ox + 4 <= Wo) {
            step<4, Paired, Kind>(in + S * ox, Wp, wv, b, o + ox, Wo, vf);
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
template <int KH, int KW, int S, int R, bool Paired, int32_t Kind>
void plane_rows(const int8_t* plane, int32_t Wp, const int8_t* wc, const int8x8_t* wv, int32_t b,
                int8_t* out, int32_t Ho, int32_t Wo, int32_t& oy, const IgemmEpilogue& ep) {
    for (; oy + R <= Ho; oy += R)
        Block<KH, KW, S, R>::template rows<Paired, Kind>(plane, Wp, wc, wv, b, out, Wo, oy, ep);
    if constexpr (R > 1)
        plane_rows<KH, KW, S, R / 2, Paired, Kind>(plane, Wp, wc, wv, b, out, Ho, Wo, oy, ep);
}

template <int KH, int KW, int S, int R, int32_t Kind>
void depthwise_kind(const QdwArgs& a) {
    const IgemmEpilogue ep(Kind, a.p, a.act);
    const int64_t in_plane = int64_t(a.Wp) * a.Hp, out_plane = int64_t(a.Ho) * a.Wo;
    for (int32_t c = 0; c < a.C; ++c) {
        const int8_t* wc = a.w + int64_t(c) * KH * KW;
        int8x8_t wv[KH * KW];
        for (int i = 0; i < KH * KW; ++i) wv[i] = vdup_n_s8(wc[i]);
        const int32_t b = a.bias ? a.bias[c] : 0;
        const int8_t* plane = a.in + c * in_plane;
        int8_t* out = a.out + c * out_plane;
        int32_t oy = 0;
        if (Block<KH, KW, S, R>::pairs_exact(wc))
            plane_rows<KH, KW, S, R, true, Kind>(plane, a.Wp, wc, wv, b, out, a.Ho, a.Wo, oy, ep);
        else
            plane_rows<KH, KW, S, R, false, Kind>(plane, a.Wp, wc, wv, b, out, a.Ho, a.Wo, oy, ep);
    }
}

// The kind is fixed once per call; kinds other than 0 and 4 round half to even.
template <int KH, int KW, int S, int R>
void depthwise(const QdwArgs& a) {
    if (a.kind == 0)
        depthwise_kind<KH, KW, S, R, 0>(a);
    else if (a.kind == 4)
        depthwise_kind<KH, KW, S, R, 4>(a);
    else
        depthwise_kind<KH, KW, S, R, 3>(a);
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
