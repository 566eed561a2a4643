// Holds docs/trace.md against a real trace of subout-play: every event and
// field in the trace is described there with its type, every field described
// as always present is there, and a run with a seek and two backwards jumps
// shows every event and field the page describes, except those only keys
// produce.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Field {
    std::string type;  // integer, number, string, boolean, array
    bool always = true;
    std::set<std::string> values;  // for strings: the `value`: words of its meaning
};

struct TraceDoc {
    int format = -1;                                             // "today **N**"
    std::map<std::string, std::map<std::string, Field>> events;  // "every event" included
};

// Reads the "### `name`" sections and their "| `field` | type | present |" rows.
TraceDoc ReadDoc() {
    TraceDoc doc;
    std::ifstream in(SUBOUT_TRACE_DOC);
    EXPECT_TRUE(in.good()) << SUBOUT_TRACE_DOC;
    const std::regex heading(R"(^### (?:`([a-z-]+)`|(every event))\s*$)");
    const std::regex row(R"(^\| `([a-z_]+)` \| ([a-z]+) \| ([^|]*[^| ]) *\| ([^|]*)\|)");
    const std::regex value(R"(`([a-z]+(?: [a-z]+)*)`:)");
    const std::regex format(R"(today \*\*(\d+)\*\*)");
    std::string section;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, format)) {
            doc.format = std::stoi(m[1]);
        }
        if (std::regex_match(line, m, heading)) {
            section = m[1].matched ? m[1].str() : m[2].str();
            doc.events[section];
        } else if (line.rfind("## ", 0) == 0) {
            section.clear();
        } else if (!section.empty() && std::regex_search(line, m, row)) {
            Field field{m[2], m[3] == "always", {}};
            std::string meaning = m[4];
            for (std::sregex_iterator v(meaning.begin(), meaning.end(), value), end; v != end;
                 ++v) {
                field.values.insert((*v)[1]);
            }
            doc.events[section][m[1]] = field;
        }
    }
    return doc;
}

bool HasType(const json &value, const std::string &type) {
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "number") {
        return value.is_number();
    }
    if (type == "string") {
        return value.is_string();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "array") {
        return value.is_array();
    }
    ADD_FAILURE() << "docs/trace.md names an unknown type " << type;
    return false;
}

// A headless run of the bundled bitmap sample with a seek (flush), a jump back
// of 3 s without one (too short for the library to flush: a cue it went past
// cannot be sent again) and a jump back of 12 s without one (the library
// flushes by itself, the player sends again what it dropped).
std::vector<json> RealTrace() {
    // A directory of its own: other checkouts on the machine run the same test.
    std::string dir = ::testing::TempDir() + "/subout-trace-test-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << dir;
        return {};
    }
    std::string trace = dir + "/trace.jsonl";
    std::string cmd = std::string(SUBOUT_PLAY_BIN) + " --headless --speed 8 --seek 3,1" +
                      " --jump 9,6 --jump 14,2 --trace " + trace + " </dev/null >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    std::vector<json> events;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        events.push_back(json::parse(line));
    }
    std::remove(trace.c_str());
    rmdir(dir.c_str());
    return events;
}

// Events only a terminal's keys produce.
const std::set<std::string> kKeyEvents = {"pause", "resume", "offset", "speed"};

TEST(PlayTraceTest, TraceHoldsToItsDocumentation) {
    TraceDoc doc = ReadDoc();
    ASSERT_TRUE(doc.events.count("every event")) << "no common fields in docs/trace.md";
    const std::map<std::string, Field> common = doc.events["every event"];
    ASSERT_GE(doc.events.size(), 10u) << "docs/trace.md lost its event sections";

    std::vector<json> trace = RealTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().value("ev", ""), "start") << "the first event is not start";
    EXPECT_EQ(trace.front().value("trace_format", -1), doc.format)
        << "trace_format differs from the version docs/trace.md describes";
    EXPECT_EQ(trace.back().value("ev", ""), "end") << "the last event is not end";

    std::map<std::string, std::set<std::string>> seen;    // event -> fields seen
    std::map<std::string, std::set<std::string>> values;  // "event.field" -> string values seen
    for (const json &e : trace) {
        ASSERT_TRUE(e.is_object() && e.contains("ev") && e["ev"].is_string()) << e;
        const std::string ev = e["ev"];
        auto described = doc.events.find(ev);
        if (described == doc.events.end() || ev == "every event") {
            ADD_FAILURE() << "event " << ev << " is not in docs/trace.md: " << e;
            continue;
        }
        std::map<std::string, Field> fields = common;
        fields.insert(described->second.begin(), described->second.end());
        for (const auto &[name, value] : e.items()) {
            auto field = fields.find(name);
            if (field == fields.end()) {
                ADD_FAILURE() << ev << "." << name << " is not in docs/trace.md: " << e;
                continue;
            }
            EXPECT_TRUE(HasType(value, field->second.type))
                << ev << "." << name << " is not " << field->second.type << ": " << e;
            seen[ev].insert(name);
            if (!field->second.values.empty() && value.is_string()) {
                EXPECT_TRUE(field->second.values.count(value))
                    << ev << "." << name << " has a value docs/trace.md does not list: " << e;
                values[ev + "." + name].insert(value);
            }
        }
        for (const auto &[name, field] : fields) {
            EXPECT_TRUE(!field.always || e.contains(name))
                << ev << "." << name << " is described as always present: " << e;
        }
    }

    for (const auto &[ev, fields] : doc.events) {
        if (ev == "every event" || kKeyEvents.count(ev)) {
            continue;
        }
        EXPECT_TRUE(seen.count(ev)) << "the run wrote no " << ev << " event";
        for (const auto &[name, field] : fields) {
            EXPECT_TRUE(seen[ev].count(name)) << "the run wrote no " << ev << "." << name;
            for (const std::string &v : field.values) {
                EXPECT_TRUE(values[ev + "." + name].count(v))
                    << "the run wrote no " << ev << " with " << name << " " << v;
            }
        }
    }
}

}  // namespace
