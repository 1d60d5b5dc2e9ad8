/*
 * Stores the low byte of c n times: 0x141 fills with 0x41.
 */
#include <string.h>

void *memset(void *to, int c, size_t n) {
  unsigned char *d = to;
  while (n--) *d++ = (unsigned char)c;
  return to;
}
