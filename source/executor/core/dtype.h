// Element types: one table of codes, widths and names that the loader, the executor and every
// kernel read, so a tensor's bytes are never computed two ways.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvela {

enum ElementType : uint32_t {
    kFloat32 = 1,
    kUInt8 = 2,
    kInt8 = 3,
    kUInt16 = 4,
    kInt16 = 5,
    kInt32 = 6,
    kInt64 = 7,
    kBool = 9,
    kFloat16 = 10,
    kFloat64 = 11,
    kUInt32 = 12,
    kUInt64 = 13,
};

struct DtypeInfo {
    uint32_t code;
    // Element size as the model format defines it: 0 for uint16, bool, uint32 and uint64.
    uint8_t size;
    // Bytes one element occupies in memory: every real type has a width.
    uint8_t width;
    const char* name;
};

inline constexpr DtypeInfo kDtypes[] = {
    {0, 0, 0, "undefined"},    {kFloat32, 4, 4, "float32"}, {kUInt8, 1, 1, "uint8"},
    {kInt8, 1, 1, "int8"},     {kUInt16, 0, 2, "uint16"},   {kInt16, 2, 2, "int16"},
    {kInt32, 4, 4, "int32"},   {kInt64, 8, 8, "int64"},     {8, 0, 0, "string"},
    {kBool, 0, 1, "bool"},     {kFloat16, 2, 2, "float16"}, {kFloat64, 8, 8, "float64"},
    {kUInt32, 0, 4, "uint32"}, {kUInt64, 0, 8, "uint64"},
};
inline constexpr uint32_t kDtypeCount = sizeof(kDtypes) / sizeof(kDtypes[0]);

// The table is read by code, so entry i must describe code i.
inline constexpr bool dtypes_indexed_by_code() {
    for (uint32_t i = 0; i < kDtypeCount; ++i)
        if (kDtypes[i].code != i) return false;
    return true;
}
static_assert(dtypes_indexed_by_code(), "kDtypes entry i must hold code i");

inline constexpr const DtypeInfo& dtype_info(uint32_t code) {
    return code < kDtypeCount ? kDtypes[code] : kDtypes[0];
}
// The model format's element size (0 where the format gives none).
inline constexpr size_t dtype_size(uint32_t code) { return dtype_info(code).size; }
// Bytes one element of the type occupies in memory; 0 only for types without storage.
inline constexpr size_t dtype_width(uint32_t code) { return dtype_info(code).width; }
inline constexpr const char* dtype_name(uint32_t code) { return dtype_info(code).name; }

}  // namespace zvela
