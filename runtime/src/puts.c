#include <stdio.h>

#include "stdout.h"

int puts(const char *s) {
  /* Each line of the text goes into the stream as one run, then is ended and sent; the text's
     end ends a line too. */
  for (;;) {
    size_t run = 0;
    /* Most bytes lie above '\n' and end nothing: one comparison passes each of them. */
    while ((unsigned char)s[run] > '\n' || (s[run] != '\0' && s[run] != '\n')) ++run;
    if (__stdout_put_line(s, run) < 0) return EOF;
    if (s[run] == '\0') return 0;
    s += run + 1;
  }
}
