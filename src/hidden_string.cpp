#include "hidden_string.h"

void reveal_string(char* out, const HiddenString* record) {
  const std::size_t length = record->length;
  // The record's enciphered bytes lie directly after its count, within the same HiddenRecord.
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(record) + sizeof(HiddenString);
  // Eight bytes at a time: each byte meets the key byte alone, as in the byte loop below, but in
  // an eighth of the steps. The key word is an immediate, so no constant data is needed for it.
  constexpr std::uint64_t kKeyWord = 0x0101010101010101u * kHiddenKey;
  std::size_t i = 0;
#pragma GCC unroll 2
  for (; i + sizeof kKeyWord <= length; i += sizeof kKeyWord) {
    std::uint64_t word;
    __builtin_memcpy(&word, bytes + i, sizeof word);
    word ^= kKeyWord;
    __builtin_memcpy(out + i, &word, sizeof word);
  }
  for (; i < length; ++i) {
    out[i] = static_cast<char>(bytes[i] ^ kHiddenKey);
  }
}

// Constant-initialised: the enciphered bytes are in the file's initialised data, and no code
// runs at start-up to fill them. The plain text exists only inside this compile-time call.
constinit HiddenRecord<sizeof(HIDDEN_MESSAGE_TEXT)> g_message = hide(HIDDEN_MESSAGE_TEXT);
