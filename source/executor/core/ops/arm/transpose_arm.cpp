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

// The same permutation on the fewest axes: axes of size 1 are dropped, and input axes that stay
// next to each other in the same order in the output are merged into one. A (1, 0) swap of a
// matrix, a batched swap such as (0, 2, 1) or (0, 1, 3, 2), and any permutation that reduces to
// one of them thus reach the same kernel; every route moves the same elements to the same places.
struct ReducedPerm {
    int n = 0;
    int64_t dims[kMaxRank] = {};  // input order
    int32_t perm[kMaxRank] = {};  // output axis i is reduced input axis perm[i]
};

ReducedPerm reduce_perm(const uint32_t* d, const int32_t* perm, int n) {
    // Output order of the input axes longer than 1, renumbered among themselves.
    int32_t rank_of[kMaxRank] = {};
    int kept = 0;
    for (int a = 0; a < n; ++a) rank_of[a] = d[a] > 1 ? kept++ : -1;
    int32_t q[kMaxRank];
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (rank_of[perm[i]] >= 0) q[m++] = rank_of[perm[i]];
    int64_t kd[kMaxRank];
    for (int a = 0; a < n; ++a)
        if (rank_of[a] >= 0) kd[rank_of[a]] = d[a];
    // Runs of consecutive input axes in q become one axis; group g starts at input axis head[g].
    int32_t head[kMaxRank], group_of_axis[kMaxRank];
    int groups = 0;
    for (int i = 0; i < m; ++i)
        if (i == 0 || q[i] != q[i - 1] + 1) head[groups++] = q[i];
    ReducedPerm r;
    r.n = groups;
    // Number the groups in input order: a group's input position is its head's rank.
    for (int g = 0; g < groups; ++g) {
        int pos = 0;
        for (int h = 0; h < groups; ++h) pos += head[h] < head[g];
        group_of_axis[g] = pos;
    }
    int g = -1;
    for (int i = 0; i < m; ++i) {
        if (i == 0 || q[i] != q[i - 1] + 1) {
            ++g;
            r.perm[g] = group_of_axis[g];
            r.dims[group_of_axis[g]] = 1;
        }
        r.dims[group_of_axis[g]] *= kd[q[i]];
    }
    return r;
}

// Source is a x b blocks of k elements; block (i, j) goes to block (j, i) of the destination.
void block_transpose(uint8_t* dst, const uint8_t* src, int64_t a, int64_t b, int64_t k, size_t w) {
    const size_t bytes = static_cast<size_t>(k) * w;
    for (int64_t i = 0; i < a; ++i)
        for (int64_t j = 0; j < b; ++j)
            std::memmove(dst + (j * a + i) * bytes, src + (i * b + j) * bytes, bytes);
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
    auto copy = [&] { std::memmove(dst, src, static_cast<size_t>(count) * w); };

    // The 2-D kernels take 32-bit extents; larger tensors go through the general mapping.
    if (count <= INT32_MAX) {
        const ReducedPerm r = reduce_perm(d, perm, n);
        const int64_t* e = r.dims;
        if (r.n <= 1) return copy(), 0;
        if (r.n == 2) return slices_2d(1, e[0], e[1]), 0;  // (1, 0): the identity merged away
        if (perm_is(r.perm, r.n, {0, 2, 1})) return slices_2d(e[0], e[1], e[2]), 0;
        if (perm_is(r.perm, r.n, {1, 0, 2})) return slices_block(1, e[0], e[1], e[2]), 0;
        if (perm_is(r.perm, r.n, {0, 2, 1, 3})) return slices_block(e[0], e[1], e[2], e[3]), 0;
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
