/*
 * Runs a float32 LSTM in one or two directions over a batch of sequences. lstm_arm first has
 * check_run validate every operand, then for each direction projects all inputs into a gate matrix
 * in the workspace with a single product. One of two step loops then adds the recurrent product to
 * the gate rows of each step and calls the cell, which updates the running state in Y_h and Y_c
 * and writes a row of Y. The directions share the gate matrix, so one must finish before the next
 * starts.
 */
#include "ops/arm/lstm.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/recurrent_act.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Multiplies sizes and sticks at UINT64_MAX on overflow, so an impossible size fails the later
// capacity comparison instead of wrapping to a small number that passes.
uint64_t mul_sat(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// Optional tensors arrive as records of rank 0 without data.
bool present(const Tensor* t) { return t && t->shape.rank != 0 && t->data; }

// Sizes of one run, all checked to fit the kernels' 32-bit arguments.
struct LstmShape {
    // Steps, items, input width, cells and directions. They are 64-bit so that products such as 4
    // * H can be formed before their range is tested.
    int64_t S, N, I, H, D;
    bool layout0;
    uint8_t direction;
};

// Copied bytewise because the attribute is a plain byte pointer with no promised alignment.
uint32_t attr_hidden(const uint8_t* attr) {
    uint32_t h;
    std::memcpy(&h, attr + 4, sizeof h);
    return h;
}

// S, N, I from X and D from W as the attribute's layout reads them; false when X is not 3-D.
bool read_shape(const Tensor* X, const Tensor* W, const uint8_t* attr, LstmShape& s) {
    if (X->shape.rank != 3) return false;
    s.direction = attr[0];
    s.layout0 = attr[1] == 0;
    s.S = s.layout0 ? X->shape.dims[0] : X->shape.dims[1];
    s.N = s.layout0 ? X->shape.dims[1] : X->shape.dims[0];
    s.I = X->shape.dims[2];
    s.H = attr_hidden(attr);
    s.D = W->shape.rank == 3 ? W->shape.dims[0] : 1;
    return true;
}

int need_f32(const Tensor* t, const char* what) {
    if (t->dtype == kFloat32) return 0;
    ZV_ERROR("LSTM: {} has element type {}, needs float32", what, dtype_name(t->dtype));
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

// The tensor's shape and storage both hold n elements of its type.
int need_elems(const Tensor* t, uint64_t n, const char* what) {
    const uint64_t width = dtype_width(t->dtype);
    // A tensor that needs no elements passes even with null data. Larger tensors pass too, as this
    // is a lower bound and not an exact match.
    if (n == 0 ||
        (shape_count(&t->shape) >= n && t->data && tensor_span_bytes(t) >= mul_sat(n, width)))
        return 0;
    ZV_ERROR("LSTM: {} holds {} elements, needs {}", what, shape_count(&t->shape), n);
    return ZVELA_SHAPE_DISAGREES;
}

// The tensor is [D, dims...], or [dims...] with one direction, and its storage holds it.
int need_dims(const Tensor* t, int64_t D, std::initializer_list<int64_t> dims, const char* what) {
    // The direction axis may be left out only when D is 1. For W, [4H, I] gives lead 0 and [1, 4H,
    // I] gives lead 1; with D = 2 the leading axis is required.
    const uint32_t lead = t->shape.rank == dims.size() && D == 1 ? 0 : 1;
    bool same = t->shape.rank == dims.size() + lead && (!lead || t->shape.dims[0] == uint64_t(D));
    uint64_t n = D;
    std::string want = std::to_string(D);
    uint32_t i = lead;
    for (int64_t d : dims) {
        same = same && t->shape.dims[i++] == uint64_t(d);
        n = mul_sat(n, d);
        want += ", " + std::to_string(d);
    }
    if (same) return need_elems(t, n, what);
    ZV_ERROR("LSTM: {} is not [{}] (rank {}, dims {}, {}, {})", what, want, t->shape.rank,
             t->shape.dims[0], t->shape.dims[1], t->shape.dims[2]);
    return ZVELA_SHAPE_DISAGREES;
}

int64_t length_at(const Tensor* lens, int64_t b) {
    int64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(lens->data) + b * 8, sizeof v);
    return v;
}

// lstm_arm fills this by position, so the order of the members must stay that of its initialiser.
struct LstmIo {
    Tensor *X, *W, *R, *B, *lens, *h0, *c0, *Y, *Y_h, *Y_c, *workspace;
};

// Returns the first failure as a status, or 0 with s filled in. The order matters: ranks are
// settled before read_shape uses the dims, and the 32-bit limits before the shapes are compared.
// The code after it narrows sizes and offsets pointers without further tests.
int check_run(const LstmIo& t, const uint8_t* attr, LstmShape& s) {
    int rc = 0;
    const struct {
        const Tensor* t;
        const char* what;
        bool used;
    } floats[] = {{t.X, "X", true},
                  {t.W, "W", true},
                  {t.R, "R", true},
                  {t.B, "B", present(t.B)},
                  {t.h0, "initial_h", present(t.h0)},
                  {t.c0, "initial_c", present(t.c0)},
                  {t.Y, "Y", true},
                  {t.Y_h, "Y_h", true},
                  {t.Y_c, "Y_c", true}};
    // The used flag is tested first, because an absent optional tensor may be a null pointer.
    for (const auto& f : floats)
        if (f.used && (rc = need_f32(f.t, f.what))) return rc;
    if (t.X->shape.rank != 3 || t.W->shape.rank < 2 || t.W->shape.rank > 3 || t.R->shape.rank < 2 ||
        t.R->shape.rank > 3) {
        ZV_ERROR("LSTM: X, W, R have ranks {}, {}, {}; needs 3, 2 or 3, 2 or 3", t.X->shape.rank,
                 t.W->shape.rank, t.R->shape.rank);
        return ZVELA_BAD_RANK;
    }
    read_shape(t.X, t.W, attr, s);
    // The direction count comes from W and must agree with the attribute: value 2 needs two
    // directions, any other value exactly one.
    if (s.direction == 2 && s.D != 2) {
        ZV_FATAL("direction is not 2 {}", s.D);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (s.direction != 2 && s.D != 1) {
        ZV_FATAL("direction is not 1 {}", s.D);
        return ZVELA_SHAPE_DISAGREES;
    }
    // The products take 32-bit sizes.
    const uint64_t rows = mul_sat(s.S, s.N);
    // The gate matrix is 4H wide, so H may be at most 536870911; one more makes 4H = 2147483648,
    // past INT32_MAX.
    if (rows > INT32_MAX || 4 * s.H > INT32_MAX || s.I > INT32_MAX) {
        ZV_ERROR("LSTM: {} rows of {} inputs and {} cells exceed the products' range", rows, s.I,
                 s.H);
        return ZVELA_SHAPE_DISAGREES;
    }
    // Elements of one state tensor over all directions. The states and Y are checked for this many
    // elements or their own count, not for exact dims, unlike W, R and B.
    const uint64_t state = mul_sat(mul_sat(s.D, s.N), s.H);
    if ((rc = need_elems(t.X, mul_sat(rows, s.I), "X")) ||
        (rc = need_dims(t.W, s.D, {4 * s.H, s.I}, "W")) ||
        (rc = need_dims(t.R, s.D, {4 * s.H, s.H}, "R")) ||
        (present(t.B) && (rc = need_dims(t.B, s.D, {8 * s.H}, "B"))) ||
        (present(t.h0) && (rc = need_elems(t.h0, state, "initial_h"))) ||
        (present(t.c0) && (rc = need_elems(t.c0, state, "initial_c"))) ||
        (rc = need_elems(t.Y, mul_sat(rows, s.D * s.H), "Y")) ||
        (rc = need_elems(t.Y_h, state, "Y_h")) || (rc = need_elems(t.Y_c, state, "Y_c")))
        return rc;
    if (present(t.lens)) {
        if (t.lens->dtype != kInt64) {
            ZV_ERROR("LSTM: sequence_lens has element type {}, needs int64",
                     dtype_name(t.lens->dtype));
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
        }
        if ((rc = need_elems(t.lens, s.N, "sequence_lens"))) return rc;
        for (int64_t b = 0; b < s.N; ++b) {
            const int64_t L = length_at(t.lens, b);
            if (L < 0 || L > s.S) {
                ZV_ERROR("LSTM: sequence length {} of item {} outside [0, {}]", L, b, s.S);
                return ZVELA_BAD_ARGUMENT;
            }
        }
    }
    // Room for one direction's gate matrix in bytes: S = 10, N = 2 and H = 8 need 20 x 32 x 4 =
    // 2560. D is no factor because the directions reuse it.
    const uint64_t need = mul_sat(mul_sat(rows, 4 * s.H), 4);
    if (need > tensor_span_bytes(t.workspace) || (need && !t.workspace->data)) {
        ZV_ERROR("LSTM: gate matrix needs {} workspace bytes, has {}", need,
                 tensor_span_bytes(t.workspace));
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

float* f32_at(const Tensor* t, int64_t offset) { return static_cast<float*>(t->data) + offset; }

// A rank-2 view of rows x cols elements starting `offset` elements into t.
Tensor view(const Tensor* t, int64_t rows, int64_t cols, int64_t offset) {
    // The record is copied to keep the type and scale fields, and the shape is cleared so that no
    // old dims remain behind the two new ones. The data is aliased, and the offset counts floats,
    // not bytes.
    Tensor v = *t;
    v.shape = ShapeBlock{};
    v.shape.rank = 2;
    v.shape.dims[0] = static_cast<uint32_t>(rows);
    v.shape.dims[1] = static_cast<uint32_t>(cols);
    v.data = t->data ? f32_at(t, offset) : nullptr;
    return v;
}

// Operands of one direction.
struct Direction {
    Tensor G, R, Rb;
    const int64_t* lens;  // null: every item runs all S steps
    // h and c point at this direction's part of Y_h and Y_c, but y is the start of the whole Y;
    // the loops add the share of d themselves.
    float *h, *c, *y;
    const float *h0, *c0;
    int64_t d;
    bool backward;
    bool has_bias;
};

// Without an initial state the run starts from zeros. The move form of the copy allows the initial
// state and the running state to overlap.
void start_state(float* dst, const float* src, int64_t n) {
    if (src)
        std::memmove(dst, src, n * sizeof(float));
    else
        std::memset(dst, 0, n * sizeof(float));
}

// All items together, every step of the sequence (layout 0 only).
int lstm_direction(const LstmShape& s, Direction& dir) {
    const int64_t N = s.N, H = s.H, G4 = 4 * H;
    start_state(dir.h, dir.h0, N * H);
    start_state(dir.c, dir.c0, N * H);
    // Borrowing G's record gives the state G's type and layout fields; only the pointer is then
    // moved to the running state. Each cell call updates those floats, so the same view serves
    // every step.
    Tensor h = view(&dir.G, N, H, 0);
    h.data = dir.h;
    for (int64_t t = 0; t < s.S; ++t) {
        // A backward run over S = 5 visits 4, 3, 2, 1, 0. Its outputs are still stored under the
        // true step, so both directions line up in Y.
        const int64_t tau = dir.backward ? s.S - 1 - t : t;
        Tensor g = view(&dir.G, N, G4, tau * N * G4);
        // The final 1.0f keeps the input projection already in g and adds the recurrent product to
        // it. This must come before the cell call, which overwrites the state that the product
        // reads.
        const int rc = linalg_gemm(&h, 0, &dir.R, 1, &g, kQuantTypeNone,
                                   dir.has_bias ? &dir.Rb : nullptr, 1.0f, 1.0f);
        if (rc != 0) return rc;
        // Row start in [S, D, N, H]: with D = 2, N = 3, H = 4, step 1 and direction 1 it is ((2 x
        // 1 + 1) x 3) x 4 = 36.
        float* y = dir.y + ((s.D * tau + dir.d) * N) * H;
        lstm_cell_batch(y, dir.h, dir.c, static_cast<int32_t>(N), f32_at(&g, 0), dir.c,
                        static_cast<int32_t>(H));
    }
    return 0;
}

// Item by item over its own length; the item's Y rows past its length are zeroed so that no
// stale data reads as output.
int lstm_direction_lens(const LstmShape& s, Direction& dir) {
    const int64_t N = s.N, H = s.H, G4 = 4 * H;
    for (int64_t b = 0; b < N; ++b) {
        // An item's state stops changing after its own L steps, so Y_h and Y_c end with its last
        // valid state, or with the initial state when L is 0.
        const int64_t L = dir.lens ? static_cast<int32_t>(dir.lens[b]) : s.S;
        float* h = dir.h + b * H;
        float* c = dir.c + b * H;
        start_state(h, dir.h0 ? dir.h0 + b * H : nullptr, H);
        start_state(c, dir.c0 ? dir.c0 + b * H : nullptr, H);
        Tensor hv = view(&dir.G, 1, H, 0);
        hv.data = h;
        // Finds an item's output row in either layout. In [N, D, S, H] with D = 1, S = 5 and H =
        // 4, item 1 at step 2 starts at (1 x 5 + 2) x 4 = 28.
        const auto y_row = [&](int64_t tau) {
            return dir.y + (s.layout0 ? ((tau * s.D + dir.d) * N + b) * H
                                      : ((b * s.D + dir.d) * s.S + tau) * H);
        };
        for (int64_t t = 0; t < L; ++t) {
            // Reversal happens within the item's own length: L = 3 out of S = 5 visits 2, 1, 0,
            // and never the padding steps 3 and 4.
            const int64_t tau = dir.backward ? L - 1 - t : t;
            // Gate rows keep the row order of X. With N = 2 and S = 5, item 1 at step 3 is row 7
            // in layout 0 and row 8 otherwise.
            const int64_t row = s.layout0 ? tau * N + b : b * s.S + tau;
            Tensor g = view(&dir.G, 1, G4, row * G4);
            const int rc = linalg_gemm(&hv, 0, &dir.R, 1, &g, kQuantTypeNone,
                                       dir.has_bias ? &dir.Rb : nullptr, 1.0f, 1.0f);
            if (rc != 0) return rc;
            lstm_cell_batch(y_row(tau), h, c, 1, f32_at(&g, 0), c, static_cast<int32_t>(H));
        }
        for (int64_t tau = L; tau < s.S; ++tau) std::memset(y_row(tau), 0, H * sizeof(float));
    }
    return 0;
}

}  // namespace

// Updates H cells from their pre-activations. With all four at 0 and a previous cell value of 2,
// the gates are 0.5 and the candidate 0, so the new cell value is 1 and the output 0.5 x tanh(1),
// about 0.38.
void lstm_cell(float* y, float* h, float* c, int32_t H, const float* c_prev, const float* gi,
               const float* gf, const float* gc, const float* go) {
    for (int32_t j = 0; j < H; ++j) {
        const float i = sigmoid_scalar(gi[j]);
        const float f = sigmoid_scalar(gf[j]);
        const float g = tanh_scalar(gc[j]);
        const float cn = std::fma(c_prev[j], f, i * g);
        const float o = sigmoid_scalar(go[j]);
        const float hn = o * tanh_scalar(cn);
        // Results are stored only after c_prev[j] has been read, which is what lets c_prev and c
        // be the same array.
        y[j] = hn;
        h[j] = hn;
        c[j] = cn;
    }
}

void lstm_cell_batch(float* y, float* h, float* c, int32_t batch, const float* gates,
                     const float* c_prev, int32_t H) {
    for (int64_t b = 0; b < batch; ++b) {
        const float* g = gates + b * 4 * int64_t(H);
        const int64_t o = b * H;
        // The blocks lie in memory as i, o, f, c while lstm_cell takes i, f, c, o, hence the
        // offsets 0, 2H, 3H and H.
        lstm_cell(y + o, h + o, c + o, H, c_prev + o, g, g + 2 * int64_t(H), g + 3 * int64_t(H),
                  g + H);
    }
}

int lstm_arm(Tensor* X, Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
             Tensor* initial_c, Tensor* Y, Tensor* Y_h, Tensor* Y_c, const uint8_t* attr,
             Tensor* workspace) {
    const LstmIo io{X, W, R, B, sequence_lens, initial_h, initial_c, Y, Y_h, Y_c, workspace};
    LstmShape s;
    int rc = check_run(io, attr, s);
    if (rc != 0) return rc;

    // The batched loop treats N consecutive gate rows as one step, which holds only in layout 0,
    // and it runs all items for all steps. Another layout or one shorter item sends the whole run
    // to the loop by item.
    bool uniform = s.layout0;
    const bool lens = present(sequence_lens);
    // The lengths as checked: an output placed over them is written before later items run.
    std::vector<int64_t> lengths(lens ? static_cast<size_t>(s.N) : 0);
    for (size_t b = 0; b < lengths.size(); ++b) {
        lengths[b] = length_at(sequence_lens, static_cast<int64_t>(b));
        uniform = uniform && lengths[b] == s.S;
    }

    const int64_t rows = s.S * s.N, G4 = 4 * s.H, state = s.N * s.H;
    // The view inherits the workspace's own record, so the type, scale and layout fields are set
    // here to describe plain float32.
    Tensor G = view(workspace, rows, G4, 0);
    G.dtype = kFloat32;
    G.scale = 1.0f;
    G.elem_size = 4;
    G.pack = 1;
    G.layout = 0;
    G.aligned = 0;
    // Both layouts flatten to S x N rows, since the projection treats each row alone.
    const Tensor X2 = view(X, rows, s.I, 0);
    for (int64_t d = 0; d < s.D; ++d) {
        Tensor Wd = view(W, G4, s.I, d * G4 * s.I);
        Tensor x = X2;
        Tensor Wb{};
        // B holds 8H values per direction, input half first. For H = 8 the second direction's
        // input bias starts at 64 and its recurrent bias at 96.
        if (present(B)) Wb = view(B, 1, G4, d * 2 * G4);
        // With no rows the product is skipped, but the loop goes on, so the initial states still
        // reach Y_h and Y_c when S is 0.
        if (rows > 0 && G4 > 0) {
            // The final 0.0f replaces the matrix contents, which discards the gates left by the
            // previous direction.
            rc = linalg_gemm(&x, 0, &Wd, 1, &G, kQuantTypeRint3, present(B) ? &Wb : nullptr, 1.0f,
                             0.0f);
            if (rc != 0) return rc;
        }
        Direction dir{};
        dir.G = G;
        dir.R = view(R, G4, s.H, d * G4 * s.H);
        dir.has_bias = present(B);
        if (dir.has_bias) dir.Rb = view(B, 1, G4, d * 2 * G4 + G4);
        dir.lens = lens ? lengths.data() : nullptr;
        dir.h = f32_at(Y_h, d * state);
        dir.c = f32_at(Y_c, d * state);
        dir.y = f32_at(Y, 0);
        dir.h0 = present(initial_h) ? f32_at(initial_h, d * state) : nullptr;
        dir.c0 = present(initial_c) ? f32_at(initial_c, d * state) : nullptr;
        dir.d = d;
        // The second direction is always the reverse one. For the first, masking out bit 1 makes 0
        // and 2 run forward and 1 run backward.
        dir.backward = d != 0 || (s.direction & ~2u) != 0;
        if (G4 == 0) {
            // No cells: the state and the output are empty.
            continue;
        }
        rc = uniform ? lstm_direction(s, dir) : lstm_direction_lens(s, dir);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace zvela
