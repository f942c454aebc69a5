// Writes the Q15 activation tables' source from the rule in iq_lut_rule.h, after checking it.
// Usage: zvela_make_iq_luts OUT (the committed file is
// source/executor/core/ops/arm/iq_lut_tables.cpp).
#include <cstdio>
#include <fstream>

#include "iq_lut_rule.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    for (const zvela_tools::LutRule& r : zvela_tools::lut_rules()) {
        const std::string why = zvela_tools::lut_check(r, zvela_tools::lut_values(r));
        if (!why.empty()) {
            std::fprintf(stderr, "table rule broken: %s\n", why.c_str());
            return 1;
        }
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << zvela_tools::lut_source();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
