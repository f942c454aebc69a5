/*
 * Multiplies two matrices and adds an optional third operand. infer_shape and forward both
 * interpret rank 2 operands through gemm_reading, so the announced shape and the computed product
 * agree on M and N. forward also classifies C once, then hands the same reading and form to the
 * float32 or the int8 path. init must run first for the record's transpose flags to count.
 */
#include <cstring>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/neon.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Record: bytes 8-11 transA, 12-15 transB (non-zero: stored transposed).
constexpr size_t kGemmRecordBytes = 16;

// How A and B are read: the record's flags where the shapes agree with them; otherwise A x B^T
// when only that fits, the reading stored models were made for.
struct GemmReading {
    // Exactly 0 or 1, whatever non-zero value the record holds.
    uint32_t ta, tb;
    // The product is [M, N] and K is the extent summed over, all taken after transposition.
    uint32_t M, N, K;
};

// Fills r only when it returns true. The flags win whenever they fit, so a square B is never
// reinterpreted.
bool gemm_reading(const ShapeBlock& a, const ShapeBlock& b, uint32_t ta, uint32_t tb,
                  GemmReading* r) {
    if (a.rank != 2 || b.rank != 2) return false;
    const uint32_t K = ta ? a.dims[0] : a.dims[1];
    const uint32_t Kb = tb ? b.dims[1] : b.dims[0];
    if (K == Kb) {
        *r = {ta ? 1u : 0u, tb ? 1u : 0u, ta ? a.dims[1] : a.dims[0], tb ? b.dims[0] : b.dims[1],
              K};
        return true;
    }
    // With both flags 0, A [2, 3] and B [4, 3] disagree above (3 against 4) but share their second
    // extent, giving M = 2, N = 4, K = 3. This reading drops the transA flag too.
    if (a.dims[1] == b.dims[1]) {
        *r = {0, 1, a.dims[0], b.dims[0], a.dims[1]};
        return true;
    }
    return false;
}

// How C is added to Y [M, N]: one value, one per column ([N], [1, N]), one per row ([M, 1]) or
// one per element ([M, N]).
enum class CForm { kScalar, kPerColumn, kPerRow, kFull, kNone };

CForm c_form(const ShapeBlock& c, uint64_t M, uint64_t N) {
    // Tested first, so a C of shape [1, 1] counts as one value even when M or N is 1.
    if (shape_count(&c) == 1) return CForm::kScalar;
    // A rank 1 C is matched against the columns only; when M equals N it still means one value per
    // column.
    if (c.rank == 1 && c.dims[0] == N) return CForm::kPerColumn;
    if (c.rank == 2 && c.dims[0] == 1 && c.dims[1] == N) return CForm::kPerColumn;
    if (c.rank == 2 && c.dims[0] == M && c.dims[1] == 1) return CForm::kPerRow;
    if (c.rank == 2 && c.dims[0] == M && c.dims[1] == N) return CForm::kFull;
    return CForm::kNone;
}

// The copy keeps t's data pointer, type and scale and changes only the shape, so writing through
// the view writes t's own buffer. Nothing here checks that rows x cols fits it.
Tensor matrix_view(const Tensor* t, uint32_t rows, uint32_t cols) {
    Tensor v = *t;
    v.shape = ShapeBlock{};
    v.shape.rank = 2;
    v.shape.dims[0] = rows;
    v.shape.dims[1] = cols;
    return v;
}

void add_c_f32(float* y, const float* c, CForm form, uint32_t M, uint32_t N) {
    for (uint32_t r = 0; r < M; ++r, y += N) {
        // Only a full C moves on with the row; a per-column C is reused from its start. The offset
        // is widened to 64 bits so that r * N cannot wrap.
        const float* row = form == CForm::kFull ? c + uint64_t(r) * N : c;
        if (form == CForm::kScalar || form == CForm::kPerRow) {
            const float v = form == CForm::kScalar ? c[0] : c[r];
            for (uint32_t j = 0; j < N; ++j) y[j] = y[j] + v;
            continue;
        }
        uint32_t j = 0;
        // Four columns at a time, the rest singly: N = 10 takes two vector steps, then columns 8
        // and 9. The bound j + 4 <= N keeps the loads inside the row.
        for (; j + 4 <= N; j += 4)
            vst1q_f32(y + j, vaddq_f32(vld1q_f32(y + j), vld1q_f32(row + j)));
        for (; j < N; ++j) y[j] = y[j] + row[j];
    }
}

}  // namespace

// Y = op(A) x op(B) (+ C broadcast to Y). float32 through the product layer; int8 accumulates in
// int32 in the workspace and the output stages convert every row into Y.
class Gemm final : public zOperatorAPI {
  public:
    const char* name() const override { return "Gemm"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView attrs(node);
        // Must pass before the two reads, which reach up to byte 16 of the record.
        if (!attrs.require(kGemmRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        trans_a_ = attrs.get<uint32_t>(8);
        trans_b_ = attrs.get<uint32_t>(12);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        if (n_in < 2) return ZVELA_WRONG_INPUT_COUNT;
        GemmReading r;
        // Operands gemm_reading rejects, such as those of rank 3, get the general matmul rule
        // here, whereas forward refuses them.
        if (!gemm_reading(in[0]->shape, in[1]->shape, trans_a_, trans_b_, &r))
            return matmul_output_shape(&in[0]->shape, &in[1]->shape, trans_a_ != 0, trans_b_ != 0,
                                       &out[0]->shape);
        out[0]->shape = ShapeBlock{};
        out[0]->shape.rank = 2;
        out[0]->shape.dims[0] = r.M;
        out[0]->shape.dims[1] = r.N;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("Gemm: needs two or three inputs and an output, has {} and {}", node->n_in,
                     node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        Tensor* A = io[0];
        Tensor* B = io[1];
        // C is used only with exactly three inputs. Y sits right after the inputs, so its index is
        // 2 without C and 3 with it.
        const Tensor* C = node->n_in == 3 ? io[2] : nullptr;
        Tensor* Y = io[node->n_in];
        if ((A->dtype != kFloat32 && A->dtype != kInt8) || B->dtype != A->dtype) {
            ZV_ERROR("Gemm: unsupported operand types {} and {}", dtype_name(A->dtype),
                     dtype_name(B->dtype));
            return ZVELA_NOT_SUPPORTED;
        }
        GemmReading r;
        // Y is judged by its element count, not its shape, so any Y with room for M x N values
        // passes.
        if (!gemm_reading(A->shape, B->shape, trans_a_, trans_b_, &r) ||
            tensor_count(Y) < uint64_t(r.M) * r.N) {
            ZV_ERROR("Gemm: operand shapes do not form a product that fits the output");
            return ZVELA_SHAPE_DISAGREES;
        }
        const CForm form = C ? c_form(C->shape, r.M, r.N) : CForm::kNone;
        // kNone stands both for no C and for a C that does not fit; testing C as well tells them
        // apart.
        if (C && form == CForm::kNone) {
            ZV_ERROR("Gemm: C does not broadcast to [{}, {}]", r.M, r.N);
            return ZVELA_SHAPE_DISAGREES;
        }
        // The views carry the stored extents, before transposition: with ta set, A lies in memory
        // as [K, M].
        Tensor a = matrix_view(A, r.ta ? r.K : r.M, r.ta ? r.M : r.K);
        Tensor b = matrix_view(B, r.tb ? r.N : r.K, r.tb ? r.K : r.N);
        if (A->dtype == kFloat32) return forward_f32(&a, &b, C, form, Y, r);
        return forward_int8(&a, &b, C, form, Y, r, workspace, workspace_size);
    }

  private:
    int forward_f32(Tensor* a, Tensor* b, const Tensor* C, CForm form, Tensor* Y,
                    const GemmReading& r) {
        if ((C && C->dtype != kFloat32) || Y->dtype != kFloat32) {
            ZV_ERROR("Gemm: C and the output must be float32 for float32 operands, are {} and {}",
                     C ? dtype_name(C->dtype) : "none", dtype_name(Y->dtype));
            return ZVELA_NOT_SUPPORTED;
        }
        Tensor y = matrix_view(Y, r.M, r.N);
        if (linalg_gemm(a, r.ta, b, r.tb, &y, kQuantTypeNone, nullptr, 1.0f, 0.0f) != 0) {
            ZV_ERROR("Gemm: float product not formed");
            return ZVELA_NOT_SUPPORTED;
        }
        // C is added in place, so this has to follow the product. An empty product skips it and
        // never reads C's data.
        if (C && r.M != 0 && r.N != 0)
            add_c_f32(static_cast<float*>(Y->data), static_cast<const float*>(C->data), form, r.M,
                      r.N);
        return 0;
    }

    int forward_int8(Tensor* a, Tensor* b, const Tensor* C, CForm form, Tensor* Y,
                     const GemmReading& r, void* workspace, int64_t workspace_size) {
        // An int32 output is accepted only together with C; without C the output must be int8 or
        // float32.
        const bool out_ok = Y->dtype == kInt8 || Y->dtype == kFloat32 || (C && Y->dtype == kInt32);
        if ((C && C->dtype != kInt32) || !out_ok) {
            ZV_ERROR("Gemm: int8 operands with C {} and output {} are not supported",
                     C ? dtype_name(C->dtype) : "none", dtype_name(Y->dtype));
            return ZVELA_NOT_SUPPORTED;
        }
        const uint64_t M = r.M, N = r.N;
        // The accumulators, then (for a C of one value per row or one value) a row of biases.
        const bool bias_row = C && (form == CForm::kScalar || form == CForm::kPerRow);
        // In bytes, four per int32. M = 2 and N = 3 need 24 for the accumulators, and 12 more when
        // a row of biases is built, 36 in all.
        const uint64_t need = 4 * M * N + (bias_row ? 4 * N : 0);
        if (need > 0 && (!workspace || workspace_size < 0 || uint64_t(workspace_size) < need)) {
            SPDLOG_CRITICAL("Gemm: workspace of {} bytes, the int8 product needs {}",
                            workspace_size, need);
            return ZVELA_BAD_ARGUMENT;
        }
        if (M == 0 || N == 0) return 0;
        int32_t* acc = static_cast<int32_t*>(workspace);
        // Starts as a view of Y, then type and data are replaced, so the product lands in the
        // workspace and Y is not written until the output stage.
        Tensor acc_view = matrix_view(Y, r.M, r.N);
        acc_view.dtype = kInt32;
        acc_view.data = acc;
        if (linalg_gemm(a, r.ta, b, r.tb, &acc_view, kQuantTypeNone, nullptr, 1.0f, 0.0f) != 0) {
            ZV_ERROR("Gemm: int8 product not formed");
            return ZVELA_NOT_SUPPORTED;
        }
        const float s = Y->scale;
        // Without biases nothing differs between rows, so all M * N accumulators go through in one
        // call.
        if (!C) {
            if (gemm_output_requantize_vec(acc, kInt32, Y->data, Y->dtype,
                                           static_cast<int32_t>(M * N), kQuantTypeShift, s, s) != 0)
                return ZVELA_NOT_SUPPORTED;
            return 0;
        }
        const int32_t* c = static_cast<const int32_t*>(C->data);
        // Lies just past the accumulators, and is backed by workspace only when bias_row added its
        // 4 * N bytes to the need.
        int32_t* row_bias = acc + M * N;
        // Turns element offsets into byte offsets for Y's type: with N = 5, row 2 starts at byte
        // 10 for int8 and at byte 40 for int32.
        const size_t width = dtype_width(Y->dtype);
        // A row that fails ends the loop at once, leaving the rows before it already written to Y.
        for (uint64_t i = 0; i < M; ++i) {
            const int32_t* bias = c;
            if (form == CForm::kFull) bias = c + i * N;
            if (bias_row) {
                const int32_t v = form == CForm::kScalar ? c[0] : c[i];
                // The stage takes one bias per accumulator, so a single value is spread over the
                // row: 7 with N = 3 becomes 7, 7, 7.
                for (uint64_t j = 0; j < N; ++j) row_bias[j] = v;
                bias = row_bias;
            }
            // One call per row, the row's N accumulators as N single-element rows whose biases
            // are the N columns' values.
            if (gemm_output_requantize(
                    acc + i * N, kInt32, bias, kInt32, static_cast<char*>(Y->data) + i * N * width,
                    Y->dtype, static_cast<int32_t>(N), 1, kQuantTypeShift, 0, s, C->scale, s) != 0)
                return ZVELA_NOT_SUPPORTED;
        }
        return 0;
    }

    uint32_t trans_a_ = 0;
    uint32_t trans_b_ = 0;
};

ZVELA_REGISTER_OPERATOR(Gemm)

}  // namespace zvela
