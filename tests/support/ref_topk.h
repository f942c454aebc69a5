// Scalar reference for a sorted TopK: along `axis`, the k largest (or smallest) values in order,
// ties ranked by index as the operator's heap ranks them (the larger index first when largest).
#pragma once

#include <algorithm>
#include <numeric>
#include <vector>

#include "support/dims.h"

namespace zvt {

struct TopKResult {
    std::vector<float> values;
    std::vector<int64_t> indices;
};

inline TopKResult topk_reference(const std::vector<float>& v, const Dims& x, int axis, int64_t k,
                                 bool largest) {
    const AxisSplit d = split_at(x, axis);
    const uint64_t outer = d.outer, n = d.extent, inner = d.inner;
    TopKResult r;
    r.values.resize(outer * k * inner);
    r.indices.resize(r.values.size());
    for (uint64_t o = 0; o < outer; ++o)
        for (uint64_t j = 0; j < inner; ++j) {
            std::vector<int64_t> t(n);
            std::iota(t.begin(), t.end(), 0);
            auto at = [&](int64_t q) { return v[(o * n + q) * inner + j]; };
            std::sort(t.begin(), t.end(), [&](int64_t p, int64_t q) {
                if (at(p) != at(q)) return largest ? at(p) > at(q) : at(p) < at(q);
                return largest ? p > q : p < q;
            });
            for (int64_t p = 0; p < k; ++p) {
                r.values[(o * k + p) * inner + j] = at(t[p]);
                r.indices[(o * k + p) * inner + j] = t[p];
            }
        }
    return r;
}

}  // namespace zvt
