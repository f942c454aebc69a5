/*
 * Shifts unsigned tensors element by element under broadcasting. bitshift_forward validates
 * shapes, types and output capacity, then hands over to bitshift, which picks the element width
 * and runs the generic broadcast loop. Code that calls bitshift directly must have made those
 * checks itself.
 */
#include "ops/arm/bitshift.h"

#include "log.h"
#include "ops/arm/broadcast_binary.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

template <class T>
void shift_all(const BroadcastAxes& ax, const Tensor* a, const Tensor* b, Tensor* out, bool right) {
    // The functors cast their result back to T because narrow types are promoted to int: uint8 200
    // << 1 is 400 there and is stored as 144.
    constexpr T kBits = sizeof(T) * 8;
    // Shifting by the full width or more is undefined in C++; every bit is shifted out.
    auto f = right ? +[](T v, T c) -> T { return c >= kBits ? T(0) : T(v >> c); }
                   : +[](T v, T c) -> T { return c >= kBits ? T(0) : T(v << c); };
    broadcast_generic(ax, static_cast<const T*>(a->data), static_cast<const T*>(b->data),
                      static_cast<T*>(out->data), f);
}

}  // namespace

int bitshift(const Tensor* a, const Tensor* b, Tensor* out, bool right) {
    const BroadcastAxes ax(&a->shape, &b->shape);
    // An empty output succeeds before the type is looked at, so an unsupported type is fatal only
    // when there is an element to compute.
    if (ax.total == 0) return 0;
    switch (a->dtype) {
        case kUInt8:
            shift_all<uint8_t>(ax, a, b, out, right);
            return 0;
        case kUInt16:
            shift_all<uint16_t>(ax, a, b, out, right);
            return 0;
        case kUInt32:
            shift_all<uint32_t>(ax, a, b, out, right);
            return 0;
        case kUInt64:
            shift_all<uint64_t>(ax, a, b, out, right);
            return 0;
        default:
            ZV_FATAL("only support unsigned int type!");
            return ZVELA_NOT_SUPPORTED;
    }
}

int bitshift_forward(const Tensor* a, const Tensor* b, Tensor* out, bool right) {
    ShapeBlock s{};
    if (broadcast_shape(&a->shape, &b->shape, &s) != 0) {
        ZV_ERROR("BitShift: shapes of {} and {} do not broadcast", a->name ? a->name : "",
                 b->name ? b->name : "");
        return ZVELA_NOT_BROADCASTABLE;
    }
    const uint64_t n = shape_count(&s);
    // Returning here also skips the type and capacity checks below, so mismatched types are
    // accepted for an empty result.
    if (n == 0) return 0;
    // The counts are read at the values' width, so they must be stored at it.
    if (b->dtype != a->dtype) {
        ZV_ERROR("BitShift: counts {} have element type {}, values {} have {}",
                 b->name ? b->name : "", b->dtype, a->name ? a->name : "", a->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    // Capacity is compared in bytes: 6 uint16 elements need 12.
    if (n * dtype_width(a->dtype) > tensor_span_bytes(out)) {
        ZV_ERROR("BitShift: output {} holds {} bytes, {} elements need more",
                 out->name ? out->name : "", tensor_span_bytes(out), n);
        return ZVELA_SHAPE_DISAGREES;
    }
    return bitshift(a, b, out, right);
}

}  // namespace zvela
