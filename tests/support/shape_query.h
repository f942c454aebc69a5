// The runtime shape query with the element types its pass reports. The exported query gives
// shapes only; the types are read from the executor's inference records, so this header is for
// suites linked with the library's objects.
#pragma once

#include <string>
#include <vector>

#include "c_api/zexecutor.h"
#include "support/runner.h"

namespace zvt {

struct TypedShape {
    std::vector<uint32_t> dims;
    uint32_t dtype = 0;
};

struct TypedShapeResult {
    int status = 0;
    std::vector<TypedShape> outputs;
};

inline TypedShapeResult infer_typed_shapes(const Bytes& bytes,
                                           const std::vector<TensorData>& inputs) {
    TypedShapeResult r;
    Session session;
    std::string stage;
    r.status = session.open(bytes, inputs, stage);
    zModel* model = session.model;
    zExecInst* exec = session.exec;
    for (int i = 0; r.status == 0 && i < zGetOutputCount(model); ++i) {
        ShapeBlock s{};
        r.status = zGetRuntimeOutputShape(exec, i, &s);
        if (r.status != 0) break;
        TypedShape t;
        t.dims = dims_of(s);
        for (size_t q = 0; q < exec->io.size(); ++q) {
            if (exec->io[q] == exec->outputs[i]) {
                t.dtype = exec->descs[model->model_tensor_id_at(q)].dtype;
                break;
            }
        }
        r.outputs.push_back(t);
    }
    return r;
}

}  // namespace zvt
