// Resize of float32 tensors of rank 3 (last axis) and rank 4 (last two axes) by nearest, linear
// and cubic interpolation, and linear resampling of rank-4 int8 tensors in fixed point.
//
// The roi input is never read: the crop-and-resize coordinate mode uses the region
// (0, output length) on every axis.
#include "ops/resize.h"

#include <cmath>
#include <cstring>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/resize_int8.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// float -> i32 with saturation; NaN gives 0.
inline int32_t sat_i32(double v) {
    // NaN is unequal to itself. It has to be caught first, because both range tests are false for
    // it and the cast would then be undefined.
    if (!(v == v)) return 0;
    // Both limits are exact in double, so whatever passes the two tests fits the cast, which
    // truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// One function per coordinate mode; the generic entry point and the per-mode kernel loops both
// call these, so the two give the same bits.
template <uint32_t Mode>
inline float coord(int32_t j, int32_t L_in, int32_t L_out, int32_t a, int32_t b, float s) {
    // Modes 0 and 1 map pixel centres: with s = 2, output 0 goes to 0.5 / 2 - 0.5 = -0.25 and
    // output 3 to 1.25. Mode 1 differs in returning 0 for an output of at most one position.
    // Results may fall outside the input, so the kernels clamp the indices they derive.
    if (Mode == 0 || Mode == 1) {
        if (Mode == 1 && L_out <= 1) return 0.0f;
        return static_cast<float>(
            (static_cast<double>(static_cast<float>(j)) + 0.5) / static_cast<double>(s) - 0.5);
    } else if (Mode == 2) {
        // A single output position would divide zero by zero; it samples the first input.
        if (L_out == 1) return 0.0f;
        // The end points coincide: with L_in = 3 and L_out = 5, output 4 gives 2 * 4 / 4 = 2, the
        // last input.
        return static_cast<float>(L_in - 1) * static_cast<float>(j) / static_cast<float>(L_out - 1);
    } else if (Mode == 3) {
        // There is no half-pixel shift here: with s = 2, output 3 gives 1.5.
        return static_cast<float>(j) / s;
    } else {
        // The region bounds a and b enter in this mode alone. A single output position takes the
        // middle of the region, since L_out - 1 would be a zero divisor.
        if (L_out > 1)
            return static_cast<float>(b - a) * static_cast<float>(j) *
                       static_cast<float>(L_in - 1) / static_cast<float>(L_out - 1) +
                   static_cast<float>(a * (L_in - 1));
        return static_cast<float>(static_cast<double>(a + b) * 0.5 * static_cast<double>(L_in - 1));
    }
}

template <uint32_t Mode>
inline int32_t nearest(float v) {
    // Ties go down. For 2.5, t is 2 and 2 + 0.5 equals v, so 2 is returned; 2.6 fails the test and
    // rounds to 3. A negative tie such as -1.5 fails it too (-1 + 0.5 is -0.5), and std::round
    // takes it away from zero to -2, which is also down.
    if (Mode == 0) {
        const float t = std::trunc(v);
        if (static_cast<double>(t) + 0.5 == static_cast<double>(v)) return sat_i32(t);
        return sat_i32(std::round(v));
    } else if (Mode == 1) {
        // std::round sends ties away from zero, so 2.5 gives 3 where mode 0 gives 2.
        return sat_i32(std::round(v));
    } else if (Mode == 2) {
        return sat_i32(std::floor(v));
    } else {
        return sat_i32(std::ceil(v));
    }
}

// The index is 64-bit so that callers can add tap offsets to a saturated int32 without overflow. L
// must be at least 1, as an empty axis has no valid index; build_geometry and the empty-output
// return in forward see to that.
inline int32_t clamp_index(int64_t n, int32_t L) {
    return n < 0 ? 0 : (n >= L ? L - 1 : static_cast<int32_t>(n));
}

// One axis to resample: its input and output lengths, the region bounds used by coordinate mode 4,
// and the scale that modes 0, 1 and 3 divide by.
struct Axis {
    int32_t in, out, start, end;
    float scale;
};

// The region array holds the starts of all axes first and then the ends, so the end of axis i sits
// at rank + i.
inline Axis axis_of(const ResizeGeometry& g, int i) {
    return {g.in_len[i], g.out_len[i], g.region[i], g.region[g.rank + i], g.scale[i]};
}

template <uint32_t Mode>
inline float coord_at(const Axis& a, int32_t j) {
    return coord<Mode>(j, a.in, a.out, a.start, a.end, a.scale);
}

// The modes are template arguments, so the inner loop carries no run-time mode switch. Y advances
// by one per sample in plane, row, column order, which is the output's memory order.
template <uint32_t CMode, uint32_t NMode>
void nearest_planes(const float* X, float* Y, const Axis& ay, const Axis& ax, int64_t planes) {
    const int64_t in_plane = static_cast<int64_t>(ay.in) * ax.in;
    for (int64_t p = 0; p < planes; ++p) {
        const float* src = X + p * in_plane;
        for (int32_t oy = 0; oy < ay.out; ++oy) {
            // The coordinate can lie before the first row: -0.25 under floor gives -1, which
            // clamps to row 0.
            const int32_t ny = clamp_index(nearest<NMode>(coord_at<CMode>(ay, oy)), ay.in);
            const float* row = src + static_cast<int64_t>(ny) * ax.in;
            for (int32_t ox = 0; ox < ax.out; ++ox)
                *Y++ = row[clamp_index(nearest<NMode>(coord_at<CMode>(ax, ox)), ax.in)];
        }
    }
}

// Turns the run-time nearest mode into a template argument. The default case stands for mode 3,
// since forward refuses larger values.
template <uint32_t CMode>
void nearest_dispatch_n(const float* X, float* Y, const Axis& ay, const Axis& ax, int64_t planes,
                        uint32_t nmode) {
    switch (nmode) {
        case 0:
            return nearest_planes<CMode, 0>(X, Y, ay, ax, planes);
        case 1:
            return nearest_planes<CMode, 1>(X, Y, ay, ax, planes);
        case 2:
            return nearest_planes<CMode, 2>(X, Y, ay, ax, planes);
        default:
            return nearest_planes<CMode, 3>(X, Y, ay, ax, planes);
    }
}

// Fixes the coordinate mode first, then hands over to nearest_dispatch_n for the nearest mode;
// default is mode 4.
void nearest_dispatch(const float* X, float* Y, const Axis& ay, const Axis& ax, int64_t planes,
                      uint32_t cmode, uint32_t nmode) {
    switch (cmode) {
        case 0:
            return nearest_dispatch_n<0>(X, Y, ay, ax, planes, nmode);
        case 1:
            return nearest_dispatch_n<1>(X, Y, ay, ax, planes, nmode);
        case 2:
            return nearest_dispatch_n<2>(X, Y, ay, ax, planes, nmode);
        case 3:
            return nearest_dispatch_n<3>(X, Y, ay, ax, planes, nmode);
        default:
            return nearest_dispatch_n<4>(X, Y, ay, ax, planes, nmode);
    }
}

// Two input positions to blend: i1 has weight w and i0 has weight 1 - w.
struct Tap {
    int32_t i0, i1;
    float w;
};

inline Tap linear_tap(float f, int32_t L) {
    // Outside the input both taps are the same edge sample. The weights still sum to 1, so the
    // blend gives the edge value up to rounding even though w is negative or above 1: f = -0.25
    // yields 1.25 * v - 0.25 * v = v.
    if (f < 0.0f) return {0, 0, f};
    if (f > static_cast<float>(L - 1)) return {L - 1, L - 1, f - static_cast<float>(L - 1)};
    // A number reaching this line is not negative, so truncation acts as floor: f = 1.25 with L =
    // 4 gives taps 1 and 2 with w = 0.25. At f = L - 1 both taps are the last sample and w is 0.
    const int32_t i0 = clamp_index(sat_i32(f), L);  // NaN lands on 0
    return {i0, i0 + 1 < L ? i0 + 1 : L - 1, f - static_cast<float>(i0)};
}

template <uint32_t CMode>
void linear_planes(const float* X, float* Y, const Axis& ay, const Axis& ax, int64_t planes) {
    const int64_t in_plane = static_cast<int64_t>(ay.in) * ax.in;
    for (int64_t p = 0; p < planes; ++p) {
        const float* src = X + p * in_plane;
        for (int32_t oy = 0; oy < ay.out; ++oy) {
            // The row pair and its weight depend on oy alone, so they are found once per output
            // row.
            const Tap ty = linear_tap(coord_at<CMode>(ay, oy), ay.in);
            const float* r0 = src + static_cast<int64_t>(ty.i0) * ax.in;
            const float* r1 = src + static_cast<int64_t>(ty.i1) * ax.in;
            const float wy = ty.w;
            for (int32_t ox = 0; ox < ax.out; ++ox) {
                const Tap tx = linear_tap(coord_at<CMode>(ax, ox), ax.in);
                const float wx = tx.w;
                // Each corner is weighted by its row weight times its column weight: wy = 0.25 and
                // wx = 0.5 give 0.375 for both r0 samples and 0.125 for both r1 samples. The order
                // of the terms and the fused steps decide the last bits of the result.
                float t = ((1.0f - wy) * wx) * r0[tx.i1];
                t = std::fmaf(r0[tx.i0], (1.0f - wy) * (1.0f - wx), t);
                t = std::fmaf(r1[tx.i0], (1.0f - wx) * wy, t);
                *Y++ = std::fmaf(r1[tx.i1], wx * wy, t);
            }
        }
    }
}

// The rank-3 counterpart of linear_planes: with one axis to resample, each sample blends two
// values of the same row.
template <uint32_t CMode>
void linear_rows(const float* X, float* Y, const Axis& ax, int64_t rows) {
    for (int64_t p = 0; p < rows; ++p) {
        const float* src = X + p * ax.in;
        for (int32_t ox = 0; ox < ax.out; ++ox) {
            const Tap t = linear_tap(coord_at<CMode>(ax, ox), ax.in);
            *Y++ = std::fmaf(src[t.i0], 1.0f - t.w, t.w * src[t.i1]);
        }
    }
}

template <uint32_t CMode>
void cubic_planes(const float* X, float* Y, const Axis& ay, const Axis& ax, int64_t planes,
                  float A) {
    const int64_t in_plane = static_cast<int64_t>(ay.in) * ax.in;
    for (int64_t p = 0; p < planes; ++p) {
        const float* src = X + p * in_plane;
        for (int32_t oy = 0; oy < ay.out; ++oy) {
            const float fy = coord_at<CMode>(ay, oy);
            // Floor rather than truncation keeps the fraction between 0 and 1 for negative
            // coordinates too: fy = -0.25 gives iy = -1 and ty = 0.75.
            const int32_t iy = sat_i32(std::floor(fy));
            const float ty = fy - static_cast<float>(iy);
            // The arguments are the distances to rows iy - 1, iy, iy + 1 and iy + 2; ty = 0.75
            // gives 1.75, 0.75, 0.25 and 1.25.
            const float wy[4] = {resize_cubic_coeff(ty + 1.0f, A), resize_cubic_coeff(ty, A),
                                 resize_cubic_coeff(1.0f - ty, A),
                                 resize_cubic_coeff(2.0f - ty, A)};
            const float* rows[4];
            // Rows beyond an edge repeat the edge row. The sum is taken in 64 bits because iy may
            // be saturated, and iy - 1 would then overflow an int32.
            for (int r = 0; r < 4; ++r)
                rows[r] =
                    src + static_cast<int64_t>(clamp_index(int64_t(iy) - 1 + r, ay.in)) * ax.in;
            for (int32_t ox = 0; ox < ax.out; ++ox) {
                const float fx = coord_at<CMode>(ax, ox);
                const int32_t ix = sat_i32(std::floor(fx));
                const float tx = fx - static_cast<float>(ix);
                const float wx[4] = {resize_cubic_coeff(tx + 1.0f, A), resize_cubic_coeff(tx, A),
                                     resize_cubic_coeff(1.0f - tx, A),
                                     resize_cubic_coeff(2.0f - tx, A)};
                // The 16 weighted samples are added column by column with fused steps; another
                // order could change the last bits.
                float acc = 0.0f;
                for (int c = 0; c < 4; ++c) {
                    const int32_t col = clamp_index(int64_t(ix) - 1 + c, ax.in);
                    for (int r = 0; r < 4; ++r) acc = std::fmaf(wx[c] * wy[r], rows[r][col], acc);
                }
                *Y++ = acc;
            }
        }
    }
}

// The argument call has to be a function-like macro: it receives the mode as a literal, which it
// can use as a template argument. Values outside 0 to 3 take mode 4, so the caller must have
// refused those above 4.
#define ZV_RESIZE_BY_CMODE(cmode, call) \
    switch (cmode) {                    \
        case 0:                         \
            call(0);                    \
            break;                      \
        case 1:                         \
            call(1);                    \
            break;                      \
        case 2:                         \
            call(2);                    \
            break;                      \
        case 3:                         \
            call(3);                    \
            break;                      \
        default:                        \
            call(4);                    \
            break;                      \
    }

// Product of the two leading axes, which build_geometry requires to be equal in input and output,
// so one count serves both. For rank 3 it is the number of rows.
int64_t plane_count(const ResizeGeometry& g) {
    return static_cast<int64_t>(g.out_len[0]) * g.out_len[1];
}

}  // namespace

// Run-time entry to the coordinate formulas. The scale s matters in modes 0, 1 and 3, the two
// lengths in modes 2 and 4, and start and end in mode 4 alone; mode 1 also looks at L_out.
float GetCoordinateFunc(int32_t j, uint32_t mode, int32_t L_in, int32_t L_out, int32_t start,
                        int32_t end, float s) {
    switch (mode) {
        case 0:
            return coord<0>(j, L_in, L_out, start, end, s);
        case 1:
            return coord<1>(j, L_in, L_out, start, end, s);
        case 2:
            return coord<2>(j, L_in, L_out, start, end, s);
        case 3:
            return coord<3>(j, L_in, L_out, start, end, s);
        case 4:
            return coord<4>(j, L_in, L_out, start, end, s);
        default:
            return 0.0f;  // refused before any kernel runs
    }
}

// The result is not clamped: -0.25 in mode 2 gives -1, so the caller has to bring it into the
// axis.
int32_t GetNearestPixelFunc(uint32_t nearest_mode, float v) {
    switch (nearest_mode) {
        case 0:
            return nearest<0>(v);
        case 1:
            return nearest<1>(v);
        case 2:
            return nearest<2>(v);
        case 3:
            return nearest<3>(v);
        default:
            return 0;  // refused before any kernel runs
    }
}

// Cubic convolution weight for a sample at distance d, with A shaping the curve. For A = -0.75,
// distance 0.5 gives 0.15625 - 0.5625 + 1 = 0.59375 and distance 1.5 gives -0.09375, so the four
// taps around a midpoint sum to 1.
float resize_cubic_coeff(float d, float A) {
    const float u = std::fabs(d);
    const double ud = u;
    if (u <= 1.0f) {
        const double fms = std::fma(static_cast<double>(A + 2.0f), std::pow(ud, 3.0),
                                    -(static_cast<double>(A + 3.0f) * (ud * ud)));
        return static_cast<float>(fms + 1.0);
    }
    if (u < 2.0f) {
        const double fms = std::fma(static_cast<double>(A), std::pow(ud, 3.0),
                                    -(static_cast<double>(5.0f * A) * (ud * ud)));
        return static_cast<float>(fms + static_cast<double>(8.0f * A * u) -
                                  static_cast<double>(4.0f * A));
    }
    // The two polynomials are both 0 at distance 1 and the second is 0 again at 2, so the curve
    // has no jump. A NaN distance fails both tests and ends here as well.
    return 0.0f;
}

int resize_nearest_4d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode,
                      uint32_t nmode) {
    const Axis ay = axis_of(g, 2), ax = axis_of(g, 3);
    const int64_t planes = plane_count(g);
    // Integer scale with floor indices: every index is the output index divided by the scale.
    const int32_t s = sat_i32(g.scale[2]);
    // Mode 3 divides by the scale and nearest mode 2 floors, so an equal whole scale on both axes
    // allows integer division: with s = 2, output 5 reads input 2. The loop does not clamp, so the
    // length tests are needed: 3 input rows allow at most 6 output rows, and 5 / 2 is still 2.
    if (cmode == 3 && nmode == 2 && s >= 2 && sat_i32(g.scale[3]) == s &&
        g.scale[2] == static_cast<float>(s) && g.scale[3] == static_cast<float>(s) &&
        static_cast<int64_t>(ay.out) <= static_cast<int64_t>(ay.in) * s &&
        static_cast<int64_t>(ax.out) <= static_cast<int64_t>(ax.in) * s) {
        const int64_t in_plane = static_cast<int64_t>(ay.in) * ax.in;
        for (int64_t p = 0; p < planes; ++p) {
            const float* src = X + p * in_plane;
            for (int32_t oy = 0; oy < ay.out; ++oy) {
                const float* row = src + static_cast<int64_t>(oy / s) * ax.in;
                for (int32_t ox = 0; ox < ax.out; ++ox) *Y++ = row[ox / s];
            }
        }
        return 0;
    }
    nearest_dispatch(X, Y, ay, ax, planes, cmode, nmode);
    return 0;
}

int resize_nearest_3d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode,
                      uint32_t nmode) {
    // A row is a plane of height one that is not resampled.
    const Axis ay = {1, 1, 0, 1, 1.0f};
    const Axis ax = axis_of(g, 2);
    const int64_t rows = plane_count(g);
    // Whatever coordinate a mode computes for the one-row axis, clamping to length 1 gives row 0,
    // so the plane kernels serve rows unchanged.
    switch (cmode) {
        case 0:
            nearest_dispatch_n<0>(X, Y, ay, ax, rows, nmode);
            break;
        case 1:
            nearest_dispatch_n<1>(X, Y, ay, ax, rows, nmode);
            break;
        case 2:
            nearest_dispatch_n<2>(X, Y, ay, ax, rows, nmode);
            break;
        case 3:
            nearest_dispatch_n<3>(X, Y, ay, ax, rows, nmode);
            break;
        default:
            nearest_dispatch_n<4>(X, Y, ay, ax, rows, nmode);
            break;
    }
    return 0;
}

int resize_linear_4d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode) {
    const Axis ay = axis_of(g, 2), ax = axis_of(g, 3);
    const int64_t planes = plane_count(g);
// The macro picks up X, Y, the axes and planes from this scope; the dispatch supplies just the
// mode.
#define ZV_CALL(m) linear_planes<m>(X, Y, ay, ax, planes)
    ZV_RESIZE_BY_CMODE(cmode, ZV_CALL)
#undef ZV_CALL
    return 0;
}

int resize_linear_3d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode) {
    const Axis ax = axis_of(g, 2);
    const int64_t rows = plane_count(g);
#define ZV_CALL(m) linear_rows<m>(X, Y, ax, rows)
    ZV_RESIZE_BY_CMODE(cmode, ZV_CALL)
#undef ZV_CALL
    return 0;
}

// Resamples axes 2 and 3, so it needs rank 4; forward turns rank 3 away beforehand.
int resize_cubic(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode, float A) {
    const Axis ay = axis_of(g, 2), ax = axis_of(g, 3);
    const int64_t planes = plane_count(g);
#define ZV_CALL(m) cubic_planes<m>(X, Y, ay, ax, planes, A)
    ZV_RESIZE_BY_CMODE(cmode, ZV_CALL)
#undef ZV_CALL
    return 0;
}

namespace {

// Four 4-byte fields, which forward reads at 0, 4, 8 and 12: coordinate mode, cubic parameter A,
// resize mode and nearest mode.
constexpr uint32_t kResizeRecordBytes = 16;

// Decides whether the scales input is used at all. An absent or empty one is not an error, and
// neither is one of another type, without data or with fewer values than axes: build_geometry then
// falls back to the length ratios.
bool scales_usable(const Tensor* s, uint32_t rank) {
    if (s == nullptr || s->shape.rank == 0 || s->shape.dims[0] == 0) return false;
    return s->dtype == kFloat32 && s->data != nullptr && tensor_count(s) >= rank;
}

// Fills g from the tensors' own shapes and checks what the kernels rely on: lengths that fit
// int32, equal leading axes and no empty source axis. Y must already have X's rank, as both dims
// arrays are indexed by it. After an error g is only partly filled.
int build_geometry(const Tensor* X, const Tensor* Y, const Tensor* scales, ResizeGeometry* g) {
    const uint32_t r = X->shape.rank;
    g->rank = static_cast<int32_t>(r);
    for (uint32_t i = 0; i < r; ++i) {
        if (X->shape.dims[i] > INT32_MAX || Y->shape.dims[i] > INT32_MAX) {
            ZV_ERROR("Resize: axis {} is too long", i);
            return ZVELA_SHAPE_DISAGREES;
        }
        g->in_len[i] = static_cast<int32_t>(X->shape.dims[i]);
        g->out_len[i] = static_cast<int32_t>(Y->shape.dims[i]);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        if (g->in_len[i] != g->out_len[i]) {
            ZV_ERROR("Resize: leading axis {} differs: input {} output {}", i, g->in_len[i],
                     g->out_len[i]);
            return ZVELA_SHAPE_DISAGREES;
        }
    }
    for (uint32_t i = 2; i < r; ++i) {
        // No index is valid on an empty axis, so there would be nothing to sample. An output
        // without elements is let through, because forward returns before running a kernel.
        if (g->in_len[i] == 0 && g->out_len[i] != 0 && tensor_count(Y) != 0) {
            ZV_ERROR("Resize: empty input axis {} for a non-empty output", i);
            return ZVELA_SHAPE_DISAGREES;
        }
    }
    const bool use_scales = scales_usable(scales, r);
    const float* sv = use_scales ? static_cast<const float*>(scales->data) : nullptr;
    for (uint32_t i = 0; i < r; ++i) {
        // A given scale is used as it stands, even if it differs from the length ratio: 5 inputs,
        // scale 1.5 and 7 outputs divide by 1.5, not by 7 / 5 = 1.4. A zero input length gets this
        // far only with an empty output, so its ratio is never used.
        g->scale[i] = sv ? sv[i]
                         : static_cast<float>(static_cast<double>(g->out_len[i]) /
                                              static_cast<double>(g->in_len[i]));
        g->region[i] = 0;
        g->region[r + i] = g->out_len[i];
    }
    return 0;
}

}  // namespace

// init checks the tensor counts and the record length; forward reads the record afresh, checks
// modes and shapes, builds the geometry and picks one kernel by mode and rank. The class has no
// fields, so nothing carries over between calls.
class Resize final : public zOperatorAPI {
  public:
    const char* name() const override { return "Resize"; }

    int init(const NodeDesc* node, Tensor**, int count, const zOption*) override {
        if (node->n_in < 1 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("Resize: node has {} inputs and {} outputs", node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        return AttrView(node).require(kResizeRecordBytes, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    // The output dims come from the sizes input when its values are known; otherwise the
    // model's output shape stands and the input's shape is reported.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        // The list must be 1-D with one entry per input axis; another length is ignored. An input
        // of [1, 3, 4, 4] with sizes {1, 3, 8, 8} reports [1, 3, 8, 8].
        if (n_in >= 4 && in[3]->values && in[3]->shape.rank == 1 &&
            in[3]->shape.dims[0] == in[0]->shape.rank) {
            for (uint32_t i = 0; i < in[0]->shape.rank; ++i) {
                // Refused before the cast below, which would turn -1 into 4294967295.
                if (in[3]->values[i] < 0) {
                    ZV_ERROR("Resize: negative size {} on axis {}", in[3]->values[i], i);
                    return ZVELA_BAD_ARGUMENT;
                }
                out[0]->shape.dims[i] = static_cast<uint32_t>(in[3]->values[i]);
            }
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        const AttrView attrs(node);
        if (!attrs.require(kResizeRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        const uint32_t cmode = attrs.get<uint32_t>(0);
        const float cubic_a = attrs.get<float>(4);
        const uint32_t mode = attrs.get<uint32_t>(8);
        const uint32_t nmode = attrs.get<uint32_t>(12);
        const Tensor* X = io[0];
        Tensor* Y = io[node->n_in];

        // int8 branches off before the other mode checks: its kernel is given just X and Y, so the
        // coordinate mode, nearest mode and scales have no effect on it.
        if (X->dtype == kInt8) {
            if (X->shape.rank != 4) {
                ZV_ERROR("Resize: int8 input of rank {} is not supported", X->shape.rank);
                return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
            }
            if (mode != 1) {
                ZV_FATAL("Resize: Unsupported ResizeMode!");
                return ZVELA_BAD_ARGUMENT;
            }
            return resize_int8_arm(X, Y);
        }
        if (X->dtype != kFloat32) {
            ZV_ERROR("Resize: element type {} is not supported", dtype_name(X->dtype));
            return ZVELA_NOT_SUPPORTED;
        }
        // These range checks let the default cases further down stand for one value each: resize
        // mode 2, coordinate mode 4 and nearest mode 3.
        if (mode > 2) {
            ZV_FATAL("Resize: Unsupported ResizeMode!");
            return ZVELA_BAD_ARGUMENT;
        }
        if (cmode > 4) {
            ZV_FATAL("Resize: Unsupported coordinate_transformation_mode!");
            return ZVELA_BAD_ARGUMENT;
        }
        // The nearest mode is checked for nearest resampling alone; linear and cubic ignore the
        // field, whatever it holds.
        if (mode == 0 && nmode > 3) {
            ZV_FATAL("Resize: Unsupported nearestMode!");
            return ZVELA_BAD_ARGUMENT;
        }
        const uint32_t r = X->shape.rank;
        if (r != 3 && r != 4) {
            ZV_ERROR("Resize: float input of rank {} is not supported", r);
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
        }
        if (mode == 2 && r == 3) {
            ZV_ERROR("Resize: cubic resampling needs a 4-D input");
            return ZVELA_NOT_SUPPORTED;
        }
        if (Y->dtype != kFloat32 || Y->shape.rank != r) {
            ZV_ERROR("Resize: output must be float32 of rank {}", r);
            return ZVELA_SHAPE_DISAGREES;
        }
        ResizeGeometry g{};
        // A node with fewer than three inputs has no scales, and null makes the geometry use the
        // length ratios.
        const int rc = build_geometry(X, Y, node->n_in >= 3 ? io[2] : nullptr, &g);
        if (rc != 0) return rc;
        // An empty output has nothing to sample; its input may be empty along a resized axis.
        if (tensor_count(Y) == 0) return 0;
        const float* x = static_cast<const float*>(X->data);
        float* y = static_cast<float*>(Y->data);
        switch (mode) {
            case 1:
                return r == 3 ? resize_linear_3d(x, y, g, cmode) : resize_linear_4d(x, y, g, cmode);
            case 0:
                return r == 3 ? resize_nearest_3d(x, y, g, cmode, nmode)
                              : resize_nearest_4d(x, y, g, cmode, nmode);
            default:
                return resize_cubic(x, y, g, cmode, cubic_a);
        }
    }

    void release() override {}
};

ZVELA_REGISTER_OPERATOR(Resize)

}  // namespace zvela
