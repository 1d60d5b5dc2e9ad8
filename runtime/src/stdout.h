/* The standard-output stream that puts writes to and exit flushes. */
#ifndef RUNTIME_STDOUT_H
#define RUNTIME_STDOUT_H

#include <stddef.h>

/* Bytes the stream holds before it must write them out. */
#define STDOUT_BUFFER_SIZE 512

/* Buffers size bytes of data in text mode (each '\n' becomes "\r\n") and writes the buffer
   out when it fills or when the data holds a newline. 0 on success, -1 if a write failed. */
int __stdout_write(const char *data, size_t size);

/* Writes out whatever the buffer holds. 0 on success, -1 if a write failed; either way the
   buffer is empty afterwards. */
int __stdout_flush(void);

/* Hands bytes to the operating system's standard output. Returns how many it took, 0 on
   failure; size is at most STDOUT_BUFFER_SIZE. */
size_t __stdout_sink(const char *data, size_t size);

#endif
