/*
 * Runs int8 convolutions as matrix products, with a direct route for 3x3 depthwise ones. In the
 * packed route each output position becomes one column of window bytes, weight rows and columns
 * are cut into blocks of 8, 4 and 1 lines, and tile kernels multiply, requantise and store int8 in
 * one go; the weight must have been packed beforehand. The general drivers instead take a plain
 * weight, build an int32 accumulator for one image, then requantise and activate it as a whole.
 * Scratch memory comes from a caller's workspace, either through a cursor and remaining count that
 * successive steps share or through a fixed split computed up front. The forward driver chooses
 * between the depthwise route and the per-group general one.
 */
#include "ops/arm/conv_sgemm_int8.h"

#include <cmath>
#include <cstring>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/im2col.h"
#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"
#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/neon.h"
#include "ops/arm/qlinear_dwconv_int8.h"
#include "ops/arm/requant.h"
#include "ops/conv/conv_geometry.h"
#include "tensor_helpers.h"
#include "workspace_padding.h"

namespace zvela {

namespace {

constexpr const char* kFamily = "conv_sgemm_int8";

// Takes `bytes` from the workspace, or answers 10006 leaving cursor and count alone.
int carve(uint64_t* cursor, uint64_t* remaining, uint64_t bytes, int8_t** out, const char* what) {
    // A cursor of 0 stands for no workspace and fails even for a request of 0 bytes. Comparing
    // `bytes` with what remains, rather than adding it to the cursor, keeps a huge request from
    // wrapping round.
    if (!cursor || !remaining || *cursor == 0 || bytes > *remaining) {
        ZV_ERROR("{}: {} needs {} workspace bytes, {} remain", kFamily, what, bytes,
                 remaining ? *remaining : 0);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    *out = reinterpret_cast<int8_t*>(static_cast<uintptr_t>(*cursor));
    *cursor += bytes;
    *remaining -= bytes;
    // The cursor moves by exactly `bytes`, with no rounding up, so a carved block has no alignment
    // beyond that of a byte.
    return 0;
}

// Includes the data pointer, so code behind this test may dereference it.
bool is_int8(const Tensor* t) { return t && t->dtype == kInt8 && t->data; }

// One image (dims[0] is not read) of C x H x W bytes.
bool image_record(const Tensor* t) { return is_int8(t) && t->shape.rank == 4; }

// The bias values of `count` channels: null for none, false for a record that cannot serve.
bool bias_values(const Tensor* bias, uint64_t count, const int32_t** values) {
    *values = nullptr;
    // A bias record without data counts as no bias, and the caller sees success with a null
    // `values`.
    if (!bias || !bias->data) return true;
    // The length is judged by storage, not by shape, so a longer bias passes and its first `count`
    // values are used.
    if (bias->dtype != kInt32 || tensor_span_bytes(bias) / 4 < count) {
        ZV_ERROR("{}: bias of {} ({} bytes) for {} channels; needs int32", kFamily,
                 dtype_name(bias->dtype), tensor_span_bytes(bias), count);
        return false;
    }
    *values = static_cast<const int32_t*>(bias->data);
    return true;
}

// The epilogue parameter of the kernels: the exponent difference of the scales for the shift
// (the epilogue truncates it toward zero), the multiplier otherwise.
float kernel_param(uint32_t kind, float in_scale, float w_scale, float out_scale) {
    // Both forms express output scale over accumulator scale. With in 0.5, w 0.25 and out 0.5 the
    // shift is -1 - (-2 + -1) = 2, and the multiplier is 0.5 / 0.125 = 4, which is 2 to that
    // shift.
    if (kind == kQuantTypeShift)
        return std::log2f(out_scale) - (std::log2f(w_scale) + std::log2f(in_scale));
    return out_scale / (in_scale * w_scale);
}

// Codes other than 1 and 2 become 0 here, so neither the kernels nor `activate` see an unknown
// activation.
uint8_t activation_code(int32_t act) { return act == 1 || act == 2 ? uint8_t(act) : 0; }

int refuse(const char* what) {
    ZV_ERROR("{}: {}", kFamily, what);
    return ZVELA_BAD_ARGUMENT;
}

// The tile list indexed by block sizes 8, 4, 1 of rows and columns.
int block_index(int n) { return n == 8 ? 0 : (n == 4 ? 1 : 2); }
// Function table by row block and column block. A pairing absent from kIgemmTiles stays null, and
// the kernel calls through the table without a test, so the list has to supply all nine pairings.
struct Tiles {
    IgemmTileFn fn[3][3] = {};
    Tiles() {
        for (int i = 0; i < kIgemmTileCount; ++i)
            fn[block_index(kIgemmTiles[i].rows)][block_index(kIgemmTiles[i].cols)] =
                kIgemmTiles[i].fn;
    }
};

// Width of the next block when `left` lines remain: 15 lines split into 8, 4, 1, 1, 1. The packers
// lay out their slots in this same order, so the split cannot change in one place only.
int block_width(uint64_t left) { return left >= 8 ? 8 : (left >= 4 ? 4 : 1); }

// Lines of the 8- and 4-blocks: they sit where the tight panel layout puts them, so the GEMM
// library's packers write them; the single lines after them get a slot each.
uint64_t panel_lines(uint64_t n) { return n / 8 * 8 + (n % 8 >= 4 ? 4 : 0); }

// Row i of the column matrix: ow bytes from every sw-th byte of src.
void gather_row(const int8_t* src, int64_t room, int32_t sw, int32_t ow, int8_t* dst) {
    // `room` is the number of bytes from src to the end of its image row. It matters only to the
    // vector path below; the caller has already checked that the scalar reads fit.
    if (sw == 1) {
        std::memcpy(dst, src, size_t(ow));
        return;
    }
    int32_t j = 0;
    // Sixteen outputs at stride 2 need bytes 0 to 30, but the load reads 32. With ow = 16 and room
    // = 31 the step count is therefore 0 and the scalar loop does all the work, instead of the
    // load running past the row.
    if (sw == 2) {
        // A de-interleaving load takes 16 outputs from 32 bytes, while they lie in the row;
        // the steps are counted up front so that the loop has one exit.
        const int64_t steps = ow / 16 < room / 32 ? ow / 16 : room / 32;
        for (int64_t t = 0; t < steps; ++t, j += 16)
            vst1q_s8(dst + j, vld2q_s8(src + 2 * j).val[0]);
    }
    // Finishes whatever the vector steps left, and handles strides above 2 from the start.
    for (; j < ow; ++j) dst[j] = src[int64_t(j) * sw];
}

// Works in place on requantised bytes, so real zero is taken to be the byte 0. Code 0 leaves the
// data as it is.
void activate(int8_t* y, uint64_t n, uint8_t act) {
    if (act == 1)
        for (uint64_t i = 0; i < n; ++i) y[i] = y[i] < 0 ? 0 : y[i];
    if (act == 2)
        for (uint64_t i = 0; i < n; ++i) {
            // Negative values are scaled by 1/8 with rounding: v = -20 gives (-20 + 4) >> 3 = -2,
            // which is the larger and is stored. For v >= 0, t never exceeds v, so v itself is
            // kept.
            const int32_t v = y[i], t = (v + 4) >> 3;
            y[i] = int8_t(v > t ? v : t);
        }
}

// Runs a direct 3x3 depthwise kernel with stride S in both directions over one image that is
// already padded. It takes all extents from the records, checks that each read stays inside them,
// and passes everything to the kernel in one argument block. The kernel does the requantisation
// and activation itself.
template <int S>
int dw_k3(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, int32_t act, int32_t mode,
          QdwKernelFn kernel) {
    if (!image_record(in) || !image_record(out) || !is_int8(w))
        return refuse("the direct kernel reads int8 image records and an int8 weight");
    const uint64_t C = out->shape.dims[1], oh = out->shape.dims[2], ow = out->shape.dims[3];
    const uint64_t Hp = in->shape.dims[2], Wp = in->shape.dims[3];
    // Must come before the window test: with oh or ow at 0 the unsigned `oh - 1` would wrap.
    if (C == 0 || oh == 0 || ow == 0) return 0;
    // The last window has to end inside the image: 5 output rows at stride 2 need (5 - 1) * 2 + 3
    // = 11 input rows. The INT32_MAX limits guard the narrowing casts in the argument block.
    if (in->shape.dims[1] < C || (oh - 1) * S + 3 > Hp || (ow - 1) * S + 3 > Wp ||
        Hp * Wp > INT32_MAX || C > INT32_MAX || oh * ow > INT32_MAX)
        return refuse("the padded image does not cover the output's windows");
    if (tensor_span_bytes(w) < 9 * C) return refuse("the weight holds fewer than 9 taps a channel");
    const int32_t* b = nullptr;
    if (!bias_values(bias, C, &b)) return ZVELA_BAD_ARGUMENT;
    const uint32_t kind = requant_kind(uint32_t(mode));
    // Filled by position, so the order here must follow the member order of QdwArgs.
    const QdwArgs a{static_cast<const int8_t*>(in->data),
                    static_cast<const int8_t*>(w->data),
                    b,
                    static_cast<int8_t*>(out->data),
                    int32_t(Wp),
                    int32_t(Hp),
                    int32_t(C),
                    int32_t(oh),
                    int32_t(ow),
                    int32_t(kind),
                    kernel_param(kind, in->scale, w->scale, out->scale),
                    activation_code(act)};
    kernel(a);
    return 0;
}

// Common body of the generated kernels: turns the image into columns where needed, then
// multiplies. Both steps take their memory from the same cursor, so the workspace must hold the
// column matrix and its packed copy side by side.
template <int KH, int KW, int SH, int SW>
int entry(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor, uint64_t* remaining,
          int32_t act, int32_t mode) {
    // For a 1x1 window at stride 1 the image already is the column matrix, with C rows and one
    // column per position, so it goes to the kernel without a copy.
    if (KH == 1 && KW == 1 && SH == 1 && SW == 1)
        return conv_sgemm_int8_kernel(in, out, w, bias, cursor, remaining, act, mode);
    if (!in || !out) return refuse("missing input or output image");
    Tensor cols{};
    const int rc =
        conv_sgemm_int8_im2col(in, &out->shape, &cols, KH, KW, SH, SW, cursor, remaining);
    if (rc != 0) return rc;
    return conv_sgemm_int8_kernel(&cols, out, w, bias, cursor, remaining, act, mode);
}

// The records a driver reads: int8 x, w and y in dense NCHW, an int32 bias of Cout values.
int driver_records(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                   const ConvAttr* a, ConvGeometry* g, const int32_t** b) {
    // The order of the tests decides which error code comes back: missing records first, then
    // types, layouts, geometry, and data pointers last.
    if (!x || !w || !y || !a) return refuse("missing input, weight, output or attributes");
    if (x->dtype != kInt8 || w->dtype != kInt8 || y->dtype != kInt8) {
        ZV_ERROR("{}: input {}, weight {}, output {}; reads int8 only", kFamily,
                 dtype_name(x->dtype), dtype_name(w->dtype), dtype_name(y->dtype));
        return ZVELA_REQUANT_NOT_INT8;
    }
    if (x->layout != kLayoutNCHW || y->layout != kLayoutNCHW) {
        ZV_ERROR("{}: layouts {} and {}; reads NCHW only", kFamily, x->layout, y->layout);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const int rc = conv_geometry(x, w, y, a, kFamily, g);
    if (rc != 0) return rc;
    if (!x->data || !w->data || !y->data) return refuse("a record without data");
    return bias_values(bias, uint64_t(g->Cout), b) ? 0 : ZVELA_BAD_ARGUMENT;
}

// The size is dims[0] alone, so the workspace record is read as a one-dimensional run of bytes. A
// missing record or missing data counts as 0 bytes.
uint64_t workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

// im2col_cpu reads only the begin pads, on both sides: its grid must be the output's.
bool im2col_grid_matches(const ConvGeometry& g) {
    // A dilated kernel spans (k - 1) * d + 1 pixels, so 3 taps at dilation 2 span 5. With H = 6, a
    // 3-tap kernel, stride 2 and begin pad 0, im2col_cpu's grid has (6 - 3) / 2 + 1 = 2 rows; an
    // output of 3 rows, as an extra end pad would give, does not match.
    const int64_t eh = (g.kh - 1) * g.dh + 1, ew = (g.kw - 1) * g.dw + 1;
    const int64_t ph = g.H + 2 * g.pt, pw = g.W + 2 * g.pl;
    return ph >= eh && pw >= ew && (ph - eh) / g.sh + 1 == g.oh && (pw - ew) / g.sw + 1 == g.ow;
}

// Extents of one group's matrix product: input and output channels per group, taps per channel,
// and output positions.
struct GemmCounts {
    int64_t cin_g, cout_g, ksize, spatial;
};

GemmCounts gemm_counts(const ConvGeometry& g) {
    return {g.C / g.group, g.Cout / g.group, g.kh * g.kw, g.oh * g.ow};
}

// The scales of the output stage: exponents of the power-of-two shift, else the scales.
void stage_scales(uint32_t kind, const Tensor* x, const Tensor* w, const Tensor* y, float* s_in,
                  float* s_out) {
    *s_in = x->scale * w->scale;
    *s_out = y->scale;
    // Each exponent is rounded on its own. Exponents of -1.6 and -0.4 become -2 and 0, two apart,
    // whereas kernel_param passes on their unrounded difference of 1.2, so the packed route and
    // this one may settle on different shifts.
    if (kind == kQuantTypeShift) {
        *s_in = std::roundf(std::log2f(*s_in));
        *s_out = std::roundf(std::log2f(*s_out));
    }
}

// A two-dimensional view of memory the caller keeps; nothing is copied or owned.
Tensor matrix(void* data, uint16_t dtype, uint64_t rows, uint64_t cols, float scale) {
    Tensor t{};
    t.dtype = dtype;
    t.shape = make_shape({uint32_t(rows), uint32_t(cols)});
    t.data = data;
    t.scale = scale;
    t.pack = 1;
    return t;
}

// kPerGroup lowers one group at a time into a column buffer that the next group overwrites;
// kPerImage lowers all channels once and lets each group read its own part.
enum class Lowering { kPerGroup, kPerImage };

// Both general drivers: the int32 accumulator of one image (4-byte aligned) first, the zero bias
// of the per-group form after it, then the columns.
int general_gemm(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws, const ConvAttr* a,
                 Lowering lowering) {
    ConvGeometry g;
    const int32_t* b = nullptr;
    int rc = driver_records(x, w, bias, y, a, &g, &b);
    if (rc != 0) return rc;
    if (a->plain_guard != 0)
        return refuse("a non-zero plain_guard marks a record it does not serve");
    // im2col_cpu works out its own grid, and the matrix extents below come from the output's. If
    // the two disagreed, the columns would have another length than the product reads.
    if (!im2col_grid_matches(g))
        return refuse("end pads that move the output grid off the begin pads' one");
    const GemmCounts n = gemm_counts(g);
    const uint64_t rows_k = uint64_t(n.cin_g) * n.ksize, sp = uint64_t(n.spatial);
    const uint64_t Cout = uint64_t(g.Cout);
    // The last limit divides by 4 because the accumulator holds four bytes per output value.
    if (rows_k * sp > INT32_MAX || uint64_t(g.C) * n.ksize * sp > INT32_MAX ||
        Cout * sp > INT32_MAX / 4)
        return refuse("a product beyond 32-bit matrix extents");
    const bool per_group = lowering == Lowering::kPerGroup;
    // In the per-image form both terms have the same size, since group * cin_g is C. With C = 8, 2
    // groups, 9 taps and 10 positions they come to 2 * 36 * 10 = 720 and 10 * 8 * 9 = 720.
    // conv_sgemm_int8_get_workspace_size counts the same doubling.
    const uint64_t col_bytes =
        per_group ? rows_k * sp : uint64_t(g.group) * rows_k * sp + sp * uint64_t(g.C) * n.ksize;
    // Only the per-group form hands the output stage a row of zeros when there is no bias; the
    // per-image form passes null.
    const uint64_t zero_bias = per_group && !b ? 4 * Cout : 0;
    const uint64_t have = workspace_bytes(ws);
    const uint64_t base = have ? reinterpret_cast<uintptr_t>(ws->data) : 0;
    // Bytes to the next multiple of 4, from 0 to 3: a base with remainder 2 skips 2, an aligned
    // one skips 0.
    const uint64_t skip = (4 - base % 4) % 4;
    const uint64_t need = skip + 4 * Cout * sp + zero_bias + col_bytes;
    if (need > have) {
        ZV_ERROR("{}: the workspace holds {} bytes, this convolution needs {}", kFamily, have,
                 need);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    // Layout from here: accumulator, optional zero bias, columns. The int32 parts come first so
    // that the one skip aligns them both; the byte columns can start anywhere.
    int8_t* start = static_cast<int8_t*>(ws->data) + skip;
    int32_t* acc = reinterpret_cast<int32_t*>(start);
    int32_t* zeros = acc + Cout * sp;
    int8_t* cols = start + 4 * Cout * sp + zero_bias;
    if (zero_bias) std::memset(zeros, 0, size_t(zero_bias));
    const uint32_t kind = requant_kind(a->round_mode);
    float s_in, s_out;
    stage_scales(kind, x, w, y, &s_in, &s_out);
    const uint64_t x_image = uint64_t(g.C) * g.H * g.W, y_image = Cout * sp;
    const uint64_t x_group = uint64_t(n.cin_g) * g.H * g.W, w_group = uint64_t(n.cout_g) * rows_k;
    const int32_t rank = int32_t(x->shape.rank);
    // The accumulator and columns are reused for every image, so an image must be requantised
    // before the next one begins.
    for (int64_t img = 0; img < g.N; ++img) {
        int8_t* xi = static_cast<int8_t*>(x->data) + img * x_image;
        int8_t* yi = static_cast<int8_t*>(y->data) + img * y_image;
        if (!per_group) {
            // The batch is given as 1 because `xi` already points at this image. A rank-3 input
            // has no width of its own and passes 0.
            uint32_t dims[4] = {1, uint32_t(g.C), x->shape.dims[2],
                                rank == 4 ? x->shape.dims[3] : 0};
            im2col_cpu(kInt8, rank, xi, dims, a->kernel_shape, a->pads, a->strides, a->dilations,
                       cols);
        }
        for (int64_t j = 0; j < g.group; ++j) {
            int8_t* gcols = cols;
            if (per_group) {
                uint32_t dims[4] = {1, uint32_t(n.cin_g), x->shape.dims[2],
                                    rank == 4 ? x->shape.dims[3] : 0};
                // Overwrites the previous group's columns, which is fine because that group's
                // product has already been added to the accumulator area.
                im2col_cpu(kInt8, rank, xi + j * x_group, dims, a->kernel_shape, a->pads,
                           a->strides, a->dilations, cols);
            } else {
                // Relies on the rows being ordered by input channel, so that the rows of group j
                // form one contiguous run of cin_g * ksize rows.
                gcols = cols + uint64_t(j) * rows_k * sp;
            }
            Tensor A = matrix(static_cast<int8_t*>(w->data) + j * w_group, kInt8,
                              uint64_t(n.cout_g), rows_k, w->scale);
            Tensor B = matrix(gcols, kInt8, rows_k, sp, x->scale);
            // Each group writes its own cout_g rows, so after the loop `acc` holds all Cout
            // channels in order and the output stage can treat them as one matrix.
            Tensor C =
                matrix(acc + uint64_t(j) * n.cout_g * sp, kInt32, uint64_t(n.cout_g), sp, 1.0f);
            rc = linalg_gemm(&A, 0, &B, 0, &C, kQuantTypeNone, nullptr, 1.0f, 0.0f);
            if (rc != 0) return refuse("the int8 product refused its operands");
        }
        // Runs once per image, after all groups, with one bias value per output channel.
        rc = gemm_output_requantize(acc, kInt32, b ? b : (zero_bias ? zeros : nullptr), kInt32, yi,
                                    kInt8, int32_t(Cout), int32_t(sp), uint8_t(kind), kBiasPerRow,
                                    s_in, s_in, s_out);
        if (rc != 0) return refuse("the output stage refused the requantisation");
        // Activation comes after requantisation here, on the int8 values, while the tile kernels
        // of the packed route receive the activation code themselves.
        activate(yi, y_image, activation_code(a->activation));
    }
    return 0;
}

}  // namespace

// For other ranks the fields are packed in decimal: kernel 3, stride 2, dilation 1 gives 302010.
// Keys stay distinct only while stride and dilation are below 100, since a dilation of 100 would
// add 1000 and read as one more stride. Both pointers must be valid.
uint32_t conv_sgemm_kernel_key(const Tensor* x, const ConvAttr* a) {
    if (x->shape.rank == 4)
        return conv_sgemm_key(a->kernel_shape[0], a->kernel_shape[1], a->strides[0], a->strides[1],
                              a->dilations[0], a->dilations[1]);
    return a->kernel_shape[0] * 100000u + a->strides[0] * 1000u + a->dilations[0] * 10u;
}

// The .def list is expanded twice, here into functions and below into table rows, so a kernel
// added to the list gets both, and its name, window and key cannot drift apart.
#define ZV_CONV_SGEMM_INT8(name, kh, kw, sh, sw)                                                \
    int name(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor, uint64_t* rem, \
             int32_t act, int32_t mode) {                                                       \
        return entry<kh, kw, sh, sw>(in, out, w, bias, cursor, rem, act, mode);                 \
    }
#include "ops/arm/conv_sgemm_int8.def"
#undef ZV_CONV_SGEMM_INT8

// All keys are built with dilation 1: the column step of these kernels has no dilation parameter.
const ConvSgemmInt8Entry kConvSgemmInt8Entries[] = {
#define ZV_CONV_SGEMM_INT8(name, kh, kw, sh, sw) \
    {#name, conv_sgemm_key(kh, kw, sh, sw, 1, 1), kh, kw, sh, sw, &name},
#include "ops/arm/conv_sgemm_int8.def"
#undef ZV_CONV_SGEMM_INT8
};
const int kConvSgemmInt8EntryCount =
    sizeof(kConvSgemmInt8Entries) / sizeof(kConvSgemmInt8Entries[0]);

// The unnamed cursor and count are there to fit the function pointer type of the table. This
// kernel takes no workspace, and its input has to be padded already.
int conv_sgemm_int8_dw_k3s1(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t*, uint64_t*,
                            int32_t act, int32_t mode) {
    return dw_k3<1>(in, out, w, bias, act, mode, &dwconv_int8_zdnn_k3s1_kernel);
}

int conv_sgemm_int8_dw_k3s2(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t*, uint64_t*,
                            int32_t act, int32_t mode) {
    return dw_k3<2>(in, out, w, bias, act, mode, &dwconv_int8_zdnn_k3s2_kernel);
}

// Kept apart from the main table because a key encodes only kernel, stride and dilation. It cannot
// tell a depthwise convolution from an ordinary one with the same window.
const ConvSgemmInt8Entry kConvSgemmInt8DwEntries[] = {
    {"conv_sgemm_int8_dw_k3s1", conv_sgemm_key(3, 3, 1, 1, 1, 1), 3, 3, 1, 1,
     &conv_sgemm_int8_dw_k3s1},
    {"conv_sgemm_int8_dw_k3s2", conv_sgemm_key(3, 3, 2, 2, 1, 1), 3, 3, 2, 2,
     &conv_sgemm_int8_dw_k3s2},
};
const int kConvSgemmInt8DwEntryCount =
    sizeof(kConvSgemmInt8DwEntries) / sizeof(kConvSgemmInt8DwEntries[0]);

// Returns a pointer into a static table, or null when no kernel has this key; the caller does not
// own it.
const ConvSgemmInt8Entry* get_conv_sgemm_int8_kernel(uint32_t key) {
    for (int i = 0; i < kConvSgemmInt8EntryCount; ++i)
        if (kConvSgemmInt8Entries[i].key == key) return &kConvSgemmInt8Entries[i];
    return nullptr;
}

// A null result is an ordinary answer here: conv_sgemm_int8_forward then takes the general route.
const ConvSgemmInt8Entry* get_conv_sgemm_int8_dw_kernel(uint32_t key) {
    for (int i = 0; i < kConvSgemmInt8DwEntryCount; ++i)
        if (kConvSgemmInt8DwEntries[i].key == key) return &kConvSgemmInt8DwEntries[i];
    return nullptr;
}

int conv_sgemm_int8_im2col(const Tensor* in, const ShapeBlock* out_shape, Tensor* cols, int32_t kh,
                           int32_t kw, int32_t sh, int32_t sw, uint64_t* cursor,
                           uint64_t* remaining) {
    // Reports success without touching `cols` or the cursor, so a caller with a 1x1, stride 1
    // window has to pass on the image itself.
    if (kh == 1 && kw == 1 && sh == 1 && sw == 1) return 0;
    if (!image_record(in) || !out_shape || out_shape->rank != 4 || !cols || kh < 1 || kw < 1 ||
        sh < 1 || sw < 1)
        return refuse("im2col reads an int8 image record, an output shape and a positive window");
    const uint64_t C = in->shape.dims[1], H = in->shape.dims[2], W = in->shape.dims[3];
    const uint64_t oh = out_shape->dims[2], ow = out_shape->dims[3];
    // An empty output skips this test, because `oh - 1` on an unsigned 0 would wrap. Padding is
    // not added here; the image must already contain it.
    if (oh && ow && ((oh - 1) * sh + kh > H || (ow - 1) * sw + kw > W))
        return refuse("the image does not cover the output's windows");
    const uint64_t rows = uint64_t(kh) * kw * C, plane = oh * ow;
    if (rows > UINT32_MAX || ow > INT32_MAX || rows * plane > (uint64_t(1) << 40))
        return refuse("a column matrix beyond this family's extents");
    int8_t* dst = nullptr;
    const int rc = carve(cursor, remaining, rows * plane, &dst, "the column matrix");
    if (rc != 0) return rc;
    *cols = *in;
    // Still a rank-4 record, with the column matrix's rows in the channel place and the output
    // grid behind them, which is the form the kernel checks for. Type and scale come from the
    // input copy.
    cols->shape = make_shape({1, uint32_t(rows), uint32_t(oh), uint32_t(ow)});
    cols->data = dst;
    cols->layout = kLayoutNCHW;
    cols->pack = 1;
    cols->elem_size = 1;
    cols->aligned = 0;
    const int8_t* src = static_cast<const int8_t*>(in->data);
    for (uint64_t c = 0; c < C; ++c)
        for (int32_t u = 0; u < kh; ++u)
            for (int32_t v = 0; v < kw; ++v) {
                // Rows run over channel, then kernel row, then kernel column, the same order as
                // the taps of one output channel in the weight. With a 3x3 window, c = 1, u = 2, v
                // = 0 is row (1 * 3 + 2) * 3 + 0 = 15.
                int8_t* row = dst + ((c * kh + u) * kw + v) * plane;
                // Each row gathers one fixed tap over all output positions. Starting at column v
                // leaves W - v bytes in the image row, and that is the limit for the vector load.
                for (uint64_t i = 0; i < oh; ++i)
                    gather_row(src + (c * H + i * sh + u) * W + v, int64_t(W - v), sw, int32_t(ow),
                               row + i * ow);
            }
    return 0;
}

int conv_sgemm_int8_pack_weight(const Tensor* w, Tensor* packed, uint64_t* cursor,
                                uint64_t* remaining) {
    if (!is_int8(w) || w->shape.rank < 2 || !packed)
        return refuse("the packer reads an int8 weight");
    // M is the number of output channels, and K the number of taps each one has over all its input
    // channels.
    const uint64_t M = w->shape.dims[0],
                   K = shape_count_range(&w->shape, 1, int32_t(w->shape.rank));
    if (K > INT32_MAX / 8 || M > INT32_MAX || tensor_span_bytes(w) < M * K)
        return refuse("a weight beyond its storage or the packer's extents");
    // Every block gets a full slot of 8 * K bytes, whatever its width, so block s is found at s *
    // slot without summing widths. With M = 15 and K = 9 the blocks start at 0, 72, 144, 216 and
    // 288.
    const uint64_t blocks = conv_sgemm_blocks(uint32_t(M)), slot = 8 * K;
    int8_t* dst = nullptr;
    const int rc = carve(cursor, remaining, blocks * slot, &dst, "the packed weight");
    if (rc != 0) return rc;
    // Narrow blocks do not fill their slots; clearing first gives the spare bytes a fixed value.
    std::memset(dst, 0, size_t(blocks * slot));
    const int8_t* src = static_cast<const int8_t*>(w->data);
    const uint64_t head = panel_lines(M);
    zblas_pack_int8_rows(int32_t(head), int32_t(K), int32_t(K), src, dst, kGemmPanelLayout);
    // The rows left after the 8- and 4-blocks need no interleaving, so each is copied as it stands
    // to the start of its own slot.
    for (uint64_t r = head, s = conv_sgemm_blocks(uint32_t(head)); r < M; ++r, ++s)
        std::memcpy(dst + s * slot, src + r * K, size_t(K));
    *packed = *w;
    // The kernel compares this shape with its own block count and K, which is how a plain or
    // differently packed weight gets turned away.
    packed->shape = make_shape({1, uint32_t(blocks), uint32_t(K), 8});
    packed->data = dst;
    packed->layout = kLayoutNCHW;
    packed->pack = 1;
    packed->elem_size = 1;
    packed->aligned = 0;
    return 0;
}

// Counterpart of the weight packer for the other operand, with the same slots. The slots are not
// cleared here, so the spare bytes of narrow blocks keep whatever the workspace held.
int conv_sgemm_int8_pack_columns(const Tensor* cols, Tensor* packed, uint64_t* cursor,
                                 uint64_t* remaining) {
    if (!image_record(cols) || !packed) return refuse("the packer reads an int8 column record");
    const uint64_t K = cols->shape.dims[1], P = uint64_t(cols->shape.dims[2]) * cols->shape.dims[3];
    if (K > INT32_MAX / 8 || P > INT32_MAX) return refuse("columns beyond the packer's extents");
    const uint64_t blocks = conv_sgemm_blocks(uint32_t(P)), slot = 8 * K;
    int8_t* dst = nullptr;
    const int rc = carve(cursor, remaining, blocks * slot, &dst, "the packed columns");
    if (rc != 0) return rc;
    const int8_t* src = static_cast<const int8_t*>(cols->data);
    const uint64_t head = panel_lines(P);
    zblas_pack_int8_cols(int32_t(K), int32_t(head), int32_t(P), src, dst, kGemmPanelLayout);
    for (uint64_t c = head, s = conv_sgemm_blocks(uint32_t(head)); c < P; ++c, ++s) {
        int8_t* d = dst + s * slot;
        // A leftover column is spread over K rows that lie P bytes apart, so it is collected byte
        // by byte, unlike a weight row.
        for (uint64_t k = 0; k < K; ++k) d[k] = src[k * P + c];
    }
    *packed = *cols;
    packed->shape = make_shape({1, uint32_t(blocks), uint32_t(K), 8});
    packed->data = dst;
    return 0;
}

int conv_sgemm_int8_kernel(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor,
                           uint64_t* remaining, int32_t act, int32_t mode) {
    // Built on the first call and shared by all later ones; it is never changed afterwards.
    static const Tiles tiles;
    if (!image_record(in) || !image_record(out) || !is_int8(w) || w->shape.rank != 4)
        return refuse("the kernel reads int8 image records and a packed int8 weight");
    const uint64_t K = in->shape.dims[1], P = uint64_t(out->shape.dims[2]) * out->shape.dims[3];
    const uint64_t Cout = out->shape.dims[1], slot = 8 * K;
    // Only the number of positions has to agree, not height and width separately, because the
    // product sees one flat run of columns.
    if (uint64_t(in->shape.dims[2]) * in->shape.dims[3] != P)
        return refuse("the columns are not the output's positions");
    const uint64_t wblocks = conv_sgemm_blocks(uint32_t(Cout));
    if (Cout > INT32_MAX || w->shape.dims[1] != wblocks || w->shape.dims[2] != K ||
        w->shape.dims[3] != 8 || tensor_span_bytes(w) < wblocks * slot)
        return refuse("the weight is not packed for these channels and this reduction");
    const int32_t* b = nullptr;
    if (!bias_values(bias, Cout, &b)) return ZVELA_BAD_ARGUMENT;
    // An empty output succeeds before any workspace is taken, but only after the records have
    // passed their checks.
    if (Cout == 0 || P == 0) return 0;
    Tensor packed{};
    const int rc = conv_sgemm_int8_pack_columns(in, &packed, cursor, remaining);
    if (rc != 0) return rc;
    const uint32_t kind = requant_kind(uint32_t(mode));
    const float p = kernel_param(kind, in->scale, w->scale, out->scale);
    const uint8_t a = activation_code(act);
    const int8_t* wd = static_cast<const int8_t*>(w->data);
    const int8_t* cd = static_cast<const int8_t*>(packed.data);
    int8_t* od = static_cast<int8_t*>(out->data);
    uint64_t r0 = 0;
    // `rs` counts slots and `r0` counts channels, and they advance differently: for Cout = 13 the
    // blocks start at channels 0, 8 and 12 in slots 0, 1 and 2. `cs` and `c0` do the same for
    // columns.
    for (uint64_t rs = 0; r0 < Cout; ++rs) {
        const int h = block_width(Cout - r0);
        uint64_t c0 = 0;
        for (uint64_t cs = 0; c0 < P; ++cs) {
            const int wd_ = block_width(P - c0);
            // The tile writes finished int8 values into the output, with P bytes from one channel
            // to the next. The bias pointer moves with r0, so the tile sees the values of its own
            // channels.
            tiles.fn[block_index(h)][block_index(wd_)](
                int32_t(K), wd + rs * slot, cd + cs * slot, 0, od + r0 * P + c0, int32_t(P),
                int32_t(kind), b ? b + r0 : nullptr, kBiasPerRow, a, p);
            c0 += uint64_t(wd_);
        }
        r0 += uint64_t(h);
    }
    return 0;
}

// Validates the records, then runs either the direct depthwise kernel image by image or the
// per-group general driver. The weight is passed unpacked on both routes.
int conv_sgemm_int8_forward(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws,
                            const ConvAttr* attr, uint32_t key) {
    ConvGeometry g;
    const int32_t* b = nullptr;
    const int rc = driver_records(x, w, bias, y, attr, &g, &b);
    if (rc != 0) return rc;
    const ConvSgemmInt8Entry* dw = get_conv_sgemm_int8_dw_kernel(key);
    // The direct kernels read nine taps a channel: only a depthwise convolution of their window
    // may take them, whatever key the caller names.
    const bool direct = dw && g.rank == 4 && g.C == g.group && g.Cout == g.group &&
                        g.kh == dw->kh && g.kw == dw->kw && g.sh == dw->sh && g.sw == dw->sw &&
                        g.dh == 1 && g.dw == 1;
    if (!direct) return conv_sgemm_int8_group_gemm(x, w, bias, y, ws, attr);
    const uint64_t have = workspace_bytes(ws);
    const uint64_t Hp = uint64_t(g.H + g.pt + g.pb), Wp = uint64_t(g.W + g.pl + g.pr);
    // Without padding the direct kernel reads the input in place and needs no workspace at all.
    const uint64_t padded = g.padded() ? uint64_t(g.C) * Hp * Wp : 0;
    if (padded > have) {
        ZV_ERROR("{}: the workspace holds {} bytes, the padded image needs {}", kFamily, have,
                 padded);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    const uint64_t start = have ? reinterpret_cast<uintptr_t>(ws->data) : 0, end = start + have;
    const uint64_t x_image = uint64_t(g.C) * g.H * g.W, y_image = uint64_t(g.Cout) * g.oh * g.ow;
    for (int64_t n = 0; n < g.N; ++n) {
        // The records are copied so that the batch size and data pointers can change per image
        // while the caller's x and y stay untouched.
        Tensor xv = *x, yv = *y;
        xv.shape.dims[0] = yv.shape.dims[0] = 1;
        xv.data = static_cast<int8_t*>(x->data) + uint64_t(n) * x_image;
        yv.data = static_cast<int8_t*>(y->data) + uint64_t(n) * y_image;
        // Every image starts again at the workspace start: one padded image is all it holds.
        uint64_t cursor = start, remaining = have;
        Tensor in = xv;
        if (padded) {
            in.data = reinterpret_cast<void*>(static_cast<uintptr_t>(cursor));
            // Fills the border with the byte 0. The cursor goes in by address, and the remaining
            // count is then recomputed from where it ends up.
            const int prc = pad_into_workspace(&xv, &in, &cursor, end, int32_t(g.pt), int32_t(g.pb),
                                               int32_t(g.pl), int32_t(g.pr), 0);
            if (prc != 0) return prc;
            remaining = end - cursor;
        }
        const int krc =
            dw->fn(&in, &yv, w, bias, &cursor, &remaining, attr->activation, attr->round_mode);
        // Stops at the first failing image; the outputs of earlier images have been written by
        // then.
        if (krc != 0) return krc;
    }
    return 0;
}

int conv_sgemm_int8_group_gemm(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws,
                               const ConvAttr* attr) {
    return general_gemm(x, w, bias, y, ws, attr, Lowering::kPerGroup);
}

int conv_sgemm_int8_image_gemm(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws,
                               const ConvAttr* attr) {
    return general_gemm(x, w, bias, y, ws, attr, Lowering::kPerImage);
}

// Upper bound for the routes here, computed without checking its arguments, so x, y and the
// attributes must be valid.
uint64_t conv_sgemm_int8_get_workspace_size(const Tensor* x, const Tensor* y, const ConvAttr* a) {
    const uint32_t rank = x->shape.rank;
    const uint64_t es_x = dtype_size(x->dtype), es_y = dtype_size(y->dtype);
    const bool four = rank == 4;
    const uint64_t C = rank >= 2 ? x->shape.dims[1] : 0;
    const uint64_t K2 =
        four ? uint64_t(a->kernel_shape[0]) * a->kernel_shape[1] : a->kernel_shape[0];
    const uint64_t P = four ? uint64_t(y->shape.dims[2]) * y->shape.dims[3]
                            : (y->shape.rank >= 3 ? y->shape.dims[2] : 1);
    const uint64_t Cout = y->shape.rank >= 2 ? y->shape.dims[1] : 0;
    const uint32_t* pd = a->pads;
    uint64_t padded = 0;
    // Rank-4 pads are ordered top, left, bottom, right: entries 0 and 2 widen the height, 1 and 3
    // the width. Rank 3 uses entries 0 and 1 for its single axis.
    if (four && (pd[0] | pd[1] | pd[2] | pd[3]) != 0)
        padded = (uint64_t(pd[0]) + pd[2] + x->shape.dims[2]) *
                 (uint64_t(pd[1]) + pd[3] + x->shape.dims[3]) * es_x * C;
    if (rank == 3 && (pd[0] | pd[1]) != 0)
        padded = (uint64_t(pd[0]) + pd[1] + x->shape.dims[2]) * C * es_x;
    uint64_t total = tensor_span_bytes(y);
    total += padded + K2 * C * P * es_y;
    total += uint64_t(conv_sgemm_blocks(uint32_t(Cout))) * C * 8 * K2 * es_x;
    total += uint64_t(conv_sgemm_blocks(uint32_t(P))) * K2 * C * 8;
    // The general drivers' accumulator (with its alignment), zero bias and columns, the
    // per-image lowering's being twice the per-group one at most, must fit as well.
    const uint64_t general = 3 + 4 * Cout * P + 4 * Cout + 2 * K2 * C * P;
    // The larger of two alternatives, not their sum, since one call follows one route. With C = 2,
    // Cout = 4, a 3x3 kernel and 16 positions the general part is 3 + 256 + 16 + 576 = 851 bytes.
    // A new buffer in general_gemm has to be added to that sum too.
    return total > general ? total : general;
}

}  // namespace zvela
