// Screen readers through Microsoft Active Accessibility: the window answers
// WM_GETOBJECT for its client area with an IAccessible whose children are the
// elements the window code built. The elements are served from the snapshot the
// window publishes at the end of each frame; what a screen reader asks to be done
// is queued for the window's next frame.

#include "platform/accessibility.h"

#include <windows.h>

#include <oleacc.h>

#include <atomic>
#include <mutex>
#include <utility>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "platform/windows/screen_reader_snapshot.h"
#include "platform/windows/ui_automation.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// The constructor stores its object in the window under this name, and the window procedure, which
// gets only the window's handle, finds it again there.
constexpr wchar_t property_name[] = L"QuarnSetupScreenReaders";

using Shared = win::ScreenReaderSnapshot;

// WM_GETOBJECT's object id for UI Automation (MinGW-w64's uiautomationcoreapi.h
// does not compile as C++: a parameter there is named `new`).
constexpr LONG uia_root_object_id = -25;

// The caller owns the result, to be freed with SysFreeString; it is null when the allocation
// fails. The length is passed explicitly, so the text is not cut at an embedded NUL.
BSTR to_bstr(const std::string& text) {
    const std::wstring wide = win::widen(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

long msaa_role(const AccessibleTree& tree, const AccessibleElement& element) {
    switch (element.role) {
    case AccessibleRole::Window: return ROLE_SYSTEM_CLIENT;
    case AccessibleRole::CheckBox: return ROLE_SYSTEM_CHECKBUTTON;
    case AccessibleRole::Button: return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::List: return ROLE_SYSTEM_LIST;
    case AccessibleRole::ListItem: return ROLE_SYSTEM_LISTITEM;
    case AccessibleRole::Status: return ROLE_SYSTEM_PROGRESSBAR;
    // parent is a position in tree.elements, not an element id, and is negative for an element
    // without a parent.
    case AccessibleRole::Heading:
        // MSAA has no heading: inside a list it is one of the list's items.
        if (element.parent >= 0 &&
            tree.elements[static_cast<std::size_t>(element.parent)].role == AccessibleRole::List) {
            return ROLE_SYSTEM_LISTITEM;
        }
        return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::Text: break;
    }
    return ROLE_SYSTEM_STATICTEXT;
}

long msaa_state(const AccessibleElement& element) {
    long state = 0;
    if (element.checked) state |= STATE_SYSTEM_CHECKED;
    if (element.unavailable) state |= STATE_SYSTEM_UNAVAILABLE;
    if (element.focused) state |= STATE_SYSTEM_FOCUSED;
    if (element.focusable) state |= STATE_SYSTEM_FOCUSABLE;
    if (element.offscreen) state |= STATE_SYSTEM_OFFSCREEN;
    // These roles only show something, so they are reported as read-only whatever their other
    // flags say.
    if (element.role == AccessibleRole::Text || element.role == AccessibleRole::Heading ||
        element.role == AccessibleRole::Status) {
        state |= STATE_SYSTEM_READONLY;
    }
    return state;
}

// One element of the tree, by id: the window (id 0) or a container; plain
// elements are answered by their parent with their id as the child id. Child ids
// are unique across the whole tree, so every object resolves any of them.
class Element final : public IAccessible, public IEnumVARIANT {
public:
    // position is where the enumeration starts. A new object already holds one reference, which
    // belongs to whoever created it.
    Element(std::shared_ptr<Shared> shared, std::uint32_t id, ULONG position = 0)
        : shared_(std::move(shared)), id_(id), position_(position) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown can be reached through both base classes. It is answered with the IAccessible
        // pointer in each case, because COM compares IUnknown pointers to tell whether two
        // interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
        } else if (iid == IID_IEnumVARIANT) {
            *out = static_cast<IEnumVARIANT*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the members are gone once the object has deleted
        // itself.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IDispatch: screen readers call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        // The snapshot is taken once and held for the whole call. A frame published meanwhile
        // replaces the shared tree but not this one, so the positions found in it stay valid.
        const auto tree = shared_->snapshot();
        const AccessibleElement* self = tree ? tree->find(id_) : nullptr;
        if (!self) return E_FAIL;
        // The top element's parent is the system's own object for the whole window; any other
        // parent is served by a new object of this class.
        if (self->parent < 0) {
            return AccessibleObjectFromWindow(shared_->window, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                              reinterpret_cast<void**>(parent));
        }
        *parent = new Element(shared_, tree->elements[static_cast<std::size_t>(self->parent)].id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (!count) return E_POINTER;
        const auto tree = shared_->snapshot();
        *count = tree ? static_cast<long>(tree->children(tree->index_of(id_)).size()) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        // A missing tree also resolves to -1, so past this check the tree can be used without
        // another test.
        if (at < 0) return E_INVALIDARG;
        if (tree->children(at).empty()) return S_FALSE;  // a plain element: ask its parent with its id
        *object = new Element(shared_, tree->elements[static_cast<std::size_t>(at)].id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        return text(child, name, [](const AccessibleElement& e) { return e.name; });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return text(child, value, [](const AccessibleElement& e) { return e.status; });
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        return text(child, description, [](const AccessibleElement& e) { return e.description; });
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!role) return E_POINTER;
        // Done before anything can fail, so that the caller gets an empty VARIANT along with an
        // error.
        VariantInit(role);
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        if (at < 0) return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = msaa_role(*tree, tree->elements[static_cast<std::size_t>(at)]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (!state) return E_POINTER;
        VariantInit(state);
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        if (at < 0) return E_INVALIDARG;
        state->vt = VT_I4;
        state->lVal = msaa_state(tree->elements[static_cast<std::size_t>(at)]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override { return nothing(help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (file) *file = nullptr;
        if (topic) *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override { return nothing(shortcut); }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (!focus) return E_POINTER;
        VariantInit(focus);
        if (GetFocus() != shared_->window) return S_FALSE;  // the focus is in another window
        const auto tree = shared_->snapshot();
        // The answer starts as the object itself and stays so when no tree is published or no
        // element has the focus.
        focus->vt = VT_I4;
        focus->lVal = CHILDID_SELF;
        if (!tree) return S_OK;
        // The search covers the whole tree, not just this object's children. That works because
        // any object resolves any id; the window's id 0 equals CHILDID_SELF.
        for (const AccessibleElement& element : tree->elements)
            if (element.focused) focus->lVal = static_cast<long>(element.id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        // An empty VARIANT with S_FALSE tells the caller that nothing is selected.
        if (!selection) return E_POINTER;
        VariantInit(selection);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return text(child, action, [](const AccessibleElement& e) { return e.default_action; });
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        if (at < 0) return E_INVALIDARG;
        const AccessibleElement& element = tree->elements[static_cast<std::size_t>(at)];
        // The flags are compared as a whole, so a request that combines taking the focus with any
        // selection flag is refused, as is one for an element that cannot take the focus.
        if (flags != SELFLAG_TAKEFOCUS || !element.focusable) return DISP_E_MEMBERNOTFOUND;
        // S_OK means that the request is queued, not that the focus has moved: the window code
        // collects it later through take_requests.
        shared_->request({AccessibleRequest::Kind::Focus, element.id});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        if (!left || !top || !width || !height) return E_POINTER;
        *left = *top = *width = *height = 0;
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        if (at < 0) return E_INVALIDARG;
        const PixelRect& rect = tree->elements[static_cast<std::size_t>(at)].rect;
        // Element rectangles are in client pixels, while the caller expects screen pixels. Only
        // the corner needs converting: with the client area at x 500, a rectangle from 10 to 110
        // is reported as left 510, width 100.
        POINT origin{rect.left, rect.top};
        if (!ClientToScreen(shared_->window, &origin)) return E_FAIL;
        *left = origin.x;
        *top = origin.y;
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override {
        if (end) VariantInit(end);
        return E_NOTIMPL;  // superseded by the children and accHitTest
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
        if (!hit) return E_POINTER;
        VariantInit(hit);
        const auto tree = shared_->snapshot();
        // An object can outlive its element. Once the id is no longer in the current tree, the hit
        // test fails instead of answering for something else.
        const int self = tree ? tree->index_of(id_) : -1;
        if (self < 0) return E_FAIL;
        POINT at{x, y};
        if (!ScreenToClient(shared_->window, &at)) return E_FAIL;
        // The offscreen flag is tested besides the rectangle, so an element marked offscreen is
        // not hit even where its rectangle covers the point.
        const auto inside = [&](int i) {
            const AccessibleElement& e = tree->elements[static_cast<std::size_t>(i)];
            return !e.offscreen && e.rect.contains(at.x, at.y);
        };
        if (!inside(self)) return S_FALSE;
        // The first child that contains the point wins, in the order the tree lists them. The
        // search goes one level down; for a container the caller gets an object and repeats the
        // question there.
        for (int child : tree->children(self)) {
            if (!inside(child)) continue;
            const std::uint32_t id = tree->elements[static_cast<std::size_t>(child)].id;
            if (!tree->children(child).empty()) {
                hit->vt = VT_DISPATCH;
                // The reference the new object starts with passes to the caller, who releases it
                // by clearing the VARIANT.
                hit->pdispVal = new Element(shared_, id);
            } else {
                hit->vt = VT_I4;
                hit->lVal = static_cast<long>(id);
            }
            return S_OK;
        }
        // The point lies inside this element but on none of its children.
        hit->vt = VT_I4;
        hit->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        if (at < 0) return E_INVALIDARG;
        const AccessibleElement& element = tree->elements[static_cast<std::size_t>(at)];
        // An unavailable element may still name its default action, but it cannot be carried out.
        if (element.default_action.empty() || element.unavailable) return DISP_E_MEMBERNOTFOUND;
        // Queued like a focus request; the action has not run yet when this returns.
        shared_->request({AccessibleRequest::Kind::DefaultAction, element.id});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

    // IEnumVARIANT: the children, plain ones by id and containers as objects.
    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        // The tree is read anew on each call while position_ carries over, so the position counts
        // in the newest list of children. If that list has become shorter than the position, the
        // enumeration simply ends.
        const auto tree = shared_->snapshot();
        const int self = tree ? tree->index_of(id_) : -1;
        // Without a tree, or with this element gone from it, the list is empty and the loop below
        // never touches the tree.
        const std::vector<int> children = self < 0 ? std::vector<int>{} : tree->children(self);
        ULONG given = 0;
        // With five children and three wanted, the first call gives three and S_OK, the second
        // gives the last two and S_FALSE.
        for (; given < wanted && position_ < children.size(); ++given, ++position_) {
            const int child = children[position_];
            VARIANT& item = out[given];
            VariantInit(&item);
            const std::uint32_t id = tree->elements[static_cast<std::size_t>(child)].id;
            if (tree->children(child).empty()) {
                item.vt = VT_I4;
                item.lVal = static_cast<long>(id);
            } else {
                item.vt = VT_DISPATCH;
                // As in accHitTest, the caller takes over the new object's only reference.
                item.pdispVal = new Element(shared_, id);
            }
        }
        // fetched may be null; the return value alone then tells whether the request was filled.
        if (fetched) *fetched = given;
        return given == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        position_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy goes on from the same position but counts its own references and moves
    // independently afterwards.
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
        if (!copy) return E_POINTER;
        *copy = new Element(shared_, id_, position_);
        return S_OK;
    }

private:
    // Private, so that only Release can destroy the object; one on the stack or in a smart pointer
    // that calls delete would not compile.
    ~Element() = default;

    // The element a child id names, as its position in the tree; -1 when none.
    int resolve(const AccessibleTree* tree, const VARIANT& child) const {
        // A child given as anything but a VT_I4 number names no element, just like a missing tree.
        if (!tree || child.vt != VT_I4) return -1;
        // CHILDID_SELF stands for this object's own element: on the object with id 7, child 0
        // finds element 7 and child 9 finds element 9.
        const std::uint32_t id = child.lVal == CHILDID_SELF ? id_ : static_cast<std::uint32_t>(child.lVal);
        // A negative number would turn into a large unsigned id in the cast above, so it is
        // refused before the lookup.
        if (child.lVal < 0) return -1;
        return tree->index_of(id);
    }

    // Shared by the name, value, description and default action; field picks the string from the
    // element found.
    template <typename Field>
    HRESULT text(const VARIANT& child, BSTR* out, Field field) {
        if (!out) return E_POINTER;
        *out = nullptr;
        const auto tree = shared_->snapshot();
        const int at = resolve(tree.get(), child);
        if (at < 0) return E_INVALIDARG;
        const std::string value = field(tree->elements[static_cast<std::size_t>(at)]);
        // S_FALSE with a null string means that the element exists but has no such text; a child
        // that does not exist gives E_INVALIDARG instead.
        if (value.empty()) return S_FALSE;
        *out = to_bstr(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // The answer for texts that no element has: a null string and S_FALSE, which is not an error.
    static HRESULT nothing(BSTR* out) {
        if (out) *out = nullptr;
        return S_FALSE;
    }

    // Shared with the window's side, so an object that a screen reader keeps after the window side
    // is destroyed still has something to ask.
    std::shared_ptr<Shared> shared_;
    std::uint32_t id_;
    ULONG position_;
    // Starts at one for the creator, which is why new objects are handed out above without a call
    // to AddRef.
    std::atomic<ULONG> references_{1};
};

// Maps an event to the WinEvent that announces it. The name change is returned after the switch,
// so every path yields a value.
DWORD win_event(AccessibleEvent::Kind kind) {
    switch (kind) {
    case AccessibleEvent::Kind::Focus: return EVENT_OBJECT_FOCUS;
    case AccessibleEvent::Kind::StateChange: return EVENT_OBJECT_STATECHANGE;
    case AccessibleEvent::Kind::Announce: return EVENT_OBJECT_LIVEREGIONCHANGED;
    case AccessibleEvent::Kind::NameChange: break;
    }
    return EVENT_OBJECT_NAMECHANGE;
}

class WindowsScreenReaders final : public ScreenReaders {
public:
    WindowsScreenReaders(HWND window, std::function<void()> draw_now, std::function<void()> wake)
        : shared_(std::make_shared<Shared>()), draw_now_(std::move(draw_now)) {
        // The shared state is filled before the window procedure is replaced below, since
        // questions may arrive from then on.
        shared_->window = window;
        shared_->wake = std::move(wake);
        // Marshalling the answer needs COM on this thread; the window's own
        // message loop serves the calls.
        com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // The property must be in place before the procedure, which finds this object through it.
        // If it cannot be set, the window keeps its own procedure and original_ stays null.
        if (SetPropW(window, property_name, this)) {
            original_ = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure)));
        }
    }
    ~WindowsScreenReaders() override {
        // The original procedure goes back before the property is removed. In the reverse order, a
        // message arriving in between would find no object and go to DefWindowProcW, past the
        // window's own handling.
        if (original_) SetWindowLongPtrW(shared_->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        RemovePropW(shared_->window, property_name);
        {
            // Objects a screen reader still holds answer as if the window were empty.
            const std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->tree.reset();
            // Objects still held share this state, so the callback is dropped with the tree and
            // cannot be reached through them afterwards.
            shared_->wake = nullptr;
        }
        // Balances only a successful CoInitializeEx. Its S_FALSE, for a thread already
        // initialised, counts as success and needs this call too.
        if (com_) CoUninitialize();
    }
    // The window property holds this object's address, so a copy would not be the one that
    // receives the messages.
    WindowsScreenReaders(const WindowsScreenReaders&) = delete;
    WindowsScreenReaders& operator=(const WindowsScreenReaders&) = delete;

    bool asked() const override { return asked_; }

    void publish(AccessibleTree tree, std::vector<AccessibleEvent> events) override {
        // Built before the lock is taken, which then covers little more than the pointer swap. The
        // tree is const from here on, so readers can use their snapshot without the lock.
        auto next = std::make_shared<const AccessibleTree>(std::move(tree));
        {
            const std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->tree = std::move(next);
        }
        // After the swap: the screen reader asks for the element when it hears of it.
        for (const AccessibleEvent& event : events) {
            // Names the client area, the same object id that procedure answers, so the listener
            // can come back for the element by its child id.
            NotifyWinEvent(win_event(event.kind), shared_->window, OBJID_CLIENT,
                           event.id == 0 ? CHILDID_SELF : static_cast<LONG>(event.id));
        }
        // The same events again, for listeners that use UI Automation instead of MSAA.
        win::raise_ui_automation_events(shared_, events);
    }

    std::vector<AccessibleRequest> take_requests() override {
        // Taking the list and leaving an empty one happens under one lock, so a request is handed
        // out once and none is lost between the two steps.
        const std::lock_guard<std::mutex> hold(shared_->lock);
        return std::exchange(shared_->requests, {});
    }

private:
    // Static because Windows takes a plain function pointer; the object comes from the window
    // property instead.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = static_cast<WindowsScreenReaders*>(GetPropW(window, property_name));
        if (!self) return DefWindowProcW(window, message, wparam, lparam);
        // The object id arrives as a 32-bit value, sign-extended or not.
        if (message == WM_GETOBJECT && static_cast<DWORD>(lparam) == static_cast<DWORD>(OBJID_CLIENT)) {
            return self->answer(wparam);
        }
        if (message == WM_GETOBJECT && static_cast<DWORD>(lparam) == static_cast<DWORD>(uia_root_object_id)) {
            // Comes before the answer, so that the first UI Automation client also finds a tree
            // with elements in it.
            self->first_question();
            // A zero result means that no answer was given, and the message goes on to the
            // original procedure.
            if (const LRESULT answer = win::answer_ui_automation(self->shared_, wparam, lparam)) return answer;
        }
        return CallWindowProcW(self->original_, window, message, wparam, lparam);
    }

    // The first screen reader: from now on every frame builds the elements, and
    // this one is drawn at once so that they are there to read.
    void first_question() {
        if (asked_) return;
        // Set before drawing, so that asked() is already true for the frame drawn here and a
        // question arriving during it does not start another.
        asked_ = true;
        if (draw_now_) draw_now_();
    }

    LRESULT answer(WPARAM wparam) {
        first_question();
        // Id 0 is the window's element, the root from which the others are reached.
        auto* root = new Element(shared_, 0);
        const LRESULT result = LresultFromObject(IID_IAccessible, wparam, static_cast<IAccessible*>(root));
        // Gives up the creator's reference. LresultFromObject holds its own for the caller, so the
        // object lives on when that succeeded and is destroyed here when it failed.
        root->Release();
        return result;
    }

    // Also held by the objects given to screen readers, and so it may outlive this class.
    std::shared_ptr<Shared> shared_;
    std::function<void()> draw_now_;
    // Null as long as the window procedure has not been replaced; the destructor then leaves it
    // alone.
    WNDPROC original_ = nullptr;
    bool asked_ = false;
    // Whether this object's COM initialisation succeeded and has to be undone.
    bool com_ = false;
};

}  // namespace

std::unique_ptr<ScreenReaders> serve_screen_readers(void* toolkit_window, const std::function<void()>& draw_now,
                                                    const std::function<void()>& wake) {
    // toolkit_window must be a GLFWwindow pointer; passing it as void keeps GLFW out of the
    // signature.
    HWND window = glfwGetWin32Window(static_cast<GLFWwindow*>(toolkit_window));
    // No native window means no screen reader support, which callers see as a null result.
    // Otherwise the returned object should be destroyed while the window still exists, since its
    // destructor restores the window's procedure.
    if (!window) return nullptr;
    return std::make_unique<WindowsScreenReaders>(window, draw_now, wake);
}

}  // namespace platform
