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
};

struct NodeModel {
    std::string op;
    Bytes attrs;
    std::vector<TensorData> inputs;  // named in0, in1, ...
    std::vector<OutSpec> outputs;    // named out0, out1, ...

    Bytes model() const {
        ModelBuilder b;
        std::vector<std::string> ins, outs;
        for (size_t k = 0; k < inputs.size(); ++k) {
            ins.push_back("in" + std::to_string(k));
            b.input(ins.back(), inputs[k].dims, inputs[k].dtype);
        }
        for (size_t k = 0; k < outputs.size(); ++k) {
            outs.push_back("out" + std::to_string(k));
            b.tensor(outs.back(), outputs[k].dims, outputs[k].dtype);
        }
        b.node(op, ins, outs, attrs);
        for (const std::string& o : outs) b.output(o);
        return b.finish();
    }
    RunResult run() const { return run_model(model(), inputs); }
    TypedShapeResult shapes() const { return infer_typed_shapes(model(), inputs); }
};

}  // namespace zvt
