/* The floor: a process that does nothing but end with status 0. */
__declspec(dllimport) __attribute__((__noreturn__)) void __stdcall ExitProcess(unsigned exit_code);

void mainCRTStartup(void) { ExitProcess(0); }
