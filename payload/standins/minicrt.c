// See minicrt.h. Built with -fno-tree-loop-distribute-patterns so that the loops
// below are not turned back into calls of the functions they define.

#include "minicrt.h"

void* memset(void* dst, int value, size_t count) {
    unsigned char* out = (unsigned char*)dst;
    while (count--) {
        *out++ = (unsigned char)value;
    }
    return dst;
}

void* memcpy(void* dst, const void* src, size_t count) {
    unsigned char* out = (unsigned char*)dst;
    const unsigned char* in = (const unsigned char*)src;
    while (count--) {
        *out++ = *in++;
    }
    return dst;
}

BOOL AppendText(char* dst, size_t cap, const char* src) {
    size_t used = (size_t)lstrlenA(dst);
    size_t extra = (size_t)lstrlenA(src);
    // The +1 keeps room for the terminator: 5 used and 3 extra need a cap of at least 9. On
    // failure nothing is written.
    if (used + extra + 1 > cap) {
        return FALSE;
    }
    // Copying extra + 1 bytes brings src's terminator along.
    memcpy(dst + used, src, extra + 1);
    return TRUE;
}

BOOL CopyText(char* dst, size_t cap, const char* src) {
    if (cap == 0) {
        return FALSE;
    }
    // Emptying dst first turns the append into a copy and leaves dst empty when src does not fit.
    dst[0] = '\0';
    return AppendText(dst, cap, src);
}

const char* FileNamePart(const char* path) {
    const char* name = path;
    // A path like "C:\\a\\b.exe" yields "b.exe"; a trailing separator yields an empty text.
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            name = p + 1;
        }
    }
    return name;
}

void FormatUnsigned(char* dst, DWORD value) {
    char digits[11];
    int count = 0;
    // The do-while makes zero give "0". Digits come lowest first (305 stores "503"), and the loop
    // below writes them reversed.
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *dst++ = digits[--count];
    }
    *dst = '\0';
}
