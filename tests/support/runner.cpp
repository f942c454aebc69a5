/*
 * Loads a serialised model through the C interface, feeds it host tensors and brings back its
 * outputs or only their shapes. run_model and infer_shapes share one path: a Session starts the
 * library, open loads the model, creates the executor and sets the inputs, and the first non-zero
 * status ends the work. Results are copied out while the Session is alive, because its destructor
 * releases the executor and the model.
 */
#include "support/runner.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zvt {
namespace {

// Death tests read standard error, so the console logger writes there in the test binaries.
const bool logger_on_stderr = [] {
    spdlog::set_default_logger(spdlog::stderr_color_mt("console"));
    return true;
}();

}  // namespace

zTensor to_ztensor(const TensorData& t) {
    zTensor z{};
    // The descriptor borrows the bytes of t instead of copying them, so t has to outlive it.
    z.data = const_cast<uint8_t*>(t.data.data());
    z.dtype = static_cast<uint16_t>(t.dtype);
    z.scale = t.scale;
    z.shape = shape_of(t.dims);
    return z;
}

std::vector<uint32_t> dims_of(const ShapeBlock& s) {
    // A rank above 7 is cut to 7 entries, whatever the block claims.
    return std::vector<uint32_t>(s.dims, s.dims + (s.rank < 7 ? s.rank : 7));
}

Session::Session() { zInitialize(); }

Session::~Session() {
    // The executor was created from the model, so it goes first; the null checks cover an open
    // that stopped halfway.
    if (exec) zReleaseExecutor(exec);
    if (model) zModelFini(model);
    zUninitialize();
}

int Session::open(const Bytes& bytes, const std::vector<TensorData>& inputs, std::string& stage) {
    int rc = zModelInitWithOption(&model, bytes.data(), bytes.size(), nullptr);
    if (rc) return stage = "model", rc;
    rc = zCreateExecutor(model, &exec);
    if (rc) return stage = "executor", rc;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const zTensor z = to_ztensor(inputs[i]);
        rc = zSetInput(exec, static_cast<int32_t>(i), &z);
        if (rc) return stage = "input " + std::to_string(i), rc;
    }
    return 0;
}

RunResult run_model(const Bytes& bytes, const std::vector<TensorData>& inputs, int passes) {
    RunResult r;
    Session s;
    if ((r.status = s.open(bytes, inputs, r.stage))) return r;
    for (int p = 0; p < passes; ++p) {
        if ((r.status = zForward(s.exec))) {
            r.stage = "forward";
            return r;
        }
    }
    const int n = zGetOutputCount(s.model);
    for (int i = 0; i < n; ++i) {
        zTensor z{};
        if ((r.status = zGetOutput(s.exec, i, &z))) {
            r.stage = "output";
            return r;
        }
        TensorData t;
        t.dims = dims_of(z.shape);
        t.dtype = z.dtype;
        t.scale = z.scale;
        // Starting at 1 makes an output without dimensions copy one element.
        uint64_t count = 1;
        for (uint32_t d : t.dims) count *= d;
        const uint64_t bytes_out = count * dtype_width(z.dtype);
        const uint8_t* p = static_cast<const uint8_t*>(z.data);
        if (p && bytes_out) t.data.assign(p, p + bytes_out);
        r.outputs.push_back(std::move(t));
    }
    return r;
}

ShapeResult infer_shapes(const Bytes& bytes, const std::vector<TensorData>& inputs) {
    ShapeResult r;
    Session s;
    std::string stage;
    if ((r.status = s.open(bytes, inputs, stage))) return r;
    const int n = zGetOutputCount(s.model);
    for (int i = 0; i < n; ++i) {
        ShapeBlock sb{};
        if ((r.status = zGetRuntimeOutputShape(s.exec, i, &sb))) return r;
        r.shapes.push_back(sb);
    }
    return r;
}

}  // namespace zvt
