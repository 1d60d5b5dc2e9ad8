#include <stdlib.h>

typedef void (*Constructor)(void);

/* The compiler puts a pointer to each static constructor in a section .CRT$XC<suffix>, and the
   linker lays those out sorted by name, in the order they must run, between these two, padded
   with null pointers. */
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) const Constructor __xc_a[] = {0};
__declspec(allocate(".CRT$XCZ")) const Constructor __xc_z[] = {0};

int main(void);

/* The process entry (the linker's /ENTRY): runs the static constructors, which nothing else runs
   in this ABI, then main once, and hands its result to exit, which flushes standard output
   before the process ends. */
void mainCRTStartup(void) {
  for (const Constructor *c = __xc_a; c < __xc_z; ++c) {
    if (*c) (*c)();
  }
  exit(main());
}
