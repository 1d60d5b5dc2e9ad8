#include "stdout.h"

#include <string.h>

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

int __stdout_write(const char *s, size_t n) {
  while (n > 0) {
    size_t room = sizeof buffer - used;
    size_t run = n < room ? n : room;
    memcpy(buffer + used, s, run);
    used += run;
    s += run;
    n -= run;
    if (used == sizeof buffer && __stdout_flush() < 0) return -1;
  }
  return 0;
}
