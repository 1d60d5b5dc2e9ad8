#include "stdout.h"

/* Standard output is line buffered: the newline that ends a line sends it, so a line goes out
   in one write and its failure shows in the result of the call that wrote it. */
static char buffer[STDOUT_BUFFER_SIZE];
static size_t used;

int __stdout_flush(void) {
  size_t sent = 0;
  int status = 0;

  /* The operating system may take less than it was given; carry on from there. */
  while (sent < used) {
    size_t taken = __stdout_sink(buffer + sent, used - sent);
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

int __stdout_write(const char *data, size_t size) {
  int line = 0;

  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      line = 1;
      if (put('\r') < 0) return -1;
    }
    if (put(data[i]) < 0) return -1;
  }
  return line ? __stdout_flush() : 0;
}
