// Writes the example model run by the README (defined in tests/support/example_model.h).
#include <cstdio>
#include <fstream>

#include "support/example_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvela_make_example OUT\n");
        return 2;
    }
    const zvt::Bytes bytes = zvt::example_model();
    std::ofstream f(argv[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return f ? 0 : 1;
}
