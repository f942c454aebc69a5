// Builds model buffers for tests and examples: tensors, constants, nodes, attribute records and
// an automatic arena plan.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "zvela_asr.h"

namespace zvt {

using Bytes = std::vector<uint8_t>;

// Packed little-endian attribute record, written field by field in the operator's layout.
class AttrWriter {
  public:
    template <class T>
    AttrWriter& put(T v) {
        static_assert(std::is_trivially_copyable<T>::value, "plain fields only");
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &v, sizeof(T));
        return *this;
    }
    AttrWriter& u8(uint8_t v) { return put(v); }
    AttrWriter& u16(uint16_t v) { return put(v); }
    AttrWriter& u32(uint32_t v) { return put(v); }
    AttrWriter& i32(int32_t v) { return put(v); }
    AttrWriter& i64(int64_t v) { return put(v); }
    AttrWriter& f32(float v) { return put(v); }
    AttrWriter& raw(const void* p, size_t n) {
        const size_t at = bytes_.size();
        bytes_.resize(at + n);
        if (n) std::memcpy(bytes_.data() + at, p, n);
        return *this;
    }
    AttrWriter& text(const std::string& s) { return raw(s.data(), s.size()); }
    const Bytes& bytes() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }

  private:
    Bytes bytes_;
};

struct TensorSpec {
    std::string name;
    std::vector<uint32_t> dims;
    uint32_t dtype = ZVELA_FLOAT32;
    float scale = 0.0f;
    // Arena offset; kAuto places non-constant, non-input tensors one after another, 16-aligned.
    uint64_t offset = kAuto;
    uint32_t extra = 0;
    uint8_t layout = 0;
    uint8_t pack = 1;
    uint8_t elem_size = 0;  // 0: the element type's storage width
    uint8_t aligned = 0;
    static constexpr uint64_t kAuto = ~uint64_t(0);
};

size_t dtype_width(uint32_t dtype);
ShapeBlock shape_of(const std::vector<uint32_t>& dims);

class ModelBuilder {
  public:
    TensorSpec& tensor(const std::string& name, std::vector<uint32_t> dims,
                       uint32_t dtype = ZVELA_FLOAT32);
    // A model input: a tensor of that name plus an entry in the input list.
    TensorSpec& input(const std::string& name, std::vector<uint32_t> dims,
                      uint32_t dtype = ZVELA_FLOAT32);
    ModelBuilder& output(const std::string& name);
    // A constant tensor with its raw bytes.
    TensorSpec& constant(const std::string& name, std::vector<uint32_t> dims, uint32_t dtype,
                         Bytes data);
    template <class T>
    TensorSpec& constant(const std::string& name, std::vector<uint32_t> dims, uint32_t dtype,
                         const std::vector<T>& values) {
        Bytes b(values.size() * sizeof(T));
        if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
        return constant(name, std::move(dims), dtype, std::move(b));
    }
    // A constant entry without a tensor table (or for a tensor declared separately).
    ModelBuilder& constant_data(const std::string& name, Bytes data);
    ModelBuilder& node(const std::string& op_type, std::vector<std::string> inputs,
                       std::vector<std::string> outputs, Bytes attrs = {});
    // The model input list without adding a tensor.
    ModelBuilder& input_name(const std::string& name);

    // Arena size: planned size when negative; workspace size as given (-1 leaves the field out).
    ModelBuilder& arena_size(int64_t bytes) {
        arena_size_ = bytes;
        return *this;
    }
    ModelBuilder& workspace_size(int64_t bytes) {
        workspace_size_ = bytes;
        return *this;
    }

    TensorSpec* find(const std::string& name);
    Bytes finish();

  private:
    struct NodeSpec {
        std::string op;
        std::vector<std::string> inputs, outputs;
        Bytes attrs;
    };
    std::vector<TensorSpec> tensors_;
    std::vector<std::pair<std::string, Bytes>> constants_;
    std::vector<NodeSpec> nodes_;
    std::vector<std::string> inputs_, outputs_;
    int64_t arena_size_ = -2;  // -2: planned automatically
    int64_t workspace_size_ = 0;
};

// Bytes of the tensor's stored span, as the loader bounds it.
uint64_t spec_bytes(const TensorSpec& t);

}  // namespace zvt
