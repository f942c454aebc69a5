/*
 * Builds an output that holds its input repeated a given number of times on each axis. infer_shape
 * multiplies the extents by the repeats; forward checks the repeats against both tensors, fills a
 * TileCopy with extents, repeats and strides, and lets its recursion do the copying. Nothing is
 * kept between calls, so each forward reads the repeats afresh.
 */
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {
namespace {

// Tiles float32 or int64 data of w-byte elements. Each axis first lays out the input's slices
// (recursively tiled) and then repeats that block, so later copies read only what is written.
struct TileCopy {
    const uint8_t* src;
    uint8_t* dst;
    int rank;
    uint64_t w;
    uint64_t in_dims[kMaxRank], reps[kMaxRank];
    uint64_t in_stride[kMaxRank], out_stride[kMaxRank];

    // Offsets and strides count elements and are scaled by w only at the copy. For data [2,3] with
    // repeats [2,2], each row of 3 is written and doubled to 6, the second row starting at element
    // 6; then the 12 elements of both rows are copied once more to element 12, giving [4,6].
    void run(int a, uint64_t xoff, uint64_t yoff) const {
        const uint64_t n = in_dims[a];
        if (a == rank - 1) {
            // The output may sit partly over the data.
            std::memmove(dst + yoff * w, src + xoff * w, n * w);
        } else {
            for (uint64_t i = 0; i < n; ++i)
                run(a + 1, xoff + i * in_stride[a], yoff + i * out_stride[a]);
        }
        // Bytes of one tile of this axis in the output, with the deeper repeats already included
        // because out_stride comes from the output's extents.
        const uint64_t block = n * out_stride[a] * w;
        // The first copy is already in place, so q starts at 1; the blocks do not overlap, which
        // memcpy requires.
        for (uint64_t q = 1; q < reps[a]; ++q)
            std::memcpy(dst + yoff * w + q * block, dst + yoff * w, block);
    }
};

}  // namespace

// Repeats its data along every axis. Inference reads the repeats from a published list; forward
// reads the repeats tensor and requires the model's output to be the input times the repeats.
class Tile final : public zOperatorAPI {
  public:
    const char* name() const override { return "Tile"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const ShapeBlock& x = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        int32_t reps[kMaxRank];
        const int n = published_list(in[1], reps);
        // There must be one repeat per axis; any other count is reported as a mismatch.
        if (n != static_cast<int>(x.rank)) return bad_repeats(n, x.rank);
        ShapeBlock s = x;
        for (int d = 0; d < n; ++d) {
            if (reps[d] < 0) return bad_repeats(reps[d], x.rank);
            s.dims[d] = x.dims[d] * static_cast<uint32_t>(reps[d]);
        }
        out[0]->shape = s;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 2)) return ZVELA_WRONG_INPUT_COUNT;
        const Tensor* x = io[0];
        const Tensor* r = io[1];
        Tensor* y = io[node->n_in];
        if (x->dtype != kFloat32 && x->dtype != kInt64) {
            ZV_ERROR("Tile: element type {} not supported", x->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        const int rank = static_cast<int>(x->shape.rank);
        const int64_t n = index_list_length(r);
        if (n < 0) {
            ZV_ERROR("Tile: repeats must be an int32 or int64 tensor");
            return ZVELA_NOT_SUPPORTED;
        }
        // The rank limit protects TileCopy's arrays, which hold kMaxRank entries.
        if (n != rank || rank > kMaxRank || y->shape.rank != x->shape.rank)
            return bad_repeats(n, x->shape.rank);
        TileCopy c{};
        c.rank = rank;
        c.w = dtype_width(x->dtype);
        for (int d = 0; d < rank; ++d) {
            const int64_t rep = index_at(r, d);
            c.in_dims[d] = x->shape.dims[d];
            c.reps[d] = static_cast<uint64_t>(rep);
            // The product is taken in 64 bits, so it cannot wrap into a false match with the
            // 32-bit output extent.
            if (rep < 0 || c.in_dims[d] * c.reps[d] != y->shape.dims[d]) {
                ZV_ERROR("Tile: output extent {} on axis {} is not {} x {}", y->shape.dims[d], d,
                         c.in_dims[d], rep);
                return ZVELA_SHAPE_DISAGREES;
            }
        }
        const uint64_t in_n = shape_count(&x->shape), out_n = shape_count(&y->shape);
        if (const int rc = check_fits(x, in_n * c.w, name())) return rc;
        if (const int rc = check_fits(y, out_n * c.w, name())) return rc;
        // A zero extent or zero repeat ends here. run relies on this, since it writes the first
        // copy without looking at the repeat count.
        if (out_n == 0) return 0;
        c.src = static_cast<const uint8_t*>(x->data);
        c.dst = static_cast<uint8_t*>(y->data);
        // A scalar has no last axis for run to stop at, so its one element is copied directly.
        if (rank == 0) {
            std::memcpy(c.dst, c.src, c.w);
            return 0;
        }
        uint64_t xs = 1, ys = 1;
        // Strides build up from the last axis: input [2,3] gives 3 and 1, output [4,6] gives 6 and
        // 1.
        for (int d = rank - 1; d >= 0; --d) {
            c.in_stride[d] = xs;
            c.out_stride[d] = ys;
            xs *= c.in_dims[d];
            ys *= y->shape.dims[d];
        }
        c.run(0, 0, 0);
        return 0;
    }

  private:
    static int bad_repeats(int64_t n, uint32_t rank) {
        ZV_ERROR("Tile: repeats {} do not match data of rank {}", n, rank);
        return ZVELA_SHAPE_DISAGREES;
    }
};

ZVELA_REGISTER_OPERATOR(Tile)

}  // namespace zvela
