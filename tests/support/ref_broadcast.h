// Scalar references for numpy-style broadcasting, written per output element, and a table of
// two-operand broadcast shapes.
#pragma once

#include <algorithm>
#include <vector>

#include "support/dims.h"

namespace zvt {

// The broadcast shape of two shapes that broadcast: trailing axes aligned, an extent of 1
// repeats, and an empty extent on either side makes that axis empty.
inline Dims broadcast_dims(const Dims& a, const Dims& b) {
    const size_t r = std::max(a.size(), b.size());
    Dims out(r);
    for (size_t k = 0; k < r; ++k) {
        const uint32_t x = k + a.size() >= r ? a[k + a.size() - r] : 1;
        const uint32_t y = k + b.size() >= r ? b[k + b.size() - r] : 1;
        out[k] = (x == 0 || y == 0) ? 0 : std::max(x, y);
    }
    return out;
}

// Offset in an operand of shape `d` of element i of the broadcast shape `out`.
inline uint64_t broadcast_offset(const Dims& d, const Dims& out, uint64_t i) {
    uint64_t rest = i, off = 0, stride = 1;
    for (size_t k = out.size(); k-- > 0;) {
        const uint64_t c = rest % out[k];
        rest /= out[k];
        const size_t back = out.size() - k;
        if (back > d.size()) continue;
        const uint32_t e = d[d.size() - back];
        off += (e == 1 ? 0 : c) * stride;
        stride *= e;
    }
    return off;
}

// out[i] = f(a[...], b[...]) over the broadcast shape `out`, operand a always first.
template <class T, class F>
auto broadcast_reference(const std::vector<T>& a, const Dims& da, const std::vector<T>& b,
                         const Dims& db, const Dims& out, F f) {
    std::vector<decltype(f(a[0], b[0]))> r(count_of(out));
    for (uint64_t i = 0; i < r.size(); ++i)
        r[i] = f(a[broadcast_offset(da, out, i)], b[broadcast_offset(db, out, i)]);
    return r;
}

// out[i] = c[...] ? x[...] : y[...] over the broadcast shape `out` (any non-zero byte selects x).
template <class T>
std::vector<T> broadcast_select(const std::vector<uint8_t>& c, const Dims& dc,
                                const std::vector<T>& x, const Dims& dx, const std::vector<T>& y,
                                const Dims& dy, const Dims& out) {
    std::vector<T> r(count_of(out));
    for (uint64_t i = 0; i < r.size(); ++i)
        r[i] = c[broadcast_offset(dc, out, i)] ? x[broadcast_offset(dx, out, i)]
                                               : y[broadcast_offset(dy, out, i)];
    return r;
}

struct BroadcastCase {
    Dims a, b, out;
};

// Two-operand shapes: repeats on either side, scalars, tails that are not multiples of 4, the
// largest rank and an empty extent.
inline const std::vector<BroadcastCase>& broadcast_cases() {
    static const std::vector<BroadcastCase> cases = {
        {{3}, {2, 3}, {2, 3}},
        {{2, 1}, {1, 3}, {2, 3}},
        {{2, 3}, {2, 1}, {2, 3}},
        {{}, {4}, {4}},
        {{5}, {}, {5}},
        {{}, {}, {}},
        {{4, 1, 3}, {4, 5, 3}, {4, 5, 3}},
        {{1, 3, 1}, {2, 3, 4}, {2, 3, 4}},
        {{2, 2}, {1, 1, 2}, {1, 2, 2}},
        {{37}, {1}, {37}},
        {{1, 2, 1, 3, 1, 2, 1}, {2, 1, 3, 1, 2, 1, 2}, {2, 2, 3, 3, 2, 2, 2}},
        {{2, 0, 3}, {1, 1, 3}, {2, 0, 3}},
    };
    return cases;
}

}  // namespace zvt
