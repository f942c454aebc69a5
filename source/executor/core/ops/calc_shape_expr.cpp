/*
 * Evaluates small integer shape expressions, one node at a time. calc_shape_make_node turns each
 * record into an operation object, and calc_shape_run visits these in stored order, gathers their
 * arguments, calls compute and files the result under the node's output name. A node therefore has
 * to come after the nodes whose results it reads. Node results are 64-bit, and only the final one
 * is narrowed to int32. A value keeps its shape apart from its elements and the two can disagree,
 * so operations compare the shape's count with what is held. A null result ends the run.
 */
#include "ops/calc_shape_expr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "ops/slice_range.h"

namespace zvela {

// ---- values ----

namespace {

// Bytes per element, or 0 for a type with no known size. A value of such a type holds nothing, so
// every get and set on it fails. The range test comes before the unsigned cast, which would turn
// -1 into a huge type number.
size_t value_element_size(int32_t dtype) {
    if (dtype == kCalcShapeResultType) return 8;
    return dtype > 0 && dtype <= 11 ? dtype_size(static_cast<uint32_t>(dtype)) : 0;
}

// An empty list gets dims[0] = 0 and so a count of 0; rank 0 would instead count as one element.
ShapeBlock shape_1d(size_t n) {
    ShapeBlock s{};
    s.rank = 1;
    s.dims[0] = static_cast<uint32_t>(n);
    return s;
}

// Two's complement arithmetic that wraps instead of overflowing.
int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// The second parameter is unused and only makes the signature fit the unary template.
int64_t wrap_neg(int64_t a, int64_t) { return int64_t(0 - uint64_t(a)); }
int64_t equal(int64_t a, int64_t b) { return a == b; }

// Repeated multiplication, by squaring so that a huge exponent still ends.
int64_t wrap_pow(int64_t a, int64_t e) {
    // Zero and negative exponents both give 1, whatever the base.
    if (e < 1) return 1;
    uint64_t result = 1, base = uint64_t(a);
    // For a = 3, e = 5 (binary 101): result becomes 3, base goes 9 then 81, and the last bit gives
    // 3 * 81 = 243. A positive int64 needs at most 63 rounds.
    for (uint64_t n = uint64_t(e); n; n >>= 1) {
        if (n & 1) result *= base;
        base *= base;
    }
    return int64_t(result);
}

int64_t trunc_div(int64_t a, int64_t b) {
    // Division by zero yields 0 and lets the evaluation continue; the hardware division would trap
    // or be undefined.
    if (b == 0) return 0;
    if (b == -1) return int64_t(0 - uint64_t(a));  // INT64_MIN / -1 stays INT64_MIN
    return a / b;
}

// int64 -> double -> int64, truncating; the one double above INT64_MAX saturates as the
// hardware conversion does.
int64_t through_double(int64_t a, int64_t) {
    // Beyond 2^53 a double cannot hold each integer, so 9007199254740993 comes back as
    // 9007199254740992.
    const double d = static_cast<double>(a);
    // INT64_MAX itself rounds up to 2^63 as a double, and casting that back to int64 would be
    // undefined.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(d);
}

}  // namespace

// The number of elements comes from elems and is not compared with the shape, which lets ShapeOP
// store 2 elements under a shape that names 6.
CalcShapeValue CalcShapeValue::of_int64(std::vector<int64_t> elems, const ShapeBlock& shape) {
    return copy_of(elems.data(), elems.size(), kCalcShapeResultType, shape);
}

CalcShapeValue CalcShapeValue::copy_of(const void* src, size_t count, int32_t dtype,
                                       const ShapeBlock& shape) {
    CalcShapeValue v;
    v.shape = shape;
    v.dtype = dtype;
    // The byte size follows count and the element width, never the shape. With nothing to copy the
    // memcpy is skipped, so src may be null for an empty list.
    v.data_.resize(count * value_element_size(dtype));
    if (!v.data_.empty()) std::memcpy(v.data_.data(), src, v.data_.size());
    return v;
}

bool CalcShapeValue::of_input_shape(const ShapeBlock& input, CalcShapeValue* out) {
    // Has to precede the loop, which writes one entry of a fixed array per dimension.
    if (input.rank > static_cast<uint32_t>(kMaxRank)) return false;
    int32_t dims[kMaxRank];
    for (uint32_t i = 0; i < input.rank; ++i) dims[i] = static_cast<int32_t>(input.dims[i]);
    ShapeBlock s{};
    s.rank = 2;
    // An input of shape [4, 8, 16] becomes the elements 4, 8, 16 under shape [1, 3].
    s.dims[0] = 1;
    s.dims[1] = input.rank;
    *out = copy_of(dims, input.rank, kInt32, s);
    return true;
}

// The product wraps at 32 bits: 65536 x 65536 counts as 0. Callers compare it with held() or read
// through get, which checks each index.
uint32_t CalcShapeValue::count() const {
    uint32_t n = 1;
    // The second bound keeps the loop inside dims even when the rank field is larger than the
    // array.
    for (uint32_t i = 0; i < shape.rank && i < static_cast<uint32_t>(kMaxRank); ++i)
        n *= shape.dims[i];
    return n;
}

size_t CalcShapeValue::held() const {
    const size_t w = value_element_size(dtype);
    // A type of width 0 would otherwise divide by zero.
    return w ? data_.size() / w : 0;
}

bool CalcShapeValue::get(size_t i, int64_t* v) const {
    // Covers unsized types too, since held() is 0 for them, so the pointer below is formed only
    // for an element that exists.
    if (i >= held()) return false;
    const uint8_t* p = data_.data() + i * value_element_size(dtype);
    switch (dtype) {
        case kCalcShapeResultType:
        case kInt64:
            // memcpy because the elements sit in a byte buffer, which is not read through a wider
            // pointer type.
            std::memcpy(v, p, 8);
            return true;
        case kInt32: {
            int32_t x;
            std::memcpy(&x, p, 4);
            *v = x;
            return true;
        }
        // NaN fails the comparisons below and is refused along with the out-of-range floats; -2.7
        // reads as -2.
        case kFloat32: {
            float f;
            std::memcpy(&f, p, 4);
            // Truncated toward zero; a float outside the 64-bit range has no integer reading.
            if (!(f > -9223372036854775808.0f && f < 9223372036854775808.0f)) return false;
            *v = static_cast<int64_t>(f);
            return true;
        }
        default:
            return false;
    }
}

// Writes integer types only: a float element stays as it was and the answer is false. An int32
// element keeps the low 32 bits of v.
bool CalcShapeValue::set(size_t i, int64_t v) {
    if (i >= held()) return false;
    uint8_t* p = data_.data() + i * value_element_size(dtype);
    if (dtype == kCalcShapeResultType || dtype == kInt64) {
        std::memcpy(p, &v, 8);
        return true;
    }
    if (dtype == kInt32) {
        const int32_t x = static_cast<int32_t>(v);
        std::memcpy(p, &x, 4);
        return true;
    }
    return false;
}

// Reads as many elements as the shape names and ignores further held ones. When an element is
// unreadable, out has already been resized and may be partly filled.
bool calc_shape_get_int64s(const CalcShapeValue& value, std::vector<int64_t>* out) {
    // Multiplied in 64 bits, so 65536 x 65536 is 4294967296 here and fails the test against
    // held(), where count() would wrap to 0.
    uint64_t n = 1;
    for (uint32_t i = 0; i < value.shape.rank && i < static_cast<uint32_t>(kMaxRank); ++i)
        n *= value.shape.dims[i];
    // Tested before the resize, so that a shape naming far more than is held cannot cause a large
    // allocation.
    if (n > value.held()) return false;
    out->resize(n);
    for (size_t i = 0; i < n; ++i)
        if (!value.get(i, &(*out)[i])) return false;
    return true;
}

// Narrowing keeps the low 32 bits, so 4294967297 becomes 1. If the wide read fails, out is left
// untouched.
bool calc_shape_get_ints(const CalcShapeValue& value, std::vector<int32_t>* out) {
    std::vector<int64_t> wide;
    if (!calc_shape_get_int64s(value, &wide)) return false;
    out->resize(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) (*out)[i] = static_cast<int32_t>(wide[i]);
    return true;
}

// ---- node operations ----

namespace {

using Args = std::vector<CalcShapeValue*>;
using Result = std::unique_ptr<CalcShapeValue>;

Result make_result(std::vector<int64_t> elems, const ShapeBlock& shape) {
    return Result(new CalcShapeValue(CalcShapeValue::of_int64(std::move(elems), shape)));
}

// A rank-1 result of the elements given.
Result as_list(std::vector<int64_t> elems) {
    // The size must be taken before elems is moved from.
    const ShapeBlock s = shape_1d(elems.size());
    return make_result(std::move(elems), s);
}

// Argument i, or null when the node has fewer arguments or the name was never produced.
const CalcShapeValue* arg(const Args& args, size_t i) {
    return i < args.size() ? args[i] : nullptr;
}

// The first `n` elements, each checked; copies keep as many as both the shape and the value give.
bool read_all(const CalcShapeValue& v, size_t n, std::vector<int64_t>* out) {
    // n can come straight from a shape, up to 2^32 - 1, so it is checked before memory is reserved
    // for it.
    if (n > v.held()) return false;
    out->resize(n);
    for (size_t i = 0; i < n; ++i)
        if (!v.get(i, &(*out)[i])) return false;
    return true;
}

// Accepts a value that holds fewer elements than its shape names, and passes the shortage on: the
// copy fails only when a later node reads past what is held.
Result copy_with_shape(const CalcShapeValue& a, const ShapeBlock& shape) {
    std::vector<int64_t> e;
    // A Shape result for [2, 3, 4] counts 24 but holds 3, so 3 elements are copied.
    const size_t n = std::min<size_t>(a.count(), a.held());
    if (!read_all(a, n, &e)) return nullptr;
    return make_result(std::move(e), shape);
}

}  // namespace

// Input widens the operator's int32 dimensions; Cast converts nothing. Both copy a.
class CopyOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        // get widens each element to 64 bits, so the copy has the result type whatever the type of
        // a. An element that get refuses fails the node.
        return a ? copy_with_shape(*a, a->shape) : nullptr;
    }
};
using InputOP = CopyOP;
using CastOP = CopyOP;

// Nodes that carry an attribute list: "value" for the constants, "axes" for (Un)Squeeze.
template <class T>
class ListOP : public OPBase {
  public:
    // The list is decoded once, when the node is built, and reused by each run.
    ListOP(const CalcShapeNodeRecord& r, std::vector<T> list) : OPBase(r), list_(std::move(list)) {}

  protected:
    std::vector<T> list_;
};

class ConstantOP final : public ListOP<int64_t> {
  public:
    using ListOP::ListOP;
    // as_list receives a copy, so list_ survives for the next run. The result has rank 1 whatever
    // shape the attribute had.
    Result compute(const Args&) override { return as_list(list_); }
};

// f(a[i], b[i]) for i below count(a), shape of a.
template <int64_t (*F)(int64_t, int64_t)>
Result binary(const Args& args) {
    // There is no broadcasting: a sets the number of elements. A longer b has its tail ignored,
    // and a shorter one fails the node, as when a has 3 elements and b has 1.
    const CalcShapeValue* a = arg(args, 0);
    const CalcShapeValue* b = arg(args, 1);
    // A count beyond the held elements would fail at the first read past them.
    if (!a || !b || a->count() > a->held()) return nullptr;
    std::vector<int64_t> e(a->count());
    for (size_t i = 0; i < e.size(); ++i) {
        int64_t x, y;
        if (!a->get(i, &x) || !b->get(i, &y)) return nullptr;
        e[i] = F(x, y);
    }
    return make_result(std::move(e), a->shape);
}

template <int64_t (*F)(int64_t, int64_t)>
class BinaryOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override { return binary<F>(args); }
};
using AddOP = BinaryOP<wrap_add>;
using SubOP = BinaryOP<wrap_sub>;
using MulOP = BinaryOP<wrap_mul>;
using DivOP = BinaryOP<trunc_div>;

// f(a[i]) for i below count(a), shape of a; Pow passes its exponent along.
template <int64_t (*F)(int64_t, int64_t)>
Result unary(const Args& args, int64_t extra) {
    const CalcShapeValue* a = arg(args, 0);
    std::vector<int64_t> e;
    // Stricter than copy_with_shape: a count above the held elements fails the node. Neg of a
    // Shape result for [2, 3, 4] is refused, while Cast of it succeeds.
    if (!a || !read_all(*a, a->count(), &e)) return nullptr;
    for (int64_t& x : e) x = F(x, extra);
    return make_result(std::move(e), a->shape);
}

template <int64_t (*F)(int64_t, int64_t)>
class UnaryOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override { return unary<F>(args, 0); }
};
using NegOP = UnaryOP<wrap_neg>;
using FloorOP = UnaryOP<through_double>;

class PowOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        const CalcShapeValue* b = arg(args, 1);
        int64_t e;
        // Only the first element of the exponent is used, for all elements of a; an empty exponent
        // fails the node. A missing base is caught by unary.
        if (!b || !b->get(0, &e)) return nullptr;
        return unary<wrap_pow>(args, e);
    }
};

class EqualOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        Result r = binary<equal>(args);
        // The number of elements follows the first argument, the shape the second. A non-null
        // result proves that args[1] exists, so indexing it is valid here.
        if (r) r->shape = args[1]->shape;
        return r;
    }
};

class WhereOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        const CalcShapeValue* b = arg(args, 1);
        const CalcShapeValue* c = arg(args, 2);
        // The condition sets how many elements are built, while the result takes the shape of b.
        if (!a || !b || !c || a->count() > a->held()) return nullptr;
        std::vector<int64_t> e(a->count());
        for (size_t i = 0; i < e.size(); ++i) {
            int64_t cond;
            // Only the chosen side is read, so the other may be shorter. Condition {1, 0} with {5,
            // 6} and {7, 8} gives {5, 8}.
            if (!a->get(i, &cond) || !(cond ? b : c)->get(i, &e[i])) return nullptr;
        }
        return make_result(std::move(e), b->shape);
    }
};

class ReduceProdOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        std::vector<int64_t> e;
        if (!a || !read_all(*a, a->count(), &e)) return nullptr;
        // Starting from 1 makes the product of an empty value 1. All elements are multiplied
        // together into a single one of shape [1].
        int64_t p = 1;
        for (int64_t x : e) p = wrap_mul(p, x);
        return make_result({p}, shape_1d(1));
    }
};

class ConcatOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        std::vector<int64_t> e;
        for (const CalcShapeValue* a : args) {
            // e never exceeds the cap, so the subtraction cannot wrap. Testing each argument
            // before it is copied stops growth by repeated self-concatenation.
            if (!a || a->count() > kCalcShapeMaxElements - e.size()) return nullptr;
            for (size_t i = 0; i < a->count(); ++i) {
                int64_t x;
                if (!a->get(i, &x)) return nullptr;
                e.push_back(x);
            }
        }
        // Argument shapes are dropped: values of shape [1, 3] and [1] join into one of shape [4].
        // No arguments give an empty list.
        return as_list(std::move(e));
    }
};

class GatherOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        // Not const, unlike the other operands, because negative indices are rewritten in place.
        CalcShapeValue* b = args.size() > 1 ? args[1] : nullptr;
        if (!a || !b || b->count() > b->held()) return nullptr;
        std::vector<int64_t> e(b->count());
        for (size_t i = 0; i < e.size(); ++i) {
            int64_t idx;
            if (!b->get(i, &idx)) return nullptr;
            if (idx < 0) {
                // The adjusted index is written back: later readers of b see it.
                idx += a->count();
                // With 4 elements in a, -1 is stored as 3. The lookup below uses the local idx, so
                // it does not depend on this write succeeding.
                b->set(i, idx);
            }
            // -5 against 4 elements is still -1 after the adjustment and is refused before the
            // cast could make it huge. The upper limit is the number of elements held, checked by
            // get.
            if (idx < 0 || !a->get(static_cast<size_t>(idx), &e[i])) return nullptr;
        }
        return as_list(std::move(e));
    }
};

class SliceOP final : public OPBase {
  public:
    using OPBase::OPBase;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        const CalcShapeValue* b = arg(args, 1);
        const CalcShapeValue* c = arg(args, 2);
        int64_t start, end;
        if (!a || !b || !c || !b->get(0, &start) || !c->get(0, &end)) return nullptr;
        // Signed 64-bit, so that end + n can go below zero and be clamped: for n = 4, an end of -1
        // becomes 3 and -9 becomes 0.
        const int64_t n = a->count();
        // Expressions count a negative end from the back (-1 is n - 1), where the Slice operator
        // reads it as the end of the axis; past that the one slice reading applies.
        if (end < 0) end = std::max<int64_t>(end + n, 0);
        SliceRange r;
        slice_range(n, start, end, 1, &r);
        // The range was computed from the shape's count, so it may reach past the elements held;
        // this is tested before the output is allocated.
        if (r.start + static_cast<int64_t>(r.rows) > int64_t(a->held())) return nullptr;
        std::vector<int64_t> e(r.rows);
        for (size_t i = 0; i < e.size(); ++i)
            if (!a->get(static_cast<size_t>(r.start) + i, &e[i])) return nullptr;
        return as_list(std::move(e));
    }
};

class ShapeOP final : public OPBase {
  public:
    using OPBase::OPBase;
    // The dimensions as elements while the result keeps a's shape: a ConstantOfShape of it then
    // builds a value shaped like a, which stored expressions rely on.
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        if (!a) return nullptr;
        // For a of shape [2, 3] the result holds 2 and 3 while count() says 6. The elements of a
        // are not read.
        std::vector<int64_t> e(a->shape.dims, a->shape.dims + a->shape.rank);
        return make_result(std::move(e), a->shape);
    }
};

class ConstantOfShapeOP final : public ListOP<int64_t> {
  public:
    using ListOP::ListOP;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        // The elements of a are ignored; its shape alone decides the size, so the cap is applied
        // before anything is allocated.
        if (!a || a->count() > kCalcShapeMaxElements) return nullptr;
        // An empty "value" list is acceptable only when there is nothing to fill.
        if (a->count() > 0 && list_.empty()) return nullptr;
        // Only the first list entry is used. After a Shape node on [2, 3] this yields 6 copies of
        // it under shape [2, 3].
        return make_result(std::vector<int64_t>(a->count(), a->count() ? list_[0] : 0), a->shape);
    }
};

// A copy of a's elements under an edited dimension list (at most 7 entries).
Result with_dims(const CalcShapeValue& a, const std::vector<uint32_t>& dims) {
    // The copy below has no bound of its own. Callers must keep dims within the array: Squeeze
    // only removes entries and UnSqueeze checks the rank before each insertion.
    ShapeBlock s{};
    s.rank = static_cast<uint32_t>(dims.size());
    std::copy(dims.begin(), dims.end(), s.dims);
    return copy_with_shape(a, s);
}

class SqueezeOP final : public ListOP<int32_t> {
  public:
    using ListOP::ListOP;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        if (!a) return nullptr;
        std::vector<uint32_t> dims(a->shape.dims, a->shape.dims + a->shape.rank);
        if (list_.empty()) {
            // [1, 3, 1] becomes [3]. A shape of ones only becomes rank 0, which still counts as
            // one element.
            dims.erase(std::remove(dims.begin(), dims.end(), 1u), dims.end());
        } else {
            // Axes are positions in a's shape, ascending: each removal shifts the later ones.
            for (size_t k = 0; k < list_.size(); ++k) {
                // Axes 0 and 2 on [1, 3, 1]: the first removal leaves [3, 1], then 2 - 1 = 1
                // removes the last entry and leaves [3].
                const int64_t pos = int64_t(list_[k]) - int64_t(k);
                if (pos < 0 || pos >= int64_t(dims.size())) return nullptr;
                // A dimension other than 1 ends the loop without failing: earlier removals stay
                // and later axes are not looked at. Axes 1, 2 on [1, 3, 1] change nothing.
                if (dims[pos] != 1) break;
                dims.erase(dims.begin() + pos);
            }
        }
        return with_dims(*a, dims);
    }
};

class UnSqueezeOP final : public ListOP<int32_t> {
  public:
    using ListOP::ListOP;
    Result compute(const Args& args) override {
        const CalcShapeValue* a = arg(args, 0);
        if (!a) return nullptr;
        if (list_.empty()) {
            std::puts("unsqueeze indice is error");
            // Missing axes do not fail the node; the value passes through with its shape
            // unchanged.
            return copy_with_shape(*a, a->shape);
        }
        std::vector<uint32_t> dims(a->shape.dims, a->shape.dims + a->shape.rank);
        for (size_t k = 0; k < list_.size(); ++k) {
            // Axes are positions in a's own shape, moved along by the ones already inserted. Axes
            // 0 and 1 on [3, 4] give [1, 3, 4], then position 2 gives [1, 3, 1, 4].
            const int64_t pos = int64_t(list_[k]) + int64_t(k);
            // A position equal to the size appends at the end. The rank test must come before the
            // insertion, since with_dims copies into a fixed array.
            if (pos < 0 || pos > int64_t(dims.size()) || dims.size() >= size_t(kMaxRank))
                return nullptr;
            dims.insert(dims.begin() + pos, 1u);
        }
        return with_dims(*a, dims);
    }
};

namespace {

// The named attribute as a list, refused when absent or unreadable.
template <class T>
bool list_attribute(const CalcShapeNodeRecord& r, const char* name, std::vector<T>* out) {
    auto it = r.attributes.find(name);
    bool ok = it != r.attributes.end();
    if (ok) {
        // Resolved at compile time, because each reader accepts only one element type and the
        // other call would not compile.
        if constexpr (sizeof(T) == 8)
            ok = calc_shape_get_int64s(it->second, out);
        else
            ok = calc_shape_get_ints(it->second, out);
    }
    if (!ok) ZV_ERROR("CalcShape: node {} needs a readable \"{}\" attribute", r.output, name);
    return ok;
}

}  // namespace

// Attributes are decoded here, so an absent or unreadable list is reported while the graph is
// built and not during a run. On failure *node is left as it was.
int calc_shape_make_node(const CalcShapeNodeRecord& r, std::unique_ptr<OPBase>* node) {
    std::vector<int64_t> value;
    std::vector<int32_t> axes;
    switch (r.op) {
        case kCsConstant:
            if (!list_attribute(r, "value", &value)) return ZVELA_BAD_ARGUMENT;
            node->reset(new ConstantOP(r, std::move(value)));
            break;
        case kCsConstantOfShape:
            if (!list_attribute(r, "value", &value)) return ZVELA_BAD_ARGUMENT;
            node->reset(new ConstantOfShapeOP(r, std::move(value)));
            break;
        case kCsSqueeze:
            if (!list_attribute(r, "axes", &axes)) return ZVELA_BAD_ARGUMENT;
            node->reset(new SqueezeOP(r, std::move(axes)));
            break;
        case kCsUnsqueeze:
            if (!list_attribute(r, "axes", &axes)) return ZVELA_BAD_ARGUMENT;
            node->reset(new UnSqueezeOP(r, std::move(axes)));
            break;
        case kCsGather:
            node->reset(new GatherOP(r));
            break;
        case kCsShape:
            node->reset(new ShapeOP(r));
            break;
        case kCsCast:
            node->reset(new CastOP(r));
            break;
        case kCsAdd:
            node->reset(new AddOP(r));
            break;
        case kCsSub:
            node->reset(new SubOP(r));
            break;
        case kCsMul:
            node->reset(new MulOP(r));
            break;
        case kCsDiv:
            node->reset(new DivOP(r));
            break;
        // Builds the same class as Cast. What sets an input node apart is r.op, which
        // calc_shape_run tests to resolve its argument names as indices.
        case kCsInput:
            node->reset(new InputOP(r));
            break;
        case kCsSlice:
            node->reset(new SliceOP(r));
            break;
        case kCsConcat:
            node->reset(new ConcatOP(r));
            break;
        case kCsFloor:
            node->reset(new FloorOP(r));
            break;
        case kCsWhere:
            node->reset(new WhereOP(r));
            break;
        case kCsEqual:
            node->reset(new EqualOP(r));
            break;
        case kCsNeg:
            node->reset(new NegOP(r));
            break;
        case kCsReduceProd:
            node->reset(new ReduceProdOP(r));
            break;
        case kCsPow:
            node->reset(new PowOP(r));
            break;
        // Also reached by records still marked kCsNoOp, whose text had no recognised "opType".
        default:
            std::puts("not support op type");
            ZV_ERROR("CalcShape: expression node {} has no known operation", r.output);
            return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

// ---- evaluation ----

bool calc_shape_run(const CalcShapeGraph& graph, const std::vector<CalcShapeValue>& inputs,
                    std::vector<int32_t>* result) {
    // Cleared first, so each failing return leaves an empty result.
    result->clear();
    // The map below holds bare pointers, so results must stay alive until the end of the run, even
    // one whose name a later node takes over.
    std::vector<std::unique_ptr<CalcShapeValue>> owned;  // this run's results
    std::unordered_map<std::string, CalcShapeValue*> values;
    Args args;
    for (const std::unique_ptr<OPBase>& node : graph.nodes) {
        const CalcShapeNodeRecord& r = node->record();
        args.clear();
        for (const std::string& name : r.inputs) {
            if (r.op == kCsInput) {
                // An input node names its argument by decimal position: "1" selects inputs[1].
                const long idx = std::strtol(name.c_str(), nullptr, 10);
                if (idx < 0 || static_cast<size_t>(idx) >= inputs.size()) {
                    ZV_ERROR("CalcShape: input index {} of node {} outside the {} inputs", name,
                             r.output, inputs.size());
                    return false;
                }
                // Input nodes only read the operator's values.
                args.push_back(const_cast<CalcShapeValue*>(&inputs[static_cast<size_t>(idx)]));
            } else {
                auto it = values.find(name);
                // An unknown name is not an error yet. The node gets null and fails in compute if
                // it needs that argument.
                args.push_back(it != values.end() ? it->second : nullptr);
            }
        }
        // Arguments of non-input nodes point into this run's own results, so the index rewriting
        // in GatherOP cannot reach the caller's inputs.
        std::unique_ptr<CalcShapeValue> v = node->compute(args);
        if (!v) {
            ZV_ERROR("CalcShape: expression node {} cannot be evaluated on its arguments",
                     r.output);
            return false;
        }
        // Filed only after compute, so a node cannot see its own result. A repeated output name
        // replaces the earlier entry for the nodes that follow.
        values[r.output] = v.get();
        owned.push_back(std::move(v));
    }
    auto it = values.find(graph.output);
    if (it == values.end()) {
        ZV_ERROR("CalcShape: no node produces the result {}", graph.output);
        return false;
    }
    const CalcShapeValue& out = *it->second;
    const int32_t n = static_cast<int32_t>(out.count());
    // A result with no elements is a success and leaves the output empty.
    if (n <= 0) return true;
    result->resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        int64_t x;
        if (!out.get(static_cast<size_t>(i), &x)) {
            ZV_ERROR("CalcShape: result {} names {} elements and holds {}", graph.output, n,
                     out.held());
            // Drops the elements already converted, so the caller never sees a partial shape.
            result->clear();
            return false;
        }
        (*result)[static_cast<size_t>(i)] = static_cast<int32_t>(x);
    }
    return true;
}

}  // namespace zvela
