/* Standard output, as far as this runtime provides it. */
#ifndef RUNTIME_STDIO_H
#define RUNTIME_STDIO_H

#define EOF (-1)

#ifdef __cplusplus
extern "C" {
#endif

/* Writes s and a newline to standard output; 0 on success, EOF if the write failed. */
int puts(const char *s);

#ifdef __cplusplus
}
#endif

#endif
