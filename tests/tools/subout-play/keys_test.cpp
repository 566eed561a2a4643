// subout-play's bindings table: the keys TermKey reads reach the row of
// their action, every row's keys are reachable and bound once, and both key
// helps are made from the rows.
#include "keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "terminal.h"

namespace {

TEST(PlayKeys, EveryKeyReachesItsRowAndEveryRowIsInTheHelp) {
    // The keys of release 1.0 and the row each belongs to (by its phrase).
    const struct {
        int key;
        const char *help;
    } cases[] = {
        {' ', "pause"},
        {'p', "pause"},
        {play::kKeyLeft, "seek 5 s back/on"},
        {play::kKeyRight, "seek 5 s back/on"},
        {play::kKeyUp, "seek 60 s on/back"},
        {play::kKeyDown, "seek 60 s on/back"},
        {'z', "subtitle offset -/+100 ms"},
        {'-', "subtitle offset -/+100 ms"},
        {'_', "subtitle offset -/+100 ms"},
        {'x', "subtitle offset -/+100 ms"},
        {'+', "subtitle offset -/+100 ms"},
        {'=', "subtitle offset -/+100 ms"},
        {'[', "speed -/+10%"},
        {']', "speed -/+10%"},
        {'?', "key help"},
        {'q', "quit"},
        {'Q', "quit"},
    };
    for (const auto &c : cases) {
        const play::KeyBinding *b = kit::FindBinding(play::Bindings(), play::KeyName(c.key));
        ASSERT_NE(b, nullptr) << c.key;
        EXPECT_STREQ(b->help, c.help) << c.key;
    }
    for (int key : {int{'a'}, int{'Z'}, int{'\t'}, int{play::kKeyNone}}) {
        EXPECT_EQ(kit::FindBinding(play::Bindings(), play::KeyName(key)), nullptr) << key;
    }
    std::set<std::string> from_keys, bound;
    for (int key = 0; key < 127; ++key) {
        from_keys.insert(play::KeyName(key));
    }
    for (int key : {play::kKeyLeft, play::kKeyRight, play::kKeyUp, play::kKeyDown}) {
        from_keys.insert(play::KeyName(key));
    }
    const std::string help = play::KeysHelp(), screen = play::KeyHelpScreen();
    for (const play::KeyBinding &b : play::Bindings()) {
        EXPECT_NE(help.find(b.help), std::string::npos) << b.help;
        EXPECT_NE(screen.find(std::string(b.keys) + " "), std::string::npos) << b.keys;
        EXPECT_NE(screen.find(b.help), std::string::npos) << b.help;
        for (const std::string &name : kit::KeyNames(b.keys)) {
            EXPECT_TRUE(bound.insert(name).second) << name << " bound twice";
            EXPECT_TRUE(from_keys.count(name)) << name << " never read from the terminal";
        }
    }
}

}  // namespace
