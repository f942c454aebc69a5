// Writes CalcShape expression texts and attribute records for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/attrs.h"

namespace zvt {

inline std::string json_strings(const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", \"" : "\"") + v[i] + "\"";
    return s + "]";
}

// One expression node; `attribute` is the inside of its "attribute" array.
inline std::string cs_node(const std::string& op, const std::vector<std::string>& in,
                           const std::string& out, const std::string& attribute = "") {
    std::string s = "{\"opType\": \"" + op + "\", \"input\": " + json_strings(in) +
                    ", \"output\": [\"" + out + "\"]";
    if (!attribute.empty()) s += ", \"attribute\": [" + attribute + "]";
    return s + "}";
}

inline std::string cs_ints(const std::string& name, const std::vector<std::string>& values,
                           const std::string& type = "INTS") {
    return "{\"name\": \"" + name + "\", \"type\": \"" + type +
           "\", \"ints\": " + json_strings(values) + "}";
}

inline std::string cs_constant(const std::string& out, const std::vector<std::string>& values) {
    return cs_node("Constant", {}, out, cs_ints("value", values));
}

// The record around a text: the head, then the text. A negative `length` means the text's own.
inline Bytes calc_shape_attr(uint32_t mode, const std::string& text, int64_t length = -1,
                             uint8_t trailing = 0) {
    if (length < 0) length = static_cast<int64_t>(text.size());
    const CalcShapeHead head{mode, (static_cast<uint64_t>(length) << 8) | trailing};
    return record_bytes(head, std::vector<char>(text.begin(), text.end()));
}

}  // namespace zvt
