/*
 * Turns a table of small operator descriptions into serialised models, each built around one
 * operator under test. A table line gives the operator key, its inputs and outputs, the raw
 * attribute record, a workspace size and the status its forward pass should return. build
 * translates one line into ModelBuilder calls, adding a CalcShape node for each input that has to
 * be published at shape inference. seed_models builds every line and appends the example model,
 * while seeded_op_types reads only the operator keys from the same table, so both follow the
 * table's order.
 */
#include "support/seed_models.h"

#include <cstdint>

#include "support/attrs.h"
#include "support/calc_shape_text.h"
#include "support/example_model.h"

namespace zvt {
namespace {

using Dims = std::vector<uint32_t>;

// One input of a seed node: fed by the host (zeros under the fuzzer), stored as a constant, or an
// int32 list published at shape inference by a CalcShape node, as shape-computing models do.
struct In {
    // The kind decides which call build makes for the input: a model input for kFed, a stored
    // constant for kConst, or a plain tensor plus the CalcShape node that writes it for
    // kPublished.
    enum Kind { kFed, kConst, kPublished };
    Kind kind = kFed;
    Dims dims;
    uint32_t dtype = ZVELA_FLOAT32;
    // Filled only for kConst, as raw element bytes whose total should match dims and dtype. A fed
    // input leaves it empty because its contents come from the host at run time.
    Bytes data;
    // Filled only for kPublished. These are the exact entries the CalcShape node writes, including
    // the closing -1 when there is one.
    std::vector<int32_t> published;
};

// An output as the model declares it. The shapes are written by hand in the table and nothing here
// derives them from the inputs, so changing an input shape or a record means working out the
// output again.
struct Out {
    Dims dims;
    uint32_t dtype = ZVELA_FLOAT32;
    // Values per packed element. Packing turns 8 channels into 2 with pack 4, since 2 * 4 = 8, and
    // Transpacking turns a last dimension of 16 into 2 with pack 8.
    uint8_t pack = 1;
    uint8_t aligned = 0;
};

// An aggregate filled by position from the braces of the table, so the order of the fields is part
// of how every line is written. A new field belongs at the end with a default, or the existing
// lines would shift their values into the wrong members.
struct Line {
    // Points at a string literal from the table, which lives for the whole program, so copying a
    // Line never leaves it dangling.
    const char* op;
    std::vector<In> in;
    std::vector<Out> out;
    Bytes attrs;
    // Handed to the builder's workspace_size as it stands. Lines that stop before this field pass
    // 0.
    int64_t workspace = 0;
    // The status a caller should expect from the forward pass. It stays 0 except for the four
    // random generators and Sum, which carry kUnsupported; those lines must spell out the
    // workspace 0 to reach this position.
    int forward_status = 0;
};

// Carries only a shape and a type; both payload members stay empty.
In fed(Dims d, uint32_t t = ZVELA_FLOAT32) { return In{In::kFed, std::move(d), t, {}, {}}; }

// Packs typed values into the raw bytes of a stored constant. T must have the width of the type
// code t, and v must hold as many elements as d describes, because neither is checked here. BOOL
// constants, for example, are given as uint8_t values, one byte each.
template <class T>
In constant(Dims d, uint32_t t, const std::vector<T>& v) {
    // Sized in bytes, not elements: the twelve floats of a {3, 4} weight take 12 * 4 = 48 bytes.
    Bytes b(v.size() * sizeof(T));
    // An empty vector may return a null pointer from data(), and memcpy does not allow null even
    // for zero bytes. The recurrent lines with a {0} lengths input and the {0} input of Resize
    // come through here empty.
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return In{In::kConst, std::move(d), t, std::move(b), {}};
}
// Fixing the element type lets the table pass a bare brace list, from which the template could not
// deduce T. The two arguments are easily confused: f32c({0}, {}) is a list of no elements, while
// f32c({}, {0}) is a rank-0 tensor holding one zero, as Range takes it.
In f32c(Dims d, const std::vector<float>& v) { return constant(std::move(d), ZVELA_FLOAT32, v); }
// Used for indices, axes and counts; the brace list converts to 64-bit values, so each entry takes
// eight bytes.
In i64c(Dims d, const std::vector<int64_t>& v) { return constant(std::move(d), ZVELA_INT64, v); }
// Gives four bytes per entry, as for the bias and zero-point lists of the integer operators.
In i32c(Dims d, const std::vector<int32_t>& v) { return constant(std::move(d), ZVELA_INT32, v); }
// Readers of a list of unknown length stop at its first negative entry; Pad reads a list of
// exactly twice the rank.
In published(std::vector<int32_t> v, bool end_marker = true) {
    // The marker is added before the dimension is taken, so it counts as an entry: {3, 2} becomes
    // {3, 2, -1} with dims {3}. Pad passes false and keeps {0, 1, 0, 1} at four entries for its
    // rank of 2, which widens the second axis from 3 to 0 + 1 + 3 + 1 = 5.
    if (end_marker) v.push_back(-1);
    // The size has to be read here, before the list is moved into the input on the next line;
    // afterwards v could be empty and the tensor would be declared with the wrong length.
    In in{In::kPublished, {static_cast<uint32_t>(v.size())}, ZVELA_INT32, {}, {}};
    in.published = std::move(v);
    return in;
}

// Leaves pack at 1 and aligned at 0. Align, Packing and Transpacking need other values and write
// an Out directly. An empty shape, as Det and Size use, declares a rank-0 output of one element.
Out out(Dims d, uint32_t t = ZVELA_FLOAT32) { return Out{std::move(d), t}; }

// Forward status of operators that are known to the registry but compute nothing.
constexpr int kUnsupported = ZVELA_NOT_SUPPORTED;

// Raw records of operators whose layout has no struct in attrs.h, field by field.
Bytes rec(const AttrWriter& w) { return w.bytes(); }

#pragma pack(push, 1)
// Copied byte for byte into the attribute record, so the order and width of the fields are the
// format: 8 + 8 + 16 + 2 + 1 + 1 = 28 bytes. MaxPool and AveragePool both use it; with kernel 2,
// stride 2 and no pads a side of 4 gives (4 - 2) / 2 + 1 = 2.
struct PoolRecord {
    uint32_t kernel[2];
    uint32_t strides[2];
    int32_t pads[4];
    uint8_t reserved[2];
    uint8_t rounding_mode;
    uint8_t ceil_mode;
};
// Holds much the same settings as PoolRecord but with the byte-sized fields in front, 1 + 1 + 2 +
// 8 + 8 + 16 = 36 bytes, so the two are not interchangeable.
struct LpPoolRecord {
    int8_t p;
    uint8_t ceil_mode;
    uint8_t reserved[2];
    uint32_t kernel[2];
    uint32_t strides[2];
    int32_t pads[4];
};
// Has room for three spatial axes, 12 + 24 + 12 = 48 bytes, and strides come after the pads here.
// The two-dimensional seed leaves the third entries at 0; its 2x2 input grows to (2 - 1) * 2 + 2 =
// 4 on each side, so the stored indices 0, 3, 8 and 15 all fall within the 16 output elements.
struct MaxUnPoolRecord {
    uint32_t kernel[3];
    int32_t pads[6];
    uint32_t strides[3];
};
// Takes 28 + 4 + 4 = 36 bytes. The axes array has a fixed length, so count is needed to tell a
// listed axis 0 from an unused entry that is merely zero.
struct ReduceRecord {
    int32_t axes[7];
    uint32_t keepdims;
    int32_t count;
};
#pragma pack(pop)

// One axis, axis 1, with the reduced dimension kept; the other six entries of axes are zero and
// lie beyond count. It is filled during this file's static initialisation, so seed_models must not
// be called from another file's static initialiser, which may run earlier.
const Bytes kReduceAxis1 = record_bytes(ReduceRecord{{1}, 1, 1});

// The common seed shape, six elements. Its sides differ, so exchanging the axes gives a different
// shape. Like the record above, it is ready only after this file's static initialisation.
const Dims k23 = {2, 3};

// Input and output share shape and type float32. Operators that change the type, such as IsNaN or
// Cast, or that take another input type, such as Not, are therefore written out in full in the
// table.
Line unary(const char* op, Bytes attrs = {}) { return {op, {fed(k23)}, {out(k23)}, attrs}; }
// The second operand has one dimension fewer and is repeated along the first axis, so each of
// these seeds also goes through broadcasting: element j of [3] meets column j of both rows of [2,
// 3].
Line binary(const char* op) { return {op, {fed(k23), fed({3})}, {out(k23)}, {}}; }
// Comparisons write elements of their operands' width.
Line compare(const char* op, uint32_t type = ZVELA_INT8) {
    // For int8 operands the output is declared BOOL, and for any other type it takes the operand
    // type, so a float32 comparison declares a float32 output. The explicit uint32_t gives both
    // branches of the conditional the same type.
    const uint32_t y_type = type == ZVELA_INT8 ? uint32_t{ZVELA_BOOL} : type;
    return {op, {fed(k23, type), fed({3}, type)}, {out(k23, y_type)}, {}};
}
// Uses int8 on both sides and for the result, with equal shapes, so unlike binary and compare
// these seeds do not broadcast.
Line logic(const char* op) {
    return {op, {fed(k23, ZVELA_INT8), fed(k23, ZVELA_INT8)}, {out(k23, ZVELA_INT8)}, {}};
}
// Axis 1 of [2, 3] is reduced but kept with length 1, hence the output {2, 1}. Changing
// kReduceAxis1 means changing this shape too, for all ten reductions.
Line reduce(const char* op) { return {op, {fed(k23)}, {out({2, 1})}, kReduceAxis1}; }

// The seed table: one line per registered operator type (op key, inputs, outputs, record). An
// operator that lands later is one more line here; the test of the table fails until it has one.
// Two steps of one item, hidden 2: X, then the lengths and initial state the class takes, then
// the weights of `gates` blocks and their int32 biases.
std::vector<In> int8_recurrent(uint32_t gates, bool lens, bool h0) {
    // Inputs are positional, so the order of the pushes is the operator's input order. With both
    // flags set the weights are inputs 3 and 4 and the biases 5 and 6; with neither they are 1 and
    // 2, and 3 and 4.
    std::vector<In> in = {fed({2, 1, 3}, ZVELA_INT8)};
    // A lengths tensor of no elements: it holds the input's position while giving no length for
    // any item.
    if (lens) in.push_back(constant({0}, ZVELA_INT64, std::vector<int64_t>{}));
    // The initial state is float32, unlike the int8 sequence: one layer, one item, hidden 2.
    if (h0) in.push_back(fed({1, 1, 2}));
    // Rows of all gates stacked, at hidden size 2: three gates give 6 rows and four gates give 8.
    // Both weights and both biases use this number, so they stay in step.
    const uint32_t g = 2 * gates;
    // The input weights have one column for each of the 3 features of X, so three gates make 6 * 3
    // = 18 values; the next tensor, for the recurrent state, has 2 columns and makes 12.
    in.push_back(constant({g, 3}, ZVELA_INT8, std::vector<int8_t>(g * 3, 3)));
    in.push_back(constant({g, 2}, ZVELA_INT8, std::vector<int8_t>(g * 2, -5)));
    in.push_back(i32c({g}, std::vector<int32_t>(g, 1)));
    in.push_back(i32c({g}, std::vector<int32_t>(g, -1)));
    return in;
}
// The whole sequence comes out as int8, two steps of hidden 2, while the final state is float32
// and has a leading dimension of 1. With cell set a second state of the same shape follows, which
// only LSTMInt asks for.
std::vector<Out> int8_recurrent_outputs(bool cell) {
    std::vector<Out> o = {out({2, 1, 2}, ZVELA_INT8), out({1, 1, 2})};
    if (cell) o.push_back(out({1, 1, 2}));
    return o;
}
Bytes int8_recurrent_record() {
    // The chain of writer calls is the layout, so neither the order nor the widths may change.
    // Four lines share this record, three with three gates and one with four;
    // LSTMPInt_Is8_Is64_If32_If32 has a different field sequence and writes its own.
    return rec(
        AttrWriter().u16(0).u16(2).u16(0).u8(0).u8(0).f32(100).f32(64).f32(1).f32(64).f32(10));
}

// Builds the whole table anew on each call and returns it by value, so callers may change or drop
// their copy freely. Nothing here checks that a line is consistent: shapes, constants and records
// have to agree by hand.
std::vector<Line> seed_lines() {
    // The text for the CalcShape line, which has the operator itself under test. It lists two
    // values, so that line declares an int32 output of shape {2}.
    const std::string list23 = cs_constant("c", {"2", "3"});
    // Trailing fields may be left off. The convolution shapes follow from their records: Conv with
    // side 5, kernel 3 and pads 1 gives 5 + 1 + 1 - 3 + 1 = 5, and ConvTranspose with side 3,
    // stride 2 and output padding 1 gives (3 - 1) * 2 - 1 - 1 + 3 + 1 = 6. Where the output size
    // depends on data, the declaration uses the actual count or the most possible: Compress keeps
    // two of three rows, and NonZero allows for all four elements.
    return {
        // Element-wise float functions and activations.
        unary("Abs"),
        unary("Acos"),
        unary("Acosh"),
        unary("Asin"),
        unary("Asinh"),
        unary("Atan"),
        unary("Atanh"),
        unary("Ceil"),
        unary("Cos"),
        unary("Cosh"),
        unary("Erf"),
        unary("Exp"),
        unary("Floor"),
        unary("Log"),
        unary("Mish"),
        unary("Neg"),
        unary("Reciprocal"),
        unary("Relu"),
        unary("Round"),
        unary("Sigmoid"),
        unary("Sign"),
        unary("Sin"),
        unary("Sinh"),
        unary("Softplus"),
        unary("Softsign"),
        unary("Sqrt"),
        unary("Tanh"),
        unary("Identity"),
        unary("LeakyRelu", record_bytes(AlphaAttrs{0.1f})),
        unary("Elu", record_bytes(AlphaAttrs{1.0f})),
        unary("Celu", record_bytes(AlphaAttrs{1.0f})),
        unary("ThresholdedRelu", record_bytes(AlphaAttrs{1.0f})),
        unary("Selu", record_bytes(SeluAttrs{1.6733f, 1.0507f})),
        unary("HardSigmoid", record_bytes(HardSigmoidAttrs{0.2f, 0.5f})),
        unary("Shrink", record_bytes(ShrinkAttrs{0.0f, 0.5f})),
        unary("Clip", record_bytes(ClipAttrs{6.0f, 0.0f})),
        unary("Dropout", record_bytes(DropoutAttrs{0})),
        {"Not", {fed(k23, ZVELA_INT8)}, {out(k23, ZVELA_INT8)}, {}},
        {"IsNaN", {fed(k23)}, {out(k23, ZVELA_BOOL)}, {}},
        {"IsInf", {fed(k23)}, {out(k23, ZVELA_BOOL)}, record_bytes(IsInfAttrs{1, 1})},
        {"Cast", {fed(k23)}, {out(k23, ZVELA_INT32)}, record_bytes(CastAttrs{ZVELA_INT32})},
        {"PRelu",
         {fed({1, 3, 2, 2}), f32c({3, 1, 1}, {0.1f, 0.2f, 0.3f})},
         {out({1, 3, 2, 2})},
         {}},
        {"RandomNormalLike",
         {fed(k23)},
         {out(k23)},
         record_bytes(RandomAttrs{{}, {2, 3}, 1}),
         0,
         kUnsupported},
        {"RandomUniformLike",
         {fed(k23)},
         {out(k23)},
         record_bytes(RandomAttrs{{}, {2, 3}, 1}),
         0,
         kUnsupported},
        {"RandomNormal", {}, {out(k23)}, record_bytes(RandomAttrs{{}, {2, 3}, 1}), 0, kUnsupported},
        {"RandomUniform",
         {},
         {out(k23)},
         record_bytes(RandomAttrs{{}, {2, 3}, 1}),
         0,
         kUnsupported},

        // Broadcast arithmetic, comparisons and logic.
        binary("Add"),
        binary("Sub"),
        binary("Mul"),
        binary("Div"),
        binary("Mod"),
        binary("Pow"),
        compare("Equal", ZVELA_FLOAT32),
        compare("Greater"),
        compare("GreaterOrEqual"),
        compare("Less"),
        compare("LessOrEqual", ZVELA_FLOAT32),
        logic("And"),
        logic("Or"),
        logic("Xor"),
        {"Sum", {fed(k23), fed(k23)}, {out(k23)}, {}, 0, kUnsupported},
        {"Max", {fed(k23), fed(k23)}, {out(k23)}, {}},
        {"Min", {fed(k23), fed(k23)}, {out(k23)}, {}},
        {"Mean", {fed(k23), fed(k23)}, {out(k23)}, {}},
        {"BitShift",
         {fed({4}, ZVELA_UINT8), constant({4}, ZVELA_UINT8, std::vector<uint8_t>{0, 1, 2, 3})},
         {out({4}, ZVELA_UINT8)},
         record_bytes(BitShiftAttrs{1})},
        {"Where", {fed(k23, ZVELA_BOOL), fed(k23), fed(k23)}, {out(k23)}, {}},

        // Reductions and row operators.
        reduce("ReduceL1"),
        reduce("ReduceL2"),
        reduce("ReduceLogSum"),
        reduce("ReduceLogSumExp"),
        reduce("ReduceMax"),
        reduce("ReduceMean"),
        reduce("ReduceMin"),
        reduce("ReduceProd"),
        reduce("ReduceSum"),
        reduce("ReduceSumSquare"),
        {"ArgMax", {fed(k23)}, {out({2, 1}, ZVELA_INT64)}, rec(AttrWriter().i32(1).u32(1).u8(0))},
        {"ArgMin", {fed(k23)}, {out({2, 1}, ZVELA_INT64)}, rec(AttrWriter().u8(1).u8(1))},
        {"Softmax", {fed(k23)}, {out(k23)}, rec(AttrWriter().i32(1))},
        {"LogSoftmax", {fed(k23)}, {out(k23)}, rec(AttrWriter().i32(1))},
        {"Hardmax", {fed(k23)}, {out(k23)}, rec(AttrWriter().u8(1))},
        {"CumSum", {fed(k23), i32c({1}, {1})}, {out(k23)}, record_bytes(CumSumAttrs{0, 0})},
        {"TopK",
         {fed({2, 4}), i64c({1}, {2})},
         {out({2, 2}), out({2, 2}, ZVELA_INT64)},
         record_bytes(TopKAttrs{-1, 1, {}, 1})},

        // Normalisations.
        {"BatchNormalization",
         {fed({1, 2, 2, 2}), f32c({2}, {1, 1}), f32c({2}, {0, 0}), f32c({2}, {0, 0}),
          f32c({2}, {1, 1})},
         {out({1, 2, 2, 2})},
         rec(AttrWriter().f32(1e-5f))},
        {"InstanceNormalization",
         {fed({1, 2, 2, 2}), f32c({2}, {1, 1}), f32c({2}, {0, 0})},
         {out({1, 2, 2, 2})},
         rec(AttrWriter().f32(1e-5f))},
        {"LayerNorm",
         {fed({1, 2, 3}), f32c({3}, {1, 1, 1}), f32c({3}, {0, 0, 0})},
         {out({1, 2, 3})},
         rec(AttrWriter().u8(0xff).u8(0).u8(0).u8(0).f32(1e-5f))},
        {"Aten",
         {fed({2, 2}), f32c({1}, {2}), f32c({1}, {5})},
         {out({2, 2})},
         rec(AttrWriter().f32(1e-5f).i32(0).u32(0))},
        {"LpNormalization", {fed(k23)}, {out(k23)}, rec(AttrWriter().u8(1).u8(2))},
        {"LRN",
         {fed({1, 3, 2, 2})},
         {out({1, 3, 2, 2})},
         rec(AttrWriter().f32(1e-4f).f32(0.75f).f32(1.0f).i32(3))},
        {"MeanVarianceNormalization",
         {fed({1, 2, 2, 2})},
         {out({1, 2, 2, 2})},
         rec(AttrWriter().u8(0).u8(2).u8(3).u8(0).u8(0).u8(0).u8(0).u8(3))},

        // Pooling.
        {"MaxPool",
         {fed({1, 2, 4, 4})},
         {out({1, 2, 2, 2})},
         record_bytes(PoolRecord{{2, 2}, {2, 2}, {}, {}, 0, 0})},
        {"AveragePool",
         {fed({1, 2, 4, 4})},
         {out({1, 2, 2, 2})},
         record_bytes(PoolRecord{{2, 2}, {2, 2}, {}, {}, 0, 0})},
        {"LpPool",
         {fed({1, 2, 4, 4})},
         {out({1, 2, 2, 2})},
         record_bytes(LpPoolRecord{2, 0, {}, {2, 2}, {2, 2}, {}})},
        {"GlobalAveragePool", {fed({1, 2, 3, 3})}, {out({1, 2, 1, 1})}, {}},
        {"GlobalMaxPool", {fed({1, 2, 3, 3})}, {out({1, 2, 1, 1})}, {}},
        {"GlobalLpPool", {fed({1, 2, 3, 3})}, {out({1, 2, 1, 1})}, rec(AttrWriter().u8(2))},
        {"MaxUnPool",
         {fed({1, 1, 2, 2}), i64c({1, 1, 2, 2}, {0, 3, 8, 15})},
         {out({1, 1, 4, 4})},
         record_bytes(MaxUnPoolRecord{{2, 2, 0}, {}, {2, 2, 0}})},
        {"MaxRoiPool",
         {fed({1, 1, 4, 4}), f32c({1, 5}, {0, 0, 0, 3, 3})},
         {out({1, 1, 2, 2})},
         rec(AttrWriter().u32(2).u32(2).f32(1.0f))},
        {"RoiAlign",
         {fed({1, 1, 4, 4}), f32c({1, 4}, {0, 0, 3, 3}), i64c({1}, {0})},
         {out({1, 1, 2, 2})},
         rec(AttrWriter().u32(0).u32(2).u32(2).i32(1).f32(1.0f))},

        // Linear algebra.
        {"Gemm",
         {fed(k23), f32c({3, 4}, std::vector<float>(12, 0.5f)), f32c({4}, {1, 2, 3, 4})},
         {out({2, 4})},
         rec(AttrWriter().u32(0).u32(0).u32(0).u32(0))},
        {"MatMul", {fed(k23), f32c({3, 4}, std::vector<float>(12, 0.5f))}, {out({2, 4})}, {}},
        {"Einsum", {fed(k23), fed({4, 3})}, {out({2, 4, 3})}, rec(AttrWriter().u8(1))},
        {"Det", {fed({2, 2})}, {out({})}, {}},
        {"MMCVDeformConv2d",
         {fed({1, 1, 3, 3}), fed({1, 8, 2, 2}), f32c({1, 1, 2, 2}, {1, 1, 1, 1})},
         {out({1, 1, 2, 2})},
         rec(AttrWriter().u16(1).u8(1).u8(1).u8(0).u8(0).u8(1).u8(1)),
         4 * 4 * 4},

        // Shapes, data movement and indexing.
        {"Reshape", {fed(k23), published({3, 2})}, {out({3, 2})}, {}},
        {"Flatten", {fed({2, 3, 4})}, {out({2, 12})}, record_bytes(AxisAttrs{1})},
        {"Squeeze", {fed({1, 2, 3})}, {out(k23)}, {}},
        {"Unsqueeze", {fed(k23)}, {out({1, 2, 3})}, record_bytes(UnsqueezeAttrs{{0}, 1})},
        {"Transpose", {fed(k23)}, {out({3, 2})}, record_bytes(TransposeAttrs{2, {1, 0}})},
        {"Expand", {fed({1, 3}), published({2, 3})}, {out(k23)}, {}},
        {"Tile", {fed(k23), published({1, 2})}, {out({2, 6})}, {}},
        {"Slice", {fed({4, 3}), published({1}), published({3}), published({0})}, {out({2, 3})}, {}},
        {"Pad",
         {fed(k23), published({0, 1, 0, 1}, false), f32c({1}, {0.0f})},
         {out({2, 5})},
         record_bytes(PadAttrs{0})},
        {"Concat", {fed(k23), fed(k23)}, {out({4, 3})}, record_bytes(AxisAttrs{0})},
        {"Split", {fed({4, 3})}, {out(k23), out(k23)}, split_attrs(0, {})},
        {"Shape", {fed(k23)}, {out({2}, ZVELA_INT64)}, {}},
        {"Size", {fed(k23)}, {out({}, ZVELA_INT64)}, {}},
        {"Gather", {fed({3, 2}), i64c({2}, {0, 2})}, {out({2, 2})}, record_bytes(AxisAttrs{0})},
        {"GatherElements",
         {fed({2, 2}), i64c({2, 2}, {0, 1, 1, 0})},
         {out({2, 2})},
         record_bytes(AxisAttrs{0})},
        {"GatherND",
         {fed({2, 2}), i64c({2, 1}, {1, 0})},
         {out({2, 2})},
         record_bytes(GatherNDAttrs{0})},
        {"ScatterElements",
         {fed({2, 2}), i64c({1, 2}, {1, 0}), fed({1, 2})},
         {out({2, 2})},
         record_bytes(ScatterElementsAttrs{0})},
        {"ScatterND", {fed({4}), i64c({1, 1}, {1}), fed({1})}, {out({4})}, {}},
        {"OneHot",
         {i64c({3}, {0, 1, 2}), published({3}), f32c({2}, {0, 1})},
         {out({3, 3})},
         record_bytes(AxisAttrs{-1})},
        {"Compress",
         {fed({3, 2}), constant({3}, ZVELA_BOOL, std::vector<uint8_t>{1, 0, 1})},
         {out({2, 2})},
         record_bytes(CompressAttrs{0, 0})},
        {"NonZero", {fed({2, 2})}, {out({2, 4}, ZVELA_INT64)}, {}},
        {"ReverseSequence",
         {fed({3, 2, 2}), i64c({2}, {3, 2})},
         {out({3, 2, 2})},
         record_bytes(ReverseSequenceAttrs{1, 0})},
        {"ShuffleChannel",
         {fed({1, 4, 2, 2})},
         {out({1, 4, 2, 2})},
         record_bytes(ShuffleChannelAttrs{2, 1})},
        {"ShiftPad",
         {fed({2}), fed({3, 2}), f32c({1}, {1})},
         {out({3, 2})},
         record_bytes(AxisAttrs{0})},
        {"Resize",
         {fed({1, 1, 2, 2}), f32c({0}, {}), f32c({4}, {1, 1, 2, 2})},
         {out({1, 1, 4, 4})},
         rec(AttrWriter().u32(0).f32(-0.75f).u32(0).u32(0))},
        {"Align", {fed({1, 2, 3, 3})}, {Out{{1, 2, 3, 3}, ZVELA_FLOAT32, 1, 1}}, {}},
        {"Packing", {fed({1, 8, 2, 2})}, {Out{{1, 2, 2, 2}, ZVELA_FLOAT32, 4, 0}}, {}},
        {"Transpacking", {fed({1, 3, 16}, ZVELA_INT8)}, {Out{{1, 2, 3}, ZVELA_INT8, 8, 0}}, {}},

        // Generators.
        {"Constant",
         {},
         {out({2})},
         record_bytes(ConstantHead{2, 0, ZVELA_FLOAT32, 0}, std::vector<double>{1.5, -2.0})},
        {"ConstantOfShape",
         {published({2, 3})},
         {out(k23)},
         record_bytes(ConstantOfShapeAttrs{1.0f})},
        {"EyeLike", {fed({3, 3})}, {out({3, 3})}, record_bytes(EyeLikeAttrs{ZVELA_FLOAT32, 0})},
        {"Range", {f32c({}, {0}), f32c({}, {4}), f32c({}, {1})}, {out({4})}, {}},
        {"CalcShape", {fed(k23)}, {out({2}, ZVELA_INT32)}, calc_shape_attr(0, list23)},

        // Attention masks and detection.
        {"MhaMask",
         {fed({1, 3, 3}), f32c({1, 3}, {1, 1, 1})},
         {out({1, 3, 3})},
         rec(AttrWriter().u32(0).f32(-1e4f).i32(1))},
        {"MhaMaskWithoutRightWindow",
         {fed({1, 3, 3}), f32c({1, 3}, {1, 1, 1})},
         {out({1, 3, 3})},
         rec(AttrWriter().u32(0).f32(-1e4f).i32(1))},
        {"NonMaxSuppression",
         {f32c({1, 3, 4}, {0, 0, 1, 1, 0, 0.1f, 1, 1.1f, 0, 2, 1, 3}), fed({1, 1, 3}),
          i64c({1}, {3}), f32c({1}, {0.5f}), f32c({1}, {0.0f})},
         {out({3, 3}, ZVELA_INT64)},
         rec(AttrWriter().u8(0))},

        // Quantisation.
        {"QuantizeLinear",
         {fed({4}), f32c({1}, {0.5f})},
         {out({4}, ZVELA_INT8)},
         rec(AttrWriter().u8(8).u8(0))},
        {"DequantizeLinear", {fed({4}, ZVELA_INT8), f32c({1}, {0.5f})}, {out({4})}, {}},
        {"RequantizeLinear",
         {fed({4}, ZVELA_INT8), f32c({1}, {2.0f}), f32c({1}, {1.0f})},
         {out({4}, ZVELA_INT8)},
         rec(AttrWriter().u32(0).u32(0))},
        {"QuantizeConvert",
         {fed({4}, ZVELA_INT8)},
         {out({4}, ZVELA_UINT8)},
         rec(AttrWriter().u32(ZVELA_UINT8))},

        // Integer arithmetic: [2, 3] against [3] broadcasts.
        {"iqAdd",
         {fed({2, 3}, ZVELA_INT8), fed({3}, ZVELA_INT8)},
         {out({2, 3}, ZVELA_INT8)},
         record_bytes(IqBinaryAttrs{1.0f, 1.0f, 1.0f, 0, {}})},
        {"iqSub",
         {fed({2, 3}, ZVELA_INT8), fed({3}, ZVELA_INT8)},
         {out({2, 3}, ZVELA_INT8)},
         record_bytes(IqBinaryAttrs{1.0f, 1.0f, 1.0f, 3, {}})},
        {"iqDiv",
         {fed({2, 3}, ZVELA_INT8), fed({3}, ZVELA_INT8)},
         {out({2, 3}, ZVELA_INT8)},
         record_bytes(IqBinaryAttrs{1.0f, 1.0f, 1.0f, 0, {}})},
        {"iqMul",
         {fed({2, 3}, ZVELA_INT8), fed({3}, ZVELA_UINT8)},
         {out({2, 3}, ZVELA_INT8)},
         record_bytes(IqBinaryAttrs{1.0f, 2.0f, 4.0f, 0, {}})},
        {"iqSigmoid",
         {fed({20}, ZVELA_INT8)},
         {out({20}, ZVELA_UINT8)},
         record_bytes(IqActivationAttrs{256.0f, 16.0f, 5})},
        {"iqTanh",
         {fed({20}, ZVELA_INT8)},
         {out({20}, ZVELA_INT8)},
         record_bytes(IqActivationAttrs{127.0f, 32.0f, 5})},
        {"LinearInt",
         {fed({2, 3, 8}, ZVELA_INT8), f32c({1}, {4.0f}), i32c({1}, {0}),
          constant({4, 8}, ZVELA_INT8, std::vector<int8_t>(32, 3)), f32c({1}, {8.0f}),
          i32c({1}, {0}), f32c({1}, {2.0f}), i32c({1}, {0}), i32c({4}, {1, 2, 3, 4})},
         {out({2, 3, 4}, ZVELA_INT8)},
         record_bytes(LinearIntAttrs{{}, 0, 1, 0, {}}),
         96},
        {"BatchNorm2dInt",
         {fed({1, 2, 3, 5}, ZVELA_INT8), constant({2}, ZVELA_INT8, std::vector<int8_t>{1, 2}),
          i32c({2}, {0, 5}), f32c({1}, {1.0f}), f32c({1}, {1.0f}), f32c({1}, {1.0f}),
          f32c({1}, {4.0f}), f32c({1}, {1.0f}), f32c({1}, {32.0f}), f32c({1}, {16.0f})},
         {out({1, 2, 3, 5}, ZVELA_INT8)},
         record_bytes(BatchNorm2dIntAttrs{6})},

        // Convolution: 3x3, pads 1, so the bordered image and the table road both run.
        {"Conv",
         {fed({1, 2, 5, 5}), f32c({3, 2, 3, 3}, std::vector<float>(54, 0.1f)),
          f32c({3}, {0.1f, 0.2f, 0.3f})},
         {out({1, 3, 5, 5})},
         record_bytes(
             ConvAttrs{{1, 1, 1}, {3, 3, 1}, {1, 1, 1, 1, 0, 0}, {1, 1, 1}, 1, 0, 0, 0, {}, 0, 0}),
         4096},

        // Transposed convolution: 3x3 stride 2, pads 1, output padding 1, so the direct kernel
        // and the crop of its temporary both run.
        {"ConvTranspose",
         {fed({1, 2, 3, 3}), f32c({2, 3, 3, 3}, std::vector<float>(54, 0.1f)),
          f32c({3}, {0.1f, 0.2f, 0.3f})},
         {out({1, 3, 6, 6})},
         record_bytes(DeconvAttrs{
             {1, 1, 1}, {3, 3, 1}, {1, 1, 1, 1, 0, 0}, {1, 1, 0}, {}, {2, 2, 1}, 1, {}, 0, {}}),
         4096},

        // Quantised convolution on the plain layout: 3x3, pads 1, bias, leaky activation.
        {"QLinearConv",
         {fed({1, 2, 5, 5}, ZVELA_INT8), f32c({1}, {2.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}),
          constant({3, 2, 3, 3}, ZVELA_INT8, std::vector<int8_t>(54, 3)), f32c({1}, {4.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}), f32c({1}, {1.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}), i32c({3}, {-8, 0, 8})},
         {out({1, 3, 5, 5}, ZVELA_INT8)},
         record_bytes(
             ConvAttrs{{1, 1, 1}, {3, 3, 1}, {1, 1, 1, 1, 0, 0}, {1, 1, 1}, 1, 0, 3, 2, {}, 0, 0}),
         4096},

        // Quantised convolution into float32: 3x3, pads 1, bias, on the im2col path.
        {"QLinearConvF32",
         {fed({1, 2, 5, 5}, ZVELA_INT8), f32c({1}, {2.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}),
          constant({3, 2, 3, 3}, ZVELA_INT8, std::vector<int8_t>(54, 3)), f32c({1}, {4.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}), i32c({3}, {-8, 0, 8})},
         {out({1, 3, 5, 5})},
         record_bytes(
             ConvAttrs{{1, 1, 1}, {3, 3, 1}, {1, 1, 1, 1, 0, 0}, {1, 1, 1}, 1, 0, 0, 0, {}, 0, 0}),
         4096},

        // Quantised transposed convolution: the kernel-2 stride-2 decoder road, bias, mode 6.
        {"QLinearDeConv",
         {fed({1, 4, 6, 1}, ZVELA_INT8), f32c({1}, {2.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}),
          constant({4, 3, 2, 1}, ZVELA_INT8, std::vector<int8_t>(24, -5)), f32c({1}, {4.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}), f32c({1}, {1.0f}),
          constant({1}, ZVELA_INT8, std::vector<int8_t>{0}), i32c({3}, {-8, 0, 8})},
         {out({1, 3, 12, 1}, ZVELA_INT8)},
         record_bytes(DeconvAttrs{
             {1, 1, 1}, {2, 1, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 0}, {}, {2, 1, 1}, 1, {}, 6, {}}),
         4096},

        // Recurrent layers: two steps, hidden 2 (projection 1).
        {"LSTM",
         {fed({2, 1, 3}), f32c({1, 8, 3}, std::vector<float>(24, 0.1f)),
          f32c({1, 8, 2}, std::vector<float>(16, 0.2f)), f32c({1, 16}, std::vector<float>(16, 0))},
         {out({2, 1, 1, 2}), out({1, 1, 2}), out({1, 1, 2})},
         rec(AttrWriter().u8(0).u8(0).u8(0).u8(0).u32(2)),
         256},
        {"GRU",
         {fed({2, 1, 3}), f32c({1, 6, 3}, std::vector<float>(18, 0.1f)),
          f32c({1, 6, 2}, std::vector<float>(12, 0.2f)), f32c({1, 12}, std::vector<float>(12, 0))},
         {out({2, 1, 1, 2}), out({1, 1, 2})},
         rec(AttrWriter().u8(0).u8(0).u16(2)),
         256},
        {"GRUInt", int8_recurrent(3, false, false), int8_recurrent_outputs(false),
         int8_recurrent_record(), 256},
        {"GRUInt_Is8_Is64", int8_recurrent(3, true, false), int8_recurrent_outputs(false),
         int8_recurrent_record(), 256},
        {"GRUInt_Is8_Is64_If32", int8_recurrent(3, true, true), int8_recurrent_outputs(false),
         int8_recurrent_record(), 256},
        {"LSTMInt", int8_recurrent(4, false, false), int8_recurrent_outputs(true),
         int8_recurrent_record(), 256},
        {"LSTMPInt_Is8_Is64_If32_If32",
         {fed({1, 2, 3}, ZVELA_INT8), constant({0}, ZVELA_INT64, std::vector<int64_t>{}),
          fed({1, 1, 1}), fed({1, 1, 2}), constant({8, 3}, ZVELA_INT8, std::vector<int8_t>(24, 3)),
          i32c({8}, std::vector<int32_t>(8, 1)),
          constant({8, 1}, ZVELA_INT8, std::vector<int8_t>(8, 5)),
          constant({1, 2}, ZVELA_INT8, std::vector<int8_t>{7, -7})},
         {out({1, 2, 1}, ZVELA_INT8), out({1, 1, 1}), out({1, 1, 2})},
         rec(AttrWriter()
                 .u16(0)
                 .u16(2)
                 .u16(1)
                 .u16(0)
                 .f32(127)
                 .f32(64)
                 .f32(100)
                 .f32(64)
                 .f32(1)
                 .f32(64)
                 .f32(1)),
         256},
    };
}

// Declares the inputs first, together with the nodes that publish some of them, then the outputs,
// then the operator itself. Tensors are tied to nodes by name only, so the names collected in ins
// and outs must reach the node in table order.
Bytes build(const Line& line) {
    ModelBuilder b;
    std::vector<std::string> ins, outs;
    for (size_t k = 0; k < line.in.size(); ++k) {
        const In& in = line.in[k];
        // Numbering by position keeps names unique within the model and shows which operand a
        // tensor is: a line with three inputs has in0, in1 and in2.
        ins.push_back("in" + std::to_string(k));
        switch (in.kind) {
            case In::kFed:
                // Only the declaration is stored, so whoever runs the model must set this input. A
                // scale of 1 is written on fed inputs, constants and outputs alike.
                b.input(ins.back(), in.dims, in.dtype).scale = 1.0f;
                break;
            case In::kConst:
                b.constant(ins.back(), in.dims, in.dtype, in.data).scale = 1.0f;
                break;
            // The braces give the vector its own scope, which C++ needs for an initialised
            // variable when another case label could follow.
            case In::kPublished: {
                std::vector<std::string> values;
                // CalcShape takes its constants as text, so {3, 2, -1} becomes "3", "2" and "-1".
                for (int32_t v : in.published) values.push_back(std::to_string(v));
                b.tensor(ins.back(), in.dims, ZVELA_INT32);
                // The publishing node has no inputs and is added before the operator that reads
                // its result, so the list is written by the time the operator's shape is inferred
                // in node order. The first argument is 1 here but 0 on the table's own CalcShape
                // line, so the two records differ.
                b.node("CalcShape", {}, {ins.back()}, calc_shape_attr(1, cs_constant("c", values)));
                break;
            }
        }
    }
    for (size_t k = 0; k < line.out.size(); ++k) {
        outs.push_back("out" + std::to_string(k));
        // The reference is used up before the next tensor is added, so the loop does not rely on
        // it staying valid while the builder grows.
        TensorSpec& t = b.tensor(outs.back(), line.out[k].dims, line.out[k].dtype);
        t.scale = 1.0f;
        t.pack = line.out[k].pack;
        t.aligned = line.out[k].aligned;
    }
    // Added last, after any publishing nodes, with its record passed on unchanged. Generators such
    // as Constant arrive here with an empty input list.
    b.node(line.op, ins, outs, line.attrs);
    // Every output of the operator becomes a model output, in order, so a run can compare all of
    // them, including recurrent states.
    for (const std::string& o : outs) b.output(o);
    b.workspace_size(line.workspace);
    return b.finish();
}

}  // namespace

std::vector<SeedModel> seed_models() {
    std::vector<SeedModel> models;
    // The table returned by the call stays alive until the loop ends, so holding a reference to
    // each line is valid.
    for (const Line& line : seed_lines())
        models.push_back({line.op, build(line), line.forward_status});
    // Comes after the table's models and has no entry in seeded_op_types, so this list is one
    // longer than that one. Index i means the same operator in both up to that last entry.
    models.push_back({"example", example_model(), 0});
    return models;
}

// Goes through the table without calling build, so a check of which operators are covered
// serialises no model. The publishing nodes that build adds are not reported; CalcShape is in the
// list because it has a line of its own.
std::vector<std::string> seeded_op_types() {
    std::vector<std::string> ops;
    for (const Line& line : seed_lines()) ops.push_back(line.op);
    return ops;
}

}  // namespace zvt
