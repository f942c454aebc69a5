// One node fed by model inputs, with its outputs as the model's outputs.
#pragma once

#include <string>
#include <vector>

#include "support/runner.h"
#include "support/shape_query.h"

namespace zvt {

struct OutSpec {
    std::vector<uint32_t> dims;
    uint32_t dtype;
    float scale = 0.0f;
};

struct NodeModel {
    std::string op;
    Bytes attrs;
    std::vector<TensorData> inputs;  // named in0, in1, ...
    std::vector<OutSpec> outputs;    // named out0, out1, ...
    // Positions in `inputs` stored in the model as constants (weights) instead of being fed.
    std::vector<size_t> const_inputs;
    int64_t workspace = 0;

    bool is_const(size_t k) const {
        for (size_t c : const_inputs)
            if (c == k) return true;
        return false;
    }
    std::vector<TensorData> fed() const {
        std::vector<TensorData> v;
        for (size_t k = 0; k < inputs.size(); ++k)
            if (!is_const(k)) v.push_back(inputs[k]);
        return v;
    }

    Bytes model() const {
        ModelBuilder b;
        std::vector<std::string> ins, outs;
        for (size_t k = 0; k < inputs.size(); ++k) {
            ins.push_back("in" + std::to_string(k));
            if (is_const(k))
                b.constant(ins.back(), inputs[k].dims, inputs[k].dtype, inputs[k].data).scale =
                    inputs[k].scale;
            else
                b.input(ins.back(), inputs[k].dims, inputs[k].dtype).scale = inputs[k].scale;
        }
        for (size_t k = 0; k < outputs.size(); ++k) {
            outs.push_back("out" + std::to_string(k));
            b.tensor(outs.back(), outputs[k].dims, outputs[k].dtype).scale = outputs[k].scale;
        }
        b.node(op, ins, outs, attrs);
        for (const std::string& o : outs) b.output(o);
        b.workspace_size(workspace);
        return b.finish();
    }
    RunResult run(int passes = 1) const { return run_model(model(), fed(), passes); }
    TypedShapeResult shapes() const { return infer_typed_shapes(model(), fed()); }
};

}  // namespace zvt
