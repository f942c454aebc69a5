// Elementwise int8 arithmetic of iqAdd, iqSub, iqDiv and iqMul: codes scaled to float32, combined,
// rounded and saturated to int8 codes. Kernels take raw pointers; the operator classes check the
// shapes, types and sizes first.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// IqBinaryAttr: f32 out_scale (byte 0), f32 a_scale (4), f32 b_scale (8), u8 rounding mode (12);
// bytes 13 to 15 are not read.
struct IqBinaryAttr {
    float out_scale, a_scale, b_scale;
    uint8_t mode;
};
constexpr uint32_t kIqBinaryAttrBytes = 13;
IqBinaryAttr iq_binary_read_attr(const uint8_t* record);

// Equal shapes, kinds 0 (half away from zero) and 3 (half to even): a * (out_scale / a_scale) +
// b * (out_scale / b_scale), one rounding of the sum. Blocks of 16 round a's term first and add
// b's with a fused multiply-add; the n mod 16 remainder does it the other way round.
int iq_add_same_shape(const int8_t* a, const int8_t* b, int64_t n, int8_t* y, int32_t kind,
                      float a_scale, float b_scale, float out_scale);
// Equal shapes, kind 4: floor(a * ma + 0.5) + floor(b * mb + 0.5), each term fused.
int iq_add_same_shape_half_up(const int8_t* a, const int8_t* b, int64_t n, int8_t* y, float a_scale,
                              float b_scale, float out_scale);

// The combining operations of the broadcast loop, as data: the dispatch, the tests and the
// benchmark read this list.
enum class IqCombineOp : uint8_t { kAdd, kSub, kDiv };
struct IqCombine {
    IqCombineOp op;
    const char* name;  // the operator that uses it
    float (*scalar)(float, float);
};
extern const IqCombine kIqCombines[];
extern const int kIqCombineCount;

// y = saturate(round(op(a * fa, b * fb))) over the broadcast of the two shapes, each input read at
// its broadcast index; kind 0 rounds half away from zero, every other kind half to even. The
// shapes must broadcast; y holds their broadcast's element count.
int iq_broadcast_binary(const int8_t* a, const ShapeBlock* as, const int8_t* b,
                        const ShapeBlock* bs, int8_t* y, IqCombineOp op, int32_t kind, float fa,
                        float fb);

// The operators' kernels on runtime records; 0, or a status with a log line when the records
// cannot be computed safely (shapes that do not broadcast: 10020; an input or the output smaller
// than the elements it must hold: 10024).
int iq_add_arm(const Tensor* a, const Tensor* b, const IqBinaryAttr* attr, Tensor* y);
int iq_sub_arm(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr);
int iq_div_arm(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr);

// iqMul: y = float_to_int8_round((float(a) * M) * float(b)), M = out_scale / (a_scale * b_scale).
// Equal shapes run the loop of the (A, B) type pair among int8 and uint8; unequal shapes need an
// int8 A and an int8 or uint8 B. Other type pairs: 10001 (a non-int8 A with unequal shapes is
// fatal first).
int iqmul_arm(const Tensor* a, const Tensor* b, Tensor* y, const IqBinaryAttr* attr);

// The iqMul loops, as data: equal-shape loops over n elements, broadcast loops over two shapes.
struct IqMulLoop {
    const char* name;
    uint16_t a_type, b_type;
    void (*same)(const void* a, const void* b, int64_t n, int8_t* y, float m);
    // Null where the pair has no broadcast form.
    void (*broadcast)(const void* a, const ShapeBlock* as, const void* b, const ShapeBlock* bs,
                      int8_t* y, float m);
};
extern const IqMulLoop kIqMulLoops[];
extern const int kIqMulLoopCount;

}  // namespace zvela
