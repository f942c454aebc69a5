// The expression text: top-level JSON objects back to back, one per expression node. Every
// value in it is a JSON string, numbers included.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "log.h"
#include "ops/calc_shape_expr.h"

namespace zvela {
namespace {

// Frees the tree on each of parse_object's return paths; cJSON_Delete accepts the null root of a
// failed parse.
struct JsonTree {
    cJSON* root;
    ~JsonTree() { cJSON_Delete(root); }
};

// The root and array elements have no key, so the null test comes first.
bool key_is(const cJSON* item, const char* key) {
    return item->string && std::strcmp(item->string, key) == 0;
}

uint32_t op_code(const char* s) {
    // The position in this table is the returned code, so the order must match CalcShapeOpCode and
    // each slot must be filled, or strcmp would get a null pointer.
    static const char* const kNames[kCsOpCount] = {
        "Constant", "Gather",          "Shape",      "Cast",  "Add",    "Sub",   "Mul",   "Div",
        "Squeeze",  "Unsqueeze",       "Input",      "Slice", "Concat", "Floor", "Where", "Equal",
        "Neg",      "ConstantOfShape", "ReduceProd", "Pow"};
    for (uint32_t c = 0; c < kCsOpCount; ++c)
        if (std::strcmp(s, kNames[c]) == 0) return c;
    // The one name also accepted with a lower-case initial; all others must match exactly.
    if (std::strcmp(s, "squeeze") == 0) return kCsSqueeze;
    return kCsNoOp;
}

// The string of a JSON item that must be one; logs and answers null otherwise.
const char* string_of(const cJSON* item, const char* what) {
    if (cJSON_IsString(item) && item->valuestring) return item->valuestring;
    ZV_ERROR("CalcShape: {} is not a JSON string", what);
    return nullptr;
}

// Adds to out without clearing it, so repeated arrays accumulate. On failure the strings read so
// far remain in it.
bool append_strings(const cJSON* array, const char* what, std::vector<std::string>* out) {
    for (const cJSON* e = array->child; e; e = e->next) {
        const char* s = string_of(e, what);
        if (!s) return false;
        out->push_back(s);
    }
    return true;
}

// An int64 value text: the largest int64 stands for 100000 (the converter's "to the end"), any
// other keeps the low 32 bits of its value.
int64_t int_of_text(const std::string& t) {
    // Without this case the low 32 bits of the largest int64 would read as -1, a position counted
    // from the back.
    if (t == "9223372036854775807") return 100000;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    // Going through unsigned types makes the cut to 32 bits explicit: 4294967297 becomes 1 and
    // 4294967295 becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// The first member is taken as the attribute's name whatever its key is; the others may come in
// any order. The caller ensures that there is a first member.
bool read_attribute(const cJSON* obj, CalcShapeNodeRecord* record) {
    const cJSON* m = obj->child;
    const char* name = string_of(m, "an attribute name");
    if (!name) return false;
    // Stays -1 when no known type is given. The attribute is then not stored, and building the
    // node fails if its operation needs it.
    int32_t dtype = -1;
    // Kept as text until the loop ends, because "type" may follow the values it applies to.
    std::vector<std::string> texts;
    // Rank 0 names one element, so an attribute with a type but no values is later refused by
    // calc_shape_get_int64s. An empty "ints" array instead gives shape [0], a valid empty list.
    ShapeBlock shape{};
    for (m = m->next; m; m = m->next) {
        if (key_is(m, "i")) {
            const char* s = string_of(m, "an attribute \"i\" value");
            if (!s) return false;
            texts.push_back(s);
            shape = ShapeBlock{1, {1}};
        } else if (key_is(m, "type")) {
            const char* s = string_of(m, "an attribute type");
            if (!s) return false;
            if (!std::strcmp(s, "INT") || !std::strcmp(s, "INTS")) {
                dtype = kInt64;
            } else if (!std::strcmp(s, "FLOAT") || !std::strcmp(s, "FLOATS")) {
                dtype = kFloat32;
            } else {
                std::printf("UNKNOWN DATATYPE %s %s\n", m->string, s);
            }
        } else if (key_is(m, "ints")) {
            if (!cJSON_IsArray(m)) {
                ZV_ERROR("CalcShape: attribute {} has \"ints\" that is not an array", name);
                return false;
            }
            if (!append_strings(m, "an attribute \"ints\" element", &texts)) return false;
            shape = ShapeBlock{1, {static_cast<uint32_t>(texts.size())}};
        } else {
            std::puts("UNSUPPORT attribute");
        }
    }
    if (dtype == kInt64) {
        std::vector<int64_t> v;
        for (const std::string& t : texts) v.push_back(int_of_text(t));
        // A second attribute of the same name replaces the first.
        record->attributes[name] = CalcShapeValue::copy_of(v.data(), v.size(), dtype, shape);
    } else if (dtype == kFloat32) {
        std::vector<float> v;
        for (const std::string& t : texts)
            v.push_back(static_cast<float>(std::strtod(t.c_str(), nullptr)));
        // Stored as floats and truncated only when the node is built, so a text of "2.5" serves as
        // 2.
        record->attributes[name] = CalcShapeValue::copy_of(v.data(), v.size(), dtype, shape);
    }
    return true;
}

// One object: every item of the tree is visited breadth first, whatever its depth.
bool parse_object(const std::string& text, size_t at, CalcShapeNodeRecord* record) {
    // The last argument makes cJSON refuse anything left over after the object.
    JsonTree tree{cJSON_ParseWithOpts(text.c_str(), nullptr, 1)};
    if (!tree.root) {
        ZV_ERROR("CalcShape: the expression object at byte {} is not valid JSON", at);
        return false;
    }
    std::deque<const cJSON*> queue{tree.root};
    while (!queue.empty()) {
        const cJSON* item = queue.front();
        queue.pop_front();
        // Each item enters the queue once, through its previous sibling or, for a first child, its
        // parent. Keys are thus matched at any depth, and for "output" and "opType" the item
        // visited last wins.
        if (item->next) queue.push_back(item->next);
        if (item->child) queue.push_back(item->child);
        if (cJSON_IsArray(item) && key_is(item, "input")) {
            if (!append_strings(item, "an input name", &record->inputs)) return false;
        } else if (cJSON_IsArray(item) && key_is(item, "output") && item->child) {
            // Only the first output name is kept; an empty array leaves the record's output as it
            // was.
            const char* s = string_of(item->child, "an output name");
            if (!s) return false;
            record->output = s;
        } else if (cJSON_IsArray(item) && key_is(item, "attribute") &&
                   cJSON_IsObject(item->child) && item->child->child) {
            // Reads the first object of the array only.
            if (!read_attribute(item->child, record)) return false;
        } else if (key_is(item, "opType")) {
            const char* s = string_of(item, "an opType");
            if (!s) return false;
            // An unknown name is printed but does not fail the parse. The record keeps its
            // previous code, and if that is kCsNoOp, calc_shape_make_node refuses it.
            const uint32_t code = op_code(s);
            if (code == kCsNoOp)
                std::printf("%s: UNKNOWN OP_TYPE!\n", s);
            else
                record->op = code;
        }
    }
    return true;
}

}  // namespace

int calc_shape_parse(const char* text, size_t length, CalcShapeGraph* graph) {
    *graph = CalcShapeGraph{};
    // Objects are split by counting braces, also those inside strings.
    size_t depth = 0, start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '{') {
            // Only an outermost brace sets the start. Text between objects is skipped, so
            // separators there do no harm.
            if (depth++ == 0) start = i;
        } else if (text[i] == '}') {
            if (depth == 0) {
                ZV_ERROR("CalcShape: unbalanced '}}' at byte {} of the expression text", i);
                return ZVELA_BAD_ARGUMENT;
            }
            if (--depth == 0) {
                CalcShapeNodeRecord record;
                // The copy supplies the terminating zero that cJSON needs and text lacks. Both
                // braces are included: start 10 and i 14 give 5 bytes.
                if (!parse_object(std::string(text + start, i - start + 1), start, &record))
                    return ZVELA_BAD_ARGUMENT;
                graph->records.push_back(std::move(record));
            }
        }
    }
    if (depth != 0) {
        ZV_ERROR("CalcShape: the expression text ends inside an object");
        return ZVELA_BAD_ARGUMENT;
    }
    if (graph->records.empty()) {
        ZV_ERROR("CalcShape: the expression text holds no expression");
        return ZVELA_BAD_ARGUMENT;
    }
    // Nodes are built only once the whole text has parsed. A failure here leaves the records and
    // the nodes built so far in the graph, so it is usable only after a return of 0.
    for (const CalcShapeNodeRecord& r : graph->records) {
        std::unique_ptr<OPBase> node;
        const int rc = calc_shape_make_node(r, &node);
        if (rc != 0) return rc;
        graph->nodes.push_back(std::move(node));
        // Overwritten on each pass, so the last record in the text names the result that
        // calc_shape_run returns.
        graph->output = r.output;
    }
    return 0;
}

}  // namespace zvela
