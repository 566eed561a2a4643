/*
 * Platform functions the consumer defines itself when built with
 * CONSUMER_PLATFORM=log (PlayerPrintf and PlayerDbgPrintf) or =all (the five of
 * subout_platform.h). Defined in the program, they take the place of those of
 * libplayer_utils.so and libboundedmem.so, which the loader still needs.
 */
#ifndef CONSUMER_HOST_PLATFORM_H
#define CONSUMER_HOST_PLATFORM_H

/* Lines the library wrote through the program's PlayerPrintf. Any thread. */
int HostLogLines(void);
/* Calls of the program's own memory functions (0 unless built with =all). Any thread. */
int HostMemoryCalls(void);

#endif
