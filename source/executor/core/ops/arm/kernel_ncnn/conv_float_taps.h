// The tap offsets of the general direct kernels: for ky < kernel_h and kx < kernel_w in row-major
// order, ky * row_step + kx * col_step, in stored elements of the input plane. Kept in a table on
// the stack; a window too large for it (beyond any model's 32 x 32) is walked row by row instead,
// in the same order.
#pragma once

#include <cstdint>

namespace zvela {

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
