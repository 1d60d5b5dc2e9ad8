// The runtime's memcpy and memset, built for this machine under their own names: every length up
// to past the longest copy the runtime makes (a whole stdout buffer), from and to every alignment
// within a word, between guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "stdout.h"

extern "C" {
void* runtime_memcpy(void* to, const void* from, std::size_t n);
void* runtime_memset(void* to, int c, std::size_t n);
}

namespace {

constexpr std::size_t kLongest = STDOUT_BUFFER_SIZE + 2 * sizeof(void*);
constexpr std::size_t kAlignments = 16;
constexpr std::size_t kGuard = 16;
constexpr unsigned char kFill = 0xee;
constexpr std::size_t kSize = kGuard + kAlignments + kLongest + kGuard;

// Asserts that memory holds expected at from, n bytes, and the fill everywhere else: the first
// byte that does not is named.
void ExpectOnly(const unsigned char* memory, std::size_t from, std::size_t n,
                const unsigned char* expected) {
  for (std::size_t i = 0; i < kSize; ++i) {
    const bool inside = i >= from && i < from + n;
    if (memory[i] != (inside ? expected[i - from] : kFill)) {
      ASSERT_EQ(memory[i], inside ? expected[i - from] : kFill)
          << (inside ? "wrong byte at " : "guard byte changed at ") << i;
    }
  }
}

TEST(Memcpy, CopiesExactlyNBytesAtEveryAlignment) {
  unsigned char source[kAlignments + kLongest];
  for (std::size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
  for (std::size_t from = 0; from < kAlignments; ++from) {
    for (std::size_t to = 0; to < kAlignments; ++to) {
      for (std::size_t n = 0; n <= kLongest; ++n) {
        SCOPED_TRACE(testing::Message() << "from +" << from << " to +" << to << ", " << n);
        alignas(16) unsigned char memory[kSize];
        std::fill(std::begin(memory), std::end(memory), kFill);
        ASSERT_EQ(runtime_memcpy(memory + kGuard + to, source + from, n), memory + kGuard + to);
        ExpectOnly(memory, kGuard + to, n, source + from);
      }
    }
  }
}

TEST(Memset, FillsExactlyNBytesAtEveryAlignment) {
  unsigned char expected[kLongest];
  std::fill(std::begin(expected), std::end(expected), 0x5a);
  for (std::size_t to = 0; to < kAlignments; ++to) {
    for (std::size_t n = 0; n <= kLongest; ++n) {
      SCOPED_TRACE(testing::Message() << "to +" << to << ", " << n);
      alignas(16) unsigned char memory[kSize];
      std::fill(std::begin(memory), std::end(memory), kFill);
      // Only the low byte of the value counts.
      ASSERT_EQ(runtime_memset(memory + kGuard + to, 0x15a, n), memory + kGuard + to);
      ExpectOnly(memory, kGuard + to, n, expected);
    }
  }
}

}  // namespace
