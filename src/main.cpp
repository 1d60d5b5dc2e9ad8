#include <stdio.h>

#include "hidden_string.h"

int main() {
  // Left uninitialised: reveal_string writes every byte that puts reads, terminator included.
  char buffer[kRevealBufferSize];
  reveal_string(buffer, &g_message.header);
  puts(buffer);
  return 0;
}
