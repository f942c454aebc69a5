// Shape arithmetic shared by the executor and every operator.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "zvela_types.h"

namespace zvela {

int shape_equal(const ShapeBlock* a, const ShapeBlock* b);
uint64_t shape_count(const ShapeBlock* s);
// Product of dims[begin] to dims[end - 1]; 1 when the range is empty. A negative begin reads as 0.
uint64_t shape_count_range(const ShapeBlock* s, int32_t begin, int32_t end);
// Stored element count, padding of channel-aligned and channel-grouped rank-4 tensors included.
uint64_t tensor_count(const Tensor* t);
ShapeBlock broadcast_strides(const ShapeBlock* s);
int broadcast_shape(const ShapeBlock* a, const ShapeBlock* b, ShapeBlock* out);

// The value list a later operator reads from a shape-inference record: the published int32
// entries before the first negative one, which must come within the first kMaxRank entries (1 to
// 6 values); otherwise the record's own shape, its rank as the count and its dims as the values.
// Returns the count; `out` receives up to kMaxRank values.
int published_list(const TensorDesc* d, int32_t* out);

// Whether t's storage spans `bytes` bytes (always, for 0); logs the shortfall as `op`'s `what`.
bool tensor_holds_bytes(const Tensor* t, uint64_t bytes, const char* op, const char* what);

// The first float of a scale tensor; false, with a log line, when its storage holds none.
bool tensor_first_float(const Tensor* t, float* v, const char* op);

inline ShapeBlock make_shape(std::initializer_list<uint32_t> dims) {
    ShapeBlock s{};
    for (uint32_t d : dims) s.dims[s.rank++] = d;
    return s;
}

}  // namespace zvela
