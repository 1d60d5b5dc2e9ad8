#include "hidden_string.h"

namespace {

using Block = std::uint64_t __attribute__((vector_size(16)));

// XORs sixteen bytes, read and written unaligned, with the key block.
void reveal_block(char* out, const unsigned char* bytes, Block key) {
  Block block;
  __builtin_memcpy(&block, bytes, sizeof block);
  block ^= key;
  __builtin_memcpy(out, &block, sizeof block);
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
  const Block key = {key_word, key_word};
  if (length < sizeof(Block)) {
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>(bytes[i] ^ kHiddenKey);
    return;
  }
  // Sixteen bytes at a time; the last block ends where the record ends, so it may cover bytes
  // already revealed, which it writes again with the same values. Each byte meets the key byte
  // alone, and only out[0] to out[length - 1] are written.
  for (std::size_t i = 0; i < length - sizeof(Block); i += sizeof(Block)) {
    reveal_block(out + i, bytes + i, key);
  }
  reveal_block(out + length - sizeof(Block), bytes + length - sizeof(Block), key);
}

// Constant-initialised: the enciphered bytes are in the file's initialised data, and no code
// runs at start-up to fill them. The plain text exists only inside this compile-time call.
constinit HiddenRecord<sizeof(HIDDEN_MESSAGE_TEXT)> g_message = hide(HIDDEN_MESSAGE_TEXT);
