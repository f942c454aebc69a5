/*
 * Slices a tensor by copying the chosen rows of each listed axis to the output. Shape inference
 * works out the output extents from published parameter values; forward reads the parameter
 * tensors again and checks the ranges against the tensors it is given before it moves a byte. Each
 * listed axis becomes a cut, and the cuts and the strides of both sides drive a recursive copy
 * that goes no deeper than the innermost cut. Data and output of different packs take a separate
 * path for a single axis. The operator keeps no state between calls.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "ops/data_movement.h"
#include "ops/slice_range.h"
#include "registry.h"

namespace zvela {
namespace {

// One sliced axis at forward: the source rows taken, in output order.
struct AxisCut {
    // Read only by mixed_pack; the recursive copy finds a cut by its position in the cut array.
    int axis;
    int64_t start;
    // Signed, so rows can be taken backwards: start 4, step -2 and 3 rows take source rows 4, 2
    // and 0.
    int64_t step;
    uint64_t rows;
};

int bad_slice(const char* why, int64_t v) {
    ZV_ERROR("Slice: {} ({})", why, v);
    return ZVELA_BAD_SLICE;
}

// Copies the sliced block axis by axis; below the last sliced axis the rows are contiguous.
struct SliceCopy {
    const uint8_t* src;
    uint8_t* dst;
    const ShapeBlock* x;
    // Strides count elements and width turns them into bytes. Axes below the last cut are whole on
    // both sides, so both strides agree at the last cut.
    uint64_t ystride[kMaxRank];
    uint64_t xstride[kMaxRank];
    const AxisCut* cut[kMaxRank];  // null for an axis taken whole
    int last;                      // last sliced axis
    uint64_t width;

    // Offsets are in elements. Data of 2x5x3 cut on axis 1 to 2 rows from row 1 has strides 15, 3,
    // 1 in the source and 6, 3, 1 in the output; the second outer pass enters axis 1 at 15 and 6
    // and moves 2 * 3 = 6 elements from source offset 18.
    void run(int k, uint64_t xoff, uint64_t yoff) const {
        const uint64_t n = cut[k] ? cut[k]->rows : x->dims[k];
        const int64_t first = cut[k] ? cut[k]->start : 0;
        const int64_t step = cut[k] ? cut[k]->step : 1;
        // With step 1 the rows of the innermost cut lie next to each other on both sides, so one
        // move replaces the loop.
        if (k == last && step == 1) {
            const uint64_t bytes = n * xstride[k] * width;
            if (bytes)
                std::memmove(dst + yoff * width, src + (xoff + first * xstride[k]) * width, bytes);
            return;
        }
        for (uint64_t i = 0; i < n; ++i) {
            // The row number is computed in signed arithmetic, so a negative step is subtracted
            // before the conversion to unsigned.
            const uint64_t xi =
                xoff + static_cast<uint64_t>(first + static_cast<int64_t>(i) * step) * xstride[k];
            const uint64_t yi = yoff + i * ystride[k];
            if (k == last)
                std::memmove(dst + yi * width, src + xi * width, xstride[k] * width);
            else
                run(k + 1, xi, yi);
        }
    }
};

}  // namespace

// Takes ranges of a tensor along listed axes. Inference reads published starts, ends, axes and
// steps; forward reads the parameter tensors and takes its row counts from the recorded output.
class Slice final : public zOperatorAPI {
  public:
    const char* name() const override { return "Slice"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 3 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        // Set before the parameters are checked, so a refused list leaves the output described
        // like the data; the sliced extents replace this only after all axes pass.
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        const int r = static_cast<int>(in[0]->shape.rank);
        int32_t starts[kMaxRank], ends[kMaxRank], axes[kMaxRank], steps[kMaxRank];
        const int n_starts = published_list(in[1], starts);
        const int n_ends = published_list(in[2], ends);
        int n_axes;
        if (n_in >= 4) {
            n_axes = published_list(in[3], axes);
        } else {
            // No axes: the leading axes, one per start.
            n_axes = std::min(r, n_starts);
            for (int k = 0; k < n_axes; ++k) axes[k] = k;
        }
        // Without a steps input the count is made equal to the axes, so the length check below
        // passes and the ones filled in next are used.
        const int n_steps = n_in >= 5 ? published_list(in[4], steps) : n_axes;
        if (n_in < 5) std::fill(steps, steps + kMaxRank, 1);
        if (n_starts < n_axes || n_ends < n_axes || n_steps < n_axes)
            return bad_slice("fewer starts, ends or steps than axes", n_axes);

        ShapeBlock d = in[0]->shape;
        bool seen[kMaxRank] = {};
        for (int k = 0; k < n_axes; ++k) {
            const int a = resolve_axis(axes[k], r, name());
            if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
            // A second range on the same axis would overwrite the extent stored by the first.
            if (seen[a]) return bad_slice("axis listed twice", a);
            seen[a] = true;
            SliceRange c;
            if (!slice_range(in[0]->shape.dims[a], starts[k], ends[k], steps[k], &c))
                return bad_slice("step 0", k);
            if (c.rows == 0) return bad_slice("empty range on axis", a);
            d.dims[a] = static_cast<uint32_t>(c.rows);
        }
        out[0]->shape = d;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 3)) return ZVELA_WRONG_INPUT_COUNT;
        const int n_in = node->n_in;
        const Tensor* x = io[0];
        Tensor* y = io[n_in];
        const int r = static_cast<int>(x->shape.rank);
        if (r < 1 || static_cast<int>(y->shape.rank) != r) {
            ZV_ERROR("Slice: data of rank {} and output of rank {}", r, y->shape.rank);
            return ZVELA_SHAPE_DISAGREES;
        }
        const Tensor* starts = io[1];
        const Tensor* ends = io[2];
        const Tensor* axes = n_in >= 4 ? io[3] : nullptr;
        const Tensor* steps = n_in >= 5 ? io[4] : nullptr;
        const int64_t n_starts = index_list_length(starts), n_ends = index_list_length(ends);
        // Absent steps count as an endless list, so they cannot fail the coverage check; cut_axis
        // is then given 1.
        const int64_t n_steps = steps ? index_list_length(steps) : INT64_MAX;
        const int64_t n_axes = axes ? index_list_length(axes) : std::min<int64_t>(r, n_starts);
        if (n_starts < 0 || n_ends < 0 || n_steps < 0 || n_axes < 0) {
            ZV_ERROR("Slice: parameters must be int32 or int64 tensors");
            return ZVELA_NOT_SUPPORTED;
        }
        // Past this check at least one axis is cut, so cuts[0] is filled for mixed_pack and the
        // search for the last cut finds one.
        if (n_axes < 1 || n_axes > r || n_starts < n_axes || n_ends < n_axes || n_steps < n_axes)
            return bad_slice("parameter lists do not cover the axes", n_axes);

        AxisCut cuts[kMaxRank];
        // Finds a cut by data axis, while cuts keeps the order of the list: axes 2, 0 put cuts[0]
        // at by_axis[2] and cuts[1] at by_axis[0]. A null entry means a whole axis and also serves
        // to detect duplicates.
        const AxisCut* by_axis[kMaxRank] = {};
        for (int64_t k = 0; k < n_axes; ++k) {
            const int a = resolve_axis(axes ? index_at(axes, k) : k, r, name());
            if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
            if (by_axis[a]) return bad_slice("axis listed twice", a);
            const int rc = cut_axis(x, y, static_cast<int>(a), index_at(starts, k),
                                    index_at(ends, k), steps ? index_at(steps, k) : 1, cuts[k]);
            if (rc != 0) return rc;
            by_axis[a] = &cuts[k];
        }
        if (x->pack != y->pack) return mixed_pack(x, y, cuts[0], n_axes);

        const uint64_t w = stored_element_bytes(y);
        // One width scales both source and output offsets in the copy, so the two must be equal.
        if (w == 0 || w != stored_element_bytes(x)) {
            ZV_ERROR("Slice: element types {} and {} cannot be moved", x->dtype, y->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        // The output keeps the data's extents on every axis not sliced.
        SliceCopy c{};
        c.src = static_cast<const uint8_t*>(x->data);
        c.dst = static_cast<uint8_t*>(y->data);
        c.x = &x->shape;
        c.width = w;
        // Built from the innermost axis outwards; after the loop xs and ys hold the total element
        // counts that the size checks need. On a cut axis the output uses its recorded extent,
        // which may exceed the rows a stepped cut copies.
        uint64_t xs = 1, ys = 1;
        for (int k = r - 1; k >= 0; --k) {
            c.xstride[k] = xs;
            c.ystride[k] = ys;
            c.cut[k] = by_axis[k];
            xs *= x->shape.dims[k];
            ys *= by_axis[k] ? y->shape.dims[k] : x->shape.dims[k];
        }
        if (const int rc = check_fits(y, ys * w, name())) return rc;
        if (const int rc = check_fits(x, xs * w, name())) return rc;
        c.last = 0;
        for (int k = 0; k < r; ++k)
            if (by_axis[k]) c.last = k;
        c.run(0, 0, 0);
        return 0;
    }

  private:
    // Reads one axis's parameters as shape inference does and checks that the rows lie inside the
    // data and fit the output.
    static int cut_axis(const Tensor* x, const Tensor* y, int a, int64_t start, int64_t end,
                        int64_t step, AxisCut& c) {
        const int64_t D = x->shape.dims[a];
        SliceRange range;
        if (!slice_range(D, start, end, step, &range)) return bad_slice("step 0", a);
        c.axis = a;
        c.start = range.start;
        c.step = range.step;
        // The end does not set the count here. With 10 source rows and start 3, an output of 4
        // rows takes rows 3 to 6, while one of 8 fails because 3 + 8 = 11 exceeds 10.
        if (range.step == 1) {
            // Step 1 takes as many rows as the output records.
            c.rows = y->shape.dims[a];
            if (c.start + static_cast<int64_t>(c.rows) > D)
                return bad_slice("rows run past the data on axis", a);
            return 0;
        }
        // For other steps the count comes from the range itself, and the output's extent is only
        // an upper limit.
        c.rows = range.rows;
        if (c.rows == 0) return bad_slice("empty range on axis", a);
        if (c.rows > y->shape.dims[a])
            return bad_slice("more rows than the output holds on axis", a);
        return 0;
    }

    // Data and output of different packs: groups of 8 channels, sliced on one axis, step 1.
    static int mixed_pack(const Tensor* x, Tensor* y, const AxisCut& c, int64_t n_axes) {
        if (n_axes != 1 || c.step != 1) {
            ZV_ERROR("Slice: data and output of different packs slice one axis with step 1 only");
            return ZVELA_NOT_SUPPORTED;
        }
        const int r = static_cast<int>(x->shape.rank);
        // Axes before the cut form separate blocks and axes after it form one row: 2x6x4 cut on
        // axis 1 has outer 2, D 6 and inner 4.
        const uint64_t outer = shape_count_range(&x->shape, 0, c.axis);
        const uint64_t inner = shape_count_range(&x->shape, c.axis + 1, r);
        const uint64_t D = x->shape.dims[c.axis];
        const uint64_t rows = y->shape.dims[c.axis];
        // Bytes of one group of 8 elements, the unit in which this path counts offsets.
        const uint64_t ex = dtype_width(x->dtype) * 8, ey = dtype_width(y->dtype) * 8;
        if (ex == 0 || ey == 0) return ZVELA_NOT_SUPPORTED;
        // Must precede the size check, where outer - 1 would wrap around in unsigned arithmetic.
        if (outer == 0) return 0;
        // The source is needed only up to the last row taken from the last block: with outer 2, D
        // 6, start 2 and 3 rows that is 6 + 2 + 3 = 11 rows, not 12.
        if (check_fits(x, ex * ((outer - 1) * D + c.start + rows) * inner, "Slice") != 0 ||
            check_fits(y, ey * outer * rows * inner, "Slice") != 0)
            return ZVELA_SHAPE_DISAGREES;
        const uint8_t* src = static_cast<const uint8_t*>(x->data);
        uint8_t* dst = static_cast<uint8_t*>(y->data);
        // One move per outer block: the output advances by the rows taken, the source by the full
        // extent D.
        const uint64_t bytes = ey * rows * inner;
        if (bytes)
            for (uint64_t j = 0; j < outer; ++j)
                std::memmove(dst + j * bytes, src + ex * (j * D + c.start) * inner, bytes);
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Slice)

}  // namespace zvela
