// Writes the fuzz target's seed corpus into a directory: one small valid model per operator type
// (OPTYPE.zvm) and the example model.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/seed_models.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvela_make_fuzz_corpus DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    size_t written = 0;
    for (const zvt::SeedModel& m : zvt::seed_models()) {
        std::ofstream f(dir / (m.name + ".zvm"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(m.bytes.data()),
                static_cast<std::streamsize>(m.bytes.size()));
        if (!f) {
            std::fprintf(stderr, "cannot write %s.zvm in %s\n", m.name.c_str(), argv[1]);
            return 1;
        }
        ++written;
    }
    std::printf("%zu seed models in %s\n", written, argv[1]);
    return 0;
}
