// Counts the bytes the calling thread asks the heap for while a meter runs,
// so a test can bound what one operation costs without timing anything. The
// sum of every request is at least the peak a call holds at once.
//
// Replaces the global operator new: include it in exactly one file of a test
// program. Other threads, and this one outside a meter, are not counted.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

namespace velto_test {

inline thread_local std::uint64_t* metered_bytes = nullptr;

class AllocationMeter {
 public:
  AllocationMeter() : outer_(metered_bytes) { metered_bytes = &bytes_; }
  ~AllocationMeter() { metered_bytes = outer_; }
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
  std::uint64_t* outer_;
};

}  // namespace velto_test

void* operator new(std::size_t size) {
  if (auto* bytes = velto_test::metered_bytes) *bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer takes one): every form of
// new must come from the same heap as the delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (auto* bytes = velto_test::metered_bytes) *bytes += size;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
