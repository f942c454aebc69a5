// A case's descriptive name as a test name: every character other than a letter or digit
// becomes '_'.
#pragma once

#include <cctype>
#include <string>

namespace zvt {

inline std::string case_name(const char* name) {
    std::string s;
    for (const char* p = name; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

}  // namespace zvt
