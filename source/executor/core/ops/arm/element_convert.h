// Element conversions shared by the kernels that convert while they move: Cast, and the fills
// whose values pass through float32 (ConstantOfShape, EyeLike, OneHot), and Range.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "zvela_types.h"

namespace zvela {

// float32 to a 32- or 64-bit integer: toward zero, saturating, NaN to 0. The limits are -2^k
// (or 0) and 2^k - 1, so both comparisons are exact in double.
template <class I>
I float_to_int(float v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(static_cast<double>(v));
    const double lo = static_cast<double>(std::numeric_limits<I>::min());
    const double above = std::ldexp(1.0, std::numeric_limits<I>::digits);
    if (t <= lo) return std::numeric_limits<I>::min();
    if (t >= above) return std::numeric_limits<I>::max();
    return static_cast<I>(t);
}

// The wide integer a float32 source converts to first, by the target's width and sign; narrower
// targets then keep its low bits.
template <class D>
struct FloatStage {
    using type =
        typename std::conditional<(sizeof(D) > 4), D,
                                  typename std::conditional<std::numeric_limits<D>::is_signed,
                                                            int32_t, uint32_t>::type>::type;
};

template <class S, class D>
D convert(S v) {
    if constexpr (std::is_same<D, float>::value) {
        return static_cast<float>(v);  // exact or round to nearest, ties to even
    } else if constexpr (std::is_same<S, float>::value) {
        return static_cast<D>(float_to_int<typename FloatStage<D>::type>(v));
    } else {
        return static_cast<D>(v);  // integers: low bits, or extension by the source's sign
    }
}

// Writes v converted to `dtype` (float32 or an integer type) into `out` (8 bytes of room) and
// returns the element's width; 0 for float16, bool, float64 and unknown codes.
size_t encode_from_float(float v, uint32_t dtype, uint8_t* out);

// Element i of `data` (float32 or an integer type) as float32; false for any other type.
bool read_as_float(const void* data, uint64_t i, uint32_t dtype, float* v);

// n copies of one element of w bytes.
void fill_elements(void* dst, uint64_t n, const uint8_t* elem, size_t w);

// Calls f with a value of the C++ type of a numeric element-type code (float32, uint8..int64,
// uint32, uint64); false for every other code.
template <class F>
bool visit_numeric(uint32_t code, F&& f) {
    switch (code) {
        case kFloat32:
            f(float{});
            return true;
        case kUInt8:
            f(uint8_t{});
            return true;
        case kInt8:
            f(int8_t{});
            return true;
        case kUInt16:
            f(uint16_t{});
            return true;
        case kInt16:
            f(int16_t{});
            return true;
        case kInt32:
            f(int32_t{});
            return true;
        case kInt64:
            f(int64_t{});
            return true;
        case kUInt32:
            f(uint32_t{});
            return true;
        case kUInt64:
            f(uint64_t{});
            return true;
        default:
            return false;
    }
}

}  // namespace zvela
