#include "json/value.h"

#include <cmath>
#include <utility>

namespace tev::json {

Value::Value(double d) noexcept {
  if (std::isfinite(d)) {
    kind_ = Kind::F64;
    u_.d = d;
  } else {
    kind_ = Kind::Null;
  }
}

Value Value::long_integer(double d) noexcept {
  Value v(d);
  v.long_integer_ = v.kind_ == Kind::F64;
  return v;
}

Value::Value(std::string s) : kind_(Kind::String) { u_.s = new std::string(std::move(s)); }
Value::Value(std::string_view s) : kind_(Kind::String) { u_.s = new std::string(s); }
Value::Value(Array a) : kind_(Kind::Array) { u_.a = new Array(std::move(a)); }
Value::Value(Object o) : kind_(Kind::Object) { u_.o = new Object(std::move(o)); }

Value::Value(const Value& other) : kind_(Kind::Null) { copy_from(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    destroy();
    steal(copy);
  }
  return *this;
}

namespace {
bool is_container(const Value& v) { return v.is_array() || v.is_object(); }

// Shallow trees are freed by plain recursion (fast); past this depth the work list takes over.
constexpr int kRecursiveDestroyDepth = 64;
thread_local int destroy_depth = 0;
}  // namespace

// The slot of a container's first element; null for a leaf or an empty container.
Value* Value::first_slot(Value& v) noexcept {
  if (v.kind_ == Kind::Array) return v.u_.a->empty() ? nullptr : &v.u_.a->front();
  if (v.kind_ == Kind::Object) return v.u_.o->empty() ? nullptr : &v.u_.o->begin()->second;
  return nullptr;
}

template <class F>
void Value::for_each_slot(Value& v, F&& f) noexcept {
  if (v.kind_ == Kind::Array) {
    for (Value& e : *v.u_.a) f(e);
  } else if (v.kind_ == Kind::Object) {
    for (auto& [k, e] : *v.u_.o) f(e);
  }
}

void Value::free_container() noexcept {
  if (kind_ == Kind::Array) {
    delete u_.a;
  } else {
    delete u_.o;
  }
  kind_ = Kind::Null;
}

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      delete u_.s;
      break;
    case Kind::Array:
    case Kind::Object: {
      if (destroy_depth < kRecursiveDestroyDepth) {
        ++destroy_depth;
        if (kind_ == Kind::Array) {
          delete u_.a;
        } else {
          delete u_.o;
        }
        --destroy_depth;
        break;
      }
      // Nested containers are taken out to a stack first, so freeing never recurses more than
      // one level whatever the depth. Freeing allocates nothing, since a destructor cannot
      // report running out of memory, only end the process: the stack is a small array (a
      // nesting with one container a level never needs more than a few places), and what does
      // not fit is threaded through the containers themselves, each one's first slot holding
      // the next.
      Value near[16];
      std::size_t near_size = 0;
      Value threaded;
      // Stacks `v` when it is a container; an empty one is freed at once. A container threaded
      // gives up what its first slot held first, which is stacked in turn.
      auto push = [&](Value& v) {
        while (is_container(v)) {
          Value* first = first_slot(v);
          if (first == nullptr) {
            v.free_container();
            return;
          }
          if (near_size < std::size(near)) {
            near[near_size++] = std::move(v);
            return;
          }
          Value next(std::move(*first));
          *first = std::move(threaded);
          threaded = std::move(v);
          v = std::move(next);
        }
      };
      Value top(std::move(*this));
      push(top);
      while (near_size != 0 || threaded.kind_ != Kind::Null) {
        if (near_size != 0) {
          top = std::move(near[--near_size]);
        } else {
          top = std::move(threaded);
          threaded = std::move(*first_slot(top));
        }
        for_each_slot(top, push);
        // Only leaves are left in it: one level of freeing.
        top.free_container();
      }
      break;
    }
    default:
      break;
  }
  kind_ = Kind::Null;
}

void Value::copy_from(const Value& other) {
  if (other.kind_ == Kind::String) {
    u_.s = new std::string(*other.u_.s);
    kind_ = Kind::String;
    return;
  }
  if (other.kind_ != Kind::Array && other.kind_ != Kind::Object) {
    u_ = other.u_;
    kind_ = other.kind_;
    long_integer_ = other.long_integer_;
    return;
  }
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    switch (src->kind_) {
      case Kind::String:
        dst->u_.s = new std::string(*src->u_.s);
        dst->kind_ = Kind::String;
        break;
      case Kind::Array: {
        dst->u_.a = new Array(src->u_.a->size());
        dst->kind_ = Kind::Array;
        for (std::size_t i = 0; i < src->u_.a->size(); ++i)
          work.emplace_back(&(*src->u_.a)[i], &(*dst->u_.a)[i]);
        break;
      }
      case Kind::Object: {
        dst->u_.o = new Object();
        dst->kind_ = Kind::Object;
        for (const auto& [k, v] : *src->u_.o) {
          auto it = dst->u_.o->emplace_hint(dst->u_.o->end(), k, Value());
          work.emplace_back(&v, &it->second);
        }
        break;
      }
      default:
        dst->u_ = src->u_;
        dst->kind_ = src->kind_;
        dst->long_integer_ = src->long_integer_;
        break;
    }
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.u_.b == b.u_.b;
    case Kind::U64: return a.u_.u == b.u_.u;
    case Kind::I64: return a.u_.i == b.u_.i;
    case Kind::F64: return a.u_.d == b.u_.d;
    case Kind::String: return *a.u_.s == *b.u_.s;
    default: break;
  }
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind_ != y->kind_) return false;
    switch (x->kind_) {
      case Kind::Null: break;
      case Kind::Bool: if (x->u_.b != y->u_.b) return false; break;
      case Kind::U64: if (x->u_.u != y->u_.u) return false; break;
      case Kind::I64: if (x->u_.i != y->u_.i) return false; break;
      case Kind::F64: if (!(x->u_.d == y->u_.d)) return false; break;
      case Kind::String: if (*x->u_.s != *y->u_.s) return false; break;
      case Kind::Array: {
        const Array& p = *x->u_.a;
        const Array& q = *y->u_.a;
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) work.emplace_back(&p[i], &q[i]);
        break;
      }
      case Kind::Object: {
        const Object& p = *x->u_.o;
        const Object& q = *y->u_.o;
        if (p.size() != q.size()) return false;
        for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j) {
          if (i->first != j->first) return false;
          work.emplace_back(&i->second, &j->second);
        }
        break;
      }
    }
  }
  return true;
}

std::optional<bool> Value::as_bool() const {
  if (kind_ == Kind::Bool) return u_.b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ == Kind::U64) return u_.u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ == Kind::I64) return u_.i;
  if (kind_ == Kind::U64 && u_.u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(u_.u);
  return std::nullopt;
}

const std::string* Value::as_string() const { return kind_ == Kind::String ? u_.s : nullptr; }
std::string* Value::as_string() { return kind_ == Kind::String ? u_.s : nullptr; }
const Array* Value::as_array() const { return kind_ == Kind::Array ? u_.a : nullptr; }
Array* Value::as_array() { return kind_ == Kind::Array ? u_.a : nullptr; }
const Object* Value::as_object() const { return kind_ == Kind::Object ? u_.o : nullptr; }
Object* Value::as_object() { return kind_ == Kind::Object ? u_.o : nullptr; }

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  auto it = u_.o->find(key);
  return it == u_.o->end() ? nullptr : &it->second;
}

const Value* Value::at(std::size_t index) const {
  if (kind_ != Kind::Array || index >= u_.a->size()) return nullptr;
  return &(*u_.a)[index];
}

}  // namespace tev::json
