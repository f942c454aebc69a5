// The CalcShape operator: its attribute record, shape inference with published values, forward,
// and models that use it end to end.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "support/calc_shape_text.h"
#include "support/dims.h"
#include "support/fatal_guard.h"
#include "support/runner.h"

namespace {

using zvela::NodeDesc;
using zvela::Tensor;
using zvela::TensorDesc;
using zvt::calc_shape_attr;

using zvt::cs_constant;
using zvt::cs_node;

// [x.dims[2], x.dims[0] * x.dims[1], -1]: a target shape followed by the list's end marker.
std::string flatten_expr() {
    // Nodes are joined in dependency order, with each name defined before a later node uses it.
    // For x of {2, 3, 4}, the Gathers pick 2, 3 and 4, Mul gives 6, and Concat puts the last
    // dimension first: {4, 6, -1}.
    return cs_node("Input", {"0"}, "x") + cs_constant("i0", {"0"}) + cs_constant("i1", {"1"}) +
           cs_constant("i2", {"2"}) + cs_constant("neg", {"-1"}) +
           cs_node("Gather", {"x", "i0"}, "d0") + cs_node("Gather", {"x", "i1"}, "d1") +
           cs_node("Gather", {"x", "i2"}, "d2") + cs_node("Mul", {"d0", "d1"}, "rows") +
           cs_node("Concat", {"d2", "rows", "neg"}, "shape");
}

// Drives one operator directly, without a model. Call make() before infer() or forward(), because
// op_ is null until then. The record, node and tensors are members because the operator calls
// receive raw pointers into them, so they have to outlive make().
class CalcShapeOp : public zvt::LibraryTest {
  protected:
    // The operator needs release() before it is destroyed, which the default deleter of unique_ptr
    // would not call.
    struct Deleter {
        void operator()(zvela::zOperatorAPI* op) const {
            op->release();
            delete op;
        }
    };
    using OpPtr = std::unique_ptr<zvela::zOperatorAPI, Deleter>;

    // A fresh operator initialised on `attrs`, with one output of `out_dims` int32 elements.
    int make(const zvt::Bytes& attrs, uint16_t n_in = 0, std::vector<uint32_t> out_dims = {8}) {
        // Replacing op_ releases and deletes the previous operator here, while the attrs_ bytes it
        // was initialised on are still intact. The assignment below may free them.
        op_.reset(zvela::operator_registry().at("CalcShape")->Create());
        // A member copy, since node_ keeps only a pointer and a size, and forward() passes the
        // same node again.
        attrs_ = attrs;
        out_ = Tensor{};
        out_.dtype = ZVELA_INT32;
        // The planned shape of the output. out_data_ has room for eight elements, so out_dims must
        // not multiply out to more than that.
        out_.shape = zvt::shape_of(out_dims);
        out_.data = out_data_;
        // Inputs are blank tensors without data. They must be sized before io_ collects their
        // addresses, since a later resize could move them.
        ins_.assign(n_in, Tensor{});
        node_ = NodeDesc{attrs_.data(), static_cast<uint32_t>(attrs_.size()), n_in, 1};
        io_.clear();
        for (Tensor& t : ins_) io_.push_back(&t);
        // The output goes after the inputs, so with no inputs it is io_[0].
        io_.push_back(&out_);
        return op_->init(&node_, io_.data(), static_cast<int>(io_.size()), nullptr);
    }
    int forward() {
        return op_->forward(&node_, io_.data(), static_cast<int>(io_.size()), nullptr, 0);
    }
    // Only the status is returned; the inferred shape, type and published values stay in *out. The
    // extra size is required by the call but dropped. Taking the address of the parameter `out`
    // gives the one-element array of output pointers.
    int infer(std::vector<TensorDesc>& in, TensorDesc* out) {
        std::vector<TensorDesc*> ip;
        for (TensorDesc& d : in) ip.push_back(&d);
        uint64_t extra = 0;
        return op_->infer_shape(ip.data(), static_cast<int>(ip.size()), &out, 1, &extra);
    }

    OpPtr op_;
    zvt::Bytes attrs_;
    NodeDesc node_{};
    std::vector<Tensor> ins_;
    Tensor out_{};
    int32_t out_data_[8] = {};
    std::vector<Tensor*> io_;
};

TEST_F(CalcShapeOp, RecordIsChecked) {
    const std::string text = cs_constant("c", {"1"});
    struct Case {
        const char* what;
        zvt::Bytes attrs;
        int status;
    };
    // A well-formed record that the cut cases below shorten, so that the missing bytes are their
    // only difference from the valid case.
    const zvt::Bytes full = calc_shape_attr(0, text);
    const Case cases[] = {
        {"empty record", {}, ZVELA_BAD_ARGUMENT},
        {"header cut short", zvt::Bytes(full.begin(), full.begin() + 11), ZVELA_BAD_ARGUMENT},
        {"text cut short", zvt::Bytes(full.begin(), full.end() - 1), ZVELA_BAD_ARGUMENT},
        {"length past the record", calc_shape_attr(0, text, int64_t(text.size()) + 1),
         ZVELA_BAD_ARGUMENT},
        {"negative length", calc_shape_attr(0, text, int64_t(1) << 55), ZVELA_BAD_ARGUMENT},
        {"bad text", calc_shape_attr(0, "{\"opType\": }"), ZVELA_BAD_ARGUMENT},
        // The trailing bytes are never read, so their count need not be covered.
        {"trailing count without bytes", calc_shape_attr(0, text, -1, 5), 0},
        {"valid", full, 0},
    };
    // Each case goes through make(), so it gets its own operator and a refused record cannot
    // affect the next case.
    for (const Case& c : cases) EXPECT_EQ(make(c.attrs), c.status) << c.what;
}

TEST_F(CalcShapeOp, ModeZeroMakesTheShape) {
    ASSERT_EQ(make(calc_shape_attr(0, cs_constant("c", {"2", "5", "7"}))), 0);
    std::vector<TensorDesc> in;
    TensorDesc out{};
    ASSERT_EQ(infer(in, &out), 0);
    EXPECT_EQ(zvt::dims_of(out.shape), (std::vector<uint32_t>{2, 5, 7}));
    // Mode 0 turns the values into the output's dimensions, so there is no list to publish and the
    // pointer stays null.
    EXPECT_EQ(out.values, nullptr);
    EXPECT_EQ(out.values_known, 0);
    EXPECT_EQ(out.dtype, uint32_t(ZVELA_INT32));
    // Forward still writes a rank-1 int32 list, without any operator input.
    ASSERT_EQ(forward(), 0);
    // The output was planned for eight elements, so this also checks that forward() narrows the
    // shape to the three values it wrote.
    EXPECT_EQ(zvt::dims_of(out_.shape), (std::vector<uint32_t>{3}));
    EXPECT_EQ(std::vector<int32_t>(out_data_, out_data_ + 3), (std::vector<int32_t>{2, 5, 7}));
}

TEST_F(CalcShapeOp, PublishedValuesStayInPlace) {
    // In mode 1 the result is itself the tensor's content: an Input node alone yields the
    // dimensions of operator input 0, and the inferred shape is the length of that list.
    ASSERT_EQ(make(calc_shape_attr(1, cs_node("Input", {"0"}, "x")), 1), 0);
    std::vector<TensorDesc> in(1);
    in[0].shape = zvt::shape_of({5, 6, 7});
    TensorDesc out{};
    ASSERT_EQ(infer(in, &out), 0);
    EXPECT_EQ(zvt::dims_of(out.shape), (std::vector<uint32_t>{3}));
    EXPECT_EQ(out.dtype, uint32_t(ZVELA_INT32));
    EXPECT_EQ(out.values_known, 1);
    ASSERT_NE(out.values, nullptr);
    // Reading seven entries for a list of three is intended: the array has room for seven, and the
    // entries past the list are still zero after the first inference.
    EXPECT_EQ(std::vector<int32_t>(out.values, out.values + 7),
              (std::vector<int32_t>{5, 6, 7, 0, 0, 0, 0}));
    // A shorter result rewrites its entries only, in the same array.
    const int32_t* first = out.values;
    in[0].shape = zvt::shape_of({8, 9});
    ASSERT_EQ(infer(in, &out), 0);
    EXPECT_EQ(out.values, first);
    EXPECT_EQ(out.shape.dims[0], 2u);
    // The third entry is still the 7 left from {5, 6, 7}. Entries past the current length can
    // therefore be stale, and only the shape, or an end marker inside the list, tells where the
    // list stops.
    EXPECT_EQ(std::vector<int32_t>(out.values, out.values + 3), (std::vector<int32_t>{8, 9, 7}));
}

TEST_F(CalcShapeOp, FailuresAtInferenceAndForward) {
    // Eight results: more than any shape holds.
    ASSERT_EQ(make(calc_shape_attr(1, cs_constant("c", {"1", "2", "3", "4", "5", "6", "7", "8"}))),
              0);
    std::vector<TensorDesc> none;
    TensorDesc out{};
    EXPECT_EQ(infer(none, &out), ZVELA_BAD_INFER_INPUT);
    // A failed inference must not leave a pointer to a partial list in the descriptor.
    EXPECT_EQ(out.values, nullptr);
    // An Input index beyond the operator's inputs.
    ASSERT_EQ(make(calc_shape_attr(0, cs_node("Input", {"1"}, "x")), 1), 0);
    // With one input the only valid index is 0, so index 1 is refused. The same mistake gives a
    // different status at inference than at forward().
    std::vector<TensorDesc> one(1);
    EXPECT_EQ(infer(one, &out), ZVELA_BAD_INFER_INPUT);
    EXPECT_EQ(forward(), ZVELA_BAD_ARGUMENT);
    // Eight values at forward take the fatal path; a surviving host sees the status.
    ASSERT_EQ(make(calc_shape_attr(1, cs_constant("c", {"1", "2", "3", "4", "5", "6", "7", "8"}))),
              0);
    {
        // Without this guard the fatal path would end the test process, as the death test at the
        // end of the file expects. The inner scope limits the guard and the log capture to this
        // one call.
        zvt::AbortReturns survive;
        zvt::LogCapture log;
        EXPECT_EQ(forward(), ZVELA_BAD_ARGUMENT);
        EXPECT_NE(log.text().find("calc shape infer dim > 7 "), std::string::npos) << log.text();
    }
    // Three values into an output planned for two.
    ASSERT_EQ(make(calc_shape_attr(0, cs_constant("c", {"1", "2", "3"})), 0, {2}), 0);
    // No abort guard is in place here: the mismatch between three values and two planned elements
    // comes back as a plain status.
    EXPECT_EQ(forward(), ZVELA_SHAPE_DISAGREES);
}

// A model: x -> CalcShape -> s, with s both published and written.
zvt::Bytes shape_model(const zvt::Bytes& record, uint32_t n, bool probe = false) {
    // `n` is the planned length of s. With `probe`, a ShapeProbe node reads s and y becomes the
    // second output, so that operator must be registered before such a model is used.
    zvt::ModelBuilder b;
    b.input("x", {2, 3, 4});
    b.tensor("s", {n}, ZVELA_INT32);
    b.node("CalcShape", {"x"}, {"s"}, record);
    b.output("s");
    if (probe) {
        b.tensor("y", {1});
        b.node("ShapeProbe", {"s"}, {"y"});
        b.output("y");
    }
    return b.finish();
}
zvt::Bytes shape_model(uint32_t mode, const std::string& expr, uint32_t n, bool probe = false) {
    return shape_model(calc_shape_attr(mode, expr), n, probe);
}

zvt::TensorData x_input(std::vector<uint32_t> dims) {
    // The count has to be taken before `dims` is moved from on the next line. The data is all
    // zeros because the expressions use only the shape of x.
    const uint64_t n = zvt::count_of(dims);
    return zvt::f32(std::move(dims), std::vector<float>(n, 0.0f));
}

TEST_F(CalcShapeOp, ForwardWritesTheList) {
    const zvt::Bytes model = shape_model(1, flatten_expr(), 3);
    const zvt::RunResult r = zvt::run_model(model, {x_input({2, 3, 4})}, 2);
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].dtype, uint32_t(ZVELA_INT32));
    EXPECT_EQ(r.outputs[0].dims, (std::vector<uint32_t>{3}));
    // From {2, 3, 4}: the last dimension 4, then 2 * 3 = 6, then the marker.
    EXPECT_EQ(r.outputs[0].as<int32_t>(), (std::vector<int32_t>{4, 6, -1}));
    // The caller's shape, not the model's, feeds the expression.
    const zvt::RunResult small = zvt::run_model(model, {x_input({1, 3, 2})});
    ASSERT_EQ(small.status, 0) << small.stage;
    // The same model bytes with x of {1, 3, 2}: 2, then 1 * 3 = 3, then the marker.
    EXPECT_EQ(small.outputs[0].as<int32_t>(), (std::vector<int32_t>{2, 3, -1}));
    // Seven values are the most a list holds.
    const std::string seven = cs_constant("c", {"1", "2", "3", "4", "5", "6", "7"});
    const zvt::RunResult r7 = zvt::run_model(shape_model(1, seven, 7), {x_input({2, 3, 4})});
    ASSERT_EQ(r7.status, 0) << r7.stage;
    EXPECT_EQ(r7.outputs[0].as<int32_t>(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CalcShapeOp, ModeZeroRuntimeShape) {
    // Index -1 counts from the end, so Gather takes 4 from {2, 3, 4}, and Concat makes {2, 4}. The
    // inferred shape replaces the {2} that the model declares for s.
    const std::string expr = cs_node("Input", {"0"}, "x") + cs_constant("i", {"-1"}) +
                             cs_node("Gather", {"x", "i"}, "last") + cs_constant("two", {"2"}) +
                             cs_node("Concat", {"two", "last"}, "r");
    const zvt::ShapeResult s = zvt::infer_shapes(shape_model(0, expr, 2), {x_input({2, 3, 4})});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[0]), (std::vector<uint32_t>{2, 4}));
}

// Reads a published list the way this system's shape readers do: up to 7 entries, up to the
// first negative; without such a list the descriptor's own shape.
class ShapeProbe final : public zvela::zOperatorAPI {
  public:
    const char* name() const override { return "ShapeProbe"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }
    int infer_shape(TensorDesc** in, int, TensorDesc** out, int, uint64_t*) override {
        // Set first as the fallback, which the early returns below leave in place.
        out[0]->shape = in[0]->shape;
        out[0]->dtype = ZVELA_FLOAT32;
        const int32_t* v = in[0]->values;
        if (!v) return 0;
        // Looks at up to seven entries whatever the list's length, so the publisher must keep
        // seven readable. For {4, 6, -1} the loop stops at k = 2 and the shape becomes {4, 6}.
        for (uint32_t k = 0; k < 7; ++k) {
            if (v[k] >= 0) continue;
            // A marker in front leaves no dimensions to read, so the fallback shape stays.
            if (k == 0) return 0;
            out[0]->shape = ShapeBlock{k, {}};
            for (uint32_t i = 0; i < k; ++i) out[0]->shape.dims[i] = static_cast<uint32_t>(v[i]);
            return 0;
        }
        return 0;
    }
    int forward(const NodeDesc*, Tensor**, int, void*, int64_t) override { return 0; }
};

TEST_F(CalcShapeOp, PublishedListReachesLaterShapeInference) {
    // Must come before the first model that contains a ShapeProbe node. The entry stays in the
    // shared registry after this test ends.
    zvela::operator_registry()["ShapeProbe"] =
        new zvela::RegisterCreatorVoid<ShapeProbe, zvela::zOperatorAPI>();
    const zvt::Bytes model = shape_model(1, flatten_expr(), 3, true);
    zvt::ShapeResult s = zvt::infer_shapes(model, {x_input({2, 3, 4})});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[0]), (std::vector<uint32_t>{3}));
    // The list itself has shape {3}, while the probe's shape comes from its contents. This shows
    // that the values, not just the descriptor's shape, reach the next operator during inference.
    EXPECT_EQ(zvt::dims_of(s.shapes[1]), (std::vector<uint32_t>{4, 6}));
    s = zvt::infer_shapes(model, {x_input({1, 3, 2})});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[1]), (std::vector<uint32_t>{2, 3}));
    // Without an end marker the reader keeps the descriptor's shape: one list of two.
    const zvt::Bytes unmarked = shape_model(1, cs_constant("c", {"4", "9"}), 2, true);
    s = zvt::infer_shapes(unmarked, {x_input({2, 3, 4})});
    ASSERT_EQ(s.status, 0);
    // The entries after 4 and 9 are zero, not negative, so the probe scans all seven without
    // finding a marker and falls back to {2}.
    EXPECT_EQ(zvt::dims_of(s.shapes[1]), (std::vector<uint32_t>{2}));
}

using CalcShapeDeathTest = CalcShapeOp;

TEST_F(CalcShapeDeathTest, BadRecordStopsExecutorCreation) {
    // Built once, outside the death statements, which run in a child process.
    const auto x = x_input({2, 3, 4});
    EXPECT_EXIT(zvt::run_model(shape_model(0, "{\"opType\": \"Constant\"}", 1), {x}),
                testing::KilledBySignal(SIGABRT), "operator 0 init return error 10008");
    const std::string text = cs_constant("c", {"1"});
    // The record claims 40 bytes more than its text has, so init refuses it before the expression
    // can be evaluated.
    const zvt::Bytes model = shape_model(calc_shape_attr(0, text, int64_t(text.size()) + 40), 1);
    EXPECT_EXIT(zvt::run_model(model, {x}), testing::KilledBySignal(SIGABRT),
                "operator 0 init return error 10008");
}

TEST_F(CalcShapeDeathTest, MoreThanSevenValuesAtForwardStopTheRun) {
    // The output is planned for eight elements as well, so the limit of seven is what stops the
    // run, not a lack of room.
    const std::string eight = cs_constant("c", {"1", "2", "3", "4", "5", "6", "7", "8"});
    EXPECT_EXIT(zvt::run_model(shape_model(1, eight, 8), {x_input({2, 3, 4})}),
                testing::KilledBySignal(SIGABRT), "calc shape infer dim > 7 ");
}

}  // namespace
