/*
 * Defines the flush hook, null until a test sets it.
 */
#include "service/test_seams.h"

void (*gSoSeamFlushCounted)(void) = nullptr;
