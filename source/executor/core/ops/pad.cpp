/*
 * Extends each axis of input 0 by a begin and an end amount taken from input 1. Shape inference
 * can size the output only when those amounts are already published, and otherwise reports
 * ZVELA_NOT_SUPPORTED. Forward reads the amounts again from the tensor, checks them against the
 * real output shape and the buffers, and then calls pad_arm with the mode from the first attribute
 * byte and one fill element.
 */
#include "ops/arm/pad.h"

#include <cstdio>
#include <cstring>

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class Pad final : public zOperatorAPI {
  public:
    const char* name() const override { return "Pad"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        return a.require(1, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    // The output is X grown by the pads when a shape computation published them; otherwise the
    // extents are only known at forward.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const TensorDesc* x = in[0];
        // Set before the early returns, so a ZVELA_NOT_SUPPORTED result still leaves X's shape and
        // element type in the descriptor.
        out[0]->shape = x->shape;
        out[0]->dtype = x->dtype;
        out[0]->values = nullptr;
        out[0]->values_known = 0;
        if (n_in < 2) return ZVELA_NOT_SUPPORTED;
        const TensorDesc* p = in[1];
        const uint32_t rank = x->shape.rank;
        // A published list holds at most eight entries.
        if (!p->values || !p->values_known || p->shape.rank != 1 || rank == 0 ||
            p->shape.dims[0] != 2 * rank || p->shape.dims[0] > 8)
            return ZVELA_NOT_SUPPORTED;
        // All begin amounts come first, then all end amounts. For X of (4, 5) and pads {1, 0, 2,
        // 3} the output is (4 + 1 + 2, 5 + 0 + 3) = (7, 8).
        for (uint32_t k = 0; k < rank; ++k) {
            const int32_t b = p->values[k], e = p->values[rank + k];
            if (b < 0 || e < 0) return ZVELA_BAD_ARGUMENT;
            out[0]->shape.dims[k] =
                x->shape.dims[k] + static_cast<uint32_t>(b) + static_cast<uint32_t>(e);
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // Two or three inputs plus one output.
        if (count != 3 && count != 4) return -1;
        if (!node || node->n_in < 2 || node->n_in > 3 || node->n_out < 1 ||
            count < node->n_in + node->n_out)
            return -1;
        const Tensor* x = io[0];
        Tensor* y = io[node->n_in];
        const uint32_t rank = x->shape.rank;
        if (rank < 1 || rank > 5) {
            std::printf("dim < 4 support only.");
            std::fflush(stdout);
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
        }
        const uint64_t w = dtype_width(x->dtype);
        // The widest accepted element is 8 bytes, which is also the size of the fill buffer, so
        // the copy of the constant below cannot overrun it.
        if (w != 1 && w != 2 && w != 4 && w != 8) {
            ZV_ERROR("Pad: element type {} is not supported", x->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        int64_t pads[2 * kMaxRank];
        // The amounts are validated against both shapes first; the two checks after it compare the
        // byte sizes of X and Y with their tensors.
        if (const int rc = read_pads(io[1], x, y, AttrView(node).get<uint8_t>(0), pads)) return rc;
        if (const int rc = check_fits(x, shape_count(&x->shape) * w, name())) return rc;
        if (const int rc = check_fits(y, shape_count(&y->shape) * w, name())) return rc;

        // Stays zero when the third input is absent or has no elements.
        uint8_t fill[8] = {};
        if (node->n_in == 3 && shape_count(&io[2]->shape) > 0) {
            // The constant is one element of X's type.
            if (const int rc = check_fits(io[2], w, name())) return rc;
            std::memcpy(fill, io[2]->data, w);
        }
        return pad_arm(x, pads, y, AttrView(node).get<uint8_t>(0), fill);
    }

  private:
    // 2 x rank amounts, none negative, X's extent plus both amounts equal to Y's on every axis,
    // and mirrors no wider than the extent minus one (edge copies need one element).
    int read_pads(const Tensor* p, const Tensor* x, const Tensor* y, uint8_t mode,
                  int64_t* pads) const {
        const uint32_t rank = x->shape.rank;
        const int64_t n = index_count(p);
        if (n < 0) {
            ZV_ERROR("Pad: pads must be int64 or int32 values");
            return ZVELA_BAD_ARGUMENT;
        }
        if (n != 2 * static_cast<int64_t>(rank)) {
            ZV_ERROR("Pad: {} pad values for rank {}", n, rank);
            return ZVELA_SHAPE_DISAGREES;
        }
        for (uint32_t k = 0; k < 2 * rank; ++k) {
            // Only the low 32 bits of each amount count.
            pads[k] = static_cast<int32_t>(static_cast<uint64_t>(index_at(p, k)) & 0xFFFFFFFFu);
            // A low half of 0xFFFFFFFF reads as -1 and is refused here. The unsigned casts further
            // down depend on no negative amount getting through. The remainder k % rank turns the
            // position of an end amount back into its axis.
            if (pads[k] < 0) {
                ZV_ERROR("Pad: negative pad {} on axis {}", pads[k], k % rank);
                return ZVELA_BAD_ARGUMENT;
            }
        }
        // Must come before the loop below, which reads Y's dimensions by X's axis numbers.
        if (y->shape.rank != rank) {
            ZV_ERROR("Pad: output rank {} differs from input rank {}", y->shape.rank, rank);
            return ZVELA_SHAPE_DISAGREES;
        }
        for (uint32_t k = 0; k < rank; ++k) {
            const uint64_t d = x->shape.dims[k];
            const uint64_t b = static_cast<uint64_t>(pads[k]),
                           e = static_cast<uint64_t>(pads[rank + k]);
            // The sum is taken in 64 bits, so it cannot wrap around and match by accident.
            if (d + b + e != y->shape.dims[k]) {
                ZV_ERROR("Pad: axis {}: {} + {} + {} != {}", k, d, b, e, y->shape.dims[k]);
                return ZVELA_SHAPE_DISAGREES;
            }
            // A mirror does not repeat the border element, so an extent of 4 allows at most 3 on
            // either side. Writing b + 1 > d instead of b > d - 1 avoids unsigned wrap-around at d
            // = 0, and an axis without padding passes at any extent.
            const bool bad_mirror = mode == kPadReflect && (b + 1 > d || e + 1 > d) && (b || e);
            // Edge copies may be of any width as long as there is an element to repeat.
            const bool bad_edge = mode == kPadEdge && d == 0 && (b || e);
            if (bad_mirror || bad_edge) {
                ZV_ERROR("Pad: axis {} of extent {} cannot give pads {} and {}", k, d, b, e);
                return ZVELA_SHAPE_DISAGREES;
            }
        }
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Pad)

}  // namespace zvela
