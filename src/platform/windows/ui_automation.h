#pragma once
// UI Automation's side of the screen readers (ui_automation.cpp).

#include <windows.h>

#include <ole2.h>
#include <uiautomationcore.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/windows/screen_reader_snapshot.h"

// Not in MinGW-w64's headers.
enum ToggleState { ToggleState_Off = 0, ToggleState_On = 1, ToggleState_Indeterminate = 2 };

MIDL_INTERFACE("56d00bd0-c4f4-433c-a836-1a52a57e0892")
IToggleProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState * state) = 0;
};
__CRT_UUID_DECL(IToggleProvider, 0x56d00bd0, 0xc4f4, 0x433c, 0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92)

MIDL_INTERFACE("54fcb24b-e18e-47a2-b4d3-eccbe77599a2")
IInvokeProvider : public IUnknown { virtual HRESULT STDMETHODCALLTYPE Invoke() = 0; };
__CRT_UUID_DECL(IInvokeProvider, 0x54fcb24b, 0xe18e, 0x47a2, 0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2)

namespace platform::win {

// Answers WM_GETOBJECT for UiaRootObjectId with the window's fragment root; 0
// when UI Automation is not there to answer with.
LRESULT answer_ui_automation(const std::shared_ptr<ScreenReaderSnapshot>& shared, WPARAM wparam, LPARAM lparam);

// Raises the frame's events to UI Automation's clients, only while any listen.
void raise_ui_automation_events(const std::shared_ptr<ScreenReaderSnapshot>& shared,
                                const std::vector<AccessibleEvent>& events);

// The provider of one element (0: the window's fragment root), with one reference.
IRawElementProviderSimple* ui_automation_element(const std::shared_ptr<ScreenReaderSnapshot>& shared, std::uint32_t id);

}  // namespace platform::win
