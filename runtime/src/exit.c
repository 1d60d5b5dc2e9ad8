/*
 * Sends buffered output before ending the process; a failed flush leaves status unchanged.
 */
#include <stdlib.h>

#include "kernel32.h"
#include "stdout.h"

void exit(int status) {
  __stdout_flush();
  ExitProcess((unsigned)status);
}
