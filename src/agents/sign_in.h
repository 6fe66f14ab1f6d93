#pragma once
// Having an agent tool sign the user in, in a console window of its own.

#include <string>
#include <vector>

#include "run_events.h"
#include "run_types.h"

// Runs the program with its sign-in argument ("/login" for Claude Code, "login"
// for the others) and waits for it, however long the user takes. Never fails: a
// sign-in that cannot start or ends with another code than 0 gives a warning and
// the one manual step that tells the user what to run; else no manual steps.
std::vector<std::string> sign_in_agent(AgentChoice agent, const std::string& program, const EventSender& events);
