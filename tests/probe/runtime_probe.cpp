// Shows what the runtime does beneath main through the exit status:
// 0 all is well, 1 the static constructors did not each run once, 2 puts reported a failed write.
#include <stdio.h>

namespace {

// Volatile, so that the compiler cannot fold the constructors into static data.
volatile int constructed = 0;

// Two constructors make two entries in the linker's constructor list: both ends of it are walked.
[[gnu::constructor]] void first() { constructed = constructed + 1; }
[[gnu::constructor]] void second() { constructed = constructed + 1; }

}  // namespace

int main() {
  const int status = puts("runtime probe") == EOF ? 2 : 0;
  return constructed == 2 ? status : 1;
}
