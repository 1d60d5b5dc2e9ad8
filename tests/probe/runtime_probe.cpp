// Shows what the runtime does beneath main through the exit status: 0 all is well, 1 the static
// constructors did not each run once in their order, 2 puts reported a failed write.
#include <stdio.h>

namespace {

// How many constructors have run, in order; -1 once one ran out of turn. Volatile, so that the
// compiler cannot fold the constructors into static data.
volatile int ran = 0;

void constructed(int turn) { ran = ran == turn - 1 ? turn : -1; }

// Priorities lay these out in the linker's constructor list in the order they must run, the
// lowest first and the unprioritised after them; both ends of the list are walked.
[[gnu::constructor(101)]] void first() { constructed(1); }
[[gnu::constructor(102)]] void second() { constructed(2); }
[[gnu::constructor]] void third() { constructed(3); }

}  // namespace

int main() {
  const int status = puts("runtime probe") == EOF ? 2 : 0;
  return ran == 3 ? status : 1;
}
