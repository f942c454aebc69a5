/*
 * Reorders the axes of a tensor. init stores the record's permutation, infer_shape checks it
 * against the input's rank and permutes the extents, and forward passes the permutation to the
 * kernel. Both of these get it from effective_perm, so shape and data follow the same order, and
 * both need init to have set count_.
 */
#include <algorithm>

#include "attr_view.h"
#include "ops/arm/transpose_arm.h"
#include "registry.h"

namespace zvela {

// Attribute record: i32 perm count (0: reverse the axes), i32 perm[7], u32 unused.
class Transpose final : public zOperatorAPI {
  public:
    const char* name() const override { return "Transpose"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        const int32_t n = a.get<int32_t>(0);
        // The bound keeps the copy below inside perm_, and a negative count from becoming a huge
        // size in the record check.
        if (n < 0 || n > kMaxRank) {
            ZV_ERROR("Transpose: perm count {} outside 0..{}", n, kMaxRank);
            return ZVELA_BAD_ARGUMENT;
        }
        // Only the entries in use must be present: a count of 3 needs 16 bytes, a count of 0 just
        // the first 4.
        if (!a.require(4 + 4 * static_cast<size_t>(n), name())) return ZVELA_BAD_ARGUMENT;
        count_ = n;
        for (int i = 0; i < n; ++i) perm_[i] = a.get<int32_t>(4 + 4 * static_cast<size_t>(i));
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        const ShapeBlock& s = in[0]->shape;
        int32_t perm[kMaxRank];
        const int n = effective_perm(s.rank, perm);
        if (!is_axis_permutation(perm, n, s.rank)) {
            ZV_ERROR("Transpose: the permutation of {} entries does not permute {} axes", n,
                     s.rank);
            return ZVELA_BAD_ARGUMENT;
        }
        out[0]->shape.rank = static_cast<uint32_t>(n);
        // Output axis i takes its extent from input axis perm[i]: dims [2,3,4] with perm [0,2,1]
        // become [2,4,3].
        for (int i = 0; i < n; ++i) out[0]->shape.dims[i] = s.dims[perm[i]];
        out[0]->dtype = in[0]->dtype;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (node->n_in < 1 || node->n_out < 1 || count < node->n_in + 1)
            return ZVELA_WRONG_INPUT_COUNT;
        const Tensor* x = io[0];
        int32_t perm[kMaxRank];
        const int n = effective_perm(x->shape.rank, perm);
        return transpose_arm(x, io[node->n_in], perm, n);
    }

  private:
    // The model's permutation, or without one the axes of `rank` reversed. Computed per call, so
    // a shape query over other ranks leaves the pass's permutation alone.
    int effective_perm(uint32_t rank, int32_t* perm) const {
        // A stored permutation is returned whatever the rank, so the caller has to compare its
        // length with the rank.
        if (count_ != 0) {
            std::copy(perm_, perm_ + count_, perm);
            return count_;
        }
        // A rank too large for the caller's kMaxRank-sized array gives 0 entries instead of
        // writing past it.
        const int n = rank <= static_cast<uint32_t>(kMaxRank) ? static_cast<int>(rank) : 0;
        // Rank 3 gives 2, 1, 0.
        for (int i = 0; i < n; ++i) perm[i] = n - 1 - i;
        return n;
    }

    int count_;
    int32_t perm_[kMaxRank];
};

ZVELA_REGISTER_OPERATOR(Transpose)

}  // namespace zvela
