// The few runtime pieces the stand-ins need. They link against no C runtime (their
// images must stay far below the sizes of the files they stand in for), so the
// compiler's own calls to memset/memcpy and our text helpers live here.

#ifndef PAYLOAD_STANDINS_MINICRT_H_
#define PAYLOAD_STANDINS_MINICRT_H_

#include <windows.h>

// Entry points called by Windows: 32-bit Windows guarantees only 4-byte stack alignment.
#if defined(__i386__)
#define STANDIN_ENTRY __attribute__((force_align_arg_pointer))
#else
#define STANDIN_ENTRY
#endif

void* memset(void* dst, int value, size_t count);
void* memcpy(void* dst, const void* src, size_t count);

// Appends src to the zero-terminated text in dst, whose buffer holds cap bytes.
// Returns FALSE, leaving dst unchanged, when the result would not fit.
BOOL AppendText(char* dst, size_t cap, const char* src);

// Copies src into dst (cap bytes); FALSE, with dst empty, when it does not fit.
BOOL CopyText(char* dst, size_t cap, const char* src);

// The part of a path after its last backslash or slash.
const char* FileNamePart(const char* path);

// Writes the decimal digits of value into dst (at least 11 bytes).
void FormatUnsigned(char* dst, DWORD value);

#endif  // PAYLOAD_STANDINS_MINICRT_H_
