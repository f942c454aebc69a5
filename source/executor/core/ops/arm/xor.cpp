/*
 * Computes a logical exclusive or for three element types through shared templates. xor_arm
 * validates the operands and picks the type, then run takes a flat loop for equal shapes or the
 * generic broadcast walk otherwise. The exported typed functions enter those two loops directly,
 * without xor_arm's checks.
 */
#include "ops/arm/xor.h"

#include <cstdio>

#include "ops/arm/broadcast_binary.h"
#include "ops/arm/compare_arm.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// Each operand is reduced to true or false before comparing, so this is not a bitwise operation: 3
// and 5 give 0, 0 and 5 give 1.
template <class T>
T xor_of(T a, T b) {
    return static_cast<T>((a != T(0)) != (b != T(0)));
}

template <class T>
void same(const T* a, const T* b, int64_t n, T* out) {
    for (int64_t i = 0; i < n; ++i) out[i] = xor_of(a[i], b[i]);
}

template <class T>
void broadcast(const T* a, const ShapeBlock* as, const T* b, const ShapeBlock* bs, T* out) {
    broadcast_generic(BroadcastAxes(as, bs), a, b, out, xor_of<T>);
}

template <class T>
void run(const Tensor* a, const Tensor* b, Tensor* out) {
    const T* x = static_cast<const T*>(a->data);
    const T* y = static_cast<const T*>(b->data);
    T* z = static_cast<T*>(out->data);
    // Equal shapes need no index mapping, so the data is walked as one flat run of tensor_count(a)
    // elements.
    if (shape_equal(&a->shape, &b->shape))
        same(x, y, static_cast<int64_t>(tensor_count(a)), z);
    else
        broadcast(x, &a->shape, y, &b->shape, z);
}

}  // namespace

void xor_same_f32(const float* a, const float* b, int64_t n, float* out) { same(a, b, n, out); }
void xor_same_i8(const int8_t* a, const int8_t* b, int64_t n, int8_t* out) { same(a, b, n, out); }
void xor_same_i64(const int64_t* a, const int64_t* b, int64_t n, int64_t* out) {
    same(a, b, n, out);
}
void xor_broadcast_f32(const float* a, const ShapeBlock* as, const float* b, const ShapeBlock* bs,
                       float* out) {
    broadcast(a, as, b, bs, out);
}
void xor_broadcast_i8(const int8_t* a, const ShapeBlock* as, const int8_t* b, const ShapeBlock* bs,
                      int8_t* out) {
    broadcast(a, as, b, bs, out);
}
void xor_broadcast_i64(const int64_t* a, const ShapeBlock* as, const int64_t* b,
                       const ShapeBlock* bs, int64_t* out) {
    broadcast(a, as, b, bs, out);
}

int xor_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    if (a->dtype != kFloat32 && a->dtype != kInt8 && a->dtype != kInt64) {
        std::printf("sub only support float32");
        std::fflush(stdout);
        return -1;
    }
    // This must come before run, which casts the data of b and out to A's element type without
    // looking at their own.
    const int rc = check_logical_operands("Xor", a, b, out);
    if (rc != 0) return rc;
    if (a->dtype == kFloat32)
        run<float>(a, b, out);
    else if (a->dtype == kInt8)
        run<int8_t>(a, b, out);
    else
        run<int64_t>(a, b, out);
    return 0;
}

}  // namespace zvela
