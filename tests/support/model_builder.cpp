/*
 * Collects tensors, constants, nodes and input and output names in call order, then serialises
 * them into one FlatBuffers model. The declaring calls only append to lists; names are matched and
 * arena offsets planned when finish runs, so a tensor can be declared before or after its constant
 * data or input entry. Tensor specs stay editable until then, through the returned references or
 * find. finish leaves the lists unchanged, so it can run again after further edits.
 */
#include "support/model_builder.h"

#include <algorithm>

#include "zvela_model_generated.h"
#include "zvela_types.h"

namespace zvt {

size_t dtype_width(uint32_t dtype) { return zvela::dtype_width(dtype); }

// The rank keeps the full count even above 7, while only the first 7 dimensions are copied; unused
// slots stay zero.
ShapeBlock shape_of(const std::vector<uint32_t>& dims) {
    ShapeBlock s{};
    s.rank = static_cast<uint32_t>(dims.size());
    for (size_t i = 0; i < dims.size() && i < 7; ++i) s.dims[i] = dims[i];
    return s;
}

// Fills a temporary runtime record so the arena plan uses the library's own span calculation,
// including layout, packing and alignment.
uint64_t spec_bytes(const TensorSpec& t) {
    zvela::Tensor r{};
    r.dtype = static_cast<uint16_t>(t.dtype);
    r.shape = shape_of(t.dims);
    r.layout = t.layout;
    r.pack = t.pack;
    r.elem_size = t.elem_size;
    r.aligned = t.aligned;
    return zvela::tensor_span_bytes(&r);
}

TensorSpec& ModelBuilder::tensor(const std::string& name, std::vector<uint32_t> dims,
                                 uint32_t dtype) {
    TensorSpec t;
    t.name = name;
    t.dims = std::move(dims);
    t.dtype = dtype;
    tensors_.push_back(t);
    // The reference points into a vector, so it holds only until the next tensor is added; set
    // extra fields before that.
    return tensors_.back();
}

TensorSpec& ModelBuilder::input(const std::string& name, std::vector<uint32_t> dims,
                                uint32_t dtype) {
    inputs_.push_back(name);
    return tensor(name, std::move(dims), dtype);
}

ModelBuilder& ModelBuilder::input_name(const std::string& name) {
    inputs_.push_back(name);
    return *this;
}

ModelBuilder& ModelBuilder::output(const std::string& name) {
    outputs_.push_back(name);
    return *this;
}

TensorSpec& ModelBuilder::constant(const std::string& name, std::vector<uint32_t> dims,
                                   uint32_t dtype, Bytes data) {
    constants_.emplace_back(name, std::move(data));
    return tensor(name, std::move(dims), dtype);
}

ModelBuilder& ModelBuilder::constant_data(const std::string& name, Bytes data) {
    constants_.emplace_back(name, std::move(data));
    return *this;
}

ModelBuilder& ModelBuilder::node(const std::string& op_type, std::vector<std::string> inputs,
                                 std::vector<std::string> outputs, Bytes attrs) {
    nodes_.push_back(NodeSpec{op_type, std::move(inputs), std::move(outputs), std::move(attrs)});
    return *this;
}

// With duplicate names the first declared tensor wins; null when there is none. Adding a tensor
// can invalidate the pointer.
TensorSpec* ModelBuilder::find(const std::string& name) {
    for (TensorSpec& t : tensors_)
        if (t.name == name) return &t;
    return nullptr;
}

Bytes ModelBuilder::finish() {
    namespace fb = zvela::fb;
    flatbuffers::FlatBufferBuilder b;
    auto is_const = [&](const std::string& n) {
        return std::any_of(constants_.begin(), constants_.end(),
                           [&](const auto& c) { return c.first == n; });
    };
    auto is_input = [&](const std::string& n) {
        return std::find(inputs_.begin(), inputs_.end(), n) != inputs_.end();
    };
    uint64_t cursor = 0;
    std::vector<flatbuffers::Offset<fb::Tensor>> tensors;
    for (TensorSpec& t : tensors_) {
        uint64_t offset = t.offset;
        // Constants and inputs take no arena space and get offset 0. Others take the cursor, which
        // advances in 16-byte steps: a 20-byte span at 0 puts the next tensor at 32.
        if (offset == TensorSpec::kAuto) {
            offset = 0;
            if (!is_const(t.name) && !is_input(t.name)) {
                offset = cursor;
                cursor += (spec_bytes(t) + 15) / 16 * 16;
            }
        } else if (!is_const(t.name) && !is_input(t.name)) {
            // A fixed offset pushes the cursor past its end, never back: offset 40 with 20 bytes
            // moves it to at least 64.
            cursor = std::max(cursor, (offset + spec_bytes(t) + 15) / 16 * 16);
        }
        const ShapeBlock s = shape_of(t.dims);
        fb::ShapeBlock shape(s.rank, flatbuffers::span<const uint32_t, 7>(s.dims, 7));
        // An unset element size becomes width times pack, with pack 0 counted as 1: float32 at
        // pack 4 gives 16.
        const uint8_t elem =
            t.elem_size ? t.elem_size
                        : static_cast<uint8_t>(dtype_width(t.dtype) * (t.pack ? t.pack : 1));
        tensors.push_back(fb::CreateTensor(b, b.CreateString(t.name), &shape, offset, t.dtype,
                                           t.scale, t.extra, t.layout, t.pack, elem, t.aligned));
    }
    std::vector<flatbuffers::Offset<fb::Constant>> constants;
    for (auto& c : constants_)
        constants.push_back(
            fb::CreateConstant(b, b.CreateString(c.first), b.CreateVector(c.second)));
    std::vector<flatbuffers::Offset<fb::Node>> nodes;
    for (auto& n : nodes_)
        nodes.push_back(fb::CreateNode(b, b.CreateVectorOfStrings(n.inputs),
                                       b.CreateVectorOfStrings(n.outputs), b.CreateString(n.op),
                                       b.CreateVector(n.attrs)));
    // Only -2 selects the planned size; any other value, -1 included, is written as given.
    const int64_t arena = arena_size_ == -2 ? static_cast<int64_t>(cursor) : arena_size_;
    auto model =
        fb::CreateModel(b, b.CreateVectorOfStrings(inputs_), b.CreateVectorOfStrings(outputs_),
                        b.CreateVector(constants), b.CreateVector(tensors), b.CreateVector(nodes),
                        arena, workspace_size_);
    b.Finish(model);
    // Copied out because the builder frees its buffer on return.
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace zvt
