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
  const char *data = buffer;
  const char *const end = buffer + used;

  /* Emptied whatever happens: a failed line is dropped, not sent again with the next. */
  used = 0;
  /* The operating system may take less than it was given; carry on from there. */
  while (data != end) {
    size_t taken = sink(data, (size_t)(end - data));
    if (taken == 0) return -1;
    data += taken;
  }
  return 0;
}

int __stdout_put_line(const char *s, size_t n) {
  for (;;) {
    /* As many bytes as the buffer has room for: eight at a time, the last eight ending where the
       run ends (rewriting some bytes with the same values), or one by one if the run is shorter
       than eight. The runtime is built so that the compiler does not turn this into a call of
       memcpy, which the runtime lacks. */
    const size_t room = sizeof buffer - used;
    const size_t run = n < room ? n : room;
    char *const to = buffer + used;
    if (run >= sizeof(uint64_t)) {
      for (size_t i = 0; i < run - sizeof(uint64_t); i += sizeof(uint64_t)) {
        __builtin_memcpy(to + i, s + i, sizeof(uint64_t));
      }
      __builtin_memcpy(to + run - sizeof(uint64_t), s + run - sizeof(uint64_t), sizeof(uint64_t));
    } else {
      for (size_t i = 0; i < run; ++i) to[i] = s[i];
    }
    used += run;
    s += run;
    n -= run;
    /* Once all of it is in, the line end goes after it, "\r\n" as one little-endian store of an
       immediate rather than a copy of a constant, and the line goes out; until then the buffer
       goes out each time it fills. */
    const int ended = n == 0 && sizeof buffer - used >= sizeof(uint16_t);
    if (ended) {
      const uint16_t line_end = '\r' | '\n' << 8;
      __builtin_memcpy(buffer + used, &line_end, sizeof line_end);
      used += sizeof line_end;
    }
    if (__stdout_flush() < 0) return -1;
    if (ended) return 0;
  }
}
