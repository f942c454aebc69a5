// One model buffer through the exported interface the way a host drives it: load, create an
// executor, zero inputs at the declared shapes, runtime output-shape query, forward, read every
// output byte the descriptor claims, release everything. Shared by the fuzz target and the replay
// of its regression models, so both drive a buffer the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dtype.h"
#include "zvela_asr.h"
#include "zvela_model_generated.h"

namespace zvt {

struct DriveLimits {
    // The inputs together: larger blocks are not worth allocating per run.
    uint64_t max_input_bytes;
    // Models planning a larger arena or workspace are skipped; 0 runs every size.
    int64_t max_arena_bytes;
};

inline uint64_t declared_count(const ShapeBlock& s) {
    uint64_t n = 1;
    for (uint32_t i = 0; i < s.rank && i < 7; ++i) n *= s.dims[i];
    return n;
}

// How a buffer fared: the step that refused it ("" when it ran to the end) and the status that
// step answered (0 for a run, and for the driver's own limits); for a run, a 64-bit FNV-1a digest
// of every output byte the descriptors claim, in output order.
struct DriveOutcome {
    std::string step;
    int status = 0;
    uint64_t digest = 0;
};

inline DriveOutcome drive_model(const uint8_t* data, size_t size, const DriveLimits& limits) {
    zModel* model = nullptr;
    if (const int rc = zModelInit(&model, data, size, 0)) return {"load", rc};
    if (limits.max_arena_bytes > 0) {
        // The buffer passed the load check, so its root table is safe to read.
        const auto* root = zvela::fb::GetModel(data);
        if (root->arena_size() > limits.max_arena_bytes ||
            root->workspace_size() > limits.max_arena_bytes) {
            zModelFini(model);
            return {"arena too large", 0};
        }
    }
    zExecInst* exec = nullptr;
    if (const int rc = zCreateExecutor(model, &exec)) {
        zModelFini(model);
        return {"create", rc};
    }
    std::string refused;
    int status = 0;
    std::vector<std::vector<uint8_t>> inputs;
    uint64_t input_bytes = 0;
    const int32_t in_count = zGetInputCount(model);
    for (int32_t i = 0; i < in_count && refused.empty(); ++i) {
        zTensor t{};
        t.shape = zGetInputShape(model, i);
        t.dtype = static_cast<uint16_t>(zGetInputDataType(model, i));
        t.scale = 1.0f;
        const uint64_t width = std::max<uint64_t>(zvela::dtype_width(t.dtype), 1);
        const uint64_t count = declared_count(t.shape);
        if (count > limits.max_input_bytes / width ||
            count * width > limits.max_input_bytes - input_bytes) {
            refused = "input too large";
            break;
        }
        input_bytes += count * width;
        inputs.emplace_back(count * width + 1, 0);
        t.data = inputs.back().data();
        if ((status = zSetInput(exec, i, &t)) != 0) refused = "set input";
    }
    const int32_t out_count = zGetOutputCount(model);
    for (int32_t i = 0; i < out_count && refused.empty(); ++i) {
        ShapeBlock s{};
        if ((status = zGetRuntimeOutputShape(exec, i, &s)) != 0) refused = "shape";
    }
    if (refused.empty() && (status = zForward(exec)) != 0) refused = "forward";
    uint64_t digest = 14695981039346656037ull;
    for (int32_t i = 0; i < out_count && refused.empty(); ++i) {
        zTensor t{};
        if ((status = zGetOutput(exec, i, &t)) != 0) {
            refused = "output";
            break;
        }
        // Read every byte the descriptor claims, as a host copying the output would.
        const uint64_t claimed = declared_count(t.shape) * zvela::dtype_width(t.dtype);
        const auto* p = static_cast<const volatile uint8_t*>(t.data);
        for (uint64_t b = 0; p != nullptr && b < claimed; ++b)
            digest = (digest ^ p[b]) * 1099511628211ull;
    }
    zReleaseExecutor(exec);
    zModelFini(model);
    return {refused, status, refused.empty() ? digest : 0};
}

}  // namespace zvt
