/*
 * Keeps the table of operator units and turns it into a registry that maps operator keys to
 * creators. Units arrive one at a time through add_operator_unit into one process-wide list; init
 * then walks the fixed key list, looks up the unit of each key, stores a creator for it and runs
 * its hook. The registry holds the creators as raw pointers that it owns, and
 * clear_operator_registry frees them, for the shared registry also at process exit. Units have to
 * be added before init runs, since init skips a key that has no unit at that moment.
 */
#include "log.h"
#include "registry.h"

namespace zvela {
namespace {

// A function-local static is built on first use. A namespace-scope vector could still be
// unconstructed when a static initializer in another translation unit calls add_operator_unit,
// because the order of initialization across translation units is not fixed.
std::vector<OperatorUnit>& units() {
    static std::vector<OperatorUnit> list;
    return list;
}

}  // namespace

// init visits the keys in this order, so the order of the hook calls is set here and not by the
// order in which units were added. A unit whose key is absent from the list can be found by
// find_operator_unit, but init gives it no creator and does not run its hook. A new operator
// therefore needs an entry here as well as a unit.
const std::vector<std::string>& operator_keys() {
    // Keys are compared as whole, case-sensitive strings: "iqAdd" and "Add" are separate entries,
    // as are "GRUInt" and "GRUInt_Is8_Is64". The list is not strictly sorted, for example "Expand"
    // stands before "Exp", so a binary search over it could miss keys. A key listed twice would
    // make init run its hook twice.
    static const std::vector<std::string> keys = {"Abs",
                                                  "Acos",
                                                  "Acosh",
                                                  "Add",
                                                  "Align",
                                                  "And",
                                                  "ArgMax",
                                                  "ArgMin",
                                                  "Asin",
                                                  "Asinh",
                                                  "Atan",
                                                  "Atanh",
                                                  "Aten",
                                                  "AveragePool",
                                                  "BatchNorm2dInt",
                                                  "BatchNormalization",
                                                  "BitShift",
                                                  "CalcShape",
                                                  "Cast",
                                                  "Ceil",
                                                  "Celu",
                                                  "Clip",
                                                  "Compress",
                                                  "Concat",
                                                  "Constant",
                                                  "ConstantOfShape",
                                                  "Conv",
                                                  "ConvTranspose",
                                                  "Cos",
                                                  "Cosh",
                                                  "CumSum",
                                                  "DequantizeLinear",
                                                  "Det",
                                                  "Div",
                                                  "Dropout",
                                                  "Einsum",
                                                  "Elu",
                                                  "Equal",
                                                  "Erf",
                                                  "Expand",
                                                  "Exp",
                                                  "EyeLike",
                                                  "Flatten",
                                                  "Floor",
                                                  "GatherElements",
                                                  "Gather",
                                                  "GatherND",
                                                  "Gemm",
                                                  "GlobalAveragePool",
                                                  "GlobalLpPool",
                                                  "GlobalMaxPool",
                                                  "Greater",
                                                  "GreaterOrEqual",
                                                  "GRU",
                                                  "GRUInt",
                                                  "GRUInt_Is8_Is64",
                                                  "GRUInt_Is8_Is64_If32",
                                                  "Hardmax",
                                                  "HardSigmoid",
                                                  "Identity",
                                                  "InstanceNormalization",
                                                  "iqAdd",
                                                  "iqDiv",
                                                  "iqMul",
                                                  "iqSigmoid",
                                                  "iqSub",
                                                  "iqTanh",
                                                  "IsInf",
                                                  "IsNaN",
                                                  "LayerNorm",
                                                  "LeakyRelu",
                                                  "Less",
                                                  "LessOrEqual",
                                                  "LinearInt",
                                                  "Log",
                                                  "LogSoftmax",
                                                  "LpNormalization",
                                                  "LpPool",
                                                  "LRN",
                                                  "LSTM",
                                                  "LSTMInt",
                                                  "LSTMPInt_Is8_Is64_If32_If32",
                                                  "MatMul",
                                                  "Max",
                                                  "MaxPool",
                                                  "MaxRoiPool",
                                                  "MaxUnPool",
                                                  "Mean",
                                                  "MeanVarianceNormalization",
                                                  "MhaMask",
                                                  "MhaMaskWithoutRightWindow",
                                                  "Min",
                                                  "Mish",
                                                  "MMCVDeformConv2d",
                                                  "Mod",
                                                  "Mul",
                                                  "Neg",
                                                  "NonMaxSuppression",
                                                  "NonZero",
                                                  "Not",
                                                  "OneHot",
                                                  "Or",
                                                  "Packing",
                                                  "Pad",
                                                  "Pow",
                                                  "PRelu",
                                                  "QLinearConvF32",
                                                  "QLinearConv",
                                                  "QLinearDeConv",
                                                  "QuantizeConvert",
                                                  "QuantizeLinear",
                                                  "RandomNormal",
                                                  "RandomNormalLike",
                                                  "RandomUniform",
                                                  "RandomUniformLike",
                                                  "Range",
                                                  "Reciprocal",
                                                  "ReduceL1",
                                                  "ReduceL2",
                                                  "ReduceLogSumExp",
                                                  "ReduceLogSum",
                                                  "ReduceMax",
                                                  "ReduceMean",
                                                  "ReduceMin",
                                                  "ReduceProd",
                                                  "ReduceSum",
                                                  "ReduceSumSquare",
                                                  "Relu",
                                                  "RequantizeLinear",
                                                  "Reshape",
                                                  "Resize",
                                                  "ReverseSequence",
                                                  "RoiAlign",
                                                  "Round",
                                                  "ScatterElements",
                                                  "ScatterND",
                                                  "Selu",
                                                  "Shape",
                                                  "ShiftPad",
                                                  "Shrink",
                                                  "ShuffleChannel",
                                                  "Sigmoid",
                                                  "Sign",
                                                  "Sin",
                                                  "Sinh",
                                                  "Size",
                                                  "Slice",
                                                  "Softmax",
                                                  "Softplus",
                                                  "Softsign",
                                                  "Split",
                                                  "Sqrt",
                                                  "Squeeze",
                                                  "Sub",
                                                  "Sum",
                                                  "Tanh",
                                                  "ThresholdedRelu",
                                                  "Tile",
                                                  "TopK",
                                                  "Transpacking",
                                                  "Transpose",
                                                  "Unsqueeze",
                                                  "Where",
                                                  "Xor"};
    return keys;
}

// Appends a copy of the unit without looking for an earlier one with the same key. A duplicate is
// stored, but lookups stop at the first match, so the unit added first wins.
bool add_operator_unit(const OperatorUnit& unit) {
    // Growing the vector can move its elements, so a pointer obtained from find_operator_unit must
    // not be kept across this call. The list has no lock either: adding must not overlap with a
    // lookup on another thread.
    units().push_back(unit);
    // The constant result gives the call a value, so it can stand as the initializer of a static
    // variable and run before main.
    return true;
}

// Linear scan in the order of registration. The result points into the shared list, so the caller
// must not delete it.
const OperatorUnit* find_operator_unit(const std::string& key) {
    for (const OperatorUnit& u : units())
        if (key == u.key) return &u;
    // Null is an ordinary answer here, not an error: init takes it to mean that the operator was
    // not built in.
    return nullptr;
}

// Hands out the shared registry as it stands. The first call creates it empty, and nothing here
// fills it: the caller has to pass it to init before looking up creators.
OperatorRegistry& operator_registry() {
    // Deletes the creators still registered at process exit.
    struct Holder {
        OperatorRegistry map;
        // The destructor body runs before the member is destroyed, so the map is still intact
        // here. The map's own destructor would drop the raw pointers without deleting the
        // creators. If the registry was cleared earlier, this finds it empty and deletes nothing.
        ~Holder() { clear_operator_registry(map); }
    };
    // The language makes this construction thread-safe, but not later changes to the map, so
    // callers must keep concurrent init and clear calls apart.
    static Holder holder;
    return holder.map;
}

// Adds to whatever the registry already holds. On a second call with the same registry, "Add"
// keeps its first creator while its hook runs again. A registry other than the shared one must be
// passed to clear_operator_registry by its owner, or its creators leak.
void init(OperatorRegistry& registry) {
    for (const std::string& key : operator_keys()) {
        const OperatorUnit* unit = find_operator_unit(key);
        if (!unit) continue;  // operator class not part of this build
        // The lookup comes first because the argument of emplace is evaluated before the map can
        // refuse a duplicate key: a fresh creator would be made, not stored, and leaked.
        if (registry.find(key) == registry.end()) registry.emplace(key, unit->make_creator());
        // The hook runs after the creator is stored, so it can already rely on the key being
        // present, and a failing hook leaves the entry in place.
        const int rc = unit->hook();
        // init has no return value, so a nonzero status, positive or negative, is reported only by
        // the critical log line and SIGABRT.
        if (rc != 0) ZV_FATAL("{} init error {}", key, rc);
    }
}

// Invalidates every creator pointer previously read from this registry. The unit list is
// untouched, so init can fill the registry again afterwards.
void clear_operator_registry(OperatorRegistry& registry) {
    // Deletion has to come before clear(), which discards the pointers without freeing what they
    // point to.
    for (auto& entry : registry) delete entry.second;
    // Emptying the map keeps a second call, such as the one at process exit, from deleting the
    // same creators again.
    registry.clear();
}

}  // namespace zvela
