// A runtime tensor record as the loader fills it from a tensor table: the element-size byte is the
// type's width times the pack.
#pragma once

#include <cstdint>
#include <vector>

#include "support/model_builder.h"
#include "zvela_types.h"

namespace zvt {

inline zvela::Tensor record(std::vector<uint32_t> dims, uint32_t dtype, uint8_t pack = 1,
                            uint8_t aligned = 0, uint8_t layout = 0, void* data = nullptr) {
    zvela::Tensor t{};
    t.dtype = static_cast<uint16_t>(dtype);
    t.name = "t";
    t.shape = shape_of(dims);
    t.pack = pack;
    t.elem_size = static_cast<uint8_t>(zvela::dtype_width(dtype) * pack);
    t.aligned = aligned;
    t.layout = layout;
    t.data = data;
    return t;
}

}  // namespace zvt
