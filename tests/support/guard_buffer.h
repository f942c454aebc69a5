// Buffers whose last element sits right before an inaccessible page, so a kernel that reads or
// writes one element past the end faults at once, in every build.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zvt {

template <class T>
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t n) : n_(n) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t data = (n * sizeof(T) + page - 1) / page * page;
        bytes_ = data + page;
        void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(m);
        if (mprotect(base_ + data, page, PROT_NONE) != 0) return;
        ptr_ = reinterpret_cast<T*>(base_ + data - n * sizeof(T));
    }
    ~GuardedBuffer() {
        if (base_) munmap(base_, bytes_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool ok() const { return ptr_ != nullptr; }
    T* data() { return ptr_; }
    size_t size() const { return n_; }
    void assign(const T* src) { std::memcpy(ptr_, src, n_ * sizeof(T)); }

  private:
    size_t n_, bytes_ = 0;
    uint8_t* base_ = nullptr;
    T* ptr_ = nullptr;
};

}  // namespace zvt
