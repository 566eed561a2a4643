// The library's log functions, defined by the player as a host does: its
// messages come here with their level instead of going to stderr, so a
// player shows errors and keeps the rest for its trace. The executable must
// export its symbols (ENABLE_EXPORTS) for the library to find them.
#ifndef SUBOUT_KIT_LIBRARY_LOG_H
#define SUBOUT_KIT_LIBRARY_LOG_H

#include <string>

namespace kit {

// Levels as in syslog: 0 emergency .. 3 error, 4 warning .. 7 debug.
constexpr int kLogError = 3;

struct LogLine {
    int level = 0;
    std::string tag;
    int line = 0;
    std::string text;
};

// Receives every library message; may run on any thread, also while the
// library holds its locks, so it must not call the library.
using LogSink = void (*)(void *user, const LogLine &line);

// Set before the first library call; nullptr drops the messages.
void SetLibraryLogSink(LogSink sink, void *user);

// "ERR", "WARNING", ... for a level.
const char *LogLevelName(int level);

}  // namespace kit

#endif
