/*
 * Turns a hang into a crash with evidence: a helper thread sleeps on a condition variable for the
 * bound, returns quietly if the stop flag is set in time, and otherwise prints a message, dumps
 * the stacks and aborts. Start and stop share the flag under the mutex, and the thread keeps a
 * reference to the Watchdog, so that object must live until WatchdogStop has joined.
 */
#include "watchdog.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void DumpAllStacks() {
    const std::string pid = std::to_string(getpid());
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "info threads", "-ex",
               "thread apply all bt", static_cast<char *>(nullptr));
        // Reached only when exec failed; _exit then skips the exit handlers and stdio buffers
        // inherited from the parent.
        fprintf(stderr, "watchdog: gdb not available, no stack dump\n");
        _exit(127);
    }
    if (child < 0) {
        fprintf(stderr, "watchdog: fork failed, no stack dump\n");
        return;
    }
    // gdb gets a minute; a stuck debugger must not keep the test alive.
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return;
        }
        usleep(100 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void WatchdogStart(Watchdog &dog, std::chrono::seconds bound, const std::string &what) {
    dog.stopped = false;
    dog.thread = std::thread([&dog, bound, what] {
        std::unique_lock<std::mutex> lock(dog.mutex);
        // The predicate covers spurious wakeups and a stop that came before the wait began.
        if (dog.cv.wait_for(lock, bound, [&dog] { return dog.stopped; })) {
            return;
        }
        fprintf(stderr, "watchdog: %s did not finish within %lld s: deadlock? stacks follow\n",
                what.c_str(), static_cast<long long>(bound.count()));
        DumpAllStacks();
        abort();
    });
}

void WatchdogStop(Watchdog &dog) {
    {
        std::lock_guard<std::mutex> lock(dog.mutex);
        dog.stopped = true;
    }
    dog.cv.notify_all();
    if (dog.thread.joinable()) {
        dog.thread.join();
    }
}
