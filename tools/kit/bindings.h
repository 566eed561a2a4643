// Keys as data: a player's bindings table names the keys of each action
// (as --key and the help spell them), the function that acts and its help
// phrase; the key lookup, the list of key names and the key help are made
// from the table (any thread: the table is constant).
#ifndef SUBOUT_KIT_BINDINGS_H
#define SUBOUT_KIT_BINDINGS_H

#include <stddef.h>

#include <string>
#include <vector>

namespace kit {

// One row: the names of its keys, space-separated ("left right"), what they
// do (a player's action function, told which key of the row it was) and the
// help phrase ("seek -/+5 s").
template <class Action>
struct Binding {
    const char *keys;
    Action act;
    const char *help;
};

// The names of a keys field, in order.
std::vector<std::string> KeyNames(const char *keys);

// The row whose keys include name, or nullptr.
template <class Action>
const Binding<Action> *FindBinding(const std::vector<Binding<Action>> &table,
                                   const std::string &name) {
    for (const Binding<Action> &b : table) {
        for (const std::string &k : KeyNames(b.keys)) {
            if (k == name) {
                return &b;
            }
        }
    }
    return nullptr;
}

// A row as the help shows it: its keys joined by "/", and its phrase.
struct KeyHelp {
    std::string keys, help;
};

template <class Action>
std::vector<KeyHelp> HelpOf(const std::vector<Binding<Action>> &table) {
    std::vector<KeyHelp> rows;
    for (const Binding<Action> &b : table) {
        std::string keys;
        for (const std::string &k : KeyNames(b.keys)) {
            keys += (keys.empty() ? "" : "/") + k;
        }
        rows.push_back({keys, b.help});
    }
    return rows;
}

// The words, each after a space, wrapped to width columns: the first line
// starts with head, the others with indent.
std::string Wrap(const std::vector<std::string> &words, const std::string &head,
                 const std::string &indent, size_t width);

// "head keys help, keys help, ..." wrapped to width columns, a row's keys
// and phrase kept together where they fit.
std::string KeyHelpText(const std::vector<KeyHelp> &rows, const std::string &head,
                        const std::string &indent, size_t width);

// Every key name of the table in order, for a --key help: "space p left ...".
template <class Action>
std::vector<std::string> AllKeyNames(const std::vector<Binding<Action>> &table) {
    std::vector<std::string> names;
    for (const Binding<Action> &b : table) {
        for (const std::string &k : KeyNames(b.keys)) {
            names.push_back(k);
        }
    }
    return names;
}

}  // namespace kit

#endif
