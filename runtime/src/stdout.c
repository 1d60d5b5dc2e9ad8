#include "stdout.h"

#include "kernel32.h"

/* Standard output is line buffered: the newline that ends a line sends it, so a line goes out
   in one write and its failure shows in the result of the call that wrote it. */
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

static int put(char c) {
  if (used == sizeof buffer && __stdout_flush() < 0) return -1;
  buffer[used++] = c;
  return 0;
}

int __stdout_putc(char c) {
  if (c != '\n') return put(c);
  if (put('\r') < 0 || put('\n') < 0) return -1;
  return __stdout_flush();
}
