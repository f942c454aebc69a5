// Drives one operator or kernel directly on hand-made runtime records, for status tables that the
// executor would turn into a fatal abort. The library must be initialised (zvt::LibraryTest).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "support/model_builder.h"
#include "support/tensor_record.h"
#include "zvela_types.h"

namespace zvt {

// A runtime tensor owning its storage; `bytes` defaults to the dense size of its shape.
struct HostTensor {
    zvela::Tensor t{};
    std::vector<uint8_t> buf;

    HostTensor(std::vector<uint32_t> dims, uint32_t dtype, size_t bytes = ~size_t(0)) {
        t.dtype = static_cast<uint16_t>(dtype);
        t.name = "t";
        t.shape = shape_of(dims);
        t.pack = 1;
        uint64_t n = 1;
        for (uint32_t d : dims) n *= d;
        buf.assign(bytes != ~size_t(0) ? bytes : n * dtype_width(dtype), 0);
        t.data = buf.data();
    }
    template <class T>
    HostTensor(std::vector<uint32_t> dims, uint32_t dtype, const std::vector<T>& values)
        : HostTensor(std::move(dims), dtype, values.size() * sizeof(T)) {
        if (!values.empty()) std::memcpy(buf.data(), values.data(), buf.size());
    }
    // A copy would point at the original's storage; a move keeps the buffer.
    HostTensor(const HostTensor&) = delete;
    HostTensor(HostTensor&&) = default;

    template <class T>
    std::vector<T> as() const {
        std::vector<T> v(buf.size() / sizeof(T));
        if (!v.empty()) std::memcpy(v.data(), buf.data(), v.size() * sizeof(T));
        return v;
    }
};

// A runtime tensor record over caller storage, for calling kernels directly; a pack above 1
// makes each stored element `pack` values wide.
inline zvela::Tensor tensor_over(void* data, std::vector<uint32_t> dims, uint32_t dtype,
                                 uint8_t aligned = 0, uint8_t pack = 1, uint8_t layout = 0) {
    return record(std::move(dims), dtype, pack, aligned, layout, data);
}

inline zvela::TensorDesc desc(std::vector<uint32_t> dims, uint32_t dtype = ZVELA_FLOAT32) {
    zvela::TensorDesc d{};
    d.shape = shape_of(dims);
    d.dtype = dtype;
    return d;
}

class OpHarness {
  public:
    explicit OpHarness(const std::string& type, Bytes attrs = {}) : attrs_(std::move(attrs)) {
        auto it = zvela::operator_registry().find(type);
        if (it != zvela::operator_registry().end()) op_.reset(it->second->Create());
    }
    ~OpHarness() {
        if (op_) op_->release();
    }
    zvela::zOperatorAPI* op() const { return op_.get(); }

    int init(int n_in, int n_out) {
        node_ = node(n_in, n_out);
        return op_->init(&node_, nullptr, n_in + n_out, nullptr);
    }
    int infer(std::vector<zvela::TensorDesc*> in, std::vector<zvela::TensorDesc*> out) {
        return op_->infer_shape(in.data(), static_cast<int>(in.size()), out.data(),
                                static_cast<int>(out.size()), nullptr);
    }
    int forward(std::vector<HostTensor*> in, std::vector<HostTensor*> out) {
        std::vector<zvela::Tensor*> io;
        for (HostTensor* h : in) io.push_back(&h->t);
        for (HostTensor* h : out) io.push_back(&h->t);
        node_ = node(static_cast<int>(in.size()), static_cast<int>(out.size()));
        return op_->forward(&node_, io.data(), static_cast<int>(io.size()), nullptr, 0);
    }

  private:
    zvela::NodeDesc node(int n_in, int n_out) const {
        zvela::NodeDesc d{};
        d.attrs = attrs_.empty() ? nullptr : attrs_.data();
        d.attr_size = static_cast<uint32_t>(attrs_.size());
        d.n_in = static_cast<uint16_t>(n_in);
        d.n_out = static_cast<uint16_t>(n_out);
        return d;
    }
    Bytes attrs_;
    zvela::NodeDesc node_{};
    std::unique_ptr<zvela::zOperatorAPI> op_;
};

}  // namespace zvt
