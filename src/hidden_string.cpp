#include "hidden_string.h"

namespace {

using Block = std::uint64_t __attribute__((vector_size(16)));

// XORs one block of T's size, read and written unaligned, with the key's bytes.
template <typename T>
void reveal_block(char* out, const unsigned char* bytes, T key) {
  T block;
  __builtin_memcpy(&block, bytes, sizeof block);
  block ^= key;
  __builtin_memcpy(out, &block, sizeof block);
}

// Reveals n bytes, from sizeof(T) to twice that many, as two blocks of T: the first from the
// start, the second ending at the end, so that they overlap where n is short of twice the size.
template <typename T>
void reveal_two_blocks(char* out, const unsigned char* bytes, std::size_t n, T key) {
  reveal_block(out, bytes, key);
  reveal_block(out + n - sizeof(T), bytes + n - sizeof(T), key);
}

}  // namespace

void reveal_string(char* out, const HiddenString* record) {
  const std::size_t length = record->length;
  // The record's enciphered bytes lie directly after its count, within the same HiddenRecord.
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(record) + sizeof(HiddenString);
  // The key block is built in registers from an immediate. The empty asm hides the value from the
  // compiler, which would otherwise load the block from a constant, and that constant would cost
  // the file a read-only data section of its own.
  std::uint64_t key_word = 0x0101010101010101u * kHiddenKey;
  asm("" : "+r"(key_word));
  // Blocks of sixteen bytes, then one more that ends where the record ends; a record shorter
  // than that is revealed as two overlapping blocks of the largest size that fits it. Where
  // blocks overlap, the bytes they share are written twice with the same values. Each byte
  // meets the key byte alone, and only out[0] to out[length - 1] are written.
  if (length >= sizeof(Block)) {
    const Block key = {key_word, key_word};
    for (std::size_t i = 0; i < length - sizeof(Block); i += sizeof(Block)) {
      reveal_block(out + i, bytes + i, key);
    }
    reveal_block(out + length - sizeof(Block), bytes + length - sizeof(Block), key);
  } else if (length >= 8) {
    reveal_two_blocks(out, bytes, length, key_word);
  } else if (length >= 4) {
    reveal_two_blocks(out, bytes, length, static_cast<std::uint32_t>(key_word));
  } else if (length >= 2) {
    reveal_two_blocks(out, bytes, length, static_cast<std::uint16_t>(key_word));
  } else if (length == 1) {
    out[0] = static_cast<char>(bytes[0] ^ kHiddenKey);
  }
}

// Constant-initialised: the enciphered bytes are in the file's initialised data, and no code
// runs at start-up to fill them. The plain text exists only inside this compile-time call.
constinit HiddenRecord<sizeof(HIDDEN_MESSAGE_TEXT)> g_message = hide(HIDDEN_MESSAGE_TEXT);
