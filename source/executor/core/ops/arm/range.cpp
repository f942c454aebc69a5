/*
 * Writes an arithmetic sequence whose element types are picked at run time. range_arm first turns
 * away types and operands it cannot read, then a nested visit of the output type and start's type
 * selects one fill_range instantiation, which produces the elements. A return of 0 does not mean
 * that the output was filled: places behind the end of the sequence keep what they held.
 */
#include "ops/arm/range.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "log.h"
#include "ops/arm/element_convert.h"
#include "ops/data_movement.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// Integers narrower than 32 bits take part as int32.
template <class T>
using Widened = typename std::conditional<(sizeof(T) < 4), int32_t, T>::type;

// float32 when either type is float32; otherwise the wider of the widened types, the unsigned one
// on equal widths.
template <class O, class I>
struct Common {
    using A = Widened<O>;
    using B = Widened<I>;
    using Wider = typename std::conditional<(sizeof(A) > sizeof(B)), A, B>::type;
    using Int =
        typename std::conditional<sizeof(A) == sizeof(B),
                                  typename std::conditional<std::is_unsigned<A>::value, A, B>::type,
                                  Wider>::type;
    using type =
        typename std::conditional<std::is_same<O, float>::value || std::is_same<I, float>::value,
                                  float, Int>::type;
};

// Integer sums wrap instead of overflowing.
template <class C>
C add(C a, C b) {
    // The branch is chosen at compile time because make_unsigned has no form for float. In int32,
    // 2147483647 + 1 gives -2147483648 here.
    if constexpr (std::is_integral<C>::value) {
        using U = typename std::make_unsigned<C>::type;
        return static_cast<C>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    } else {
        return a + b;
    }
}

template <class T>
T first(const Tensor* t) {
    T v;
    std::memcpy(&v, t->data, sizeof(T));
    return v;
}

template <class O, class I>
void fill_range(const Tensor* start, const Tensor* limit, const Tensor* delta, Tensor* output) {
    using C = typename Common<O, I>::type;
    const I s = first<I>(start), l = first<I>(limit), d = first<I>(delta);
    // With a zero delta the running value would not move, so nothing is written and the call still
    // succeeds.
    if (d == I(0)) return;
    const C lc = convert<I, C>(l), dc = convert<I, C>(d);
    // The direction is read in the input type, before conversion: an unsigned common type has no
    // negative values to mark a falling sequence.
    const bool up = d > I(0);
    const uint64_t cap = std::min(shape_count(&output->shape), tensor_count(output));
    O* out = static_cast<O*>(output->data);
    O v = convert<I, O>(s);
    for (uint64_t i = 0; i < cap; ++i) {
        const C vc = convert<O, C>(v);
        // The limit is excluded: start 0, limit 10, delta 4 writes 0, 4, 8 and stops at 12. The
        // negated comparisons also end the loop when either side is NaN.
        if (up ? !(vc < lc) : !(vc > lc)) break;
        out[i] = v;
        v = convert<C, O>(add(vc, dc));
    }
}

}  // namespace

int range_arm(const Tensor* start, const Tensor* limit, const Tensor* delta, Tensor* output) {
    const uint32_t types[2] = {output->dtype, start->dtype};
    for (uint32_t t : types) {
        if (!visit_numeric(t, [](auto) {})) {
            ZV_FATAL_TYPE(t);
            return ZVELA_NOT_SUPPORTED;
        }
    }
    // Each operand supplies one element of start's type.
    const uint64_t width = dtype_width(start->dtype);
    for (const Tensor* t : {start, limit, delta}) {
        if (shape_count(&t->shape) == 0 || tensor_span_bytes(t) < width) {
            ZV_ERROR("Range: operand {} holds no element of type {}", t->name, start->dtype);
            return ZVELA_SHAPE_DISAGREES;
        }
    }
    visit_numeric(output->dtype, [&](auto o) {
        visit_numeric(start->dtype, [&](auto i) {
            fill_range<decltype(o), decltype(i)>(start, limit, delta, output);
        });
    });
    return 0;
}

}  // namespace zvela
