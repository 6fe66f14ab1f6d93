/*
 * Starts an install run from the ticked rows and brings its messages back into the window's state.
 * A click in install_bar leads to start_install, which keeps the receiving end of a new channel in
 * app.events and gives the sending end to app.launch. worker_thread_launcher makes a launcher that
 * runs run_install on a detached thread. The thread is not handed app: drain_events moves what
 * arrives into it. A run has to close with a Finished event, or it is taken as failed.
 */
#include "window/install_launch.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "window/widgets.h"

void drain_events(SetupApp& app) {
    if (!app.events) return;
    while (std::optional<RunEvent> event = app.events->try_receive()) {
        // Progress belongs to the spinner row only: never logged, never counted.
        if (event->kind == RunEvent::Kind::Progress) {
            // The latest progress replaces the one before; an ended one clears the row.
            app.download = event->progress.ended ? std::nullopt : std::optional(event->progress);
            continue;
        }
        if (event->kind == RunEvent::Kind::Fail) ++app.problems;
        if (event->kind == RunEvent::Kind::Finished) {
            app.finished = true;
            app.manual_steps = event->manual_steps;
            app.download.reset();
        }
        // Moves the event away, so everything needed from it is read above.
        app.log.push_back(std::move(*event));
    }
    // Checked after the loop, so a Finished event still waiting in the channel is taken in first.
    // These two events bypass the loop, which is why the problem count and the finished state are
    // set by hand.
    if (!app.finished && app.events->closed_and_empty()) {
        ++app.problems;
        app.log.push_back(RunEvent::fail(run_vanished_text));
        app.log.push_back(RunEvent::finished({}));
        app.finished = true;
        app.manual_steps.clear();
    }
}

namespace {

bool nothing_ticked(const SetupApp& app) {
    auto ticked = [](const ChoiceRow& row) { return row.ticked; };
    return std::none_of(app.plugins.begin(), app.plugins.end(), ticked) &&
           std::none_of(app.agents.begin(), app.agents.end(), ticked);
}

}  // namespace

const char* install_hint(const SetupApp& app) {
    return nothing_ticked(app) ? "Tick at least one thing to install."
                               : "Close After Effects and Blender first. No administrator rights needed.";
}

void install_bar(SetupApp& app) {
    // Read once, so the button and the hint agree within the frame.
    const bool disabled_now = nothing_ticked(app);
    const char* hint = install_hint(app);

    const float row_top = ImGui::GetCursorPosY();
    const bool pressed = accent_button("Install", app.fonts, {132, 38}, 8, !disabled_now, app.focus, app.palette);
    // The button's index is that of the last stop registered. This has to come before
    // start_install, which empties focus.drawn and would make the index -1.
    place_last_item(app.screen_reader.layout, accessible_id::install, static_cast<int>(app.focus.drawn.size()) - 1);
    if (pressed) start_install(app);
    const float button_height = ImGui::GetItemRectSize().y;

    next_in_row(4);
    const float hint_height = text_size(hint, app.fonts, TextSize::s11_5).y;
    // Centres the hint on the button: heights of 38 and 14 put it 12 below the row's top.
    ImGui::SetCursorPosY(row_top + (button_height - hint_height) / 2);
    label(hint, app.fonts, TextSize::s11_5, app.palette.muted);
}

void start_install(SetupApp& app) {
    std::vector<PluginTarget> targets;
    // The same kind field is cast to PluginTarget here and to AgentChoice below, so its meaning
    // depends on the list the row is in.
    for (const ChoiceRow& row : app.plugins)
        if (row.ticked) targets.push_back(static_cast<PluginTarget>(row.kind));
    std::vector<AgentChoice> agents;
    for (const ChoiceRow& row : app.agents)
        if (row.ticked) agents.push_back(static_cast<AgentChoice>(row.kind));

    auto [sender, receiver] = make_event_channel();
    app.events = std::move(receiver);
    app.running = true;
    // The progress view has elements of its own: focus starts afresh there.
    app.focus = KeyboardFocus{};
    // Without a launcher the sender is dropped here, and the view says the run stopped.
    if (app.launch) app.launch(std::move(sender), std::move(targets), std::move(agents));
}

namespace {

void launch_worker_thread(const RunPhases& phases, EventSender sender, std::vector<PluginTarget> targets,
                          std::vector<AgentChoice> agents) {
    // The sender is shared with the thread only once it is sure to start, so a
    // failure to start can still be reported on it.
    auto inputs = std::make_shared<std::tuple<EventSender, std::vector<PluginTarget>, std::vector<AgentChoice>>>(
        std::move(sender), std::move(targets), std::move(agents));
    // The std::thread constructor throws when the system cannot start a thread. The closure holds
    // its own copy of phases and a share of inputs, so both outlive this call.
    try {
        std::thread([phases, inputs] {
            auto& [run_sender, run_targets, run_agents] = *inputs;
            run_install(phases, std::move(run_sender), run_targets, run_agents);
        }).detach();
    } catch (const std::exception& error) {
        auto& run_sender = std::get<0>(*inputs);
        // Fail, then Finished: drain_events counts one problem and ends the run. Without the
        // second, the closed channel would be reported as another.
        run_sender.send(RunEvent::fail(std::string("The install could not be started: ") + error.what()));
        run_sender.send(RunEvent::finished({}));
    }
}

}  // namespace

InstallLauncher worker_thread_launcher(RunPhases phases) {
    // Each call copies the phases for its thread, so the launcher can be used again.
    return [phases = std::move(phases)](EventSender sender, std::vector<PluginTarget> targets,
                                        std::vector<AgentChoice> agents) {
        launch_worker_thread(phases, std::move(sender), std::move(targets), std::move(agents));
    };
}
