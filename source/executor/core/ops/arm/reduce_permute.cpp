/*
 * Works out which axes a reduction folds and, for slices not already in a usable order, rearranges
 * the tensor. reduce_axes resolves and validates the axis list, then derives the counts and the
 * layout flags that let a caller skip the copy. The permute template resolves the list again
 * without those checks, builds an axis order with the reduced axes first, and fills the scratch
 * front to back while an odometer tracks the matching source offset.
 */
#include "ops/arm/reduce_permute.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zvela {

int reduce_axes(const ShapeBlock& shape, const int32_t* axes, int32_t count, ReduceAxes* out) {
    const int32_t rank = static_cast<int32_t>(shape.rank);
    // A scalar has rank 0 yet may still name one axis, 0 or -1, hence a limit of at least 1.
    if (rank > kMaxRank || count > std::max(rank, 1)) return ZVELA_BAD_ARGUMENT;
    for (int32_t i = 0; i < kMaxRank; ++i) out->reduced[i] = count == 0 && i < rank;
    for (int32_t k = 0; k < count && rank > 0; ++k) {
        const int32_t a = axes[k] < 0 ? axes[k] + rank : axes[k];
        // For rank 3, {2, -1} resolves to axis 2 twice and is refused. permute needs distinct
        // axes, since a repeat would give perm more than r entries.
        if (a < 0 || a >= rank || out->reduced[a]) return ZVELA_AXIS_OUT_OF_RANGE;
        out->reduced[a] = true;
    }
    if (rank == 0 && count > 0 && axes[0] != 0 && axes[0] != -1) return ZVELA_AXIS_OUT_OF_RANGE;
    int64_t total = 1, red = 1;
    for (int32_t i = 0; i < rank; ++i) {
        total *= shape.dims[i];
        if (out->reduced[i]) red *= shape.dims[i];
    }
    out->reduced_count = red;
    out->kept = red == 0 ? 0 : total / red;
    // Nothing moves when every reduced axis comes before every kept one; the slices are
    // contiguous when every kept axis comes before every reduced one.
    bool seen_kept = false, seen_reduced = false;
    // An axis of extent 1 clears neither flag, as it has a single index: [2, 1, 4] over axes {0,
    // 2} stays trailing, with one slice of 8.
    out->in_place = out->trailing = true;
    for (int32_t i = 0; i < rank; ++i) {
        if (out->reduced[i]) {
            if (seen_kept && shape.dims[i] != 1) out->in_place = false;
            seen_reduced = true;
        } else {
            if (seen_reduced && shape.dims[i] != 1) out->trailing = false;
            seen_kept = true;
        }
    }
    return 0;
}

namespace {

// The engine for elements of E bytes.
template <size_t E>
void permute(const Tensor* input, uint8_t* scratch, int64_t* kept_out, int64_t* reduced_out,
             const int32_t* axes, int32_t count) {
    const ShapeBlock& s = input->shape;
    const int32_t r = static_cast<int32_t>(std::min<uint32_t>(s.rank, kMaxRank));
    const uint8_t* src = static_cast<const uint8_t*>(input->data);
    if (r < 1) {
        *kept_out = *reduced_out = 1;
        std::memcpy(scratch, src, E);
        return;
    }
    int32_t list[kMaxRank];
    int32_t n_list = 0;
    if (count == 0) {
        for (int32_t i = 0; i < r; ++i) list[n_list++] = i;
    } else {
        for (int32_t k = 0; k < count && n_list < kMaxRank; ++k)
            list[n_list++] = axes[k] < 0 ? axes[k] + r : axes[k];
    }
    // Ascending by pairwise exchange: at most seven entries.
    for (int32_t a = 0; a < n_list; ++a)
        for (int32_t b = a + 1; b < n_list; ++b)
            if (list[b] < list[a]) std::swap(list[a], list[b]);
    bool listed[kMaxRank] = {};
    for (int32_t k = 0; k < n_list; ++k) listed[list[k]] = true;
    int32_t perm[kMaxRank];
    int32_t p = 0;
    for (int32_t k = 0; k < n_list; ++k) perm[p++] = list[k];
    for (int32_t i = 0; i < r; ++i)
        if (!listed[i]) perm[p++] = i;
    // Innermost axes that keep their place move as blocks of B elements.
    int32_t t = 0;
    uint64_t block = 1;
    for (int32_t k = r - 1; k >= 0 && perm[k] == k; --k) {
        ++t;
        block *= s.dims[k];
    }
    uint64_t total = 1, red = 1;
    for (int32_t i = 0; i < r; ++i) total *= s.dims[i];
    for (int32_t k = 0; k < n_list; ++k) red *= s.dims[list[k]];
    *reduced_out = static_cast<int64_t>(red);
    *kept_out = red == 0 ? 0 : static_cast<int64_t>(total / red);
    // The counts are already stored for the caller. Past this point block could be 0 and total /
    // block would divide by it.
    if (total == 0) return;
    if (r < 2 || t == r) {
        std::memcpy(scratch, src, total * E);
        return;
    }
    const int32_t n = r - t;
    // Strides count blocks, so only the axes before n enter them. Shape [2, 3, 4] over axis 1
    // gives perm {1, 0, 2}, block 4, n 2, stride {1, 3} and pd {3, 2}.
    uint64_t stride[kMaxRank], pd[kMaxRank], c[kMaxRank] = {};
    for (int32_t k = 0; k < n; ++k) {
        stride[k] = 1;
        for (int32_t q = perm[k] + 1; q < n; ++q) stride[k] *= s.dims[q];
        pd[k] = s.dims[perm[k]];
    }
    const uint64_t bytes = block * E;
    uint64_t offset = 0;  // sum of stride[k] * c[k], kept up to date by the odometer
    for (uint64_t m = 0; m < total / block; ++m) {
        if (block == 1)
            std::memcpy(scratch + m * E, src + offset * E, E);
        else
            std::memcpy(scratch + m * bytes, src + offset * bytes, bytes);
        // Steps the innermost counter; one that reaches its extent takes back its whole travel and
        // carries outward. For [2, 3, 4] over axis 1 the source blocks are read as 0, 3, 1, 4, 2,
        // 5.
        for (int32_t k = n - 1; k >= 0; --k) {
            offset += stride[k];
            if (++c[k] < pd[k]) break;
            offset -= stride[k] * pd[k];
            c[k] = 0;
        }
    }
}

}  // namespace

// A negative count becomes -1 and names no axis: perm is then the identity and the tensor is
// copied whole, with reduced 1.
int reduce_permute(const Tensor* input, void* scratch, int64_t* kept, int64_t* reduced,
                   const int32_t* axes, int32_t count) {
    permute<4>(input, static_cast<uint8_t*>(scratch), kept, reduced, axes, count < 0 ? -1 : count);
    return 0;
}

int reduce_permute_generic(const Tensor* input, void* scratch, int64_t* kept, int64_t* reduced,
                           const int32_t* axes, int32_t count) {
    permute<1>(input, static_cast<uint8_t*>(scratch), kept, reduced, axes, count < 0 ? -1 : count);
    return 0;
}

}  // namespace zvela
