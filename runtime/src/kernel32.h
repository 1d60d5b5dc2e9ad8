/* The three KERNEL32.dll functions the runtime calls, declared by hand so that the runtime's
   own stdio.h and stdlib.h never meet the Windows headers. */
#ifndef RUNTIME_KERNEL32_H
#define RUNTIME_KERNEL32_H

typedef unsigned long DWORD;
typedef int BOOL;
typedef void *HANDLE;

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define INVALID_HANDLE_VALUE ((HANDLE)(long long)-1)

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD std_handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void *data, DWORD size,
                                               DWORD *written, void *overlapped);
__declspec(dllimport) __attribute__((__noreturn__)) void __stdcall ExitProcess(unsigned exit_code);

#endif
