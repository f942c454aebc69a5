// Per-step timing collected while profiling is on, written as a Chrome trace-event file.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zvela {

struct TraceEvent {
    int64_t start;  // microseconds since the epoch
    int64_t end;
    std::string name;
};

class TraceCollector {
  public:
    static constexpr size_t kReserve = 1048576;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // The profiling switch: on reserves room for kReserve events up front.
    void set_enabled(bool on);
    void add(int64_t start, int64_t end, std::string name);
    // Writes "./tracing<address>.txt" and clears the events; keeps them when the file cannot open.
    void write_file();
    std::string file_name() const;

    // Test and tooling access.
    std::vector<TraceEvent> events() const;
    size_t capacity() const;
    void clear();
    // Drops the events and their reserved room, as before the first switch-on.
    void reset();

  private:
    mutable std::recursive_mutex mutex_;
    std::vector<TraceEvent> events_;
    std::atomic<bool> enabled_{false};
};

TraceCollector& get_trace_collector();

// Times one step from construction to destruction; free of work when profiling is off.
class TraceScope {
  public:
    explicit TraceScope(const char* name);
    // Names built from an op type and a node index; built only when profiling is on.
    TraceScope(const char* op_name, int index);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

  private:
    int64_t start_ = -1;
    std::string name_;
};

}  // namespace zvela
