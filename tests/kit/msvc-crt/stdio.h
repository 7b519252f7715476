/*
 * The little of the C library's <stdio.h> that the kit's C example uses,
 * declared as msvcrt.dll exports it, for building the example in Visual C++'s
 * form (clang for x86_64-pc-windows-msvc, lld-link) without a Windows SDK.
 * Written for this check; a real Visual C++ build uses the SDK's headers.
 */
#ifndef VESK_CHECK_STDIO_H
#define VESK_CHECK_STDIO_H

/* msvcrt's stream record; only its size matters here, to index the array. */
typedef struct vesk_msvcrt_stream
{
    char *next;
    int left;
    char *buffer;
    int flags;
    int descriptor;
    int pushed_back;
    int buffer_size;
    char *temporary_name;
} FILE;

__declspec(dllimport) FILE *__iob_func(void);
#define stdout (&__iob_func()[1])
#define stderr (&__iob_func()[2])

__declspec(dllimport) int printf(const char *format, ...);
__declspec(dllimport) int fprintf(FILE *stream, const char *format, ...);

#endif
