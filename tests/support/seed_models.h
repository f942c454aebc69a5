// Small valid models, one per operator type with its attribute record: the fuzz target's seed
// corpus, and a quick way to reach every operator end to end.
#pragma once

#include <string>
#include <vector>

#include "support/model_builder.h"

namespace zvt {

struct SeedModel {
    std::string name;  // file name without extension: the op type, or "example"
    Bytes bytes;
    int forward_status = 0;  // non-zero for operators known to the registry that compute nothing
};

// One model per line of the seed table, in table order.
std::vector<SeedModel> seed_models();

// The op types the seed table has a line for.
std::vector<std::string> seeded_op_types();

}  // namespace zvt
