// The shape-expression interpreter on its own: node operations, evaluation and the text parse.
#include "ops/calc_shape_expr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/calc_shape_text.h"
#include "support/model_builder.h"

using zvela::CalcShapeGraph;
using zvela::CalcShapeNodeRecord;
using zvela::CalcShapeValue;
using namespace zvela;  // the op codes

namespace {

using I64 = std::vector<int64_t>;
using Dims = std::vector<uint32_t>;
constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// Elements and shape are stated separately because they may disagree: a Shape result can hold 2
// elements and still have the shape [2, 3], which names 6.
struct Val {
    I64 elems;
    Dims dims;
};

CalcShapeValue value(const Val& v) {
    return CalcShapeValue::of_int64(v.elems, zvt::shape_of(v.dims));
}

// Walks the elements actually held, not the product of the dimensions, which may be larger. Each
// read inside that count must succeed.
I64 held_elems(const CalcShapeValue& v) {
    I64 e(v.held());
    for (size_t i = 0; i < e.size(); ++i) EXPECT_TRUE(v.get(i, &e[i]));
    return e;
}

Dims dims_of(const CalcShapeValue& v) { return Dims(v.shape.dims, v.shape.dims + v.shape.rank); }

// Builds an attribute the way the list attributes look after parsing: one dimension, whose length
// is the number of elements. An empty list becomes the shape [0].
CalcShapeValue int_attr(const I64& v) {
    return CalcShapeValue::copy_of(v.data(), v.size(), zvela::kInt64,
                                   zvt::shape_of({uint32_t(v.size())}));
}

// One row of the operation table. When ok is false, compute must return null and the expected
// elements and shape are not looked at. In the attr column {} means the attribute is absent, while
// I64{} stores an empty list; Squeeze with an empty list drops every dimension of size 1.
struct NodeCase {
    const char* what;
    uint32_t op;
    std::vector<Val> args;
    std::optional<I64> attr;  // "value" or "axes", when the operation takes one
    bool ok;
    I64 elems;
    Dims dims;
};

// Expected values are worked out by hand (wrapping products in two's complement).
const Val k4{{10, 20, 30, 40}, {4}};

// clang-format off
const NodeCase kNodeCases[] = {
    {"Constant", kCsConstant, {}, I64{5, -1}, true, {5, -1}, {2}},
    {"Cast keeps elements and shape", kCsCast, {{{3, 4}, {1, 2}}}, {}, true, {3, 4}, {1, 2}},
    {"Add", kCsAdd, {{{1, 2, 3}, {3}}, {{10, 20, 30}, {3}}}, {}, true, {11, 22, 33}, {3}},
    {"Add wraps", kCsAdd, {{{kMax}, {1}}, {{1}, {1}}}, {}, true, {kMin}, {1}},
    {"Add short b", kCsAdd, {{{1, 2, 3}, {3}}, {{1}, {1}}}, {}, false, {}, {}},
    {"Add one argument", kCsAdd, {{{1}, {1}}}, {}, false, {}, {}},
    {"Sub", kCsSub, {{{5, 0}, {2}}, {{7, kMin}, {2}}}, {}, true, {-2, kMin}, {2}},
    {"Mul wraps", kCsMul, {{{kMax, 6}, {2}}, {{2, -7}, {2}}}, {}, true, {-2, -42}, {2}},
    {"Div", kCsDiv, {{{7, -7, 5}, {3}}, {{2, 2, 0}, {3}}}, {}, true, {3, -3, 0}, {3}},
    {"Div min by -1", kCsDiv, {{{kMin}, {1}}, {{-1}, {1}}}, {}, true, {kMin}, {1}},
    {"Neg", kCsNeg, {{{3, kMin}, {2}}}, {}, true, {-3, kMin}, {2}},
    {"Pow 0", kCsPow, {{{3, 2}, {2}}, {{0}, {1}}}, {}, true, {1, 1}, {2}},
    {"Pow 3", kCsPow, {{{3, 2}, {2}}, {{3}, {1}}}, {}, true, {27, 8}, {2}},
    {"Pow negative", kCsPow, {{{3}, {1}}, {{-5}, {1}}}, {}, true, {1}, {1}},
    {"Pow huge exponent ends", kCsPow, {{{2, -1, 3, -3}, {4}}, {{kMax, 9}, {2}}}, {}, true,
     {0, -1, -6148914691236517205, 6148914691236517205}, {4}},
    {"Floor", kCsFloor, {{{5, -7, 9007199254740993, kMax}, {4}}}, {}, true,
     {5, -7, 9007199254740992, kMax}, {4}},
    {"Equal takes b's shape", kCsEqual, {{{1, 2}, {2}}, {{1, 5}, {1, 2}}}, {}, true,
     {1, 0}, {1, 2}},
    {"Where", kCsWhere, {{{1, 0}, {2}}, {{7, 8}, {2}}, {{9, 10}, {2}}}, {}, true, {7, 10}, {2}},
    {"ReduceProd", kCsReduceProd, {{{2, 3, 4}, {3}}}, {}, true, {24}, {1}},
    {"ReduceProd of nothing", kCsReduceProd, {{{}, {0}}}, {}, true, {1}, {1}},
    {"Concat", kCsConcat, {{{2}, {1}}, {{}, {0}}, {{3, 4}, {2}}}, {}, true, {2, 3, 4}, {3}},
    {"Concat of nothing", kCsConcat, {}, {}, true, {}, {0}},
    {"Gather", kCsGather, {{{10, 20, 30}, {3}}, {{-1, 0}, {2}}}, {}, true, {30, 10}, {2}},
    {"Gather past the end", kCsGather, {{{10, 20, 30}, {3}}, {{3}, {1}}}, {}, false, {}, {}},
    {"Gather before the start", kCsGather, {{{10, 20, 30}, {3}}, {{-4}, {1}}}, {}, false, {}, {}},
    {"Slice end -1", kCsSlice, {k4, {{1}, {1}}, {{-1}, {1}}}, {}, true, {20, 30}, {2}},
    {"Slice end sentinel", kCsSlice, {k4, {{1}, {1}}, {{100000}, {1}}}, {}, true, {20, 30, 40},
     {3}},
    {"Slice negative start", kCsSlice, {k4, {{-2}, {1}}, {{-1}, {1}}}, {}, true, {30}, {1}},
    {"Slice negative end", kCsSlice, {k4, {{0}, {1}}, {{-3}, {1}}}, {}, true, {10}, {1}},
    {"Slice end before start", kCsSlice, {k4, {{3}, {1}}, {{1}, {1}}}, {}, true, {}, {0}},
    {"Shape", kCsShape, {{{0, 0, 0, 0, 0, 0}, {2, 3}}}, {}, true, {2, 3}, {2, 3}},
    // A Shape result: it holds 2 elements and has the shape [2, 3].
    {"ConstantOfShape of a Shape result", kCsConstantOfShape, {{{2, 3}, {2, 3}}}, I64{7}, true,
     {7, 7, 7, 7, 7, 7}, {2, 3}},
    {"Shape result read past its elements", kCsAdd, {{{2, 3}, {2, 3}}, {{0, 0, 0, 0, 0, 0}, {6}}},
     {}, false, {}, {}},
    {"Squeeze axes", kCsSqueeze, {{{3}, {1, 3, 1}}}, I64{0, 2}, true, {3}, {3}},
    {"Squeeze stops at a non-1", kCsSqueeze, {{{3}, {1, 3, 1}}}, I64{1}, true, {3}, {1, 3, 1}},
    {"Squeeze all", kCsSqueeze, {{{3}, {1, 3, 1}}}, I64{}, true, {3}, {3}},
    {"Squeeze axis outside", kCsSqueeze, {{{3}, {1, 3, 1}}}, I64{5}, false, {}, {}},
    {"Unsqueeze", kCsUnsqueeze, {{{1, 2, 3}, {3}}}, I64{0}, true, {1, 2, 3}, {1, 3}},
    {"Unsqueeze two", kCsUnsqueeze, {{{1, 2, 3, 4, 5, 6}, {2, 3}}}, I64{0, 1}, true,
     {1, 2, 3, 4, 5, 6}, {1, 2, 1, 3}},
    {"Unsqueeze without axes", kCsUnsqueeze, {{{4}, {1}}}, I64{}, true, {4}, {1}},
    {"Unsqueeze position outside", kCsUnsqueeze, {{{4}, {1}}}, I64{3}, false, {}, {}},
    {"Unsqueeze past 7 dims", kCsUnsqueeze, {{{4}, {1, 1, 1, 1, 1, 1, 1}}}, I64{0}, false, {}, {}},
};
// clang-format on

TEST(CalcShapeNodes, OperationTable) {
    // Two rows need their arithmetic explained. Floor goes through double, so 9007199254740993,
    // which is 2^53 + 1, comes back as 2^53. In the huge Pow row only the first exponent,
    // INT64_MAX, counts: 2 loses all its bits and gives 0, -1 stays -1 as the exponent is odd, and
    // 3 gives -6148914691236517205, its inverse modulo 2^64. A loop that multiplied once per
    // exponent step would not finish.
    for (const NodeCase& c : kNodeCases) {
        SCOPED_TRACE(c.what);
        CalcShapeNodeRecord r;
        r.op = c.op;
        r.output = "out";
        // Squeeze and Unsqueeze look their list up as "axes", the other operations that take one
        // as "value".
        const bool axes = c.op == zvela::kCsSqueeze || c.op == zvela::kCsUnsqueeze;
        if (c.attr) r.attributes[axes ? "axes" : "value"] = int_attr(*c.attr);
        std::unique_ptr<zvela::OPBase> node;
        // Rows that are expected to fail must still build their node; the refusal has to come from
        // compute.
        ASSERT_EQ(zvela::calc_shape_make_node(r, &node), 0);
        std::vector<CalcShapeValue> storage;
        // All values are stored before any address is taken. Growing the vector can move its
        // elements, which would leave earlier pointers dangling.
        for (const Val& a : c.args) storage.push_back(value(a));
        std::vector<CalcShapeValue*> args;
        for (CalcShapeValue& v : storage) args.push_back(&v);
        std::unique_ptr<CalcShapeValue> out = node->compute(args);
        ASSERT_EQ(out != nullptr, c.ok);
        if (!out) continue;
        EXPECT_EQ(held_elems(*out), c.elems);
        EXPECT_EQ(dims_of(*out), c.dims);
        // The result type is the same for every operation in the table, comparisons and Cast
        // included.
        EXPECT_EQ(out->dtype, zvela::kCalcShapeResultType);
    }
}

TEST(CalcShapeNodes, GatherWritesAdjustedIndicesBack) {
    CalcShapeNodeRecord r;
    r.op = zvela::kCsGather;
    std::unique_ptr<zvela::OPBase> node;
    ASSERT_EQ(zvela::calc_shape_make_node(r, &node), 0);
    CalcShapeValue data = value({{10, 20, 30}, {3}});
    CalcShapeValue idx = value({{-1, 1}, {2}});
    ASSERT_NE(node->compute({&data, &idx}), nullptr);
    // Index -1 into three elements is turned into 2 in the caller's own value, not in a private
    // copy. Whoever reads the index value afterwards sees the adjusted number.
    EXPECT_EQ(held_elems(idx), (I64{2, 1}));
}

TEST(CalcShapeNodes, AttributeNeedsAndUnknownCodes) {
    // The first four operations cannot be built without their attribute, and the refusal comes at
    // creation, before any argument is seen. kCsOpCount is not an operation, so it stands for an
    // unknown code.
    const uint32_t ops[] = {zvela::kCsConstant, zvela::kCsConstantOfShape, zvela::kCsSqueeze,
                            zvela::kCsUnsqueeze, zvela::kCsOpCount};
    for (uint32_t op : ops) {
        CalcShapeNodeRecord r;
        r.op = op;
        std::unique_ptr<zvela::OPBase> node;
        EXPECT_EQ(zvela::calc_shape_make_node(r, &node), ZVELA_BAD_ARGUMENT) << op;
    }
}

// ---- text and evaluation ----

using zvt::cs_constant;
using zvt::cs_ints;
using zvt::cs_node;

// Passes the length explicitly, so a zero byte inside the text does not end it.
int parse(const std::string& text, CalcShapeGraph* g) {
    return zvela::calc_shape_parse(text.data(), text.size(), g);
}

// Success is kept apart from the result because an empty result is valid and must not be taken for
// a failure.
struct Eval {
    bool ok;
    std::vector<int32_t> result;
};

// Parses and evaluates in one go, for texts that must parse; only the evaluation is allowed to
// fail. Input shapes are given in the order in which Input nodes number them, and each becomes a
// value whose elements are that shape's dimensions.
Eval run(const std::string& text, const std::vector<Dims>& input_shapes = {}) {
    CalcShapeGraph g;
    EXPECT_EQ(parse(text, &g), 0) << text;
    std::vector<CalcShapeValue> inputs(input_shapes.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(CalcShapeValue::of_input_shape(zvt::shape_of(input_shapes[i]), &inputs[i]));
    Eval r;
    r.ok = zvela::calc_shape_run(g, inputs, &r.result);
    return r;
}

TEST(CalcShapeRun, InputDimensionsAndGather) {
    // The Input node's "0" is the index of a model input, not a node name. Gather with -1 then
    // picks the last of 1, 80, 100 and 40.
    const std::string text = cs_node("Input", {"0"}, "x") + cs_constant("i", {"-1"}) +
                             cs_node("Gather", {"x", "i"}, "last");
    const Eval r = run(text, {{1, 80, 100, 40}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, (std::vector<int32_t>{40}));
    // The Input node itself: the four dimensions.
    const Eval dims = run(cs_node("Input", {"0"}, "x"), {{1, 80, 100, 40}});
    EXPECT_EQ(dims.result, (std::vector<int32_t>{1, 80, 100, 40}));
    // A rank-0 input contributes no elements.
    const Eval scalar = run(cs_node("Input", {"0"}, "x"), {{}});
    ASSERT_TRUE(scalar.ok);
    EXPECT_TRUE(scalar.result.empty());
}

TEST(CalcShapeRun, ResultIsNarrowedTo32Bits) {
    // 65536 squared is 2^32, which would already be 0 in 32 bits. The steps keep 64 bits, and the
    // narrowing at the end keeps the low half of 4294967298, which is 2.
    const std::string text = cs_constant("c", {"65536"}) + cs_node("Mul", {"c", "c"}, "sq") +
                             cs_constant("two", {"2"}) + cs_node("Add", {"sq", "two"}, "r");
    EXPECT_EQ(run(text).result, (std::vector<int32_t>{2}));  // 4294967298
}

TEST(CalcShapeRun, IntegerTexts) {
    const Eval r = run(cs_constant("c", {"9223372036854775807", "4294967297", "-1", "12"}));
    // INT64_MAX comes out as 100000, the value the Slice rows use as an open end, while its low 32
    // bits alone would give -1. 4294967297 is simply cut down to 1.
    EXPECT_EQ(r.result, (std::vector<int32_t>{100000, 1, -1, 12}));
    // A float value converts by truncation.
    const Eval f = run(cs_node("Constant", {}, "c", cs_ints("value", {"2.9", "-1.5"}, "FLOATS")));
    // Truncation goes toward zero, so -1.5 becomes -1, where rounding down would give -2.
    EXPECT_EQ(f.result, (std::vector<int32_t>{2, -1}));
}

TEST(CalcShapeRun, GatherIndicesSeenChangedByLaterNodes) {
    const std::string text = cs_node("Input", {"0"}, "x") + cs_constant("i", {"-1"}) +
                             cs_node("Gather", {"x", "i"}, "g") +
                             cs_node("Concat", {"g", "i"}, "r");
    // Gather reads 4 at index -1 and rewrites the index to 2, so the Concat after it joins 4 and
    // 2. With the original index the result would end in -1, which makes the order of the nodes
    // part of the result.
    EXPECT_EQ(run(text, {{2, 3, 4}}).result, (std::vector<int32_t>{4, 2}));
}

TEST(CalcShapeRun, FailuresAreReported) {
    const std::string in = cs_node("Input", {"0"}, "x");
    // A name no earlier node produced, an input index outside the inputs, a Shape result read
    // past its two elements, no node producing the graph's output.
    EXPECT_FALSE(run(in + cs_node("Add", {"x", "nope"}, "r"), {{2}}).ok);
    EXPECT_FALSE(run(cs_node("Input", {"1"}, "x"), {{2}}).ok);
    EXPECT_FALSE(run(cs_node("Input", {"-1"}, "x"), {{2}}).ok);
    // The input value has the shape [1, 4], so its Shape result holds two elements, 1 and 4, under
    // a shape that names four. Index 3 fits that shape but lies past what is held, so the read has
    // to fail.
    EXPECT_FALSE(run(in + cs_node("Shape", {"x"}, "s") + cs_constant("i", {"3"}) +
                         cs_node("Gather", {"s", "i"}, "r"),
                     {{2, 3, 4, 5}})
                     .ok);
    // The same mismatch in the last node: four elements are named for the result and two are
    // there, so the evaluation fails instead of returning a short list.
    EXPECT_FALSE(run(in + cs_node("Shape", {"x"}, "r"), {{2, 3, 4, 5}}).ok);
    // An empty final value is an empty result, not a failure.
    const Eval empty = run(cs_constant("c", {}));
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.result.empty());
}

TEST(CalcShapeRun, ShapeTrickBuildsValueOfArgumentShape) {
    // ConstantOfShape(Shape(x)) on an input value of shape [1, 3]: three ones.
    const std::string text = cs_node("Input", {"0"}, "x") + cs_node("Shape", {"x"}, "s") +
                             cs_node("ConstantOfShape", {"s"}, "r", cs_ints("value", {"1"}));
    // The sizes 5, 6 and 7 do not matter here, only that there are three of them: Shape yields 1
    // and 3, and 1 x 3 elements are filled with the value 1.
    EXPECT_EQ(run(text, {{5, 6, 7}}).result, (std::vector<int32_t>{1, 1, 1}));
}

TEST(CalcShapeRun, RunsAreIndependent) {
    CalcShapeGraph g;
    ASSERT_EQ(parse(cs_node("Input", {"0"}, "x") + cs_constant("one", {"1"}) +
                        cs_node("Add", {"x", "one"}, "r"),
                    &g),
              0);
    // One parsed graph serves both runs. The dimension 3 must give 4 and then 8 must give 9, so a
    // value kept in the graph from the first run would show in the second.
    for (const Dims& d : {Dims{3}, Dims{8}}) {
        std::vector<CalcShapeValue> in(1);
        ASSERT_TRUE(CalcShapeValue::of_input_shape(zvt::shape_of(d), &in[0]));
        std::vector<int32_t> r;
        ASSERT_TRUE(zvela::calc_shape_run(g, in, &r));
        EXPECT_EQ(r, (std::vector<int32_t>{int32_t(d[0]) + 1}));
    }
}

TEST(CalcShapeText, Records) {
    CalcShapeGraph g;
    // Two objects back to back, text between them skipped; the second attribute object of a
    // node is not read; an attribute without a type is not stored.
    const std::string text =
        " " +
        cs_node("squeeze", {"a"}, "first",
                cs_ints("axes", {"1", "2"}) + ", " + cs_ints("axes", {"9"})) +
        " ,\n" + cs_node("Squeeze", {"first", "b"}, "second", cs_ints("axes", {"0"})) +
        cs_node("Shape", {"second"}, "third", "{\"name\": \"untyped\", \"i\": \"3\"}");
    // One text covers several parsing rules at once, so the checks below go record by record.
    ASSERT_EQ(parse(text, &g), 0);
    ASSERT_EQ(g.records.size(), 3u);
    ASSERT_EQ(g.nodes.size(), 3u);
    // The graph's result is the output name of its last record.
    EXPECT_EQ(g.output, "third");
    // The first record spells the operation in lower case and must still get the same code as the
    // second.
    EXPECT_EQ(g.records[0].op, zvela::kCsSqueeze);
    EXPECT_EQ(g.records[1].op, zvela::kCsSqueeze);
    EXPECT_EQ(g.records[1].inputs, (std::vector<std::string>{"first", "b"}));
    std::vector<int32_t> axes;
    // The list from the first attribute object is kept; had the second replaced it, this would
    // read 9.
    ASSERT_TRUE(zvela::calc_shape_get_ints(g.records[0].attributes.at("axes"), &axes));
    EXPECT_EQ(axes, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(g.records[2].attributes.empty());
}

TEST(CalcShapeText, FloatAttribute) {
    CalcShapeGraph g;
    // Shape has no use for an attribute called "f", but it is stored all the same, with the
    // element type from its type text and one dimension of length 2.
    ASSERT_EQ(parse(cs_node("Shape", {"a"}, "s", cs_ints("f", {"0.5", "2"}, "FLOATS")), &g), 0);
    const CalcShapeValue& v = g.records[0].attributes.at("f");
    EXPECT_EQ(v.dtype, int32_t(zvela::kFloat32));
    EXPECT_EQ(dims_of(v), (Dims{2}));
    EXPECT_EQ(v.held(), 2u);
}

// Every one of these is refused with a status; none may crash or read outside the text.
TEST(CalcShapeText, MalformedTextsAreRefused) {
    // A text that parses by itself, so that in the cases built on it the added part is what causes
    // the refusal.
    const std::string ok = cs_constant("c", {"1"});
    // The case with the zero byte is joined as std::string objects, so the byte and all that
    // follows it count towards the length. Otherwise the text would stop there and test nothing
    // but a cut-off object.
    const std::string cases[] = {
        "",
        "  \n",
        "{",
        "}" + ok,
        ok + "}",
        ok + "{\"opType\": \"Constant\"",
        "{\"opType\": \"Constant\", }",
        "{\"opType\": 0, \"output\": [\"c\"]}",
        "{\"opType\": \"Shape\", \"input\": [1], \"output\": [\"c\"]}",
        "{\"opType\": \"Shape\", \"input\": [\"a\"], \"output\": [7]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"]}",
        "{\"opType\": \"Squeeze\", \"input\": [\"a\"], \"output\": [\"c\"]}",
        "{\"opType\": \"Unsqueeze\", \"input\": [\"a\"], \"output\": [\"c\"]}",
        "{\"input\": [\"a\"], \"output\": [\"c\"]}",
        "{\"opType\": \"unsqueeze\", \"input\": [\"a\"], \"output\": [\"c\"]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": \"value\", "
        "\"type\": \"INTS\", \"ints\": [1, 2]}]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": \"value\", "
        "\"type\": \"INT\", \"i\": 3}]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": \"value\", "
        "\"type\": 7, \"i\": \"3\"}]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": 5, "
        "\"type\": \"INT\", \"i\": \"3\"}]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": \"value\", "
        "\"type\": \"INTS\", \"ints\": \"3\"}]}",
        // Typed but without values: the value names one element it does not hold.
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": \"value\", "
        "\"type\": \"INT\"}]}",
        "{\"opType\": \"Constant\", \"output\": [\"c\"], \"attribute\": [{\"name\": \"value\", "
        "\"type\": \"FLOAT\", \"i\": \"nan\"}]}",
        // Braces inside strings count: the first closes the object early, the second never.
        "{\"opType\": \"Shape\", \"input\": [\"}\"], \"output\": [\"c\"]}",
        "{\"opType\": \"Shape\", \"input\": [\"{\"], \"output\": [\"c\"]}",
        std::string("{\"opType\": \"Sha") + '\0' + "pe\", \"input\": [\"a\"], \"output\": [\"c\"]}",
        ok + "{\"opType\": \"Frobnicate\", \"output\": [\"d\"]}",
    };
    for (const std::string& text : cases) {
        // A new graph for each text keeps records left by one refused parse from affecting the
        // next.
        CalcShapeGraph g;
        EXPECT_EQ(parse(text, &g), ZVELA_BAD_ARGUMENT) << text;
    }
    // A length that stops inside the text is the text the parser sees.
    CalcShapeGraph g;
    // The byte left out still lies in memory right behind the given length, so a parser that
    // looked for a terminator would accept this call. The second call reuses the graph of the
    // refused one and must succeed.
    EXPECT_EQ(zvela::calc_shape_parse(ok.data(), ok.size() - 1, &g), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(zvela::calc_shape_parse(ok.data(), ok.size(), &g), 0);
}

}  // namespace
