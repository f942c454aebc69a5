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

}  // namespace zvt
