// CalcShape: evaluates the model's shape expression on the dimensions of its inputs. Forward
// writes the result as an int32 tensor; shape inference either makes it the output's shape or
// publishes it as known values for the shape inference of later operators.
#include <cstring>
#include <memory>

#include "attr_view.h"
#include "log.h"
#include "ops/calc_shape_expr.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Record: u32 mode, u8 trailing byte count, 7-byte signed text length, then the text.
constexpr size_t kTextOffset = 12;

bool input_values(const ShapeBlock* const* shapes, int n, std::vector<CalcShapeValue>* out) {
    out->resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!shapes[i] || !CalcShapeValue::of_input_shape(*shapes[i], &(*out)[i])) return false;
    return true;
}

}  // namespace

class CalcShape final : public zOperatorAPI {
  public:
    const char* name() const override { return "CalcShape"; }

    int init(const NodeDesc* node, Tensor** io, int count, const zOption*) override {
        AttrView a(node);
        if (!a.require(kTextOffset, name())) return ZVELA_BAD_ARGUMENT;
        publish_ = a.get<uint32_t>(0) != 0;
        // The length sits in the upper 56 bits of the word at byte 4, sign included.
        const int64_t length = a.get<int64_t>(4) >> 8;
        if (length < 0 || static_cast<uint64_t>(length) > a.size() - kTextOffset) {
            ZV_ERROR("CalcShape: expression text of {} bytes does not fit a record of {}", length,
                     a.size());
            return ZVELA_BAD_ARGUMENT;
        }
        graph_.reset(new CalcShapeGraph());
        const int rc = calc_shape_parse(reinterpret_cast<const char*>(a.bytes(kTextOffset)),
                                        static_cast<size_t>(length), graph_.get());
        if (rc != 0) {
            graph_.reset();
            return rc;
        }
        // The model's plan sizes the output; forward never writes past it.
        if (io && node->n_out >= 1 && count > node->n_in && io[node->n_in])
            out_bytes_ = tensor_span_bytes(io[node->n_in]);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (!graph_ || n_out < 1 || !out || !out[0] || n_in < 0) return ZVELA_BAD_INFER_INPUT;
        std::vector<const ShapeBlock*> shapes(static_cast<size_t>(n_in));
        for (int i = 0; i < n_in; ++i) shapes[i] = in && in[i] ? &in[i]->shape : nullptr;
        std::vector<CalcShapeValue> values;
        std::vector<int32_t> r;
        if (!input_values(shapes.data(), n_in, &values) || !calc_shape_run(*graph_, values, &r)) {
            ZV_ERROR("CalcShape: the expression fails at shape inference");
            return ZVELA_BAD_INFER_INPUT;
        }
        if (r.size() > static_cast<size_t>(kMaxRank)) {
            ZV_ERROR("calc shape infer dim > 7 ");
            return ZVELA_BAD_INFER_INPUT;
        }
        TensorDesc* d = out[0];
        const uint32_t n = static_cast<uint32_t>(r.size());
        if (publish_) {
            // Entries from n on keep what earlier inferences wrote: readers stop at a negative.
            std::memcpy(published_, r.data(), n * sizeof(int32_t));
            d->shape.rank = 1;
            d->shape.dims[0] = n;
            d->values = published_;
            d->values_known = 1;
        } else {
            d->shape.rank = n;
            for (uint32_t i = 0; i < n; ++i) d->shape.dims[i] = static_cast<uint32_t>(r[i]);
        }
        d->dtype = kInt32;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!graph_ || !node || !io || node->n_out < 1 || count < node->n_in + 1)
            return ZVELA_BAD_ARGUMENT;
        std::vector<const ShapeBlock*> shapes(node->n_in);
        for (int i = 0; i < node->n_in; ++i) shapes[i] = io[i] ? &io[i]->shape : nullptr;
        std::vector<CalcShapeValue> values;
        std::vector<int32_t> r;
        if (!input_values(shapes.data(), node->n_in, &values) ||
            !calc_shape_run(*graph_, values, &r)) {
            ZV_ERROR("CalcShape: the expression fails at forward");
            return ZVELA_BAD_ARGUMENT;
        }
        if (r.size() > static_cast<size_t>(kMaxRank)) {
            ZV_FATAL("calc shape infer dim > 7 ");
            return ZVELA_BAD_ARGUMENT;
        }
        Tensor* y = io[node->n_in];
        const uint64_t bytes = r.size() * sizeof(int32_t);
        if (!y || bytes > out_bytes_ || (bytes && !y->data)) {
            ZV_ERROR("CalcShape: {} result values do not fit the output's {} bytes", r.size(),
                     out_bytes_);
            return ZVELA_SHAPE_DISAGREES;
        }
        if (bytes) std::memcpy(y->data, r.data(), bytes);
        y->dtype = kInt32;
        y->shape.rank = 1;
        y->shape.dims[0] = static_cast<uint32_t>(r.size());
        return 0;
    }

    void release() override { graph_.reset(); }

  private:
    bool publish_;
    std::unique_ptr<CalcShapeGraph> graph_;
    // Published values: the pointer handed out stays valid for the operator's life.
    int32_t published_[8];
    uint64_t out_bytes_;
};

ZVELA_REGISTER_OPERATOR(CalcShape)

}  // namespace zvela
