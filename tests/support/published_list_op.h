// A test-only operator that stands in for a shape computation: it publishes the int32 values of
// its attribute record in its output's inference record, as later operators expect them, and
// writes them as a one-dimensional int32 tensor at forward. NodeModel adds one per published
// input.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "registry.h"
#include "support/runner.h"
#include "tensor_helpers.h"

namespace zvt {

class PublishList final : public zvela::zOperatorAPI {
  public:
    static constexpr const char* kType = "TestPublishList";

    const char* name() const override { return kType; }
    int init(const zvela::NodeDesc* node, zvela::Tensor**, int, const zOption*) override {
        n_ = node->attr_size / 4 < 8 ? node->attr_size / 4 : 8;
        if (n_) std::memcpy(values_, node->attrs, 4 * n_);
        return 0;
    }
    int infer_shape(zvela::TensorDesc**, int, zvela::TensorDesc** out, int, uint64_t*) override {
        std::memcpy(published_, values_, sizeof values_);
        out[0]->shape.rank = 1;
        out[0]->shape.dims[0] = n_;
        out[0]->values = published_;
        out[0]->dtype = zvela::kInt32;
        out[0]->values_known = 1;
        return 0;
    }
    int forward(const zvela::NodeDesc* node, zvela::Tensor** io, int, void*, int64_t) override {
        zvela::Tensor* y = io[node->n_in];
        if (zvela::tensor_span_bytes(y) < 4 * n_) return ZVELA_SHAPE_DISAGREES;
        if (n_) std::memcpy(y->data, values_, 4 * n_);
        y->dtype = zvela::kInt32;
        y->shape = zvela::ShapeBlock{};
        y->shape.rank = 1;
        y->shape.dims[0] = n_;
        return 0;
    }

    // Adds the creator to the registry of the initialised library; the registry frees it.
    static void register_type() {
        auto& r = zvela::operator_registry();
        if (r.find(kType) == r.end())
            r.emplace(kType, new zvela::RegisterCreatorVoid<PublishList, zvela::zOperatorAPI>());
    }

  private:
    int32_t values_[8];
    int32_t published_[8];
    uint32_t n_;
};

// Keeps the library initialised with the publisher registered.
class PublishListTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        PublishList::register_type();
    }
};

}  // namespace zvt
