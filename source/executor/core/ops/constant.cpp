/*
 * Produces a one-dimensional tensor from values stored in the node's attributes. init copies the
 * record, infer_shape reads the count and type from that copy, and forward passes the whole copy
 * to the kernel that writes the output. Both read record_ without checking its size, so init must
 * have succeeded.
 */
#include "ops/arm/constant.h"

#include <vector>

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// Writes the values its record carries: u8 count, u16 element type, then 8-byte values.
class Constant final : public zOperatorAPI {
  public:
    const char* name() const override { return "Constant"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        // The 8-byte minimum covers the count at byte 0 and the type at bytes 2 and 3, which
        // infer_shape reads.
        if (!a.require(8, name())) return ZVELA_BAD_ARGUMENT;
        record_.assign(a.bytes(0), a.bytes(0) + a.size());
        return 0;
    }

    int infer_shape(TensorDesc**, int, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const uint16_t type = field<uint16_t>(2);
        out[0]->shape = ShapeBlock{};
        out[0]->shape.rank = 1;
        out[0]->shape.dims[0] = record_[0];
        // float64 values are written as float32.
        out[0]->dtype = type == kFloat64 ? static_cast<uint32_t>(kFloat32) : type;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!node || node->n_out < 1 || count < node->n_in + 1) return ZVELA_WRONG_INPUT_COUNT;
        return constant_arm(record_.data(), static_cast<uint32_t>(record_.size()), io[node->n_in]);
    }

  private:
    template <class T>
    T field(size_t offset) const {
        // memcpy because the offset need not be aligned for T; the caller keeps offset + sizeof(T)
        // within the record.
        T v;
        std::memcpy(&v, record_.data() + offset, sizeof v);
        return v;
    }
    std::vector<uint8_t> record_;
};

ZVELA_REGISTER_OPERATOR(Constant)

}  // namespace zvela
