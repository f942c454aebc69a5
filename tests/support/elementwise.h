// Models and references for the elementwise suites: one-node models over model inputs, numpy-style
// broadcasting written out per output element, and a table of broadcast shapes.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/runner.h"

namespace zvt {

using Dims = std::vector<uint32_t>;

inline uint64_t count_of(const Dims& d) {
    uint64_t n = 1;
    for (uint32_t v : d) n *= v;
    return n;
}

// One node of `op` over the model inputs in0, in1, ... and the output y.
inline Bytes node_model(const std::string& op, const std::vector<TensorData>& inputs,
                        const Dims& y_dims, uint32_t y_type) {
    ModelBuilder m;
    std::vector<std::string> names;
    for (size_t i = 0; i < inputs.size(); ++i) {
        names.push_back("in" + std::to_string(i));
        m.input(names.back(), inputs[i].dims, inputs[i].dtype);
    }
    m.tensor("y", y_dims, y_type);
    m.node(op, names, {"y"});
    m.output("y");
    return m.finish();
}

// One node of `op` on the model inputs a and b (b repeated as a third input when asked).
inline Bytes binary_model(const std::string& op, const TensorData& a, const TensorData& b,
                          const Dims& y_dims, uint32_t y_type, int n_inputs = 2) {
    ModelBuilder m;
    m.input("a", a.dims, a.dtype);
    m.input("b", b.dims, b.dtype);
    m.tensor("y", y_dims, y_type);
    std::vector<std::string> ins = {"a", "b", "b"};
    ins.resize(static_cast<size_t>(n_inputs));
    m.node(op, ins, {"y"});
    m.output("y");
    return m.finish();
}

// Offset in an operand of shape `d` of element i of the broadcast shape `out`: trailing axes
// aligned, an extent of 1 repeats.
inline uint64_t broadcast_offset(const Dims& d, const Dims& out, uint64_t i) {
    uint64_t rest = i, off = 0, stride = 1;
    for (size_t k = out.size(); k-- > 0;) {
        const uint64_t c = rest % out[k];
        rest /= out[k];
        const size_t back = out.size() - k;
        if (back > d.size()) continue;
        const uint32_t e = d[d.size() - back];
        off += (e == 1 ? 0 : c) * stride;
        stride *= e;
    }
    return off;
}

template <class T, class R>
std::vector<R> broadcast_reference(const std::vector<T>& a, const Dims& da, const std::vector<T>& b,
                                   const Dims& db, const Dims& out,
                                   const std::function<R(T, T)>& f) {
    std::vector<R> r(count_of(out));
    for (uint64_t i = 0; i < r.size(); ++i)
        r[i] = f(a[broadcast_offset(da, out, i)], b[broadcast_offset(db, out, i)]);
    return r;
}

// Compares float results bit for bit, so 0.0 and -0.0 or NaN cannot slip through.
inline std::vector<uint32_t> bits(const std::vector<float>& v) {
    std::vector<uint32_t> r(v.size());
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(&r[i], &v[i], 4);
    return r;
}

struct BroadcastCase {
    Dims a, b, out;
};

// Two-operand shapes: repeats on either side, scalars, tails that are not multiples of 4, the
// largest rank and an empty extent.
inline const std::vector<BroadcastCase>& broadcast_cases() {
    static const std::vector<BroadcastCase> cases = {
        {{3}, {2, 3}, {2, 3}},
        {{2, 1}, {1, 3}, {2, 3}},
        {{2, 3}, {2, 1}, {2, 3}},
        {{}, {4}, {4}},
        {{5}, {}, {5}},
        {{}, {}, {}},
        {{4, 1, 3}, {4, 5, 3}, {4, 5, 3}},
        {{1, 3, 1}, {2, 3, 4}, {2, 3, 4}},
        {{2, 2}, {1, 1, 2}, {1, 2, 2}},
        {{37}, {1}, {37}},
        {{1, 2, 1, 3, 1, 2, 1}, {2, 1, 3, 1, 2, 1, 2}, {2, 2, 3, 3, 2, 2, 2}},
        {{2, 0, 3}, {1, 1, 3}, {2, 0, 3}},
    };
    return cases;
}

}  // namespace zvt
