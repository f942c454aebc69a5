// Scalar references for the operators that move elements: each names, for every output element,
// the source element (or piece and element) it comes from, or writes the expected output itself.
#pragma once

#include <cstring>
#include <vector>

#include "support/dims.h"
#include "support/model_builder.h"

namespace zvt {

// Pieces laid side by side along `axis` of `whole`: for each whole-tensor element, the piece
// holding it and that piece's own element index (Concat reads, Split writes these).
struct Placement {
    size_t piece;
    uint64_t index;
};

inline std::vector<Placement> place(const Dims& whole, const std::vector<Dims>& pieces, int axis) {
    std::vector<Placement> out;
    const auto ws = strides_of(whole);
    for (uint64_t flat = 0; flat < count_of(whole); ++flat) {
        std::vector<uint64_t> c(whole.size());
        for (size_t k = 0; k < whole.size(); ++k) c[k] = flat / ws[k] % whole[k];
        uint64_t start = 0;
        for (size_t p = 0; p < pieces.size(); ++p) {
            if (c[axis] < start + pieces[p][axis]) {
                const auto ps = strides_of(pieces[p]);
                uint64_t idx = 0;
                for (size_t k = 0; k < whole.size(); ++k)
                    idx += (k == static_cast<size_t>(axis) ? c[k] - start : c[k]) * ps[k];
                out.push_back({p, idx});
                break;
            }
            start += pieces[p][axis];
        }
    }
    return out;
}

// Per axis, the source rows in output order; an empty list takes every row.
using Rows = std::vector<std::vector<uint64_t>>;

inline Dims rows_dims(const Dims& x, const Rows& rows) {
    Dims y = x;
    for (size_t k = 0; k < x.size(); ++k)
        if (!rows[k].empty()) y[k] = static_cast<uint32_t>(rows[k].size());
    return y;
}

// Source element indices of a slice that takes rows[k] on axis k.
inline std::vector<uint64_t> rows_sources(const Dims& x, const Rows& rows) {
    const Dims y = rows_dims(x, rows);
    const auto xs = strides_of(x), ys = strides_of(y);
    std::vector<uint64_t> idx;
    for (uint64_t flat = 0; flat < count_of(y); ++flat) {
        uint64_t src = 0;
        for (size_t k = 0; k < x.size(); ++k) {
            const uint64_t c = flat / ys[k] % y[k];
            src += (rows[k].empty() ? c : rows[k][c]) * xs[k];
        }
        idx.push_back(src);
    }
    return idx;
}

// Source element of every output element when y repeats x over its trailing axes: each output
// coordinate taken modulo x's extent on the matching axis (Tile, Expand).
inline std::vector<uint64_t> repeat_sources(const Dims& x, const Dims& y) {
    const size_t k = y.size() - x.size();
    const auto xs = strides_of(x), ys = strides_of(y);
    std::vector<uint64_t> src;
    for (uint64_t flat = 0; flat < count_of(y); ++flat) {
        uint64_t off = 0;
        for (size_t a = 0; a < x.size(); ++a) off += flat / ys[k + a] % y[k + a] % x[a] * xs[a];
        src.push_back(off);
    }
    return src;
}

// Output element at coordinates c is the input element with c[i] on axis perm[i]; elements of
// w bytes.
inline Bytes permute(const Bytes& src, const Dims& in, const std::vector<int32_t>& perm, size_t w) {
    const size_t r = in.size();
    const auto in_stride = strides_of(in);
    Dims out(r);
    for (size_t i = 0; i < r; ++i) out[i] = in[perm[i]];
    Bytes dst(src.size());
    const uint64_t n = count_of(in);
    for (uint64_t o = 0; o < n; ++o) {
        uint64_t rest = o, from = 0;
        for (size_t i = r; i-- > 0;) {
            from += rest % out[i] * in_stride[perm[i]];
            rest /= out[i];
        }
        std::memcpy(&dst[o * w], &src[from * w], w);
    }
    return dst;
}

// Gather: for every outer position, every index (negative counts from the end) and every inner
// element, the source element.
inline std::vector<uint64_t> gather_sources(const Dims& x, int axis,
                                            const std::vector<int64_t>& idx) {
    const AxisSplit d = split_at(x, axis);
    const int64_t s = static_cast<int64_t>(d.extent);
    std::vector<uint64_t> src;
    for (uint64_t o = 0; o < d.outer; ++o)
        for (int64_t p : idx)
            for (uint64_t e = 0; e < d.inner; ++e)
                src.push_back((o * s + (p < 0 ? p + s : p)) * d.inner + e);
    return src;
}

// For every element of an index tensor of shape `i`, the element of x at the same coordinates
// but for `axis`, which the index value names (GatherElements reads, ScatterElements writes it).
inline std::vector<uint64_t> element_sources(const Dims& x, int axis, const Dims& i,
                                             const std::vector<int64_t>& idx) {
    const int rank = static_cast<int>(x.size());
    const int a = axis < 0 ? axis + rank : axis;
    const auto xs = strides_of(x), is = strides_of(i);
    std::vector<uint64_t> src;
    for (uint64_t p = 0; p < idx.size(); ++p) {
        uint64_t off = 0;
        for (int d = 0; d < rank; ++d) {
            const int64_t v = idx[p];
            const uint64_t coord =
                d == a ? static_cast<uint64_t>(v < 0 ? v + x[a] : v) : p / is[d] % i[d];
            off += coord * xs[d];
        }
        src.push_back(off);
    }
    return src;
}

// The slices of `axis` taken in `order` (source slice indices) inside every outer slice
// (ShuffleChannel on planes or on row elements).
inline std::vector<uint64_t> reorder_sources(const Dims& dims, size_t axis,
                                             const std::vector<uint64_t>& order) {
    const AxisSplit d = split_at(dims, static_cast<int>(axis));
    std::vector<uint64_t> src;
    for (uint64_t r = 0; r < d.outer; ++r)
        for (uint64_t o : order)
            for (uint64_t e = 0; e < d.inner; ++e) src.push_back((r * d.extent + o) * d.inner + e);
    return src;
}

// ReverseSequence: the first lens[b] steps of sequence b reversed, the other steps kept; batch
// on axis 0 and time on axis 1 when `batch_major`, the other way round otherwise.
inline std::vector<uint64_t> reverse_sequence_sources(const Dims& dims,
                                                      const std::vector<int64_t>& lens,
                                                      bool batch_major) {
    const uint64_t B = batch_major ? dims[0] : dims[1];
    const uint64_t T = batch_major ? dims[1] : dims[0];
    const uint64_t inner = count_of(dims) / (B * T);
    std::vector<uint64_t> src(count_of(dims));
    for (uint64_t b = 0; b < B; ++b)
        for (uint64_t t = 0; t < T; ++t) {
            const uint64_t from = t < uint64_t(lens[b]) ? lens[b] - 1 - t : t;
            for (uint64_t e = 0; e < inner; ++e) {
                const auto at = [&](uint64_t step) {
                    return (batch_major ? b * T + step : step * B + b) * inner + e;
                };
                src[at(t)] = at(from);
            }
        }
    return src;
}

// Index tensors against their data for GatherElements and ScatterElements: every axis, negative
// indices and fewer rows than the data.
struct ElementIndexCase {
    Dims x;
    int8_t axis;
    Dims i;
    std::vector<int64_t> idx;
};
inline const std::vector<ElementIndexCase>& element_index_cases() {
    static const std::vector<ElementIndexCase> cases = {
        {{3, 4}, 0, {2, 4}, {2, 0, 1, -1, 0, -3, 2, 1}},
        {{2, 3, 4}, -1, {2, 3, 2}, {3, 0, 1, 1, -1, 2, 0, 0, 3, 3, -4, 2}},
        {{2, 3, 2}, 1, {1, 4, 2}, {0, 2, 1, 1, -1, 0, 2, 2}},
    };
    return cases;
}

// Pad: per axis, output coordinate i maps to source i - begin, mirrored about the edges (mode 1,
// reflect) or clamped (mode 2, edge); constant positions (mode 0) take the fill. `p` holds the
// begins, then the ends.
template <class T>
std::vector<T> pad_reference(const Dims& x, const std::vector<T>& data,
                             const std::vector<int64_t>& p, uint8_t mode, T fill) {
    const size_t r = x.size();
    Dims y(r);
    size_t total = 1;
    for (size_t k = 0; k < r; ++k) total *= (y[k] = x[k] + p[k] + p[r + k]);
    std::vector<T> out(total);
    for (size_t o = 0; o < total; ++o) {
        size_t rest = o, src = 0, stride = 1;
        bool border = false;
        std::vector<int64_t> coord(r);
        for (size_t k = r; k-- > 0;) {
            coord[k] = static_cast<int64_t>(rest % y[k]);
            rest /= y[k];
        }
        for (size_t k = r; k-- > 0;) {
            const int64_t n = x[k];
            int64_t j = coord[k] - p[k];
            if (j < 0 || j >= n) {
                border = true;
                if (mode == 1) j = j < 0 ? -j : 2 * (n - 1) - j;
                if (mode == 2) j = j < 0 ? 0 : n - 1;
            }
            src += static_cast<size_t>(j) * stride;
            stride *= x[k];
        }
        out[o] = border && mode == 0 ? fill : data[src];
    }
    return out;
}

// Running sums of x along `axis`, in T's own arithmetic (integers wrap).
template <class T>
std::vector<T> cumsum_reference(const std::vector<T>& x, const Dims& dims, int axis, bool exclusive,
                                bool reverse) {
    const auto s = strides_of(dims);
    const uint64_t L = dims[axis], stride = s[axis];
    std::vector<T> y(x.size());
    for (uint64_t flat = 0; flat < x.size(); ++flat) {
        const uint64_t t = flat / stride % L;
        T sum = 0;
        for (uint64_t u = 0; u < L; ++u) {
            const bool in = reverse ? (exclusive ? u > t : u >= t) : (exclusive ? u < t : u <= t);
            if (in) sum = static_cast<T>(sum + x[flat + (u - t) * stride]);
        }
        y[flat] = sum;
    }
    return y;
}

}  // namespace zvt
