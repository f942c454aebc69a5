/*
 * Applies a two-argument functor to broadcast operands, using a faster loop where the shapes allow
 * one. The axis table aligns both shapes, and broadcast_binary_f32 reads from it which operand
 * repeats and where. It then picks the row-splat loop, the split-axis loop or the generic
 * odometer. Shapes are not checked for compatibility, so callers must do that first.
 */
#include "ops/arm/broadcast_binary.h"

namespace zvela {

// Shapes are aligned at their innermost axes and the shorter one is filled with 1 in front: {2, 3,
// 4} with {4} gives b_ext = {1, 1, 4}.
BroadcastAxes::BroadcastAxes(const ShapeBlock* as, const ShapeBlock* bs) {
    const int ra = static_cast<int>(as->rank), rb = static_cast<int>(bs->rank);
    rank = ra > rb ? ra : rb;
    for (int k = 0; k < rank; ++k) {
        const int ka = k - (rank - ra), kb = k - (rank - rb);
        a_ext[k] = ka >= 0 ? as->dims[ka] : 1;
        b_ext[k] = kb >= 0 ? bs->dims[kb] : 1;
        // A zero extent wins over anything, so the total becomes 0 and the loops write nothing.
        if (a_ext[k] == 0 || b_ext[k] == 0)
            o_ext[k] = 0;
        else
            o_ext[k] = a_ext[k] == 1 ? b_ext[k] : a_ext[k];
        total =
            static_cast<int64_t>(static_cast<uint64_t>(total) * static_cast<uint64_t>(o_ext[k]));
    }
    // Unsigned products: the stride past the outermost axis (or past a zero extent) is never
    // used, and the shapes the loader bounds keep every used one in range.
    uint64_t sa = 1, sb = 1;
    // Strides count elements, e.g. 12, 4, 1 for {2, 3, 4}. Axes of extent 1 get one too, but a_adv
    // and b_adv keep it from being applied.
    for (int k = rank - 1; k >= 0; --k) {
        a_stride[k] = static_cast<int64_t>(sa);
        b_stride[k] = static_cast<int64_t>(sb);
        sa *= static_cast<uint64_t>(a_ext[k]);
        sb *= static_cast<uint64_t>(b_ext[k]);
    }
}

namespace {

inline float32x4_t lane_splat(float v) { return vdupq_n_f32(v); }

// One row: the splatted value against L elements of the full operand, 32, then 4, then 1 at a time.
inline void splat_row(float s, const float* full, float* out, int64_t L, bool a_splatted,
                      BinaryF32x4 f4) {
    const float32x4_t sv = lane_splat(s);
    // Keeps a as the first argument whichever side is splatted, which matters for subtraction and
    // division.
    auto call = [&](float32x4_t x) { return a_splatted ? f4(sv, x) : f4(x, sv); };
    int64_t j = 0;
    for (; j + 32 <= L; j += 32) {
        float32x4_t r[8];
        for (int g = 0; g < 8; ++g) r[g] = call(vld1q_f32(full + j + 4 * g));
        for (int g = 0; g < 8; ++g) vst1q_f32(out + j + 4 * g, r[g]);
    }
    for (; j + 4 <= L; j += 4) vst1q_f32(out + j, call(vld1q_f32(full + j)));
    // No scalar functor is passed in, so a leftover element is splatted through the four-lane one
    // and lane 0 is kept.
    for (; j < L; ++j) out[j] = vgetq_lane_f32(call(lane_splat(full[j])), 0);
}

}  // namespace

void broadcast_row_splat_f32(const float* a, const float* b, float* out, const ShapeBlock* as,
                             const ShapeBlock* bs, int n, bool a_splatted, BinaryF32x4 f4) {
    const BroadcastAxes ax(as, bs);
    int64_t rows = 1, L = 1;
    // The n innermost axes form a row: an output of {2, 3, 4} with n = 1 gives 6 rows of 4, and
    // the splatted operand supplies one value per row.
    for (int k = 0; k < ax.rank; ++k) (k < ax.rank - n ? rows : L) *= ax.o_ext[k];
    const float* splatted = a_splatted ? a : b;
    const float* full = a_splatted ? b : a;
    for (int64_t r = 0; r < rows; ++r)
        splat_row(splatted[r], full + r * L, out + r * L, L, a_splatted, f4);
}

void broadcast_split_axis_f32(const float* a, const float* b, float* out, const ShapeBlock* as,
                              const ShapeBlock* bs, int p, int q, bool a_repeats, BinaryF32 f) {
    const BroadcastAxes ax(as, bs);
    int64_t outer = 1, middle = 1, inner = 1;
    // For a = {2, 1, 4} and b = {2, 3, 4}, p = 1 and q = 2 give outer 2, middle 3, inner 4. Row o
    // of a, at o * 4, is then reused for three consecutive rows of b.
    for (int k = 0; k < ax.rank; ++k) (k < p ? outer : (k < q ? middle : inner)) *= ax.o_ext[k];
    const float* rep = a_repeats ? a : b;
    const float* full = a_repeats ? b : a;
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t m = 0; m < middle; ++m) {
            const int64_t base = (o * middle + m) * inner;
            const float* rv = rep + o * inner;
            const float* fv = full + base;
            float* ov = out + base;
            if (a_repeats)
                for (int64_t j = 0; j < inner; ++j) ov[j] = f(rv[j], fv[j]);
            else
                for (int64_t j = 0; j < inner; ++j) ov[j] = f(fv[j], rv[j]);
        }
    }
}

int broadcast_binary_f32(const float* a, const ShapeBlock* as, const float* b, const ShapeBlock* bs,
                         float* out, BinaryF32 f, BinaryF32x4 f4) {
    const BroadcastAxes ax(as, bs);
    if (ax.total == 0) return 0;
    if (!f4) {
        broadcast_generic(ax, a, b, out, f);
        return 0;
    }
    bool rep_a = false, rep_b = false;
    for (int k = 0; k < ax.rank; ++k) {
        rep_a |= ax.a_ext[k] == 1 && ax.b_ext[k] != 1;
        rep_b |= ax.b_ext[k] == 1 && ax.a_ext[k] != 1;
    }
    if (!rep_a && !rep_b) {
        // With n = 0 every row is one element long, so a[r] is simply paired with b[r].
        broadcast_row_splat_f32(a, b, out, as, bs, 0, true, f4);
        return 0;
    }
    if (rep_a && rep_b) {
        broadcast_generic(ax, a, b, out, f);
        return 0;
    }
    auto repeats = [&](int k) { return ax.a_ext[k] != ax.b_ext[k]; };
    auto matched = [&](int k) { return ax.a_ext[k] == ax.b_ext[k] && ax.a_ext[k] != 1; };
    // Exactly one operand repeats at this point, so a repeating axis exists and the search for p
    // ends inside the rank.
    int p = 0;
    while (!repeats(p)) ++p;
    int q = p + 1;
    while (q < ax.rank && !matched(q)) ++q;
    // Nothing matches after p, so each value covers the whole remainder: {2, 3, 1, 1} against {2,
    // 3, 4, 5} gives n = 2 and rows of 20.
    if (q == ax.rank) {
        broadcast_row_splat_f32(a, b, out, as, bs, ax.rank - p, rep_a, f4);
        return 0;
    }
    // A second repeating run, as in {1, 3, 1} against {2, 3, 4}, does not fit the outer, middle,
    // inner split.
    for (int k = q + 1; k < ax.rank; ++k) {
        if (repeats(k)) {
            broadcast_generic(ax, a, b, out, f);
            return 0;
        }
    }
    broadcast_split_axis_f32(a, b, out, as, bs, p, q, rep_a, f);
    return 0;
}

int broadcast_binary_i8(const int8_t* a, const ShapeBlock* as, const int8_t* b,
                        const ShapeBlock* bs, int8_t* out, BinaryI8 f) {
    const BroadcastAxes ax(as, bs);
    // The functor's int result is narrowed by a plain cast, so any saturation has to happen inside
    // the functor.
    broadcast_generic(ax, a, b, out, f);
    return 0;
}

}  // namespace zvela
