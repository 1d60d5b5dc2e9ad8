/* Process exit, as far as this runtime provides it. */
#ifndef RUNTIME_STDLIB_H
#define RUNTIME_STDLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Flushes standard output, then ends the process with status. */
__attribute__((__noreturn__)) void exit(int status);

#ifdef __cplusplus
}
#endif

#endif
