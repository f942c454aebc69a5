/*
 * Sets and reads options by text key. option_set finds the key's index, stores the parsed value in
 * the record and calls apply_option, which passes the log level and profiling switch on to the
 * logger and trace collector; option_get turns a stored value back into text. Those two targets
 * are shared by the whole process, so a setting made through one record also affects users of
 * another.
 */
#include "c_api/zoption.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdlib>
#include <cstring>

#include "log.h"
#include "trace.h"
#include "zvela_asr.h"

namespace zvela {
namespace {

// A key's position is its case number in option_set, option_get and apply_option, so reordering
// this list means renumbering all three.
const char* const kKeys[6] = {"op_index",  "cache_dir",           "token_id",
                              "log_level", "hexagon_debug_level", "enable_profile"};

int key_index(const char* key) {
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(key, kKeys[i]) == 0) return i;
    return -1;
}

// Text with no leading number gives 0, and anything after the digits is ignored: "12x" gives 12.
int32_t parse_int(const char* value) {
    return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

void apply_log_level(zOption* option) {
    if (option->log_level == option->applied_log_level) return;
    auto current = spdlog::default_logger();
    if (!current || current->name() != "zvela") {
        try {
            // Look the logger up first: spdlog throws when a second logger is registered under the
            // same name.
            auto logger = spdlog::get("zvela");
            if (!logger) {
                logger = spdlog::rotating_logger_mt("zvela", "logs/zvela.log", 8388608, 8, false);
                logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%s:%#] [%!] %v");
            }
            spdlog::set_default_logger(logger);
        } catch (const std::exception& e) {
            // No status exists for this: keep the console logger and say why once.
            ZV_ERROR("cannot open log file logs/zvela.log: {}", e.what());
        }
    }
    // Clamps to spdlog's levels, 0 (trace) to 6 (off), so 9 acts as 6. The record keeps the
    // requested 9, and the early return above compares requested values.
    const auto level = static_cast<spdlog::level::level_enum>(
        option->log_level < 0 ? 0 : (option->log_level > 6 ? 6 : option->log_level));
    spdlog::set_level(level);
    option->applied_log_level = option->log_level;
}

}  // namespace

void apply_option(zOption* option, int index) {
    switch (index) {
        case 3:
            apply_log_level(option);
            break;
        case 5:
            get_trace_collector().set_enabled(option->enable_profile != 0);
            break;
        default:
            break;
    }
}

int option_set(zOption* option, const char* key, const char* value) {
    const int index = key_index(key);
    switch (index) {
        case 0:
            option->op_index = parse_int(value);
            break;
        case 1:
            option->cache_dir = value;
            break;
        case 2:
            option->token_id = value;
            break;
        case 3:
            option->log_level = parse_int(value);
            break;
        case 4:
            option->hexagon_debug_level = parse_int(value);
            break;
        case 5:
            if (std::strcmp(value, "true") == 0) {
                option->enable_profile = 1;
            } else if (std::strcmp(value, "false") == 0) {
                option->enable_profile = 0;
            } else {
                ZV_ERROR("enable_profile: argument is invalid: {}", value);
                // Leaves before apply_option, so a bad word changes neither the record nor the
                // collector.
                return ZVELA_BAD_ARGUMENT;
            }
            break;
        default:
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    apply_option(option, index);
    return 0;
}

// Profiling is set with "true" or "false" but reads back as "1" or "0".
int option_get(const zOption* option, const char* key, char* buffer, uint32_t size) {
    std::string text;
    switch (key_index(key)) {
        case 0:
            text = std::to_string(option->op_index);
            break;
        case 1:
            text = option->cache_dir;
            break;
        case 2:
            text = option->token_id;
            break;
        case 3:
            text = std::to_string(option->log_level);
            break;
        case 4:
            text = std::to_string(option->hexagon_debug_level);
            break;
        case 5:
            text = std::to_string(option->enable_profile);
            break;
        default:
            return ZVELA_BAD_ARGUMENT;
    }
    // The buffer must hold two bytes more than the text.
    if (size == 0 || static_cast<uint64_t>(size) - 1 <= text.size()) return ZVELA_BAD_ARGUMENT;
    // For the text "-1" a size of 4 passes and 3 does not. Clearing size - 1 bytes covers at least
    // one byte past the text, which terminates the copy.
    std::memset(buffer, 0, size - 1);
    std::memcpy(buffer, text.data(), text.size());
    return 0;
}

}  // namespace zvela
