// Helpers for tests of the operators that move elements: distinct element patterns of any width
// and expected outputs built from lists of source element indices.
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "support/dims.h"
#include "support/runner.h"

namespace zvt {

// n elements of w bytes; the elements differ from each other while n stays below 2^(8w), since
// multiplying by an odd constant is a bijection modulo every power of two.
inline Bytes pattern(uint64_t n, size_t w, uint32_t salt = 0) {
    Bytes b(n * w);
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t v = (k + 1 + salt * 977ull) * 0x9E3779B97F4A7C15ull;
        for (size_t j = 0; j < w; ++j)
            b[k * w + j] = static_cast<uint8_t>((v >> (8 * (j % 8))) + j / 8);
    }
    return b;
}

// The elements of `src` (w bytes each) at the given indices, in order.
inline Bytes pick(const Bytes& src, size_t w, const std::vector<uint64_t>& idx) {
    Bytes out;
    for (uint64_t i : idx) out.insert(out.end(), src.begin() + i * w, src.begin() + (i + 1) * w);
    return out;
}

inline TensorData raw_tensor(std::vector<uint32_t> dims, uint32_t dtype, Bytes data) {
    TensorData t;
    t.dims = std::move(dims);
    t.dtype = dtype;
    t.data = std::move(data);
    return t;
}

template <class T>
Bytes bytes_of(const std::vector<T>& v) {
    Bytes b(v.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

inline Bytes i64_bytes(const std::vector<int64_t>& v) { return bytes_of(v); }

}  // namespace zvt

// A failing forward is fatal in the executor. The log goes to standard output, which the death
// test does not see, so the child sends it to standard error first. Use it in *DeathTest suites
// only: the cross build leaves those out, since forked children never finish under qemu-user.
#define ZVT_EXPECT_ABORT(statement, message)              \
    do {                                                  \
        EXPECT_EXIT(                                      \
            {                                             \
                dup2(2, 1);                               \
                statement;                                \
            },                                            \
            ::testing::KilledBySignal(SIGABRT), message); \
    } while (0)
