/* The standard-output stream that puts writes to and exit flushes. */
#ifndef RUNTIME_STDOUT_H
#define RUNTIME_STDOUT_H

#include <stddef.h>

/* Bytes the stream holds before it must write them out. */
#define STDOUT_BUFFER_SIZE 512

/* Copies n bytes into the stream, writing the buffer out each time it fills. 0 on success, -1
   if a write failed. */
int __stdout_write(const char *s, size_t n);

/* Writes out whatever the buffer holds. 0 on success, -1 if a write failed; either way the
   buffer is empty afterwards. */
int __stdout_flush(void);

#endif
