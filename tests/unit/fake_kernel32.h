/* Stands in for the runtime's kernel32.h on this machine. Included first, it takes that header's
   include guard, so the runtime's stream calls the test's GetStdHandle and WriteFile. */
#ifndef RUNTIME_KERNEL32_H
#define RUNTIME_KERNEL32_H

typedef unsigned int DWORD; /* 32 bits, as on Windows */
typedef int BOOL;
typedef void *HANDLE;

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define INVALID_HANDLE_VALUE ((HANDLE)(long long)-1)

#ifdef __cplusplus
extern "C" {
#endif
HANDLE GetStdHandle(DWORD std_handle);
BOOL WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *overlapped);
#ifdef __cplusplus
}
#endif

#endif
