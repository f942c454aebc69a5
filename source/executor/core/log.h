// Logging through the spdlog default logger, with source locations, and the one fatal path.
#pragma once

#include <spdlog/spdlog.h>

#include <csignal>

#define ZV_TRACE(...) SPDLOG_TRACE(__VA_ARGS__)
#define ZV_DEBUG(...) SPDLOG_DEBUG(__VA_ARGS__)
#define ZV_INFO(...) SPDLOG_INFO(__VA_ARGS__)
#define ZV_WARN(...) SPDLOG_WARN(__VA_ARGS__)
#define ZV_ERROR(...) SPDLOG_ERROR(__VA_ARGS__)

// Critical line with file, line and function, then SIGABRT. When a host handler returns from the
// signal the caller must stop its operation and answer a failure status.
#define ZV_FATAL(...)                 \
    do {                              \
        SPDLOG_CRITICAL(__VA_ARGS__); \
        ::std::raise(SIGABRT);        \
    } while (0)
