// Bounded memory functions, imported from the host's library of bounded string
// and memory functions. The library ships a stand-in (libboundedmem.so).
// Each returns 0 on success and non-zero when a pointer is null, count exceeds
// destMax, or (memcpy_s) the areas overlap; the library only tests for 0.
#ifndef SUBOUT_PLATFORM_BOUNDED_MEM_H
#define SUBOUT_PLATFORM_BOUNDED_MEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
int memset_s(void *dest, size_t destMax, int c, size_t count);

#ifdef __cplusplus
}
#endif

#endif
