// The library's view of a model: a private copy of the buffer, read in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zvela_model_generated.h"
#include "zvela_types.h"

struct zModel {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t byte_count = 0;
    const zvela::fb::Model* root = nullptr;
    std::vector<uint32_t> input_types;
    std::vector<uint32_t> output_types;
    std::vector<const zvela::fb::ShapeBlock*> input_shapes;
    std::vector<const zvela::fb::ShapeBlock*> output_shapes;
    std::vector<uint32_t> tensor_ids;  // one per node I/O position
    int32_t tensor_id_count = 0;
    // End of the last arena tensor's stored span, at most the declared arena size.
    uint64_t arena_used = 0;

    uint32_t model_input_count() const { return root->inputs()->size(); }
    uint32_t model_output_count() const { return root->outputs()->size(); }
    const char* model_input_name(uint32_t i) const { return root->inputs()->Get(i)->c_str(); }
    const char* model_output_name(uint32_t i) const { return root->outputs()->Get(i)->c_str(); }
    ShapeBlock model_input_shape(uint32_t i) const;
    ShapeBlock model_output_shape(uint32_t i) const;
    int find_input_index(const char* name) const;
    int find_output_index(const char* name) const;
    int64_t model_arena_size() const { return root->arena_size(); }
    int64_t model_workspace_size() const { return root->workspace_size(); }
    uint32_t model_tensor_count() const { return root->tensors()->size(); }
    const zvela::fb::Tensor* model_tensor_at(uint32_t i) const { return root->tensors()->Get(i); }
    uint32_t model_node_count() const { return root->nodes()->size(); }
    const zvela::fb::Node* model_node_at(uint32_t i) const { return root->nodes()->Get(i); }
    uint32_t model_constant_count() const { return root->constants()->size(); }
    const zvela::fb::Constant* model_constant_at(uint32_t i) const {
        return root->constants()->Get(i);
    }
    int32_t model_tensor_id_count() const { return tensor_id_count; }
    uint32_t model_tensor_id_at(size_t p) const { return tensor_ids[p]; }
};

namespace zvela {

inline ShapeBlock to_shape(const fb::ShapeBlock* s) {
    ShapeBlock r{};
    if (!s) return r;
    r.rank = s->rank();
    for (int i = 0; i < kMaxRank; ++i) r.dims[i] = s->dims()->Get(i);
    return r;
}

// A FlatBuffers string as a view (names compare by bytes, NULs included).
std::string_view view(const flatbuffers::String* s);

// Verifies the buffer and builds the model; ZVELA_BAD_ARGUMENT with an error log for a malformed
// buffer.
int create_model(const void* data, uint64_t size, zModel** out);

}  // namespace zvela
