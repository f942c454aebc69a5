// The element-pack-1 sgemm core computed output by output in the order its register tiles add:
// a column of an 8- or 4-wide tile is one fused chain from the bias; a single column takes four
// partial sums by reduction index mod 4, then the bias, then the last terms. The same bits as
// the kernels, from plain loops.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

// Width of the tile (or weight block) that index i falls in when n items are cut into 8s, one 4,
// then ones.
inline int pack1_cut_width(int i, int n) {
    const int eights = n / 8 * 8;
    if (i < eights) return 8;
    return n % 8 >= 4 && i < eights + 4 ? 4 : 1;
}

// m: [nn][size] (row n = input channel q, tap k at n = q maxk + k); w: [outch][nn]; bias or null.
// Answers [outch][size].
inline std::vector<float> ref_sgemm_pack1(const std::vector<float>& m, const std::vector<float>& w,
                                          const float* bias, int size, int outch, int nn) {
    std::vector<float> out(size_t(outch) * size);
    const int whole = nn / 4 * 4;
    for (int p = 0; p < outch; ++p)
        for (int j = 0; j < size; ++j) {
            const float b = bias ? bias[p] : 0.0f;
            auto term = [&](int n, float acc) {
                return std::fma(m[size_t(n) * size + j], w[size_t(p) * nn + n], acc);
            };
            float acc;
            int n = 0;
            if (pack1_cut_width(j, size) >= 4) {
                acc = b;
            } else {
                float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (; n < whole; ++n) s[n % 4] = term(n, s[n % 4]);
                const float sum = (s[0] + s[1]) + (s[2] + s[3]);
                // A block of 8 or 4 channels with no whole step keeps its bias as it is.
                acc = pack1_cut_width(p, outch) == 1 || nn >= 4 ? b + sum : b;
            }
            for (; n < nn; ++n) acc = term(n, acc);
            out[size_t(p) * size + j] = acc;
        }
    return out;
}

}  // namespace zvt
