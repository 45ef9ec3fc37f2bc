// The text view's answers to input: keys and the key focus, tab groups, the mouse on lists and
// fields, the window's auto-click, copy and paste, and what the view opens in front of itself
// (the in-place edit box, the virtual keyboard, sub-lists of a generated list).
//
// Handlers that run commands, send events or open and close popups may see the view released by
// what they run: each such step is followed by a check of a release guard, after which nothing
// of the view is read.

#include <algorithm>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

void setText(CAttributeMap& map, char const* name, CString const& text) { map[CString(name)].assignOptimal(text); }

void setInt(CAttributeMap& map, char const* name, int value) { map[CString(name)] = value; }

CString const& cursorTimerPath() {
  static CString const path(".window-renderer.cursor-timer");
  return path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Release

void CTextView::performRelease() {
  // The view's name stays in its tab group's list: a round skips a name that finds no view, and a
  // release asks for no block, which a changed list would.
  stopClickEditTimer();
  CView::performRelease();
}

// ---------------------------------------------------------------------------------------------
// Focus and keys

long CTextView::changeFocus(CString const& viewName, bool isTab) {
  CObject* window = getWindowObject();
  if (!window)
    return 0;
  CAttributeMap params;
  setText(params, "key-focus-view", viewName);
  setInt(params, "is-tab", isTab ? 1 : 0);
  if (long err = window->runEvent(CString("change-key-focus"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CTextView::setFocusLossGuard(double time) {
  // The window ignores a focus loss before this time on its shared clock.
  if (CObject* window = getWindowObject())
    echoAndDropError(window->setAttributePlain<double>(CString("focus-loss-guard-time"), time, true));
}

bool CTextView::isVirtualKeyboardEnabled() {
  if (!isVirtualKeyboardAllowed)
    return false;
  CGlobalSettings* settings = globalSettings.get();
  return settings && settings->showVirtualKeyboard;
}

long CTextView::onKeyPress(CAttributeMap& params) {
  bool const isCtrl = paramBool(params, "is-ctrl");
  bool const isShift = paramBool(params, "is-shift");
  int const key = paramInt(params, "keycode");
  if (isAcceptEnter && key == CTextEditor::kKeyReturn) {
    if (long err = changeFocus(CString(), false))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (key == CTextEditor::kKeyTab && !isCtrl) {
    if (long err = focusNextInWindow(isShift))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (editor->isReadOnly && editor->isParagraphSelectable) {
    if (key == CTextEditor::kKeyReturn && isChoiceList()) {
      if (long err = chooseByKey())
        return err;
      return 0;
    }
    if (long err = moveSelectionByKey(key))
      return err;
    return 0;
  }
  bool finished = false;
  editor->isLimitMet = false;
  editor->handleKeyPress(key, isCtrl, isShift, finished);
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = tellLengthLimit(editor->isLimitMet))
    return QEL_PASS_ERROR(err, getFullName());
  if (finished) {
    setFocusLossGuard(0.0);
    if (long err = resetFocus())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// A list's rows are chosen with the keys as with clicks: the row is selected, scrolled into sight
// and announced, so that a list longer than its view can be walked through to its end.
long CTextView::moveSelectionByKey(int key) {
  CTextEditor& e = *editor;
  if (getShownParagraphCount() == 0)
    return 0;
  int const before = e.selectedParagraph;
  int const target = e.getParagraphForKey(key);
  if (target < 0)
    return 0;
  if (target == before) {
    // The row may have been scrolled out of sight: it comes back into it.
    selectAndScrollToParagraph(target, 1.0);
    return 0;
  }
  selectAndScrollToParagraph(target, 1.0);
  if (e.selectedParagraph == before)
    return 0;
  isSelectionFromKeys = true;
  // Scrolling to a row leaves the text where it is for a row at its top: the list goes back up.
  if (isScrollable && e.getParagraph(target).y <= 1.0) {
    if (long err = setAttributePlain<double>(CString("offset-y"), 0.0, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = redrawScrollers())
      return QEL_PASS_ERROR(err, getFullName());
  }
  CReleaseGuard guard(releaseGuards);
  if (long err = sendEvent(CString("selected-paragraph-changed"), false))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// An edit box goes round in its field's place.
CTextView* CTextView::tabOwner() {
  CString const& ownerName = getStringAttribute(CString("temp-editbox-owner"));
  CTextView* const named = ownerName.isEmpty() ? nullptr : detail::objectAs<CTextView>(findObjectInternal(ownerName));
  return named ? named : this;
}

CView* CTextView::tabRoundOwner() { return tabOwner(); }

bool CTextView::collectTabGroup(CArray<CView*, 16>& round) {
  if (tabGroupListPath.isEmpty() || !rootView)
    return false;
  // A copy: what the focus change runs may change the list.
  CStructArray<CString, 32> names;
  if (CValueList* list = detail::objectAs<CValueList>(rootView->findObjectInternal(tabGroupListPath)))
    names = list->getValues(false);
  for (int i = 0; i < names.getCount(); ++i)
    if (CView* field = detail::objectAs<CTextView>(findObjectInternal(names[i])))
      round.add(field);
  return true;
}

long CTextView::takeTabFocus(CView* from) {
  if (!isEditBoxOnDoubleClick && !isEditBoxOnSingleClick)
    return CView::takeTabFocus(from);
  if (long err = showEditBox(0, true))
    return QEL_PASS_ERROR(err, getFullName());
  // The box opens and takes the focus now, not at the next frame: keys typed right after Tab
  // belong to it, and none may still reach the box Tab came from.
  if (long err = updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Nowhere else to go: the round ends where it began. Typed text is still taken, as with Return;
// a list's name box leaves the keys to its list, and a list itself keeps them.
long CTextView::endTabRound() {
  CTextView* const owner = tabOwner();
  if (owner == this && editor->isReadOnly)
    return 0;
  bool const toOwner = owner != this && !owner->isEditBoxOnDoubleClick && !owner->isEditBoxOnSingleClick;
  if (long err = changeFocus(toOwner ? owner->getFullName() : CString(), toOwner))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::onFocus(CAttributeMap& params) {
  isFocused = true;
  CTextEditor& e = *editor;
  e.update();
  paragraphsAtFocus.clear();
  for (int i = 0; i < e.getParagraphCount(); ++i)
    paragraphsAtFocus.add(e.paragraphs[i].text);
  textAtFocus = e.getParagraphCount() > 0 ? e.paragraphs[0].text : CString();
  if (rootView)
    listenObject(rootView->buildObjectName(cursorTimerPath()), CString("tick"), CString("cursor-timer"));
  if (long err = updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  bool const isTab = paramBool(params, "is-tab");
  e.handleFocus(isSelectAllOnFocus || isTab, isSelectAllOnFocus);
  if (isVirtualKeyboardEnabled()) {
    isVirtualKeyboardPending = true;
    setFocusLossGuard((windowSharedData ? windowSharedData->getTime() : 0.0) + 0.2);
    if (CViewArea* area = getViewArea())
      area->requestReport();
  }
  if (long err = runCommand(CString("focus"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::onBlur() {
  CReleaseGuard guard(releaseGuards);
  if (isVirtualKeyboardEnabled()) {
    long err = runEvent(CString("popup-toggle"));
    if (guard.Released)
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  isFocused = false;
  editor->handleBlur();
  if (rootView)
    unlistenObject(rootView->buildObjectName(cursorTimerPath()), CString("tick"));
  bool const cancelled = editor->isCancelled;
  long err = runCommand(CString("blur"));
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (cancelled) {
    // Every paragraph comes back as it was, as plain text: nothing typed is ever substituted.
    if (paragraphsAtFocus.getCount() <= 1) {
      if (long titleErr = setAttributePlainText(CString("title"), textAtFocus, true))
        return QEL_PASS_ERROR(titleErr, getFullName());
    } else {
      editor->clearParagraphs();
      for (int i = 0; i < paragraphsAtFocus.getCount(); ++i)
        editor->addParagraph(paragraphsAtFocus[i]);
      if (long sizeErr = updateCompactSize())
        return QEL_PASS_ERROR(sizeErr, getFullName());
      redrawAll();
    }
  } else {
    long changeErr = handleTextChange();
    if (guard.Released)
      return changeErr;
    if (changeErr)
      return QEL_PASS_ERROR(changeErr, getFullName());
  }
  editor->update();
  CAttributeMap report;
  setText(report, "text", editor->getParagraphCount() > 0 ? editor->paragraphs[0].text : CString());
  setInt(report, "paragraph-index", getIntAttribute(CString("paragraph-index")));
  setInt(report, "is-cancelled", cancelled ? 1 : 0);
  if (long sendErr = sendEvent(CString("editbox-text-changed"), report, false))
    return guard.Released ? sendErr : QEL_PASS_ERROR(sendErr, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Mouse

long CTextView::onMouseEnter() {
  if (long err = CView::onMouseEnter())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::onMouseExit() {
  CReleaseGuard guard(releaseGuards);
  long err = CView::onMouseExit();
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  editor->handleMouseMove(-1.0, -1.0, false);
  return 0;
}

long CTextView::onMouseTopExit() {
  editor->handleMouseMove(-1.0, -1.0, false);
  return 0;
}

long CTextView::onMouseMove(CAttributeMap& params) {
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  int const before = editor->getHoveredParagraph();
  editor->handleMouseMove(x, y, isPressed && paramBool(params, "is-button-l"));
  if (editor->getHoveredParagraph() != before) {
    // The auto-click waits again from the moment the pointer reached another item.
    CObject* window = getWindowObject();
    CString const event("reset-auto-click");
    if (window && window->eventHandlers && window->eventHandlers->findNode(event)) {
      if (long err = window->runEvent(event))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  if (long err = runCommand(CString("mouse-move"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

bool CTextView::takesMouseInput() const {
  CTextEditor const* const e = editor.Ptr;
  return CView::takesMouseInput() || !e || !e->isReadOnly || e->isParagraphSelectable || e->isParagraphHoverable ||
         isEditBoxOnClick || isEditBoxOnSingleClick || isEditBoxOnDoubleClick || isScrollable;
}

long CTextView::onMousePress(CAttributeMap& params) {
  CReleaseGuard guard(releaseGuards);
  bool const isDoubleClick = paramBool(params, "is-double-click");
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  isPressed = true;
  if (editor->isReadOnly) {
    if (isEditBoxOnSingleClick && !isDoubleClick) {
      if (long err = showEditBox(0, true))
        return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
    } else if (isDoubleClick && !editor->isPositionDisabled(x, y)) {
      if (isEditBoxOnDoubleClick) {
        if (long err = showEditBox(0, true))
          return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
      } else {
        isDoubleClickHandled = true;
        if (long err = sendEvent(CString("paragraph-dbl-clicked"), false))
          return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
      }
    }
    if (guard.Released)
      return 0;
  }
  editor->handleMousePress(x, y, isDoubleClick);
  if (long err = runCommand(CString("mouse-press"), &params))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CTextView::stopClickEditTimer() {
  if (!clickEditTimer)
    return;
  // The pointer is only trusted while the child of that name is still the same object.
  CObject* timer = findObjectInternal(CString(".editbox-timer"));
  clickEditTimer = nullptr;
  if (!timer)
    return;
  unlistenObject(timer->getFullName(), CString("tick"));
  timer->release();
}

// A list of choices (a popup's list) ends with a click on the row already selected.
bool CTextView::isChoiceList() const { return getBoolAttribute(CString("is-selected-paragraph-click-cancels")); }

// Return in a list of choices is a click on the selected row: a row walked to with the keys is
// chosen, the row that was selected already ends the list.
long CTextView::chooseByKey() {
  CReleaseGuard guard(releaseGuards);
  int const selected = editor->selectedParagraph;
  bool const isKeyChoice = isSelectionFromKeys && selected != -1;
  isSelectionFromKeys = false;
  long err = isKeyChoice ? reportChoice(selected) : runEvent(CString("close-window"));
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The row `selected` is reported as the view's choice: to its listeners, then as the sub-list it
// opens, or else to the view that receives the results.
long CTextView::reportChoice(int selected) {
  CReleaseGuard guard(releaseGuards);
  CTextEditor& e = *editor;
  if (long err = sendEvent(CString("selected-paragraph-changed"), false))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  if (guard.Released)
    return 0;
  CString const& targetName = getStringAttribute(CString("result-target"));
  CObject* target = targetName.isEmpty() ? nullptr : findObjectInternal(targetName);
  CString const targetFullName = target ? target->getFullName() : CString();
  bool opened = false;
  if (long err = openDynamicSubList(selected, opened))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  if (guard.Released)
    return 0;
  // The target is looked up again: opening the sub-list may have changed the tree.
  target = targetFullName.isEmpty() ? nullptr : findObjectInternal(targetFullName);
  if (!opened && target) {
    CString const& indexAttr = getStringAttribute(CString("result-target-index-attr"));
    if (!indexAttr.isEmpty()) {
      if (long err = target->setAttribute(indexAttr, selected, true))
        return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
      if (guard.Released)
        return 0;
    }
    CString const& redirectAttr = getStringAttribute(CString("result-target-redirect-attr"));
    target = findObjectInternal(targetFullName);
    CObject* redirect = nullptr;
    if (target && !redirectAttr.isEmpty()) {
      CString const& redirectPath = target->getStringAttribute(redirectAttr);
      redirect = redirectPath.isEmpty() ? nullptr : target->findObjectInternal(redirectPath);
    }
    if (redirect) {
      CAttributeMap result;
      CDynList* list = dynamicList.get();
      if (list) {
        CMap<CString, CString> itemAttrs;
        if (long err = list->getListItemAttrs(subListId, selected, itemAttrs))
          return QEL_PASS_ERROR(err, getFullName());
        for (auto it = itemAttrs.begin(); it != itemAttrs.end(); ++it)
          result[it.key()].assignOptimal(it.value());
      }
      setInt(result, "list-id", list ? subListId : -1);
      setInt(result, "index", selected);
      // The item's text as plain text: a name such as "{x}" stays as it is.
      setText(result, "text",
              selected >= 0 && selected < sourceValues.getCount() ? sourceValues[selected] : e.getParagraph(selected).text);
      if (long err = redirect->runEvent(CString("popup-result"), result))
        return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
      if (guard.Released)
        return 0;
    }
  }
  return 0;
}

long CTextView::onMouseRelease(CAttributeMap& params) {
  CReleaseGuard guard(releaseGuards);
  isPressed = false;
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  CTextEditor& e = *editor;
  if (e.isPositionDisabled(x, y))
    return 0;
  int const before = e.selectedParagraph;
  e.handleMouseRelease(x, y);
  int const selected = e.selectedParagraph;
  int const hovered = e.getHoveredParagraph();
  bool const hitSelected =
      selected == before && selected != -1 && hovered != -1 && !e.getParagraph(hovered).isDisabled;

  // In a list of choices, a row walked to with the keys is chosen by a click on it, although it is
  // already selected.
  bool const isKeyChoice = isSelectionFromKeys && selected == before && selected != -1 && isChoiceList();
  isSelectionFromKeys = false;
  if (selected != before || doSendSameResult || isKeyChoice) {
    long err = reportChoice(selected);
    if (guard.Released)
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }

  if (hitSelected && !isKeyChoice && getBoolAttribute(CString("is-selected-paragraph-click-cancels"))) {
    CDynList* list = dynamicList.get();
    bool const hasSubList = list && list->getSubListId(subListId, selected) != -1;
    if (!hasSubList) {
      if (long err = runEvent(CString("close-window")))
        return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
      if (guard.Released)
        return 0;
    }
  }

  stopClickEditTimer();
  if (isDoubleClickHandled) {
    isDoubleClickHandled = false;
  } else if (hitSelected && isEditBoxOnClick) {
    // A list that names no timer or delay of its own still renames on a click: the text view's
    // defaults hold.
    CString const delayName("paragraph-click-edit-delay"), tagName("interval-timer-tag");
    CAttribute interval;
    interval.assignOptimal(findAttribute(delayName) ? getStringAttribute(delayName) : CString("0.5"));
    CString const timerTag = findAttribute(tagName) ? getStringAttribute(tagName) : CString("ui:interval-timer");
    cptr<CObject*> timer;
    if (long err = createIntervalTimerChild(*this, timerTag, CString("editbox-timer"), interval, CString("editbox-timer"), timer))
      return QEL_PASS_ERROR(err, getFullName());
    clickEditTimer = timer.Ptr;
  }
  if (long err = runCommand(CString("mouse-release"), &params))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::onMouseCancel() {
  isPressed = false;
  isDoubleClickHandled = false; // the release it waited for went elsewhere
  if (long err = CView::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::onMouseReleaseR(CAttributeMap& params) {
  CReleaseGuard guard(releaseGuards);
  if (getBoolAttribute(CString("is-right-click-selects"))) {
    long err = onMouseRelease(params);
    if (guard.Released)
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = runCommand(CString("mouse-release-r"), &params))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A list of rows moves by whole rows on the wheel (a tenth of them, at least one, a step), so a
// row never shows cut at the top: the offset that puts the row reached where the first row is
// drawn unscrolled. -1 for other texts, which scroll by a tenth of their content.
double CTextView::wheelRowOffset(double delta) {
  CTextEditor& e = *editor;
  int const count = e.getParagraphCount();
  CViewArea* const area = getViewArea();
  if (!e.isParagraphSelectable || isTextWrapped || count < 2 || !area || !area->hasVariable(CViewArea::VarRatioY))
    return -1.0;
  double const ratio = area->getValue(CViewArea::VarRatioY);
  double const visible = area->ClipRect.height;
  if (!(ratio > 0.0 && ratio < 1.0) || visible < 1.0 || delta == 0.0)
    return -1.0;
  auto rowTop = [&e](int row) {
    CTextWrapper::CParagraph const& p = e.getParagraph(row);
    return p.lines.getCount() > 0 ? p.lines[0].y : p.y;
  };
  double const first = rowTop(0);
  double const scrolled = area->ClipRect.y - area->TotalRect.y;
  int top = 0;
  while (top + 1 < count && rowTop(top) - first < scrolled - 0.5)
    ++top;
  long const step = std::max(1L, std::lround(count * 0.1)) * (delta > 0.0 ? -1 : 1) * std::max(1L, std::lround(std::fabs(delta)));
  int const row = int(std::max(0L, std::min(long(count - 1), long(top) + step)));
  return (rowTop(row) - first) * ratio / visible;
}

long CTextView::onMouseWheel(CAttributeMap& params) {
  // Only a scrollable view that is fully built follows the wheel.
  if (!isScrollable || state < 3)
    return 0;
  double const target = wheelRowOffset(paramDouble(params, "delta"));
  if (target >= 0.0)
    params[CString("scroll-offset")] = target;
  if (long err = resendWheelEventToScroller(params))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  // The text moved under a pointer that stayed put: the hover follows the pointer where it is
  // now, not where the wheel event was aimed.
  CPoint pointer;
  if (getCursorCoords(pointer, false))
    editor->handleMouseMove(pointer.x, pointer.y, false);
  return 0;
}

long CTextView::onAutoClick(CAttributeMap& params) {
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  int const before = editor->selectedParagraph;
  editor->handleMouseRelease(x, y);
  if (editor->selectedParagraph != before) {
    bool opened = false;
    if (long err = openDynamicSubList(editor->selectedParagraph, opened))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Clipboard and lists

long CTextView::onCopy() {
  editor->selectAll(false);
  editor->copyToClipboard();
  editor->resetSelection(true);
  return 0;
}

long CTextView::onPaste() {
  editor->addParagraph(CString());
  editor->selectAll(false);
  editor->clearSelection(true);
  editor->isLimitMet = false;
  editor->pasteFromClipboard();
  if (long err = handleTextChange())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = tellLengthLimit(editor->isLimitMet))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

namespace {

// The status line where a view's window shows its hints: the window's own, else that of the
// window it was opened from (a small window without a line of its own, such as the input names,
// keeps its opener's line in sight). Null when neither has one.
CObject* statusLineOf(CViewBasePlacement const* view) {
  for (int depth = 0; view && view->rootView && depth < 8; ++depth) {
    CObject* const root = view->rootView;
    CString const& path = root->getStringAttribute(CString("window-status-path"));
    if (!path.isEmpty())
      return root->findObject("." + path);
    CString const& opener = root->getStringAttribute(CString("opener"));
    auto const* next = opener.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(root->findObjectInternal(opener));
    view = next != view ? next : nullptr;
  }
  return nullptr;
}

} // namespace

long CTextView::tellLengthLimit(bool isMet) {
  if (!isMet && !isLimitHintShown)
    return 0;
  if (isMet && !isLimitHintShown)
    hintBeforeLimit = getHint();
  isLimitHintShown = isMet;
  CString const limit = "The box is full: it takes up to " + dec(maxParagraphLength) + " characters.";
  if (long err = setAttributePlainText(CString("hint"), isMet ? limit : hintBeforeLimit, true))
    return QEL_PASS_ERROR(err, getFullName());
  // Shown at once, wherever the pointer rests: the typing user looks at the box, not at the view
  // under the pointer, whose hint the line shows again at the pointer's next move or here once
  // the box takes a letter again.
  CObject* const status = statusLineOf(this);
  if (!status)
    return 0;
  if (isMet) {
    if (long err = status->setAttributePlainText(CString("title"), limit, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (status->getStringAttribute(CString("title")) != limit)
    return 0;
  if (long err = status->setAttributePlainText(CString("title"), CString(), true))
    return QEL_PASS_ERROR(err, getFullName());
  if (windowSharedData) {
    if (long err = windowSharedData->updateWinStatus())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CTextView::updateSelectedParagraph(bool doSend) {
  CTextEditor& e = *editor;
  e.update();
  int const count = e.getParagraphCount();
  int const old = e.selectedParagraph;
  int const clamped = count == 0 ? -1 : old < 0 ? 0 : old >= count ? count - 1 : old;
  if (clamped == old && (old < 0 || !e.getParagraph(old).isDisabled))
    return 0;
  if (doSend) {
    if (long err = sendEvent(CString("selected-paragraph-changed"), false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  e.selectParagraph(clamped);
  return 0;
}

// The rows a managing window sees are the editor's paragraphs; the "no-items-title" placeholder is
// not a row.
CValueList* CTextView::getTextSourceList() { return valueList.get(); }

int CTextView::getShownParagraphCount() {
  if (!editor.Ptr || isShowingNoItemsTitle)
    return 0;
  return editor->getParagraphCount();
}

CString CTextView::getParagraphText(int index) {
  if (index < 0 || index >= getShownParagraphCount())
    return CString();
  return editor->paragraphs[index].text;
}

void CTextView::selectAndScrollToParagraph(int index, double seconds) {
  if (index < 0 || index >= getShownParagraphCount())
    return;
  CTextEditor& e = *editor;
  e.update();
  if (e.getParagraph(index).isDisabled)
    return;
  e.selectParagraph(index);
  // Later compact-size updates (the rows may still be laid out) keep the row in sight meanwhile.
  scrollParagraph = index;
  scrollUntilTime = getTime() + seconds;
  echoAndDropError(doScrollToParagraph());
}

void CTextView::clearSelectedParagraph() {
  if (editor.Ptr)
    editor->selectParagraph(-1);
}

void CTextView::setActiveParagraph(int index) {
  if (editor.Ptr)
    editor->setActiveParagraph(index);
}

// ---------------------------------------------------------------------------------------------
// Edit box

long CTextView::onEditBoxTimer() {
  if (clickEditTimer) {
    if (CObject* timer = findObjectInternal(CString(".editbox-timer"))) {
      unlistenObject(timer->getFullName(), CString("tick"));
      // The timer is inside its own tick: it goes when this event is over.
      timer->releaseBridged();
    }
    clickEditTimer = nullptr;
  }
  if (long err = showEditBox(-1, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::showEditBox(int paragraph, bool checkRename) {
  if (checkRename) {
    CString const& event = getStringAttribute(CString("editbox-can-rename-event"));
    if (!event.isEmpty()) {
      CString const& targetName = getStringAttribute(CString("editbox-can-rename-target"));
      CObject* target = targetName.isEmpty() ? nullptr : findObjectInternal(targetName);
      if (!target)
        return 0;
      if (long err = target->runEvent(event))
        return QEL_PASS_ERROR(err, getFullName());
      return 0;
    }
  }
  editBoxRequestedParagraph = paragraph;
  isEditBoxShowPending = true;
  if (CViewArea* area = getViewArea())
    area->requestReport();
  return 0;
}

long CTextView::doShowEditBox() {
  hideEditBox();
  // A box closed from its own read-out goes through the event bridge; one still waiting for that
  // goes now, outside its handlers, so that the new box takes its name.
  if (CObject* stale = findObjectInternal(CString(".temp-editbox")))
    stale->release();
  CTextEditor& e = *editor;
  int const paragraph = editBoxRequestedParagraph < 0 ? e.selectedParagraph : editBoxRequestedParagraph;
  editedParagraph = paragraph;
  CTextWrapper::CParagraph const& shown = e.getParagraph(paragraph);
  CString const text = shown.text.isEmpty() ? CString(" ") : shown.text;
  double const scale = LocalSettings.uiScale;

  auto inherited = [this](char const* own, char const* fallback) {
    CString const& value = getStringAttribute(CString(own));
    return value == "inherit" ? getStringAttribute(CString(fallback)) : value;
  };
  CAttributeMap boxAttrs;
  setText(boxAttrs, "accept-chars", getStringAttribute(CString("accept-chars")));
  CString keyboard = getStringAttribute(CString("virtual-keyboard-tag"));
  setText(boxAttrs, "virtual-keyboard-tag", keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
  setInt(boxAttrs, "max-paragraph-length", maxParagraphLength);
  setInt(boxAttrs, "paragraph-index", paragraph);
  // Without a placement of its own the box lies on the view, as the descriptions default it.
  auto placementOf = [this](char const* own) {
    CString const& value = getStringAttribute(CString(own));
    return value.isEmpty() ? CString("match") : value;
  };
  setText(boxAttrs, "placement", placementOf("editbox-placement"));
  setText(boxAttrs, "placement-match", getFullName());
  setText(boxAttrs, "readout-placement", placementOf("editbox-readout-placement"));
  setText(boxAttrs, "readout-placement-match", getFullName());
  setText(boxAttrs, "tab-group", getStringAttribute(CString("tab-group")));
  setText(boxAttrs, "text-alignment", inherited("editbox-text-alignment", "text-alignment"));
  setText(boxAttrs, "text-alignment-v", inherited("editbox-text-alignment-v", "text-alignment-v"));
  setText(boxAttrs, "temp-editbox-owner", getFullName());
  // User text never goes through substitution: a text with an expression mark is given to the
  // box as a blank and set as plain text once the box is built.
  bool const hasMarks = text.findChar('{') >= 0;
  setText(boxAttrs, "title", hasMarks ? CString(" ") : text);
  setInt(boxAttrs, "z-index", zIndex + 10000);
  if (getBoolAttribute(CString("is-editbox-full"))) {
    setText(boxAttrs, "width", CString("100%"));
    setText(boxAttrs, "height", CString("100%"));
  } else {
    setText(boxAttrs, "width", CString("compact"));
    setText(boxAttrs, "height", CString("compact"));
    // The box lies where the row's text is drawn, so that the name stays in its place: a
    // paragraph's own top is above the gap that parts it from the one before.
    double const top = shown.lines.getCount() > 0 ? shown.lines[0].y : shown.y;
    CString border("L");
    border += CString::ftos(e.leftInset / scale, 4);
    border += " T";
    border += CString::ftos(top / scale, 4);
    setText(boxAttrs, "outer-border", border);
  }

  cptr<CObject*> box;
  if (long err = createChild<CObject>(box, getStringAttribute(CString("editbox-popup-tag")), CString("temp-editbox"), true,
                                      &boxAttrs)) {
    editedParagraph = -1;
    return QEL_PASS_ERROR(err, getFullName());
  }
  editBoxName = box->getFullName();
  CString readoutName = editBoxName;
  readoutName += ".readout";
  CObject* readout = findObjectInternal(readoutName);
  if (readout && hasMarks) {
    if (long err = readout->setAttributePlainText(CString("title"), text, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  listenObject(readoutName, CString("editbox-text-changed"), CString("editbox-text-changed"));
  if (long err = changeFocus(readoutName, true))
    return QEL_PASS_ERROR(err, getFullName());
  editor->handleMouseMove(-1.0, -1.0, false);
  redrawAll();
  if (long err = sendEvent(CString("editbox-shown"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CTextView::hideEditBox() {
  if (!editBoxName.isEmpty()) {
    if (CObject* box = findObjectInternal(editBoxName)) {
      CString readoutName = editBoxName;
      readoutName += ".readout";
      unlistenObject(readoutName, CString("editbox-text-changed"));
      box->releaseBridged();
    }
  }
  editBoxName.clear();
  editedParagraph = -1;
  redrawAll();
  echoAndDropError(sendEvent(CString("editbox-hidden"), false));
}

long CTextView::onEditBoxTextChanged(CAttributeMap& params) {
  // A press on this view that ends the box must not open it again at its release; a box ended by
  // a key, or by a press elsewhere, leaves the next click on the row to rename as any other.
  isDoubleClickHandled = windowSharedData && windowSharedData->getClickedViewName() == getFullName();
  hideEditBox();
  if (paramBool(params, "is-cancelled"))
    return 0;
  CString text = paramString(params, "text").trim();
  if (text.isEmpty())
    text = getStringAttribute(CString("editbox-empty-value")).trim();
  int const paragraph = isEditBoxOnDoubleClick || isEditBoxOnSingleClick ? 0 : paramInt(params, "paragraph-index");
  if (paragraph < 0 || paragraph >= editor->getParagraphCount())
    return 0;
  if (text == editor->getParagraph(paragraph).text.trim())
    return 0;
  editor->changeParagraph(paragraph, text);
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  CReleaseGuard guard(releaseGuards);
  long err = handleTextChange();
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  redrawAll();
  if (long scrollErr = redrawScrollers())
    return QEL_PASS_ERROR(scrollErr, getFullName());
  CAttributeMap report;
  setInt(report, "paragraph-index", paragraph);
  if (long sendErr = sendEvent(CString("paragraph-text-changed"), report, false))
    return guard.Released ? sendErr : QEL_PASS_ERROR(sendErr, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Virtual keyboard

long CTextView::openVirtualKeyboard() {
  isVirtualKeyboardPending = false;
  CObject* window = getWindowObject();
  CString const lastName("last-virtual-keyboard");
  if (window) {
    CString const& last = window->getStringAttribute(lastName);
    if (CObject* previous = last.isEmpty() ? nullptr : findObjectInternal(last)) {
      if (long err = previous->runEvent(CString("close-window")))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  CString const keyboardTag = getStringAttribute(CString("virtual-keyboard-tag"));
  CAttributeMap toggle;
  setText(toggle, "popup-tag", keyboardTag);
  setInt(toggle, "is-popup-toggle-always-create", 1);
  setText(toggle, "window-alignment", CString("bottom-local-center"));
  CReleaseGuard guard(releaseGuards);
  if (long err = runEvent(CString("popup-toggle"), toggle))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  if (guard.Released)
    return 0;
  window = getWindowObject();
  if (window) {
    CString open;
    if (localPopupWindow.Ptr)
      open = *localPopupWindow.Ptr;
    else if (auto const* node = rootViewTyped ? rootViewTyped->popupWindowsByTag.findNode(keyboardTag) : nullptr)
      open = node->value;
    if (long err = window->setAttributePlainText(lastName, open, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CTextView::onVirtualKeyboardPress(CAttributeMap& params) {
  CString const key = paramString(params, "key");
  if (key.isEmpty())
    return 0;
  CString const capsName = paramString(params, "caps-button");
  CObject* caps = capsName.isEmpty() ? nullptr : findObjectInternal(capsName);
  bool const capsOn = caps && caps->getBoolAttribute(CString("is-active"));
  int code = 0;
  if (key == "OK") {
    code = CTextEditor::kKeyReturn;
  } else if (key == "Cancel") {
    code = CTextEditor::kKeyEscape;
  } else if (key == "Bkspace") {
    code = CTextEditor::kKeyBackspace;
  } else if (key == "Tab") {
    code = CTextEditor::kKeyTab;
  } else if (key == "CAPS") {
    if (caps) {
      if (long err = caps->setAttribute(CString("is-active"), capsOn ? 0 : 1, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
    return 0;
  } else {
    code = int(key[0]);
    if (code >= 'A' && code <= 'Z' && !capsOn)
      code += 32;
  }
  CAttributeMap press;
  setInt(press, "keycode", code);
  setInt(press, "is-ctrl", 0);
  setInt(press, "is-shift", 0);
  if (long err = runEvent(CString("key-press"), press))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Sub-lists

// How far below the top of this list the row `item` is drawn now, as the sub-list's window (a
// list of the same form) has its own first row: the sub-list opens level with its row. A
// paragraph's own top lies above the gap that parts it from the one before; its first line is
// where it is drawn; the list may be scrolled.
double CTextView::subListShiftY(int item) {
  CTextWrapper::CParagraph const& row = editor->getParagraph(item);
  CTextWrapper::CParagraph const& first = editor->getParagraph(0);
  double const rowTop = row.lines.getCount() > 0 ? row.lines[0].y : row.y;
  double const firstTop = first.lines.getCount() > 0 ? first.lines[0].y : first.y;
  CViewArea const* area = getViewArea();
  double const scrolled = area ? area->ClipRect.y - area->TotalRect.y : 0.0;
  return rowTop - firstTop - scrolled;
}

long CTextView::openDynamicSubList(int item, bool& opened) {
  opened = false;
  CDynList* list = dynamicList.get();
  if (!list)
    return 0;
  CReleaseGuard guard(releaseGuards);
  if (long err = runEvent(CString("popup-toggle")))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  if (guard.Released)
    return 0;
  // The list is asked again: closing the open sub-list may have changed the tree. It is asked of
  // the item whose sub-list opens (a row that opens none, a damage row, opens nothing).
  list = dynamicList.get();
  if (!list || list->getSubListId(subListId, item) == -1)
    return 0;
  opened = true;
  double const scale = LocalSettings.uiScale;
  CAttributeMap toggle;
  setText(toggle, "popup-tag", CString("ui:window-app-popup-list"));
  setInt(toggle, "is-local-popup", 1);
  setInt(toggle, "is-popup-window", 0);
  setInt(toggle, "is-same-width", 0);
  // The view that opened the first list of the chain takes the result of every sub-list: the
  // first popup names it as its "opener", each sub-list's popup as its "original-opener".
  CString originalOpener;
  if (CView* window = rootViewTyped) {
    originalOpener = window->getStringAttribute(CString("original-opener"));
    if (originalOpener.isEmpty())
      originalOpener = window->getStringAttribute(CString("opener"));
  }
  setText(toggle, "original-opener", originalOpener);
  setInt(toggle, "popup-dynamic-list-parent-id", subListId);
  setInt(toggle, "popup-dynamic-list-parent-item", item);
  setText(toggle, "popup-inner-border", CString("LR6"));
  setText(toggle, "popup-result-target-redirect-attr", CString("original-opener"));
  setText(toggle, "popup-text-alignment", CString("left"));
  // Beside the row's arrow, not over it.
  setInt(toggle, "shift-x", 0);
  toggle[CString("shift-y")] = subListShiftY(item) / scale;
  setText(toggle, "window-alignment", CString("right"));
  if (long err = runEvent(CString("popup-toggle"), toggle))
    return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
