// UI Automation's providers, called directly: Wine's UIA client reads only the
// tree's shape (the screen reader check covers that against the real window), so
// the patterns and properties a screen reader uses are checked here.

#include <gtest/gtest.h>

#ifdef _WIN32

#include <uiautomationclient.h>

#include <memory>
#include <string>

#include "platform/windows/ui_automation.h"
#include "platform/windows/wide.h"

namespace {

using platform::AccessibleElement;
using platform::AccessibleRequest;
using platform::AccessibleRole;

// Each test gets a fresh tree of four elements: the window (id 0) and its children 20, 3 and 4.
// Providers are made from `shared`, which holds the tree they read, the requests they queue and
// the callback that wakes the window.
class Providers : public testing::Test {
protected:
    Providers() {
        auto tree = std::make_shared<platform::AccessibleTree>();
        // Returns a reference into the vector, which the next add can invalidate by growing it, so
        // an element's extra fields must be filled before another one is added.
        auto add = [&](std::uint32_t id, int parent, AccessibleRole role, const char* name) -> AccessibleElement& {
            AccessibleElement element;
            element.id = id;
            element.parent = parent;
            element.role = role;
            element.name = name;
            tree->elements.push_back(element);
            return tree->elements.back();
        };
        // The ids deliberately do not rise in step with the order of adding (0, 20, 3, 4), so a
        // walk sorted by id would give a different result from one in tree order.
        add(0, -1, AccessibleRole::Window, "Quarn Setup");
        AccessibleElement& card = add(20, 0, AccessibleRole::CheckBox, "Blender");
        card.status = "installed, 2 versions";
        card.description = "3D add-on, in the viewport N-panel";
        card.default_action = "Check";
        card.focusable = true;
        add(3, 0, AccessibleRole::Text, "Pick the one you pay for.");
        AccessibleElement& install = add(4, 0, AccessibleRole::Button, "Install");
        install.default_action = "Press";
        // The button keeps its default action while unavailable, so the test can tell "offers the
        // pattern but refuses the call" from "has no pattern".
        install.unavailable = true;
        shared->tree = tree;
        // The callback holds a plain pointer to the fixture, so it must not be called after the
        // test ends.
        shared->wake = [this] { ++wakes; };
    }

    // Asks the element's provider for another COM interface. The caller owns the reference
    // returned and must release it; null means the element does not offer the interface. Dropping
    // `simple` is fine because a successful QueryInterface adds a reference of its own.
    template <typename Interface>
    Interface* provider(std::uint32_t id) {
        IRawElementProviderSimple* simple = platform::win::ui_automation_element(shared, id);
        Interface* wanted = nullptr;
        const HRESULT found = simple->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(&wanted));
        simple->Release();
        return found == S_OK ? wanted : nullptr;
    }

    // Reads a property through a new provider on every call, so it sees the tree that `shared`
    // holds at that moment. A failed call and a value that is not a string both come back as
    // "(none)".
    std::string text_property(std::uint32_t id, PROPERTYID property) {
        IRawElementProviderSimple* simple = platform::win::ui_automation_element(shared, id);
        VARIANT value;
        VariantInit(&value);
        const HRESULT read = simple->GetPropertyValue(property, &value);
        simple->Release();
        if (read != S_OK || value.vt != VT_BSTR) return "(none)";
        // The text is copied out before VariantClear frees the BSTR.
        std::string text = platform::win::narrow(value.bstrVal);
        VariantClear(&value);
        return text;
    }

    std::shared_ptr<platform::win::ScreenReaderSnapshot> shared =
        std::make_shared<platform::win::ScreenReaderSnapshot>();
    int wakes = 0;
};

TEST_F(Providers, ACheckBoxTogglesThroughTheWindowsQueueAndReadsItsStatusAndHelp) {
    IToggleProvider* toggle = provider<IToggleProvider>(20);
    ASSERT_NE(toggle, nullptr);
    // Starts as On so that reading Off proves the call wrote the value.
    ToggleState state = ToggleState_On;
    EXPECT_EQ(toggle->get_ToggleState(&state), S_OK);
    EXPECT_EQ(state, ToggleState_Off);
    EXPECT_EQ(toggle->Toggle(), S_OK);
    toggle->Release();
    // Toggle only queues a request carrying the element's id; carrying it out is left to whoever
    // drains the queue.
    EXPECT_EQ(shared->requests, (std::vector<AccessibleRequest>{{AccessibleRequest::Kind::DefaultAction, 20}}));
    EXPECT_EQ(wakes, 1) << "the window is woken for its next frame";

    EXPECT_EQ(text_property(20, UIA_NamePropertyId), "Blender");
    EXPECT_EQ(text_property(20, UIA_ItemStatusPropertyId), "installed, 2 versions");
    EXPECT_EQ(text_property(20, UIA_HelpTextPropertyId), "3D add-on, in the viewport N-panel");
    EXPECT_EQ(provider<IInvokeProvider>(20), nullptr) << "a check box is toggled, not invoked";
}

TEST_F(Providers, AnUnavailableButtonIsNotInvokedAndTextHasNoPatterns) {
    IInvokeProvider* invoke = provider<IInvokeProvider>(4);
    // The interface is there even though the button is unavailable; the refusal comes from Invoke,
    // which must also leave the queue empty.
    ASSERT_NE(invoke, nullptr);
    EXPECT_NE(invoke->Invoke(), S_OK);
    invoke->Release();
    EXPECT_TRUE(shared->requests.empty());
    EXPECT_EQ(provider<IToggleProvider>(3), nullptr);
    EXPECT_EQ(provider<IInvokeProvider>(3), nullptr);
}

TEST_F(Providers, NavigationFollowsTheTreeAndOnlyTheWindowIsTheRoot) {
    IRawElementProviderFragmentRoot* root = provider<IRawElementProviderFragmentRoot>(0);
    ASSERT_NE(root, nullptr);
    root->Release();
    EXPECT_EQ(provider<IRawElementProviderFragmentRoot>(20), nullptr);

    IRawElementProviderFragment* window = provider<IRawElementProviderFragment>(0);
    ASSERT_NE(window, nullptr);
    std::vector<std::string> names;
    // Each Navigate call hands over a reference, so the loop fetches the next sibling before it
    // releases the current child. Running past the last child is not an error: it gives S_OK with
    // a null pointer, which ends the loop.
    IRawElementProviderFragment* child = nullptr;
    ASSERT_EQ(window->Navigate(NavigateDirection_FirstChild, &child), S_OK);
    while (child) {
        IRawElementProviderSimple* simple = nullptr;
        ASSERT_EQ(child->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&simple)), S_OK);
        VARIANT name;
        VariantInit(&name);
        simple->GetPropertyValue(UIA_NamePropertyId, &name);
        // A name that is not a string still takes a place in the list, so the comparison below
        // shows which child lacked it.
        names.push_back(name.vt == VT_BSTR ? platform::win::narrow(name.bstrVal) : "?");
        VariantClear(&name);
        simple->Release();
        IRawElementProviderFragment* next = nullptr;
        ASSERT_EQ(child->Navigate(NavigateDirection_NextSibling, &next), S_OK);
        child->Release();
        child = next;
    }
    window->Release();
    EXPECT_EQ(names, (std::vector<std::string>{"Blender", "Pick the one you pay for.", "Install"}));

    // An element gone from the latest frame answers as gone.
    auto emptied = std::make_shared<platform::AccessibleTree>();
    // The new tree holds one default element and no id 20. The provider for 20 is requested after
    // the swap, so ui_automation_element must still return an object for an id it cannot find.
    emptied->elements.push_back({});
    shared->tree = emptied;
    EXPECT_EQ(text_property(20, UIA_NamePropertyId), "(none)");
}

}  // namespace

#endif
