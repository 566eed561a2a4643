/*
 * Runs shell commands for the tests, reads the JSON-lines traces they write, and holds those
 * traces to the tables in a Markdown description. ReadTraceDoc turns headings and table rows into
 * events, fields and permitted values; ExpectTracesHoldToDoc compares both ways, so an undescribed
 * field fails and so does a described one that no trace contains. The parser depends on the exact
 * layout of the tables, so a change to the layout needs a change to its patterns.
 */
#include "tool_run.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

namespace tooltest {

using nlohmann::json;

const std::string &TestDir() {
    // Made once, on the first call. mkdtemp writes the chosen name over the X's in tmpl; if it
    // fails, the plain temporary directory serves instead.
    static const std::string dir = [] {
        std::string tmpl = ::testing::TempDir() + "/subout-tool-test-XXXXXX";
        return std::string(mkdtemp(&tmpl[0]) ? tmpl.c_str() : ::testing::TempDir().c_str());
    }();
    return dir;
}

RunResult Run(const std::string &command) {
    RunResult r;
    // Input from /dev/null keeps a program from waiting on the terminal. The redirections are
    // appended as text, so in a list of commands they apply only to the last.
    FILE *pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (!pipe) {
        return r;
    }
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so a child with much output is not stuck on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(pipe);
    // -1 means the shell itself did not exit normally; a command killed beneath it usually shows
    // as 128 plus the signal number.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A missing file gives an empty trace, while a line that is not complete JSON makes parse throw.
std::vector<json> ReadTrace(const std::string &path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(json::parse(line));
    }
    return out;
}

TraceDoc ReadTraceDoc(const std::string &path, const std::string &part) {
    TraceDoc doc;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    const std::regex heading(R"(^### (?:`([a-z-]+)`|(every event))\s*$)");
    // A row such as "| `at` | integer | always | the time |" gives name, type, presence and
    // meaning. The third group leaves out trailing spaces, so a padded "always" still compares
    // equal below.
    const std::regex row(R"(^\| `([a-z_]+)` \| ([a-z]+) \| ([^|]*[^| ]) *\| ([^|]*)\|)");
    // Only a quoted word with a colon right behind it is a value: "`old`: before" gives old, a
    // bare `old` nothing.
    const std::regex value(R"(`([a-z]+(?: [a-z]+)*)`:)");
    const std::regex format(R"(today \*\*(\d+)\*\*)");
    std::string section;
    bool in_part = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // Searched on every line, inside the wanted part or not; the last match wins.
        if (std::regex_search(line, m, format)) {
            doc.format = std::stoi(m[1]);
        }
        if (line.rfind("## ", 0) == 0) {
            in_part = line == "## " + part;
            // Without this, rows under the new part could be added to the previous part's last
            // event.
            section.clear();
        } else if (in_part && std::regex_match(line, m, heading)) {
            section = m[1].matched ? m[1].str() : m[2].str();
            // The lookup alone creates the entry, so an event without fields of its own is still
            // known.
            doc.events[section];
        } else if (in_part && !section.empty() && std::regex_search(line, m, row)) {
            DocField field{m[2], m[3] == "always", {}};
            // The iterator below points into this string, so it needs a named copy that outlives
            // the loop.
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

namespace {

// "number" accepts 3 and 3.5, "integer" only 3. An unknown type name fails as an error of the
// description.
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
    if (type == "object") {
        return value.is_object();
    }
    ADD_FAILURE() << "docs/trace.md names an unknown type " << type;
    return false;
}

}  // namespace

void ExpectTracesHoldToDoc(const TraceDoc &doc, const std::vector<std::vector<json>> &traces,
                           const std::set<std::string> &not_run) {
    auto common_it = doc.events.find("every event");
    ASSERT_TRUE(common_it != doc.events.end()) << "no common fields in docs/trace.md";
    const std::map<std::string, DocField> &common = common_it->second;
    // Collected over all the traces, so together they have to cover the description, not each
    // alone.
    std::map<std::string, std::set<std::string>> seen;    // event -> fields seen
    std::map<std::string, std::set<std::string>> values;  // "event.field" -> string values seen
    for (const std::vector<json> &trace : traces) {
        ASSERT_FALSE(trace.empty());
        // The defaults turn a missing key into a failed expectation instead of an exception.
        EXPECT_EQ(trace.front().value("ev", ""), "start") << "the first event is not start";
        EXPECT_EQ(trace.front().value("trace_format", -1), doc.format)
            << "trace_format differs from the version docs/trace.md describes";
        EXPECT_EQ(trace.back().value("ev", ""), "end") << "the last event is not end";
        for (const json &e : trace) {
            ASSERT_TRUE(e.is_object() && e.contains("ev") && e["ev"].is_string()) << e;
            const std::string ev = e["ev"];
            auto described = doc.events.find(ev);
            // "every event" is a key for the common fields, so a traced event of that name must
            // not pass as described.
            if (described == doc.events.end() || ev == "every event") {
                ADD_FAILURE() << "event " << ev << " is not in docs/trace.md: " << e;
                continue;
            }
            std::map<std::string, DocField> fields = common;
            // insert keeps existing keys, so a common field wins over an event's own of the same
            // name.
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
                // A field with no listed values accepts any string.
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
    }

    // The other direction: optional fields must have turned up at least once too.
    for (const auto &[ev, fields] : doc.events) {
        if (ev == "every event" || not_run.count(ev)) {
            continue;
        }
        EXPECT_TRUE(seen.count(ev)) << "the run wrote no " << ev << " event";
        for (const auto &[name, field] : fields) {
            EXPECT_TRUE(seen[ev].count(name)) << "the run wrote no " << ev << "." << name;
            for (const std::string &v : field.values) {
                // not_run can excuse a whole event ("seek") or a single value, written as
                // "event.field value".
                EXPECT_TRUE(values[ev + "." + name].count(v) ||
                            not_run.count(ev + "." + name + " " + v))
                    << "the run wrote no " << ev << " with " << name << " " << v;
            }
        }
    }
}

}  // namespace tooltest
