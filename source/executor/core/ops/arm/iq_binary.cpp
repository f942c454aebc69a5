/*
 * Adds, subtracts, divides and multiplies 8-bit codes in float32, sixteen at a time with a scalar
 * tail, then rounds and saturates to int8. The operator entry points check shapes and byte sizes,
 * then either run over equal shapes as one flat span or split a broadcast into rows. Each row goes
 * to one of four compiled loops, chosen by whether each operand steps or repeats. The operation
 * and the rounding are template types, so nothing is decided per element.
 */
#include "ops/arm/iq_binary.h"

#include <cmath>
#include <cstring>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/binary_ops.h"
#include "ops/arm/broadcast_binary.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/neon.h"
#include "ops/arm/requant.h"
#include "rounding.h"
#include "tensor_helpers.h"

namespace zvela {

// The fields are copied bytewise because the record is not assumed to be aligned for float; it
// must hold at least 13 bytes.
IqBinaryAttr iq_binary_read_attr(const uint8_t* record) {
    IqBinaryAttr a;
    std::memcpy(&a.out_scale, record, 4);
    std::memcpy(&a.a_scale, record + 4, 4);
    std::memcpy(&a.b_scale, record + 8, 4);
    a.mode = record[12];
    return a;
}

namespace {

#define IQ_INLINE inline __attribute__((__always_inline__))

// Sixteen codes as four float vectors, lanes in order.
IQ_INLINE void widen16(int8x16_t v, float32x4_t f[4]) {
    // Every 8-bit code is exact in float32, so widening loses nothing and the first rounding
    // happens in the multiplication.
    const int16x8_t lo = vmovl_s8(vget_low_s8(v)), hi = vmovl_high_s8(v);
    f[0] = vcvtq_f32_s32(vmovl_s16(vget_low_s16(lo)));
    f[1] = vcvtq_f32_s32(vmovl_high_s16(lo));
    f[2] = vcvtq_f32_s32(vmovl_s16(vget_low_s16(hi)));
    f[3] = vcvtq_f32_s32(vmovl_high_s16(hi));
}
IQ_INLINE void widen16(uint8x16_t v, float32x4_t f[4]) {
    const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_high_u8(v);
    f[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo)));
    f[1] = vcvtq_f32_u32(vmovl_high_u16(lo));
    f[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi)));
    f[3] = vcvtq_f32_u32(vmovl_high_u16(hi));
}
IQ_INLINE void load_widen16(const int8_t* p, float32x4_t f[4]) { widen16(vld1q_s8(p), f); }
IQ_INLINE void load_widen16(const uint8_t* p, float32x4_t f[4]) { widen16(vld1q_u8(p), f); }

// Four int32 vectors narrowed with saturation to sixteen int8 codes.
IQ_INLINE int8x16_t narrow16(const int32x4_t r[4]) {
    // Two saturating steps give the same result as a single clamp to -128..127: 40000 becomes
    // 32767 and then 127.
    const int16x8_t lo = vcombine_s16(vqmovn_s32(r[0]), vqmovn_s32(r[1]));
    const int16x8_t hi = vcombine_s16(vqmovn_s32(r[2]), vqmovn_s32(r[3]));
    return vcombine_s8(vqmovn_s16(lo), vqmovn_s16(hi));
}

// Rounding kinds of the iq loops, lane and scalar forms with the same bits.
struct RoundAway {  // half away from zero of the exact value
    // 2.5 gives 3 and -2.5 gives -3. The conversion saturates at the int32 limits and turns NaN
    // into 0, so infinities narrow to 127 or -128.
    static IQ_INLINE int32x4_t v(float32x4_t x) { return vcvtaq_s32_f32(x); }
    static int8_t s(float x) { return float_to_int8_away(x); }
};
// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
struct RoundEven {
    static IQ_INLINE int32x4_t v(float32x4_t x) { return vcvtnq_s32_f32(x); }
    static int8_t s(float x) { return float_to_int8_rint(x); }
};
// float_to_int8_round: trunc(x +- 0.5) with the addition in float32.
struct RoundAddHalf {
    static IQ_INLINE int32x4_t v(float32x4_t x) {
        // The sign bit of x is copied onto 0.5 so that the half moves away from zero before
        // truncation: -2.5 becomes -3.0, then -3. The addition itself can round, which sets this
        // kind apart from RoundAway: the largest float below 0.5 sums to 1.0 and gives 1, where
        // RoundAway gives 0.
        const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(x), vdupq_n_u32(0x80000000u));
        const float32x4_t half =
            vreinterpretq_f32_u32(vorrq_u32(sign, vreinterpretq_u32_f32(vdupq_n_f32(0.5f))));
        return vcvtq_s32_f32(vaddq_f32(x, half));
    }
    static int8_t s(float x) { return float_to_int8_round(x); }
};

// Adds two runs of n codes, each scaled by its own multiplier. Because the block and the tail
// round opposite products before the fused addition, an element's result can depend on whether it
// falls in the last n mod 16, so changing the block width can change output codes.
template <class R>
void add_same(const int8_t* a, const int8_t* b, int64_t n, int8_t* y, float ma, float mb) {
    int64_t i = 0;
    const float32x4_t va = vdupq_n_f32(ma), vb = vdupq_n_f32(mb);
    for (; i + 16 <= n; i += 16) {
        float32x4_t fa[4], fb[4];
        int32x4_t r[4];
        load_widen16(a + i, fa);
        load_widen16(b + i, fb);
        for (int g = 0; g < 4; ++g) r[g] = R::v(vfmaq_f32(vmulq_f32(fa[g], va), fb[g], vb));
        vst1q_s8(y + i, narrow16(r));
    }
    for (; i < n; ++i)
        y[i] = R::s(std::fma(static_cast<float>(a[i]), ma, static_cast<float>(b[i]) * mb));
}

// One row of y = R(Op(a * fa, b * fb)): each operand steps along the row or repeats its first
// element. iqMul is the row with Op the product, fa = M and fb = 1 (b * 1 is b exactly).
template <class Op, class R, bool kAStep, bool kBStep, class TA, class TB>
void row_run(const TA* a, const TB* b, int8_t* y, int64_t len, float fa, float fb) {
    const float32x4_t va = vdupq_n_f32(fa), vb = vdupq_n_f32(fb);
    // Both first elements are read here even when the operand steps, so a row must hold at least
    // one element.
    const float a0 = static_cast<float>(a[0]) * fa, b0 = static_cast<float>(b[0]) * fb;
    const float32x4_t sa = vdupq_n_f32(a0), sb = vdupq_n_f32(b0);
    int64_t i = 0;
    for (; i + 16 <= len; i += 16) {
        float32x4_t x[4], z[4];
        int32x4_t r[4];
        // An operand that repeats leaves its array unset; the selection below then uses the
        // splatted product sa or sb instead.
        if (kAStep) load_widen16(a + i, x);
        if (kBStep) load_widen16(b + i, z);
        for (int g = 0; g < 4; ++g)
            r[g] =
                R::v(Op::v(kAStep ? vmulq_f32(x[g], va) : sa, kBStep ? vmulq_f32(z[g], vb) : sb));
        vst1q_s8(y + i, narrow16(r));
    }
    for (; i < len; ++i) {
        const float p = kAStep ? static_cast<float>(a[i]) * fa : a0;
        const float q = kBStep ? static_cast<float>(b[i]) * fb : b0;
        y[i] = R::s(Op::s(p, q));
    }
}

// Turns the two runtime flags into template arguments, so the branch is taken once per row. When
// neither operand steps, the whole row receives one value.
template <class Op, class R, class TA, class TB>
void row(const TA* a, bool a_steps, const TB* b, bool b_steps, int8_t* y, int64_t len, float fa,
         float fb) {
    if (a_steps && b_steps)
        row_run<Op, R, true, true>(a, b, y, len, fa, fb);
    else if (a_steps)
        row_run<Op, R, true, false>(a, b, y, len, fa, fb);
    else if (b_steps)
        row_run<Op, R, false, true>(a, b, y, len, fa, fb);
    else
        row_run<Op, R, false, false>(a, b, y, len, fa, fb);
}

template <class Op, class R>
void iq_broadcast(const int8_t* a, const ShapeBlock* as, const int8_t* b, const ShapeBlock* bs,
                  int8_t* y, float fa, float fb) {
    // The walker hands back element offsets, one pair of inputs and one output per row, plus flags
    // saying which operand moves along it. Shape compatibility must already have been established.
    broadcast_rows(BroadcastAxes(as, bs),
                   [&](int64_t ia, int64_t ib, int64_t o, int64_t len, bool a_st, bool b_st) {
                       row<Op, R>(a + ia, a_st, b + ib, b_st, y + o, len, fa, fb);
                   });
}

template <class Op>
void iq_broadcast_kind(const int8_t* a, const ShapeBlock* as, const int8_t* b, const ShapeBlock* bs,
                       int8_t* y, int32_t kind, float fa, float fb) {
    if (kind == 0)
        iq_broadcast<Op, RoundAway>(a, as, b, bs, y, fa, fb);
    else
        iq_broadcast<Op, RoundEven>(a, as, b, bs, y, fa, fb);
}

// Full broadcasting: the shapes must broadcast, each input hold its own elements and the output
// the broadcast's, one byte each.
int check_broadcast(const Tensor* a, const Tensor* b, const Tensor* y, const char* op) {
    ShapeBlock out{};
    if (broadcast_shape(&a->shape, &b->shape, &out) != 0) {
        ZV_ERROR("{}: shapes of {} and {} do not broadcast", op, a->name ? a->name : "",
                 b->name ? b->name : "");
        return ZVELA_NOT_BROADCASTABLE;
    }
    // Shapes {4,1} and {1,5} need 4 and 5 input bytes and 20 output bytes.
    if (!tensor_holds_bytes(a, shape_count(&a->shape), op, "input") ||
        !tensor_holds_bytes(b, shape_count(&b->shape), op, "input") ||
        !tensor_holds_bytes(y, shape_count(&out), op, "output"))
        return ZVELA_SHAPE_DISAGREES;
    return 0;
}

// At one byte per code, n is both the element count and the number of bytes each of the three
// tensors must hold.
int check_same(const Tensor* a, const Tensor* b, const Tensor* y, uint64_t n, const char* op) {
    if (!tensor_holds_bytes(a, n, op, "input") || !tensor_holds_bytes(b, n, op, "input") ||
        !tensor_holds_bytes(y, n, op, "output"))
        return ZVELA_SHAPE_DISAGREES;
    return 0;
}

// Validates the tensors before their data is used, then runs the row loops. The record's a_scale
// and b_scale go in directly as multipliers and out_scale is not read on this path, whereas the
// equal-shape add divides out_scale by each of them.
int broadcast_op(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr,
                 IqCombineOp op, const char* name) {
    const int rc = check_broadcast(a, b, y, name);
    if (rc != 0) return rc;
    return iq_broadcast_binary(
        static_cast<const int8_t*>(a->data), &a->shape, static_cast<const int8_t*>(b->data),
        &b->shape, static_cast<int8_t*>(y->data), op,
        static_cast<int32_t>(requant_kind(attr->mode)), attr->a_scale, attr->b_scale);
}

// iqMul: p = float(a) * M, then p * float(b), rounded by float_to_int8_round.
template <class TA, class TB>
void mul_row(const TA* a, bool a_steps, const TB* b, bool b_steps, int8_t* y, int64_t len,
             float m) {
    // The factor m is attached to the first operand, which fixes the rounding order as (a * m) *
    // b; moving it to b could change the last bit of the product.
    row<MulOp, RoundAddHalf>(a, a_steps, b, b_steps, y, len, m, 1.0f);
}

// Treats equal shapes as one long row in which both operands step. The n > 0 guard is needed
// because the row loop reads its first elements before testing the length.
template <class TA, class TB>
void mul_same(const void* a, const void* b, int64_t n, int8_t* y, float m) {
    if (n > 0) mul_row(static_cast<const TA*>(a), true, static_cast<const TB*>(b), true, y, n, m);
}

template <class TA, class TB>
void mul_broadcast(const void* a, const ShapeBlock* as, const void* b, const ShapeBlock* bs,
                   int8_t* y, float m) {
    // The row offsets count elements, so the typed pointers are recovered before any offset is
    // added. The untyped parameters give each type pair the same signature for the kIqMulLoops
    // table.
    const TA* pa = static_cast<const TA*>(a);
    const TB* pb = static_cast<const TB*>(b);
    broadcast_rows(BroadcastAxes(as, bs),
                   [&](int64_t ia, int64_t ib, int64_t o, int64_t len, bool a_st, bool b_st) {
                       mul_row(pa + ia, a_st, pb + ib, b_st, y + o, len, m);
                   });
}

}  // namespace

// The scalar pointers come from the same operation types that the row loops are instantiated with,
// so code reading this list gets the formula used in the tails.
const IqCombine kIqCombines[] = {
    {IqCombineOp::kAdd, "iqAdd", &AddOp::s<float>},
    {IqCombineOp::kSub, "iqSub", &SubOp::s<float>},
    {IqCombineOp::kDiv, "iqDiv", &DivOp::s<float>},
};
const int kIqCombineCount = sizeof(kIqCombines) / sizeof(kIqCombines[0]);

// iqmul_arm searches this list by type pair. A null last entry makes the pair unavailable for
// unequal shapes, so a new broadcast pair needs its instantiation entered here.
const IqMulLoop kIqMulLoops[] = {
    {"iq_mul_s8s8", kInt8, kInt8, &mul_same<int8_t, int8_t>, &mul_broadcast<int8_t, int8_t>},
    {"iq_mul_s8u8", kInt8, kUInt8, &mul_same<int8_t, uint8_t>, &mul_broadcast<int8_t, uint8_t>},
    {"iq_mul_u8s8", kUInt8, kInt8, &mul_same<uint8_t, int8_t>, nullptr},
    {"iq_mul_u8u8", kUInt8, kUInt8, &mul_same<uint8_t, uint8_t>, nullptr},
};
const int kIqMulLoopCount = sizeof(kIqMulLoops) / sizeof(kIqMulLoops[0]);

int iq_add_same_shape(const int8_t* a, const int8_t* b, int64_t n, int8_t* y, int32_t kind,
                      float a_scale, float b_scale, float out_scale) {
    // The scales become two multipliers up front. With out_scale 2, a_scale 4 and b_scale 8 they
    // are 0.5 and 0.25, so codes 10 and 6 sum to 6.5, giving 7 for kind 0 and 6 otherwise.
    const float ma = out_scale / a_scale, mb = out_scale / b_scale;
    if (kind == 0)
        add_same<RoundAway>(a, b, n, y, ma, mb);
    else
        add_same<RoundEven>(a, b, n, y, ma, mb);
    return 0;
}

int iq_add_same_shape_half_up(const int8_t* a, const int8_t* b, int64_t n, int8_t* y, float a_scale,
                              float b_scale, float out_scale) {
    const float ma = out_scale / a_scale, mb = out_scale / b_scale;
    const float32x4_t va = vdupq_n_f32(ma), vb = vdupq_n_f32(mb), half = vdupq_n_f32(0.5f);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        float32x4_t fa[4], fb[4];
        int32x4_t r[4];
        load_widen16(a + i, fa);
        load_widen16(b + i, fb);
        // Each term is floored on its own before the integer addition, which differs from rounding
        // the sum once: with both multipliers 0.5 and both codes 1, each term gives 1 and the
        // result is 2, although the exact sum is 1.
        for (int g = 0; g < 4; ++g)
            r[g] = vaddq_s32(vcvtmq_s32_f32(vfmaq_f32(half, fa[g], va)),
                             vcvtmq_s32_f32(vfmaq_f32(half, fb[g], vb)));
        vst1q_s8(y + i, narrow16(r));
    }
    for (; i < n; ++i) {
        const int32_t ta = float_to_int32_sat(std::floor(std::fma(float(a[i]), ma, 0.5f)));
        const int32_t tb = float_to_int32_sat(std::floor(std::fma(float(b[i]), mb, 0.5f)));
        // The addition is done in unsigned arithmetic so that an overflow wraps as it does in
        // vaddq_s32, where a signed addition would be undefined. Saturation to int8 comes only
        // afterwards.
        y[i] = saturate_int8(static_cast<int32_t>(static_cast<uint32_t>(ta) + uint32_t(tb)));
    }
    return 0;
}

int iq_broadcast_binary(const int8_t* a, const ShapeBlock* as, const int8_t* b,
                        const ShapeBlock* bs, int8_t* y, IqCombineOp op, int32_t kind, float fa,
                        float fb) {
    // The operation is resolved once per call, outside the row walk. Shapes and buffer sizes are
    // the caller's responsibility, as nothing is checked here.
    switch (op) {
        case IqCombineOp::kAdd:
            iq_broadcast_kind<AddOp>(a, as, b, bs, y, kind, fa, fb);
            break;
        case IqCombineOp::kSub:
            iq_broadcast_kind<SubOp>(a, as, b, bs, y, kind, fa, fb);
            break;
        case IqCombineOp::kDiv:
            iq_broadcast_kind<DivOp>(a, as, b, bs, y, kind, fa, fb);
            break;
    }
    return 0;
}

int iq_add_arm(const Tensor* a, const Tensor* b, const IqBinaryAttr* attr, Tensor* y) {
    const uint32_t kind = requant_kind(attr->mode);
    // Unequal shapes leave before the floor-half test below, so on that path every kind other than
    // 0 rounds half to even.
    if (!shape_equal(&a->shape, &b->shape))
        return broadcast_op(a, b, y, attr, IqCombineOp::kAdd, "iqAdd");
    const uint64_t n = tensor_count(a);
    const int rc = check_same(a, b, y, n, "iqAdd");
    // An empty tensor has passed the size checks and returns 0 before its data pointers are used.
    if (rc != 0 || n == 0) return rc;
    const int8_t* pa = static_cast<const int8_t*>(a->data);
    const int8_t* pb = static_cast<const int8_t*>(b->data);
    int8_t* py = static_cast<int8_t*>(y->data);
    if (kind == kQuantTypeFloorHalf)
        return iq_add_same_shape_half_up(pa, pb, static_cast<int64_t>(n), py, attr->a_scale,
                                         attr->b_scale, attr->out_scale);
    return iq_add_same_shape(pa, pb, static_cast<int64_t>(n), py, static_cast<int32_t>(kind),
                             attr->a_scale, attr->b_scale, attr->out_scale);
}

int iq_sub_arm(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr) {
    // Equal shapes take the row path as well; subtraction and division have no separate flat loop.
    return broadcast_op(a, b, y, attr, IqCombineOp::kSub, "iqSub");
}

int iq_div_arm(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr) {
    return broadcast_op(a, b, y, attr, IqCombineOp::kDiv, "iqDiv");
}

int iqmul_arm(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr) {
    static const char* op = "iqMul";
    // One factor replaces three scales: out_scale 8, a_scale 4 and b_scale 16 give 0.125. Codes 20
    // and 3 then give 2.5, then 7.5, which rounds to 8.
    const float m = attr->out_scale / (attr->a_scale * attr->b_scale);
    const bool same = shape_equal(&a->shape, &b->shape);
    if (!same && a->dtype != kInt8) {
        ZV_FATAL("iqmul not support.");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const IqMulLoop* loop = nullptr;
    // The first matching pair wins, and the broadcast pointer is required only when the shapes
    // differ, so it can be called below without another null test.
    for (int k = 0; k < kIqMulLoopCount && !loop; ++k)
        if (kIqMulLoops[k].a_type == a->dtype && kIqMulLoops[k].b_type == b->dtype &&
            (same || kIqMulLoops[k].broadcast))
            loop = &kIqMulLoops[k];
    if (!loop) {
        ZV_ERROR("{}: input types {} and {} not supported", op, dtype_name(a->dtype),
                 dtype_name(b->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (!same) {
        const int rc = check_broadcast(a, b, y, op);
        if (rc == 0)
            loop->broadcast(a->data, &a->shape, b->data, &b->shape, static_cast<int8_t*>(y->data),
                            m);
        return rc;
    }
    // With equal shapes, the count taken from a holds for both inputs and the output.
    const uint64_t n = tensor_count(a);
    const int rc = check_same(a, b, y, n, op);
    if (rc == 0 && n != 0)
        loop->same(a->data, b->data, static_cast<int64_t>(n), static_cast<int8_t*>(y->data), m);
    return rc;
}

}  // namespace zvela
