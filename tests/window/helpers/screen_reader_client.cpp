// A screen reader's part, played through MSAA against the real QuarnSetup.exe
// already running on the same desktop: reads every card, ticks one by its default
// action and one by a real click where the tree says it is, hears the focus move
// after Tab, presses Install by its default action, hears the step, the problem and
// the summary as they come, and presses Close by its default action. Every check
// is printed; the exit code is 0 only when all of them held and the program ended
// with exit code 0.

#include <windows.h>

#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts failed checks instead of stopping at the first, so one run reports them all; main turns
// the count into the exit code.
int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    // Flushed line by line, so what was printed so far is not lost if the client is ended while it
    // waits.
    std::fflush(stdout);
    if (!ok) ++failures;
}

std::string narrow(const wchar_t* text) {
    if (!text) return {};
    // The length -1 makes the count include the terminating zero: "Blender" measures 8 and the
    // string gets 7 characters. A failed conversion measures 0 and gives an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    // This call writes the terminating zero too; it lands on the string's own terminator, so the
    // length stays size - 1.
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// MSAA names an element by a VT_I4 variant: CHILDID_SELF (0) is the object asked, a positive
// number one of its simple children.
VARIANT child_id(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

// Takes the getter as a member pointer, so one function reads names, values, descriptions and
// default actions. A failed call, a missing text and an empty text all come back as an empty
// string.
std::string text_of(IAccessible* object, long id, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
    BSTR value = nullptr;
    if ((object->*get)(child_id(id), &value) != S_OK || !value) return {};
    std::string out = narrow(value);
    // The caller of an MSAA text getter owns the BSTR it receives.
    SysFreeString(value);
    return out;
}

// Reads a role or a state. A failed call or another variant type gives -1, which is no valid role
// but has every bit set when it is tested as a state.
long number_of(IAccessible* object, long id, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*)) {
    VARIANT value;
    VariantInit(&value);
    if ((object->*get)(child_id(id), &value) != S_OK || value.vt != VT_I4) return -1;
    return value.lVal;
}

struct Heard {
    DWORD event;
    std::string name;
};
// Filled by on_event and searched by heard_name. Both run on the main thread, because
// out-of-context hooks call back on the thread that set them while it pumps messages, so no lock
// is needed.
std::vector<Heard> heard;

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    // Events about the window object, the caret or the pointer carry other object ids and are
    // dropped.
    if (object != OBJID_CLIENT) return;
    IAccessible* accessible = nullptr;
    VARIANT which;
    VariantInit(&which);
    if (AccessibleObjectFromEvent(window, static_cast<DWORD>(object), static_cast<DWORD>(child), &accessible, &which) !=
        S_OK) {
        return;
    }
    BSTR name = nullptr;
    std::string said;
    // The name is asked for when the callback runs, not when the event was raised, so it is the
    // element's name at delivery. `which` tells whether the object itself or one of its children
    // is meant.
    if (accessible->get_accName(which, &name) == S_OK) said = narrow(name);
    // SysFreeString accepts null, so this also covers a call that gave no name.
    SysFreeString(name);
    accessible->Release();
    std::printf("heard %#lx %s\n", event, said.c_str());
    std::fflush(stdout);
    heard.push_back({event, said});
}

// Lets the hook's callbacks and COM's calls in for `seconds`, or until `done`.
bool pump_until(double seconds, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Tested after the queue is drained, so an event delivered in this round already counts.
        if (done && done()) return true;
        // Wakes for a new message or after 50 ms, so a condition that sends no message, such as a
        // process ending, is still looked at about 20 times a second.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    // One last look after the deadline. Without a condition the result is false, so callers that
    // only want a pause ignore it.
    return done && done();
}

// Looks through everything heard since the list was last cleared, whatever the order, so an event
// that came during an earlier wait counts too.
bool heard_name(DWORD event, const std::string& name) {
    for (const Heard& h : heard)
        if (h.event == event && h.name == name) return true;
    return false;
}

struct Child {
    // The number the parent knows the child by, or -1 for a child that is an object of its own and
    // cannot be reached by number through the parent.
    long id = 0;
    std::string name;
    long role = 0;
};

// The window's direct children, as a screen reader lists them.
std::vector<Child> children(IAccessible* root) {
    long count = 0;
    root->get_accChildCount(&count);
    std::vector<VARIANT> items(static_cast<std::size_t>(count));
    long obtained = 0;
    std::vector<Child> found;
    // AccessibleChildren answers S_FALSE when it delivers fewer children than asked for; that is
    // treated like a failure and gives an empty list.
    if (count <= 0 || AccessibleChildren(root, 0, count, items.data(), &obtained) != S_OK) return found;
    for (long i = 0; i < obtained; ++i) {
        VARIANT& item = items[static_cast<std::size_t>(i)];
        // A simple element has no object of its own, so the parent is asked about it by number.
        if (item.vt == VT_I4) {
            found.push_back({item.lVal, text_of(root, item.lVal, &IAccessible::get_accName),
                             number_of(root, item.lVal, &IAccessible::get_accRole)});
        } else if (item.vt == VT_DISPATCH && item.pdispVal) {
            IAccessible* container = nullptr;
            // A full child object answers for itself under CHILDID_SELF, and QueryInterface adds a
            // reference that is released below.
            if (item.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&container)) == S_OK) {
                found.push_back({-1, text_of(container, CHILDID_SELF, &IAccessible::get_accName),
                                 number_of(container, CHILDID_SELF, &IAccessible::get_accRole)});
                container->Release();
            }
        }
        // Drops the reference the array holds on a child object; it is separate from the one taken
        // by QueryInterface.
        VariantClear(&item);
    }
    return found;
}

// The first child of that name wins. A missing name gives -1, which is why the checks in main ask
// for an id above 0.
long id_of(const std::vector<Child>& found, const std::string& name) {
    for (const Child& child : found)
        if (child.name == name) return child.id;
    return -1;
}

// Press and release go in one SendInput call, so no other input can fall between them. The key
// goes to whichever window has the keyboard focus.
void send_key(WORD key) {
    INPUT input[2] = {};
    input[0].type = INPUT_KEYBOARD;
    input[0].ki.wVk = key;
    input[1] = input[0];
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

void click_at(long x, long y) {
    SetCursorPos(static_cast<int>(x), static_cast<int>(y));
    // Gives the program time to notice the pointer at its new place before the button goes down.
    // Pumping instead of sleeping keeps events coming in meanwhile.
    pump_until(0.3, nullptr);
    INPUT input[2] = {};
    input[0].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].type = INPUT_MOUSE;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input[0], sizeof(INPUT));
    // Holds the button for 0.2 s, so a program that reads input once per frame can see it down
    // before it goes up.
    pump_until(0.2, nullptr);
    SendInput(1, &input[1], sizeof(INPUT));
}

// UI Automation's client functions, which MinGW-w64 neither declares nor has an
// import library for; Wine's client reads the tree's shape (nodes, navigation,
// names and control types), not patterns or events.
DECLARE_HANDLE(HUIANODE);
// Passed by address to the native library, so its layout has to match the native condition
// structure.
struct TrueCondition {
    int type = 0;  // ConditionType_True
};
// Read by the native library as well: the order and types of the fields are part of the call and
// must not change.
struct CacheRequest {
    TrueCondition* view_condition;
    int scope;  // TreeScope_Element
    int* properties;
    int property_count;
    int* patterns;
    int pattern_count;
    int mode;  // AutomationElementMode_Full
};
// The pointers stay null until look_up fills them; uia_children goes on only when all five were
// found.
struct UiaClient {
    HRESULT(WINAPI* node_from_handle)(HWND, HUIANODE*) = nullptr;
    HRESULT(WINAPI* get_property)(HUIANODE, int, VARIANT*) = nullptr;
    HRESULT(WINAPI* navigate)(HUIANODE, int, TrueCondition*, CacheRequest*, SAFEARRAY**, BSTR*) = nullptr;
    HRESULT(WINAPI* node_from_variant)(VARIANT*, HUIANODE*) = nullptr;
    BOOL(WINAPI* release)(HUIANODE) = nullptr;
};

// The function type is deduced from the pointer being filled, so the cast always fits its
// declaration. A name the library does not export leaves null.
template <typename Function>
void look_up(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

std::string uia_name(const UiaClient& uia, HUIANODE node) {
    VARIANT value;
    VariantInit(&value);
    if (uia.get_property(node, 30005, &value) != S_OK || value.vt != VT_BSTR) return {};  // UIA_NamePropertyId
    std::string name = narrow(value.bstrVal);
    VariantClear(&value);
    return name;
}

// A failed read gives -1, which then shows in the printed list in place of the type.
long uia_control_type(const UiaClient& uia, HUIANODE node) {
    VARIANT value;
    VariantInit(&value);
    if (uia.get_property(node, 30003, &value) != S_OK || value.vt != VT_I4) return -1;  // UIA_ControlTypePropertyId
    return value.lVal;
}

// The node `direction` leads to from `node`, or nothing.
HUIANODE uia_step(const UiaClient& uia, HUIANODE node, int direction) {
    TrueCondition condition;
    // The same always-true condition serves as view and as navigation filter, so no node is
    // skipped on the way.
    CacheRequest request{&condition, 1, nullptr, 0, nullptr, 0, 1};
    SAFEARRAY* data = nullptr;
    BSTR structure = nullptr;
    if (uia.navigate(node, direction, &condition, &request, &data, &structure) != S_OK || !data) return nullptr;
    SysFreeString(structure);
    HUIANODE found = nullptr;
    // The answer is a two-dimensional array with the node itself in the first column, so {0, 0}
    // picks the first node found.
    LONG at[2] = {0, 0};
    VARIANT first;
    VariantInit(&first);
    // If there is no such element, `found` stays null, and that ends the walk in uia_children.
    if (SafeArrayGetElement(data, at, &first) == S_OK) uia.node_from_variant(&first, &found);
    SafeArrayDestroy(data);
    return found;
}

// The window's UI Automation children in order, as "control-type name".
std::vector<std::string> uia_children(HWND window) {
    std::vector<std::string> found;
    UiaClient uia;
    HMODULE library = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return found;
    look_up(library, "UiaNodeFromHandle", uia.node_from_handle);
    look_up(library, "UiaGetPropertyValue", uia.get_property);
    look_up(library, "UiaNavigate", uia.navigate);
    look_up(library, "UiaHUiaNodeFromVariant", uia.node_from_variant);
    look_up(library, "UiaNodeRelease", uia.release);
    if (!uia.node_from_handle || !uia.get_property || !uia.navigate || !uia.node_from_variant || !uia.release) {
        return found;
    }
    HUIANODE root = nullptr;
    if (uia.node_from_handle(window, &root) != S_OK || !root) return found;
    // The window itself comes first in the list, before its children.
    found.push_back(std::to_string(uia_control_type(uia, root)) + " " + uia_name(uia, root));
    HUIANODE child = uia_step(uia, root, 3);  // NavigateDirection_FirstChild
    // At most 100 children are visited, so a tree whose sibling links never end cannot hang the
    // client.
    for (int guard = 0; child && guard < 100; ++guard) {
        found.push_back(std::to_string(uia_control_type(uia, child)) + " " + uia_name(uia, child));
        // The next node is fetched before this one is released, because the step starts from it.
        HUIANODE next = uia_step(uia, child, 1);  // NavigateDirection_NextSibling
        uia.release(child);
        child = next;
    }
    uia.release(root);
    return found;
}

}  // namespace

int main() {
    // In a single-threaded apartment COM's incoming calls arrive through the message queue, which
    // is why the waits pump messages.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HWND window = nullptr;
    pump_until(60,
               [&] { return (window = FindWindowW(nullptr, L"Quarn Setup")) != nullptr && IsWindowVisible(window); });
    if (!window) {
        check(false, "a window titled \"Quarn Setup\" appeared");
        return 1;
    }
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    // Opened while the program still runs: the handle keeps the exit code readable after the
    // process has ended. SYNCHRONIZE allows the wait, the query right the exit code.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, on_event, process_id, 0, WINEVENT_OUTOFCONTEXT);
    check(hook != nullptr, "listening to the program's events");
    pump_until(2, nullptr);

    IAccessible* root = nullptr;
    check(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                     reinterpret_cast<void**>(&root)) == S_OK &&
              root,
          "the window's client area answers as an IAccessible");
    // All later checks go through this object, so there is nothing left to test without it.
    if (!root) return 1;
    check(text_of(root, CHILDID_SELF, &IAccessible::get_accName) == "Quarn Setup", "the window is named Quarn Setup");

    // Every card, by name, with its role, status and state.
    std::vector<Child> found = children(root);
    for (const Child& child : found) std::printf("child %ld role %#lx %s\n", child.id, child.role, child.name.c_str());
    const char* cards[] = {"After Effects", "Blender", "Claude Code", "Codex", "Cursor"};
    for (const char* card : cards) {
        const long id = id_of(found, card);
        check(id > 0 && number_of(root, id, &IAccessible::get_accRole) == ROLE_SYSTEM_CHECKBUTTON,
              std::string(card) + " is a check button");
        check(text_of(root, id, &IAccessible::get_accValue) == "not found", std::string(card) + " reads not found");
        check(!text_of(root, id, &IAccessible::get_accDescription).empty(), std::string(card) + " has a description");
        // A failed read gives -1 with every bit set, so it fails here instead of passing as
        // unticked.
        check((number_of(root, id, &IAccessible::get_accState) & STATE_SYSTEM_CHECKED) == 0,
              std::string(card) + " is not ticked");
    }
    const long install = id_of(found, "Install");
    check(install > 0 && number_of(root, install, &IAccessible::get_accRole) == ROLE_SYSTEM_PUSHBUTTON,
          "Install is a push button");
    check((number_of(root, install, &IAccessible::get_accState) & STATE_SYSTEM_UNAVAILABLE) != 0,
          "Install is unavailable while nothing is ticked");
    check(text_of(root, install, &IAccessible::get_accDescription) == "Tick at least one thing to install.",
          "Install's description is the hint");

    // The same cards through UI Automation: the tree's shape as Wine's client reads it.
    const std::vector<std::string> uia = uia_children(window);
    for (const std::string& line : uia) std::printf("uia %s\n", line.c_str());
    const std::vector<std::string> uia_cards{"50002 After Effects", "50002 Blender", "50002 Claude Code", "50002 Codex",
                                             "50002 Cursor"};
    std::vector<std::string> uia_seen_cards;
    for (const std::string& line : uia)
        if (line.rfind("50002 ", 0) == 0) uia_seen_cards.push_back(line);
    check(uia_seen_cards == uia_cards, "UI Automation lists the five cards as check boxes, in order");
    check(!uia.empty() && uia.back() == "50000 Install", "UI Automation ends with the Install button");

    // Asks the program afresh on each call, so it can serve as a condition to wait on.
    auto ticked = [&](long id) {
        return (number_of(root, id, &IAccessible::get_accState) & STATE_SYSTEM_CHECKED) != 0;
    };

    // Tick After Effects by its default action.
    const long after_effects = id_of(found, "After Effects");
    check(text_of(root, after_effects, &IAccessible::get_accDefaultAction) == "Check", "the default action is Check");
    check(root->accDoDefaultAction(child_id(after_effects)) == S_OK, "After Effects' default action is accepted");
    // S_OK only says the action was accepted, so the state is polled for up to 10 s rather than
    // read once.
    check(pump_until(10, [&] { return ticked(after_effects); }), "After Effects is ticked by its default action");
    check(pump_until(5, [&] { return heard_name(EVENT_OBJECT_STATECHANGE, "After Effects"); }),
          "the tick is heard as a state change");

    // Tick Blender by a click at the rectangle the tree gives.
    const long blender = id_of(found, "Blender");
    long left = 0, top = 0, width = 0, height = 0;
    check(root->accLocation(&left, &top, &width, &height, child_id(blender)) == S_OK && width > 0 && height > 0,
          "Blender's card has a place on screen");
    VARIANT hit;
    VariantInit(&hit);
    // The location and the hit test must agree before a real click relies on them. accLocation
    // gives a size, not a far corner: left 100 and width 600 put the middle at 400.
    check(root->accHitTest(left + width / 2, top + height / 2, &hit) == S_OK && hit.vt == VT_I4 && hit.lVal == blender,
          "the point in the middle of Blender's card is Blender's");
    // Injected keys go to the foreground window, so the Tab below depends on this as well.
    SetForegroundWindow(window);
    pump_until(0.5, nullptr);
    click_at(left + width / 2, top + height / 2);
    check(pump_until(10, [&] { return ticked(blender); }), "Blender is ticked by a click at its rectangle");

    // Tab: from Blender, where the click left the focus, to Claude Code.
    heard.clear();
    send_key(VK_TAB);
    check(pump_until(10, [&] { return heard_name(EVENT_OBJECT_FOCUS, "Claude Code"); }),
          "the focus moving to Claude Code is heard after Tab");
    check((number_of(root, id_of(found, "Claude Code"), &IAccessible::get_accState) & STATE_SYSTEM_FOCUSED) != 0,
          "Claude Code reads as focused");

    // Install by its default action; the run's lines are heard as they come.
    check((number_of(root, install, &IAccessible::get_accState) & STATE_SYSTEM_UNAVAILABLE) == 0,
          "Install is available once something is ticked");
    check(root->accDoDefaultAction(child_id(install)) == S_OK, "Install's default action is accepted");
    check(pump_until(20, [&] { return heard_name(EVENT_OBJECT_LIVEREGIONCHANGED, "Reading the download manifest"); }),
          "the step is heard");
    check(pump_until(120,
                     [&] {
                         // Only the start of the line is compared, because the words after
                         // "Problem: " are not fixed here.
                         for (const Heard& h : heard)
                             if (h.event == EVENT_OBJECT_LIVEREGIONCHANGED && h.name.rfind("Problem: ", 0) == 0)
                                 return true;
                         return false;
                     }),
          "the problem is heard");
    check(pump_until(30, [&] { return heard_name(EVENT_OBJECT_LIVEREGIONCHANGED, "Finished, with 1 problem above."); }),
          "the summary is heard");

    // The finished screen: the log as a list, then Close by its default action.
    found = children(root);
    for (const Child& child : found) std::printf("child %ld role %#lx %s\n", child.id, child.role, child.name.c_str());
    bool log_list = false;
    // Name and role have to match on the same child.
    for (const Child& child : found) log_list = log_list || (child.name == "Log" && child.role == ROLE_SYSTEM_LIST);
    check(log_list, "the log is a list");
    const long close = id_of(found, "Close");
    check(close > 0 && root->accDoDefaultAction(child_id(close)) == S_OK, "Close's default action is accepted");
    // Released before the wait, so the client no longer holds an object of the program that is
    // about to end.
    root->Release();
    if (hook) UnhookWinEvent(hook);

    // Starts at 1, so a program that does not end in time is reported with a code that is not
    // success.
    DWORD code = 1;
    // A zero timeout only looks at the process; the waiting is done by pump_until, so messages
    // keep flowing.
    const bool ended = process && pump_until(30, [&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; });
    if (ended) GetExitCodeProcess(process, &code);
    check(ended && code == 0, "the program ended with exit code 0 after Close (" + std::to_string(code) + ")");
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
