// A buffer of exactly n bytes whose end touches a page that faults on any access, so a kernel that
// reads or writes one byte past the span it was given stops the test instead of passing silently.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zvt {

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t n, uint8_t fill = 0) : size_(n) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (n + page - 1) / page * page + page;
        void* p =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(p);
        uint8_t* guard = base_ + mapped_ - page;
        if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
        data_ = guard - n;
        std::memset(data_, fill, n);
    }
    template <class T>
    explicit GuardedBuffer(const std::vector<T>& values)
        : GuardedBuffer(values.size() * sizeof(T)) {
        if (!values.empty()) std::memcpy(data_, values.data(), size_);
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(data_);
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

// n elements of T over a guarded buffer, the last one right before the protected page.
template <class T>
class GuardedArray {
  public:
    explicit GuardedArray(size_t n) : buf_(n * sizeof(T)), n_(n) {}
    bool ok() const { return true; }
    T* data() { return buf_.as<T>(); }
    size_t size() const { return n_; }
    void assign(const T* src) {
        if (n_) std::memcpy(data(), src, n_ * sizeof(T));
    }

  private:
    GuardedBuffer buf_;
    size_t n_;
};

}  // namespace zvt
