#pragma once
// A vector that keeps up to N elements inside the object and moves to the heap
// beyond that. Millions of small records (two-point connections) then cost no
// allocation each. Storage only grows, as with std::vector; a moved-from
// vector is empty and usable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

template <class T, unsigned N>
class SmallVector {
  static_assert(N > 0, "SmallVector needs an inline capacity");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned elements");
  static_assert(std::is_nothrow_move_constructible_v<T>, "elements are relocated by move");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() noexcept {}
  explicit SmallVector(size_type n) { resize(n); }
  SmallVector(size_type n, const T& v) { resize(n, v); }
  SmallVector(std::initializer_list<T> list) { assign(list.begin(), list.end()); }
  SmallVector(const SmallVector& o) { assign(o.begin(), o.end()); }
  SmallVector(SmallVector&& o) noexcept { takeFrom(o); }
  ~SmallVector() { release(); }

  SmallVector& operator=(const SmallVector& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  SmallVector& operator=(SmallVector&& o) noexcept {
    if (this != &o) {
      release();
      takeFrom(o);
    }
    return *this;
  }
  SmallVector& operator=(std::initializer_list<T> list) {
    assign(list.begin(), list.end());
    return *this;
  }

  size_type size() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  bool isInline() const noexcept { return capacity_ <= N; }
  static constexpr size_type inlineCapacity() { return N; }

  T* data() noexcept { return isInline() ? inlineData() : heap_; }
  const T* data() const noexcept { return isInline() ? inlineData() : heap_; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  const T* cbegin() const noexcept { return data(); }
  const T* cend() const noexcept { return data() + size_; }

  T& operator[](size_type i) noexcept { return data()[i]; }
  const T& operator[](size_type i) const noexcept { return data()[i]; }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size_ - 1]; }
  const T& back() const noexcept { return data()[size_ - 1]; }

  void reserve(size_type n) {
    if (n > capacity_) relocate(n);
  }

  // New elements are value-initialised (0 for numbers); the tail is dropped
  // when shrinking, keeping the storage.
  void resize(size_type n) {
    if (n <= size_) return shrinkTo(n);
    reserve(n);
    T* d = data();
    for (size_type i = size_; i < n; ++i) ::new (static_cast<void*>(d + i)) T();
    size_ = static_cast<uint32_t>(n);
  }
  void resize(size_type n, const T& v) {
    if (n <= size_) return shrinkTo(n);
    if (n > capacity_) {
      const T copy(v);  // v may live in this vector
      relocate(n);
      return resize(n, copy);
    }
    T* d = data();
    for (size_type i = size_; i < n; ++i) ::new (static_cast<void*>(d + i)) T(v);
    size_ = static_cast<uint32_t>(n);
  }

  void clear() noexcept { shrinkTo(0); }

  void push_back(const T& v) {
    if (size_ == capacity_) {
      T copy(v);  // v may live in this vector
      grow();
      ::new (static_cast<void*>(data() + size_)) T(std::move(copy));
    } else {
      ::new (static_cast<void*>(data() + size_)) T(v);
    }
    ++size_;
  }
  void push_back(T&& v) {
    if (size_ == capacity_) {
      T moved(std::move(v));
      grow();
      ::new (static_cast<void*>(data() + size_)) T(std::move(moved));
    } else {
      ::new (static_cast<void*>(data() + size_)) T(std::move(v));
    }
    ++size_;
  }

  // Replaces the contents by [first, last) (forward iterators), reusing the
  // storage and the existing elements (their own buffers) where it can.
  template <class It>
  void assign(It first, It last) {
    const size_type n = static_cast<size_type>(std::distance(first, last));
    if (n > capacity_) {
      // Build in fresh storage first: the range may lie inside this vector.
      SmallVector fresh;
      fresh.relocate(n);
      T* d = fresh.heap_;
      for (; first != last; ++first, ++fresh.size_) ::new (static_cast<void*>(d + fresh.size_)) T(*first);
      *this = std::move(fresh);
      return;
    }
    T* d = data();
    const size_type common = std::min<size_type>(n, size_);
    for (size_type i = 0; i < common; ++i, ++first) d[i] = *first;
    for (size_type i = common; i < n; ++i, ++first) ::new (static_cast<void*>(d + i)) T(*first);
    if (n < size_) shrinkTo(n);
    size_ = static_cast<uint32_t>(n);
  }
  void assign(std::initializer_list<T> list) { assign(list.begin(), list.end()); }

  bool operator==(const SmallVector& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  friend bool operator==(const SmallVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inlineData() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inlineData() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }

  static void checkLength(size_type n) {
    if (n > UINT32_MAX) throw std::length_error("SmallVector: too many elements");
  }

  void shrinkTo(size_type n) noexcept {
    std::destroy(data() + n, data() + size_);
    size_ = static_cast<uint32_t>(n);
  }

  void grow() { relocate(std::max<size_type>(2 * static_cast<size_type>(capacity_), size_type(size_) + 1)); }

  // Moves the elements into heap storage of n > capacity elements.
  void relocate(size_type n) {
    checkLength(n);
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T)));
    T* old = data();
    std::uninitialized_move(old, old + size_, fresh);
    std::destroy(old, old + size_);
    if (!isInline()) ::operator delete(heap_);
    heap_ = fresh;  // overwrites the inline bytes, now free
    capacity_ = static_cast<uint32_t>(n);
  }

  // Destroys the elements and frees the heap storage; leaves an empty inline vector.
  void release() noexcept {
    std::destroy(data(), data() + size_);
    if (!isInline()) ::operator delete(heap_);
    size_ = 0;
    capacity_ = N;
  }

  // Takes o's elements (o is empty and inline afterwards); this must be empty and inline.
  void takeFrom(SmallVector& o) noexcept {
    if (o.isInline()) {
      T* src = o.inlineData();
      std::uninitialized_move(src, src + o.size_, inlineData());
      std::destroy(src, src + o.size_);
      size_ = o.size_;
    } else {
      heap_ = o.heap_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.capacity_ = N;
    }
    o.size_ = 0;
  }

  union {
    alignas(T) unsigned char inline_[N * sizeof(T)];
    T* heap_;
  };
  uint32_t size_ = 0;
  uint32_t capacity_ = N;
};
