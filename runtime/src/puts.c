#include <stdio.h>

#include "stdout.h"

int puts(const char *s) {
  for (; *s != '\0'; ++s) {
    if (__stdout_putc(*s) < 0) return EOF;
  }
  return __stdout_putc('\n') < 0 ? EOF : 0;
}
