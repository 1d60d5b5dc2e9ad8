#include "hidden_string.h"

void reveal_string(char* out, const HiddenString* record) {
  const std::uint16_t length = record->length;
  if (length == 0) return;
  // The record's enciphered bytes lie directly after its count, within the same HiddenRecord.
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(record) + sizeof(HiddenString);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<char>(bytes[i] ^ kHiddenKey);
  }
}

// Constant-initialised: the enciphered bytes are in the file's initialised data, and no code
// runs at start-up to fill them. The plain text exists only inside this compile-time call.
constinit HiddenRecord<sizeof(HIDDEN_MESSAGE_TEXT)> g_message = hide(HIDDEN_MESSAGE_TEXT);
