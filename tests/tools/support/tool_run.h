// What the player tests share: a temp directory of the test process's own,
// running a player binary with its output caught, reading a trace, and
// holding a trace against its documentation in docs/trace.md.
#ifndef SUBOUT_TESTS_TOOL_RUN_H
#define SUBOUT_TESTS_TOOL_RUN_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tooltest {

// A directory of this test process's own, made once: runs of other
// checkouts on the same machine use the same file names.
const std::string &TestDir();

struct RunResult {
    int status = -1;  // exit status, -1 if it did not exit
    std::string out;  // stdout and stderr
};

// Runs a shell command line with stdin from /dev/null; stdout and stderr
// are caught.
RunResult Run(const std::string &command);

// A player's command line parsed without playing.
template <class Options>
struct Parsed {
    int status = -1;  // -1: go on and play
    std::string out;  // help, version or the error
    bool to_stdout = false;
    Options o;
};

// Calls parse (a player's ParseOptions) on program and args, starting from o.
template <class Options, class Parse>
Parsed<Options> ParseArgs(Parse parse, const char *program, std::vector<std::string> args,
                          Options o = Options()) {
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    Parsed<Options> p;
    p.o = std::move(o);
    p.status = parse(static_cast<int>(args.size()), argv.data(), &p.o, &p.out, &p.to_stdout);
    return p;
}

// The JSON Lines of a trace file; none if it is missing.
std::vector<nlohmann::json> ReadTrace(const std::string &path);

// docs/trace.md as the tests read it: the "### `event`" sections of one
// "## " part and their "| `field` | type | present | meaning |" rows.
struct DocField {
    std::string type;  // integer, number, string, boolean, array
    bool always = true;
    std::set<std::string> values;  // for strings: the `value`: words of its meaning
};
struct TraceDoc {
    int format = -1;                                                // "today **N**"
    std::map<std::string, std::map<std::string, DocField>> events;  // "every event" included
};
// part: the text of the "## " heading the events are under.
TraceDoc ReadTraceDoc(const std::string &path, const std::string &part);

// Every event and field of each trace is described with its type and listed
// values, every field described as always present is there, and the traces
// together show every event, field and value described except what not_run
// names ("event", or "event.field value"). Failures go to GoogleTest.
void ExpectTracesHoldToDoc(const TraceDoc &doc,
                           const std::vector<std::vector<nlohmann::json>> &traces,
                           const std::set<std::string> &not_run);

}  // namespace tooltest

#endif
