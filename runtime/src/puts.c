#include <stdio.h>

#include "stdout.h"

int puts(const char *s) {
  /* Standard output is in text mode and line-buffered: each line, the text's last included, is
     ended with "\r\n" and sent. */
  for (;;) {
    size_t run = 0;
    while (s[run] != '\0' && s[run] != '\n') ++run;
    if (__stdout_write(s, run) < 0 || __stdout_write("\r\n", 2) < 0 || __stdout_flush() < 0) {
      return EOF;
    }
    if (s[run] == '\0') return 0;
    s += run + 1;
  }
}
