// A run scripted on the command line (--seek, --pause, --jump, --key): the
// actions in the order given, each taken once the player clock reaches it; a
// scripted pause with a length holds the later ones until it is over. The
// player carries each action out itself. Main thread.
#ifndef SUBOUT_KIT_SCRIPT_H
#define SUBOUT_KIT_SCRIPT_H

#include <stdint.h>

#include <vector>

#include "command_line.h"

namespace kit {

class Script {
public:
    // actions: the parsed options' list, which must outlive the script.
    explicit Script(std::vector<Action> *actions) : actions_(actions) {}

    // True once when a scripted pause's time is over at monotonic ms mono:
    // the player resumes.
    bool PauseOver(double mono);
    // The next action due at clock now, marked done; nullptr when none is due
    // or a scripted pause runs. A pause with a length starts its hold here.
    Action *TakeDue(int64_t now, double mono);
    // A scripted pause is running.
    bool holding() const { return resume_at_ > 0; }
    // Actions are left, or a scripted pause is running.
    bool busy() const;

private:
    std::vector<Action> *actions_;
    double resume_at_ = 0;  // monotonic ms a scripted pause ends at; 0: none
};

}  // namespace kit

#endif
