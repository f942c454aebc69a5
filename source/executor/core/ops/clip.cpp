#include <cstring>

#include "ops/arm/clip_arm.h"
#include "ops/unary_op.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

template <class T>
float first_as_float(const Tensor* t) {
    T v;
    std::memcpy(&v, t->data, sizeof(T));
    return static_cast<float>(v);
}

// The first element of a bound input, converted to float32 (integers to the nearest float).
// Fatal for element types that cannot carry a bound.
int read_bound(const Tensor* t, float* out) {
    if (t->dtype == kFloat16) {
        ZV_FATAL("do not support Float16!");
        return ZVELA_NOT_SUPPORTED;
    }
    const size_t width = dtype_width(t->dtype);
    if (t->dtype == kBool || t->dtype == kFloat64 || width == 0) {
        ZV_FATAL("do not support this type!");
        return ZVELA_NOT_SUPPORTED;
    }
    if (tensor_count(t) == 0 || tensor_span_bytes(t) < width) {
        ZV_ERROR("Clip: bound {} holds no element", t->name ? t->name : "");
        return ZVELA_SHAPE_DISAGREES;
    }
    switch (t->dtype) {
        case kFloat32:
            *out = first_as_float<float>(t);
            break;
        case kUInt8:
            *out = first_as_float<uint8_t>(t);
            break;
        case kInt8:
            *out = first_as_float<int8_t>(t);
            break;
        case kUInt16:
            *out = first_as_float<uint16_t>(t);
            break;
        case kInt16:
            *out = first_as_float<int16_t>(t);
            break;
        case kInt32:
            *out = first_as_float<int32_t>(t);
            break;
        case kInt64:
            *out = first_as_float<int64_t>(t);
            break;
        case kUInt32:
            *out = first_as_float<uint32_t>(t);
            break;
        case kUInt64:
            *out = first_as_float<uint64_t>(t);
            break;
        default:
            ZV_FATAL("do not support this type!");
            return ZVELA_NOT_SUPPORTED;
    }
    return 0;
}

}  // namespace

// Bounds from the record (max at byte 0, min at byte 4), replaced by the first element of input 1
// (min) and of input 2 (max) where the node has them.
class Clip final : public UnaryOpBase {
  public:
    const char* name() const override { return "Clip"; }

    int init(const NodeDesc* node, Tensor** io, int count, const zOption* option) override {
        const int rc = UnaryOpBase::init(node, io, count, option);
        if (rc != 0) return rc;
        // With both bound inputs present the record is not read.
        if (node->n_in >= 3) return 0;
        return AttrView(node).require(node->n_in == 2 ? 4 : 8, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        const AttrView attrs(node);
        float max = attrs.get<float>(0);
        float min = attrs.get<float>(4);
        int rc = 0;
        if (node->n_in >= 2 && (rc = read_bound(io[1], &min)) != 0) return rc;
        if (node->n_in >= 3 && (rc = read_bound(io[2], &max)) != 0) return rc;
        return clip_arm(io[0], io[node->n_in], max, min);
    }
};

ZVELA_REGISTER_OPERATOR(Clip)

}  // namespace zvela
