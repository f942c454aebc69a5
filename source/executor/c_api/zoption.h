// Option record: six requested settings followed by the same six as last applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct zOption {
    int32_t op_index = -1;
    std::string cache_dir;
    std::string token_id;
    int32_t log_level = 6;
    int32_t hexagon_debug_level = 0;
    uint8_t enable_profile = 0;
    // Applied values; only the log level is used, so that setting the same level again is a no-op.
    int32_t applied_op_index = -1;
    std::string applied_cache_dir;
    std::string applied_token_id;
    int32_t applied_log_level = 6;
    int32_t applied_hexagon_debug_level = 0;
    uint8_t applied_enable_profile = 0;
};

static_assert(sizeof(zOption) == 168, "zOption layout");

namespace zvela {

int option_set(zOption* option, const char* key, const char* value);
int option_get(const zOption* option, const char* key, char* buffer, uint32_t size);
void apply_option(zOption* option, int index);

}  // namespace zvela
