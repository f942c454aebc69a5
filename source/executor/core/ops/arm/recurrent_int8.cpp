/*
 * Runs one-directional GRU and LSTM layers on int8 data with float32 states. layer_arm checks the
 * operands, multiplies X by W into int32 gate rows in the workspace, and calls run for the items
 * together or one by one. At each step run multiplies hq, the int8 form of the state, by R, and
 * the cell turns the int32 sums into floats, rounds the output to int8 and rebuilds h and hq from
 * that rounded output. Thus hq must match h before each product, and the state carries the
 * output's rounding from step to step.
 */
#include "ops/arm/recurrent_int8.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "log.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/recurrent_act.h"
#include "ops/arm/recurrent_io.h"
#include "rounding.h"

namespace zvela {

namespace {

// Everything one step's cell is handed: n rows of gates and states.
struct StepArgs {
    // The pointers start at the first row of the run. h and hq hold the same state, as floats and
    // as codes at state_scale; c is null for a cell without a second state.
    int8_t* y;
    float* h;
    int8_t* hq;
    float* c;
    int32_t n;
    const int32_t* xg;  // the step's gate rows, gates x H apart
    const int32_t* hg;  // the recurrent product: its own matrix, or xg itself
    int32_t H;
    const RecurrentIntAttr* a;
};

// What tells the int8 GRU from the int8 LSTM.
struct Int8Cell {
    // layer_arm and run branch on these fields instead of on the layer's kind, so the gate count
    // must match the number of blocks the step function reads.
    const char* op;
    int32_t gates;
    bool cell_state;
    // GRU: the recurrent product goes into a matrix of its own, converted at its own scale;
    // LSTM: the input projection is brought to the recurrent scale and the product accumulates
    // onto it.
    bool own_recurrent;
    void (*step)(const StepArgs& s);
};

// A sum of code products carries the product of both scales. With input_scale 16 and w_scale 64
// the accumulator scale is 1024, so a sum of 512 stands for 0.5. The two matrices have different
// scales here, hence two arguments.
void gru_step(const StepArgs& s) {
    const RecurrentIntAttr& a = *s.a;
    gru_int8_cell(s.y, s.h, s.hq, s.n, s.xg, s.hg, s.H, a.y_scale, a.state_scale,
                  a.input_scale * a.w_scale, a.r_scale * a.state_scale);
}

// One accumulator scale is enough, since the input projection was brought to the recurrent scale
// beforehand. hg is not passed on because it equals xg for this cell.
void lstm_step(const StepArgs& s) {
    const RecurrentIntAttr& a = *s.a;
    lstm_int8_cell_batch(s.y, s.h, s.hq, s.c, s.n, s.xg, s.H, a.y_scale, a.state_scale,
                         a.state_scale * a.r_scale);
}

const Int8Cell kGruInt8 = {"GRUInt", 3, false, true, &gru_step};
const Int8Cell kLstmInt8 = {"LSTMInt", 4, true, false, &lstm_step};

// Bytes for the int32 gate rows, the recurrent matrix if the cell has one, and the int8 state
// rows. For 20 rows, n = 2 and H = 8 the GRU needs (480 + 48) * 4 + 16 = 2128 and the LSTM 640 * 4
// + 16 = 2576.
uint64_t workspace_need(const Int8Cell& cell, uint64_t rows, uint64_t n, uint64_t H) {
    const uint64_t gh = recurrent_mul_sat(cell.gates, H);
    const uint64_t gates = recurrent_mul_sat(rows, gh);
    const uint64_t own = cell.own_recurrent ? recurrent_mul_sat(n, gh) : 0;
    const uint64_t hq = recurrent_mul_sat(n, H);
    if (gates > UINT64_MAX / 8 || own > UINT64_MAX / 8 || hq > UINT64_MAX / 2) return UINT64_MAX;
    return (gates + own) * 4 + hq;
}

// The GRU entry leaves c0 and Y_c null; they are read only behind a test of cell_state.
struct Layer {
    Tensor *X, *h0, *c0, *W, *R, *Wb, *Rb, *lens, *Y, *Y_h, *Y_c, *workspace;
};

// Sizes taken from X and the attribute record, written by check_layer only when its checks have
// passed. rows is S * N and GH is gates * H.
struct Geometry {
    int64_t S, N, I, H, GH, rows;
    bool layout0;
};

// Returns 0 with *g filled, or the status of the first failed check before an output is touched.
// X's rank is tested before its dimensions are read, and the sizes taken from them drive the later
// checks.
int check_layer(const Int8Cell& cell, const Layer& t, const RecurrentIntAttr& a, Geometry* g) {
    const char* op = cell.op;
    if (!t.X || t.X->dtype != kInt8) {
        ZV_ERROR("{}: X must be int8, has element type {}", op,
                 t.X ? dtype_name(t.X->dtype) : "none");
        return -1;
    }
    if (a.layout > 1) {
        ZV_ERROR("{}: layout {} is neither 0 ([S, N, I]) nor 1 ([N, S, I])", op, a.layout);
        return ZVELA_BAD_ARGUMENT;
    }
    if (a.hidden_size == 0) {
        ZV_ERROR("{}: hidden size must be positive", op);
        return ZVELA_BAD_ARGUMENT;
    }
    if (t.X->shape.rank != 3) {
        ZV_ERROR("{}: X must be 3-D, has rank {}", op, t.X->shape.rank);
        return ZVELA_BAD_RANK;
    }
    const bool layout0 = a.layout == 0;
    const int64_t S = layout0 ? t.X->shape.dims[0] : t.X->shape.dims[1];
    const int64_t N = layout0 ? t.X->shape.dims[1] : t.X->shape.dims[0];
    const int64_t I = t.X->shape.dims[2], H = a.hidden_size, GH = cell.gates * H;
    const uint64_t rows = uint64_t(S) * uint64_t(N);
    // The products index rows and columns in 32 bits.
    if (rows > INT32_MAX || I > INT32_MAX ||
        !recurrent_holds(t.X, kInt8, recurrent_mul_sat(rows, I))) {
        ZV_ERROR("{}: X [{}, {}, {}] exceeds its data or the products' range", op,
                 t.X->shape.dims[0], t.X->shape.dims[1], I);
        return ZVELA_INPUT_MISMATCH;
    }
    // The weights must have exactly these shapes and the biases exactly GH elements. The narrowing
    // casts keep GH intact: the hidden size is read from two bytes, so GH is at most 4 * 65535 =
    // 262140.
    if (!recurrent_is_matrix(t.W, kInt8, uint32_t(GH), uint32_t(I)) ||
        !recurrent_is_matrix(t.R, kInt8, uint32_t(GH), uint32_t(H)) ||
        !recurrent_holds(t.Wb, kInt32, GH) || shape_count(&t.Wb->shape) != uint64_t(GH) ||
        !recurrent_holds(t.Rb, kInt32, GH) || shape_count(&t.Rb->shape) != uint64_t(GH)) {
        ZV_ERROR(
            "{}: W, R, Wb, Rb must be int8 [{}, {}], int8 [{}, {}], int32 [{}] and int32 [{}] "
            "for hidden size {}",
            op, GH, I, GH, H, GH, GH, H);
        return ZVELA_SHAPE_DISAGREES;
    }
    int rc;
    if (recurrent_present(t.lens) && (rc = recurrent_check_lengths(op, t.lens, N, S)) != 0)
        return rc;
    const uint64_t state = uint64_t(N) * H;
    // The states cross the layer's boundary as float32; the int8 form needed by the product exists
    // only in the workspace.
    if ((recurrent_present(t.h0) && !recurrent_holds(t.h0, kFloat32, state)) ||
        (cell.cell_state && recurrent_present(t.c0) && !recurrent_holds(t.c0, kFloat32, state))) {
        ZV_ERROR("{}: initial states must be float32 [1, {}, {}]", op, N, H);
        return ZVELA_INPUT_MISMATCH;
    }
    if (!recurrent_holds(t.Y, kInt8, rows * H) || !recurrent_holds(t.Y_h, kFloat32, state) ||
        (cell.cell_state && !recurrent_holds(t.Y_c, kFloat32, state))) {
        ZV_ERROR("{}: outputs must hold int8 [{}, {}] and float32 [1, {}, {}] states", op, rows, H,
                 N, H);
        return ZVELA_INPUT_MISMATCH;
    }
    *g = {S, N, I, H, GH, int64_t(rows), layout0};
    return 0;
}

// One run of n items from `first` over `steps` steps: the initial state, then per step the
// recurrent product and the cell. With several items their gate and Y rows are contiguous per
// step (sequence-major input); a single item walks its own rows.
int run(const Int8Cell& cell, const Layer& t, const RecurrentIntAttr& a, const Geometry& g,
        const Tensor& gates, uint8_t* rest, int64_t first, int64_t n, int64_t steps) {
    const int64_t H = g.H, GH = g.GH;
    // The int32 recurrent product first, so that it stays aligned behind the int32 gates.
    int32_t* hg = reinterpret_cast<int32_t*>(rest);
    // The state codes follow the recurrent matrix when there is one: with n = 2 and GH = 24 they
    // start 192 bytes into rest. Otherwise they start at rest itself.
    int8_t* hq = reinterpret_cast<int8_t*>(rest + (cell.own_recurrent ? 4 * n * GH : 0));
    float* h = static_cast<float*>(t.Y_h->data) + first * H;
    float* c = cell.cell_state ? static_cast<float*>(t.Y_c->data) + first * H : nullptr;
    if (recurrent_present(t.h0)) {
        const float* h0 = static_cast<const float*>(t.h0->data) + first * H;
        std::memmove(h, h0, sizeof(float) * n * H);
        // The codes are made from h, not from h0: the move above may have overwritten h0 if the
        // two share storage.
        for (int64_t k = 0; k < n * H; ++k) hq[k] = float_to_int8_rint(a.state_scale * h[k]);
    } else {
        std::memset(h, 0, sizeof(float) * n * H);
        std::memset(hq, 0, n * H);
    }
    // The second state gets no int8 form, as it enters no matrix product.
    if (c) {
        if (recurrent_present(t.c0))
            std::memmove(c, static_cast<const float*>(t.c0->data) + first * H,
                         sizeof(float) * n * H);
        else
            std::memset(c, 0, sizeof(float) * n * H);
    }
    Tensor hq_m = recurrent_matrix(hq, kInt8, uint32_t(n), uint32_t(H), a.state_scale);
    Tensor R_m = recurrent_matrix(t.R->data, kInt8, uint32_t(GH), uint32_t(H), a.r_scale);
    // For a cell without its own matrix this record overlies hq, but it is then not used: the
    // target below is the gate rows.
    Tensor hg_m =
        recurrent_matrix(hg, kInt32, uint32_t(n), uint32_t(GH), a.r_scale * a.state_scale);
    int8_t* Y = static_cast<int8_t*>(t.Y->data);
    // Index of the item's row in the gate matrix and in Y, following X's layout. With N = 3, item
    // 1 at step 2 is row 2 * 3 + 1 = 7; in item-major order with S = 5 it is row 1 * 5 + 2 = 7.
    const auto row_of = [&](int64_t step) {
        return g.layout0 ? step * g.N + first : first * g.S + step;
    };
    for (int64_t step = 0; step < steps; ++step) {
        const int64_t row = row_of(step);
        int32_t* xg = static_cast<int32_t*>(gates.data) + row * GH;
        Tensor rows_m = recurrent_matrix(xg, kInt32, uint32_t(n), uint32_t(GH), gates.scale);
        Tensor* target = cell.own_recurrent ? &hg_m : &rows_m;
        // This must come before the cell, which replaces hq with the codes of the new state. The
        // last factor, 0 or 1, decides between overwriting the own matrix and adding to the gate
        // rows.
        const int rc = linalg_gemm(&hq_m, 0, &R_m, 1, target, kQuantTypeNone, t.Rb, 1.0f,
                                   cell.own_recurrent ? 0.0f : 1.0f);
        if (rc != 0) return rc;
        cell.step({Y + row * H, h, hq, c, int32_t(n), xg, static_cast<const int32_t*>(target->data),
                   int32_t(H), &a});
    }
    // Rows past the item's length hold no step: zero, not whatever the arena held.
    for (int64_t step = steps; step < g.S; ++step) std::memset(Y + row_of(step) * H, 0, n * H);
    return 0;
}

// Shared body of both layers. The projection of X is made once for the whole input, so the items
// may then run in either grouping over the same gate rows.
int layer_arm(const Int8Cell& cell, const Layer& t, const uint8_t* attr) {
    const RecurrentIntAttr a = recurrent_int_read_attr(attr);
    Geometry g{};
    int rc = check_layer(cell, t, a, &g);
    if (rc != 0) return rc;
    const bool uniform = g.layout0 && recurrent_uniform_lengths(t.lens, g.N, g.S);
    const uint64_t need = workspace_need(cell, g.rows, uniform ? g.N : 1, g.H);
    const uint64_t have = recurrent_workspace_bytes(t.workspace);
    if (have < need) {
        ZV_ERROR("{}: needs {} workspace bytes, has {}", cell.op, need, have);
        return ZVELA_BAD_ARGUMENT;
    }

    // GRU: gates at the input x weight scale, converted by the cell; LSTM: brought once to the
    // recurrent accumulator scale so that each step adds its product in integers.
    const float A = a.state_scale * a.r_scale;
    const float gate_scale = cell.own_recurrent ? a.input_scale * a.w_scale : A;
    uint8_t* ws = static_cast<uint8_t*>(t.workspace->data);
    Tensor gates = recurrent_matrix(ws, kInt32, uint32_t(g.rows), uint32_t(g.GH), gate_scale);
    Tensor X2 = recurrent_matrix(t.X->data, kInt8, uint32_t(g.rows), uint32_t(g.I), a.input_scale);
    Tensor W2 = recurrent_matrix(t.W->data, kInt8, uint32_t(g.GH), uint32_t(g.I), a.w_scale);
    if (g.rows > 0) {
        // The LSTM product is rescaled on its way into the gates: with an input times weight scale
        // of 1024 and A = 512, a sum of 300 is stored as 150.
        rc = linalg_gemm(&X2, 0, &W2, 1, &gates,
                         cell.own_recurrent ? kQuantTypeNone : kQuantTypeRint3, t.Wb, 1.0f, 0.0f);
        if (rc != 0) return rc;
    }
    // The gate rows take four bytes an element; what follows is scratch for one run. Items that
    // run one by one reuse it, and each run sets hq afresh.
    uint8_t* rest = ws + g.rows * g.GH * 4;
    if (uniform) return run(cell, t, a, g, gates, rest, 0, g.N, g.S);
    // The lengths as checked: an output placed over them is written before later items run.
    std::vector<int64_t> lengths(size_t(g.N), g.S);
    if (recurrent_present(t.lens))
        for (int64_t b = 0; b < g.N; ++b) lengths[size_t(b)] = recurrent_length(t.lens, b);
    for (int64_t b = 0; b < g.N; ++b) {
        rc = run(cell, t, a, g, gates, rest, b, 1, lengths[size_t(b)]);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

// Unpacks the attribute record, of which at least 28 bytes must be readable. Copying bytes avoids
// any demand on its alignment, and the zeroed start clears whatever part of hidden_size the two
// copied bytes do not cover.
RecurrentIntAttr recurrent_int_read_attr(const uint8_t* attr) {
    RecurrentIntAttr a{};
    std::memcpy(&a.hidden_size, attr + 2, 2);
    a.layout = attr[6];
    std::memcpy(&a.state_scale, attr + 8, 4);
    std::memcpy(&a.r_scale, attr + 12, 4);
    std::memcpy(&a.input_scale, attr + 16, 4);
    std::memcpy(&a.w_scale, attr + 20, 4);
    std::memcpy(&a.y_scale, attr + 24, 4);
    return a;
}

// n is the number of items stepping together. The need grows with n, so a size taken with n = N
// covers both ways of running when N is at least 1.
uint64_t gru_int8_workspace_bytes(uint64_t rows, uint64_t n, uint32_t H) {
    return workspace_need(kGruInt8, rows, n, H);
}

uint64_t lstm_int8_workspace_bytes(uint64_t rows, uint64_t n, uint32_t H) {
    return workspace_need(kLstmInt8, rows, n, H);
}

// Each gate row holds three blocks of H sums: reset, update, candidate. The sums are already
// complete for the row, so overwriting h and hq cell by cell does not disturb the cells still to
// come. Both accumulator scales must be nonzero, as their inverses are used.
void gru_int8_cell(int8_t* y, float* h, int8_t* hq, int32_t n, const int32_t* xg, const int32_t* hg,
                   int32_t H, float y_scale, float state_scale, float in_acc_scale,
                   float h_acc_scale) {
    const float xinv = 1.0f / in_acc_scale;
    const float hinv = 1.0f / h_acc_scale;
    // The stride is kept in 64 bits so that b * G is not computed in 32.
    const int64_t G = 3 * int64_t(H);
    for (int64_t b = 0; b < n; ++b) {
        const int32_t* xr = xg + b * G;
        const int32_t* xz = xr + H;
        const int32_t* xn = xz + H;
        const int32_t* hr = hg + b * G;
        const int32_t* hz = hr + H;
        const int32_t* hn = hz + H;
        float* hb = h + b * H;
        int8_t* yb = y + b * H;
        int8_t* qb = hq + b * H;
        for (int32_t j = 0; j < H; ++j) {
            const float z = sigmoid_scalar(
                std::fma(static_cast<float>(xz[j]), xinv, static_cast<float>(hz[j]) * hinv));
            const float r = sigmoid_scalar(
                std::fma(static_cast<float>(xr[j]), xinv, static_cast<float>(hr[j]) * hinv));
            // The reset gate scales the recurrent sum after its bias has been added, which is why
            // that sum cannot be merged with the input projection beforehand.
            const float cand = tanh_scalar(
                std::fma(static_cast<float>(xn[j]), xinv, static_cast<float>(hn[j]) * (hinv * r)));
            // z keeps the old state and 1 - z admits the candidate: z = 0.25, candidate 0.8 and
            // old state 0.4 give 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
            const float hn_new = std::fma(1.0f - z, cand, z * hb[j]);
            yb[j] = float_to_int8_rint(hn_new * y_scale);
            // The state is read back from the output code: 0.7 at y_scale 64 is 44.8, stored as
            // 45, so h becomes 0.703125, and at state_scale 128 hq becomes 90.
            hb[j] = static_cast<float>(yb[j]) / y_scale;
            qb[j] = float_to_int8_rint(hb[j] * state_scale);
        }
    }
}

// One item's LSTM step, with the four gate blocks passed separately and inv the inverse of their
// common scale. The hidden state is rebuilt from the rounded output, while c stays in full float
// precision: an output of 0.3 at y_scale 64 gives y = 19 and h = 0.296875.
void lstm_int8_cell(int8_t* y, float* h, int8_t* hq, float* c, int32_t H, const int32_t* gi,
                    const int32_t* gf, const int32_t* gg, const int32_t* go, float y_scale,
                    float state_scale, float inv) {
    for (int32_t j = 0; j < H; ++j) {
        float cj;
        const float out =
            lstm_unit(static_cast<float>(gi[j]) * inv, static_cast<float>(gf[j]) * inv,
                      static_cast<float>(gg[j]) * inv, static_cast<float>(go[j]) * inv, c[j], &cj);
        y[j] = float_to_int8_rint(out * y_scale);
        h[j] = static_cast<float>(y[j]) / y_scale;
        hq[j] = float_to_int8_rint(h[j] * state_scale);
        c[j] = cj;
    }
}

// Splits each gate row into its blocks in the order i, f, g, o. With H = 8, item 1 starts at 32
// and its blocks lie at 32, 40, 48 and 56. A must be nonzero, as the sums are multiplied by its
// inverse.
void lstm_int8_cell_batch(int8_t* y, float* h, int8_t* hq, float* c, int32_t n,
                          const int32_t* gates, int32_t H, float y_scale, float state_scale,
                          float A) {
    const float inv = 1.0f / A;
    const int64_t G = 4 * int64_t(H);
    for (int64_t b = 0; b < n; ++b) {
        const int32_t* g = gates + b * G;
        const int64_t o = b * H;
        lstm_int8_cell(y + o, h + o, hq + o, c + o, H, g, g + H, g + 2 * int64_t(H),
                       g + 3 * int64_t(H), y_scale, state_scale, inv);
    }
}

int gru_int8_arm(Tensor* X, Tensor* initial_h, Tensor* W, Tensor* R, Tensor* Wb, Tensor* Rb,
                 Tensor* sequence_lens, Tensor* Y, Tensor* Y_h, const uint8_t* attr,
                 Tensor* workspace) {
    // Layer is filled by position; the two nulls stand where the LSTM entry passes initial_c and
    // Y_c.
    const Layer t{X, initial_h, nullptr, W, R, Wb, Rb, sequence_lens, Y, Y_h, nullptr, workspace};
    return layer_arm(kGruInt8, t, attr);
}

int lstm_int8_arm(Tensor* X, Tensor* initial_h, Tensor* initial_c, Tensor* W, Tensor* R, Tensor* Wb,
                  Tensor* Rb, Tensor* sequence_lens, Tensor* Y, Tensor* Y_h, Tensor* Y_c,
                  const uint8_t* attr, Tensor* workspace) {
    const Layer t{X, initial_h, initial_c, W, R, Wb, Rb, sequence_lens, Y, Y_h, Y_c, workspace};
    return layer_arm(kLstmInt8, t, attr);
}

}  // namespace zvela
