// What a screen reader reads of each screen, what it hears as the screen changes,
// and what it can do: the tree built from the frames update_frame draws.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "window/accessible_tree.h"
#include "window/window_fixture.h"

namespace {

using platform::AccessibleElement;
using platform::AccessibleEvent;
using platform::AccessibleRequest;
using platform::AccessibleRole;
using platform::AccessibleTree;

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a role is added.
const char* role_name(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Window: return "Window";
    case AccessibleRole::Heading: return "Heading";
    case AccessibleRole::Text: return "Text";
    case AccessibleRole::CheckBox: return "CheckBox";
    case AccessibleRole::Button: return "Button";
    case AccessibleRole::List: return "List";
    case AccessibleRole::ListItem: return "ListItem";
    case AccessibleRole::Status: return "Status";
    }
    // Reached only by a value outside the cases above. It shows up as an odd name in a failed
    // outline instead of ending the function without a result.
    return "?";
}

// One line per element, indented by its depth: role, name, status and states.
std::vector<std::string> outline(const AccessibleTree& tree) {
    std::vector<std::string> lines;
    for (const AccessibleElement& element : tree.elements) {
        int depth = 0;
        // A parent is an index into elements, and a negative one marks the root. A list item under
        // the log goes item, list, window, so its depth is 2 and its line starts with four spaces.
        for (int up = element.parent; up >= 0; up = tree.elements[static_cast<std::size_t>(up)].parent) ++depth;
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += role_name(element.role);
        line += " " + element.name;
        if (!element.status.empty()) line += " = " + element.status;
        std::string states;
        auto state = [&](bool on, const char* word) {
            // The comma goes in front of each word but the first, so the list never ends with one.
            if (on) states += states.empty() ? word : std::string(",") + word;
        };
        // The order of these calls is the order of the words in the brackets, as in
        // "checked,focused,focusable". Expected outlines must list their states the same way.
        state(element.checked, "checked");
        state(element.unavailable, "unavailable");
        state(element.focused, "focused");
        state(element.focusable, "focusable");
        state(element.offscreen, "offscreen");
        if (!states.empty()) line += " [" + states + "]";
        lines.push_back(line);
    }
    return lines;
}

// A machine with both plugin hosts and one agent. Two Blender versions give the plural "installed,
// 2 versions", and having Codex alone shows that a found agent is read as installed yet starts
// unticked.
Discovery found_machine() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{"4.1", "4.2"}; };
    discovery.find_after_effects = [] { return true; };
    discovery.agent_found = [](AgentChoice agent) { return agent == AgentChoice::Codex; };
    return discovery;
}

// Joins the window under test to a fake screen reader. A frame takes requests from readers and
// leaves the tree and the events heard there, so a test queues a request, draws and then inspects
// readers. The default argument lets TEST_F build the fixture with a machine on which nothing is
// found.
class Screens : public WindowTest {
public:
    explicit Screens(Discovery discovery = empty_machine()) : WindowTest(std::move(discovery)) {
        services.screen_readers = &readers;
    }
    // Runs one whole frame. The helpers up to start_run are public because the prepare functions
    // of the screen cases are not members and reach the fixture from outside.
    void draw() {
        harness.frame([this] { update_frame(app, services); });
    }
    void press(int key) {
        harness.press(key, ImGuiHarness::none, [this] { update_frame(app, services); });
    }
    // Keeps the sender in the fixture because prepare returns before the next frame is drawn. A
    // local sender would end with prepare, and the frame would then take the closed channel for a
    // worker that died and add a failure to the log.
    EventSender& start_run() {
        run = begin_run();
        return *run;
    }

protected:
    // Needs a published tree, since an empty optional must not be dereferenced. Draw with
    // asked_now set first, and assert has_value() where publishing is itself in question.
    const AccessibleTree& tree() const { return *readers.published; }
    const AccessibleElement& element(std::uint32_t id) const {
        const AccessibleElement* found = tree().find(id);
        // Throws so that a missing element fails the test with its id, where a null pointer would
        // crash it. The result refers into the published tree, so copy what must outlast another
        // draw.
        if (!found) throw std::runtime_error("no element " + std::to_string(id));
        return *found;
    }

    FakeScreenReaders readers;
    // Holds the channel open for as long as the fixture lives. It stays empty in tests that keep
    // their own sender from begin_run.
    std::optional<EventSender> run;
};

// One screen to read. found_machine selects the discovery while the fixture is being built,
// prepare then brings the window into the wanted state, and expected is the outline in reading
// order.
struct ScreenCase {
    const char* name;
    bool found_machine;
    std::function<void(Screens&)> prepare;
    std::vector<std::string> expected;
};

class EveryScreen : public Screens, public testing::WithParamInterface<ScreenCase> {
protected:
    // GetParam() is static and GoogleTest sets the parameter before it builds the fixture, so it
    // can already be used here, ahead of the WithParamInterface base.
    EveryScreen() : Screens(GetParam().found_machine ? found_machine() : empty_machine()) {}
};

// This string and the next must stay above screen_cases. Dynamic initialisation within one source
// file runs from top to bottom, and the table copies them into its expected lines.
const std::string agent_hint = "Pick the one you pay for. It is installed and signed in, in its own window.";
// The three escaped bytes are an em dash in UTF-8. The space after them ends the last hex escape,
// which would otherwise take in any hex digit that followed.
const std::string working = "Working. A console window may open for sign-in \xE2\x80\x94 finish there, then come back.";

// Sends a heading and three kinds of line but no Finished, so the screen stays in its running
// state.
void a_run_with_lines(Screens& screen) {
    EventSender& events = screen.start_run();
    events.send(RunEvent::step("Installing Blender add-on"));
    events.send(RunEvent::ok("Blender 4.2"));
    events.send(RunEvent::warn("Blender is running"));
    // The two leading spaces indent the drawn line only. The outline expects the item's name
    // without them.
    events.send(RunEvent::detail("  Close it and run this setup again"));
    // 12,345,678 of 77,000,000 bytes reads as "12.3 of 77.0 MB". The false says that the download
    // has not ended, which keeps its status line on screen.
    events.send(RunEvent::download({12'345'678, 77'000'000, false}));
}

// Each row pairs a state with the whole outline, so an element that is added, lost or moved fails
// its case. The name becomes part of the test's name.
const ScreenCase screen_cases[] = {
    {"NothingFound",
     false,
     [](Screens&) {},
     {
         "Window Quarn Setup",
         "  Heading Plugins",
         "  CheckBox After Effects = not found [focusable]",
         "  CheckBox Blender = not found [focusable]",
         "  Heading Agent",
         "  Text " + agent_hint,
         "  CheckBox Claude Code = not found [focusable]",
         "  CheckBox Codex = not found [focusable]",
         "  CheckBox Cursor = not found [focusable]",
         "  Button Install [unavailable]",
     }},
    {"FoundTickedAndFocused",
     true,
     [](Screens& screen) { screen.press(GLFW_KEY_TAB); },
     {
         "Window Quarn Setup",
         "  Heading Plugins",
         "  CheckBox After Effects = installed [checked,focused,focusable]",
         "  CheckBox Blender = installed, 2 versions [checked,focusable]",
         "  Heading Agent",
         "  Text " + agent_hint,
         "  CheckBox Claude Code = not found [focusable]",
         "  CheckBox Codex = installed [focusable]",
         "  CheckBox Cursor = not found [focusable]",
         "  Button Install [focusable]",
     }},
    {"Running",
     true,
     a_run_with_lines,
     {
         "Window Quarn Setup",
         "  List Log",
         "    Heading Installing Blender add-on",
         "    ListItem OK Blender 4.2",
         "    ListItem Warning: Blender is running",
         "    ListItem Close it and run this setup again",
         "  Text " + working,
         "  Status Downloading 12.3 of 77.0 MB",
     }},
    {"FinishedWithoutProblems",
     true,
     [](Screens& screen) {
         EventSender& events = screen.start_run();
         events.send(RunEvent::step("Installing Blender add-on"));
         events.send(RunEvent::ok("Blender 4.2"));
         // The two steps become a list of their own, numbered from 1. With no Fail sent, the
         // summary is plain "Done."
         events.send(RunEvent::finished({"Restart Blender", "Open After Effects"}));
     },
     {
         "Window Quarn Setup",
         "  List Log",
         "    Heading Installing Blender add-on",
         "    ListItem OK Blender 4.2",
         "  Text Done.",
         "  List Still to do by hand",
         "    ListItem 1. Restart Blender",
         "    ListItem 2. Open After Effects",
         "  Button Close [focusable]",
         "  Button Copy log [focusable]",
     }},
    {"FinishedWithProblems",
     false,
     [](Screens& screen) {
         EventSender& events = screen.start_run();
         events.send(RunEvent::step("Reading the download manifest"));
         events.send(RunEvent::fail("Could not reach the server"));
         // With no manual steps the "Still to do by hand" list is left out altogether, while the
         // one Fail above is counted in the summary.
         events.send(RunEvent::finished({}));
     },
     {
         "Window Quarn Setup",
         "  List Log",
         "    Heading Reading the download manifest",
         "    ListItem Problem: Could not reach the server",
         "  Text Finished, with 1 problem above.",
         "  Button Close [focusable]",
         "  Button Copy log [focusable]",
     }},
};

TEST_P(EveryScreen, ReadsAsDrawnInReadingOrderInsideTheWindow) {
    // The first frame shows the window before prepare acts on it. Two more follow because Dear
    // ImGui works out scrolling from the content size of the frame before, so the second sees
    // settled positions.
    draw();
    GetParam().prepare(*this);
    draw();
    draw();
    // Must be fatal, because tree() dereferences this optional.
    ASSERT_TRUE(readers.published.has_value());
    EXPECT_EQ(outline(tree()), GetParam().expected);

    // Every shown element has a place of its own inside the window, and they come
    // top to bottom as they are read.
    const platform::PixelRect window = tree().elements.front().rect;
    // At scale 1 a point is a pixel, so the root covers the whole 700 by 680 window.
    EXPECT_EQ(window, (platform::PixelRect{0, 0, 700, 680}));
    // The root's top is 0, so the first element passes the order check below.
    int last_top = 0;
    for (const AccessibleElement& element : tree().elements) {
        // Adds the element's name to a failure, which would otherwise show bare coordinates from
        // somewhere in the loop.
        SCOPED_TRACE(element.name);
        ASSERT_FALSE(element.offscreen);
        EXPECT_FALSE(element.rect.empty());
        EXPECT_GE(element.rect.left, window.left);
        EXPECT_GE(element.rect.top, window.top);
        EXPECT_LE(element.rect.right, window.right);
        EXPECT_LE(element.rect.bottom, window.bottom);
        // Equal tops are allowed: Close and "Copy log" share a row. Only a step back up the window
        // breaks the reading order.
        EXPECT_GE(element.rect.top, last_top);
        last_top = element.rect.top;
    }
    // Compares each pair once. Requests, events and find() name an element by its id alone, so two
    // with the same id could not be told apart.
    for (std::size_t i = 0; i < tree().elements.size(); ++i) {
        for (std::size_t j = i + 1; j < tree().elements.size(); ++j)
            EXPECT_NE(tree().elements[i].id, tree().elements[j].id) << "ids are unique";
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the name field of each case.
INSTANTIATE_TEST_SUITE_P(Tree, EveryScreen, testing::ValuesIn(screen_cases),
                         [](const testing::TestParamInfo<ScreenCase>& param) { return param.param.name; });

class Found : public Screens {
protected:
    Found() : Screens(found_machine()) {}
};

TEST_F(Found, CardsAndInstallCarryTheirDescriptionsAndActions) {
    draw();
    // Card numbers follow the rows: plugin 0 is After Effects and 1 is Blender, agent 0 is Claude
    // Code.
    const AccessibleElement& blender = element(accessible_id::plugin_card(1));
    EXPECT_EQ(blender.description, "3D add-on, in the viewport N-panel");
    // The action names what pressing would do next. Blender was found and so starts ticked, which
    // gives "Uncheck"; agents start unticked, which gives "Check".
    EXPECT_EQ(blender.default_action, "Uncheck");
    EXPECT_EQ(element(accessible_id::agent_card(0)).default_action, "Check");
    const AccessibleElement& install = element(accessible_id::install);
    EXPECT_EQ(install.description, "Close After Effects and Blender first. No administrator rights needed.");
    EXPECT_EQ(install.default_action, "Press");
}

TEST_F(Found, RectanglesAreInPixelsAtTheDisplaysScale) {
    draw();
    draw();
    // A copy, so it still holds the numbers for scale 1 after the later draws.
    const platform::PixelRect at_one = element(accessible_id::plugin_card(1)).rect;
    // The same layout in points on a display of twice the pixels.
    services.scale = 2;
    // Dear ImGui has its own scale beside the one in services, and both must change together as
    // they would on a real display.
    ImGui::GetIO().DisplayFramebufferScale = {2, 2};
    draw();
    draw();
    EXPECT_EQ(tree().elements.front().rect, (platform::PixelRect{0, 0, 1400, 1360}));
    const platform::PixelRect at_two = element(accessible_id::plugin_card(1)).rect;
    // Edges are whole pixels, so doubling a rounded edge can miss by one. Rounded to nearest, an
    // edge at 10.4 points is 10 at scale 1 but 21 at scale 2, where twice 10 is 20.
    EXPECT_NEAR(at_two.left, 2 * at_one.left, 1);
    EXPECT_NEAR(at_two.top, 2 * at_one.top, 1);
    EXPECT_NEAR(at_two.right, 2 * at_one.right, 1);
    EXPECT_NEAR(at_two.bottom, 2 * at_one.bottom, 1);
}

TEST_F(Screens, NothingIsBuiltUntilAScreenReaderAsks) {
    readers.asked_now = false;
    draw();
    draw();
    EXPECT_FALSE(readers.published.has_value());
    // The positions that the tree is built from are not collected either, so an unused screen
    // reader costs no layout records.
    EXPECT_TRUE(app.screen_reader.layout.placed.empty());
    readers.asked_now = true;
    draw();
    ASSERT_TRUE(readers.published.has_value());
    EXPECT_TRUE(readers.heard.empty()) << "the first tree is read, not announced";
}

TEST_F(Screens, LinesScrolledOutOfTheLogAreOffscreen) {
    EventSender events = begin_run();
    // Line i of the log has the id log_line(i), so ids 0 and 199 are the two ends of a log far
    // taller than its box.
    for (int i = 0; i < 200; ++i) events.send(RunEvent::detail("line " + std::to_string(i)));
    draw();
    draw();
    draw();
    EXPECT_TRUE(element(accessible_id::log_line(0)).offscreen);
    EXPECT_FALSE(element(accessible_id::log_line(199)).offscreen);
    const platform::PixelRect log = element(accessible_id::log).rect;
    const platform::PixelRect last = element(accessible_id::log_line(199)).rect;
    // The last line must lie wholly inside the log's box, not just touch it.
    EXPECT_LE(last.bottom, log.bottom);
    EXPECT_GE(last.top, log.top);
}

// A screen reader's default action goes the keyboard's way: the element takes
// focus and is activated in the next frame, as Space would.
TEST_F(Screens, ADefaultActionTicksAsAClickDoesAndIsHeardAsAStateChange) {
    draw();
    draw();
    // Drops whatever the opening frames caused, so the list below holds the effects of the request
    // alone.
    readers.heard.clear();
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::agent_card(1)});
    draw();
    EXPECT_TRUE(app.agents[1].ticked);
    EXPECT_FALSE(app.agents[0].ticked);
    EXPECT_TRUE(element(accessible_id::agent_card(1)).checked);
    // Nothing was ticked before, so this first tick also makes Install available. That is why a
    // second element reports a state change.
    EXPECT_FALSE(element(accessible_id::install).unavailable);
    // The order counts: focus comes first, then the state changes in the order in which the
    // elements are read.
    const std::vector<AccessibleEvent> expected{
        {AccessibleEvent::Kind::Focus, accessible_id::agent_card(1)},
        {AccessibleEvent::Kind::StateChange, accessible_id::agent_card(1)},
        {AccessibleEvent::Kind::StateChange, accessible_id::install},
    };
    EXPECT_EQ(readers.heard, expected);

    // Twice in a row: one a frame, each one flipping the tick once.
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::agent_card(1)});
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::agent_card(1)});
    // Cleared so that the check below can be met only by a repaint asked for in the next frame.
    repaints.clear();
    draw();
    EXPECT_FALSE(app.agents[1].ticked);
    EXPECT_FALSE(repaints.empty()) << "another frame for the request left waiting";
    draw();
    EXPECT_TRUE(app.agents[1].ticked);
}

TEST_F(Screens, TakingFocusMovesTheKeyboardFocusWithoutActing) {
    draw();
    readers.heard.clear();
    readers.requests.push_back({AccessibleRequest::Kind::Focus, accessible_id::agent_card(2)});
    draw();
    EXPECT_FALSE(app.agents[2].ticked);
    EXPECT_TRUE(element(accessible_id::agent_card(2)).focused);
    EXPECT_EQ(readers.heard,
              (std::vector<AccessibleEvent>{{AccessibleEvent::Kind::Focus, accessible_id::agent_card(2)}}));
    // Space then acts on it, as on any element the keyboard is on.
    press(GLFW_KEY_SPACE);
    EXPECT_TRUE(app.agents[2].ticked);
}

TEST_F(Screens, InstallByItsDefaultActionStartsTheRunAndStaleRequestsAreDropped) {
    draw();
    // On this machine nothing is found, so nothing is ticked and Install cannot act yet.
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::install});
    draw();
    EXPECT_FALSE(app.running) << "unavailable while nothing is ticked";

    // One request is taken a frame. The first draw ticks After Effects, which makes Install
    // available, the second starts the run, and the third meets a request for a card that the
    // progress view no longer shows.
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::plugin_card(0)});
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::install});
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::plugin_card(1)});
    draw();
    draw();
    ASSERT_TRUE(app.running);
    ASSERT_TRUE(launched.has_value());
    // Only After Effects was ticked when Install acted; the request for Blender was still waiting
    // behind it.
    EXPECT_EQ(launched->targets, std::vector<PluginTarget>{PluginTarget::AfterEffects});
    draw();
    EXPECT_FALSE(app.plugins[1].ticked) << "a card no longer shown is not acted on";
}

TEST_F(Screens, CloseByItsDefaultActionClosesTheWindow) {
    EventSender events = begin_run();
    events.send(RunEvent::finished({}));
    draw();
    draw();
    readers.requests.push_back({AccessibleRequest::Kind::DefaultAction, accessible_id::close});
    draw();
    EXPECT_EQ(closes, 1);
}

TEST_F(Screens, EachNewLineThatMattersIsAnnouncedOnceAsItsOwnElement) {
    EventSender events = begin_run();
    // Puts a tree in place before any line arrives, since a first tree is read without
    // announcements.
    draw();
    readers.heard.clear();
    events.send(RunEvent::step("Installing Codex"));
    events.send(RunEvent::detail("  npm install -g codex"));
    events.send(RunEvent::warn("Node is old"));
    events.send(RunEvent::fail("Codex could not be installed"));
    draw();
    // A second frame with no new message, which would show up as repeated events if lines were
    // announced again.
    draw();
    events.send(RunEvent::finished({}));
    draw();
    const std::vector<AccessibleEvent> expected{
        {AccessibleEvent::Kind::Announce, accessible_id::log_line(0)},
        {AccessibleEvent::Kind::Announce, accessible_id::log_line(2)},
        {AccessibleEvent::Kind::Announce, accessible_id::log_line(3)},
        {AccessibleEvent::Kind::Announce, accessible_id::summary},
    };
    EXPECT_EQ(readers.heard, expected);
    EXPECT_EQ(element(accessible_id::log_line(3)).name, "Problem: Codex could not be installed");
    EXPECT_EQ(element(accessible_id::summary).name, "Finished, with 1 problem above.");
}

TEST(StatusAnnouncements, ADownloadsProgressIsAnnouncedAtMostEveryFewSeconds) {
    // Builds the smallest tree that will do, a root and a download line, so accessible_events can
    // be called directly with times of the test's choosing.
    auto tree_with = [](const char* status) {
        AccessibleTree tree;
        tree.elements.push_back({});
        AccessibleElement download;
        download.id = accessible_id::download;
        download.parent = 0;
        download.role = AccessibleRole::Status;
        download.name = status;
        tree.elements.push_back(download);
        return tree;
    };
    // Carried from call to call: accessible_events keeps here when progress was last announced.
    std::optional<double> announced_at;
    const AccessibleTree none = [] {
        AccessibleTree tree;
        tree.elements.push_back({});
        return tree;
    }();
    const std::vector<AccessibleEvent> change{{AccessibleEvent::Kind::NameChange, accessible_id::download}};
    EXPECT_EQ(accessible_events(&none, tree_with("Downloading 1.0 MB"), 10.0, announced_at), change);
    const AccessibleTree two = tree_with("Downloading 2.0 MB");
    // The text is new but only 2 s have passed, so nothing is said.
    EXPECT_TRUE(accessible_events(&none, two, 12.0, announced_at).empty()) << "2 s later";
    // Enough time has passed here, 6 s since the announcement at 10.0, but the text has not
    // changed.
    EXPECT_TRUE(accessible_events(&two, two, 16.0, announced_at).empty()) << "the same text";
    // Counted from 10.0 this is 5 s, so it is announced. The silent calls must leave announced_at
    // alone: had the one at 12.0 moved it, only 3 s would have passed. The interval therefore lies
    // above 2 s and is at most 5 s.
    EXPECT_EQ(accessible_events(&two, tree_with("Downloading 3.0 MB"), 15.0, announced_at), change);
}

}  // namespace
