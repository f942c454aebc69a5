// Random test data: float vectors drawn uniformly from [lo, hi) by a seeded mt19937, so a case
// is the same on every build and every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zvt {

inline std::vector<float> random_values(size_t n, float lo, float hi, uint32_t seed = 7) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = u(g);
    return v;
}

}  // namespace zvt
