// Counts the blocks and bytes the library has taken with malloc and not given
// back. Test executables that use it link with -Wl,--wrap=malloc,--wrap=free,
// so only calls made from the statically linked library and test objects are
// counted, not those inside libc, libstdc++ or GoogleTest.
#ifndef SUBOUT_TESTS_RELIABILITY_ALLOC_COUNT_H
#define SUBOUT_TESTS_RELIABILITY_ALLOC_COUNT_H

#include <cstdint>

namespace alloc_count {

// malloc'ed blocks not yet freed.
int64_t LiveBlocks();
// Usable bytes of those blocks.
int64_t LiveBytes();
// The most LiveBytes() reached since the last ResetPeak().
int64_t PeakBytes();
// Starts a new peak at the present LiveBytes().
void ResetPeak();

}  // namespace alloc_count

#endif
