// Naive references of the reductions and the index searches, in double, over any axis subset.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zvt {

// Output index of each input element when the axes flagged in `reduced` are folded away
// (row-major over the kept axes in ascending order), and the output element count.
inline std::vector<uint64_t> reduce_map(const std::vector<uint32_t>& dims,
                                        const std::vector<bool>& reduced, uint64_t* out_count) {
    uint64_t total = 1, kept = 1;
    for (size_t i = 0; i < dims.size(); ++i) {
        total *= dims[i];
        if (!reduced[i]) kept *= dims[i];
    }
    std::vector<uint64_t> map(total);
    std::vector<uint32_t> idx(dims.size(), 0);
    for (uint64_t e = 0; e < total; ++e) {
        uint64_t o = 0;
        for (size_t i = 0; i < dims.size(); ++i)
            if (!reduced[i]) o = o * dims[i] + idx[i];
        map[e] = o;
        for (size_t i = dims.size(); i-- > 0;) {
            if (++idx[i] < dims[i]) break;
            idx[i] = 0;
        }
    }
    *out_count = kept;
    return map;
}

// The ten reductions by op-type name, in double; the slice's values in input order.
inline double ref_fold(const std::string& op, const std::vector<double>& v) {
    double r = 0;
    if (op == "ReduceMax" || op == "ReduceMin") {
        r = v[0];
        for (double x : v) r = op == "ReduceMax" ? std::max(r, x) : std::min(r, x);
        return r;
    }
    if (op == "ReduceProd") {
        r = 1;
        for (double x : v) r *= x;
        return r;
    }
    if (op == "ReduceLogSumExp") {
        double m = v[0];
        for (double x : v) m = std::max(m, x);
        for (double x : v) r += std::exp(x - m);
        return m + std::log(r);
    }
    for (double x : v) {
        if (op == "ReduceSumSquare" || op == "ReduceL2")
            r += x * x;
        else if (op == "ReduceL1")
            r += std::fabs(x);
        else
            r += x;
    }
    if (op == "ReduceMean") return r / double(v.size());
    if (op == "ReduceLogSum") return std::log(r);
    if (op == "ReduceL2") return std::sqrt(r);
    return r;
}

// Per output element: the slice's values, and the sum of their magnitudes (for the tolerance).
inline std::vector<std::vector<double>> reduce_slices(const std::vector<float>& x,
                                                      const std::vector<uint32_t>& dims,
                                                      const std::vector<bool>& reduced) {
    uint64_t kept = 0;
    const std::vector<uint64_t> map = reduce_map(dims, reduced, &kept);
    std::vector<std::vector<double>> s(kept);
    for (uint64_t e = 0; e < map.size(); ++e) s[map[e]].push_back(x[e]);
    return s;
}

// Index of the extreme along `axis` per output element, by a plain scan.
template <class T>
std::vector<int64_t> ref_arg(const std::vector<T>& x, const std::vector<uint32_t>& dims,
                             size_t axis, bool smallest, bool last) {
    uint64_t outer = 1, inner = 1;
    for (size_t i = 0; i < axis; ++i) outer *= dims[i];
    for (size_t i = axis + 1; i < dims.size(); ++i) inner *= dims[i];
    const uint64_t n = dims[axis];
    std::vector<int64_t> out(outer * inner);
    for (uint64_t o = 0; o < outer; ++o)
        for (uint64_t i = 0; i < inner; ++i) {
            int64_t best = 0;
            for (uint64_t k = 1; k < n; ++k) {
                const T v = x[(o * n + k) * inner + i], b = x[(o * n + uint64_t(best)) * inner + i];
                if (smallest ? v < b : v > b) best = int64_t(k);
                if (last && v == b) best = int64_t(k);
            }
            out[o * inner + i] = best;
        }
    return out;
}

}  // namespace zvt
