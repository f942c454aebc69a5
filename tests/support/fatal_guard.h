// Lets the library's fatal path return to its caller, as it does for a host whose SIGABRT handler
// returns, so tests can check the status that follows.
#pragma once

#include <csignal>

namespace zvt {

class AbortReturns {
public:
    AbortReturns() : previous_(std::signal(SIGABRT, SIG_IGN)) {}
    ~AbortReturns() { std::signal(SIGABRT, previous_); }
    AbortReturns(const AbortReturns&) = delete;
    AbortReturns& operator=(const AbortReturns&) = delete;

private:
    void (*previous_)(int);
};

}  // namespace zvt
