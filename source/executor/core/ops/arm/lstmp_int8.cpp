/*
 * Runs the layer in two stages that share one workspace. lstmp_int8_arm checks shapes, storage and
 * lengths, then one matrix product turns the input rows into int32 gate accumulators at the front
 * of the workspace. The step loop in lstmp_int8_run adds the recurrent product to those
 * accumulators in place, evaluates the cell and projects its output into the state for the next
 * step. Because the loop changes the accumulators, the input product must be made again before a
 * second pass. When some item is shorter than S, the items go through the same loop one by one and
 * reuse the same scratch.
 */
#include "ops/arm/lstmp_int8.h"

#include <cmath>
#include <cstring>

#include "layout.h"
#include "log.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/recurrent_act.h"
#include "rounding.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// An optional input counts only when it has elements to read.
bool present(const Tensor* t) { return t && t->data && shape_count(&t->shape) != 0; }

// The tensor has the element type and at least `count` elements inside its stored bytes.
bool holds(const Tensor* t, uint16_t dtype, uint64_t count) {
    if (!t || t->dtype != dtype) return false;
    // A requirement of zero elements is met without looking at the data pointer, so an empty
    // tensor may carry null.
    if (count == 0) return true;
    if (!t->data || shape_count(&t->shape) < count) return false;
    const uint64_t width = dtype_width(dtype);
    // Dividing the span by the width, rather than multiplying count by it, cannot overflow.
    return count <= tensor_span_bytes(t) / width;
}

bool is_matrix(const Tensor* t, uint16_t dtype, uint32_t rows, uint32_t cols) {
    return t && t->dtype == dtype && t->shape.rank == 2 && t->shape.dims[0] == rows &&
           t->shape.dims[1] == cols && holds(t, dtype, uint64_t(rows) * cols);
}

// The view borrows data, so the buffer must outlive it.
Tensor matrix_view(void* data, uint16_t dtype, uint32_t rows, uint32_t cols, float scale) {
    Tensor t{};
    t.dtype = dtype;
    t.scale = scale;
    t.shape.rank = 2;
    t.shape.dims[0] = rows;
    t.shape.dims[1] = cols;
    t.data = data;
    t.pack = 1;
    t.elem_size = static_cast<uint8_t>(dtype_width(dtype));
    return t;
}

// A missing workspace counts as 0 bytes, so the size comparisons of the callers refuse it without
// a null test of their own.
uint64_t workspace_bytes_of(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

// The memcpy lets the lengths sit at any alignment. Nothing is bounds-checked here: the caller
// must know that lens is present and holds more than b values.
int64_t length_of(const Tensor* lens, int32_t b) {
    int64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(lens->data) + sizeof(int64_t) * b, sizeof v);
    return v;
}

struct Geometry {
    int32_t N, S, I, H, Pn;
    uint64_t rows;
};

// Everything the layer reads and writes, checked against the record before anything is written.
int check_layer(const Tensor* X, const Tensor* lens, const Tensor* h0, const Tensor* c0,
                const Tensor* W, const Tensor* B, const Tensor* R, const Tensor* P, const Tensor* Y,
                const Tensor* Y_h, const Tensor* Y_c, const LstmpAttr& a, Geometry* g) {
    // Both sizes come from 16-bit fields, so 4 * H is at most 262140 and cannot wrap in 32 bits.
    const uint32_t H = a.hidden_size, Pn = a.proj_size;
    if (H == 0 || Pn == 0) {
        ZV_ERROR("LSTMP: hidden size {} and projection size {} must be positive", H, Pn);
        return ZVELA_BAD_ARGUMENT;
    }
    if (!Y || !Y_h || !Y_c) {
        ZV_ERROR("LSTMP: needs the outputs Y, Y_h and Y_c");
        return ZVELA_WRONG_INPUT_COUNT;
    }
    if (!X || !W || !B || !R || !P) {
        ZV_ERROR("LSTMP: needs X, W, B, R and P");
        return ZVELA_WRONG_INPUT_COUNT;
    }
    if (X->dtype != kInt8 || X->shape.rank != 3) {
        ZV_ERROR("LSTMP: X must be int8 [N, S, I], has type {} rank {}", X->dtype, X->shape.rank);
        return ZVELA_INPUT_MISMATCH;
    }
    const uint32_t N = X->shape.dims[0], S = X->shape.dims[1], I = X->shape.dims[2];
    const uint64_t rows = uint64_t(N) * S;
    // The products index rows and columns in 32 bits.
    if (rows > INT32_MAX || I > INT32_MAX || !holds(X, kInt8, rows * I)) {
        ZV_ERROR("LSTMP: X [{}, {}, {}] exceeds its data", N, S, I);
        return ZVELA_INPUT_MISMATCH;
    }
    // W, R and P must match their dimensions exactly, while B may have any rank as long as it
    // counts 4H elements.
    if (!is_matrix(W, kInt8, 4 * H, I) || !is_matrix(R, kInt8, 4 * H, Pn) ||
        !is_matrix(P, kInt8, Pn, H) || !holds(B, kInt32, 4 * uint64_t(H)) ||
        shape_count(&B->shape) != 4 * uint64_t(H)) {
        ZV_ERROR(
            "LSTMP: W, B, R, P must be int8 [4H, I], int32 [4H], int8 [4H, Pn], int8 "
            "[Pn, H] with H {}, Pn {}, I {}",
            H, Pn, I);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (present(lens) && !holds(lens, kInt64, N)) {
        ZV_ERROR("LSTMP: sequence_lens must be int64 with {} values", N);
        return ZVELA_INPUT_MISMATCH;
    }
    if ((present(h0) && !holds(h0, kFloat32, uint64_t(N) * Pn)) ||
        (present(c0) && !holds(c0, kFloat32, uint64_t(N) * H))) {
        ZV_ERROR("LSTMP: initial states must be float32 [1, {}, {}] and [1, {}, {}]", N, Pn, N, H);
        return ZVELA_INPUT_MISMATCH;
    }
    if (!holds(Y, kInt8, rows * Pn) || !holds(Y_h, kFloat32, uint64_t(N) * Pn) ||
        !holds(Y_c, kFloat32, uint64_t(N) * H)) {
        ZV_ERROR("LSTMP: outputs must hold int8 [{}, {}, {}], float32 [1, {}, {}] and [1, {}, {}]",
                 N, S, Pn, N, Pn, N, H);
        return ZVELA_INPUT_MISMATCH;
    }
    // Lengths are tested up front because the per-item path would otherwise meet a bad one only
    // after earlier items had written their outputs.
    if (present(lens)) {
        for (uint32_t b = 0; b < N; ++b) {
            const int64_t L = length_of(lens, static_cast<int32_t>(b));
            if (L < 0 || L > int64_t(S)) {
                ZV_ERROR("LSTMP: sequence length {} of item {} is outside [0, {}]", L, b, S);
                return ZVELA_BAD_ARGUMENT;
            }
        }
    }
    *g = {int32_t(N), int32_t(S), int32_t(I), int32_t(H), int32_t(Pn), rows};
    return 0;
}

// The path choice: per item only when some length differs from S.
bool uniform_lengths(const Tensor* lens, int32_t N, int32_t S) {
    if (!present(lens) || N < 1) return true;
    const int64_t first = length_of(lens, 0);
    // Lengths {3, 3} with S = 5 agree with each other but still return false, since the single run
    // takes all items through S steps.
    if (first != S) return false;
    for (int32_t b = 1; b < N; ++b)
        if (length_of(lens, b) != first) return false;
    return true;
}

}  // namespace

LstmpAttr lstmp_read_attr(const uint8_t* attr) {
    // Fields are copied by byte offset, so attr needs no alignment. The last one ends at byte 36,
    // and the caller must supply that many, as no length is passed.
    LstmpAttr a{};
    std::memcpy(&a.hidden_size, attr + 2, 2);
    std::memcpy(&a.proj_size, attr + 4, 2);
    std::memcpy(&a.cell_out_scale, attr + 8, 4);
    std::memcpy(&a.p_scale, attr + 12, 4);
    std::memcpy(&a.state_scale, attr + 16, 4);
    std::memcpy(&a.r_scale, attr + 20, 4);
    std::memcpy(&a.input_scale, attr + 24, 4);
    std::memcpy(&a.w_scale, attr + 28, 4);
    std::memcpy(&a.y_scale, attr + 32, 4);
    return a;
}

uint64_t lstmp_int8_workspace_bytes(uint64_t rows, uint64_t n, uint32_t H, uint32_t Pn) {
    uint64_t gates, per_item, items, total;
    if (__builtin_mul_overflow(rows, uint64_t(H) * 16, &gates)) return 0;
    // Each projected value needs 4 bytes in hp and 1 in hq, each hidden value 1 byte in hc. With
    // rows 6, n 2, H 4 and Pn 2 the gates take 6 * 64 = 384 bytes and the items 2 * 14 = 28,
    // together 412.
    per_item = uint64_t(Pn) * 5 + H;
    if (__builtin_mul_overflow(n, per_item, &items)) return 0;
    if (__builtin_add_overflow(gates, items, &total)) return 0;
    return total;
}

void lstmp_int8_cell(int8_t* hc, float* c, int32_t H, const float* c_prev, const int32_t* gi,
                     const int32_t* gf, const int32_t* gg, const int32_t* go, float cell_out_scale,
                     float inv) {
    for (int32_t j = 0; j < H; ++j) {
        const float i = sigmoid_scalar(static_cast<float>(gi[j]) * inv);
        const float f = sigmoid_scalar(static_cast<float>(gf[j]) * inv);
        const float g = tanh_scalar(static_cast<float>(gg[j]) * inv);
        // c_prev[j] is read here before c[j] is stored, and no later j reads it again, which is
        // what permits c and c_prev to be the same array.
        const float cj = std::fma(c_prev[j], f, i * g);
        const float o = sigmoid_scalar(static_cast<float>(go[j]) * inv);
        hc[j] = float_to_int8_round(o * tanh_scalar(cj) * cell_out_scale);
        c[j] = cj;
    }
}

void lstmp_int8_cell_batch(int8_t* hc, float* c, int32_t n, const int32_t* gates,
                           int64_t gate_stride, const float* c_prev, int32_t H,
                           float cell_out_scale, float A) {
    // Scales multiply real values into integers, so an accumulator becomes real again on division
    // by A. The reciprocal is taken once for all rows, and A must not be zero.
    const float inv = 1.0f / A;
    for (int32_t b = 0; b < n; ++b) {
        const int32_t* g = gates + gate_stride * b;
        const int64_t o = int64_t(H) * b;
        lstmp_int8_cell(hc + o, c + o, H, c_prev + o, g, g + H, g + 2 * int64_t(H),
                        g + 3 * int64_t(H), cell_out_scale, inv);
    }
}

int lstmp_int8_run(Tensor* Y, Tensor* Y_h, Tensor* Y_c, int32_t steps, int32_t n, Tensor* gates,
                   Tensor* initial_h, Tensor* initial_c, Tensor* R, Tensor* B, Tensor* P,
                   const uint8_t* attr, Tensor* rest, int32_t item) {
    (void)B;
    const LstmpAttr a = lstmp_read_attr(attr);
    const int32_t H = a.hidden_size, Pn = a.proj_size;
    const int32_t S = static_cast<int32_t>(gates->shape.dims[1]);
    const int64_t G = 4 * int64_t(H);
    // hp first: the int32 accumulators stay 4-byte aligned behind the int32 gates.
    const uint64_t need = uint64_t(n) * (uint64_t(Pn) * 5 + uint64_t(H));
    // n is tested for a negative value before the sizes count, because need is computed from it as
    // unsigned. Zero steps are valid and only set the final states.
    if (n < 0 || item < 0 || int64_t(item) + n > int64_t(gates->shape.dims[0]) || steps < 0 ||
        steps > S || workspace_bytes_of(rest) < need) {
        ZV_ERROR("LSTMP: {} items over {} steps need {} workspace bytes after the gates, have {}",
                 n, steps, need, workspace_bytes_of(rest));
        return ZVELA_BAD_ARGUMENT;
    }
    uint8_t* ws = static_cast<uint8_t*>(rest->data);
    // The scratch is cut into hp, hq and hc in that order. For n 2, Pn 2 and H 4 they start at
    // bytes 0, 16 and 20 and end at 28, which equals need.
    int32_t* hp = reinterpret_cast<int32_t*>(ws);
    int8_t* hq = reinterpret_cast<int8_t*>(ws + sizeof(int32_t) * n * int64_t(Pn));
    int8_t* hc = hq + n * int64_t(Pn);

    // Outputs, initial states and gates are addressed from item, whereas the scratch is indexed
    // from 0 in each run.
    const int64_t first = int64_t(item);
    float* yh = static_cast<float*>(Y_h->data) + first * Pn;
    float* yc = static_cast<float*>(Y_c->data) + first * H;
    int8_t* y = static_cast<int8_t*>(Y->data);
    const int64_t hn = n * int64_t(Pn), cn = n * int64_t(H);

    if (present(initial_h)) {
        const float* h0 = static_cast<const float*>(initial_h->data) + first * Pn;
        // The recurrent product takes int8, so the float state is quantised with the same scale
        // that later steps use for theirs.
        for (int64_t k = 0; k < hn; ++k) hq[k] = float_to_int8_round(h0[k] * a.state_scale);
        // A run of no steps leaves the initial state as the last state.
        if (steps == 0) std::memmove(yh, h0, sizeof(float) * hn);
    } else {
        std::memset(hq, 0, hn);
        if (steps == 0) std::memset(yh, 0, sizeof(float) * hn);
    }
    // Y_c doubles as the running cell state: it is seeded here and updated in place at each step.
    // memmove allows initial_c and Y_c to share storage.
    if (present(initial_c))
        std::memmove(yc, static_cast<const float*>(initial_c->data) + first * H,
                     sizeof(float) * cn);
    else
        std::memset(yc, 0, sizeof(float) * cn);
    std::memset(hc, 0, cn);
    std::memset(hp, 0, sizeof(int32_t) * hn);

    // A product of two scaled integers carries both scales. With state_scale 64 and r_scale 128, a
    // state of 0.5 is 32, a weight of 0.25 is 32, and 32 * 32 = 1024 is 0.125 * 8192.
    const float A = a.state_scale * a.r_scale;
    const float proj_scale = a.cell_out_scale * a.p_scale;
    const int64_t row_stride = int64_t(S) * G;
    Tensor hq_m = matrix_view(hq, kInt8, n, Pn, a.state_scale);
    Tensor hc_m = matrix_view(hc, kInt8, n, H, a.cell_out_scale);
    Tensor hp_m = matrix_view(hp, kInt32, n, Pn, proj_scale);
    Tensor R_m = matrix_view(R->data, kInt8, 4 * H, Pn, a.r_scale);
    Tensor P_m = matrix_view(P->data, kInt8, Pn, H, a.p_scale);
    for (int32_t t = 0; t < steps; ++t) {
        // Gates are laid out by item, then step. With S 3 and H 2, row_stride is 24, so step 2 of
        // item 1 starts at 24 + 16 = 40.
        int32_t* g = static_cast<int32_t*>(gates->data) + first * row_stride + int64_t(t) * G;
        // Rows of consecutive items lie S gate rows apart.
        Tensor g_m = matrix_view(g, kInt32, n, static_cast<uint32_t>(row_stride), A);
        // The final 1.0f keeps the input projection already in the gates and adds the recurrent
        // part to it, which works only because both are at scale A.
        int rc = linalg_gemm(&hq_m, 0, &R_m, 1, &g_m, kQuantTypeNone, nullptr, 1.0f, 1.0f);
        if (rc != 0) return rc;
        lstmp_int8_cell_batch(hc, yc, n, g, row_stride, yc, H, a.cell_out_scale, A);
        // Here the final 0.0f replaces hp, so nothing carries over from the previous step's
        // projection.
        rc = linalg_gemm(&hc_m, 0, &P_m, 1, &hp_m, kQuantTypeNone, nullptr, 1.0f, 0.0f);
        if (rc != 0) return rc;
        for (int32_t b = 0; b < n; ++b) {
            const int32_t* acc = hp + int64_t(b) * Pn;
            float* hb = yh + int64_t(b) * Pn;
            int8_t* qb = hq + int64_t(b) * Pn;
            int8_t* yb = y + ((first + b) * S + t) * Pn;
            for (int32_t j = 0; j < Pn; ++j) {
                // The real value fans out three ways: unrounded to Y_h, at state_scale to the next
                // step's input, and at y_scale to Y. The recurrence thus sees the quantised state,
                // not Y_h. Y_h is overwritten at each step, leaving the last one.
                const float hf = static_cast<float>(acc[j]) / proj_scale;
                hb[j] = hf;
                qb[j] = float_to_int8_round(hf * a.state_scale);
                yb[j] = float_to_int8_rint(hf * a.y_scale);
            }
        }
    }
    return 0;
}

int lstmp_int8_run_lens(Tensor* Y, Tensor* Y_h, Tensor* Y_c, int32_t N, int32_t S, Tensor* gates,
                        Tensor* initial_h, Tensor* initial_c, Tensor* R, Tensor* B,
                        Tensor* sequence_lens, Tensor* P, const uint8_t* attr, Tensor* rest) {
    for (int32_t b = 0; b < N; ++b) {
        const int64_t L = present(sequence_lens) ? length_of(sequence_lens, b) : S;
        if (L < 0 || L > S) {
            ZV_ERROR("LSTMP: sequence length {} of item {} is outside [0, {}]", L, b, S);
            return ZVELA_BAD_ARGUMENT;
        }
        // Sharing rest between items works because each run sets up its own state again. Y rows
        // past L are not written and keep the zeros stored by lstmp_int8_arm, while Y_h and Y_c
        // hold the state after step L.
        const int rc = lstmp_int8_run(Y, Y_h, Y_c, static_cast<int32_t>(L), 1, gates, initial_h,
                                      initial_c, R, B, P, attr, rest, b);
        if (rc != 0) return rc;
    }
    return 0;
}

int lstmp_int8_arm(Tensor* X, Tensor* sequence_lens, Tensor* initial_h, Tensor* initial_c,
                   Tensor* W, Tensor* B, Tensor* R, Tensor* P, Tensor* Y, Tensor* Y_h, Tensor* Y_c,
                   const uint8_t* attr, Tensor* workspace) {
    const LstmpAttr a = lstmp_read_attr(attr);
    Geometry g{};
    int rc = check_layer(X, sequence_lens, initial_h, initial_c, W, B, R, P, Y, Y_h, Y_c, a, &g);
    if (rc != 0) return rc;
    const bool uniform = uniform_lengths(sequence_lens, g.N, g.S);
    const uint64_t need =
        lstmp_int8_workspace_bytes(g.rows, uniform ? uint64_t(g.N) : 1, g.H, g.Pn);
    const uint64_t have = workspace_bytes_of(workspace);
    // Zero is the overflow answer of the size function; a batch of no items gives zero too and is
    // refused here.
    if (need == 0 || have < need) {
        ZV_ERROR("LSTMP: needs {} workspace bytes, has {}", need, have);
        return ZVELA_BAD_ARGUMENT;
    }

    const float A = a.state_scale * a.r_scale;
    const uint32_t G = 4 * uint32_t(g.H);
    uint8_t* ws = static_cast<uint8_t*>(workspace->data);
    // Items and steps are flattened into rows, since the input product does not depend on the
    // recurrence. The view's scale A is the one the result must have for the recurrent product to
    // be added.
    Tensor gates = matrix_view(ws, kInt32, static_cast<uint32_t>(g.rows), G, A);
    Tensor X2 = matrix_view(X->data, kInt8, static_cast<uint32_t>(g.rows), g.I, a.input_scale);
    Tensor W2 = matrix_view(W->data, kInt8, G, g.I, a.w_scale);
    // One product for every item and step, brought to the recurrent accumulator scale once.
    rc = linalg_gemm(&X2, 0, &W2, 1, &gates, kQuantTypeRint3, B, 1.0f, 0.0f);
    if (rc != 0) return rc;
    // Only the shape changes, not the data: lstmp_int8_run reads the item count from dims[0] and S
    // from dims[1].
    gates.shape.rank = 3;
    gates.shape.dims[0] = static_cast<uint32_t>(g.N);
    gates.shape.dims[1] = static_cast<uint32_t>(g.S);
    gates.shape.dims[2] = G;

    // Clearing Y before the runs gives the steps beyond an item's length their zeros. The smaller
    // of the two sizes keeps the write inside the stored bytes.
    const uint64_t y_bytes = tensor_count(Y) * dtype_width(Y->dtype);
    const uint64_t y_span = tensor_span_bytes(Y);
    std::memset(Y->data, 0, y_bytes < y_span ? y_bytes : y_span);

    const uint64_t gate_bytes = g.rows * G * sizeof(int32_t);
    Tensor rest{};
    rest.dtype = kInt8;
    rest.shape.rank = 1;
    // have is at least need, which includes gate_bytes, so the subtraction cannot wrap. have
    // itself came from a 32-bit dimension, so the cast loses nothing.
    rest.shape.dims[0] = static_cast<uint32_t>(have - gate_bytes);
    rest.data = ws + gate_bytes;
    if (uniform)
        return lstmp_int8_run(Y, Y_h, Y_c, g.S, g.N, &gates, initial_h, initial_c, R, B, P, attr,
                              &rest, 0);
    return lstmp_int8_run_lens(Y, Y_h, Y_c, g.N, g.S, &gates, initial_h, initial_c, R, B,
                               sequence_lens, P, attr, &rest);
}

}  // namespace zvela
