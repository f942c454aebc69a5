// Writes an example model run by the README to a file: the streaming speech model
// (tests/support/example_model.h), or with `kws` the keyword-spotting network on channel-aligned
// tensors (tests/support/kws_model.h).
#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/example_model.h"
#include "support/kws_model.h"

int main(int argc, char** argv) {
    const bool kws = argc == 3 && std::strcmp(argv[2], "kws") == 0;
    if (argc != 2 && !kws) {
        std::fprintf(stderr, "usage: zvela_make_example OUT [kws]\n");
        return 2;
    }
    const zvt::Bytes bytes =
        kws ? zvt::kws_model(zvt::KwsBuild::kChannelPacked) : zvt::example_model();
    std::ofstream f(argv[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return f ? 0 : 1;
}
