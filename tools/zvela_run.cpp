// zvela_run: load a model file, fill its inputs, run forward passes, print outputs and timing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zvela_asr.h"

namespace {

// Drives a model through the library's C interface from the command line, in either plain or
// streaming mode. The main function parses the options, builds option, model and executor in that
// order, then gives every input a buffer from a file or from the seeded generator. Plain mode
// times repeated forwards over the same inputs, while streaming mode refreshes inputs and carries
// states between forwards. Both end by printing the outputs of the last forward. The helpers share
// no globals: sizes and contents follow from the type and shape the model declares.
void usage() {
    std::fprintf(stderr,
                 "usage: zvela_run --model FILE [--runs N] [--fill zeros|random] [--seed S]\n"
                 "                 [--input INDEX=FILE]... [--values N] [--profile]\n"
                 "                 [--stream CHUNKS]\n"
                 "  --fill    input contents when no file is given (default: random)\n"
                 "  --input   raw little-endian bytes for input INDEX, at the model's shape\n"
                 "  --values  how many leading values of each output to print (default 8)\n"
                 "  --profile write a trace-event file of every operator run\n"
                 "  --stream  run CHUNKS forwards as one stream: every output named NAME_next is\n"
                 "            fed back into the input NAME (which starts at zero), the other\n"
                 "            inputs get fresh contents per chunk; prints time per chunk and per\n"
                 "            frame (frames: the first input's second dimension)\n");
}

// Bytes per element of a tensor type. An unlisted type gives 0, which makes the byte size computed
// from it 0 as well.
size_t width(uint32_t dtype) {
    switch (dtype) {
        case ZVELA_FLOAT32:
        case ZVELA_INT32:
        case ZVELA_UINT32:
            return 4;
        case ZVELA_UINT8:
        case ZVELA_INT8:
        case ZVELA_BOOL:
            return 1;
        case ZVELA_UINT16:
        case ZVELA_INT16:
        case ZVELA_FLOAT16:
            return 2;
        case ZVELA_INT64:
        case ZVELA_FLOAT64:
        case ZVELA_UINT64:
            return 8;
        default:
            return 0;
    }
}

// Returns false, with out untouched, only when the file can't be opened. An empty file succeeds
// with an empty vector, so callers that need a certain size compare it themselves.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Accepts a whole non-negative decimal number: "12" passes, while "", "12x" and "-1" fail. Zero
// passes too, so options that need at least one add their own check. The output is written even on
// failure.
bool parse_count(const char* text, long long& out) {
    char* end = nullptr;
    // strtoll reports overflow only through errno and doesn't clear it on success, so a stale
    // value would reject a good number.
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

// Dimensions 1, 80 and 3 give "[1,80,3]", and rank 0 gives "[]". At most seven dimensions are
// read, whatever the rank says.
std::string shape_text(const ShapeBlock& s) {
    std::string t = "[";
    for (uint32_t i = 0; i < s.rank && i < 7; ++i) t += (i ? "," : "") + std::to_string(s.dims[i]);
    return t + "]";
}

// Prints at most limit elements, then " ..." if some were left out; a limit of 0 prints only the
// dots. Types without a case show "?" per element.
void print_values(const void* data, uint32_t dtype, uint64_t count, uint64_t limit) {
    const uint64_t n = std::min(count, limit);
    for (uint64_t i = 0; i < n; ++i) {
        switch (dtype) {
            case ZVELA_FLOAT32:
                std::printf(" %g", static_cast<const float*>(data)[i]);
                break;
            case ZVELA_INT8:
                std::printf(" %d", static_cast<const int8_t*>(data)[i]);
                break;
            case ZVELA_UINT8:
            case ZVELA_BOOL:
                std::printf(" %u", static_cast<const uint8_t*>(data)[i]);
                break;
            case ZVELA_INT32:
                std::printf(" %d", static_cast<const int32_t*>(data)[i]);
                break;
            case ZVELA_INT64:
                std::printf(" %lld", static_cast<long long>(static_cast<const int64_t*>(data)[i]));
                break;
            default:
                std::printf(" ?");
                break;
        }
    }
    if (count > n) std::printf(" ...");
}

// Fills `buf` (count elements of dtype) as --fill asks.
void fill_input(std::vector<uint8_t>& buf, uint32_t dtype, uint64_t count, const std::string& fill,
                std::mt19937& gen) {
    std::fill(buf.begin(), buf.end(), 0);
    if (fill != "random") return;
    if (dtype == ZVELA_FLOAT32) {
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (uint64_t k = 0; k < count; ++k) reinterpret_cast<float*>(buf.data())[k] = d(gen);
    } else {
        // Clearing the top bit of each byte keeps integer elements non-negative at any width: int8
        // falls in 0 to 127, and int32 reaches at most 0x7f7f7f7f.
        for (auto& b : buf) b = static_cast<uint8_t>(gen() & 0x7f);
    }
}

// Input i as the model declares it (type, shape, scale 1), without data; *count gets its elements.
zTensor declared_input(const zModel* model, int i, uint64_t* count) {
    // Value-initialised, so data stays null until the caller points it at a buffer.
    zTensor t{};
    t.dtype = static_cast<uint16_t>(zGetInputDataType(model, i));
    t.shape = zGetInputShape(model, i);
    t.scale = 1.0f;
    *count = 1;
    // The product starts at 1, so a rank 0 input counts as one element; a float32 input of shape
    // [1,80] counts 80 and needs 320 bytes.
    for (uint32_t d = 0; d < t.shape.rank && d < 7; ++d) *count *= t.shape.dims[d];
    return t;
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The length test comes first because the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Exit status is 2 for a bad command line, 1 for a failure while reading files or calling the
// library, and 0 for success or help.
int main(int argc, char** argv) {
    std::string model_path, fill = "random";
    long long runs = 1, seed = 1, values = 8, stream = 0;
    bool profile = false;
    std::map<long long, std::string> input_files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument by advancing i. At the end of the line it returns null,
        // so the option's condition fails and the chain falls through to the error branch.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        // Branches with an empty body have already done their work in the condition, where
        // parse_count stores the number. A rejected value matches no later branch and ends in the
        // error branch.
        if (a == "--model" && (v = next()))
            model_path = v;
        else if (a == "--runs" && (v = next()) && parse_count(v, runs) && runs > 0) {
        } else if (a == "--seed" && (v = next()) && parse_count(v, seed)) {
        } else if (a == "--stream" && (v = next()) && parse_count(v, stream) && stream > 0) {
        } else if (a == "--values" && (v = next()) && parse_count(v, values)) {
        } else if (a == "--fill" && (v = next()) &&
                   (std::strcmp(v, "zeros") == 0 || std::strcmp(v, "random") == 0))
            fill = v;
        else if (a == "--input" && (v = next()) && std::strchr(v, '=')) {
            const std::string s = v;
            long long idx;
            if (!parse_count(s.substr(0, s.find('=')).c_str(), idx)) {
                std::fprintf(stderr, "zvela_run: bad --input %s\n", v);
                return 2;
            }
            // Only the first '=' separates, so "0=a=b.bin" maps input 0 to the path "a=b.bin".
            // Repeating an index replaces the earlier path.
            input_files[idx] = s.substr(s.find('=') + 1);
        } else if (a == "--profile")
            profile = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "zvela_run: bad or incomplete argument: %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (model_path.empty()) {
        usage();
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(model_path, bytes)) {
        std::fprintf(stderr, "zvela_run: cannot read %s\n", model_path.c_str());
        return 1;
    }

    int rc = zInitialize();
    zOption* option = nullptr;
    zModel* model = nullptr;
    zExecInst* exec = nullptr;
    // Usable at any stage after this point: the handles start null, so only what was created is
    // released, in reverse order of creation.
    auto fail = [&](const char* what, int status) {
        std::fprintf(stderr, "zvela_run: %s failed with status %d\n", what, status);
        if (exec) zReleaseExecutor(exec);
        if (model) zModelFini(model);
        if (option) zReleaseOption(option);
        zUninitialize();
        return 1;
    };
    if (rc) return fail("zInitialize", rc);
    if ((rc = zCreateOption(&option))) return fail("zCreateOption", rc);
    if (profile && (rc = zSetOption(option, "enable_profile", "true")))
        return fail("enable_profile", rc);
    if ((rc = zModelInitWithOption(&model, bytes.data(), bytes.size(), option)))
        return fail("loading the model (not a valid model file?)", rc);
    if ((rc = zCreateExecutorWithOption(model, &exec, option)))
        return fail("creating the executor", rc);

    // Only the low 32 bits of the seed are used. The one generator runs on across inputs and
    // chunks, so their contents differ while a run with the same seed, model and options repeats.
    std::mt19937 gen(static_cast<uint32_t>(seed));
    // Tensors passed to the executor point into these buffers, which stay allocated until main
    // returns, after the executor is released.
    std::vector<std::vector<uint8_t>> buffers(zGetInputCount(model));
    for (int i = 0; i < zGetInputCount(model); ++i) {
        uint64_t count = 0;
        zTensor t = declared_input(model, i, &count);
        std::vector<uint8_t>& buf = buffers[i];
        const uint64_t need = count * width(t.dtype);
        // Looked up with find, since operator[] would insert an entry and the streaming refresh
        // would then take the input for one backed by a file.
        auto file = input_files.find(i);
        if (file != input_files.end()) {
            if (!read_file(file->second, buf) || buf.size() != need) {
                std::fprintf(stderr, "zvela_run: input %d needs %llu bytes from %s\n", i,
                             static_cast<unsigned long long>(need), file->second.c_str());
                return fail("reading an input file", 10008);
            }
        } else {
            buf.assign(need, 0);
            fill_input(buf, t.dtype, count, fill, gen);
        }
        t.data = buf.data();
        if ((rc = zSetInput(exec, i, &t))) return fail("setting an input", rc);
        std::printf("input %d %s %s\n", i, zGetInputName(model, i), shape_text(t.shape).c_str());
    }

    // Streaming: (output, input) pairs of carried states; the states start at zero.
    std::vector<std::pair<int, int>> carried;
    std::vector<uint8_t> is_state(buffers.size(), 0);
    // Without --stream the loop body never runs and no state is carried. Otherwise an output
    // "h0_next" is paired with the input "h0"; the 5 removed below is the length of "_next".
    for (int o = 0; stream && o < zGetOutputCount(model); ++o) {
        const std::string name = zGetOutputName(model, o);
        if (!ends_with(name, "_next")) continue;
        const std::string base = name.substr(0, name.size() - 5);
        for (int i = 0; i < zGetInputCount(model); ++i)
            if (base == zGetInputName(model, i)) carried.emplace_back(o, i), is_state[i] = 1;
    }
    // With true, zeroes just the state inputs, even one loaded from a file. With false, refills
    // the inputs that are neither states nor backed by a file, so file contents repeat in every
    // chunk. Stops at the first failing status and returns it.
    auto set_fresh = [&](bool states) {
        for (int i = 0; i < zGetInputCount(model); ++i) {
            if (!states && (is_state[i] || input_files.count(i))) continue;
            if (states && !is_state[i]) continue;
            uint64_t count = 0;
            zTensor t = declared_input(model, i, &count);
            std::vector<uint8_t>& buf = buffers[i];
            if (states)
                std::fill(buf.begin(), buf.end(), 0);
            else
                fill_input(buf, t.dtype, count, fill, gen);
            t.data = buf.data();
            const int status = zSetInput(exec, i, &t);
            if (status) return status;
        }
        return 0;
    };
    if (stream) {
        // The loop that first filled the inputs didn't know which were states and may have given
        // them random values, so they are reset before the first chunk.
        if ((rc = set_fresh(true))) return fail("setting a state input", rc);
        const ShapeBlock first = zGetInputShape(model, 0);
        const long long frames = first.rank >= 2 ? first.dims[1] : 1;
        std::vector<double> chunk_ms;
        for (long long c = 0; c < stream; ++c) {
            // Chunk 0 uses the contents set at loading. Refilling happens before the clock starts,
            // so it isn't counted in the chunk's time.
            if (c && (rc = set_fresh(false))) return fail("setting an input", rc);
            const auto t0 = std::chrono::steady_clock::now();
            if ((rc = zForward(exec))) return fail("zForward", rc);
            // Must run after this chunk's forward and before the next, which reads the states. It
            // lies inside the timed span, so the reported time includes the carrying.
            for (const auto& oi : carried) {
                zTensor t{};
                if ((rc = zGetOutput(exec, oi.first, &t))) return fail("zGetOutput", rc);
                if ((rc = zSetInput(exec, oi.second, &t))) return fail("carrying a state", rc);
            }
            chunk_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::printf("stream of %lld chunks, %lld frames each, %zu states carried\n", stream, frames,
                    carried.size());
        std::sort(chunk_ms.begin(), chunk_ms.end());
        // For an even number of samples this is the upper of the two middle ones: with 4 chunks,
        // index 2. At least one sample exists because --stream rejects 0.
        const double median = chunk_ms[chunk_ms.size() / 2];
        // The factor 1000 turns milliseconds into microseconds: a 20 ms median over 10 frames
        // prints 2000.0 us.
        std::printf("per chunk: median %.3f ms, min %.3f ms; per frame: median %.1f us\n", median,
                    chunk_ms.front(), 1000.0 * median / double(frames));
    }

    std::vector<double> times;
    // Streaming has already done its forwards, so --runs has no effect there and times stays
    // empty.
    for (long long r = 0; r < runs && !stream; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if ((rc = zForward(exec))) return fail("zForward", rc);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    for (int i = 0; i < zGetOutputCount(model); ++i) {
        zTensor t{};
        if ((rc = zGetOutput(exec, i, &t))) return fail("zGetOutput", rc);
        uint64_t count = 1;
        // Counted from the shape returned with the output itself, not from one declared by the
        // model.
        for (uint32_t d = 0; d < t.shape.rank && d < 7; ++d) count *= t.shape.dims[d];
        std::printf("output %d %s %s:", i, zGetOutputName(model, i), shape_text(t.shape).c_str());
        print_values(t.data, t.dtype, count, static_cast<uint64_t>(values));
        std::printf("\n");
    }
    // Skipped when streaming, as indexing the empty times would be undefined.
    if (!stream) {
        std::sort(times.begin(), times.end());
        std::printf("runs %lld, per pass: median %.3f ms, min %.3f ms\n", runs,
                    times[times.size() / 2], times.front());
    }
    zReleaseExecutor(exec);
    zModelFini(model);
    zReleaseOption(option);
    zUninitialize();
    return 0;
}
