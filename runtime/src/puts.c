#include <stdio.h>

#include "stdout.h"

int puts(const char *s) {
  size_t length = 0;

  while (s[length] != '\0') ++length;
  if (__stdout_write(s, length) < 0 || __stdout_write("\n", 1) < 0) return EOF;
  return 0;
}
