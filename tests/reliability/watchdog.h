// Fails a test that hangs: if not stopped within its bound, prints the stacks
// of every thread of the process (through gdb, when installed) and aborts.
#ifndef SUBOUT_TESTS_RELIABILITY_WATCHDOG_H
#define SUBOUT_TESTS_RELIABILITY_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct Watchdog {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::thread thread;
};

// Starts the watchdog; what names the guarded work in the failure message.
void WatchdogStart(Watchdog &dog, std::chrono::seconds bound, const std::string &what);
// Stops it; the guarded work finished in time.
void WatchdogStop(Watchdog &dog);
// Prints the stacks of all threads of this process to stderr.
void DumpAllStacks();

#endif
