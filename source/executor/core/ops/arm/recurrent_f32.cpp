/*
 * Runs a float32 recurrent layer one direction after the other. check_run validates the tensors
 * and derives the sizes, then recurrent_f32_arm projects the inputs into the gate matrix at the
 * start of the workspace and hands a Direction to run_uniform or run_items. Both load the initial
 * state into the state outputs and call step for each time step, which forms the recurrent product
 * before the cell overwrites the state that product reads. The directions share one gate matrix,
 * so a direction has to finish before the next projection replaces its rows.
 */
#include "ops/arm/recurrent_f32.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/recurrent_io.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Sizes of one run, all checked to fit the kernels' 32-bit arguments.
struct LayerShape {
    int64_t S, N, I, H, D, GH;
    bool layout0;
    uint8_t direction;
};

int need_f32(const char* op, const Tensor* t, const char* what) {
    if (t->dtype == kFloat32) return 0;
    ZV_ERROR("{}: {} has element type {}, needs float32", op, what, dtype_name(t->dtype));
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

// The tensor's shape and storage both hold n elements of its type.
int need_elems(const char* op, const Tensor* t, uint64_t n, const char* what) {
    // A need of zero elements passes without a look at the tensor, so an empty operand may come
    // without data.
    if (n == 0 || recurrent_holds(t, t->dtype, n)) return 0;
    ZV_ERROR("{}: {} holds {} elements, needs {}", op, what, shape_count(&t->shape), n);
    return ZVELA_SHAPE_DISAGREES;
}

// The tensor is [D, dims...], or [dims...] with one direction, and its storage holds it.
int need_dims(const char* op, const Tensor* t, int64_t D, std::initializer_list<int64_t> dims,
              const char* what) {
    // The direction axis may be left out only when there is one direction: with D = 1 both [64, 8]
    // and [1, 64, 8] match dims {64, 8}, while D = 2 needs [2, 64, 8].
    const uint32_t lead = t->shape.rank == dims.size() && D == 1 ? 0 : 1;
    bool same = t->shape.rank == dims.size() + lead && (!lead || t->shape.dims[0] == uint64_t(D));
    uint64_t n = D;
    std::string want = std::to_string(D);
    uint32_t i = lead;
    for (int64_t d : dims) {
        same = same && t->shape.dims[i++] == uint64_t(d);
        // The product saturates, so an oversized shape cannot wrap around to a small count and
        // pass the storage check.
        n = recurrent_mul_sat(n, d);
        want += ", " + std::to_string(d);
    }
    if (same) return need_elems(op, t, n, what);
    ZV_ERROR("{}: {} is not [{}] (rank {}, dims {}, {}, {})", op, what, want, t->shape.rank,
             t->shape.dims[0], t->shape.dims[1], t->shape.dims[2]);
    return ZVELA_SHAPE_DISAGREES;
}

// The layer's operands under one name for check_run. c0 and Y_c are looked at only for a cell with
// a second state, so other layers may pass anything there.
struct LayerIo {
    Tensor *X, *W, *R, *B, *lens, *h0, *c0, *Y, *Y_h, *Y_c, *workspace;
};

// Fills s and returns 0, or returns a status at the first failed check. The order matters: ranks
// are tested before dimensions are read, and the direction count and the 32-bit bounds before the
// element counts built on them. After a failure s may be unset or half filled.
int check_run(const RecurrentF32Cell& cell, const RecurrentF32Attr& attr, const LayerIo& t,
              LayerShape& s) {
    const char* op = cell.op;
    int rc = 0;
    // Absent optional operands and the second state of a cell without one are marked unused, so
    // their element type is not looked at.
    const struct {
        const Tensor* t;
        const char* what;
        bool used;
    } floats[] = {{t.X, "X", true},
                  {t.W, "W", true},
                  {t.R, "R", true},
                  {t.B, "B", recurrent_present(t.B)},
                  {t.h0, "initial_h", recurrent_present(t.h0)},
                  {t.c0, "initial_c", cell.cell_state && recurrent_present(t.c0)},
                  {t.Y, "Y", true},
                  {t.Y_h, "Y_h", true},
                  {t.Y_c, "Y_c", cell.cell_state}};
    for (const auto& f : floats)
        if (f.used && (rc = need_f32(op, f.t, f.what))) return rc;
    if (t.X->shape.rank != 3 || t.W->shape.rank < 2 || t.W->shape.rank > 3 || t.R->shape.rank < 2 ||
        t.R->shape.rank > 3) {
        ZV_ERROR("{}: X, W, R have ranks {}, {}, {}; needs 3, 2 or 3, 2 or 3", op, t.X->shape.rank,
                 t.W->shape.rank, t.R->shape.rank);
        return ZVELA_BAD_RANK;
    }
    s.direction = attr.direction;
    s.layout0 = attr.layout == 0;
    s.S = s.layout0 ? t.X->shape.dims[0] : t.X->shape.dims[1];
    s.N = s.layout0 ? t.X->shape.dims[1] : t.X->shape.dims[0];
    s.I = t.X->shape.dims[2];
    s.H = attr.hidden;
    s.GH = cell.gates * s.H;
    // The direction count comes from W alone; R and B are then held to it, and the direction
    // attribute must agree with it.
    s.D = t.W->shape.rank == 3 ? t.W->shape.dims[0] : 1;
    if (s.direction == 2 && s.D != 2) {
        ZV_FATAL("direction is not 2 {}", s.D);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (s.direction != 2 && s.D != 1) {
        ZV_FATAL("direction is not 1 {}", s.D);
        return ZVELA_SHAPE_DISAGREES;
    }
    // The products take 32-bit sizes.
    const uint64_t rows = recurrent_mul_sat(s.S, s.N);
    // Twice GH is bounded because one row of B holds two biases of GH elements. With four gates
    // the largest hidden size that passes is 268435455, as 8 * 268435455 = 2147483640.
    if (rows > INT32_MAX || 2 * s.GH > INT32_MAX || s.I > INT32_MAX) {
        ZV_ERROR("{}: {} rows of {} inputs and {} cells exceed the products' range", op, rows, s.I,
                 s.H);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t state = recurrent_mul_sat(recurrent_mul_sat(s.D, s.N), s.H);
    // W, R and B are compared dimension by dimension. X, the states and Y are checked by element
    // count only, so their own axis order is taken on trust from the layout attribute.
    if ((rc = need_elems(op, t.X, recurrent_mul_sat(rows, s.I), "X")) ||
        (rc = need_dims(op, t.W, s.D, {s.GH, s.I}, "W")) ||
        (rc = need_dims(op, t.R, s.D, {s.GH, s.H}, "R")) ||
        (recurrent_present(t.B) && (rc = need_dims(op, t.B, s.D, {2 * s.GH}, "B"))) ||
        (recurrent_present(t.h0) && (rc = need_elems(op, t.h0, state, "initial_h"))) ||
        (cell.cell_state && recurrent_present(t.c0) &&
         (rc = need_elems(op, t.c0, state, "initial_c"))) ||
        (rc = need_elems(op, t.Y, recurrent_mul_sat(rows, s.D * s.H), "Y")) ||
        (rc = need_elems(op, t.Y_h, state, "Y_h")) ||
        (cell.cell_state && (rc = need_elems(op, t.Y_c, state, "Y_c"))))
        return rc;
    if (recurrent_present(t.lens) && (rc = recurrent_check_lengths(op, t.lens, s.N, s.S)) != 0)
        return rc;
    return 0;
}

float* f32_at(const Tensor* t, int64_t offset) { return static_cast<float*>(t->data) + offset; }

// A rank-2 float view of rows x cols elements starting `offset` elements into t.
Tensor view(const Tensor* t, int64_t rows, int64_t cols, int64_t offset) {
    // Copying the record keeps the fields not set below; the data is shared with t, not owned.
    // Scale, packing and layout are reset so that the view describes plain contiguous floats
    // whatever t was marked as.
    Tensor v = *t;
    v.shape = ShapeBlock{};
    v.shape.rank = 2;
    v.shape.dims[0] = static_cast<uint32_t>(rows);
    v.shape.dims[1] = static_cast<uint32_t>(cols);
    v.data = t->data ? f32_at(t, offset) : nullptr;
    v.dtype = kFloat32;
    v.scale = 1.0f;
    v.elem_size = 4;
    v.pack = 1;
    v.layout = 0;
    v.aligned = 0;
    return v;
}

// Operands of one direction.
struct Direction {
    // h, c, h0 and c0 already point at this direction's part of the state, but y stays at the
    // start of Y: there the directions are interleaved between steps or items, so the run
    // functions add d themselves.
    Tensor G, Q, R, Rb;
    const int64_t* lens;  // null: every item runs all S steps
    float *h, *c, *y;
    const float *h0, *c0;
    int64_t d;
    bool backward;
    bool has_bias;
};

// A null source means a zero state. The move tolerates overlap, so the initial state may share
// storage with the state output.
void start_state(float* dst, const float* src, int64_t n) {
    if (src)
        std::memmove(dst, src, n * sizeof(float));
    else
        std::memset(dst, 0, n * sizeof(float));
}

// One step of n rows: the recurrent product of the state rows h, then the cell. g views the
// step's gate rows.
int step(const RecurrentF32Cell& cell, Direction& dir, Tensor& g, float* h, float* c, float* y,
         int64_t n, int64_t H) {
    // The view of G only supplies a float record of the right shape; its data pointer is replaced
    // by the state rows.
    Tensor hv = view(&dir.G, n, H, 0);
    hv.data = h;
    // Without a matrix of its own, q is a second record over the gate rows, and the factor 1 in
    // the product adds to the input projection already there. With its own matrix the factor 0
    // discards the previous step's product.
    Tensor q = cell.own_recurrent ? view(&dir.Q, n, g.shape.dims[1], 0) : g;
    const int rc =
        linalg_gemm(&hv, 0, &dir.R, 1, &q, kQuantTypeNone, dir.has_bias ? &dir.Rb : nullptr, 1.0f,
                    cell.own_recurrent ? 0.0f : 1.0f);
    if (rc != 0) return rc;
    cell.step(y, h, c, static_cast<int32_t>(n), f32_at(&g, 0), f32_at(&q, 0),
              static_cast<int32_t>(H));
    return 0;
}

// All items together, every step of the sequence (layout 0 only).
int run_uniform(const RecurrentF32Cell& cell, const LayerShape& s, Direction& dir) {
    // The caller picks this path only when each item runs S steps and X is [S, N, I]: then the N
    // gate rows of a step lie side by side and one product serves them together.
    const int64_t N = s.N, H = s.H, GH = s.GH;
    start_state(dir.h, dir.h0, N * H);
    if (cell.cell_state) start_state(dir.c, dir.c0, N * H);
    for (int64_t t = 0; t < s.S; ++t) {
        // A backward run over 3 steps visits 2, 1, 0. Its results are stored at the step they
        // belong to, so Y keeps the input's time order.
        const int64_t tau = dir.backward ? s.S - 1 - t : t;
        Tensor g = view(&dir.G, N, GH, tau * N * GH);
        // Y is indexed as [S, D, N, H]: with D = 2, N = 3, H = 4, step 1 of direction 1 starts at
        // (2 * 1 + 1) * 3 * 4 = 36.
        const int rc =
            step(cell, dir, g, dir.h, dir.c, dir.y + ((s.D * tau + dir.d) * N) * H, N, H);
        if (rc != 0) return rc;
    }
    return 0;
}

// Item by item over its own length; the item's Y rows past its length are zeroed so that no
// stale data reads as output.
int run_items(const RecurrentF32Cell& cell, const LayerShape& s, Direction& dir) {
    const int64_t N = s.N, H = s.H, GH = s.GH;
    for (int64_t b = 0; b < N; ++b) {
        const int64_t L = dir.lens ? static_cast<int32_t>(dir.lens[b]) : s.S;
        float* h = dir.h + b * H;
        float* c = cell.cell_state ? dir.c + b * H : nullptr;
        start_state(h, dir.h0 ? dir.h0 + b * H : nullptr, H);
        if (c) start_state(c, dir.c0 ? dir.c0 + b * H : nullptr, H);
        // Start of the item's Y row for step tau. In the item-major layout with D = 2, S = 5, H =
        // 4, item 1, direction 0, step 2 lies at ((1 * 2 + 0) * 5 + 2) * 4 = 48.
        const auto y_row = [&](int64_t tau) {
            return dir.y + (s.layout0 ? ((tau * s.D + dir.d) * N + b) * H
                                      : ((b * s.D + dir.d) * s.S + tau) * H);
        };
        for (int64_t t = 0; t < L; ++t) {
            // A backward run starts at the item's own last step: with length 3 of 5 it visits 2,
            // 1, 0. A length of 0 runs no step and leaves the initial state as the final one.
            const int64_t tau = dir.backward ? L - 1 - t : t;
            const int64_t row = s.layout0 ? tau * N + b : b * s.S + tau;
            Tensor g = view(&dir.G, 1, GH, row * GH);
            const int rc = step(cell, dir, g, h, c, y_row(tau), 1, H);
            if (rc != 0) return rc;
        }
        for (int64_t tau = L; tau < s.S; ++tau) std::memset(y_row(tau), 0, H * sizeof(float));
    }
    return 0;
}

}  // namespace

uint64_t recurrent_f32_workspace_bytes(const RecurrentF32Cell& cell, uint64_t S, uint64_t N,
                                       uint64_t H, uint64_t n) {
    const uint64_t gh = recurrent_mul_sat(cell.gates, H);
    const uint64_t gates = recurrent_mul_sat(recurrent_mul_sat(S, N), gh);
    const uint64_t own = cell.own_recurrent ? recurrent_mul_sat(n, gh) : 0;
    // Each term is held to an eighth of the range, so four bytes for each element of their sum
    // still fit. S = 10, N = 2, H = 8 with three gates, an own matrix and n = 2 give (480 + 48) *
    // 4 = 2112 bytes.
    return gates > UINT64_MAX / 8 || own > UINT64_MAX / 8 ? UINT64_MAX : (gates + own) * 4;
}

int recurrent_f32_arm(const RecurrentF32Cell& cell, const RecurrentF32Attr& attr, Tensor* X,
                      Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
                      Tensor* initial_c, Tensor* Y, Tensor* Y_h, Tensor* Y_c, Tensor* workspace) {
    const LayerIo io{X, W, R, B, sequence_lens, initial_h, initial_c, Y, Y_h, Y_c, workspace};
    LayerShape s;
    int rc = check_run(cell, attr, io, s);
    if (rc != 0) return rc;

    // Items step together only in sequence-major layout and when each given length equals S; one
    // shorter item sends the whole layer through run_items.
    bool uniform = s.layout0;
    const bool lens = recurrent_present(sequence_lens);
    // The lengths as checked: an output placed over them is written before later items run.
    std::vector<int64_t> lengths(lens ? static_cast<size_t>(s.N) : 0);
    for (size_t b = 0; b < lengths.size(); ++b) {
        lengths[b] = recurrent_length(sequence_lens, static_cast<int64_t>(b));
        uniform = uniform && lengths[b] == s.S;
    }
    const uint64_t need = recurrent_f32_workspace_bytes(cell, s.S, s.N, s.H, uniform ? s.N : 1);
    if (need > tensor_span_bytes(workspace) || (need && !workspace->data)) {
        ZV_ERROR("{}: gate matrices need {} workspace bytes, has {}", cell.op, need,
                 tensor_span_bytes(workspace));
        return ZVELA_BAD_ARGUMENT;
    }

    const int64_t rows = s.S * s.N, GH = s.GH, state = s.N * s.H;
    const Tensor G = view(workspace, rows, GH, 0);
    // Steps and items are flattened into rows in X's own order, so the gate rows follow the same
    // layout as X.
    const Tensor X2 = view(X, rows, s.I, 0);
    for (int64_t d = 0; d < s.D; ++d) {
        Tensor Wd = view(W, GH, s.I, d * GH * s.I);
        Tensor x = X2, g = G;
        Tensor Wb{};
        if (recurrent_present(B)) Wb = view(B, 1, GH, d * 2 * GH);
        // Without rows there is nothing to project, but the run below still sets the final states
        // from the initial ones.
        if (rows > 0 && GH > 0) {
            rc = linalg_gemm(&x, 0, &Wd, 1, &g, kQuantTypeRint3,
                             recurrent_present(B) ? &Wb : nullptr, 1.0f, 0.0f);
            if (rc != 0) return rc;
        }
        Direction dir{};
        dir.G = G;
        // The recurrent matrix sits right behind the gate matrix. step reads this view only for a
        // cell with own_recurrent; the workspace need counts no room for it otherwise.
        dir.Q = view(workspace, uniform ? s.N : 1, GH, rows * GH);
        dir.R = view(R, GH, s.H, d * GH * s.H);
        dir.has_bias = recurrent_present(B);
        // The recurrent bias follows the input bias of the same direction: with GH = 64, direction
        // 1 has its input bias at 128 and its recurrent bias at 192.
        if (dir.has_bias) dir.Rb = view(B, 1, GH, d * 2 * GH + GH);
        dir.lens = lens ? lengths.data() : nullptr;
        dir.h = f32_at(Y_h, d * state);
        dir.c = cell.cell_state ? f32_at(Y_c, d * state) : nullptr;
        dir.y = f32_at(Y, 0);
        dir.h0 = recurrent_present(initial_h) ? f32_at(initial_h, d * state) : nullptr;
        dir.c0 = cell.cell_state && recurrent_present(initial_c) ? f32_at(initial_c, d * state)
                                                                 : nullptr;
        dir.d = d;
        // Direction 0 runs forward and 1 backward; for 2 the mask clears the bit, so the first
        // pass runs forward and the second backward.
        dir.backward = d != 0 || (s.direction & ~2u) != 0;
        // No cells: the state and the output are empty.
        if (GH == 0) continue;
        rc = uniform ? run_uniform(cell, s, dir) : run_items(cell, s, dir);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace zvela
