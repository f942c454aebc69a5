// Model queries, tensor numbering and refusal of malformed buffers.
#include <random>

#include "c_api/zmodel.h"
#include "support/runner.h"

namespace {

using zvt::Bytes;

class ModelReader : public zvt::LibraryTest {
  protected:
    zModel* load(const Bytes& b) {
        zModel* m = nullptr;
        EXPECT_EQ(zModelInitWithOption(&m, b.data(), b.size(), nullptr), 0);
        return m;
    }
};

Bytes two_node_model() {
    zvt::ModelBuilder b;
    b.input("a", {2, 3}, ZVELA_FLOAT32);
    b.input("k", {5}, ZVELA_INT64);
    b.tensor("t", {2, 3});
    b.tensor("u", {2, 3});
    b.tensor("t", {9});  // a second table of the same name: lookups take the first
    b.node("Add", {"a", "a"}, {"t"});
    b.node("Mul", {"t", "a"}, {"u"});
    b.output("u").output("missing");
    return b.finish();
}

TEST_F(ModelReader, AnswersQueriesAndNumbersTensorNames) {
    zModel* m = load(two_node_model());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(zGetInputCount(m), 2);
    EXPECT_EQ(zGetOutputCount(m), 2);
    EXPECT_STREQ(zGetInputName(m, 1), "k");
    EXPECT_STREQ(zGetOutputName(m, 0), "u");
    EXPECT_EQ(zGetInputDataType(m, 1), static_cast<uint32_t>(ZVELA_INT64));
    const ShapeBlock s = zGetInputShape(m, 0);
    EXPECT_EQ(zvt::dims_of(s), (std::vector<uint32_t>{2, 3}));
    // An output name without a tensor reads type 0 and rank 0.
    EXPECT_EQ(zGetOutputDataType(m, 1), 0u);
    EXPECT_EQ(zGetOutputShape(m, 1).rank, 0u);
    // Out-of-range and null queries answer empty values instead of reading past the tables.
    EXPECT_EQ(zGetInputName(m, 2), nullptr);
    EXPECT_EQ(zGetInputDataType(m, -1), 0u);
    EXPECT_EQ(zGetOutputShape(m, 7).rank, 0u);
    EXPECT_EQ(zGetInputCount(nullptr), 0);
    EXPECT_EQ(zGetOutputName(nullptr, 0), nullptr);

    // Ids in first-seen order over node inputs then outputs: a=0, t=1, u=2.
    EXPECT_EQ(m->model_tensor_id_count(), 3);
    EXPECT_EQ(m->tensor_ids, (std::vector<uint32_t>{0, 0, 1, 1, 0, 2}));
    EXPECT_EQ(m->find_input_index("k"), 1);
    EXPECT_EQ(m->find_input_index("t"), -1);
    EXPECT_EQ(zModelFini(m), 0);
}

TEST_F(ModelReader, ModelWithoutInputs) {
    zvt::ModelBuilder b;
    b.constant("c", {2}, ZVELA_FLOAT32, std::vector<float>{1, 2});
    b.tensor("y", {2});
    b.node("Add", {"c", "c"}, {"y"});
    b.output("y");
    zModel* m = load(b.finish());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(zGetInputCount(m), 0);
    EXPECT_EQ(m->find_input_index("c"), -1);
    zModelFini(m);
    const zvt::RunResult r = zvt::run_model(b.finish(), {});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{2, 4}));
}

TEST_F(ModelReader, RefusesNullArguments) {
    const Bytes b = two_node_model();
    zModel* m = reinterpret_cast<zModel*>(0x1);
    EXPECT_EQ(zModelInitWithOption(nullptr, b.data(), b.size(), nullptr), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(zModelInitWithOption(&m, nullptr, 16, nullptr), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(zModelInit(&m, b.data(), b.size(), 0x1234), 0);  // the reserved word is ignored
    zModelFini(m);
}

// Every malformed buffer is refused with ZVELA_BAD_ARGUMENT and *out stays null; none may crash
// (ASan build).
void expect_refused(const Bytes& b, const std::string& what) {
    zModel* m = reinterpret_cast<zModel*>(0x1);
    EXPECT_EQ(zModelInitWithOption(&m, b.data(), b.size(), nullptr), ZVELA_BAD_ARGUMENT) << what;
    EXPECT_EQ(m, nullptr) << what;
    if (m && m != reinterpret_cast<zModel*>(0x1)) zModelFini(m);
}

TEST_F(ModelReader, RefusesTruncatedAndRandomBuffers) {
    const Bytes good = two_node_model();
    for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 7))
        expect_refused(Bytes(good.begin(), good.begin() + n), "truncated to " + std::to_string(n));
    std::mt19937 gen(7);
    for (int i = 0; i < 200; ++i) {
        Bytes junk(8 + gen() % 512);
        for (auto& c : junk) c = static_cast<uint8_t>(gen());
        expect_refused(junk, "random buffer " + std::to_string(i));
    }
}

TEST_F(ModelReader, SurvivesCorruptedBytes) {
    // Single-byte corruptions either verify as some other model or are refused; never a crash.
    const Bytes good = two_node_model();
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= 0xA5;
        zModel* m = nullptr;
        const int rc = zModelInitWithOption(&m, b.data(), b.size(), nullptr);
        if (rc == 0) {
            zGetInputName(m, 0);
            zGetOutputShape(m, 0);
            zModelFini(m);
        } else {
            EXPECT_EQ(rc, ZVELA_BAD_ARGUMENT);
        }
    }
}

TEST_F(ModelReader, RefusesPlansThatDoNotFit) {
    {
        zvt::ModelBuilder b;  // tensor placed past the arena
        b.input("x", {4});
        b.tensor("y", {4}).offset = 64;
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        b.arena_size(32);
        expect_refused(b.finish(), "offset past the arena");
    }
    {
        zvt::ModelBuilder b;  // tensor starting inside the arena and running past its end
        b.input("x", {4});
        b.tensor("y", {4}).offset = 24;
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        b.arena_size(32);
        expect_refused(b.finish(), "end past the arena");
    }
    {
        zvt::ModelBuilder b;  // offset + size wraps around
        b.input("x", {4});
        b.tensor("y", {4}).offset = ~uint64_t(0) - 4;
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        b.arena_size(64);
        expect_refused(b.finish(), "wrapping offset");
    }
    {
        zvt::ModelBuilder b;  // constant shorter than its tensor
        b.constant("c", {4}, ZVELA_FLOAT32, std::vector<float>{1, 2, 3});
        b.tensor("y", {4});
        b.node("Add", {"c", "c"}, {"y"});
        b.output("y");
        expect_refused(b.finish(), "short constant");
    }
    {
        zvt::ModelBuilder b;  // arena size absent
        b.input("x", {4});
        b.tensor("y", {4});
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        b.arena_size(-1);
        expect_refused(b.finish(), "no arena size");
    }
    {
        zvt::ModelBuilder b;  // workspace size absent
        b.input("x", {4});
        b.tensor("y", {4});
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        b.workspace_size(-1);
        expect_refused(b.finish(), "no workspace size");
    }
    {
        zvt::ModelBuilder b;  // rank above 7
        b.input("x", {1, 1, 1, 1, 1, 1, 1});
        b.tensor("y", {4});
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        Bytes bytes = b.finish();
        // Patch the first tensor's rank (the ShapeBlock starts with rank 7) to 8.
        const uint8_t seven[] = {7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        auto it = std::search(bytes.begin(), bytes.end(), seven, seven + sizeof seven);
        ASSERT_NE(it, bytes.end());
        *it = 8;
        expect_refused(bytes, "rank 8");
    }
    {
        zvt::ModelBuilder b;  // one input listed twice
        b.input("x", {4});
        b.input_name("x");
        b.tensor("y", {4});
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        expect_refused(b.finish(), "duplicate input");
    }
    {
        zvt::ModelBuilder b;  // a tensor too large to address
        b.input("x", {4});
        b.tensor("y", {65536, 65536, 65536});
        b.node("Add", {"x", "x"}, {"y"});
        b.output("y");
        expect_refused(b.finish(), "huge tensor");
    }
}

}  // namespace
