#include "trelkit/trel25/xml/value.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::xml {

namespace timex = ::zt::platform::timex;

bool IsTimeType(const TypeDescription& t) { return &t == &timeType; }

// ---- Block cache -----------------------------------------------------------------------------

namespace {

// Freed blocks of the small sizes that record slots and reference boxes take, kept per task for
// the next ones: a decoded answer builds and later drops hundreds of thousands of them. Blocks
// are ordinary heap blocks (a block freed on another task joins that task's cache), and a cache
// holds at most kMaxCached bytes; the rest goes back to the heap.
class BlockCache {
 public:
  static constexpr size_t kGrain = 16;
  static constexpr size_t kClasses = 32;  // 16 to 512 bytes
  static constexpr size_t kMaxCached = size_t{16} << 20;

  ~BlockCache() {
    for (FreeBlock*& head : free_) {
      while (head != nullptr) {
        FreeBlock* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
  }

  void* Allocate(size_t n) {
    const size_t c = classOf(n);
    if (c >= kClasses) return ::operator new(n);
    if (FreeBlock* b = free_[c]) {
      free_[c] = b->next;
      cached_ -= (c + 1) * kGrain;
      return b;
    }
    return ::operator new((c + 1) * kGrain);
  }

  void Free(void* p, size_t n) noexcept {
    const size_t c = classOf(n);
    const size_t size = (c + 1) * kGrain;
    if (c >= kClasses || cached_ + size > kMaxCached) {
      ::operator delete(p);
      return;
    }
    auto* b = static_cast<FreeBlock*>(p);
    b->next = free_[c];
    free_[c] = b;
    cached_ += size;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static size_t classOf(size_t n) { return n == 0 ? 0 : (n - 1) / kGrain; }
  FreeBlock* free_[kClasses] = {};
  size_t cached_ = 0;
};

BlockCache& blocks() {
  thread_local BlockCache cache;
  return cache;
}

// The allocator of reference boxes (allocate_shared).
template <class T>
struct CachedAllocator {
  using value_type = T;
  CachedAllocator() = default;
  template <class U>
  CachedAllocator(const CachedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(blocks().Allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { blocks().Free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const CachedAllocator<U>&) const {
    return true;
  }
};

std::shared_ptr<Value> box(Value&& v) { return std::allocate_shared<Value>(CachedAllocator<Value>(), std::move(v)); }

}  // namespace

// ---- Record slots ----------------------------------------------------------------------------

RecordSlots::RecordSlots(const TypeDescription& record) : n_(record.fields.size()) {
  if (n_ == 0) return;
  p_ = static_cast<Value*>(blocks().Allocate(n_ * sizeof(Value)));
  size_t i = 0;
  try {
    for (; i < n_; ++i) new (p_ + i) Value(Value::Zero(*record.fields[i].type));
  } catch (...) {
    n_ = i;
    release();
    throw;
  }
}

RecordSlots::RecordSlots(const RecordSlots& o) : n_(o.n_) {
  if (n_ == 0) return;
  p_ = static_cast<Value*>(blocks().Allocate(n_ * sizeof(Value)));
  size_t i = 0;
  try {
    for (; i < n_; ++i) new (p_ + i) Value(o.p_[i]);
  } catch (...) {
    n_ = i;
    release();
    throw;
  }
}

RecordSlots& RecordSlots::operator=(const RecordSlots& o) {
  if (this != &o) *this = RecordSlots(o);
  return *this;
}

RecordSlots& RecordSlots::operator=(RecordSlots&& o) noexcept {
  if (this != &o) {
    release();
    p_ = std::exchange(o.p_, nullptr);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

RecordSlots::~RecordSlots() { release(); }

void RecordSlots::release() noexcept {
  if (p_ == nullptr) return;
  for (size_t i = n_; i-- > 0;) p_[i].~Value();
  blocks().Free(p_, n_ * sizeof(Value));
  p_ = nullptr;
  n_ = 0;
}

const std::string& Value::emptyStr() {
  static const std::string empty;
  return empty;
}

const std::vector<Value>& Value::emptyItems() {
  static const std::vector<Value> empty;
  return empty;
}

const Value& Value::noValue() {
  static const Value none;
  return none;
}

// Each payload is made in place (no empty payload first).
Value Value::Zero(const TypeDescription& t) {
  switch (t.kind) {
    case Kind::kBool:
      return Value(t, std::in_place_type<bool>, false);
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kInt:
      return Value(t, std::in_place_type<int64_t>, 0);
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kUint:
    case Kind::kUintptr:
      return Value(t, std::in_place_type<uint64_t>, 0u);
    case Kind::kFloat32:
    case Kind::kFloat64:
      return Value(t, std::in_place_type<double>, 0.0);
    case Kind::kString:
      return Value(t, std::in_place_type<std::string>);
    case Kind::kSlice:
      if (IsBytesType(t)) return Value(t, std::in_place_type<std::string>);
      return Value(t, std::in_place_type<std::vector<Value>>);
    case Kind::kArray: {
      if (t.elem != nullptr && t.elem->kind == Kind::kUint8) {
        return Value(t, std::in_place_type<std::string>, t.array_len, '\0');
      }
      Value v(t, std::in_place_type<std::vector<Value>>);
      auto& items = std::get<std::vector<Value>>(v.data_);
      items.reserve(t.array_len);
      for (size_t i = 0; i < t.array_len; ++i) items.push_back(Zero(*t.elem));
      return v;
    }
    case Kind::kStruct:
      if (IsTimeType(t)) return Value(t, std::in_place_type<std::optional<timex::ZonedTime>>);
      return Value(t, std::in_place_type<RecordSlots>, t);
    case Kind::kPtr:
    case Kind::kInterface:
      return Value(t, std::in_place_type<std::shared_ptr<Value>>);
    default:
      // Maps, complex numbers, functions and queues carry no payload in this codec.
      return Value(t, std::in_place_type<std::monostate>);
  }
}

Value Value::NewPtr(const TypeDescription& ptr) {
  Value v = Zero(ptr);
  v.Fill();
  return v;
}

Value Value::OfBool(const TypeDescription& t, bool b) {
  Value v = Zero(t);
  v.SetBool(b);
  return v;
}
Value Value::OfInt(const TypeDescription& t, int64_t i) {
  Value v = Zero(t);
  v.SetInt(i);
  return v;
}
Value Value::OfUint(const TypeDescription& t, uint64_t u) {
  Value v = Zero(t);
  v.SetUint(u);
  return v;
}
Value Value::OfFloat(const TypeDescription& t, double f) {
  Value v = Zero(t);
  v.SetFloat(f);
  return v;
}
Value Value::OfStr(const TypeDescription& t, std::string s) {
  Value v = Zero(t);
  v.SetStr(std::move(s));
  return v;
}
Value Value::OfTime(const TypeDescription& t, const timex::ZonedTime& zt) {
  Value v = Zero(t);
  v.SetTime(zt);
  return v;
}

void Value::SetInt(int64_t i) {
  switch (type_->kind) {
    case Kind::kInt8:
      i = static_cast<int8_t>(i);
      break;
    case Kind::kInt16:
      i = static_cast<int16_t>(i);
      break;
    case Kind::kInt32:
      i = static_cast<int32_t>(i);
      break;
    default:
      break;
  }
  data_ = i;
}

void Value::SetUint(uint64_t u) {
  switch (type_->kind) {
    case Kind::kUint8:
      u = static_cast<uint8_t>(u);
      break;
    case Kind::kUint16:
      u = static_cast<uint16_t>(u);
      break;
    case Kind::kUint32:
      u = static_cast<uint32_t>(u);
      break;
    default:
      break;
  }
  data_ = u;
}

void Value::SetFloat(double f) {
  if (type_->kind == Kind::kFloat32) f = static_cast<double>(static_cast<float>(f));
  data_ = f;
}

std::vector<Value>& Value::MutableItems() {
  if (auto* slots = std::get_if<RecordSlots>(&data_)) {
    std::vector<Value> items;
    items.reserve(slots->size());
    for (size_t i = 0; i < slots->size(); ++i) items.push_back(std::move((*slots)[i]));
    data_ = std::move(items);
  }
  return std::get<std::vector<Value>>(data_);
}

Value& Value::AppendZero() {
  auto& items = MutableItems();
  // Decoded lists grow one item at a time; skip the smallest growth steps.
  if (items.capacity() == 0) items.reserve(4);
  items.push_back(Zero(*type_->elem));
  return items.back();
}

std::optional<size_t> Value::FieldIndex(const TypeDescription& t, std::string_view name) {
  for (size_t i = 0; i < t.fields.size(); ++i) {
    if (t.fields[i].name == name) return i;
  }
  return std::nullopt;
}

const Value* Value::FieldByName(std::string_view name) const {
  if (type_ == nullptr || type_->kind != Kind::kStruct || !Consistent()) return nullptr;
  const std::optional<size_t> i = FieldIndex(*type_, name);
  return i ? &Field(*i) : nullptr;
}

Value* Value::FieldByName(std::string_view name) {
  return const_cast<Value*>(static_cast<const Value*>(this)->FieldByName(name));
}

void Value::SetElem(Value&& v) { data_ = box(std::move(v)); }

Value& Value::Fill() {
  auto& held = std::get<std::shared_ptr<Value>>(data_);
  if (!held) {
    if (type_->kind != Kind::kPtr || type_->elem == nullptr) {
      throw std::logic_error("Fill of a value that is not a reference: " + std::string(type_->display));
    }
    held = box(Zero(*type_->elem));
  }
  return *held;
}

Value Value::Clone() const {
  Value out;
  out.type_ = type_;
  if (const auto* held = std::get_if<std::shared_ptr<Value>>(&data_)) {
    if (*held) out.data_ = box((*held)->Clone());
    else out.data_ = std::shared_ptr<Value>();
    return out;
  }
  if (const auto* slots = std::get_if<RecordSlots>(&data_)) {
    RecordSlots& copy = out.data_.emplace<RecordSlots>(*slots);
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = (*slots)[i].Clone();
    return out;
  }
  if (const auto* items = std::get_if<std::vector<Value>>(&data_)) {
    std::vector<Value> copy;
    copy.reserve(items->size());
    for (const Value& i : *items) copy.push_back(i.Clone());
    out.data_ = std::move(copy);
    return out;
  }
  out.data_ = data_;
  return out;
}

bool Value::Consistent() const {
  if (type_ == nullptr) return false;
  const Kind k = type_->kind;
  if (k == Kind::kBool) return std::holds_alternative<bool>(data_);
  if (IsSignedKind(k)) return std::holds_alternative<int64_t>(data_);
  if (IsUnsignedKind(k)) return std::holds_alternative<uint64_t>(data_);
  if (IsFloatKind(k)) return std::holds_alternative<double>(data_);
  switch (k) {
    case Kind::kString:
      return std::holds_alternative<std::string>(data_);
    case Kind::kSlice:
    case Kind::kArray:
      if (type_->elem != nullptr && type_->elem->kind == Kind::kUint8) {
        return std::holds_alternative<std::string>(data_);
      }
      return std::holds_alternative<std::vector<Value>>(data_);
    case Kind::kStruct: {
      if (IsTimeType(*type_)) return std::holds_alternative<std::optional<timex::ZonedTime>>(data_);
      if (const auto* slots = std::get_if<RecordSlots>(&data_)) return slots->size() == type_->fields.size();
      const auto* items = std::get_if<std::vector<Value>>(&data_);
      return items != nullptr && items->size() == type_->fields.size();
    }
    case Kind::kPtr:
    case Kind::kInterface:
      return std::holds_alternative<std::shared_ptr<Value>>(data_);
    default:
      return true;
  }
}

// ---- The date-time record's text form ------------------------------------------------------

namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

Result<std::string> MarshalTimeText(const Value& v) {
  const auto& t = v.Time();
  if (!t) return std::string(kZeroTime);
  return timex::FormatRFC3339Nano(*t);
}

Status UnmarshalTimeText(Value& v, std::string_view text) {
  if (text == kZeroTime) {
    v.SetTime(std::nullopt);
    return {};
  }
  ZT_TRY(timex::ZonedTime t, timex::ParseRFC3339(text));
  v.SetTime(t);
  return {};
}

}  // namespace

const TypeHooks timeHooks{.MarshalText = MarshalTimeText, .UnmarshalText = UnmarshalTimeText};

}  // namespace zt::trelkit::trel25::xml
