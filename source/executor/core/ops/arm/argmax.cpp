/*
 * Finds the position of the extreme value in each slice along one axis. arg_reduce_arm validates
 * types, axis and sizes, then run works out how the slices lie in memory and hands each to scan as
 * a base pointer and a stride. The caller's scratch buffer is needed only when the slices cannot
 * be read where they are.
 */
#include "ops/arm/argmax.h"

#include <limits>

#include "log.h"
#include "ops/arm/reduce_permute.h"
#include "ops/data_movement.h"

namespace zvela {
namespace {

template <class T>
T lowest() {
    // numeric_limits<float>::min() is the smallest positive normal value, not the most negative
    // one, so float needs its own constant; for int8 min() is the wanted -128.
    return std::is_same<T, float>::value ? T(-3.4028235e38f) : std::numeric_limits<T>::min();
}
template <class T>
T highest() {
    return std::is_same<T, float>::value ? T(3.4028235e38f) : std::numeric_limits<T>::max();
}

// `better(v, best)` is strict; ties go to the later index only with select_last.
template <class T, class Better>
int64_t scan(const T* b, int64_t stride, int64_t n, T best, int64_t start, bool select_last,
             Better better) {
    // Index 0 stands until a value beats best or, with select_last, equals it. A slice holding
    // only negative infinities therefore reports 0 when the scan starts from lowest().
    int64_t index = 0;
    for (int64_t j = start; j < n; ++j) {
        const T v = b[j * stride];
        if (better(v, best)) {
            best = v;
            index = j;
        } else if (select_last && v == best) {
            index = j;
        }
    }
    return index;
}

template <class T>
int run(const Tensor* input, int64_t* out, void* scratch, uint64_t scratch_bytes, int32_t a,
        const ArgReduceParams& p) {
    const ShapeBlock& s = input->shape;
    const T* x = static_cast<const T*>(input->data);
    auto better = [smallest = p.smallest](T v, T best) { return smallest ? v < best : v > best; };
    if (s.rank == 2 && a == 1) {
        // Rows scanned from their first value.
        const int64_t rows = s.dims[0], len = s.dims[1];
        for (int64_t r = 0; r < rows; ++r)
            out[r] = len <= 1 ? 0 : scan(x + r * len, 1, len, x[r * len], 1, p.select_last, better);
        return 0;
    }
    const int32_t axes[1] = {a};
    ReduceAxes ax;
    reduce_axes(s, axes, 1, &ax);
    const int64_t kept = ax.kept, red = ax.reduced_count;
    const T start = p.smallest ? highest<T>() : lowest<T>();
    const T* base = x;
    // Slice i starts at i * step and advances by stride. Here the kept elements vary fastest:
    // shape [2, 3] reduced over axis 0 has kept 3 and red 2, so slice 1 reads elements 1 and 4.
    int64_t stride = kept, step = 1;
    if (ax.trailing) {
        stride = 1;
        step = red;
    } else if (!ax.in_place) {
        const uint64_t need = shape_count(&s) * sizeof(T);
        if (!scratch || scratch_bytes < need) {
            SPDLOG_CRITICAL("ArgMax: scratch of {} bytes, needs {}", scratch_bytes, need);
            return ZVELA_BAD_ARGUMENT;
        }
        // The reordered copy has the reduced axis outermost, so the default stride and step apply
        // to it unchanged.
        int64_t k = 0, r = 0;
        if (sizeof(T) == 4)
            reduce_permute(input, scratch, &k, &r, axes, 1);
        else
            reduce_permute_generic(input, scratch, &k, &r, axes, 1);
        base = static_cast<const T*>(scratch);
    }
    for (int64_t i = 0; i < kept; ++i)
        out[i] = red < 1 ? 0 : scan(base + i * step, stride, red, start, 0, p.select_last, better);
    return 0;
}

}  // namespace

int arg_reduce_arm(const Tensor* input, Tensor* output, void* scratch, uint64_t scratch_bytes,
                   const ArgReduceParams& p) {
    const char* op = p.smallest ? "ArgMin" : "ArgMax";
    if ((input->dtype != kFloat32 && input->dtype != kInt8) || output->dtype != kInt64) {
        ZV_ERROR("{}: input type {} or output type {} not supported", op, input->dtype,
                 output->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const int32_t rank = static_cast<int32_t>(input->shape.rank);
    const int32_t a = p.axis < 0 ? p.axis + rank : p.axis;
    // Has to precede the read of dims[a] below.
    if (rank > kMaxRank || a < 0 || a >= rank) {
        ZV_ERROR("{}: axis {} outside rank {}", op, p.axis, rank);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    const uint64_t total = shape_count(&input->shape);
    const uint64_t len = input->shape.dims[a];
    // Shape [2, 3, 4] over axis 1 gives 24 / 3 = 8 indices, 64 bytes of output. A zero-length axis
    // counts as no indices, which avoids the division and returns without writing.
    const uint64_t indices = len == 0 ? 0 : total / len;
    if (indices == 0) return 0;
    if (const int rc = check_fits(input, total * dtype_width(input->dtype), op)) return rc;
    if (const int rc = check_fits(output, indices * 8, op)) return rc;
    int64_t* out = static_cast<int64_t*>(output->data);
    return input->dtype == kFloat32 ? run<float>(input, out, scratch, scratch_bytes, a, p)
                                    : run<int8_t>(input, out, scratch, scratch_bytes, a, p);
}

}  // namespace zvela
