// Attribute records as the tests write them: a packed struct per op type, filled by field name and
// turned into the little-endian bytes the operator reads, instead of byte offsets in every test.
#pragma once

#include <cstring>
#include <type_traits>

#include "support/model_builder.h"

namespace zvt {

template <class Record>
Bytes record_bytes(const Record& r) {
    static_assert(std::is_trivially_copyable<Record>::value, "plain records only");
    Bytes b(sizeof(Record));
    std::memcpy(b.data(), &r, sizeof(Record));
    return b;
}

// A record cut short, for the refusal of records shorter than the op type needs.
template <class Record>
Bytes record_bytes_cut(const Record& r, size_t drop) {
    Bytes b = record_bytes(r);
    b.resize(drop < b.size() ? b.size() - drop : 0);
    return b;
}

}  // namespace zvt
