/* The standard-output stream that puts writes to and exit flushes. */
#ifndef RUNTIME_STDOUT_H
#define RUNTIME_STDOUT_H

#include <stddef.h>

/* Bytes the stream holds before it must write them out. */
#define STDOUT_BUFFER_SIZE 512

/* Buffers one character in text mode ('\n' becomes "\r\n"), and writes the buffer out when it
   fills or when the character ends a line. 0 on success, -1 if a write failed. */
int __stdout_putc(char c);

/* Writes out whatever the buffer holds. 0 on success, -1 if a write failed; either way the
   buffer is empty afterwards. */
int __stdout_flush(void);

#endif
