// subout-play on a pseudo-terminal: keys act on the clock and the library, and
// the terminal's mode is given back on quit and on a termination signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_run.h"

namespace {

using tooltest::TestDir;

struct Session {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;  // kept open to read the mode the player leaves behind
    std::string screen;
};

bool Start(Session *s, const std::vector<std::string> &args, unsigned short cols = 100,
           unsigned short rows = 30) {
    struct winsize ws = {rows, cols, 0, 0};
    if (openpty(&s->master, &s->slave, nullptr, nullptr, &ws) != 0) {
        return false;
    }
    s->pid = fork();
    if (s->pid == 0) {
        setsid();
        ioctl(s->slave, TIOCSCTTY, 0);
        dup2(s->slave, 0);
        dup2(s->slave, 1);
        dup2(s->slave, 2);
        close(s->master);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(SUBOUT_PLAY_BIN));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        setenv("TERM", "xterm-256color", 1);
        execv(SUBOUT_PLAY_BIN, argv.data());
        _exit(127);
    }
    return s->pid > 0;
}

// Appends what the player wrote within about 50 ms.
void Drain(Session *s) {
    struct pollfd pfd = {s->master, POLLIN, 0};
    while (poll(&pfd, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(s->master, buf, sizeof buf);
        if (n <= 0) {
            return;
        }
        s->screen.append(buf, static_cast<size_t>(n));
    }
}

// Reads the screen output until text appears or the time runs out.
bool WaitFor(Session *s, const std::string &text, int seconds = 10) {
    for (int i = 0; i < seconds * 20 && s->screen.find(text) == std::string::npos; ++i) {
        Drain(s);
    }
    return s->screen.find(text) != std::string::npos;
}

// Waits up to 10 s for the player to end; returns its exit status.
int Finish(Session *s) {
    int status = -1;
    for (int i = 0; i < 200; ++i) {
        Drain(s);  // keeps reading so the player never blocks on a full terminal
        if (waitpid(s->pid, &status, WNOHANG) == s->pid) {
            Drain(s);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    kill(s->pid, SIGKILL);
    waitpid(s->pid, &status, 0);
    return -1;
}

void ExpectModeRestored(const Session &s) {
    struct termios t;
    ASSERT_EQ(tcgetattr(s.slave, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    // The alternate screen is left and the cursor shown again.
    EXPECT_NE(s.screen.rfind("\033[?1049l"), std::string::npos);
    EXPECT_GT(s.screen.rfind("\033[?1049l"), s.screen.rfind("\033[?1049h"));
}

TEST(PlayTerminal, KeysPauseSeekShiftAndQuitThenModeIsRestored) {
    std::string trace = TestDir() + "/terminal_keys.jsonl";
    Session s;
    ASSERT_TRUE(Start(&s, {"--sid", "2", "--speed", "4", "--trace", trace}));
    ASSERT_TRUE(WaitFor(&s, "Good evening")) << s.screen;
    ASSERT_EQ(write(s.master, " ", 1), 1);
    EXPECT_TRUE(WaitFor(&s, " || ")) << "no paused status line";
    ASSERT_EQ(write(s.master, " +\033[C", 5), 5);  // resume, offset +100, seek 5 s on
    EXPECT_TRUE(WaitFor(&s, "offset +100 ms"));
    ASSERT_EQ(write(s.master, "q", 1), 1);
    EXPECT_EQ(Finish(&s), 0);
    ExpectModeRestored(s);
    EXPECT_NE(s.screen.find("summary: 9 cues"), std::string::npos);
    // The seek's flush is normal operation: no library message about it.
    EXPECT_EQ(s.screen.find("sem_timedwait"), std::string::npos);
    std::vector<std::string> seen;
    for (const nlohmann::json &e : tooltest::ReadTrace(trace)) {
        std::string ev = e["ev"];
        if (ev == "pause" || ev == "resume" || ev == "offset" || ev == "seek") {
            seen.push_back(ev);
        }
        if (ev == "seek") {
            EXPECT_NEAR(e["to"].get<int64_t>() - e["from"].get<int64_t>(), 5000, 20);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"pause", "resume", "offset", "seek"}));
    close(s.master);
    close(s.slave);
}

// The text of the newest status line on the screen (the bottom row, drawn
// in reverse video).
std::string LastStatus(const Session &s, int rows) {
    std::string start = "\033[" + std::to_string(rows) + ";1H\033[2K\033[7m";
    size_t at = s.screen.rfind(start);
    if (at == std::string::npos) {
        return "";
    }
    at += start.size();
    std::string line = s.screen.substr(at, s.screen.find("\033[0m", at) - at);
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

// Started paused on an 80-column terminal: the status line fits and keeps
// the clock and "q quit"; the other keys act and show what they did.
TEST(PlayTerminal, StatusLineFitsAndEveryKeyActs) {
    std::string trace = TestDir() + "/terminal_more_keys.jsonl";
    Session s;
    ASSERT_TRUE(Start(&s, {"--sid", "2", "--pause", "0", "--trace", trace}, 80, 24));
    ASSERT_TRUE(WaitFor(&s, " || ")) << s.screen;
    std::string status = LastStatus(s, 24);
    EXPECT_LE(status.size(), 80u) << status;
    EXPECT_NE(status.find("00:00.0 / 00:25.5"), std::string::npos) << status;
    EXPECT_NE(status.find("q quit"), std::string::npos) << status;
    ASSERT_EQ(write(s.master, "?", 1), 1);
    EXPECT_TRUE(WaitFor(&s, "seek 60 s")) << "no key help";
    ASSERT_EQ(write(s.master, "k", 1), 1);
    EXPECT_TRUE(WaitFor(&s, "? for keys")) << "no hint after an unknown key";
    ASSERT_EQ(write(s.master, "z", 1), 1);
    EXPECT_TRUE(WaitFor(&s, "offset -100 ms"));
    ASSERT_EQ(write(s.master, "]p", 2), 2);  // faster, then resume
    EXPECT_TRUE(WaitFor(&s, "x1.1"));
    ASSERT_EQ(write(s.master, "\033[A", 3), 3);  // 60 s on: past the last cue, so it ends
    EXPECT_EQ(Finish(&s), 0);
    ExpectModeRestored(s);
    std::vector<std::string> seen;
    for (const nlohmann::json &e : tooltest::ReadTrace(trace)) {
        std::string ev = e["ev"];
        if (ev == "pause" || ev == "resume" || ev == "offset" || ev == "seek" || ev == "speed") {
            seen.push_back(ev);
        }
        if (ev == "seek") {
            EXPECT_NEAR(e["to"].get<int64_t>() - e["from"].get<int64_t>(), 60000, 20);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"pause", "offset", "speed", "resume", "seek"}));
    close(s.master);
    close(s.slave);
}

// A signal ends playback with the terminal given back, the summary printed
// and the shell's status for it.
TEST(PlayTerminal, TerminationSignalEndsCleanlyWithItsStatus) {
    struct Case {
        int sig;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        Session s;
        ASSERT_TRUE(Start(&s, {}));
        ASSERT_TRUE(WaitFor(&s, "queue ")) << s.screen;
        kill(s.pid, c.sig);
        EXPECT_EQ(Finish(&s), c.status);
        ExpectModeRestored(s);
        EXPECT_NE(s.screen.find("summary: 9 cues"), std::string::npos);
        close(s.master);
        close(s.slave);
    }
}

}  // namespace
