// Operators and kernels called directly on runtime records, for the unary operator tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "support/op_harness.h"
#include "zvela_types.h"

namespace zvt {

using KernelCall = std::function<int(const zvela::Tensor*, zvela::Tensor*)>;

// Runs a float32 kernel on a channel-aligned [1, 3, 2, 3] tensor (18 logical elements, 24
// stored) and checks what it wrote: all 24 when it covers the stored count, else the first 18.
inline void expect_covers(const char* op, const KernelCall& run, bool stored) {
    std::vector<float> in(24, 0.5f), out(24, -42.0f);
    zvela::Tensor x = tensor_over(in.data(), {1, 3, 2, 3}, ZVELA_FLOAT32, 1);
    zvela::Tensor y = tensor_over(out.data(), {1, 3, 2, 3}, ZVELA_FLOAT32, 1);
    ASSERT_EQ(run(&x, &y), 0) << op;
    for (size_t i = 0; i < 24; ++i)
        EXPECT_EQ(out[i] == -42.0f, !stored && i >= 18) << op << " [" << i << "]";
}

// A fresh operator object of the given op type, from the registry (the library must be
// initialised).
inline std::unique_ptr<zvela::zOperatorAPI> create_operator(const std::string& op) {
    auto& reg = zvela::operator_registry();
    auto it = reg.find(op);
    if (it == reg.end()) return nullptr;
    return std::unique_ptr<zvela::zOperatorAPI>(it->second->Create());
}

}  // namespace zvt
