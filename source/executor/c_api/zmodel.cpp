/*
 * Turns a caller's byte buffer into a model that is read in place. create_model copies the bytes,
 * runs the FlatBuffers verifier and then check_model, and only after both builds the side tables:
 * types and shapes of the model's inputs and outputs, and an id for each distinct tensor name the
 * nodes use. That order is needed because check_model follows offsets that must already be
 * verified, and the tables keep pointers into the copy. Records refer to one another by name, so
 * the lookups compare name bytes.
 */
#include "c_api/zmodel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "dtype.h"
#include "log.h"
#include "tensor_helpers.h"

namespace zvela {

// The view points into the model buffer and is valid only as long as that buffer. Its length is
// the stored size, not the distance to a terminator.
std::string_view view(const flatbuffers::String* s) { return {s->c_str(), s->size()}; }

namespace {

// Largest element count a tensor may declare; beyond it byte counts could wrap.
constexpr uint64_t kMaxElements = uint64_t(1) << 40;

Tensor decode_tensor(const fb::Tensor* t) {
    Tensor r{};
    // A stored code of 65537 becomes 1 here; check_model compares the two values and refuses such
    // a tensor.
    r.dtype = static_cast<uint16_t>(t->dtype());
    r.scale = t->scale();
    r.model_field = t->extra();
    r.shape = to_shape(t->shape());
    r.layout = t->layout();
    r.pack = t->pack();
    r.elem_size = t->elem_size();
    r.aligned = t->aligned();
    return r;
}

// Every dimension counts, a zero one included: kernels multiply the dimensions after a zero
// into strides, so those must stay bounded too.
bool bounded_count(const ShapeBlock& s, uint32_t pack) {
    // Pack multiplies the count, and 0 counts as 1: dimensions 2 and 3 with pack 4 give 24.
    uint64_t n = pack ? pack : 1;
    for (uint32_t i = 0; i < s.rank; ++i) {
        const uint64_t d = s.dims[i] ? s.dims[i] : 1;
        // Dividing the limit first keeps the product from wrapping. With n = 2^30 and d = 2^11 the
        // quotient is 2^29, so the tensor is refused before 2^41 is computed.
        if (n > kMaxElements / d) return false;
        n *= d;
    }
    return n <= kMaxElements;
}

// Everything the runtime later reads without a check is checked here, once. `arena_end` gets the
// end of the last arena tensor's stored span: the part of the declared arena the plan uses.
bool check_model(const fb::Model* root, uint64_t* arena_end) {
    *arena_end = 0;
    // Both sizes are signed. A negative arena size cast to unsigned below would become a huge
    // bound that nearly any offset passes.
    if (root->arena_size() < 0 || root->workspace_size() < 0) {
        ZV_ERROR("model: arena size {} or workspace size {} missing or negative",
                 root->arena_size(), root->workspace_size());
        return false;
    }
    const uint64_t arena = static_cast<uint64_t>(root->arena_size());
    std::unordered_map<std::string_view, const fb::Constant*> constants;
    // A constant is tied to its tensor by name alone; a later record of the same name replaces the
    // earlier one in this map.
    for (const fb::Constant* c : *root->constants()) constants[view(c->name())] = c;
    std::unordered_set<std::string_view> inputs;
    for (const flatbuffers::String* s : *root->inputs()) {
        // Two inputs of one name would share one record and one input copy.
        if (!inputs.insert(view(s)).second) {
            ZV_ERROR("model: input {} is listed twice", s->c_str());
            return false;
        }
    }

    for (const fb::Tensor* ft : *root->tensors()) {
        const Tensor t = decode_tensor(ft);
        // Must come before bounded_count, which reads `rank` entries of an array that to_shape
        // fills only up to kMaxRank.
        if (t.shape.rank > kMaxRank) {
            ZV_ERROR("model: tensor {} has rank {}", ft->name()->c_str(), t.shape.rank);
            return false;
        }
        if (!bounded_count(t.shape, t.pack)) {
            ZV_ERROR("model: tensor {} is too large", ft->name()->c_str());
            return false;
        }
        // The record keeps 16 bits of the type; a wider code must not pass as the type it
        // truncates to.
        if (ft->dtype() != t.dtype) {
            ZV_ERROR("model: tensor {} has element type {}", ft->name()->c_str(), ft->dtype());
            return false;
        }
        const char* why = "";
        if (!element_record_consistent(&t, &why)) {
            ZV_ERROR("model: tensor {} (type {}, pack {}, element size {}, aligned {}): {}",
                     ft->name()->c_str(), t.dtype, t.pack, t.elem_size, t.aligned, why);
            return false;
        }
        // Kernels walk the stored span, so that is what the arena or the constant must hold.
        const uint64_t bytes = tensor_span_bytes(&t);
        // The name decides where the span must fit. A constant must hold it in its own data, a
        // model input is skipped because the executor gives a set input its own block, and any
        // other tensor must lie inside the arena.
        auto c = constants.find(view(ft->name()));
        if (c != constants.end()) {
            // Absent data counts as 0 bytes, enough only for a tensor whose span is 0.
            const uint64_t have = c->second->data() ? c->second->data()->size() : 0;
            if (have < bytes) {
                ZV_ERROR("model: constant {} holds {} bytes, its tensor needs {}",
                         ft->name()->c_str(), have, bytes);
                return false;
            }
        } else if (inputs.count(view(ft->name())) == 0) {
            // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction
            // from going below zero. With an arena of 100, offset 90 and 20 bytes, 20 exceeds the
            // 10 left and the model is refused.
            if (ft->offset() > arena || bytes > arena - ft->offset()) {
                ZV_ERROR("model: tensor {} at offset {} with {} bytes passes the arena of {}",
                         ft->name()->c_str(), ft->offset(), bytes, arena);
                return false;
            }
            *arena_end = std::max(*arena_end, ft->offset() + bytes);
            // Kernels access elements through typed pointers.
            const uint64_t width = dtype_width(t.dtype);
            // Offsets count from the arena start, so this aligns the address only if the arena
            // base is aligned too. For 4-byte elements offset 8 passes and 6 does not.
            if (width > 1 && ft->offset() % width != 0) {
                ZV_ERROR("model: tensor {} at offset {} is not aligned to its {}-byte elements",
                         ft->name()->c_str(), ft->offset(), width);
                return false;
            }
        }
    }
    for (const fb::Node* n : *root->nodes()) {
        if (n->inputs()->size() > 0xffff || n->outputs()->size() > 0xffff) {
            ZV_ERROR("model: node {} has too many inputs or outputs", n->op_type()->c_str());
            return false;
        }
        // Operators write their first output at the slot after their inputs: without one they
        // would write into the next node's tensors.
        if (n->outputs()->size() == 0) {
            ZV_ERROR("model: node {} has no outputs", n->op_type()->c_str());
            return false;
        }
    }
    return true;
}

// Scans the tensor table for each name and takes the first match. An unmatched name is logged but
// does not fail the load: its type stays 0 and its shape null, which to_shape turns into an empty
// shape.
void resolve(const zModel& m,
             const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* names,
             std::vector<uint32_t>& types, std::vector<const fb::ShapeBlock*>& shapes) {
    types.assign(names->size(), 0);
    shapes.assign(names->size(), nullptr);
    for (uint32_t i = 0; i < names->size(); ++i) {
        const std::string_view name = view(names->Get(i));
        bool found = false;
        for (const fb::Tensor* t : *m.root->tensors()) {
            if (view(t->name()) == name) {
                types[i] = t->dtype();
                shapes[i] = t->shape();
                found = true;
                break;
            }
        }
        if (!found) ZV_ERROR("{} is not found in tensors", names->Get(i)->c_str());
    }
}

// Numbers names by first appearance, node by node, inputs before outputs. Nodes (a, b) -> c and
// (c, a) -> d give 0 1 2 2 0 3 and a count of 4. Entries are found by position alone, so readers
// must walk the nodes in this same order.
void assign_tensor_ids(zModel& m) {
    std::unordered_map<std::string_view, uint32_t> ids;
    m.tensor_ids.clear();
    auto add = [&](const flatbuffers::String* s) {
        // emplace leaves an existing entry as it is and returns it, so a repeated name keeps its
        // first id.
        auto it = ids.emplace(view(s), static_cast<uint32_t>(ids.size())).first;
        m.tensor_ids.push_back(it->second);
    };
    for (const fb::Node* n : *m.root->nodes()) {
        for (const flatbuffers::String* s : *n->inputs()) add(s);
        for (const flatbuffers::String* s : *n->outputs()) add(s);
    }
    m.tensor_id_count = static_cast<int32_t>(ids.size());
}

}  // namespace

int create_model(const void* data, uint64_t size, zModel** out) {
    if (size < 8 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        ZV_ERROR("model: buffer of {} bytes is not a model", size);
        return ZVELA_BAD_ARGUMENT;
    }
    // Until the release at the end, the unique_ptr frees the half-built model on any early return
    // or exception, and `out` is left untouched.
    std::unique_ptr<zModel> m(new zModel());
    // With its own copy, the model does not depend on the caller's buffer after this call.
    m->bytes.reset(new uint8_t[size]);
    m->byte_count = size;
    std::memcpy(m->bytes.get(), data, size);
    flatbuffers::Verifier verifier(m->bytes.get(), size);
    if (!fb::VerifyModelBuffer(verifier)) {
        ZV_ERROR("model: buffer of {} bytes is malformed", size);
        return ZVELA_BAD_ARGUMENT;
    }
    m->root = fb::GetModel(m->bytes.get());
    if (!check_model(m->root, &m->arena_used)) return ZVELA_BAD_ARGUMENT;
    resolve(*m, m->root->inputs(), m->input_types, m->input_shapes);
    resolve(*m, m->root->outputs(), m->output_types, m->output_shapes);
    assign_tensor_ids(*m);
    *out = m.release();
    return 0;
}

}  // namespace zvela

// The index is not checked here; callers must keep it below the input count, as zGetInputShape
// does.
ShapeBlock zModel::model_input_shape(uint32_t i) const { return zvela::to_shape(input_shapes[i]); }
ShapeBlock zModel::model_output_shape(uint32_t i) const {
    return zvela::to_shape(output_shapes[i]);
}

// `name` ends at its first NUL, so a stored name with a NUL inside cannot match.
int zModel::find_input_index(const char* name) const {
    const std::string_view wanted(name);
    for (uint32_t i = 0; i < model_input_count(); ++i)
        if (zvela::view(root->inputs()->Get(i)) == wanted) return static_cast<int>(i);
    return -1;
}

// check_model refuses repeated input names but not repeated output names; for those the lowest
// index is returned.
int zModel::find_output_index(const char* name) const {
    const std::string_view wanted(name);
    for (uint32_t i = 0; i < model_output_count(); ++i)
        if (zvela::view(root->outputs()->Get(i)) == wanted) return static_cast<int>(i);
    return -1;
}
