// One node fed by model inputs, with its outputs as the model's outputs. Inputs can also be
// constants stored in the model, or int32 lists that a test publisher node makes known at shape
// inference (the fixture registers the publisher: PublishListTest).
#pragma once

#include <string>
#include <vector>

#include "support/dims.h"
#include "support/published_list_op.h"
#include "support/runner.h"
#include "support/shape_query.h"

namespace zvt {

struct OutSpec {
    std::vector<uint32_t> dims;
    uint32_t dtype;
    float scale = 0.0f;
};

// An int32 list for a published input: `values` published on a tensor recorded with `dims`.
inline TensorData int32_list(std::vector<uint32_t> dims, const std::vector<int32_t>& values) {
    return make_tensor(std::move(dims), ZVELA_INT32, values);
}

struct NodeModel {
    std::string op;
    Bytes attrs;
    std::vector<TensorData> inputs;  // named in0, in1, ...
    std::vector<OutSpec> outputs;    // named out0, out1, ...
    // Positions in `inputs` stored in the model as constants (weights) instead of being fed.
    std::vector<size_t> const_inputs;
    int64_t workspace = 0;
    // Positions in `inputs` made by a publisher node: their data are the int32 values it publishes
    // (and writes at forward), their dims the tensor's recorded dims.
    std::vector<size_t> published;
    // The node's input slots as positions in `inputs`; empty: every input once, in order.
    std::vector<size_t> node_inputs;

    static bool listed(const std::vector<size_t>& v, size_t k) {
        for (size_t c : v)
            if (c == k) return true;
        return false;
    }
    bool is_const(size_t k) const { return listed(const_inputs, k); }
    bool is_published(size_t k) const { return listed(published, k); }
    std::vector<TensorData> fed() const {
        std::vector<TensorData> v;
        for (size_t k = 0; k < inputs.size(); ++k)
            if (!is_const(k) && !is_published(k)) v.push_back(inputs[k]);
        return v;
    }

    Bytes model() const {
        ModelBuilder b;
        std::vector<std::string> ins, outs;
        for (size_t k = 0; k < inputs.size(); ++k) {
            ins.push_back("in" + std::to_string(k));
            if (is_published(k)) {
                b.tensor(ins.back(), inputs[k].dims, ZVELA_INT32);
                b.node(PublishList::kType, {}, {ins.back()}, inputs[k].data);
            } else if (is_const(k))
                b.constant(ins.back(), inputs[k].dims, inputs[k].dtype, inputs[k].data).scale =
                    inputs[k].scale;
            else
                b.input(ins.back(), inputs[k].dims, inputs[k].dtype).scale = inputs[k].scale;
        }
        for (size_t k = 0; k < outputs.size(); ++k) {
            outs.push_back("out" + std::to_string(k));
            b.tensor(outs.back(), outputs[k].dims, outputs[k].dtype).scale = outputs[k].scale;
        }
        std::vector<std::string> wired = ins;
        if (!node_inputs.empty()) {
            wired.clear();
            for (size_t k : node_inputs) wired.push_back(ins.at(k));
        }
        b.node(op, wired, outs, attrs);
        for (const std::string& o : outs) b.output(o);
        b.workspace_size(workspace);
        return b.finish();
    }
    RunResult run(int passes = 1) const { return run_model(model(), fed(), passes); }
    TypedShapeResult shapes() const { return infer_typed_shapes(model(), fed()); }
    ShapeResult shape_blocks() const { return infer_shapes(model(), fed()); }
};

// x -> op -> an output of x's shape and type.
inline NodeModel unary_node(std::string op, TensorData x, Bytes attrs = {}) {
    OutSpec y{x.dims, x.dtype};
    return NodeModel{std::move(op), std::move(attrs), {std::move(x)}, {std::move(y)}};
}

// The output of a unary node on `in` (empty, with a failure, when the run fails).
template <class T>
std::vector<T> run_unary(const std::string& op, const std::vector<uint32_t>& dims, uint32_t dtype,
                         const std::vector<T>& in, const Bytes& attrs = {}) {
    const RunResult r = unary_node(op, make_tensor(dims, dtype, in), attrs).run();
    EXPECT_EQ(r.status, 0) << op << " failed at " << r.stage;
    return r.outputs.empty() ? std::vector<T>{} : r.outputs[0].as<T>();
}

inline std::vector<float> run_unary_f32(const std::string& op, const std::vector<float>& in,
                                        const Bytes& attrs = {}) {
    return run_unary<float>(op, {static_cast<uint32_t>(in.size())}, ZVELA_FLOAT32, in, attrs);
}

// `op` on a and b with one output. `n_inputs` 1 wires the node to a only and 3 to a, b, b, for
// nodes with the wrong number of inputs.
inline NodeModel binary_node(std::string op, TensorData a, TensorData b, std::vector<uint32_t> y,
                             uint32_t y_type, int n_inputs = 2) {
    NodeModel m{std::move(op), {}, {std::move(a), std::move(b)}, {{std::move(y), y_type}}};
    if (n_inputs == 1) m.node_inputs = {0};
    if (n_inputs == 3) m.node_inputs = {0, 1, 1};
    return m;
}

}  // namespace zvt
