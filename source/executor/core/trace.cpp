/*
 * Records named time spans and writes them out as JSON trace events. A TraceScope takes the start
 * time when constructed and, when destroyed, hands the finished span to the one shared
 * TraceCollector, whose mutex guards the event list. The enabled flag gates both recording and
 * writing, so write_file has to run before profiling is switched off.
 */
#include "trace.h"

#include <sys/time.h>

#include <cstdio>

namespace zvela {
namespace {

int64_t now_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void write_escaped(FILE* f, const std::string& s) {
    for (char c : s) {
        if (c == '"' || c == '\\') {
            std::fputc('\\', f);
            std::fputc(c, f);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::fprintf(f, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
            std::fputc(c, f);
        }
    }
}

}  // namespace

TraceCollector& get_trace_collector() {
    // Constructed on first use, and C++ guarantees that this happens once even when threads race
    // to it.
    static TraceCollector collector;
    return collector;
}

void TraceCollector::set_enabled(bool on) {
    // Scopes may end on other threads while the switch is set: the room is reserved under the
    // same lock that guards their appends.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    enabled_.store(on, std::memory_order_relaxed);
    // Reserving up front keeps appends from reallocating until kReserve events are held. Switching
    // off keeps both the events and their room.
    if (on && events_.capacity() < kReserve) events_.reserve(kReserve);
}

void TraceCollector::add(int64_t start, int64_t end, std::string name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Checked again under the lock: a scope may have seen the flag on just before another thread
    // switched it off.
    if (!enabled()) return;
    events_.push_back(TraceEvent{start, end, std::move(name)});
}

std::string TraceCollector::file_name() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "./tracing%p.txt", static_cast<const void*>(this));
    return buf;
}

void TraceCollector::write_file() {
    if (!enabled()) return;
    // Held until the events are cleared, so an event added meanwhile waits instead of being
    // cleared unwritten.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string name = file_name();
    FILE* f = std::fopen(name.c_str(), "w");
    if (!f) {
        std::printf("fail open file : %s \n", name.c_str());
        std::fflush(stdout);
        return;
    }
    std::fputs("{\n\"traceEvents\": [\n", f);
    for (size_t i = 0; i < events_.size(); ++i) {
        const TraceEvent& e = events_[i];
        std::fputs("{\"pid\":\"zvela\",\"ph\":\"X\",\"tid\":\"zvela\",\"name\":\"", f);
        write_escaped(f, e.name);
        // A span from 100 to 250 is written as ts 100 and dur 150.
        std::fprintf(f, "\",\"ts\":%lld,\"dur\":%lld}", static_cast<long long>(e.start),
                     static_cast<long long>(e.end - e.start));
        std::fputs(i + 1 < events_.size() ? ",\n" : "\n", f);
    }
    std::fputs("],\n\"displayTimeUnit\": \"ns\"\n}\n", f);
    std::fclose(f);
    events_.clear();
}

std::vector<TraceEvent> TraceCollector::events() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return events_;
}

size_t TraceCollector::capacity() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return events_.capacity();
}

void TraceCollector::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    events_.clear();
}

void TraceCollector::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // clear() would keep the capacity; swapping with an empty temporary frees the buffer when the
    // temporary is destroyed.
    std::vector<TraceEvent>().swap(events_);
}

TraceScope::TraceScope(const char* name) {
    if (!get_trace_collector().enabled()) return;
    start_ = now_us();
    name_ = name;
}

TraceScope::TraceScope(const char* op_name, int index) {
    if (!get_trace_collector().enabled()) return;
    start_ = now_us();
    name_ = op_name;
    name_ += std::to_string(index);
}

TraceScope::~TraceScope() {
    TraceCollector& c = get_trace_collector();
    // start_ is still -1 if profiling was off at construction, so a scope that was open when
    // profiling came on is skipped rather than recorded without a start.
    if (start_ < 0 || !c.enabled()) return;
    try {
        c.add(start_, now_us(), std::move(name_));
    } catch (...) {
        // Losing one timing is better than letting an allocation failure escape a destructor.
    }
}

}  // namespace zvela
