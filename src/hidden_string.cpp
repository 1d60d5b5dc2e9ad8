#include "hidden_string.h"

void reveal_string(char* out, const HiddenString* record) {
  const std::size_t length = record->length;
  // The record's enciphered bytes lie directly after its count, within the same HiddenRecord.
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(record) + sizeof(HiddenString);
  // Sixteen bytes at a time, two blocks a step, then the rest one by one; either way each byte
  // meets the key byte alone.
  using Block = std::uint64_t __attribute__((vector_size(16)));
  // The key block is built in registers from an immediate. The empty asm hides the value from the
  // compiler, which would otherwise load the block from a constant, and that constant would cost
  // the file a read-only data section of its own.
  std::uint64_t key_word = 0x0101010101010101u * kHiddenKey;
  asm("" : "+r"(key_word));
  const Block key = {key_word, key_word};
  std::size_t i = 0;
#pragma GCC unroll 2
  for (; i + sizeof(Block) <= length; i += sizeof(Block)) {
    Block block;
    __builtin_memcpy(&block, bytes + i, sizeof block);
    block ^= key;
    __builtin_memcpy(out + i, &block, sizeof block);
  }
  for (; i < length; ++i) {
    out[i] = static_cast<char>(bytes[i] ^ kHiddenKey);
  }
}

// Constant-initialised: the enciphered bytes are in the file's initialised data, and no code
// runs at start-up to fill them. The plain text exists only inside this compile-time call.
constinit HiddenRecord<sizeof(HIDDEN_MESSAGE_TEXT)> g_message = hide(HIDDEN_MESSAGE_TEXT);
