#include "kernel32.h"
#include "stdout.h"

size_t __stdout_sink(const char *data, size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;

  /* A process started with standard output closed has no handle: the write fails. */
  if (out == NULL || out == INVALID_HANDLE_VALUE) return 0;
  if (!WriteFile(out, data, (DWORD)size, &written, NULL)) return 0;
  return written;
}
