// The plugin phases inside a run: a host that is open is refused, and the run
// goes on with the next target.

#include "hosts/plugin_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/platform.h"
#include "run/install_run.h"
#include "support/user_sandbox.h"

namespace {

using host_test::PackageShelf;
using host_test::RunningProgram;

// Runs the real plugin phase for three targets, two of them with their host open, and reads the
// outcome from the order of the events and from the shelf's request counts.
TEST(PluginInstall, AnOpenHostIsRefusedBeforeItsHeadingAndTheNextTargetStillRuns) {
    if (test_scratch::is_windows()) {
        GTEST_SKIP() << "a running process is checked on the Linux lane; Wine's tasklist prints nothing";
    }
    UserSandbox sandbox;
    PackageShelf shelf;
    ASSERT_TRUE(shelf.ready());
    std::filesystem::create_directories(
        std::filesystem::u8path(platform::join_path(sandbox.blender_versions_folder(), "4.2")));
    shelf.put(PluginTarget::Blender, {{"quarn_blender/__init__.py", ""}});
    shelf.put(PluginTarget::AfterEffects, {{"CSXS/manifest.xml", ""}});
    shelf.put(PluginTarget::PremierePro, {{"manifest.json", "{}"}});
    // Both programs have to be running before the run starts, since an open host is what each
    // refusal names.
    RunningProgram blender("blender.exe");
    RunningProgram after_effects("AfterFX.exe");
    ASSERT_TRUE(blender.started() && after_effects.started());

    RunPhases phases;
    phases.read_manifest = [&](const EventSender&) -> Outcome<Manifest> { return shelf.manifest(); };
    // The phase calls the real install_plugin and only points it at the shelf's server, so the
    // refusals come from the code under test.
    phases.install_plugin = [&](PluginTarget target, const Manifest& manifest, const EventSender& events) {
        return install_plugin(target, manifest, events, shelf.server());
    };
    auto [sender, receiver] = make_event_channel();
    // The two open hosts come first and the preview last, so the preview's events can only appear
    // if the run got past both refusals.
    run_install(phases, std::move(sender),
                {PluginTarget::AfterEffects, PluginTarget::Blender, PluginTarget::PremierePro}, {});
    std::vector<RunEvent> events;
    while (auto event = receiver.try_receive()) {
        // Progress events are left out so that the fixed indexes below hold however many of them a
        // download sends.
        if (event->kind != RunEvent::Kind::Progress) events.push_back(std::move(*event));
    }

    // Two events for the manifest, one refusal for each open host, four for the preview (step,
    // detail, ok, detail) and the finish: 2 + 2 + 4 + 1 = 9.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[1], RunEvent::ok("Manifest read"));
    EXPECT_EQ(events[2], RunEvent::fail("After Effects is open. Close it and run this setup again."));
    EXPECT_EQ(events[3], RunEvent::fail("Blender is open. Close it and run this setup again."));
    EXPECT_EQ(events[4], RunEvent::step("Unpacking the Premiere Pro preview"));
    EXPECT_EQ(events[6].kind, RunEvent::Kind::Ok);
    ASSERT_EQ(events[8].kind, RunEvent::Kind::Finished);
    EXPECT_EQ(events[8].manual_steps.size(), 4u) << "only the preview's steps";
    // No request reached the shelf for either refused package, so the refusal comes before the
    // download.
    EXPECT_EQ(shelf.requests(PluginTarget::Blender), 0);
    EXPECT_EQ(shelf.requests(PluginTarget::AfterEffects), 0);
}

}  // namespace
