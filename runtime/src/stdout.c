#include "stdout.h"

#include <stdint.h>

#include "kernel32.h"

static char buffer[STDOUT_BUFFER_SIZE];
static size_t used;

/* Hands bytes to the operating system's standard output; returns how many it took, 0 on failure. */
static size_t sink(const char *data, size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;

  /* A process started with standard output closed has no handle: the write fails. */
  if (out == NULL || out == INVALID_HANDLE_VALUE) return 0;
  if (!WriteFile(out, data, (DWORD)size, &written, NULL)) return 0;
  return written;
}

int __stdout_flush(void) {
  size_t sent = 0;
  int status = 0;

  /* The operating system may take less than it was given; carry on from there. */
  while (sent < used) {
    size_t taken = sink(buffer + sent, used - sent);
    if (taken == 0) {
      status = -1;
      break;
    }
    sent += taken;
  }
  used = 0;
  return status;
}

int __stdout_put_line(const char *s, size_t n) {
  for (;;) {
    /* As many bytes as the buffer has room for, eight at a time, then the rest one by one. The
       runtime is built so that the compiler does not turn this into a call of memcpy, which
       the runtime lacks. */
    char *to = buffer + used;
    char *const stop = to + (n < sizeof buffer - used ? n : sizeof buffer - used);
    for (; stop - to >= (ptrdiff_t)sizeof(uint64_t);
         to += sizeof(uint64_t), s += sizeof(uint64_t)) {
      __builtin_memcpy(to, s, sizeof(uint64_t));
    }
    while (to != stop) *to++ = *s++;
    n -= (size_t)(to - (buffer + used));
    used = (size_t)(to - buffer);
    if (n == 0) break;
    if (__stdout_flush() < 0) return -1;
  }
  if (sizeof buffer - used < sizeof(uint16_t) && __stdout_flush() < 0) return -1;
  /* "\r\n" as one little-endian store of an immediate, not a copy of a constant. */
  const uint16_t line_end = '\r' | '\n' << 8;
  __builtin_memcpy(buffer + used, &line_end, sizeof line_end);
  used += sizeof line_end;
  return __stdout_flush();
}
