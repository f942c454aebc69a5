// Shape arithmetic the tests and their references share: element counts and row-major strides.
#pragma once

#include <cstdint>
#include <vector>

namespace zvt {

using Dims = std::vector<uint32_t>;

inline uint64_t count_of(const Dims& d) {
    uint64_t n = 1;
    for (uint32_t v : d) n *= v;
    return n;
}

// Row-major strides of a shape, in elements.
inline std::vector<uint64_t> strides_of(const Dims& dims) {
    std::vector<uint64_t> s(dims.size(), 1);
    for (size_t k = dims.size(); k-- > 1;) s[k - 1] = s[k] * dims[k];
    return s;
}

// A shape seen as [outer, extent, inner] around one axis (a negative axis counts from the end).
struct AxisSplit {
    uint64_t outer, extent, inner;
};
inline AxisSplit split_at(const Dims& x, int axis) {
    const int rank = static_cast<int>(x.size());
    const int a = axis < 0 ? axis + rank : axis;
    AxisSplit s{1, x[a], 1};
    for (int k = 0; k < a; ++k) s.outer *= x[k];
    for (int k = a + 1; k < rank; ++k) s.inner *= x[k];
    return s;
}

}  // namespace zvt
