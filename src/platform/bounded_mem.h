// Bounded memory functions, imported from the host's library of bounded string
// and memory functions; declared with their rules in the installed
// subout_platform.h. The library ships a stand-in (libboundedmem.so).
#ifndef SUBOUT_PLATFORM_BOUNDED_MEM_H
#define SUBOUT_PLATFORM_BOUNDED_MEM_H

#include "subout_platform.h"

#endif
