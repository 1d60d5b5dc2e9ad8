#include <stdlib.h>

/* main takes no arguments here: the program uses neither its command line nor its environment. */
int main(void);

/* The process entry: Windows calls it with no arguments, and returning from it is not an exit. */
void mainCRTStartup(void) { exit(main()); }
