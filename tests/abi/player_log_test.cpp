// The stand-in log library: line format, level filter, debug switch and whole
// lines from many threads. Each case runs in a child process, because the
// library reads its environment variables once per process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player_log.h"

namespace {

using Env = std::vector<std::pair<std::string, const char *>>;  // nullptr: unset

// Runs body in a child with env applied and returns what it wrote to stderr.
std::string StderrOfChild(const Env &env, const std::function<void()> &body) {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/subout-log-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    // Output still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Applied before body makes its first log call, since later changes would go unseen by the
        // library. Variables that env does not list keep the value inherited from the test
        // process.
        for (const auto &[name, value] : env) {
            if (value == nullptr) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value, 1);
            }
        }
        // Opened anew for O_APPEND: each write then lands at the current end of the file.
        int out = open(path, O_WRONLY | O_APPEND);
        if (out < 0 || dup2(out, STDERR_FILENO) < 0) {
            _exit(2);
        }
        body();
        // Ends the child without returning into the test runner and without running the parent's
        // exit handlers.
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // Exit status 2 means the redirection failed; a crash in body shows up as a child that did not
    // exit normally.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

const Env kNoEnv = {{"PLAYER_LOG_LEVEL", nullptr}, {"PLAYER_LOG_DEBUG", nullptr}};

// The second call ends its message with a newline and the third does not, yet both must give
// exactly one line: the library adds a newline only where it is absent.
TEST(PlayerLog, OneLinePerCallWithLevelTagLineAndMessage) {
    std::string out = StderrOfChild(kNoEnv, [] {
        PlayerPrintf(4, "SoQueueGet", 321, "SO_RETURN,%s", "empty");
        PlayerPrintf(2, "SoQueuePut", 77, "[%s:%d] memcpy_s failed!\n", "SoQueuePut", 77);
        PlayerPrintf(3, "SoLock", 5, "no newline at all");
    });
    EXPECT_EQ(out,
              "subout WARNING [SoQueueGet:321] SO_RETURN,empty\n"
              "subout CRIT [SoQueuePut:77] [SoQueuePut:77] memcpy_s failed!\n"
              "subout ERR [SoLock:5] no newline at all\n");
}

TEST(PlayerLog, LevelVariableSetsTheLeastSevereLevelShown) {
    struct Case {
        const char *setting;  // PLAYER_LOG_LEVEL, nullptr: unset
        int level;
        bool shown;
    };
    // Each setting is probed around its threshold: with "6", level 6 is shown and 7 is not. Unset,
    // empty, "junk" and the out-of-range "9" all act as 4; in particular "9" is not clamped to 7,
    // or level 5 would be shown.
    const Case cases[] = {
        {nullptr, 4, true}, {nullptr, 5, false}, {"6", 6, true},  {"6", 7, false},
        {"2", 2, true},     {"2", 3, false},     {"0", 0, true},  {"7", 7, true},
        {"junk", 4, true},  {"junk", 5, false},  {"9", 5, false}, {"", 4, true},
    };
    for (const Case &c : cases) {
        std::string out =
            StderrOfChild({{"PLAYER_LOG_LEVEL", c.setting}, {"PLAYER_LOG_DEBUG", nullptr}},
                          [&] { PlayerPrintf(c.level, "tag", 1, "message"); });
        EXPECT_EQ(!out.empty(), c.shown)
            << "PLAYER_LOG_LEVEL=" << (c.setting ? c.setting : "(unset)") << " level " << c.level
            << ": " << out;
    }
}

TEST(PlayerLog, DebugTracesOnlyWhenAskedFor) {
    // The message is empty, so the tag and line number are all there is to recognise the trace by.
    auto trace = [] { PlayerDbgPrintf(2, "SoSyncOutput", 900, ""); };
    EXPECT_EQ(StderrOfChild(kNoEnv, trace), "");
    EXPECT_EQ(StderrOfChild({{"PLAYER_LOG_DEBUG", "0"}}, trace), "");
    std::string out = StderrOfChild({{"PLAYER_LOG_DEBUG", "1"}}, trace);
    EXPECT_NE(out.find("[SoSyncOutput:900]"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST(PlayerLog, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const std::string filler(200, 'x');  // long lines make torn writes likely
    std::string out = StderrOfChild(kNoEnv, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    // The thread index goes out twice, as the line number and inside the message,
                    // so that a line pieced together from two threads can be recognised.
                    PlayerPrintf(3, "worker", t, "%d %d %s", t, i, filler.c_str());
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    });
    const std::regex line_re("subout ERR \\[worker:(\\d+)\\] (\\d+) (\\d+) (x+)");
    std::set<std::pair<int, int>> seen;
    std::istringstream lines(out);
    std::string line;
    int bad = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        // Beyond the shape, both copies of the thread index must agree and the filler must have
        // its full 200 characters, which catches cut and merged lines.
        if (!std::regex_match(line, m, line_re) || m[1] != m[2] || m[4].str() != filler) {
            ++bad;
            continue;
        }
        seen.insert({std::stoi(m[2]), std::stoi(m[3])});
    }
    EXPECT_EQ(bad, 0);
    // The set needs all 8 * 400 = 3200 different pairs, so a line that vanished entirely is
    // noticed even when no remaining line is damaged.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
