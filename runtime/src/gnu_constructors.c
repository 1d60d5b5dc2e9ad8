#include <stddef.h>

typedef void (*Constructor)(void);

/* The linker lays out the static constructors between a -1 head and a 0 tail. */
extern Constructor __CTOR_LIST__[];

/* GCC calls __main at the top of main on this target to run the static constructors, once.
   As with any .ctors list, they run from the tail back to the head: the order the compiler and
   the linker lay them out for. */
void __main(void) {
  static int done;
  size_t count = 0;

  if (done) return;
  done = 1;
  while (__CTOR_LIST__[count + 1] != NULL) ++count;
  for (size_t i = count; i > 0; --i) __CTOR_LIST__[i]();
}
