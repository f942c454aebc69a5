/*
 * Moves single elements between float32 and a type known only at run time, and repeats an encoded
 * element across a buffer. Each switch maps a type code to a template instance that does the
 * conversion.
 */
#include "ops/arm/element_convert.h"

#include <cstring>

namespace zvela {
namespace {

// Copies bytes instead of storing through a D pointer, so `out` needs no alignment.
template <class D>
size_t put(float v, uint8_t* out) {
    const D d = convert<float, D>(v);
    std::memcpy(out, &d, sizeof d);
    return sizeof d;
}

template <class S>
float get(const void* data, uint64_t i) {
    S s;
    std::memcpy(&s, static_cast<const uint8_t*>(data) + i * sizeof(S), sizeof s);
    return convert<S, float>(s);
}

}  // namespace

// Narrow targets pass through a saturating 32-bit integer and then keep its low bits: 300.7 to
// uint8 becomes 300, then 44, while -1 saturates to 0.
size_t encode_from_float(float v, uint32_t dtype, uint8_t* out) {
    switch (dtype) {
        case kFloat32:
            return put<float>(v, out);
        case kUInt8:
            return put<uint8_t>(v, out);
        case kInt8:
            return put<int8_t>(v, out);
        case kUInt16:
            return put<uint16_t>(v, out);
        case kInt16:
            return put<int16_t>(v, out);
        case kInt32:
            return put<int32_t>(v, out);
        case kInt64:
            return put<int64_t>(v, out);
        case kUInt32:
            return put<uint32_t>(v, out);
        case kUInt64:
            return put<uint64_t>(v, out);
        default:
            return 0;
    }
}

// Leaves *v unwritten when it returns false. Large integers round: 16777217 reads as 16777216. The
// index i is not checked against a length.
bool read_as_float(const void* data, uint64_t i, uint32_t dtype, float* v) {
    switch (dtype) {
        case kFloat32:
            *v = get<float>(data, i);
            return true;
        case kUInt8:
            *v = get<uint8_t>(data, i);
            return true;
        case kInt8:
            *v = get<int8_t>(data, i);
            return true;
        case kUInt16:
            *v = get<uint16_t>(data, i);
            return true;
        case kInt16:
            *v = get<int16_t>(data, i);
            return true;
        case kInt32:
            *v = get<int32_t>(data, i);
            return true;
        case kInt64:
            *v = get<int64_t>(data, i);
            return true;
        case kUInt32:
            *v = get<uint32_t>(data, i);
            return true;
        case kUInt64:
            *v = get<uint64_t>(data, i);
            return true;
        default:
            return false;
    }
}

void fill_elements(void* dst, uint64_t n, const uint8_t* elem, size_t w) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    if (n == 0 || w == 0) return;
    std::memcpy(p, elem, w);
    // Doubling copies: each pass copies what is already written.
    uint64_t done = 1;
    while (done < n) {
        // k is at most `done`, so source and destination do not overlap. For n = 5 the passes copy
        // 1, 2 and 1 elements after the first. Comparing with n - done avoids overflow in 2 *
        // done.
        const uint64_t k = done < n - done ? done : n - done;
        std::memcpy(p + done * w, p, k * w);
        done += k;
    }
}

}  // namespace zvela
