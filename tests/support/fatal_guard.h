// Helpers for the library's fatal path (critical log line, then SIGABRT).
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>

namespace zvt {

// Lets the fatal path return to its caller, as it does for a host whose SIGABRT handler returns,
// so tests can check the status that follows.
class AbortReturns {
  public:
    AbortReturns() : previous_(std::signal(SIGABRT, SIG_IGN)) {}
    ~AbortReturns() { std::signal(SIGABRT, previous_); }
    AbortReturns(const AbortReturns&) = delete;
    AbortReturns& operator=(const AbortReturns&) = delete;

  private:
    void (*previous_)(int);
};

// Death tests match stderr, where the library's console log does not go by default.
inline void log_to_stderr() {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "death", std::make_shared<spdlog::sinks::stderr_sink_st>()));
}

// Collects what the library logs while it lives (the default logger is swapped in and back).
class LogCapture {
  public:
    LogCapture()
        : previous_(spdlog::default_logger()),
          logger_(std::make_shared<spdlog::logger>(
              "capture", std::make_shared<spdlog::sinks::ostream_sink_st>(text_))) {
        spdlog::set_default_logger(logger_);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::logger> previous_, logger_;
};

}  // namespace zvt
