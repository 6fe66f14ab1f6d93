#include "run/install_run.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace {

// Whatever escapes a phase (no memory for a large download, a file-system error)
// becomes that phase's failure: the worker never takes the program down.
// Call only inside a catch block.
std::string escaped_reason() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "there was not enough memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

template <class Phase>
PhaseResult guarded(std::string_view subject, Phase&& phase) {
    try {
        return phase();
    } catch (...) {
        return PhaseResult::failed(std::string(subject) + " could not be installed: " + escaped_reason() + ".");
    }
}

}  // namespace

void run_install(const RunPhases& phases, EventSender events, const std::vector<PluginTarget>& targets,
                 const std::vector<AgentChoice>& agents) {
    // A send fails only when the window is gone; the run goes on regardless.
    events.send(RunEvent::step("Reading the download manifest"));

    std::optional<Outcome<Manifest>> manifest;
    try {
        manifest.emplace(phases.read_manifest(events));
    } catch (...) {
        manifest.emplace(Failure{"The download manifest could not be read: " + escaped_reason()});
    }
    if (!manifest->ok()) {
        events.send(RunEvent::fail(manifest->message()));
        events.send(RunEvent::finished({}));
        return;
    }
    events.send(RunEvent::ok("Manifest read"));

    std::vector<std::string> manual_steps;
    auto take = [&](PhaseResult result) {
        if (result.succeeded) {
            for (std::string& step : result.manual_steps) manual_steps.push_back(std::move(step));
        } else {
            events.send(RunEvent::fail(std::move(result.failure)));
        }
    };

    for (AgentChoice agent : agents) {
        take(guarded(agent_name(agent), [&] { return phases.install_agent(agent, events); }));
    }
    for (PluginTarget target : targets) {
        take(guarded(target_name(target), [&] { return phases.install_plugin(target, manifest->value(), events); }));
    }
    if (!agents.empty()) {
        manual_steps.push_back("In the Quarn panel's Chat tab, pick " + std::string(agent_name(agents.front())) +
                               " and describe what to build");
    }
    events.send(RunEvent::finished(std::move(manual_steps)));
}
