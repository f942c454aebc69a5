/*
 * Turns a loaded model into a runnable executor and drives it. Construction places the tensors,
 * creates one operator per node and flattens each node's inputs, then its outputs, into io;
 * forward and the shape pass walk that list with a running position, so node order and counts must
 * match it. Setting an input copies the caller's data into a block the executor owns, while
 * reading an output hands out a pointer. Output shapes are inferred on request and cached until an
 * input shape changes. The model must outlive the executor, because tensor names, constants and
 * node attributes point into it.
 */
#include "c_api/zexecutor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "c_api/zoption.h"
#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "registry.h"
#include "tensor_helpers.h"
#include "trace.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using namespace zvela;

namespace {

// A reused input block may be larger than the data it holds now; under AddressSanitizer the bytes
// past the current span are poisoned, so a kernel reading beyond what the loader checked is still
// caught.
void mark_input_span(void* block, uint64_t span, uint64_t capacity) {
#if defined(__SANITIZE_ADDRESS__)
    // The whole block is opened first because an earlier, shorter input may have left its tail
    // poisoned. After 1024 bytes in a 4096-byte block, an input of 3072 would otherwise be
    // reported while it is being copied in.
    ASAN_UNPOISON_MEMORY_REGION(block, capacity);
    if (capacity > span)
        ASAN_POISON_MEMORY_REGION(static_cast<uint8_t*>(block) + span, capacity - span);
#else
    (void)block, (void)span, (void)capacity;
#endif
}

// Input copies are 16-byte aligned; the allocation's base sits in the 8 bytes before the data.
void* alloc_input_block(uint64_t bytes) {
    // The 24 spare bytes cover the 8-byte saved pointer and up to 15 bytes lost to alignment. A
    // raw address of 0x1000 gives data at 0x1010 with the pointer at 0x1008; 0x1008 gives 0x1020,
    // using all 24.
    void* raw = std::malloc(bytes + 24);
    if (!raw) return nullptr;
    uintptr_t data = (reinterpret_cast<uintptr_t>(raw) + 24) & ~uintptr_t(15);
    std::memcpy(reinterpret_cast<void*>(data - 8), &raw, sizeof raw);
    return reinterpret_cast<void*>(data);
}

// Takes only pointers from alloc_input_block, since it reads the base address stored before the
// data. The capacity must be that of the whole block, so that no poison is left on memory going
// back to malloc.
void free_input_block(void* data, uint64_t capacity) {
    if (!data) return;
    mark_input_span(data, capacity, capacity);
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(data) - 8, sizeof raw);
    std::free(raw);
}

}  // namespace

// Built afresh on each call and owns nothing: attrs points into the model. n_in + n_out is the
// number of io entries the node occupies, which callers use to advance.
NodeDesc zExecInst::node_desc(uint32_t k) const {
    const fb::Node* n = model->model_node_at(k);
    NodeDesc d{};
    d.attrs = n->attrs()->data();
    d.attr_size = n->attrs()->size();
    d.n_in = static_cast<uint16_t>(n->inputs()->size());
    d.n_out = static_cast<uint16_t>(n->outputs()->size());
    return d;
}

// Call once on a new object, as the lists are appended to. On an error or exception the object is
// left partly built and its destructor cleans up.
int zExecInst::construct(const zModel* m, const zOption* option) {
    model = m;
    zOption defaults;
    // The defaults die when this function returns, so an operator's init must not keep the option
    // pointer.
    if (!option) option = &defaults;

    // The arena holds what the plan uses: nothing addresses it past the last tensor's span. The
    // declared size stays the upper bound. It starts zeroed (a kernel may leave bytes of an output
    // it shrinks), and calloc hands large blocks out as untouched zero pages.
    const uint64_t declared = static_cast<uint64_t>(m->model_arena_size());
    // Rounds the used size up to 64 bytes: 1000 used gives 1024 if 4096 is declared, but stays at
    // 1000 if that is all that is declared.
    const uint64_t arena_size = std::min(declared, (m->arena_used + 63) & ~uint64_t(63));
    // At least one byte is requested, because calloc may return null for zero and that would look
    // like a failed allocation.
    arena.reset(static_cast<uint8_t*>(std::calloc(arena_size ? arena_size : 1, 1)));
    if (!arena) throw std::bad_alloc();
    // Never written in full: operators carve what they compare against it, so a large declared
    // workspace costs address space, not memory.
    const uint64_t ws_size = static_cast<uint64_t>(m->model_workspace_size());
    // The contents are undefined, and later hold whatever the previous operator left, so a kernel
    // must not expect zeros here.
    workspace.reset(new uint8_t[ws_size ? ws_size : 1]);

    const uint32_t tensor_count_ = m->model_tensor_count();
    // Sized once and for all: inputs, outputs and io keep pointers to these elements, which a
    // later resize would leave dangling.
    tensors.assign(tensor_count_, Tensor{});

    std::unordered_map<std::string_view, const fb::Constant*> constants;
    for (uint32_t i = 0; i < m->model_constant_count(); ++i)
        constants[view(m->model_constant_at(i)->name())] = m->model_constant_at(i);

    std::unordered_map<std::string_view, Tensor*> by_name;
    for (uint32_t i = 0; i < tensor_count_; ++i) {
        const fb::Tensor* ft = m->model_tensor_at(i);
        Tensor& t = tensors[i];
        t.dtype = static_cast<uint16_t>(ft->dtype());
        t.name = ft->name()->c_str();
        t.scale = ft->scale();
        t.model_field = ft->extra();
        t.shape = to_shape(ft->shape());
        t.layout = ft->layout();
        t.pack = ft->pack();
        t.elem_size = ft->elem_size();
        t.aligned = ft->aligned();
        auto c = constants.find(view(ft->name()));
        // Constants are tested before inputs, so a name found in both takes the constant's data.
        if (c != constants.end()) {
            t.is_const = 1;
            // The data are used in place, without a copy. The const_cast only fits the field's
            // type: writing through it would change the model itself, for other executors of it
            // too.
            t.data = c->second->data() ? const_cast<uint8_t*>(c->second->data()->data()) : nullptr;
        } else if (m->find_input_index(t.name) != -1) {
            // A model input has no storage until set_input gives it a block.
            t.data = nullptr;
        } else {
            t.data = arena.get() + ft->offset();
        }
        by_name[view(ft->name())] = &t;
    }

    for (uint32_t j = 0; j < m->model_input_count(); ++j) {
        auto it = by_name.find(view(m->root->inputs()->Get(j)));
        if (it == by_name.end()) {
            ZV_FATAL("input {} is not found", m->model_input_name(j));
            return ZVELA_BAD_ARGUMENT;
        }
        // Kept in the model's order, so the index a caller passes to set_input selects the same
        // entry.
        inputs.push_back(it->second);
    }
    for (uint32_t j = 0; j < m->model_output_count(); ++j) {
        auto it = by_name.find(view(m->root->outputs()->Get(j)));
        if (it == by_name.end()) {
            ZV_FATAL("output {} is not found", m->model_output_name(j));
            return ZVELA_BAD_ARGUMENT;
        }
        outputs.push_back(it->second);
        // Taken now, while the tensor still has its load-time shape; get_output uses it as the
        // limit once operators may have changed that shape.
        output_block_bytes.push_back(zvela::tensor_span_bytes(it->second));
    }

    const uint32_t node_count = m->model_node_count();
    operators.reserve(node_count);
    io.reserve(static_cast<size_t>(2.5 * node_count));
    OperatorRegistry& registry = operator_registry();
    for (uint32_t k = 0; k < node_count; ++k) {
        const fb::Node* n = m->model_node_at(k);
        auto entry = registry.find(std::string(view(n->op_type())));
        // A registered name with an empty factory counts as unsupported, like a missing one.
        zOperatorAPI* op =
            entry != registry.end() && entry->second ? entry->second->Create() : nullptr;
        if (!op) {
            ZV_FATAL("init model not support op : {}", n->op_type()->c_str());
            return ZVELA_BAD_ARGUMENT;
        }
        // Stored before its tensors are looked up, so the destructor also frees it when a lookup
        // below fails.
        operators.push_back(op);
        // With three inputs and one output, the first node takes io entries 0 to 3 and the second
        // starts at 4. The model's tensor ids are looked up by the same positions.
        for (const flatbuffers::String* s : *n->inputs()) {
            auto it = by_name.find(view(s));
            if (it == by_name.end()) {
                ZV_FATAL("operator {} input tensor {} not found", n->op_type()->c_str(),
                         s->c_str());
                return ZVELA_BAD_ARGUMENT;
            }
            io.push_back(it->second);
        }
        for (const flatbuffers::String* s : *n->outputs()) {
            auto it = by_name.find(view(s));
            if (it == by_name.end()) {
                ZV_FATAL("operator {} output tensor {} not found", n->op_type()->c_str(),
                         s->c_str());
                return ZVELA_BAD_ARGUMENT;
            }
            io.push_back(it->second);
        }
    }

    inputs_set.assign(m->model_input_count(), 0);
    input_capacity.assign(m->model_input_count(), 0);

    // Initialisation waits until io is complete, as operators receive pointers into it and growth
    // could move the array.
    size_t p = 0;
    for (uint32_t k = 0; k < node_count; ++k) {
        const NodeDesc d = node_desc(k);
        const int count = d.n_in + d.n_out;
        const int rc = operators[k]->init(&d, &io[p], count, option);
        if (rc != 0) {
            ZV_FATAL("operator {} init return error {}", k, rc);
            return ZVELA_BAD_ARGUMENT;
        }
        p += count;
    }

    descs.assign(static_cast<size_t>(m->model_tensor_id_count()), TensorDesc{});
    return 0;
}

// Operators are released while the arena and workspace still exist and deleted after both are
// gone. After a failed construct this also calls release on operators whose init never ran, so
// release must cope with that.
zExecInst::~zExecInst() {
    for (zOperatorAPI* op : operators) op->release();
    arena.reset();
    workspace.reset();
    for (zOperatorAPI* op : operators) delete op;
    for (size_t j = 0; j < inputs_set.size(); ++j) {
        if (inputs_set[j]) {
            free_input_block(inputs[j]->data, input_capacity[j]);
            inputs[j]->data = nullptr;
        }
    }
}

// All checks and the allocation come before any change, so a failed call keeps the earlier shape,
// data and cached output shapes.
int zExecInst::set_input(int32_t index, const zTensor* t) {
    const int32_t count = static_cast<int32_t>(inputs.size());
    if (index < 0 || index >= count) {
        ZV_ERROR("input idx {} > input num:{}", index, count);
        return ZVELA_INDEX_OUT_OF_RANGE;
    }
    Tensor* T = inputs[index];
    if (t->dtype != T->dtype) {
        ZV_ERROR("input dtype :{}, model need type:{}", t->dtype, T->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    // The limit is the model's own shape, not T->shape, which holds the last one set. Otherwise an
    // input once set to 37 frames could not go back to 100.
    const ShapeBlock S = model->model_input_shape(static_cast<uint32_t>(index));
    if (t->shape.rank != S.rank) {
        ZV_ERROR("input dims :{}, model need dims:{}", t->shape.rank, S.rank);
        return ZVELA_INPUT_MISMATCH;
    }
    for (uint32_t i = 0; i < S.rank && i < kMaxRank; ++i) {
        if (t->shape.dims[i] > S.dims[i]) {
            ZV_ERROR("input shape [{}] exceeds model shape [{}]",
                     fmt::join(t->shape.dims, t->shape.dims + S.rank, ","),
                     fmt::join(S.dims, S.dims + S.rank, ","));
            return ZVELA_INPUT_MISMATCH;
        }
    }
    // A zero dimension makes this 0, and then a null data pointer is accepted.
    const uint64_t bytes = shape_count(&t->shape) * dtype_width(T->dtype);
    if (bytes != 0 && !t->data) {
        ZV_ERROR("input {} has no data", index);
        return ZVELA_BAD_ARGUMENT;
    }
    // Kernels walk a tensor's stored span, which exceeds the dense bytes for channel-aligned and
    // channel-grouped layouts: size the block for it and zero the tail.
    Tensor shaped = *T;
    // The span is worked out on a copy so that the real tensor stays unchanged until nothing can
    // fail.
    shaped.shape = t->shape;
    const uint64_t span = std::max<uint64_t>(bytes, tensor_span_bytes(&shaped));
    // A streaming host sets its inputs every frame: the block is kept while the data fit it.
    const bool reuse = inputs_set[index] && span <= input_capacity[index];
    void* data = reuse ? T->data : alloc_input_block(span);
    if (!data) {
        ZV_ERROR("input {}: cannot allocate {} bytes", index, span);
        return ZVELA_BAD_ARGUMENT;
    }
    mark_input_span(data, span, reuse ? input_capacity[index] : span);
    // memmove: a host may hand back the block it read through zGetOutput.
    if (bytes) std::memmove(data, t->data, bytes);
    // With 1200 dense bytes and a span of 1600, the last 400 are cleared; a reused block would
    // otherwise show old data there.
    if (span > bytes) std::memset(static_cast<uint8_t*>(data) + bytes, 0, span - bytes);
    // Output shapes depend here on input shapes, so new data of the same shape keep the cache.
    if (!shape_equal(&T->shape, &t->shape) || !inputs_set[index]) output_shape_cache.clear();
    if (!reuse) {
        // The old block is freed only after the copy, because t->data may point into it.
        if (inputs_set[index]) free_input_block(T->data, input_capacity[index]);
        // Left alone on reuse: a block of 4000 bytes that now holds 1000 still takes 4000 later
        // without allocating.
        input_capacity[index] = span;
    }
    T->shape = t->shape;
    T->scale = t->scale;
    T->data = data;
    inputs_set[index] = 1;
    return 0;
}

// True for a model without inputs. A flag is not cleared once set, so repeated runs pass.
bool zExecInst::is_input_set_fully() const {
    for (uint8_t f : inputs_set)
        if (!f) return false;
    return true;
}

// Runs the nodes in model order and stops at the first failure, returning the operator's own
// status. Nodes before it have already written their outputs.
int zExecInst::forward() {
    if (!is_input_set_fully()) {
        ZV_ERROR("input is not set fully");
        return ZVELA_INPUT_NOT_FOUND;
    }
    size_t p = 0;
    for (uint32_t k = 0; k < operators.size(); ++k) {
        const NodeDesc d = node_desc(k);
        const int count = d.n_in + d.n_out;
        zOperatorAPI* op = operators[k];
        int status;
        {
            TraceScope scope(op->name(), static_cast<int>(k));
            // All operators share one workspace, so nothing a node leaves there survives the next
            // one.
            status = op->forward(&d, &io[p], count, workspace.get(), model->model_workspace_size());
        }
        if (status != 0) {
            ZV_FATAL("forward error code :{}, op index :{}, op name: {} ", status, k, op->name());
            return status;
        }
        p += count;
    }
    return 0;
}

// Hands out the tensor's own pointer and does not check that forward has run.
int zExecInst::get_output(int32_t index, zTensor* t) const {
    if (index < 0 || index >= static_cast<int32_t>(outputs.size())) return ZVELA_INDEX_OUT_OF_RANGE;
    const Tensor* T = outputs[index];
    // The host reads as many bytes as the shape and type describe; never more than are there.
    // A model input's block follows the shape it was set with; any other block keeps its load size.
    const bool is_input = std::find(inputs.begin(), inputs.end(), T) != inputs.end();
    // The smaller size wins: an output loaded with 4096 bytes whose shape now describes 2048
    // floats is refused, as 4096 / 4 allows 1024.
    const uint64_t block =
        is_input ? tensor_span_bytes(T) : std::min(tensor_span_bytes(T), output_block_bytes[index]);
    const uint64_t width = dtype_width(T->dtype);
    // Dividing the block avoids the overflow that multiplying count by width could cause. A type
    // of width 0 skips the check.
    if (width && tensor_count(T) > block / width) {
        ZV_ERROR("output {} describes more bytes than its {}-byte block", T->name, block);
        return ZVELA_BAD_ARGUMENT;
    }
    t->data = T->data;
    t->dtype = T->dtype;
    t->scale = T->scale;
    t->shape = T->shape;
    return 0;
}

// Propagates shapes and types through descs without touching tensor data. It appends to
// output_shape_cache, so that must be empty on entry.
int zExecInst::run_shape_pass() {
    // Records no node writes: the model inputs (from their bound tensors) and the constants.
    std::vector<uint8_t> seeded(descs.size(), 0);
    for (size_t p = 0; p < io.size(); ++p) {
        const uint32_t id = model->model_tensor_id_at(p);
        const Tensor* t = io[p];
        if (seeded[id] || (!t->is_const && model->find_input_index(t->name) == -1)) continue;
        TensorDesc& d = descs[id];
        d = TensorDesc{};
        d.shape = t->shape;
        d.dtype = t->dtype;
        seeded[id] = 1;
    }
    size_t p = 0;
    std::vector<TensorDesc*> in, out;
    for (uint32_t k = 0; k < operators.size(); ++k) {
        const NodeDesc nd = node_desc(k);
        in.clear();
        out.clear();
        // These records must already be filled by seeding or by an earlier node, so the nodes have
        // to be stored in execution order.
        for (int i = 0; i < nd.n_in; ++i) in.push_back(&descs[model->model_tensor_id_at(p + i)]);
        for (int i = 0; i < nd.n_out; ++i) {
            TensorDesc* d = &descs[model->model_tensor_id_at(p + nd.n_in + i)];
            *d = TensorDesc{};
            out.push_back(d);
        }
        zOperatorAPI* op = operators[k];
        int status;
        {
            TraceScope scope(op->name(), static_cast<int>(k));
            uint64_t extra = 0;
            status = op->infer_shape(in.data(), nd.n_in, out.data(), nd.n_out, &extra);
        }
        if (status != 0) {
            ZV_ERROR("forward error code :{}, op index :{}, op name: {} ", status, k, op->name());
            return status;
        }
        for (int i = 0; i < nd.n_out; ++i) {
            // Output records were reset before the call, so a zero type means the operator did not
            // set one.
            if (out[i]->dtype != 0) continue;
            // The model records every tensor's type; use it where an operator leaves it open.
            out[i]->dtype = io[p + nd.n_in + i]->dtype;
            if (out[i]->dtype == 0) {
                ZV_ERROR(" {} infer type error at output {}", op->name(), nd.n_in + i);
                return ZVELA_BAD_INFER_INPUT;
            }
        }
        p += nd.n_in + nd.n_out;
    }
    for (const Tensor* o : outputs) {
        // An output that no node reads or writes keeps this empty shape of rank 0.
        ShapeBlock s{};
        for (size_t q = 0; q < io.size(); ++q) {
            if (io[q] == o) {
                s = descs[model->model_tensor_id_at(q)].shape;
                break;
            }
        }
        output_shape_cache.push_back(s);
    }
    return 0;
}

// The caller gets a pointer to the cache itself, even on failure; setting an input with another
// shape empties it.
int zExecInst::get_output_shape(const std::vector<ShapeBlock>** shapes) {
    *shapes = &output_shape_cache;
    if (!is_input_set_fully()) {
        ZV_FATAL("input is not set fully");
        return ZVELA_INPUT_NOT_FOUND;
    }
    // Empty stands for not computed, so a model without outputs repeats the pass on each call.
    if (!output_shape_cache.empty()) return 0;
    const int rc = run_shape_pass();
    if (rc != 0) output_shape_cache.clear();
    return rc;
}

namespace zvela {

// On success the caller owns the executor. On failure out is not written and the partly built
// object is destroyed, also when construct throws.
int create_executor(const zModel* model, const zOption* option, zExecInst** out) {
    std::unique_ptr<zExecInst> e(new zExecInst());
    const int rc = e->construct(model, option);
    if (rc != 0) return rc;
    *out = e.release();
    return 0;
}

}  // namespace zvela
