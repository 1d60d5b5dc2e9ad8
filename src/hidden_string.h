#pragma once

#include <cstddef>
#include <cstdint>

#include "hidden_message_config.h"

// The one key byte of every hidden string; XOR with it both enciphers and reveals.
inline constexpr std::uint8_t kHiddenKey = HIDDEN_KEY;
static_assert(kHiddenKey != 0, "kHiddenKey must not be 0: a zero key leaves the text plain");

// main reveals into a buffer of this many bytes, so no record may count more.
inline constexpr std::size_t kRevealBufferSize = HIDDEN_REVEAL_BUFFER_SIZE;

// A hidden string is a 16-bit count followed directly by that many enciphered bytes.
// Standard C++ has no flexible array member, so the record is split in two: HiddenString is the
// count, which is all reveal_string needs to serve a record of any length, and HiddenRecord<N>
// is one whole record, a standard-layout object that starts with its HiddenString.
struct HiddenString {
  std::uint16_t length;
};

template <std::size_t N>
struct HiddenRecord {
  HiddenString header;
  unsigned char bytes[N];
};

// Enciphers N plain bytes at compile time, so only the enciphered bytes reach the executable.
// Given a string literal, its terminating zero is one of the N bytes and is counted in length.
template <std::size_t N>
consteval HiddenRecord<N> hide(const char (&plain)[N]) {
  static_assert(N <= kRevealBufferSize,
                "a hidden string may count at most kRevealBufferSize bytes, its terminating "
                "zero included, to fit the buffer it is revealed into");
  static_assert(offsetof(HiddenRecord<N>, bytes) == sizeof(HiddenString),
                "the enciphered bytes must follow the count directly");
  HiddenRecord<N> record{};
  record.header.length = static_cast<std::uint16_t>(N);
  for (std::size_t i = 0; i < N; ++i) {
    record.bytes[i] = static_cast<unsigned char>(plain[i]) ^ kHiddenKey;
  }
  return record;
}

// Writes record->length revealed bytes to out[0..length-1] and nothing else; no terminator is
// added. Kept out of line, so that the executable holds one reveal_string, entered through its
// own address, for every record; main's source file never sees its body either.
[[gnu::noinline]] void reveal_string(char* out, const HiddenString* record);

// The program's message: its text and the terminating zero, which is counted too.
extern HiddenRecord<sizeof(HIDDEN_MESSAGE_TEXT)> g_message;
