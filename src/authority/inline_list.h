#pragma once
// InlineList: a list of trivially copyable values that holds up to N of them in place and
// moves to the heap beyond. A decision makes one list per provided fact (the classes its
// verdict required) and one per candidate policy (its requirements' resolutions), and these
// nearly always hold one or two values: a heap block each would cost more than the logic
// that fills them. Written and read in JSON as an array.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/typed.h"
#include "support/try.h"

namespace tev::authority {

template <class T, std::size_t N>
class InlineList {
  static_assert(std::is_trivially_copyable_v<T> && N > 0);

 public:
  using value_type = T;

  InlineList() = default;
  InlineList(std::initializer_list<T> items) { append(items.begin(), items.size()); }
  InlineList(const InlineList& other) { append(other.data(), other.size_); }
  InlineList(InlineList&& other) noexcept { take(other); }
  InlineList& operator=(const InlineList& other) {
    if (this != &other) {
      size_ = 0;
      append(other.data(), other.size_);
    }
    return *this;
  }
  InlineList& operator=(InlineList&& other) noexcept {
    if (this != &other) {
      delete[] heap_;
      take(other);
    }
    return *this;
  }
  ~InlineList() { delete[] heap_; }

  void push_back(const T& value) {
    if (size_ == capacity_) grow(size_ + 1);
    data()[size_++] = value;
  }
  T& emplace_back() {
    push_back(T{});
    return back();
  }
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }
  void clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }

  friend bool operator==(const InlineList& a, const InlineList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* data() { return heap_ != nullptr ? heap_ : reinterpret_cast<T*>(in_place_); }
  const T* data() const { return heap_ != nullptr ? heap_ : reinterpret_cast<const T*>(in_place_); }

  void append(const T* items, std::size_t n) {
    reserve(size_ + n);
    if (n != 0) std::memcpy(static_cast<void*>(data() + size_), items, n * sizeof(T));
    size_ += n;
  }
  void grow(std::size_t at_least) {
    const std::size_t capacity = std::max(at_least, 2 * capacity_);
    T* block = new T[capacity];
    if (size_ != 0) std::memcpy(static_cast<void*>(block), data(), size_ * sizeof(T));
    delete[] heap_;
    heap_ = block;
    capacity_ = capacity;
  }
  void take(InlineList& other) {
    heap_ = std::exchange(other.heap_, nullptr);
    if (heap_ == nullptr) std::memcpy(in_place_, other.in_place_, sizeof(in_place_));
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, N);
  }

  alignas(T) unsigned char in_place_[N * sizeof(T)];
  T* heap_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace tev::authority

template <class T, std::size_t N>
struct tev::json::Codec<tev::authority::InlineList<T, N>> {
  using List = tev::authority::InlineList<T, N>;
  static constexpr bool writes_elements = true;
  static void write(Writer& w, const List& list) {
    w.begin_array();
    for (const T& item : list) Codec<T>::write(w, item);
    w.end_array();
  }
  template <class Source>
  static Status read(Source& source, List& out) {
    std::vector<T> items;
    TEV_TRY(Codec<std::vector<T>>::read(source, items));
    out.clear();
    for (const T& item : items) out.push_back(item);
    return {};
  }
};
