// Stand-in bounded memory functions with the usual error codes.
#include "bounded_mem.h"

#include "bounded_mem_impl.h"

// C linkage keeps the names unmangled for C callers; default visibility exports them even when the
// build hides symbols.
#define STANDIN_API extern "C" __attribute__((visibility("default")))

// A count equal to destMax passes; one byte more returns ERANGE with dest untouched.
STANDIN_API int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
    return so_bounded::Memcpy(dest, destMax, src, count);
}

STANDIN_API int memmove_s(void *dest, size_t destMax, const void *src, size_t count) {
    return so_bounded::Memmove(dest, destMax, src, count);
}

STANDIN_API int memset_s(void *dest, size_t destMax, int c, size_t count) {
    return so_bounded::Memset(dest, destMax, c, count);
}
