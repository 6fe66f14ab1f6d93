// Screen readers through UI Automation (Narrator, NVDA in its UIA mode): a
// fragment root for the window and a fragment for each element, with Toggle on
// the check boxes and Invoke on the buttons. UIA calls its providers on threads of
// its own, so they read the snapshot and queue requests like the MSAA side; they
// are server-side providers without COM threading, which under Wine hangs the
// window's loop. uiautomationcore.dll is loaded from the system folder and its
// functions looked up, the newer ones being absent from older systems.

#include <windows.h>

#include <uiautomationclient.h>

#include <atomic>
#include <string>

#include "platform/windows/ui_automation.h"
#include "platform/windows/wide.h"

namespace platform::win {
namespace {

// UI Automation's numbers that MinGW-w64's headers lack (its uiautomationcoreapi.h
// does not compile as C++: a parameter there is named `new`).
constexpr int append_runtime_id = 3;
// The literals have their top bit set, so they are unsigned and need the cast to become the
// negative HRESULT that counts as a failure.
constexpr HRESULT element_not_available = static_cast<HRESULT>(0x80040201);
constexpr HRESULT element_not_enabled = static_cast<HRESULT>(0x80040200);
constexpr CONTROLTYPEID button_control = 50000;
constexpr CONTROLTYPEID check_box_control = 50002;
constexpr CONTROLTYPEID list_item_control = 50007;
constexpr CONTROLTYPEID list_control = 50008;
constexpr CONTROLTYPEID progress_bar_control = 50012;
constexpr CONTROLTYPEID text_control = 50020;
constexpr CONTROLTYPEID pane_control = 50033;
constexpr EVENTID focus_changed_event = 20005;
constexpr EVENTID live_region_changed_event = 20024;
constexpr int live_setting_polite = 1;
constexpr int heading_level_1 = 80051;
constexpr int notification_kind_other = 4;
constexpr int notification_processing_all = 2;

// The functions, looked up once in the system folder's uiautomationcore.dll.
struct UiaFunctions {
    // A pointer stays null when the library or that one function is absent, so test each before
    // calling it.
    LRESULT(WINAPI* return_provider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
    HRESULT(WINAPI* host_provider)(HWND, IRawElementProviderSimple**) = nullptr;
    BOOL(WINAPI* clients_are_listening)() = nullptr;
    HRESULT(WINAPI* raise_event)(IRawElementProviderSimple*, EVENTID) = nullptr;
    HRESULT(WINAPI* raise_property_changed)(IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) = nullptr;
    // Windows 10 1709 and later.
    HRESULT(WINAPI* raise_notification)(IRawElementProviderSimple*, int, int, BSTR, BSTR) = nullptr;
};

// Deduces the pointer type from the field being filled, so a signature is written once, in
// UiaFunctions. A name the library lacks stores null.
template <typename Function>
void look_up(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The static is initialised once even if several threads arrive together, which matters because
// providers are called on UI Automation's threads. The library is not freed, so the pointers stay
// valid for the life of the process.
const UiaFunctions& uia() {
    static const UiaFunctions functions = [] {
        UiaFunctions found;
        HMODULE library = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Without the library all pointers stay null, and the callers below then do nothing or
        // answer with a neutral result.
        if (!library) return found;
        look_up(library, "UiaReturnRawElementProvider", found.return_provider);
        look_up(library, "UiaHostProviderFromHwnd", found.host_provider);
        look_up(library, "UiaClientsAreListening", found.clients_are_listening);
        look_up(library, "UiaRaiseAutomationEvent", found.raise_event);
        look_up(library, "UiaRaiseAutomationPropertyChangedEvent", found.raise_property_changed);
        look_up(library, "UiaRaiseNotificationEvent", found.raise_notification);
        return found;
    }();
    return functions;
}

// The caller owns the string: it is either freed with SysFreeString or handed over inside a
// VARIANT.
BSTR to_bstr(const std::string& text) {
    const std::wstring wide = widen(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Headings share the text type and are told apart by the heading level in GetPropertyValue. The
// switch has no default, so a compiler can warn when a role is added without a case.
CONTROLTYPEID control_type(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Window: return pane_control;
    case AccessibleRole::CheckBox: return check_box_control;
    case AccessibleRole::Button: return button_control;
    case AccessibleRole::List: return list_control;
    case AccessibleRole::ListItem: return list_item_control;
    case AccessibleRole::Status: return progress_bar_control;
    case AccessibleRole::Heading:
    case AccessibleRole::Text: break;
    }
    return text_control;
}

// A COM object that stores no element data, only the shared state and an id. Calls about the
// element look the id up in the current snapshot, so a client may keep a fragment across frames;
// once the id is gone they answer element_not_available. Id 0 is the window's root. One class
// serves all roles, and QueryInterface decides which interfaces a given element shows.
class Fragment final : public IRawElementProviderSimple,
                       public IRawElementProviderFragment,
                       public IRawElementProviderFragmentRoot,
                       public IToggleProvider,
                       public IInvokeProvider {
public:
    Fragment(std::shared_ptr<ScreenReaderSnapshot> shared, std::uint32_t id) : shared_(std::move(shared)), id_(id) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown goes through the IRawElementProviderSimple base because each base has its own
        // IUnknown part, and COM identity needs the same pointer for every such query. The root
        // interface is granted to id 0 alone, the two patterns by the element's current role.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IRawElementProviderSimple)) {
            *out = static_cast<IRawElementProviderSimple*>(this);
        } else if (iid == __uuidof(IRawElementProviderFragment)) {
            *out = static_cast<IRawElementProviderFragment*>(this);
        } else if (iid == __uuidof(IRawElementProviderFragmentRoot) && id_ == 0) {
            *out = static_cast<IRawElementProviderFragmentRoot*>(this);
        } else if (iid == __uuidof(IToggleProvider) && role() == AccessibleRole::CheckBox) {
            *out = static_cast<IToggleProvider*>(this);
        } else if (iid == __uuidof(IInvokeProvider) && role() == AccessibleRole::Button) {
            *out = static_cast<IInvokeProvider*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // This reference belongs to the caller; the refusal above returns before it, with a null
        // pointer.
        AddRef();
        return S_OK;
    }
    // The count is atomic because clients' calls can come from several threads at once.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, and references_ with it, may be
        // gone by the return.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (!options) return E_POINTER;
        *options = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    // An unsupported pattern is not an error: the answer is S_OK with a null provider. The
    // condition must match the role tests in QueryInterface, which is where the caller gets the
    // actual pattern interface from the pointer returned here.
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** provider) override {
        if (!provider) return E_POINTER;
        *provider = nullptr;
        const AccessibleRole kind = role();
        if ((pattern == UIA_TogglePatternId && kind == AccessibleRole::CheckBox) ||
            (pattern == UIA_InvokePatternId && kind == AccessibleRole::Button)) {
            *provider = static_cast<IRawElementProviderSimple*>(this);
            AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
        if (!value) return E_POINTER;
        // Starts as VT_EMPTY, which tells UI Automation that the property is not supplied here.
        // Unknown properties and the cases below that set nothing keep that value and still return
        // S_OK.
        VariantInit(value);
        const auto tree = shared_->snapshot();
        const AccessibleElement* element = tree ? tree->find(id_) : nullptr;
        if (!element) return element_not_available;
        // An empty field is left as VT_EMPTY rather than sent as an empty string. Otherwise the
        // BSTR passes to the caller with the VARIANT, so it must not be freed here.
        auto text = [&](const std::string& field) {
            if (field.empty()) return;
            value->vt = VT_BSTR;
            value->bstrVal = to_bstr(field);
        };
        auto flag = [&](bool on) {
            value->vt = VT_BOOL;
            // VARIANT_TRUE is -1, so storing the bool directly would give 1 instead.
            value->boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
        };
        auto number = [&](int n) {
            value->vt = VT_I4;
            value->lVal = n;
        };
        switch (property) {
        case UIA_NamePropertyId: text(element->name); break;
        case UIA_ControlTypePropertyId: number(control_type(element->role)); break;
        case UIA_HelpTextPropertyId: text(element->description); break;
        case UIA_ItemStatusPropertyId: text(element->status); break;
        // Built from the id, so element 7 is "element-7"; it stays the same as long as the element
        // keeps its id.
        case UIA_AutomationIdPropertyId: text("element-" + std::to_string(element->id)); break;
        case UIA_IsKeyboardFocusablePropertyId: flag(element->focusable); break;
        case UIA_HasKeyboardFocusPropertyId: flag(element->focused); break;
        case UIA_IsEnabledPropertyId: flag(!element->unavailable); break;
        case UIA_IsOffscreenPropertyId: flag(element->offscreen); break;
        case UIA_LiveSettingPropertyId:
            if (element->live) number(live_setting_polite);
            break;
        // Headings all report level 1; other roles leave the property empty.
        case UIA_HeadingLevelPropertyId:
            if (element->role == AccessibleRole::Heading) number(heading_level_1);
            break;
        default: break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
        if (!host) return E_POINTER;
        *host = nullptr;
        // Only the root is tied to a real window. The host provider supplies what the system knows
        // about that window, while inner elements answer null with S_OK.
        if (id_ != 0 || !uia().host_provider) return S_OK;
        return uia().host_provider(shared_->window, host);
    }

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** found) override {
        if (!found) return E_POINTER;
        *found = nullptr;
        // Self, parent, children and siblings are indexes into this one snapshot and mean nothing
        // in another, so the whole step must use the same tree.
        const auto tree = shared_->snapshot();
        const int self = tree ? tree->index_of(id_) : -1;
        if (self < 0) return element_not_available;
        const AccessibleElement& element = tree->elements[static_cast<std::size_t>(self)];
        // Stays -1 when there is no neighbour that way, such as the root's parent or an only
        // child's sibling; the call then returns S_OK with null.
        int target = -1;
        if (direction == NavigateDirection_Parent) {
            target = element.parent;
        } else if (direction == NavigateDirection_FirstChild || direction == NavigateDirection_LastChild) {
            // Takes the index, not the id.
            const std::vector<int> children = tree->children(self);
            if (!children.empty())
                target = direction == NavigateDirection_FirstChild ? children.front() : children.back();
        } else if (element.parent >= 0) {
            // With siblings at indexes 3, 5 and 8 and self at 5, next gives 8 and previous gives
            // 3; from 8, next finds nothing.
            const std::vector<int> siblings = tree->children(element.parent);
            for (std::size_t i = 0; i < siblings.size(); ++i) {
                if (siblings[i] != self) continue;
                if (direction == NavigateDirection_NextSibling && i + 1 < siblings.size()) target = siblings[i + 1];
                if (direction == NavigateDirection_PreviousSibling && i > 0) target = siblings[i - 1];
            }
        }
        // The index is turned back into an id before it leaves, since the new fragment will look
        // itself up in later snapshots. Its initial reference becomes the caller's.
        if (target >= 0) *found = new Fragment(shared_, tree->elements[static_cast<std::size_t>(target)].id);
        return S_OK;
    }
    // The runtime id is how clients tell that two fragments are the same element, which they must
    // be able to do because each navigation creates a new object.
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** id) override {
        if (!id) return E_POINTER;
        *id = nullptr;
        if (id_ == 0) return S_OK;  // the window's comes from its host
        *id = SafeArrayCreateVector(VT_I4, 0, 2);
        if (!*id) return E_OUTOFMEMORY;
        // The leading marker asks UI Automation to put the host window's own id in front, so that
        // ids stay unique between windows. Element 7 gives {3, 7}.
        int parts[2] = {append_runtime_id, static_cast<int>(id_)};
        for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(*id, &i, &parts[i]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* rect) override {
        if (!rect) return E_POINTER;
        *rect = {};
        const auto tree = shared_->snapshot();
        const AccessibleElement* element = tree ? tree->find(id_) : nullptr;
        if (!element) return element_not_available;
        // A hidden element also keeps the empty rectangle set above.
        if (id_ == 0 || element->offscreen) return S_OK;  // the window's comes from its host
        // Element rectangles are in client coordinates, while UI Automation wants screen position
        // plus width and height. With the client area at (100, 200), a rectangle from (10, 20) to
        // (110, 50) becomes left 110, top 220, width 100, height 30.
        POINT origin{element->rect.left, element->rect.top};
        if (!ClientToScreen(shared_->window, &origin)) return S_OK;
        *rect = {static_cast<double>(origin.x), static_cast<double>(origin.y),
                 static_cast<double>(element->rect.right - element->rect.left),
                 static_cast<double>(element->rect.bottom - element->rect.top)};
        return S_OK;
    }
    // Null means that no other fragment roots are embedded in this element.
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** roots) override {
        if (!roots) return E_POINTER;
        *roots = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override {
        const auto tree = shared_->snapshot();
        const AccessibleElement* element = tree ? tree->find(id_) : nullptr;
        if (!element) return element_not_available;
        // Focus has not moved yet when this returns; the request is only queued. An element that
        // cannot take focus is ignored, still with S_OK.
        if (element->focusable) shared_->request({AccessibleRequest::Kind::Focus, id_});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** root) override {
        // A new root object each time, which works because a fragment holds nothing but the shared
        // state and the id. The caller owns its reference.
        if (!root) return E_POINTER;
        *root = new Fragment(shared_, 0);
        return S_OK;
    }

    // IRawElementProviderFragmentRoot
    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                       IRawElementProviderFragment** found) override {
        if (!found) return E_POINTER;
        *found = nullptr;
        const auto tree = shared_->snapshot();
        // Without a snapshot there is nothing to hit, so the answer is null rather than an error.
        if (!tree) return S_OK;
        POINT at{static_cast<LONG>(x), static_cast<LONG>(y)};
        if (!ScreenToClient(shared_->window, &at)) return S_OK;
        // The innermost shown element under the point; later elements are deeper or later.
        std::uint32_t hit = 0;
        // The loop must run to the end, because the last match wins: if the window, a list and an
        // item in it all contain the point, the item replaces the other two. With no match the hit
        // stays 0, the root.
        for (const AccessibleElement& element : tree->elements)
            if (!element.offscreen && element.rect.contains(at.x, at.y)) hit = element.id;
        *found = new Fragment(shared_, hit);
        return S_OK;
    }
    // Null with S_OK means that no element in the snapshot has the focus.
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** found) override {
        if (!found) return E_POINTER;
        *found = nullptr;
        const auto tree = shared_->snapshot();
        if (!tree) return S_OK;
        for (const AccessibleElement& element : tree->elements)
            if (element.focused) *found = new Fragment(shared_, element.id);
        return S_OK;
    }

    // IToggleProvider and IInvokeProvider: the element's default action.
    HRESULT STDMETHODCALLTYPE Toggle() override { return act(); }
    // Reports the snapshot's state, so a read straight after Toggle can still give the old value
    // until the queued request has been handled and a new snapshot taken. Only on and off occur.
    HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* state) override {
        if (!state) return E_POINTER;
        const auto tree = shared_->snapshot();
        const AccessibleElement* element = tree ? tree->find(id_) : nullptr;
        if (!element) return element_not_available;
        *state = element->checked ? ToggleState_On : ToggleState_Off;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke() override { return act(); }

private:
    ~Fragment() = default;

    // A vanished element counts as Text, a role without patterns, so QueryInterface and
    // GetPatternProvider then offer neither Toggle nor Invoke.
    AccessibleRole role() const {
        const auto tree = shared_->snapshot();
        const AccessibleElement* element = tree ? tree->find(id_) : nullptr;
        return element ? element->role : AccessibleRole::Text;
    }

    // Shared by Toggle and Invoke. Refusals are decided at once from the snapshot; S_OK means only
    // that the action was queued, not that it has run.
    HRESULT act() {
        const auto tree = shared_->snapshot();
        const AccessibleElement* element = tree ? tree->find(id_) : nullptr;
        if (!element) return element_not_available;
        if (element->unavailable || element->default_action.empty()) return element_not_enabled;
        shared_->request({AccessibleRequest::Kind::DefaultAction, id_});
        return S_OK;
    }

    // Shared ownership keeps this state alive for as long as a client holds the fragment.
    std::shared_ptr<ScreenReaderSnapshot> shared_;
    std::uint32_t id_;
    // Starts at 1: whoever creates the fragment owns that reference and must release it or pass it
    // on.
    std::atomic<ULONG> references_{1};
};

}  // namespace

// The id is not checked here; for one the snapshot lacks, the provider itself answers
// element_not_available.
IRawElementProviderSimple* ui_automation_element(const std::shared_ptr<ScreenReaderSnapshot>& shared,
                                                 std::uint32_t id) {
    return new Fragment(shared, id);
}

LRESULT answer_ui_automation(const std::shared_ptr<ScreenReaderSnapshot>& shared, WPARAM wparam, LPARAM lparam) {
    if (!uia().return_provider) return 0;
    auto* root = new Fragment(shared, 0);
    const LRESULT result =
        uia().return_provider(shared->window, wparam, lparam, static_cast<IRawElementProviderSimple*>(root));
    // Drops only the reference from construction; UI Automation holds its own for as long as it
    // needs the root.
    root->Release();
    return result;
}

void raise_ui_automation_events(const std::shared_ptr<ScreenReaderSnapshot>& shared,
                                const std::vector<AccessibleEvent>& events) {
    // Only while a client listens: several of these end the process where they are stubs.
    if (events.empty() || !uia().clients_are_listening || !uia().clients_are_listening()) return;
    // One snapshot serves the whole batch. Events whose element is no longer in it are skipped.
    const auto tree = shared->snapshot();
    if (!tree) return;
    for (const AccessibleEvent& event : events) {
        const AccessibleElement* element = tree->find(event.id);
        if (!element) continue;
        // Lives for this one event: the reference is released at the end of the loop body, so a
        // case must leave by break, not by continue or return.
        auto* provider = new Fragment(shared, event.id);
        IRawElementProviderSimple* simple = provider;
        switch (event.kind) {
        case AccessibleEvent::Kind::Focus:
            if (uia().raise_event) uia().raise_event(simple, focus_changed_event);
            break;
        // Events carry no old value, so it is taken to be the opposite of the present one: a box
        // now checked is reported as going from off to on. The VT_I4 variants own no memory and
        // need no clearing.
        case AccessibleEvent::Kind::StateChange:
            if (uia().raise_property_changed) {
                VARIANT before;
                VARIANT after;
                VariantInit(&before);
                VariantInit(&after);
                before.vt = after.vt = VT_I4;
                before.lVal = element->checked ? ToggleState_Off : ToggleState_On;
                after.lVal = element->checked ? ToggleState_On : ToggleState_Off;
                uia().raise_property_changed(simple, UIA_ToggleToggleStatePropertyId, before, after);
            }
            break;
        case AccessibleEvent::Kind::Announce:
        case AccessibleEvent::Kind::NameChange:
            // A notification carries the text itself. Where the function is absent, the live
            // region event says only that something changed, and the client reads the name from
            // the provider.
            if (uia().raise_notification) {
                BSTR text = to_bstr(element->name);
                BSTR activity = SysAllocString(L"QuarnSetupProgress");
                uia().raise_notification(simple, notification_kind_other, notification_processing_all, text, activity);
                // Both strings remain the caller's, so they are freed once the call has returned.
                SysFreeString(activity);
                SysFreeString(text);
            } else if (uia().raise_event) {
                uia().raise_event(simple, live_region_changed_event);
            }
            break;
        }
        provider->Release();
    }
}

}  // namespace platform::win
