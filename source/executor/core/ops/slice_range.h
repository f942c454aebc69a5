// The one reading of a slice's start, end and step along one axis, shared by Slice's shape
// inference, its forward pass and the shape-expression slice, so they never disagree on a count.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zvela {

struct SliceRange {
    int64_t start;  // first row taken
    int64_t step;
    uint64_t rows;  // rows taken along the axis
};

// Rows of an axis of `dim` taken from `start` by `step` while they stay below `end`. A negative
// start counts from the end, and the start is then clamped into the axis; a negative end, or one
// past the axis, means the end of the axis. A negative step walks down to row 0 (rows below end).
// Parameters are read as 32-bit values, as shape lists carry them. False for a step of 0.
inline bool slice_range(int64_t dim, int64_t start, int64_t end, int64_t step, SliceRange* r) {
    auto narrow = [](int64_t v) {
        return std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX);
    };
    start = narrow(start);
    end = narrow(end);
    step = narrow(step);
    if (step == 0) return false;
    if (start < 0) start += dim;
    start = std::max<int64_t>(0, std::min(start, step > 0 ? dim : dim - 1));
    if (end < 0 || end > dim) end = dim;
    r->start = start;
    r->step = step;
    if (start >= end)
        r->rows = 0;
    else if (step > 0)
        r->rows = static_cast<uint64_t>((end - start + step - 1) / step);
    else
        r->rows = static_cast<uint64_t>(start / -step + 1);
    return true;
}

}  // namespace zvela
