// What the element-pack-1 and mixed-pack direct kernels share: the bias data, plane steps, and
// the tap offsets of the general kernels.
//
// The tap offsets of the general direct kernels: for ky < kernel_h and kx < kernel_w in row-major
// order, ky * row_step + kx * col_step, in stored elements of the input plane. Kept in a table on
// the stack; a window too large for it (beyond any model's 32 x 32) is walked row by row instead,
// in the same order.
#pragma once

#include <cstdint>

#include "channel_layout.h"
#include "zvela_types.h"

namespace zvela {

// The bias floats, or null for no bias (a null record or a null data pointer).
inline const float* bias_floats(const Tensor* bias) {
    return bias ? static_cast<const float*>(bias->data) : nullptr;
}

// Stored elements from one channel plane of a rank-4 channel-aligned view to the next.
inline uint64_t view_plane_step(const Tensor* t) {
    return aligned_cstep(t->shape.dims[3], t->shape.dims[2], t->elem_size);
}

class TapOffsets {
  public:
    static constexpr int32_t kTableTaps = 1024;

    TapOffsets(int32_t kernel_w, int32_t kernel_h, int64_t row_step, int64_t col_step)
        : kw_(kernel_w), kh_(kernel_h), row_(row_step), col_(col_step) {
        const int64_t n = int64_t(kernel_w) * kernel_h;
        in_table_ = n <= kTableTaps;
        if (!in_table_) return;
        int32_t k = 0;
        for (int32_t ky = 0; ky < kh_; ++ky)
            for (int32_t kx = 0; kx < kw_; ++kx) off_[k++] = int32_t(ky * row_ + kx * col_);
    }

    int64_t taps() const { return int64_t(kw_) * kh_; }

    // f(tap index, offset) for every tap in order.
    template <class F>
    void each(F&& f) const {
        if (in_table_) {
            const int32_t n = int32_t(taps());
            for (int32_t k = 0; k < n; ++k) f(k, int64_t(off_[k]));
            return;
        }
        int64_t k = 0;
        for (int32_t ky = 0; ky < kh_; ++ky)
            for (int32_t kx = 0; kx < kw_; ++kx) f(k++, ky * row_ + kx * col_);
    }

  private:
    int32_t kw_, kh_;
    int64_t row_, col_;
    bool in_table_ = false;
    int32_t off_[kTableTaps];
};

}  // namespace zvela
