// Options: set, get, apply (log file, level, profiling switch).
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <string>

#include "support/runner.h"
#include "trace.h"

namespace {

// Gives each test its own option handle, created after the library's setup and released before its
// teardown. Stored values start from the defaults in each test, but the trace collector and
// spdlog's default logger are process-wide and outlive the handle.
class Options : public zvt::LibraryTest {
  protected:
    void SetUp() override {
        zvt::LibraryTest::SetUp();
        ASSERT_EQ(zCreateOption(&opt), 0);
    }
    void TearDown() override {
        zReleaseOption(opt);
        zvt::LibraryTest::TearDown();
    }
    // Reads a value back as a string. By the two-byte rule tested below, 64 bytes allow at most 62
    // characters. A refusal is recorded with the key as its message and does not stop the test.
    std::string get(const char* key) {
        char buf[64];
        EXPECT_EQ(zGetOption(opt, key, buf, sizeof buf), 0) << key;
        return buf;
    }
    zOption* opt = nullptr;
};

TEST_F(Options, DefaultsAndRoundTrips) {
    // The defaults must be read before the first set, since the table below overwrites values on
    // the same option.
    EXPECT_EQ(get("op_index"), "-1");
    EXPECT_EQ(get("cache_dir"), "");
    EXPECT_EQ(get("token_id"), "");
    EXPECT_EQ(get("log_level"), "6");
    EXPECT_EQ(get("hexagon_debug_level"), "0");
    EXPECT_EQ(get("enable_profile"), "0");

    struct Case {
        const char* key;
        const char* value;
        const char* read;
    };
    // Numbers are read the way atoi does: leading blanks are skipped, digits count up to the first
    // other character, and no digits give 0. The last case switches profiling off, so the shared
    // collector is not left on.
    const Case cases[] = {
        {"op_index", "12abc", "12"},       {"op_index", "abc", "0"},
        {"op_index", "  -7", "-7"},        {"hexagon_debug_level", "3", "3"},
        {"cache_dir", "/tmp/c", "/tmp/c"}, {"token_id", "tok", "tok"},
        {"enable_profile", "true", "1"},   {"enable_profile", "false", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zSetOption(opt, c.key, c.value), 0) << c.key << "=" << c.value;
        EXPECT_EQ(get(c.key), c.read) << c.key << "=" << c.value;
    }
}

TEST_F(Options, RejectsUnknownKeysAndBadValues) {
    EXPECT_EQ(zSetOption(opt, "op_indexx", "1"), ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    char buf[8];
    EXPECT_EQ(zGetOption(opt, "nope", buf, sizeof buf), ZVELA_BAD_ARGUMENT);
    // Only the exact lower-case words pass. A refused value must change neither the stored value
    // nor the collector.
    for (const char* v : {"TRUE", "1", "", "true "}) {
        EXPECT_EQ(zSetOption(opt, "enable_profile", v), ZVELA_BAD_ARGUMENT) << v;
        EXPECT_EQ(get("enable_profile"), "0");
    }
    EXPECT_FALSE(zvela::get_trace_collector().enabled());
    EXPECT_EQ(zSetOption(nullptr, "op_index", "1"), ZVELA_NULL_OPTION);
    EXPECT_EQ(zSetOption(opt, nullptr, "1"), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(zGetOption(opt, "op_index", nullptr, 4), ZVELA_BAD_ARGUMENT);
}

TEST_F(Options, BufferMustHoldTwoBytesMoreThanTheText) {
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(zGetOption(opt, "log_level", buf, 0), ZVELA_BAD_ARGUMENT);
    // Two bytes would hold "6" and its terminator, yet the rule asks for 1 + 2 = 3. Empty text
    // needs 0 + 2.
    EXPECT_EQ(zGetOption(opt, "log_level", buf, 2), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(buf[0], 'x');  // nothing written on refusal
    EXPECT_EQ(zGetOption(opt, "log_level", buf, 3), 0);
    EXPECT_STREQ(buf, "6");
    EXPECT_EQ(zGetOption(opt, "cache_dir", buf, 2), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(Options, ProfilingSwitchReservesEventRoom) {
    ASSERT_EQ(zSetOption(opt, "enable_profile", "true"), 0);
    EXPECT_TRUE(zvela::get_trace_collector().enabled());
    EXPECT_GE(zvela::get_trace_collector().capacity(), zvela::TraceCollector::kReserve);
    ASSERT_EQ(zSetOption(opt, "enable_profile", "false"), 0);
    EXPECT_FALSE(zvela::get_trace_collector().enabled());
}

TEST_F(Options, LogLevelInstallsTheRotatingFileLoggerOnce) {
    // The same level as the applied default changes nothing.
    ASSERT_EQ(zSetOption(opt, "log_level", "6"), 0);
    EXPECT_NE(spdlog::default_logger()->name(), "zvela");

    ASSERT_EQ(zSetOption(opt, "log_level", "2"), 0);
    EXPECT_EQ(spdlog::default_logger()->name(), "zvela");
    EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::info);
    spdlog::default_logger()->flush();
    struct stat st {};
    EXPECT_EQ(stat("logs/zvela.log", &st), 0);

    // A second option applying the same level reuses the logger.
    zOption* other = nullptr;
    ASSERT_EQ(zCreateOption(&other), 0);
    auto logger = spdlog::default_logger();
    // This option still holds the default 6, so 2 is a real change for it and not the no-change
    // case above.
    ASSERT_EQ(zSetOption(other, "log_level", "2"), 0);
    EXPECT_EQ(spdlog::default_logger(), logger);
    zReleaseOption(other);

    // Level 6 is spdlog's off, so the logger stays installed but goes silent.
    ASSERT_EQ(zSetOption(opt, "log_level", "6"), 0);
    EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::off);
}

}  // namespace
