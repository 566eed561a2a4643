// Counts the blocks the library has taken with malloc and not given back.
// Test executables that use it link with -Wl,--wrap=malloc,--wrap=free, so
// only calls made from the statically linked library and test objects are
// counted, not those inside libc, libstdc++ or GoogleTest.
#ifndef SUBOUT_TESTS_RELIABILITY_ALLOC_COUNT_H
#define SUBOUT_TESTS_RELIABILITY_ALLOC_COUNT_H

#include <cstdint>

namespace alloc_count {

// malloc'ed blocks not yet freed.
int64_t LiveBlocks();

}  // namespace alloc_count

#endif
