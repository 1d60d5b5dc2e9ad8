/*
 * Copies upward one byte at a time, so the regions must not overlap.
 */
#include <string.h>

void *memcpy(void *restrict to, const void *restrict from, size_t n) {
  unsigned char *d = to;
  const unsigned char *s = from;
  while (n--) *d++ = *s++;
  return to;
}
