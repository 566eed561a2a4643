/*
 * Switches the terminal to a private screen with unbuffered keys, paints subtitle pieces and a
 * status line on it, and keeps stderr output off it. TermEnter saves the terminal mode that both
 * Restore and the suspend handler rely on, so it has to succeed before anything is drawn. Signal
 * handlers only leave flags and a time counter behind, which the caller collects through
 * TermNeedsRedraw and TermTakeSuspendedMs. Each drawing call measures the terminal afresh and
 * sends its output as one string. Caught stderr text gathers in a backlog that is handed out by
 * line and written out in full on release.
 */
#include "terminal.h"

#include "mono_clock.h"

#include <chafa.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>

#include "subtitle_items.h"

namespace play {

namespace {

struct termios g_saved;
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_redraw = 0;
std::atomic<int64_t> g_suspended_ms{0};  // lock-free, so usable in a signal handler
static_assert(std::atomic<int64_t>::is_always_lock_free, "signal-safe counter");

int64_t NowMs() {
    return static_cast<int64_t>(kit::MonoMs());
}

const char kEnterSeq[] = "\033[?1049h\033[?25l\033[2J";
const char kLeaveSeq[] = "\033[0m\033[?25h\033[?1049l";

// A short write continues from where it stopped; an error ends the output with the rest unsent.
void WriteAll(const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteAll(const std::string &s) {
    WriteAll(s.data(), s.size());
}

// Only async-signal-safe calls: it also runs from the suspend handler.
void Restore() {
    // Makes a second call harmless: TermLeave, the exit hook and the suspend handler can each get
    // here after the mode was already restored.
    if (!g_raw) {
        return;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    WriteAll(kLeaveSeq, sizeof kLeaveSeq - 1);
    g_raw = 0;
}

// Starts from g_saved, not from the current mode, so repeated calls after suspends give the same
// result. TCSAFLUSH also discards input typed before the switch.
void MakeRaw() {
    struct termios raw = g_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // keep ISIG: Ctrl-C still quits
    // With both values 0, read returns at once even when no byte is waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    WriteAll(kEnterSeq, sizeof kEnterSeq - 1);
    g_raw = 1;
}

// Ctrl-Z: give the terminal back, stop, and take it again when continued.
// SIGTSTP is blocked while its handler runs, so it is unblocked for the stop.
void OnSuspend(int) {
    int saved_errno = errno;
    Restore();
    // With the handler still installed, the raise below would call it again instead of stopping
    // the process.
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    int64_t stopped = NowMs();
    raise(SIGTSTP);
    // raise returns only once the process runs again, so the difference is the stopped time. It is
    // added, so several suspends between two takes sum up.
    g_suspended_ms += NowMs() - stopped;
    // Continued (or the stop was refused, as for an orphaned process group).
    signal(SIGTSTP, OnSuspend);
    MakeRaw();
    g_redraw = 1;
    errno = saved_errno;
}

void OnContinue(int) {
    g_redraw = 1;
}

void OnResize(int) {
    g_redraw = 1;
}

// COLORTERM is asked first because terminals with full colour commonly report a 256-colour TERM as
// well. The 240-colour mode leaves out the 16 base colours, which users often redefine.
ChafaCanvasMode CanvasMode() {
    const char *ct = getenv("COLORTERM");
    if (ct && (strstr(ct, "truecolor") || strstr(ct, "24bit"))) {
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    }
    const char *term = getenv("TERM");
    if (term && strstr(term, "256")) {
        return CHAFA_CANVAS_MODE_INDEXED_240;
    }
    return CHAFA_CANVAS_MODE_INDEXED_16;
}

std::string MoveTo(int row, int col) {
    return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// Cells of a picture. Subtitle pictures are small on a video-sized canvas, so
// the picture is enlarged to use the terminal: up to the full width or 45% of
// the rows. Cells are about twice as tall as wide, but the picture is drawn
// taller than that (1.3) so that the few rows it gets keep small text legible.
// Its centre keeps its horizontal place on the canvas and its distance from
// the bottom keeps its share.
void PictureCells(const Piece &p, int cols, int rows, int *cx, int *cy, int *wc, int *hc) {
    double cw = std::max(1, p.canvas_w), ch = std::max(1, p.canvas_h);
    const double cell_aspect = 1.3;
    // The tighter of the width and height limits wins. For a 400x40 picture on 80 columns and 23
    // rows, the limits are 0.192 and about 0.336, so s is 0.192 and the picture takes 77 by 6
    // cells. DrawBitmap has already ruled out a zero width or height.
    double s = std::min(0.96 * cols / p.w, cell_aspect * 0.45 * rows / p.h);
    *wc = std::max(1, std::min(cols, static_cast<int>(p.w * s + 0.5)));
    *hc = std::max(1, std::min(rows, static_cast<int>(p.h * s / cell_aspect + 0.5)));
    double centre = (p.x + p.w / 2.0) / cw * cols;
    *cx = std::clamp(static_cast<int>(centre - *wc / 2.0), 0, cols - *wc);
    // With that picture at x 760, y 980 on a 1920x1080 canvas, the centre falls on column 40 and
    // the gap is about 1.28 rows, giving cx 1 and cy 15. A picture reaching below the canvas gets
    // gap 0.
    double gap = std::max(0.0, ch - (p.y + p.h)) / ch * rows;
    *cy = std::clamp(static_cast<int>(rows - gap - *hc), 0, rows - *hc);
}

void DrawBitmap(const Piece &p, int cols, int rows, std::string *out) {
    // Chafa reads w * h * 4 bytes straight from the buffer, so a shorter one must not reach it.
    // The cast comes first so that the product is computed in size_t.
    if (p.w <= 0 || p.h <= 0 || p.rgba.size() < static_cast<size_t>(p.w) * p.h * 4) {
        return;
    }
    int cx, cy, wc, hc;
    PictureCells(p, cols, rows, &cx, &cy, &wc, &hc);
    ChafaSymbolMap *map = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        map, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                          CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(
        map, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));
    ChafaCanvasConfig *config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, wc, hc);
    chafa_canvas_config_set_symbol_map(config, map);
    chafa_canvas_config_set_canvas_mode(config, CanvasMode());
    chafa_canvas_config_set_work_factor(config, 1.0f);
    ChafaCanvas *canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, p.rgba.data(), p.w, p.h,
                                 p.w * 4);
    GString *gs = chafa_canvas_print(canvas, nullptr);
    std::string art(gs->str, gs->len);
    g_string_free(gs, TRUE);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(map);
    size_t pos = 0;
    // The art is placed row by row, since a bare newline would send the cursor back to the left
    // edge and lose the indent. cy and cx count from 0, terminal positions from 1.
    int row = cy + 1;
    while (pos < art.size() && row <= rows) {
        size_t nl = art.find('\n', pos);
        if (nl == std::string::npos) {
            nl = art.size();
        }
        *out += MoveTo(row, cx + 1) + art.substr(pos, nl - pos) + "\033[0m";
        pos = nl + 1;
        ++row;
    }
}

void DrawText(const Piece &p, int cols, int rows, std::string *out) {
    std::vector<std::string> lines = kit::WrapText(p.text, std::max(1, cols - 4));
    int n = static_cast<int>(lines.size());
    // Notices start at the top; other text sits near the bottom with one row free. Two lines in 23
    // rows start at 21 and fill 21 and 22. Text taller than the area starts at row 1 and loses its
    // last lines.
    int first = p.kind == SO_FRAME_KIND_OTHER ? 1 : std::max(1, rows - n);
    int widest = 0;
    for (const std::string &l : lines) {
        widest = std::max(widest, kit::DisplayWidth(l));
    }
    for (int i = 0; i < n && first + i <= rows; ++i) {
        // Using the widest line for every row of a block gives them all the same start column. In
        // 80 columns a width of 20 starts at column 31.
        int w = p.block ? widest : kit::DisplayWidth(lines[static_cast<size_t>(i)]);
        int col = std::max(1, (cols - w) / 2 + 1);
        *out += MoveTo(first + i, col) + (p.kind == SO_FRAME_KIND_OTHER ? "\033[7m" : "\033[1m") +
                lines[static_cast<size_t>(i)] + "\033[0m";
    }
}

}  // namespace

// On false neither the mode nor the signal handlers have been touched. The mode is saved before
// MakeRaw because that builds on it.
bool TermEnter() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) {
        return false;
    }
    MakeRaw();
    atexit(Restore);
    signal(SIGTSTP, OnSuspend);
    signal(SIGCONT, OnContinue);
    signal(SIGWINCH, OnResize);
    return true;
}

// The handlers go first: a Ctrl-Z arriving after Restore would otherwise end in MakeRaw and take
// the terminal again.
void TermLeave() {
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    Restore();
}

// Reading and zeroing are one atomic step, so a suspend that lands in between is not lost.
int64_t TermTakeSuspendedMs() {
    return g_suspended_ms.exchange(0);
}

bool TermNeedsRedraw() {
    if (!g_redraw) {
        return false;
    }
    // Cleared before the caller draws, so a resize during that drawing asks for another one.
    // Signals that arrive before this point merge into one redraw.
    g_redraw = 0;
    return true;
}

int TermKey() {
    // Several keys can arrive in one read; they are handed out one at a time.
    static std::string pending;
    // The zero timeout below makes this a check without waiting, and it is skipped while earlier
    // bytes are still pending.
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (pending.empty() && poll(&pfd, 1, 0) > 0) {
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    if (pending.empty()) {
        return kKeyNone;
    }
    // Arrow keys arrive as three bytes, with '[' or 'O' in the middle. A lone Escape falls through
    // and is returned as 27.
    if (pending[0] == '\033' && pending.size() >= 3 && (pending[1] == '[' || pending[1] == 'O')) {
        char c = pending[2];
        pending.erase(0, 3);
        switch (c) {
            case 'C':
                return kKeyRight;
            case 'D':
                return kKeyLeft;
            case 'A':
                return kKeyUp;
            case 'B':
                return kKeyDown;
            default:
                return kKeyNone;
        }
    }
    // The unsigned cast keeps byte 0xFF from becoming -1, which means no key. Plain bytes stay
    // below 256, clear of the arrow codes from 1000 up.
    int key = static_cast<unsigned char>(pending[0]);
    pending.erase(0, 1);
    return key;
}

void TermSize(int *cols, int *rows) {
    struct winsize ws;
    // At least two rows are required, so that one remains above the status line.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 1) {
        *cols = ws.ws_col;
        *rows = ws.ws_row;
    } else {
        *cols = 80;
        *rows = 24;
    }
}

void TermDrawPieces(const std::vector<Piece> &pieces) {
    int cols, rows;
    TermSize(&cols, &rows);
    int area = rows - 1;  // the bottom line is the status line
    std::string out = "\033[H";
    // Lines are erased singly because clearing the whole screen would also wipe the status line.
    for (int r = 1; r <= area; ++r) {
        out += MoveTo(r, 1) + "\033[2K";
    }
    for (const Piece &p : pieces) {
        if (p.kind == SO_FRAME_KIND_BITMAP) {
            DrawBitmap(p, cols, area, &out);
        }
    }
    // Text gets its own pass after all pictures, so a picture never covers it; within each pass
    // the given order holds.
    for (const Piece &p : pieces) {
        if (p.kind != SO_FRAME_KIND_BITMAP) {
            DrawText(p, cols, area, &out);
        }
    }
    WriteAll(out);
}

std::string FitStatus(const std::string &must, const std::string &quit,
                      const std::vector<std::string> &optional, int cols) {
    std::string line = must;
    int room = cols - kit::DisplayWidth(must) - kit::DisplayWidth(quit);
    std::string middle;
    for (const std::string &part : optional) {
        int w = kit::DisplayWidth(part);
        // Stops at the first part that does not fit, even if a later one would. With 17 columns of
        // room, parts of 10, 9 and 3 yield only the first.
        if (w + kit::DisplayWidth(middle) > room) {
            break;
        }
        middle += part;
    }
    line += middle + quit;
    // Reached when the fixed parts alone are too wide; cutting from the end shortens quit before
    // must.
    while (kit::DisplayWidth(line) > cols && !line.empty()) {
        line.pop_back();
    }
    return line;
}

namespace {

int g_saved_stderr = -1;
int g_log_pipe = -1;
std::string g_log_backlog;  // everything caught, for the copy at release
size_t g_log_taken = 0;     // bytes of the backlog already handed out as lines

void ReadPipe() {
    char buf[4096];
    ssize_t n;
    while (g_log_pipe >= 0 && (n = read(g_log_pipe, buf, sizeof buf)) > 0) {
        g_log_backlog.append(buf, static_cast<size_t>(n));
    }
    // Only the last 64 KiB are written out again at the end.
    if (g_log_backlog.size() > (1u << 20)) {
        size_t cut = g_log_backlog.size() - (1u << 16);
        g_log_backlog.erase(0, cut);
        g_log_taken = g_log_taken > cut ? g_log_taken - cut : 0;
    }
}

}  // namespace

void StderrCatch() {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    // A non-blocking read end lets ReadPipe stop when the pipe is empty. A non-blocking write end
    // makes a write to a full pipe fail rather than hang the very process that has to drain it.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_saved_stderr = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    g_log_pipe = fds[0];
}

// An unfinished line waits for its newline: after "ab\ncd" this returns "ab", and "cd" follows
// once it is complete.
std::vector<std::string> StderrTakeLines() {
    ReadPipe();
    std::vector<std::string> lines;
    size_t nl;
    while ((nl = g_log_backlog.find('\n', g_log_taken)) != std::string::npos) {
        lines.push_back(g_log_backlog.substr(g_log_taken, nl - g_log_taken));
        g_log_taken = nl + 1;
    }
    return lines;
}

void StderrRelease() {
    // Covers a release without a catch, a failed pipe and a second release.
    if (g_saved_stderr < 0) {
        return;
    }
    // Drains what is still in the pipe before it is closed. The copy below includes lines already
    // handed out.
    ReadPipe();
    dup2(g_saved_stderr, STDERR_FILENO);
    close(g_saved_stderr);
    close(g_log_pipe);
    g_saved_stderr = g_log_pipe = -1;
    fputs(g_log_backlog.c_str(), stderr);
}

void TermDrawStatus(const std::string &status) {
    int cols, rows;
    TermSize(&cols, &rows);
    std::string line = status;
    // Cut by display width; the status line is ASCII apart from the play sign.
    while (kit::DisplayWidth(line) > cols && !line.empty()) {
        line.pop_back();
    }
    // Padding with spaces carries the inverse colours across the full width.
    WriteAll(MoveTo(rows, 1) + "\033[2K\033[7m" + line +
             std::string(static_cast<size_t>(std::max(0, cols - kit::DisplayWidth(line))), ' ') +
             "\033[0m");
}

}  // namespace play
