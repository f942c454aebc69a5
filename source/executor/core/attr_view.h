// Bounded, typed access to a node's packed little-endian attribute record.
#pragma once

#include <cstring>

#include "log.h"
#include "zvela_types.h"

namespace zvela {

class AttrView {
  public:
    explicit AttrView(const NodeDesc* node)
        : data_(node ? node->attrs : nullptr), size_(node && node->attrs ? node->attr_size : 0) {}

    uint32_t size() const { return size_; }
    bool has(size_t offset, size_t bytes) const {
        return offset <= size_ && bytes <= size_ - offset;
    }

    // Checks at init that the record holds the bytes the operator reads; logs the refusal.
    bool require(size_t bytes, const char* op) const {
        if (bytes <= size_) return true;
        ZV_ERROR("{}: attribute record has {} bytes, needs {}", op, size_, bytes);
        return false;
    }

    // Reads one field; a field outside the record reads as zero (callers check with require first).
    template <class T>
    T get(size_t offset) const {
        T v{};
        if (has(offset, sizeof(T))) std::memcpy(&v, data_ + offset, sizeof(T));
        return v;
    }

    const uint8_t* bytes(size_t offset) const { return data_ + offset; }

  private:
    const uint8_t* data_;
    uint32_t size_;
};

}  // namespace zvela
