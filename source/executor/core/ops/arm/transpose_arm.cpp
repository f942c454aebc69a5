#include "ops/arm/transpose_arm.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "log.h"
#include "ops/arm/transpose2d.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

using Kernel2d = void (*)(void*, const void*, int32_t, int32_t);

Kernel2d kernel_for_width(size_t w) {
    switch (w) {
        case 1:
            return transpose2d_i8;
        case 2:
            return transpose2d_i16;
        case 4:
            return transpose2d_f32;
        default:
            return transpose2d_i64;
    }
}

bool perm_is(const int32_t* perm, int n, std::initializer_list<int32_t> p) {
    if (static_cast<int>(p.size()) != n) return false;
    int i = 0;
    for (int32_t v : p)
        if (perm[i++] != v) return false;
    return true;
}

// Source is a x b blocks of k elements; block (i, j) goes to block (j, i) of the destination.
void block_transpose(uint8_t* dst, const uint8_t* src, int64_t a, int64_t b, int64_t k, size_t w) {
    const size_t bytes = static_cast<size_t>(k) * w;
    for (int64_t i = 0; i < a; ++i)
        for (int64_t j = 0; j < b; ++j)
            std::memcpy(dst + (j * a + i) * bytes, src + (i * b + j) * bytes, bytes);
}

// Input element i goes to output element sum(coord_k * stride_k); the coordinates advance like
// an odometer, so no element needs a division.
template <class T>
void general_mapping(T* dst, const T* src, const uint32_t* dims, const int64_t* stride, int n,
                     int64_t count) {
    int64_t coord[kMaxRank] = {};
    int64_t off = 0;
    for (int64_t i = 0; i < count; ++i) {
        dst[off] = src[i];
        for (int k = n - 1; k >= 0; --k) {
            if (++coord[k] < dims[k]) {
                off += stride[k];
                break;
            }
            off -= stride[k] * (coord[k] - 1);
            coord[k] = 0;
        }
    }
}

void general(uint8_t* dst, const uint8_t* src, const uint32_t* dims, const int64_t* stride, int n,
             int64_t count, size_t w) {
    switch (w) {
        case 1:
            return general_mapping(dst, src, dims, stride, n, count);
        case 2:
            return general_mapping(reinterpret_cast<uint16_t*>(dst),
                                   reinterpret_cast<const uint16_t*>(src), dims, stride, n, count);
        case 4:
            return general_mapping(reinterpret_cast<uint32_t*>(dst),
                                   reinterpret_cast<const uint32_t*>(src), dims, stride, n, count);
        default:
            return general_mapping(reinterpret_cast<uint64_t*>(dst),
                                   reinterpret_cast<const uint64_t*>(src), dims, stride, n, count);
    }
}

}  // namespace

bool is_axis_permutation(const int32_t* perm, int n, uint32_t rank) {
    if (n < 0 || static_cast<uint32_t>(n) != rank || n > kMaxRank) return false;
    bool seen[kMaxRank] = {};
    for (int i = 0; i < n; ++i) {
        if (perm[i] < 0 || perm[i] >= n || seen[perm[i]]) return false;
        seen[perm[i]] = true;
    }
    return true;
}

int transpose_arm(const Tensor* x, Tensor* y, const int32_t* perm, int n) {
    if (!is_axis_permutation(perm, n, x->shape.rank)) {
        ZV_ERROR("Transpose: the permutation of {} entries does not permute the {} axes of {}", n,
                 x->shape.rank, x->name);
        return ZVELA_BAD_ARGUMENT;
    }
    if (n < 1 || n > 6) {
        ZV_ERROR("Transpose: {} axes are not supported", n);
        return -1;
    }
    const size_t w = dtype_width(x->dtype);
    if (w == 0) {
        ZV_ERROR("Transpose: element type {} is not supported", x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const int64_t count = static_cast<int64_t>(shape_count(&x->shape));
    if (static_cast<uint64_t>(count) > tensor_count(y)) {
        ZV_ERROR("Transpose: output {} holds {} elements, {} needed", y->name, tensor_count(y),
                 count);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (count == 0) return 0;

    const uint32_t* d = x->shape.dims;
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    const Kernel2d k2d = kernel_for_width(w);
    // Slices of e elements, each through the 2-D kernel or the block transpose.
    auto slices_2d = [&](int64_t s, int64_t rows, int64_t cols) {
        const int64_t e = rows * cols;
        for (int64_t i = 0; i < s; ++i)
            k2d(dst + i * e * w, src + i * e * w, static_cast<int32_t>(rows),
                static_cast<int32_t>(cols));
    };
    auto slices_block = [&](int64_t s, int64_t a, int64_t b, int64_t k) {
        const int64_t e = a * b * k;
        for (int64_t i = 0; i < s; ++i)
            block_transpose(dst + i * e * w, src + i * e * w, a, b, k, w);
    };
    auto copy = [&] { std::memcpy(dst, src, static_cast<size_t>(count) * w); };

    // The 2-D kernels take 32-bit extents; larger tensors go through the general mapping.
    switch (count <= INT32_MAX ? n : 0) {
        case 1:
            return copy(), 0;
        case 2:
            if (perm_is(perm, n, {0, 1})) return copy(), 0;
            break;
        case 3:
            if (perm_is(perm, n, {0, 2, 1})) return slices_2d(d[0], d[1], d[2]), 0;
            if (perm_is(perm, n, {1, 0, 2})) return slices_block(1, d[0], d[1], d[2]), 0;
            if (perm_is(perm, n, {1, 2, 0})) return slices_2d(1, d[0], int64_t(d[1]) * d[2]), 0;
            break;
        case 4:
            if (perm_is(perm, n, {0, 1, 3, 2}))
                return slices_2d(int64_t(d[0]) * d[1], d[2], d[3]), 0;
            if (perm_is(perm, n, {0, 2, 3, 1}))
                return slices_2d(d[0], d[1], int64_t(d[2]) * d[3]), 0;
            if (perm_is(perm, n, {0, 3, 1, 2}))
                return slices_2d(d[0], int64_t(d[1]) * d[2], d[3]), 0;
            if (perm_is(perm, n, {0, 2, 1, 3})) return slices_block(d[0], d[1], d[2], d[3]), 0;
            if (perm_is(perm, n, {1, 0, 2, 3}))
                return slices_block(1, d[0], d[1], int64_t(d[2]) * d[3]), 0;
            break;
        case 5:
            if (perm_is(perm, n, {0, 2, 1, 3, 4}))
                return slices_block(d[0], d[1], d[2], int64_t(d[3]) * d[4]), 0;
            break;
        default:
            break;
    }

    // Output strides of the permuted shape, row-major, 0 on axes of size 1; X axis perm[i]
    // advances Y by the stride of Y axis i.
    ShapeBlock ys{};
    ys.rank = static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i) ys.dims[i] = d[perm[i]];
    const ShapeBlock s = broadcast_strides(&ys);
    int64_t stride[kMaxRank] = {};
    for (int i = 0; i < n; ++i) stride[perm[i]] = s.dims[i];
    general(dst, src, d, stride, n, count, w);
    return 0;
}

}  // namespace zvela
