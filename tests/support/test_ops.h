// A test-only operator registered into the live registry, to drive the executor without relying
// on any shipped operator: it copies input 0 to output 0 and can be told to fail.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "registry.h"
#include "tensor_helpers.h"

namespace zvt {

// Counters and switches that a test uses to watch and steer TestCopy. They are static, so they are
// shared by all instances in the process and their values carry over from one test to the next
// until reset() runs. A non-zero fail_ value is returned as the status of that call, so a test can
// pick the exact code it expects back.
struct TestOpControl {
    static inline std::atomic<int> init_calls{0};
    static inline std::atomic<int> infer_calls{0};
    static inline std::atomic<int> forward_calls{0};
    static inline std::atomic<int> release_calls{0};
    static inline std::atomic<int> fail_init{0};
    static inline std::atomic<int> fail_infer{0};
    static inline std::atomic<int> fail_forward{0};
    // When non-zero, infer_shape still sets the output shapes but leaves their dtype as it found
    // it.
    static inline std::atomic<int> leave_type_unset{0};
    static void reset() {
        init_calls = infer_calls = forward_calls = release_calls = 0;
        fail_init = fail_infer = fail_forward = leave_type_unset = 0;
    }
};

class TestCopy : public zvela::zOperatorAPI {
  public:
    const char* name() const override { return "TestCopy"; }
    int init(const zvela::NodeDesc*, zvela::Tensor**, int, const zOption*) override {
        ++TestOpControl::init_calls;
        return TestOpControl::fail_init;
    }
    int infer_shape(zvela::TensorDesc** in, int n_in, zvela::TensorDesc** out, int n_out,
                    uint64_t*) override {
        // Counted before the failure switch is looked at, so a refused call shows in the counter
        // too.
        ++TestOpControl::infer_calls;
        if (TestOpControl::fail_infer) return TestOpControl::fail_infer;
        for (int i = 0; i < n_out; ++i) {
            // A node without inputs gets a zeroed shape and type 1, since there is no in[0] to
            // read.
            out[i]->shape = n_in ? in[0]->shape : ShapeBlock{};
            if (!TestOpControl::leave_type_unset) out[i]->dtype = n_in ? in[0]->dtype : 1;
        }
        return 0;
    }
    int forward(const zvela::NodeDesc* node, zvela::Tensor** io, int, void*, int64_t) override {
        ++TestOpControl::forward_calls;
        if (TestOpControl::fail_forward) return TestOpControl::fail_forward;
        if (node->n_in && node->n_out) {
            const zvela::Tensor* a = io[0];
            // io lists the node's inputs first and its outputs after them, so output 0 stands at
            // index n_in.
            zvela::Tensor* y = io[node->n_in];
            // The smaller span bounds the copy, so neither buffer is overrun when the two tensors
            // differ in size.
            const uint64_t n = std::min(zvela::tensor_span_bytes(a), zvela::tensor_span_bytes(y));
            if (n) std::memmove(y->data, a->data, n);
        }
        return 0;
    }
    void release() override { ++TestOpControl::release_calls; }
};

// Adds the test operator under `key`; the registry deletes its creator at the last zUninitialize.
inline void register_test_op(const std::string& key = "TestCopy") {
    auto& reg = zvela::operator_registry();
    // A second registration under the same key keeps the first creator; replacing the pointer
    // would leak it.
    if (reg.count(key)) return;
    reg[key] = new zvela::RegisterCreatorVoid<TestCopy, zvela::zOperatorAPI>();
}

}  // namespace zvt
