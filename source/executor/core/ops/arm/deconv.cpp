/*
 * Checks one float32 transposed convolution, picks a way to compute it and runs it image by image.
 * Both forward entry points go through forward(), which first turns the tensors and attributes
 * into a Plan; a kernel in that plan leads to run_direct, a null one to run_columns. The runners
 * index straight from the plan's sizes without checking shapes again, so the plan has to succeed
 * before either is called. Scratch sizes are computed with saturating arithmetic, so a size that
 * overflows is refused by the allocation step instead of wrapping to a small block.
 */
#include "ops/arm/deconv.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "log.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/im2col.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/conv/window.h"
#include "output_shape_rules.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// One transposed convolution as the paths run it.
struct Plan : DeconvGeometry {
    // Null selects the column path.
    DeconvKernel kernel = nullptr;
    // Null when the caller gave no bias tensor or one without data.
    const float* bias = nullptr;
};

// Clamps to UINT64_MAX on overflow. A zero factor still gives 0, even against an already saturated
// operand.
uint64_t mul_sat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
// An unsigned sum that wraps comes out smaller than either operand, so comparing with one of them
// detects the overflow.
uint64_t add_sat(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// A pack of 0 or 1 both count as unpacked, since the paths step through the data as plain
// consecutive floats.
bool dense(const Tensor* t) { return t->layout == kLayoutNCHW && t->pack <= 1 && t->aligned == 0; }

int refuse_type(const char* what, const Tensor* t) {
    ZV_ERROR("ConvTranspose: {} is {}, it reads and writes float32 only", what,
             dtype_name(t->dtype));
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

// Fills p for the runners or returns a refusal without writing to any tensor. Pointers are tested
// before the first dereference and the rank before the element types, so a call with several
// faults reports them in that order.
int plan_deconv(const Tensor* X, const Tensor* W, const Tensor* B, const Tensor* Y,
                const DeconvAttr* a, bool tables, Plan* p) {
    if (!X || !W || !Y || !a) {
        ZV_ERROR("ConvTranspose: missing input, weight, output or attributes");
        return ZVELA_BAD_ARGUMENT;
    }
    const uint32_t rank = X->shape.rank;
    if (rank < 3 || rank > 4) {
        ZV_ERROR("ConvTranspose: rank-{} input; it computes 1-D (rank 3) and 2-D (rank 4) ones",
                 rank);
        return ZVELA_INPUT_MISMATCH;
    }
    if (X->dtype != kFloat32) return refuse_type("the input", X);
    if (W->dtype != kFloat32) return refuse_type("the weight", W);
    if (Y->dtype != kFloat32) return refuse_type("the output", Y);
    // A bias tensor with null data counts as no bias, so its type is not looked at.
    if (B && B->data && B->dtype != kFloat32) return refuse_type("the bias", B);
    if (!dense(X) || !dense(W) || !dense(Y)) {
        // Channel-aligned storage would need the channel-packed float engine.
        ZV_ERROR(
            "ConvTranspose: layouts {}, {}, {} (channel-aligned {}, {}, {}) are not dense NCHW; "
            "channel-packed tensors are not served",
            X->layout, W->layout, Y->layout, X->aligned, W->aligned, Y->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const int rc = deconv_geometry(X, W, Y, a, "ConvTranspose", p);
    if (rc != 0) return rc;
    const bool four = rank == 4;
    if (B && B->data) {
        // A bias longer than Cout passes; only one too short to give each output channel a value
        // is refused.
        if (tensor_count(B) < uint64_t(p->Cout)) {
            ZV_ERROR("ConvTranspose: bias of {} values for {} output channels", tensor_count(B),
                     p->Cout);
            return ZVELA_SHAPE_DISAGREES;
        }
        p->bias = static_cast<const float*>(B->data);
    }
    // The direct kernels write the full result, (H - 1) s + k rows and columns; a crop of begin
    // pads on both sides and an output padding within the pads keep the output inside it (the
    // last test guards against sizes the 32-bit shape rule wrapped).
    const bool direct = tables && four && p->group == 1 && p->kh == p->kw && p->sh == p->sw &&
                        p->dh == 1 && p->dw == 1 && p->pb == p->pt && p->pr == p->pl &&
                        p->oph <= p->pt && p->opw <= p->pl &&
                        p->oh + 2 * p->pt - p->oph == (p->H - 1) * p->sh + p->kh &&
                        p->ow + 2 * p->pl - p->opw == (p->W - 1) * p->sw + p->kw;
    // The table returns null for a size or stride it lacks, so even a convolution that meets the
    // conditions above can fall back to the column path.
    p->kernel = direct ? deconv_kernel_table(int32_t(p->kh), int32_t(p->sh)) : nullptr;
    return 0;
}

// The capacity is the workspace's first dimension, taken as a count of bytes. A missing tensor,
// null data or rank 0 counts as no capacity, which sends callers to the heap.
uint64_t workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

// A scratch block: the workspace when `use_workspace`, else a heap block owned by `heap`.
float* scratch(const Tensor* ws, bool use_workspace, uint64_t bytes,
               std::unique_ptr<float[]>* heap) {
    // The caller has already compared the capacity with its need; nothing is checked again here.
    if (use_workspace) return static_cast<float*>(ws->data);
    // Rounds up to whole floats: 10 bytes become 3. A saturated UINT64_MAX becomes 2^62 floats,
    // one more than SIZE_MAX / 4 with a 64-bit size_t, so the next test refuses it.
    const uint64_t n = bytes / 4 + (bytes % 4 != 0);
    if (n > SIZE_MAX / 4) return nullptr;
    // At least one float is requested, so a need of zero bytes still yields a block. The caller's
    // unique_ptr must outlive every use of the returned pointer.
    heap->reset(new (std::nothrow) float[n ? size_t(n) : 1]);
    return heap->get();
}

int no_memory(uint64_t bytes) {
    SPDLOG_CRITICAL("ConvTranspose: no heap block of {} bytes for the scratch", bytes);
    return ZVELA_NO_INT8_CONV_KERNEL;
}

// Runs the chosen kernel once per image. With H = 4, k = 4, stride 2, pads 1 and output padding 1,
// the output has 9 rows and the full result ht = 9 + 2 - 1 = 10 = 3 * 2 + 4; the crop then drops 1
// row at the top and 1 - 1 = 0 at the bottom.
int run_direct(const Tensor* X, const Tensor* W, Tensor* Y, const Tensor* ws, const Plan& p) {
    const bool temp = p.pt != 0 || p.pl != 0 || p.oph != 0 || p.opw != 0;
    const int64_t ht = p.oh + 2 * p.pt - p.oph, wt = p.ow + 2 * p.pl - p.opw;
    // Sized without subtracting the output padding, so it is at least the ht x wt planes the
    // kernel fills.
    const uint64_t S = temp ? mul_sat(4 * uint64_t(p.Cout),
                                      mul_sat(uint64_t(p.oh + 2 * p.pt), uint64_t(p.ow + 2 * p.pl)))
                            : 0;
    std::unique_ptr<float[]> heap;
    float* buffer = nullptr;
    if (temp) {
        // One block serves every image.
        buffer = scratch(ws, workspace_bytes(ws) >= S, S, &heap);
        if (!buffer) return no_memory(S);
    }
    // Without a bias the data stays null, which the kernels read as a bias of 0.
    Tensor bias{};
    bias.dtype = kFloat32;
    bias.data = const_cast<float*>(p.bias);
    const int64_t x_image = p.C * p.H * p.W, y_image = p.Cout * p.oh * p.ow;
    for (int64_t n = 0; n < p.N; ++n) {
        // The views copy only the tensor header; shape and data are then replaced to select one
        // image of the batch.
        Tensor in = *X;
        in.shape = make_shape({uint32_t(p.C), uint32_t(p.H), uint32_t(p.W)});
        in.data = static_cast<float*>(X->data) + n * x_image;
        Tensor out = *Y;
        out.shape = make_shape({uint32_t(p.Cout), uint32_t(p.oh), uint32_t(p.ow)});
        out.data = static_cast<float*>(Y->data) + n * y_image;
        if (!temp) {
            p.kernel(&in, &out, W, &bias);
            continue;
        }
        Tensor full = *Y;
        full.shape = make_shape({uint32_t(p.Cout), uint32_t(ht), uint32_t(wt)});
        full.data = buffer;
        p.kernel(&in, &full, W, &bias);
        crop_copy(&full, &out, int32_t(p.pt), int32_t(p.pt - p.oph), int32_t(p.pl),
                  int32_t(p.pl - p.opw));
    }
    return 0;
}

// A rank-2 view of existing storage: no elements are copied, and fields other than type, shape and
// data come from t.
Tensor matrix_view(const Tensor* t, int64_t rows, int64_t cols, float* data) {
    Tensor v = *t;
    v.dtype = kFloat32;
    v.shape = make_shape({uint32_t(rows), uint32_t(cols)});
    v.data = data;
    return v;
}

// Per group, the weight block is Cg x M and the image Cg x S, so the transposed product is M x S:
// one row per output channel and kernel position, one column per input pixel. The g results
// stacked give the Cout * kh * kw rows that the scatter reads as one matrix.
int run_columns(const Tensor* X, const Tensor* W, Tensor* Y, const Tensor* ws, const Plan& p) {
    const int64_t g = p.group, Cg = p.C / g, M = p.Cout / g * p.kh * p.kw, S = p.H * p.W;
    const int64_t P = p.oh * p.ow;
    ShapeBlock x4 = make_shape({uint32_t(p.N), uint32_t(p.C), uint32_t(p.H), uint32_t(p.W)});
    ShapeBlock y4 = make_shape({uint32_t(p.N), uint32_t(p.Cout), uint32_t(p.oh), uint32_t(p.ow)});
    const uint64_t R = deconv_workspace_size(&y4, &x4, uint32_t(p.kh), uint32_t(p.kw));
    std::unique_ptr<float[]> heap;
    float* buffer = scratch(ws, workspace_bytes(ws) > R, R, &heap);
    if (!buffer) return no_memory(R);
    // The scatter adds overlapping terms into Y, so it must start from zero. Clearing only after
    // the scratch is obtained leaves Y untouched when allocation fails.
    std::memset(Y->data, 0, size_t(shape_count(&Y->shape)) * 4);
    float* w = static_cast<float*>(W->data);
    // Each image takes its own columns and image areas, so the cursor walks through all R bytes
    // over the N images and is never rewound.
    float* cursor = buffer;
    for (int64_t n = 0; n < p.N; ++n) {
        float* columns = cursor;
        cursor += p.Cout * p.kh * p.kw * S;
        float* image = cursor;
        cursor += p.C * S;
        deconv_block_transpose(1, uint32_t(p.C), uint32_t(S),
                               static_cast<const float*>(X->data) + n * p.C * S, image);
        for (int64_t q = 0; q < g; ++q) {
            Tensor A = matrix_view(W, Cg, M, w + q * Cg * M);
            Tensor Bm = matrix_view(X, Cg, S, image + q * Cg * S);
            Tensor Cm = matrix_view(Y, M, S, columns + q * M * S);
            if (linalg_gemm(&A, 1, &Bm, 0, &Cm, kQuantTypeNone, nullptr, 1.0f, 0.0f) != 0) {
                ZV_ERROR("ConvTranspose: the column product refused its operands");
                return ZVELA_BAD_ARGUMENT;
            }
        }
        float* y = static_cast<float*>(Y->data) + n * p.Cout * P;
        // The grid is the input's: each side of the output bordered by its own pad.
        col2im_f32_grid(columns, int32_t(p.Cout), int32_t(p.oh), int32_t(p.ow), int32_t(p.kh),
                        int32_t(p.kw), int32_t(p.pt), int32_t(p.pl), int32_t(p.sh), int32_t(p.sw),
                        int32_t(p.dh), int32_t(p.dw), int32_t(p.H), int32_t(p.W), y);
        // Added in place after the scatter, one value per output channel across its P pixels.
        // Adding it earlier, to the columns, would count it once for each overlapping term.
        if (p.bias)
            gemm_output_requantize(y, kFloat32, p.bias, kFloat32, y, kFloat32, int32_t(p.Cout),
                                   int32_t(P), kQuantTypeNone, kBiasPerRow, X->scale * W->scale,
                                   X->scale * W->scale, Y->scale);
    }
    return 0;
}

int forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y, const Tensor* ws,
            const DeconvAttr* attr, bool tables) {
    Plan p;
    const int rc = plan_deconv(X, W, B, Y, attr, tables, &p);
    if (rc != 0) return rc;
    // An empty output needs no scratch and no kernel call, and counts as success.
    if (p.N == 0 || p.Cout == 0 || p.oh * p.ow == 0) return 0;
    return p.kernel ? run_direct(X, W, Y, ws, p) : run_columns(X, W, Y, ws, p);
}

}  // namespace

int deconv_geometry(const Tensor* X, const Tensor* W, const Tensor* Y, const DeconvAttr* a,
                    const char* op, DeconvGeometry* p) {
    const uint32_t rank = X->shape.rank;
    if (rank < 3 || rank > 4) {
        ZV_ERROR("{}: rank-{} input; it computes 1-D (rank 3) and 2-D (rank 4) ones", op, rank);
        return ZVELA_INPUT_MISMATCH;
    }
    const bool four = rank == 4;
    // Only the rank - 2 spatial entries are read, so a 1-D record needs just its first stride.
    for (uint32_t i = 0; i < rank - 2; ++i)
        if (a->strides[i] == 0) {
            ZV_ERROR("{}: stride 0 on axis {}", op, i);
            return ZVELA_BAD_ARGUMENT;
        }
    // Must come before the channel test below, which takes a remainder by group.
    if (a->group == 0) {
        ZV_ERROR("{}: group 0", op);
        return ZVELA_BAD_ARGUMENT;
    }
    if (W->shape.rank != rank || Y->shape.rank != rank) {
        ZV_ERROR("{}: input of rank {}, weight of rank {}, output of rank {}", op, rank,
                 W->shape.rank, Y->shape.rank);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint32_t* xd = X->shape.dims;
    const uint32_t* wd = W->shape.dims;
    if (wd[0] != xd[1] || xd[1] % a->group != 0) {
        ZV_ERROR("{}: {} input channels in {} groups, a weight for {}", op, xd[1], a->group, wd[0]);
        return ZVELA_GROUP_MISMATCH;
    }
    // The record's kernel size must repeat the weight's own extents, and an empty kernel is
    // refused.
    for (uint32_t i = 0; i < rank - 2; ++i)
        if (a->kernel_shape[i] != wd[2 + i] || wd[2 + i] == 0) {
            ZV_ERROR("{}: kernel_shape[{}] = {} with a weight extent of {}", op, i,
                     a->kernel_shape[i], wd[2 + i]);
            return ZVELA_SHAPE_DISAGREES;
        }
    ShapeBlock want{};
    const int rc = deconv_output_shape(a->strides, a->pads, a->dilations, a->output_padding,
                                       a->group, &X->shape, &W->shape, &want);
    if (rc != 0) {
        ZV_ERROR("{}: the record gives no output for this input ({})", op, rc);
        return rc;
    }
    // The output shape is recomputed from the record and compared, so the runners can rely on Y
    // having exactly the extents used for indexing.
    if (!shape_equal(&want, &Y->shape)) {
        ZV_ERROR("{}: output shape [{}, {}, {}, {}] is not the rule's [{}, {}, {}, {}]", op,
                 Y->shape.dims[0], Y->shape.dims[1], Y->shape.dims[2], four ? Y->shape.dims[3] : 0,
                 want.dims[0], want.dims[1], want.dims[2], four ? want.dims[3] : 0);
        return ZVELA_SHAPE_DISAGREES;
    }
    // Rank 3 maps its length to W with H = oh = 1, letting the rest of the code handle two
    // dimensions only.
    p->N = xd[0];
    p->C = xd[1];
    p->H = four ? xd[2] : 1;
    p->W = four ? xd[3] : xd[2];
    p->Cout = Y->shape.dims[1];
    p->oh = four ? Y->shape.dims[2] : 1;
    p->ow = four ? Y->shape.dims[3] : Y->shape.dims[2];
    p->group = a->group;
    // Assigns just the Window2d base of p; the sizes set above and the output padding set below
    // are separate fields.
    static_cast<Window2d&>(*p) = window_2d(*a, four);
    // A 1-D record keeps its single output padding at index 0, which belongs to the width here.
    p->oph = four ? a->output_padding[0] : 0;
    p->opw = four ? a->output_padding[1] : a->output_padding[0];
    // Every index the paths form stays inside the 32-bit values the column scatter and the
    // product take.
    const int64_t M = p->Cout / p->group * p->kh * p->kw;
    // The row and column sums bound the furthest position a kernel can reach, (H - 1) * sh + (kh -
    // 1) * dh. For H = 4, stride 2, k = 3 and dilation 1 that is 8, against a tested value of 11.
    const int64_t limits[] = {p->C,
                              p->H * p->W,
                              p->oh * p->ow,
                              M,
                              p->H * p->sh + p->kh * p->dh,
                              p->W * p->sw + p->kw * p->dw,
                              p->pt,
                              p->pl};
    for (int64_t v : limits)
        if (v > INT32_MAX) {
            ZV_ERROR("{}: a size of {} is out of range", op, v);
            return ZVELA_BAD_ARGUMENT;
        }
    return 0;
}

// With N = 1, C = 2, Cout = 3, a 2x2 kernel and a 4x4 input, S = 16: the columns take 3 * 4 * 16 =
// 192 floats, the image 2 * 16 = 32, together 224 floats or 896 bytes.
uint64_t deconv_workspace_size(const ShapeBlock* y, const ShapeBlock* x, uint32_t kh, uint32_t kw) {
    const bool four = x->rank == 4;
    const uint64_t S = four ? uint64_t(x->dims[2]) * x->dims[3] : x->dims[2];
    const uint64_t columns = mul_sat(mul_sat(uint64_t(y->dims[1]), uint64_t(kh) * kw), S);
    const uint64_t image = mul_sat(x->dims[1], S);
    return mul_sat(mul_sat(x->dims[0], add_sat(columns, image)), 4);
}

// Reads src as a rows of b blocks and writes b rows of a blocks. With a = 2 and b = 3, source
// blocks 0 to 5 land in the order 0, 3, 1, 4, 2, 5. The copies use memcpy, so src and dst must not
// overlap.
void deconv_block_transpose_bytes(uint32_t a, uint32_t b, uint64_t c, const void* src, void* dst) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < b; ++i)
        for (uint32_t j = 0; j < a; ++j, d += c) std::memcpy(d, s + (uint64_t(j) * b + i) * c, c);
}

void deconv_block_transpose(uint32_t a, uint32_t b, uint32_t c, const float* src, float* dst) {
    // Widening c before the multiplication keeps the byte count from wrapping at 32 bits.
    deconv_block_transpose_bytes(a, b, uint64_t(c) * sizeof(float), src, dst);
}

int deconv_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                   const Tensor* workspace, const DeconvAttr* attr) {
    // The final true permits the kernel table lookup; deconv_forward_columns passes false and so
    // always gets a null kernel.
    return forward(X, W, B, Y, workspace, attr, true);
}

int deconv_forward_columns(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                           const Tensor* workspace, const DeconvAttr* attr) {
    return forward(X, W, B, Y, workspace, attr, false);
}

}  // namespace zvela
