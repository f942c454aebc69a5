/*
 * Applies Add, Sub, Mul and Div element by element, with float32 kernels templated on an operation
 * that supplies a four-lane form v and a scalar form s. Each dispatcher tests the element type,
 * then tries equal shapes, a rank-0 second operand and a row operand before falling back to a
 * general broadcast. The kernels and dispatchers do no size checks, so check_binary_output has to
 * pass before a dispatcher runs.
 */
#include "ops/arm/arith_arm.h"

#include <cstdio>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/binary_ops.h"
#include "ops/arm/broadcast_binary.h"
#include "ops/arm/neon.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// Each block is loaded from both inputs before it is stored, so out may be a or b itself. The tail
// goes through Op::s, which has to agree with Op::v or a result would depend on the element's
// position.
template <class Op>
void same_f32(const float* a, const float* b, float* out, int64_t n) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Hints at data 32 floats, or 128 bytes, ahead. A prefetch does not fault, so running past
        // the end of the array near the last blocks is harmless.
        __builtin_prefetch(a + i + 32);
        __builtin_prefetch(b + i + 32);
        vst1q_f32(out + i, Op::v(vld1q_f32(a + i), vld1q_f32(b + i)));
    }
    for (; i < n; ++i) out[i] = Op::s(a[i], b[i]);
}

template <class Op>
void scalar_f32(const float* a, float s, float* out, int64_t n) {
    // The scalar is copied to all four lanes once, outside the loop; the tail uses the plain
    // value.
    const float32x4_t sv = vdupq_n_f32(s);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __builtin_prefetch(a + i + 32);
        vst1q_f32(out + i, Op::v(vld1q_f32(a + i), sv));
    }
    for (; i < n; ++i) out[i] = Op::s(a[i], s);
}

template <class Op>
void row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L) {
    // A row length of zero would divide by zero below. Otherwise b is reused for each row: count_a
    // 12 and L 4 give three rows, while L 1 makes every element a row of its own and takes the
    // scalar tail.
    if (L <= 0) return;
    const int64_t rows = count_a / L;
    for (int64_t r = 0; r < rows; ++r) same_f32<Op>(a + r * L, b, out + r * L, L);
}

// The element type follows from what Op::s returns, so AddF32 walks float data and AddI64 walks
// int64_t data. The tensors' dtype is not consulted here and must already match.
template <class Op>
void broadcast_general(const Tensor* a, const Tensor* b, Tensor* out) {
    using T = decltype(Op::s(0, 0));
    const BroadcastAxes ax(&a->shape, &b->shape);
    broadcast_generic(ax, static_cast<const T*>(a->data), static_cast<const T*>(b->data),
                      static_cast<T*>(out->data), [](T x, T y) { return Op::s(x, y); });
}

struct AddI64 {
    static int64_t s(int64_t a, int64_t b) {
        // Signed overflow is undefined in C++, so the sum is formed unsigned and wraps: the
        // largest int64 plus 1 gives the smallest.
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }
};
struct AddF32 {
    static float s(float a, float b) { return a + b; }
};

// These two turn the static members of an operation into plain functions whose addresses the
// broadcast engine can take.
template <class Op>
float scalar_fn(float a, float b) {
    return Op::s(a, b);
}
template <class Op>
float32x4_t vector_fn(float32x4_t a, float32x4_t b) {
    return Op::v(a, b);
}

// b of rank 1 whose single extent is 1 or matches a's last axis: a row applied to every row of a.
bool is_row_operand(const Tensor* a, const Tensor* b) {
    // Only rank 1 qualifies: for a of shape [2, 3], b of [3] or [1] is a row, while b of [2, 1] is
    // left to the general broadcast.
    if (b->shape.rank != 1) return false;
    return b->shape.dims[0] == 1 ||
           (a->shape.rank >= 1 && b->shape.dims[0] == a->shape.dims[a->shape.rank - 1]);
}

using ScalarKernel = void (*)(const float*, float, float*, int64_t);
using GeneralKernel = void (*)(const Tensor*, const Tensor*, Tensor*);

// F4 is the engine's four-lane function and may be nullptr, as Div passes it, in which case the
// engine is given the scalar function alone.
template <class Op, BinaryF32x4 F4>
void engine_general(const Tensor* a, const Tensor* b, Tensor* out) {
    broadcast_binary_f32(static_cast<const float*>(a->data), &a->shape,
                         static_cast<const float*>(b->data), &b->shape,
                         static_cast<float*>(out->data), scalar_fn<Op>, F4);
}

template <class Op>
int float_dispatch(const Tensor* a, const Tensor* b, Tensor* out, ScalarKernel scalar,
                   GeneralKernel general) {
    const float* x = static_cast<const float*>(a->data);
    const float* y = static_cast<const float*>(b->data);
    float* z = static_cast<float*>(out->data);
    // The order matters: equal shapes come first so that two rank-0 tensors take the plain kernel,
    // and y[0] is read only once b is known to have rank 0. A smaller a with a larger b matches
    // none of the shortcuts and goes to general.
    if (shape_equal(&a->shape, &b->shape)) {
        same_f32<Op>(x, y, z, static_cast<int64_t>(tensor_count(a)));
    } else if (b->shape.rank == 0) {
        scalar(x, y[0], z, static_cast<int64_t>(tensor_count(a)));
    } else if (is_row_operand(a, b)) {
        row_f32<Op>(x, y, z, static_cast<int64_t>(tensor_count(a)),
                    static_cast<int64_t>(tensor_count(b)));
    } else {
        general(a, b, out);
    }
    return 0;
}

}  // namespace

void add_same_f32(const float* a, const float* b, float* out, int64_t n) {
    same_f32<AddOp>(a, b, out, n);
}
void add_scalar_f32(const float* a, float s, float* out, int64_t n) {
    scalar_f32<AddOp>(a, s, out, n);
}
void add_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L) {
    row_f32<AddOp>(a, b, out, count_a, L);
}
void add_broadcast_f32(const Tensor* a, const Tensor* b, Tensor* out) {
    broadcast_general<AddF32>(a, b, out);
}
void add_same_i64(const int64_t* a, const int64_t* b, int64_t* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = AddI64::s(a[i], b[i]);
}
void add_scalar_i64(const int64_t* a, int64_t s, int64_t* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = AddI64::s(a[i], s);
}
void add_row_i64(const int64_t* a, const int64_t* b, int64_t* out, int64_t count_a, int64_t L) {
    // Keeps the division in the loop condition from dividing by zero.
    if (L <= 0) return;
    for (int64_t r = 0; r < count_a / L; ++r) add_same_i64(a + r * L, b, out + r * L, L);
}
void add_broadcast_i64(const Tensor* a, const Tensor* b, Tensor* out) {
    broadcast_general<AddI64>(a, b, out);
}

void sub_same_f32(const float* a, const float* b, float* out, int64_t n) {
    same_f32<SubOp>(a, b, out, n);
}
void sub_scalar_f32(const float* a, float s, float* out, int64_t n) {
    scalar_f32<SubOp>(a, s, out, n);
}
void sub_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L) {
    row_f32<SubOp>(a, b, out, count_a, L);
}
void mul_same_f32(const float* a, const float* b, float* out, int64_t n) {
    same_f32<MulOp>(a, b, out, n);
}
void mul_scalar_f32(const float* a, float s, float* out, int64_t n) {
    scalar_f32<MulOp>(a, s, out, n);
}
void mul_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L) {
    row_f32<MulOp>(a, b, out, count_a, L);
}
void div_same_f32(const float* a, const float* b, float* out, int64_t n) {
    same_f32<DivOp>(a, b, out, n);
}
void div_scalar_f32(const float* a, float s, float* out, int64_t n) {
    // One division up front replaces one per element. Only a rank-0 divisor comes here from
    // div_arm; a one-element divisor of rank 1 goes through div_row_f32 and is divided directly.
    scalar_f32<MulOp>(a, 1.0f / s, out, n);
}
void div_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L) {
    row_f32<DivOp>(a, b, out, count_a, L);
}

int check_binary_output(const Tensor* a, const Tensor* b, const Tensor* out) {
    // need counts result elements, not bytes. For float32 shapes [2, 3] and [3] it is 6, so the
    // output must span 24 bytes and b 12.
    uint64_t need;
    if (shape_equal(&a->shape, &b->shape)) {
        need = tensor_count(a);
    } else {
        ShapeBlock s{};
        if (broadcast_shape(&a->shape, &b->shape, &s) != 0) {
            ZV_ERROR("shapes of {} and {} do not broadcast", a->name, b->name);
            return ZVELA_NOT_BROADCASTABLE;
        }
        need = shape_count(&s);
    }
    // The element loops read the second operand and write the output as the first operand's
    // type, so both must hold that many bytes, whatever their own records say.
    if (b->dtype != a->dtype) {
        ZV_ERROR("operands {} and {} have element types {} and {}", a->name, b->name, a->dtype,
                 b->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    const uint64_t width = dtype_width(a->dtype);
    // An empty b needs no bytes, so it may have no storage; the null test applies only when
    // something would be read.
    const uint64_t b_need = tensor_count(b) * width;
    if (b_need != 0 && b->data == nullptr) {
        ZV_ERROR("operand {} has no storage", b->name);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (b_need > tensor_span_bytes(b)) {
        ZV_ERROR("operand {} holds {} bytes, {} needed", b->name, tensor_span_bytes(b), b_need);
        return ZVELA_SHAPE_DISAGREES;
    }
    // Results are stored in the first operand's width: a narrower output element could neither
    // hold them nor be aligned for them.
    if (dtype_width(out->dtype) < width) {
        ZV_ERROR("output {} of element type {} cannot hold results of type {}", out->name,
                 out->dtype, a->dtype);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t out_bytes = tensor_span_bytes(out);
    // The span and the pointer are tested separately because a record may claim bytes while its
    // data pointer is null. An empty result passes with no storage.
    if (need * width > out_bytes || (need != 0 && out->data == nullptr)) {
        ZV_ERROR("output {} holds {} bytes, {} needed", out->name, out_bytes, need * width);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

int add_forward_dispatch(const Tensor* a, const Tensor* b, Tensor* out) {
    // Refusal here is -1, unlike the ZVELA_NOT_SUPPORTED of the other three dispatchers, so
    // callers should test for non-zero rather than for one code.
    if (a->dtype != kFloat32 && a->dtype != kInt64) {
        std::printf("add only support float32, int64");
        // The message has no newline, so without the flush it could stay in the stdout buffer.
        std::fflush(stdout);
        return -1;
    }
    if (a->dtype == kFloat32)
        return float_dispatch<AddOp>(a, b, out, add_scalar_f32, add_broadcast_f32);
    const int64_t* x = static_cast<const int64_t*>(a->data);
    const int64_t* y = static_cast<const int64_t*>(b->data);
    int64_t* z = static_cast<int64_t*>(out->data);
    // Follows the same order of cases as float_dispatch, which is tied to float pointers; a new
    // case has to be added in both places.
    if (shape_equal(&a->shape, &b->shape))
        add_same_i64(x, y, z, static_cast<int64_t>(tensor_count(a)));
    else if (b->shape.rank == 0)
        add_scalar_i64(x, y[0], z, static_cast<int64_t>(tensor_count(a)));
    else if (is_row_operand(a, b))
        add_row_i64(x, y, z, static_cast<int64_t>(tensor_count(a)),
                    static_cast<int64_t>(tensor_count(b)));
    else
        add_broadcast_i64(a, b, out);
    return 0;
}

int sub_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    if (a->dtype != kFloat32) {
        std::printf("error not imp sub_arm");
        std::fflush(stdout);
        return ZVELA_NOT_SUPPORTED;
    }
    // Sub and Mul give the engine a vector form for general broadcasts, whereas Add goes through
    // broadcast_general, which takes only a scalar operation.
    return float_dispatch<SubOp>(a, b, out, sub_scalar_f32,
                                 engine_general<SubOp, vector_fn<SubOp>>);
}

int mul_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    if (a->dtype != kFloat32) {
        std::printf("mul_arm error not imp \n");
        std::fflush(stdout);
        return ZVELA_NOT_SUPPORTED;
    }
    return float_dispatch<MulOp>(a, b, out, mul_scalar_f32,
                                 engine_general<MulOp, vector_fn<MulOp>>);
}

int div_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    if (a->dtype != kFloat32) {
        std::printf("div_arm error not use zblas now");
        std::fflush(stdout);
        return ZVELA_NOT_SUPPORTED;
    }
    // Without a vector form only the general broadcast changes; equal shapes and rows still divide
    // four lanes at a time.
    return float_dispatch<DivOp>(a, b, out, div_scalar_f32, engine_general<DivOp, nullptr>);
}

}  // namespace zvela
