// Hooks that tests set to force an interleaving at one point of a service
// call. Each is nullptr in a running player; the library only calls them.
#ifndef SUBOUT_SERVICE_TEST_SEAMS_H
#define SUBOUT_SERVICE_TEST_SEAMS_H

// Called by a flush after it counted its request and before it raises the
// worker's wake-up flag, on the flushing thread with the slot lock held.
extern void (*gSoSeamFlushCounted)(void);

#endif
