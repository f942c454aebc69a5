/*
 * Computes int8 transposed convolutions as exact int32 sums, followed by one output stage that
 * adds the bias and converts to int8, int32 or float32. The plan validates the call, fixes the
 * scales and picks a road: matrix product plus column-to-image for the general case, or two direct
 * kernels for tall one-column inputs whose kernel height equals the stride. The forward then
 * checks the workspace and runs that road image by image. The plan's byte count and the pointer
 * arithmetic in the run functions describe the same regions and must change together. A 4-byte
 * output holds its own sums, so it needs no separate sum buffer.
 */
#include "ops/arm/qlinear_deconv.h"

#include <cmath>
#include <cstring>

#include "log.h"
#include "ops/arm/deconv.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/im2col.h"
#include "ops/arm/neon.h"
#include "ops/arm/requant.h"
#include "ops/arm/transpose2d.h"
#include "ops/qlinear_inputs.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

constexpr const char* kOp = "QLinearDeConv";

// Everything one call needs after validation: the geometry from the base, the road, the scales in
// the form the output stage takes, and the workspace bytes to demand.
struct Plan : DeconvGeometry {
    QDeconvRoad road = QDeconvRoad::kColumns;
    uint8_t kind = 3;
    // Kind 0 into an integer output: base-2 exponents; otherwise the scales themselves.
    float acc_scale = 1.0f, out_scale = 1.0f;
    const int32_t* bias = nullptr;
    uint64_t y_size = 1;  // bytes of one output element
    uint64_t need = 0;
};

// Sizes saturate rather than wrap: a wrapped product could come out small and pass the workspace
// check, whereas UINT64_MAX exceeds what a 32-bit dimension can offer.
uint64_t mul_sat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
// An unsigned sum that wraps is smaller than either operand, which is what the comparison detects.
uint64_t add_sat(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// Packs 0 and 1 both count as unpacked.
bool dense(const Tensor* t) { return t->layout == kLayoutNCHW && t->pack <= 1 && t->aligned == 0; }

// Rounds to the nearest power of two, so a scale of 0.25 gives -2; the scale must be positive.
float exponent(float scale) { return std::roundf(std::log2f(scale)); }

uint64_t workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

// Modes 5 and 6 are the stored aliases of 3 and 4.
uint8_t requant_kind_of_mode(uint8_t mode) {
    if (mode == 5) mode = 3;
    if (mode == 6) mode = 4;
    return uint8_t(requant_kind(mode));
}

// Sums for the whole batch, 4 bytes per output channel, then columns and image copies. For N 1, C
// 16, Cout 8, a 4x4 input, a 3x3 kernel, stride 1 and int8 output of 6x6: 1152 + 32 + 4608 + 256 =
// 6048 bytes.
uint64_t column_need(const Plan& p) {
    ShapeBlock x4 = make_shape({uint32_t(p.N), uint32_t(p.C), uint32_t(p.H), uint32_t(p.W)});
    ShapeBlock y4 = make_shape({uint32_t(p.N), uint32_t(p.Cout), uint32_t(p.oh), uint32_t(p.ow)});
    const uint64_t sums =
        p.y_size == 4 ? 0 : mul_sat(4, mul_sat(uint64_t(p.N) * p.Cout, uint64_t(p.oh) * p.ow));
    const uint64_t zero_bias = 4 * uint64_t(p.Cout);
    return add_sat(add_sat(sums, zero_bias),
                   qlinear_deconv_get_workspace_size(&y4, &x4, uint32_t(p.kh), uint32_t(p.kw)));
}

// Per image, the special roads carve: the int32 sums (unless y holds them), the zero bias (no
// bias), and for k2s2 the transposed image and weight.
uint64_t special_need(const Plan& p) {
    uint64_t need = p.y_size == 4 ? 0 : 4 * uint64_t(p.Cout) * uint64_t(p.oh) * p.ow;
    if (!p.bias) need += 4 * uint64_t(p.Cout);
    if (p.road == QDeconvRoad::kK2S2)
        need += uint64_t(p.C) * p.H * p.W + uint64_t(p.C) * p.Cout * 2;
    return need;
}

// Writes nothing to y. The specials flag lets a caller rule out both direct kernels, which leaves
// the column road for every shape.
int plan_qdeconv(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                 const DeconvAttr* a, bool specials, Plan* p) {
    if (!x || !w || !y || !a) {
        ZV_ERROR("{}: missing input, weight, output or attributes", kOp);
        return ZVELA_BAD_ARGUMENT;
    }
    if (x->shape.rank < 3 || x->shape.rank > 4) {
        ZV_ERROR("{}: rank-{} input; it computes 1-D (rank 3) and 2-D (rank 4) ones", kOp,
                 x->shape.rank);
        return ZVELA_INPUT_MISMATCH;
    }
    if (x->dtype != kInt8 || w->dtype != kInt8 ||
        (y->dtype != kInt8 && y->dtype != kInt32 && y->dtype != kFloat32)) {
        ZV_ERROR(
            "{}: input {}, weight {}, output {}; it reads int8 and writes int8, int32 or "
            "float32",
            kOp, dtype_name(x->dtype), dtype_name(w->dtype), dtype_name(y->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (!dense(x) || !dense(w) || !dense(y)) {
        ZV_ERROR("{}: layouts {}, {}, {} (channel-aligned {}, {}, {}) are not dense NCHW", kOp,
                 x->layout, w->layout, y->layout, x->aligned, w->aligned, y->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const int rc = deconv_geometry(x, w, y, a, kOp, p);
    if (rc != 0) return rc;
    // Needs Cout from the geometry call above, so it cannot move ahead of it.
    const int brc = int32_bias(bias, p->Cout, kOp, &p->bias);
    if (brc != 0) return brc;
    p->y_size = dtype_width(y->dtype);
    p->kind = requant_kind_of_mode(a->round_mode);
    // Refused here, before any sum is written, and for int32 outputs alone; int8 and float32 go on
    // with this kind.
    if (y->dtype == kInt32 && p->kind == kQuantTypeFloorHalf) {
        ZV_ERROR("{}: rounding mode {} has no int32 output stage", kOp, a->round_mode);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    // A float32 output keeps the real scales even for the shift kind. For integer outputs the
    // exponents add where the scales would multiply: 2^-6 and 2^-7 give -13.
    if (p->kind == kQuantTypeShift && y->dtype != kFloat32) {
        p->acc_scale = exponent(x->scale) + exponent(w->scale);
        p->out_scale = exponent(y->scale);
    } else {
        p->acc_scale = x->scale * w->scale;
        p->out_scale = y->scale;
    }
    // Kernel equal to stride: each input row owns kh output rows, which the roads write in
    // order; any pad, dilation or output padding moves rows, so those go to the column path. The
    // outer-product road writes int32 sums only, so a 4-byte output takes the column path there.
    const bool plain_rows = specials && x->shape.rank == 4 && p->group == 1 && p->W == 1 &&
                            p->kw == 1 && p->sw == 1 && p->dh == 1 && p->dw == 1 && p->pt == 0 &&
                            p->pl == 0 && p->pb == 0 && p->pr == 0 && p->oph == 0 && p->opw == 0;
    if (plain_rows && p->kh == 8 && p->sh == 8 && p->C == 1 && p->y_size == 1)
        p->road = QDeconvRoad::kK8S8;
    else if (plain_rows && p->kh == 2 && p->sh == 2 && p->H % 2 == 0)
        p->road = QDeconvRoad::kK2S2;
    else
        p->road = QDeconvRoad::kColumns;
    p->need = p->road == QDeconvRoad::kColumns ? column_need(*p) : special_need(*p);
    return 0;
}

// Shares memory with data and takes the remaining fields from t. The dtype is replaced too, so
// that y's descriptor can stand for int32 sums.
Tensor matrix_view(const Tensor* t, uint16_t dtype, std::initializer_list<uint32_t> dims,
                   void* data) {
    Tensor v = *t;
    v.dtype = dtype;
    v.shape = make_shape(dims);
    v.data = data;
    return v;
}

// Handles one image: Cout rows of oh x ow sums with one bias value per row. For a 4-byte output,
// sums and out are the same address, which works because source and result elements have equal
// width.
int output_stage(const int32_t* sums, void* out, uint16_t out_type, const Plan& p) {
    const int64_t cols = p.oh * p.ow;
    if (gemm_output_requantize(sums, kInt32, p.bias, kInt32, out, out_type, int32_t(p.Cout),
                               int32_t(cols), p.kind, kBiasPerRow, p.acc_scale, p.acc_scale,
                               p.out_scale) != 0) {
        ZV_ERROR("{}: no output stage for kind {} into {}", kOp, p.kind, dtype_name(out_type));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    return 0;
}

// C[m][s] = sum over k of A[k][m] x B[k][s]: A is K x M, B K x S, C M x S int32 (exact sums,
// wrapping only past 32 bits). Two rows of C by 16 columns stay in registers over the whole
// reduction, each widened input row serving both. Kept out of line: its loop is measured on its
// own.
__attribute__((noinline)) void columns_tn_i8(const int8_t* A, const int8_t* B, int32_t* C,
                                             int64_t K, int64_t M, int64_t S) {
    int64_t m = 0;
    // Output rows go in pairs so that one load and widening of a B row feeds both; an odd last row
    // is left to the loop at the end.
    for (; m + 2 <= M; m += 2) {
        int32_t* c0 = C + m * S;
        int32_t* c1 = c0 + S;
        int64_t s = 0;
        for (; s + 16 <= S; s += 16) {
            int32x4_t a0 = vdupq_n_s32(0), a1 = a0, a2 = a0, a3 = a0;
            int32x4_t b0 = a0, b1 = a0, b2 = a0, b3 = a0;
            for (int64_t k = 0; k < K; ++k) {
                const int8x16_t v = vld1q_s8(B + k * S + s);
                const int16x8_t lo = vmovl_s8(vget_low_s8(v)), hi = vmovl_high_s8(v);
                // Two neighbouring entries of row k of A, one for each output row. They are
                // widened to 16 bits to match the multiply-accumulate, which adds 32-bit products
                // into the lanes.
                const int16_t w0 = A[k * M + m], w1 = A[k * M + m + 1];
                a0 = vmlal_n_s16(a0, vget_low_s16(lo), w0);
                a1 = vmlal_n_s16(a1, vget_high_s16(lo), w0);
                a2 = vmlal_n_s16(a2, vget_low_s16(hi), w0);
                a3 = vmlal_n_s16(a3, vget_high_s16(hi), w0);
                b0 = vmlal_n_s16(b0, vget_low_s16(lo), w1);
                b1 = vmlal_n_s16(b1, vget_high_s16(lo), w1);
                b2 = vmlal_n_s16(b2, vget_low_s16(hi), w1);
                b3 = vmlal_n_s16(b3, vget_high_s16(hi), w1);
            }
            vst1q_s32(c0 + s, a0);
            vst1q_s32(c0 + s + 4, a1);
            vst1q_s32(c0 + s + 8, a2);
            vst1q_s32(c0 + s + 12, a3);
            vst1q_s32(c1 + s, b0);
            vst1q_s32(c1 + s + 4, b1);
            vst1q_s32(c1 + s + 8, b2);
            vst1q_s32(c1 + s + 12, b3);
        }
        // Columns beyond the last full 16. With A = {1, 2; 3, 4} and B = {5; 6}, K = M = 2 and S =
        // 1, this gives 1x5 + 3x6 = 23 and 2x5 + 4x6 = 34.
        for (; s < S; ++s) {
            // Unsigned accumulators wrap with defined behaviour, as the vector lanes do; signed
            // overflow in C++ would be undefined.
            uint32_t u0 = 0, u1 = 0;
            for (int64_t k = 0; k < K; ++k) {
                const int32_t v = B[k * S + s];
                u0 += uint32_t(v * A[k * M + m]);
                u1 += uint32_t(v * A[k * M + m + 1]);
            }
            c0[s] = int32_t(u0);
            c1[s] = int32_t(u1);
        }
    }
    for (; m < M; ++m) {
        int32_t* c0 = C + m * S;
        for (int64_t s = 0; s < S; ++s) {
            uint32_t u = 0;
            for (int64_t k = 0; k < K; ++k) u += uint32_t(int32_t(B[k * S + s]) * A[k * M + m]);
            c0[s] = int32_t(u);
        }
    }
}

// Per image: copy the input, multiply each group's transposed weights by its channels into int32
// columns, scatter the columns onto the output grid, then convert. M counts the kernel taps of one
// group's output channels.
int run_columns(const Tensor* x, const Tensor* w, Tensor* y, const Tensor* ws, const Plan& p) {
    const int64_t g = p.group, Cg = p.C / g, M = p.Cout / g * p.kh * p.kw, S = p.H * p.W;
    const int64_t P = p.oh * p.ow, y_count = p.N * p.Cout * P;
    uint8_t* base = static_cast<uint8_t*>(ws->data);
    // A 4-byte output holds its own sums, converted in place by the output stage.
    int32_t* sums =
        p.y_size == 4 ? static_cast<int32_t*>(y->data) : reinterpret_cast<int32_t*>(base);
    // Steps over the regions in the order column_need adds them: the sums, if any, then 4 bytes
    // per output channel.
    uint8_t* cursor = base + (p.y_size == 4 ? 0 : 4 * y_count) + 4 * p.Cout;
    // The int32 column matrices first, then the image copies, so that every int32 region stays
    // 4-byte aligned.
    int32_t* columns_base = reinterpret_cast<int32_t*>(cursor);
    int8_t* images_base = reinterpret_cast<int8_t*>(cursor + 4 * p.N * p.Cout * p.kh * p.kw * S);
    // Where the kernel exceeds the stride, several columns land on one output cell and add up, so
    // the sums must start at zero. With a 4-byte output this clears y itself.
    std::memset(sums, 0, size_t(y_count) * 4);
    const int8_t* wd = static_cast<const int8_t*>(w->data);
    for (int64_t n = 0; n < p.N; ++n) {
        int32_t* columns = columns_base + n * p.Cout * p.kh * p.kw * S;
        int8_t* image = images_base + n * p.C * S;
        qlinear_deconv_block_transpose(1, uint32_t(p.C), uint32_t(S),
                                       static_cast<const int8_t*>(x->data) + n * p.C * S, image);
        // With C 8 and 2 groups, group 1 reads weights from row 4, image channels from 4 on, and
        // writes its columns after the M rows of group 0. Together the groups fill all Cout x kh x
        // kw rows that the scatter reads.
        for (int64_t q = 0; q < g; ++q)
            columns_tn_i8(wd + q * Cg * M, image + q * Cg * S, columns + q * M * S, Cg, M, S);
        int32_t* image_sums = sums + n * p.Cout * P;
        // The grid is the input's: each side of the output bordered by its own pad.
        col2im_int32_grid(columns, int32_t(p.Cout), int32_t(p.oh), int32_t(p.ow), int32_t(p.kh),
                          int32_t(p.kw), int32_t(p.pt), int32_t(p.pl), int32_t(p.sh), int32_t(p.sw),
                          int32_t(p.dh), int32_t(p.dw), int32_t(p.H), int32_t(p.W), image_sums);
        void* out = static_cast<uint8_t*>(y->data) + p.y_size * uint64_t(n * p.Cout * P);
        const int rc = output_stage(image_sums, out, y->dtype, p);
        if (rc != 0) return rc;
    }
    return 0;
}

// Runs either direct kernel one image at a time. The scratch sums are reused for each image, so
// they must be converted before the next one starts.
int run_special(const Tensor* x, const Tensor* w, Tensor* y, const Tensor* ws, const Plan& p) {
    const int64_t S = p.H * p.W, P = p.oh * p.ow;
    uint8_t* base = static_cast<uint8_t*>(ws->data);
    int32_t* sums_scratch = reinterpret_cast<int32_t*>(base);
    // Same order as special_need: sums, zero bias, transposed image, transposed weight. The last
    // two are used by the k2s2 road.
    uint8_t* cursor = base + (p.y_size == 4 ? 0 : 4 * p.Cout * P) + (p.bias ? 0 : 4 * p.Cout);
    int8_t* x_t = reinterpret_cast<int8_t*>(cursor);
    int8_t* w_t = x_t + p.C * S;
    // Turns C rows of 2 x Cout into 2 x Cout rows of C. The weights are the same for all images,
    // so this is done once, outside the loop.
    if (p.road == QDeconvRoad::kK2S2)
        transpose2d_i8_entry(w_t, w->data, int32_t(p.C), int32_t(p.Cout * 2));
    for (int64_t n = 0; n < p.N; ++n) {
        const int8_t* image = static_cast<const int8_t*>(x->data) + n * p.C * S;
        uint8_t* out = static_cast<uint8_t*>(y->data) + p.y_size * uint64_t(n * p.Cout * P);
        int32_t* sums = p.y_size == 4 ? reinterpret_cast<int32_t*>(out) : sums_scratch;
        if (p.road == QDeconvRoad::kK8S8) {
            // The input is one column wide here, so S equals its height.
            qlinear_deconv_k8s8_outer(image, static_cast<const int8_t*>(w->data), sums, S, p.Cout);
        } else {
            // After this each input row's C channel values lie side by side, as the dot products
            // need them.
            transpose2d_i8_entry(x_t, image, int32_t(p.C), int32_t(S));
            // The dimensions keep the order from before the transposes while the data is already
            // transposed. The kernel takes its counts from these positions, so rearranging them to
            // match the data would break it.
            Tensor Xt = matrix_view(x, kInt8, {uint32_t(p.C), uint32_t(p.H), uint32_t(p.W)}, x_t);
            Tensor Wt = matrix_view(w, kInt8, {1, uint32_t(p.C), uint32_t(p.Cout * 2)}, w_t);
            Tensor Acc = matrix_view(y, kInt32, {uint32_t(p.Cout), uint32_t(p.oh), 1}, sums);
            qlinear_deconv_k2s2_gemm(&Xt, &Acc, &Wt);
        }
        const int rc = output_stage(sums, out, y->dtype, p);
        if (rc != 0) return rc;
    }
    return 0;
}

int forward(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y, const Tensor* ws,
            const DeconvAttr* attr, bool specials) {
    Plan p;
    const int rc = plan_qdeconv(x, w, bias, y, attr, specials, &p);
    if (rc != 0) return rc;
    // An empty output succeeds before the workspace is looked at, so such a call may come without
    // one.
    if (p.N == 0 || p.Cout == 0 || p.oh * p.ow == 0) return 0;
    const uint64_t have = workspace_bytes(ws);
    if (have < p.need) {
        ZV_ERROR("{}: a workspace of {} bytes, the case needs {}", kOp, have, p.need);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    return p.road == QDeconvRoad::kColumns ? run_columns(x, w, y, ws, p)
                                           : run_special(x, w, y, ws, p);
}

// Four dot products over C channels of two input rows with two weight rows. Each int8 product
// is formed in 16 bits (|p| <= 2^14) and widened pairwise into int32, so no partial sum can wrap.
inline void dot4_i8(const int8_t* x0, const int8_t* x1, const int8_t* w0, const int8_t* w1,
                    int64_t C, int32_t* out) {
    int32x4_t s00 = vdupq_n_s32(0), s01 = s00, s10 = s00, s11 = s00;
    int64_t c = 0;
    for (; c + 16 <= C; c += 16) {
        const int8x16_t a0 = vld1q_s8(x0 + c), a1 = vld1q_s8(x1 + c);
        const int8x16_t b0 = vld1q_s8(w0 + c), b1 = vld1q_s8(w1 + c);
        // Adding neighbouring products needs the wider lanes: -128 x -128 is 16384, and two of
        // them make 32768, one more than int16 can hold.
        s00 = vpadalq_s16(s00, vmull_s8(vget_low_s8(a0), vget_low_s8(b0)));
        s01 = vpadalq_s16(s01, vmull_s8(vget_low_s8(a0), vget_low_s8(b1)));
        s10 = vpadalq_s16(s10, vmull_s8(vget_low_s8(a1), vget_low_s8(b0)));
        s11 = vpadalq_s16(s11, vmull_s8(vget_low_s8(a1), vget_low_s8(b1)));
        s00 = vpadalq_s16(s00, vmull_high_s8(a0, b0));
        s01 = vpadalq_s16(s01, vmull_high_s8(a0, b1));
        s10 = vpadalq_s16(s10, vmull_high_s8(a1, b0));
        s11 = vpadalq_s16(s11, vmull_high_s8(a1, b1));
    }
    for (; c + 8 <= C; c += 8) {
        const int8x8_t a0 = vld1_s8(x0 + c), a1 = vld1_s8(x1 + c);
        const int8x8_t b0 = vld1_s8(w0 + c), b1 = vld1_s8(w1 + c);
        s00 = vpadalq_s16(s00, vmull_s8(a0, b0));
        s01 = vpadalq_s16(s01, vmull_s8(a0, b1));
        s10 = vpadalq_s16(s10, vmull_s8(a1, b0));
        s11 = vpadalq_s16(s11, vmull_s8(a1, b1));
    }
    uint32_t d00 = uint32_t(vaddvq_s32(s00)), d01 = uint32_t(vaddvq_s32(s01));
    uint32_t d10 = uint32_t(vaddvq_s32(s10)), d11 = uint32_t(vaddvq_s32(s11));
    for (; c < C; ++c) {
        d00 += uint32_t(int32_t(x0[c]) * w0[c]);
        d01 += uint32_t(int32_t(x0[c]) * w1[c]);
        d10 += uint32_t(int32_t(x1[c]) * w0[c]);
        d11 += uint32_t(int32_t(x1[c]) * w1[c]);
    }
    // Order is x0 with w0, x0 with w1, x1 with w0, x1 with w1, which the k2s2 kernel stores
    // directly as four consecutive output rows.
    out[0] = int32_t(d00);
    out[1] = int32_t(d01);
    out[2] = int32_t(d10);
    out[3] = int32_t(d11);
}

}  // namespace

// With one input channel and stride equal to kernel height, each output value is a single product,
// so acc is assigned, not added to, and needs no clearing. Input row i fills rows 8i to 8i + 7 of
// every plane: x[2] = 3 with weights 1 to 8 puts 3, 6, up to 24 in rows 16 to 23.
void qlinear_deconv_k8s8_outer(const int8_t* x, const int8_t* w, int32_t* acc, int64_t H,
                               int64_t Cout) {
    for (int64_t q = 0; q < Cout; ++q) {
        const int8x8_t wq = vld1_s8(w + 8 * q);
        int32_t* plane = acc + q * 8 * H;
        int64_t i = 0;
        // Eight input rows per step, each broadcast from one load.
        for (; i + 8 <= H; i += 8) {
            const int8x8_t xs = vld1_s8(x + i);
// A macro because the lane index of vdup_lane_s8 must be a compile-time constant. An int8 product
// fits in 16 bits, so it is widened to int32 just for storing.
#define ZV_K8S8_ROW(l)                                              \
    {                                                               \
        const int16x8_t v = vmull_s8(vdup_lane_s8(xs, l), wq);      \
        vst1q_s32(plane + 8 * (i + l), vmovl_s16(vget_low_s16(v))); \
        vst1q_s32(plane + 8 * (i + l) + 4, vmovl_high_s16(v));      \
    }
            ZV_K8S8_ROW(0);
            ZV_K8S8_ROW(1);
            ZV_K8S8_ROW(2);
            ZV_K8S8_ROW(3);
            ZV_K8S8_ROW(4);
            ZV_K8S8_ROW(5);
            ZV_K8S8_ROW(6);
            ZV_K8S8_ROW(7);
#undef ZV_K8S8_ROW
        }
        // The remaining 0 to 7 rows, read one value at a time so that no load passes the end of x.
        for (; i < H; ++i) {
            const int16x8_t v = vmull_s8(vdup_n_s8(x[i]), wq);
            vst1q_s32(plane + 8 * i, vmovl_s16(vget_low_s16(v)));
            vst1q_s32(plane + 8 * i + 4, vmovl_high_s16(v));
        }
    }
}

// Output row 2i + r of channel q is the dot product of input row i with weight row 2q + r, for r 0
// or 1. It expects x as P rows of C and w as 2 x Cout rows of C, both already transposed, and P
// even; the plan sends odd heights elsewhere.
void qlinear_deconv_k2s2_gemm(const Tensor* x_t, Tensor* acc, const Tensor* w_t) {
    const int64_t P = int64_t(x_t->shape.dims[1]) * x_t->shape.dims[2];
    const int64_t rows = w_t->shape.dims[2], Cout = rows / 2;
    const int64_t C = int64_t(w_t->shape.dims[1]) * w_t->shape.dims[0];
    if (rows < 2 || P < 2) return;
    const int8_t* x = static_cast<const int8_t*>(x_t->data);
    const int8_t* w = static_cast<const int8_t*>(w_t->data);
    int32_t* out = static_cast<int32_t*>(acc->data);
    for (int64_t q = 0; q < Cout; ++q) {
        const int8_t* w0 = w + 2 * q * C;
        // Each plane holds 2P rows. The pair starting at i = 2 writes rows 4 to 7, so every value
        // is stored once and acc needs no clearing.
        int32_t* plane = out + q * 2 * P;
        for (int64_t i = 0; i + 2 <= P; i += 2)
            dot4_i8(x + i * C, x + (i + 1) * C, w0, w0 + C, C, plane + 2 * i);
    }
}

// Columns and image copies for the whole batch: N x (4 x Cout x kh x kw x S + C x S), with S the
// input positions. Sums and zero bias are not included; column_need adds them. An input that is
// not rank 4 takes its length from dimension 2.
uint64_t qlinear_deconv_get_workspace_size(const ShapeBlock* y, const ShapeBlock* x, uint32_t kh,
                                           uint32_t kw) {
    const bool four = x->rank == 4;
    const uint64_t S = four ? uint64_t(x->dims[2]) * x->dims[3] : x->dims[2];
    const uint64_t columns = mul_sat(mul_sat(4 * uint64_t(y->dims[1]), uint64_t(kh) * kw), S);
    const uint64_t image = mul_sat(x->dims[1], S);
    return mul_sat(x->dims[0], add_sat(columns, image));
}

void qlinear_deconv_block_transpose(uint32_t a, uint32_t b, uint32_t c, const void* src,
                                    void* dst) {
    deconv_block_transpose_bytes(a, b, c, src, dst);
}

// Lets a caller learn the road and its workspace bytes without computing. It plans with the direct
// kernels allowed, so the answer matches qlinear_deconv_forward; on a refusal road and need stay
// unset.
int qlinear_deconv_plan(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                        const DeconvAttr* attr, QDeconvRoad* road, uint64_t* need) {
    Plan p;
    const int rc = plan_qdeconv(x, w, bias, y, attr, true, &p);
    if (rc != 0) return rc;
    *road = p.road;
    *need = p.need;
    return 0;
}

int qlinear_deconv_forward(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                           const Tensor* workspace, const DeconvAttr* attr) {
    return forward(x, w, bias, y, workspace, attr, true);
}

// Forces the column road, which can need more workspace than qlinear_deconv_plan reports. For C
// 16, Cout 4, 10 rows by 1, kernel and stride 2x1, int8 output and no bias, the plan answers 624
// bytes, while this call needs 320 + 16 + 320 + 160 = 816.
int qlinear_deconv_forward_columns(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                   const Tensor* workspace, const DeconvAttr* attr) {
    return forward(x, w, bias, y, workspace, attr, false);
}

}  // namespace zvela
