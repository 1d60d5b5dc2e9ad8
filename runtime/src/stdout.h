/* The standard-output stream that puts writes to and exit flushes. */
#ifndef RUNTIME_STDOUT_H
#define RUNTIME_STDOUT_H

#include <stddef.h>

/* Bytes the stream holds before it must write them out. */
#define STDOUT_BUFFER_SIZE 512

/* Buffers n bytes, none of them a line break, then ends the line as text mode does, with
   "\r\n", and sends it: the buffer is written out whenever it fills and once the line has
   ended, so a line goes out in one write where it fits and its failure shows in the result.
   0 on success, -1 if a write failed. */
int __stdout_put_line(const char *s, size_t n);

/* Writes out whatever the buffer holds. 0 on success, -1 if a write failed; either way the
   buffer is empty afterwards. */
int __stdout_flush(void);

#endif
