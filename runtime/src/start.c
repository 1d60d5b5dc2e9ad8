#include <stdlib.h>

/* main takes no arguments here: the program uses neither its command line nor its environment. */
int main(void);

/* The process entry (the linker's --entry): runs main once and hands its result to exit, which
   flushes standard output before the process ends. */
void mainCRTStartup(void) { exit(main()); }
