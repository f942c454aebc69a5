// Interpreter of the shape expressions a CalcShape node carries as JSON text: the values it
// computes with, the node operations, the parse of the text and the evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvela_types.h"

namespace zvela {

// Element type of node results: 64-bit signed integers.
constexpr int32_t kCalcShapeResultType = 0;

// Largest value an evaluation may build. Shape expressions work on a handful of elements; the cap
// keeps a hostile text (a chain of self-concatenations) from exhausting memory.
constexpr size_t kCalcShapeMaxElements = size_t(1) << 20;

// A small array with a shape. The shape may describe more elements than the value holds (a Shape
// node's result takes its argument's shape), so every element access is checked against the
// elements actually held.
class CalcShapeValue {
  public:
    // A result value of element type 0.
    static CalcShapeValue of_int64(std::vector<int64_t> elems, const ShapeBlock& shape);
    // A value of any element type, copying `count` elements from `src`.
    static CalcShapeValue copy_of(const void* src, size_t count, int32_t dtype,
                                  const ShapeBlock& shape);
    // An operator input as the graph sees it: shape [1, r] holding the r dimensions as int32.
    // False for a rank above 7.
    static bool of_input_shape(const ShapeBlock& input, CalcShapeValue* out);

    // Product of the dimensions in 32-bit unsigned arithmetic; 1 for rank 0.
    uint32_t count() const;
    // Elements actually held.
    size_t held() const;
    // Element i as a 64-bit integer; false past the held elements or for an unreadable value
    // (a float that no 64-bit integer holds).
    bool get(size_t i, int64_t* v) const;
    bool set(size_t i, int64_t v);

    ShapeBlock shape{};
    int32_t dtype = kCalcShapeResultType;

  private:
    std::vector<uint8_t> data_;
};

enum CalcShapeOpCode : uint32_t {
    kCsConstant = 0,
    kCsGather = 1,
    kCsShape = 2,
    kCsCast = 3,
    kCsAdd = 4,
    kCsSub = 5,
    kCsMul = 6,
    kCsDiv = 7,
    kCsSqueeze = 8,
    kCsUnsqueeze = 9,
    kCsInput = 10,
    kCsSlice = 11,
    kCsConcat = 12,
    kCsFloor = 13,
    kCsWhere = 14,
    kCsEqual = 15,
    kCsNeg = 16,
    kCsConstantOfShape = 17,
    kCsReduceProd = 18,
    kCsPow = 19,
    kCsOpCount = 20,
    kCsNoOp = 0xffffffffu,  // no recognised "opType" in the object
};

// One expression node as the text describes it.
struct CalcShapeNodeRecord {
    std::vector<std::string> inputs;
    std::string output;
    uint32_t op = kCsNoOp;
    std::unordered_map<std::string, CalcShapeValue> attributes;
};

// Node base: compute returns a new value owned by the caller, or null when the evaluation fails
// (a missing argument, a read past an argument's elements, a bad axis or position).
class OPBase {
  public:
    explicit OPBase(const CalcShapeNodeRecord& record) : record_(record) {}
    virtual ~OPBase() = default;
    virtual std::unique_ptr<CalcShapeValue> compute(const std::vector<CalcShapeValue*>& args) = 0;
    const CalcShapeNodeRecord& record() const { return record_; }

  protected:
    CalcShapeNodeRecord record_;
};

struct CalcShapeGraph {
    std::string output;  // output name of the last record
    std::vector<CalcShapeNodeRecord> records;
    std::vector<std::unique_ptr<OPBase>> nodes;  // one per record, same order
};

// Builds the node of one record. ZVELA_BAD_ARGUMENT for an unknown op code or a missing or
// unreadable attribute the operation needs.
int calc_shape_make_node(const CalcShapeNodeRecord& record, std::unique_ptr<OPBase>* node);

// The elements of an attribute value as 64-bit integers (floats truncated toward zero), and the
// same narrowed to 32 bits. False when the value holds fewer elements than its shape names.
bool calc_shape_get_int64s(const CalcShapeValue& value, std::vector<int64_t>* out);
bool calc_shape_get_ints(const CalcShapeValue& value, std::vector<int32_t>* out);

// Parses `length` bytes of expression text (not zero-terminated) into `graph`. 0, or
// ZVELA_BAD_ARGUMENT for text that is not a run of well-formed expression objects.
int calc_shape_parse(const char* text, size_t length, CalcShapeGraph* graph);

// Evaluates the graph on the operator input values and returns the result narrowed to int32.
// False when the evaluation fails; nothing of one run is seen by the next.
bool calc_shape_run(const CalcShapeGraph& graph, const std::vector<CalcShapeValue>& inputs,
                    std::vector<int32_t>* result);

}  // namespace zvela
