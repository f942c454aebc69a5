// The trace file written by the last zUninitialize when profiling is on.
#include "trace.h"

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/runner.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing trace shows up in
// the caller's match or search.
std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Computes y = (x + c) * c - x. Each node needs the result of the one before it, which fixes the
// execution order, and three different operators give the trace three distinct names: Add0, Mul1
// and Sub2, the operator type followed by the node's index.
zvt::Bytes three_node_model() {
    zvt::ModelBuilder b;
    b.input("x", {4});
    b.constant("c", {4}, ZVELA_FLOAT32, std::vector<float>{1, 2, 3, 4});
    b.tensor("a", {4});
    b.tensor("m", {4});
    b.tensor("y", {4});
    b.node("Add", {"x", "c"}, {"a"});
    b.node("Mul", {"a", "c"}, {"m"});
    b.node("Sub", {"m", "x"}, {"y"});
    b.output("y");
    return b.finish();
}

// Each test writes its trace file in a directory of its own: parallel test processes can share
// a collector address, and so a file name.
class Trace : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old directory is saved before the move so that TearDown can return to it. mkdtemp
        // replaces the X's inside dir_ itself, which is why dir_ is a writable array and not a
        // pointer to a literal.
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
    }
    void TearDown() override {
        // The order matters: leave the directory, delete the trace file by its full path, then
        // remove the directory, because rmdir only takes an empty one. Many tests have deleted the
        // file already, so a failing remove is ignored.
        ASSERT_EQ(chdir(cwd_), 0);
        std::remove((std::string(dir_) + "/" + zvela::get_trace_collector().file_name()).c_str());
        rmdir(dir_);
    }
    char cwd_[4096];
    char dir_[32] = "/tmp/zvela-trace-XXXXXX";
};

// Takes the library through one full life with profiling on, from zInitialize to the zUninitialize
// that writes the trace. A failed ASSERT here only leaves this helper, and the calling test goes
// on to its own checks.
void run_profiled(bool via_model_init) {
    ASSERT_EQ(zInitialize(), 0);
    zOption* o = nullptr;
    ASSERT_EQ(zCreateOption(&o), 0);
    // Profiling is on from here for the whole process: zModelInit below is given no option, and
    // its event still appears in the trace.
    ASSERT_EQ(zSetOption(o, "enable_profile", "true"), 0);
    const zvt::Bytes bytes = three_node_model();
    zModel* m = nullptr;
    if (via_model_init)
        ASSERT_EQ(zModelInit(&m, bytes.data(), bytes.size(), 0), 0);
    else
        ASSERT_EQ(zModelInitWithOption(&m, bytes.data(), bytes.size(), o), 0);
    zExecInst* e = nullptr;
    ASSERT_EQ(zCreateExecutorWithOption(m, &e, o), 0);
    const auto in = zvt::f32({4}, {1, 2, 3, 4});
    const zTensor t = zvt::to_ztensor(in);
    ASSERT_EQ(zSetInput(e, 0, &t), 0);
    ASSERT_EQ(zForward(e), 0);
    // Executor, model and option are released before zUninitialize, whose own event closes the
    // trace.
    ASSERT_EQ(zReleaseExecutor(e), 0);
    ASSERT_EQ(zModelFini(m), 0);
    ASSERT_EQ(zReleaseOption(o), 0);
    ASSERT_EQ(zUninitialize(), 0);
    zvela::get_trace_collector().set_enabled(false);  // the switch is process-wide
}

TEST_F(Trace, FileListsEventsInOrderWithExactFraming) {
    const std::string path = zvela::get_trace_collector().file_name();
    std::remove(path.c_str());
    run_profiled(false);
    const std::string text = read_all(path);
    const std::string event =
        R"re(\{"pid":"zvela","ph":"X","tid":"zvela","name":"(\w+)","ts":\d+,"dur":\d+\})re";
    // Four events followed by a comma and one without make exactly five: the model load, three
    // nodes and zUninitialize. A trailing comma, a negative time or a missing newline breaks the
    // match.
    const std::regex whole("\\{\n\"traceEvents\": \\[\n(" + event + ",\n){4}" + event +
                           "\n\\],\n\"displayTimeUnit\": \"ns\"\n\\}\n");
    EXPECT_TRUE(std::regex_match(text, whole)) << text;
    std::vector<std::string> names;
    const std::regex one(event);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), one);
         it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    // zInitialize began before profiling was on, so it is absent.
    EXPECT_EQ(names, (std::vector<std::string>{"zModelInitWithOption", "Add0", "Mul1", "Sub2",
                                               "zUninitialize"}));
    // A successful write empties the collector, so the next run starts from nothing.
    EXPECT_TRUE(zvela::get_trace_collector().events().empty());
    std::remove(path.c_str());
}

TEST_F(Trace, ModelInitNestsItsInnerScope) {
    const std::string path = zvela::get_trace_collector().file_name();
    run_profiled(true);
    const std::string text = read_all(path);
    const auto inner = text.find("\"zModelInitWithOption\"");
    // The closing quote is part of the search, otherwise it would find the start of
    // zModelInitWithOption.
    const auto outer = text.find("\"zModelInit\"");
    ASSERT_NE(inner, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    EXPECT_LT(inner, outer);  // the inner scope ends first
    std::remove(path.c_str());
}

TEST_F(Trace, NothingIsCollectedWithProfilingOff) {
    const std::string path = zvela::get_trace_collector().file_name();
    std::remove(path.c_str());
    const zvt::RunResult r = zvt::run_model(three_node_model(), {zvt::f32({4}, {1, 2, 3, 4})});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(zvela::get_trace_collector().events().empty());
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(Trace, UnopenableFileKeepsTheEventsForTheNextWrite) {
    char templ[] = "/tmp/zvela-trace-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // The test enters the directory first and then deletes it, which leaves the process in a
    // directory where no file can be created.
    ASSERT_EQ(chdir(templ), 0);
    ASSERT_EQ(rmdir(templ), 0);  // the working directory is gone: the file cannot be created
    testing::internal::CaptureStdout();
    run_profiled(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fail open file : " + zvela::get_trace_collector().file_name() + " \n"),
              std::string::npos);
    // The five events of this run stay in the collector because they were not written.
    EXPECT_EQ(zvela::get_trace_collector().events().size(), 5u);
    // Back in the fixture's directory the write succeeds: five kept events and five new ones give
    // the ten counted below, one "pid" per event.
    ASSERT_EQ(chdir(dir_), 0);
    run_profiled(false);  // the earlier events are written too
    const std::string path = zvela::get_trace_collector().file_name();
    const std::string text = read_all(path);
    size_t count = 0;
    for (size_t p = text.find("\"pid\""); p != std::string::npos; p = text.find("\"pid\"", p + 1))
        ++count;
    EXPECT_EQ(count, 10u);
    std::remove(path.c_str());
}

TEST_F(Trace, NamesAreEscaped) {
    zvela::TraceCollector& c = zvela::get_trace_collector();
    c.set_enabled(true);
    // The arguments are start and end, so 1 and 3 give ts 1 and dur 2. The name holds a quote and
    // a backslash, and each must come out with a backslash before it.
    c.add(1, 3, "a\"b\\c");
    c.write_file();
    // The collector is used directly here, without run_profiled, so the test must turn the
    // process-wide switch off itself.
    c.set_enabled(false);
    const std::string path = c.file_name();
    EXPECT_NE(read_all(path).find(R"re("name":"a\"b\\c","ts":1,"dur":2)re"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
