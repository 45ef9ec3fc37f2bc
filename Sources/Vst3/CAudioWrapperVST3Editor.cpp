#include "Vst3/CAudioWrapperVST3Editor.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CRefusedBlocks.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Platform/X11Desktop.h"
#include "UI/CKeyboardHook.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/CHostRunLoop.h"
#include "Vst3/HostCallGuard.h"
#include "pluginterfaces/gui/iplugview.h"

using namespace Steinberg;

namespace {

// Text, not a string object: one this long takes a block, and a static one would ask for it at
// the library's load, outside every guard.
char const kRendererPath[] = "ui.main-window.window-renderer";

// The host's virtual key codes (VirtualKeyCodes of the VST 3 interfaces, which the SDK subset
// here does not carry) that the framework names by codes of its own.
uint32_t frameworkKeyCode(int16 virtualKey) {
  switch (virtualKey) {
  case 1: return 0x7F04;  // back
  case 2: return 0x7F05;  // tab
  case 4:                 // return
  case 19: return 0x7F06; // enter
  case 6: return 0x7F01;  // escape
  case 22: return 0x7F03; // delete
  case 10: return 0x7F07; // home
  case 9: return 0x7F08;  // end
  case 15: return 0x7F09; // page up
  case 8:                 // next
  case 16: return 0x7F0A; // page down
  case 11: return 0x7F0B; // left
  case 13: return 0x7F0C; // right
  case 12: return 0x7F0D; // up
  case 14: return 0x7F0E; // down
  case 7: return 0x20;    // space
  default: return 0;
  }
}

// KeyModifier of the interfaces: shift 1, alternate 2, command 4 (the Ctrl key off the Mac).
uint32_t frameworkModifiers(int16 modifiers) {
  return ((modifiers & 1) ? qel::platform::ModShift : 0u) | ((modifiers & 2) ? qel::platform::ModAlt : 0u) |
         ((modifiers & 4) ? qel::platform::ModCtrl : 0u);
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(char(code));
  } else if (code < 0x800) {
    out.push_back(char(0xC0 | (code >> 6)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (code >> 12)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  }
}

// A side of a host's rectangle, from its two edges: computed in 64 bits, as the edges may be any
// 32-bit values, and false when the length does not fit the 32-bit side of a rectangle.
bool sideLength(int32 from, int32 to, int64_t& length) {
  length = int64_t(to) - int64_t(from);
  return length >= INT32_MIN && length <= INT32_MAX;
}

// Logs an error of the editor and frees it.
void report(long err) {
  if (err)
    qel::CSystem::echoErrorCodeInfo(err);
}

} // namespace

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3* core, ViewRect* size, qel::CObject* audioRoot,
                                                 qel::CString const& description)
    : EditorView(core, size), m_core(core), m_audioRoot(audioRoot), m_description(description) {}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor() { releaseEditor(); }

tresult PLUGIN_API CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type) {
  return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

qel::CWindowRenderer* CAudioWrapperVST3Editor::getRenderer() const {
  return m_uiRoot ? qel::detail::objectAs<qel::CWindowRenderer>(m_uiRoot->findObject(qel::CString(kRendererPath))) : nullptr;
}

qel::platform::CX11Desktop* CAudioWrapperVST3Editor::getDesktop() const {
  return dynamic_cast<qel::platform::CX11Desktop*>(m_desktop.get());
}

std::unique_ptr<qel::platform::CDesktop> CAudioWrapperVST3Editor::openDesktop(qel::platform::CRunLoopRef const& loop,
                                                                              std::string& error) {
  return qel::platform::CX11Desktop::open("", error, loop);
}

void CAudioWrapperVST3Editor::releaseEditor() {
  // The tree first (its windows and timers go while the desktop and the loop still exist), then
  // the desktop's connection, then whatever is still registered with the host's loop.
  if (m_uiRoot) {
    qel::CObject* const root = m_uiRoot;
    m_uiRoot = nullptr;
    root->release();
  }
  m_desktop.reset();
  m_loop.reset();
}

tresult PLUGIN_API CAudioWrapperVST3Editor::attached(void* parent, FIDString type) {
  qel::CFPUState fpuState;
  tresult const result = qelvst3::guardResult("attached", [&] { return attachEditor(parent, type); });
  if (result == kOutOfMemory || result == kInternalError) {
    // Whatever was built before the throw goes again, so that the view can be attached later.
    qelvst3::guardHostCall("attached", [this] {
      qel::platform::CRunLoop::CCurrentScope loopScope(m_loop.get());
      releaseEditor();
      if (systemWindow)
        EditorView::removed();
    });
  }
  return result;
}

tresult CAudioWrapperVST3Editor::attachEditor(void* parent, FIDString type) {
  if (m_uiRoot)
    return kResultFalse;
  // A build that fails by an error record while blocks were refused failed for want of memory.
  long const refusedBefore = qel::refusedBlocksOnThisThread();
  auto failed = [refusedBefore] { return qel::refusedBlocksOnThisThread() != refusedBefore ? kOutOfMemory : kResultFalse; };
  if (isPlatformTypeSupported(type) != kResultTrue || !parent)
    return kResultFalse;
  // The editor's timers, posts and window connection all run on the host's loop: without one the
  // host gets no editor.
  Linux::IRunLoop* hostLoop = nullptr;
  if (!plugFrame || plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&hostLoop)) != kResultOk ||
      !hostLoop) {
    qel::logDiagnostic(qel::CString("vst3-editor"), "%s", "No editor: the host's plug frame offers no run loop (Linux::IRunLoop).");
    return kResultFalse;
  }
  std::string error;
  m_loop = qel::CHostRunLoop::create(hostLoop, error);
  hostLoop->release(); // the loop holds its own reference
  if (!m_loop) {
    qel::logDiagnostic(qel::CString("vst3-editor"), "No editor: %s", error.c_str());
    return kResultFalse;
  }
  // What the editor makes takes this editor's loop: the desktop and the tree are given it, and
  // anything else made while the tree is built finds it current.
  qel::platform::CRunLoop::CCurrentScope loopScope(m_loop.get());
  m_desktop = openDesktop(m_loop->getRef(), error);
  if (!m_desktop) {
    qel::logDiagnostic(qel::CString("vst3-editor"), "No editor: %s", error.c_str());
    releaseEditor();
    return kResultFalse;
  }
  tresult const result = EditorView::attached(parent, type);
  if (result != kResultOk) {
    releaseEditor();
    return result;
  }
  qel::CObject* root = nullptr;
  if (long err = qel::Application ? qel::Application->initRootObject(root, qel::CString())
                                  : QEL_ERROR(0, qel::CString("vst3-editor"), "No application object.")) {
    report(err);
    releaseEditor();
    EditorView::removed();
    return failed();
  }
  m_uiRoot = root;
  uintptr_t const window = reinterpret_cast<uintptr_t>(parent);
  auto setAttr = [root](char const* name, auto value) {
    if (long err = root->setAttribute(qel::CString(name), value, true))
      qel::isError(err); // logged; the editor is built without it
  };
  setAttr("IsVST3", 1);
  setAttr("BaseConnectorRootPtr", static_cast<void*>(&m_audioRoot));
  setAttr("Desktop", static_cast<void*>(m_desktop.get()));
  setAttr("RunLoop", static_cast<void*>(static_cast<qel::platform::CRunLoop*>(m_loop.get())));
  setAttr("ParentWindow", reinterpret_cast<void*>(window));
  setAttr("plugin-tech", qel::CString("VST3 PlugIn Technology by Steinberg"));
  if (long err = root->loadXMLData(m_description, false)) {
    report(err);
    releaseEditor();
    EditorView::removed();
    return failed();
  }
  if (!getRenderer()) {
    releaseEditor();
    EditorView::removed();
    return failed();
  }
  // A host that runs no other loop the plug-in can reach hears what waits through this one.
  if (m_core)
    m_core->hostLoopAppeared();
  return kResultTrue;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::removed() {
  return qelvst3::guardResult("removed", [&]() -> tresult {
    qel::CFPUState fpuState;
    // A host call of the component: a notice that waited in this editor's loop goes by the next way
    // the host offers, at the latest as this call ends, its last step (the host may let the view and
    // the instance go while it hears it).
    std::optional<CAudioWrapperVST3::CHostCall> call;
    if (m_core)
      call.emplace(*m_core);
    {
      qel::platform::CRunLoop::CCurrentScope loopScope(m_loop.get());
      releaseEditor();
    }
    return EditorView::removed();
  });
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onWheel(float distance) {
  return qelvst3::guardResult("onWheel", [&]() -> tresult {
    qel::CFPUState fpuState;
    qel::platform::CRunLoop::CCurrentScope loopScope(m_loop.get());
    qel::CWindowRenderer* const renderer = getRenderer();
    if (!renderer)
      return kResultFalse;
    return renderer->handleMouseWheel(distance < 0.0f) ? kResultTrue : kResultFalse;
  });
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
  return qelvst3::guardResult("onKeyDown", [&]() -> tresult {
    qel::CFPUState fpuState;
    qel::platform::CRunLoop::CCurrentScope loopScope(m_loop.get());
    qel::CWindowRenderer* const main = getRenderer();
    if (!main)
      return kResultFalse;
    qel::platform::CKeyInput input;
    input.isPress = true;
    input.modifiers = frameworkModifiers(modifiers);
    input.keycode = frameworkKeyCode(keyCode);
    if (!input.keycode && key) {
      // The character without the shortcut's case change: Ctrl+A is "A" with Ctrl.
      input.keycode = uint32_t(key);
      if (key >= 0x20 && (key < 0xD800 || key > 0xDFFF))
        appendUtf8(input.text, uint32_t(key));
    }
    if (input.keycode == 0x20 && input.text.empty())
      input.text = " ";
    // The window of this editor that holds the keyboard hook takes it (a press that the editor's X
    // window got already is not handled twice); none: the host keeps the key.
    return main->handleKeyInput(input, qel::KeySource::Host) ? kResultTrue : kResultFalse;
  });
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onSize(ViewRect* newSize) {
  return qelvst3::guardResult("onSize", [&]() -> tresult {
    qel::CFPUState fpuState;
    if (!newSize)
      return kInvalidArgument;
    // A rectangle whose sides do not fit (or are negative) is refused, and nothing is stored.
    int64_t width64 = 0, height64 = 0;
    if (!sideLength(newSize->left, newSize->right, width64) || !sideLength(newSize->top, newSize->bottom, height64) ||
        width64 < 0 || height64 < 0)
      return kInvalidArgument;
    qel::platform::CRunLoop::CCurrentScope loopScope(m_loop.get());
    int const width = int(width64);
    int const height = int(height64);
    if (m_core)
      m_core->setWindowSizeParam(width, height);
    tresult const result = EditorView::onSize(newSize);
    // Our window inside the host's follows at once; the tree lays itself out at its next frame.
    if (qel::CWindowRenderer* renderer = getRenderer()) {
      if (renderer->surface && width > 0 && height > 0)
        renderer->surface->setFrame(qel::CRectangle{0.0, 0.0, double(width), double(height)});
    }
    return result;
  });
}

tresult PLUGIN_API CAudioWrapperVST3Editor::canResize() {
  return m_core && m_core->UseWindowResizing ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* proposal) {
  return qelvst3::guardResult("checkSizeConstraint", [&]() -> tresult {
    qel::CFPUState fpuState;
    int minWidth = 0, minHeight = 0;
    if (!proposal || !m_core || !m_core->getMinWindowSize(minWidth, minHeight))
      return kResultFalse;
    // In 64 bits: a proposal whose sides, or the enlarged edges, do not fit 32 bits is refused and
    // left as it was.
    int64_t width = 0, height = 0;
    if (!sideLength(proposal->left, proposal->right, width) || !sideLength(proposal->top, proposal->bottom, height))
      return kResultFalse;
    int64_t const right = width < minWidth ? int64_t(proposal->left) + minWidth : int64_t(proposal->right);
    int64_t const bottom = height < minHeight ? int64_t(proposal->top) + minHeight : int64_t(proposal->bottom);
    if (right > INT32_MAX || bottom > INT32_MAX)
      return kResultFalse;
    proposal->right = int32(right);
    proposal->bottom = int32(bottom);
    return kResultTrue;
  });
}
