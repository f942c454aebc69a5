// One benchmark row per entry of a kernel family's list, named by the entry: adding a variant to
// the list adds its row.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace zvb {

// Registers prefix + entry.name for each of the count entries; run(state, entry) measures one.
template <class Entry, class Run>
void register_family(const std::string& prefix, const Entry* list, int count, Run run) {
    for (int i = 0; i < count; ++i) {
        const Entry* e = &list[i];
        benchmark::RegisterBenchmark((prefix + e->name).c_str(),
                                     [e, run](benchmark::State& s) { run(s, *e); });
    }
}

}  // namespace zvb
