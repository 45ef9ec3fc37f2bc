/*
 * Builds a row of button children and keeps at most one of them marked active. The separator and
 * the title list must be in place before the first rebuildButtons, because titles and keys depend
 * on both. A rebuild releases the old row, creates the new one with its commands, and then lets
 * rebuildButtonsFinal decide whether the active index still means the same choice. Clicks come
 * back as button-released events and, like writes to the active-button attribute, end in
 * setActiveButton, which moves the active mark.
 */
#include "UI/Controls/CSelector.h"

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

// The key of a title: what follows the last separator; the whole title without one.
CString keyOf(CString const& title, CString const& separator) {
  if (separator.isEmpty())
    return title;
  // The last separator counts: with "|" the title "A|B|7" gives the key "7", and a title ending in
  // "|" gives an empty key. The + 1 steps over exactly one character.
  int const at = title.rfind(separator);
  return at < 0 ? title : title.substr(at + 1);
}

struct CCommandRow {
  char const* name;
  char const* onEvent;
  char const* runEvent;
  bool forwardsXButton;
};

// Each row becomes one view command on each button, turning the button's onEvent into runEvent on
// the selector. The runEvent names must match those in registerHandlers, so the two lists change
// together.
CCommandRow const kCommands[] = {
    {"cmd-release", "mouse-release", "button-released", false},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r", false},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r", false},
    {"cmd-release-r", "mouse-release-r", "button-released-r", false},
    {"cmd-enter", "mouse-enter", "button-enter", false},
    {"cmd-exit", "mouse-exit", "button-exit", false},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton", true},
};

} // namespace

// The handlers are pointers to virtual methods, so a derived class that overrides one is reached
// without registering the event again.
void CSelector::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(CString("active-button"), &handlerEntry<&CSelector::attrActiveButton>);
  handlers.regEvent(CString("button-released"), &handlerEntry<&CSelector::onButtonReleased>);
  handlers.regEvent(CString("button-enter"), &handlerEntry<&CSelector::onButtonEnter>);
  handlers.regEvent(CString("button-exit"), &handlerEntry<&CSelector::onButtonExit>);
  handlers.regEvent(CString("button-cancelled-r"), &handlerEntry<&CSelector::onButtonCancelledR>);
  handlers.regEvent(CString("button-pressed-r"), &handlerEntry<&CSelector::onButtonPressedR>);
  handlers.regEvent(CString("button-released-r"), &handlerEntry<&CSelector::onButtonReleasedR>);
  handlers.regEvent(CString("button-xbutton"), &handlerEntry<&CSelector::onButtonXButton>);
  handlers.regEvent(CString("rebuild-buttons"), &handlerEntry<&CSelector::onRebuildButtons>);
}

CObject* CSelector::getButton(int index) {
  if (index < 0 || index >= buttonNames.getCount())
    return nullptr;
  return findObject(buttonNames[index]);
}

long CSelector::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  separator = getStringAttribute(CString("separator-char"));
  titleList.bind(this, CString(), CString(), nullptr, CString("button-title-list"));
  titleList.listen(CString("values-changed"), CString("rebuild-buttons"));
  if (long err = rebuildButtons())
    return QEL_PASS_ERROR(err, getFullName());
  // In the base class activeIndex is still -2 here on the first run, so a requested 0 or -1
  // differs from it and setActiveButton really writes the flags instead of returning early.
  if (long err = setActiveButton(getIntAttribute(CString("active-button")), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelector::rebuildButtons() {
  CString previousTitle;
  for (int i = 0; i < buttonNames.getCount(); ++i) {
    CObject* button = findObject(buttonNames[i]);
    if (!button)
      continue;
    // Read before the button is released, for the comparison in rebuildButtonsFinal. It stays
    // empty when no button was active or the active one is gone, and that comparison is then
    // skipped.
    if (i == activeIndex)
      previousTitle = button->getStringAttribute(CString("real-title"));
    button->releaseBridged();
  }
  buttonNames.clear();

  int count = getIntAttribute(CString("button-count"));
  CStructArray<CString, 32> titles;
  if (CValueList* list = titleList.get()) {
    titles = list->getValues(false);
    count = titles.getCount();
  }

  // Copied into the attributes of each button. Inner border, height and colour are left out when
  // empty, so no empty text is passed for them; the width is passed in either case.
  CAttributeMap shared;
  CString const innerBorder = getStringAttribute(CString("button-inner-border"));
  if (!innerBorder.isEmpty())
    shared[CString("inner-border")].assignOptimal(innerBorder);
  shared[CString("is-right-click-allowed")].assignOptimal(
      CString(getBoolAttribute(CString("is-right-click-allowed")) ? "true" : "false"));
  shared[CString("placement")] = "left";
  shared[CString("width")].assignOptimal(getStringAttribute(CString("button-width")));
  CString const height = getStringAttribute(CString("button-height"));
  if (!height.isEmpty())
    shared[CString("height")].assignOptimal(height);
  CString const color = getStringAttribute(CString("button-color"));
  if (!color.isEmpty())
    shared[CString("color")].assignOptimal(color);

  CString const buttonTag = getStringAttribute(CString("button-tag"));
  CString const holderTag = getStringAttribute(CString("run-event-params-tag"));
  CString const paramTag = getStringAttribute(CString("param-data-tag"));
  CString const commandTag = getStringAttribute(CString("view-command-tag"));
  CString const& me = getFullName();
  for (int i = 0; i < count; ++i) {
    CAttributeMap buttonAttrs = shared;
    // The mark is set at creation because refreshActiveButton passes the unchanged index, for
    // which the base setActiveButton returns before touching a button.
    buttonAttrs[CString("is-active")] = i == activeIndex ? 1 : 0;
    if (i < titles.getCount()) {
      CString const& title = titles[i];
      CString shown = title;
      // With "|" the title "Half|2" is shown as "Half" while real-title keeps "Half|2", from which
      // keyOf later takes "2". A title without the separator is shown whole.
      if (!separator.isEmpty()) {
        int const at = title.rfind(separator);
        if (at >= 0)
          shown = title.substr(0, at);
      }
      buttonAttrs[CString("real-title")].assignOptimal(title);
      buttonAttrs[CString("title")].assignOptimal(shown);
    } else {
      buttonAttrs[CString("real-title")] = "?";
      buttonAttrs[CString("title")] = "?";
    }
    CObject* button = nullptr;
    if (long err = createChild<CObject>(button, buttonTag, "button" + dec(i), true, &buttonAttrs))
      return QEL_PASS_ERROR(err, me);
    // Kept before its children are made, so a failure further on still leaves it in the row.
    buttonNames.add(button->getFullName());

    // Holds the single parameter index = i. The button's commands refer to it by full name, so it
    // is made before them; this is how a handler learns which button the event came from.
    CObject* holder = nullptr;
    if (long err = button->createChild<CObject>(holder, holderTag, CString("run-event-params"), true, nullptr))
      return QEL_PASS_ERROR(err, me);
    CAttributeMap paramAttrs;
    paramAttrs[CString("attr")] = "index";
    paramAttrs[CString("value")] = i;
    CObject* param = nullptr;
    if (long err = holder->createChild<CObject>(param, paramTag, CString("param"), true, &paramAttrs))
      return QEL_PASS_ERROR(err, me);
    CString const holderName = holder->getFullName();
    for (CCommandRow const& row : kCommands) {
      CAttributeMap commandAttrs;
      commandAttrs[CString("on-event")] = row.onEvent;
      commandAttrs[CString("run-event")] = row.runEvent;
      commandAttrs[CString("run-event-target")].assignOptimal(me);
      commandAttrs[CString("run-event-params")].assignOptimal(holderName);
      if (row.forwardsXButton)
        commandAttrs[CString("run-event-forward-params")] = "xbutton";
      CObject* command = nullptr;
      if (long err = button->createChild<CObject>(command, commandTag, CString(row.name), true, &commandAttrs))
        return QEL_PASS_ERROR(err, me);
    }
  }

  if (long err = updateDelayedOperations())
    return QEL_PASS_ERROR(err, me);
  if (long err = refreshActiveButton())
    return QEL_PASS_ERROR(err, me);
  if (long err = rebuildButtonsFinal(previousTitle))
    return QEL_PASS_ERROR(err, me);
  return 0;
}

// Compares keys, not whole titles, so a renamed entry keeps its selection. With index 1 and old
// title "Half|2", a new title "50%|2" at index 1 changes nothing, while "Third|3" there makes
// button 0 active. The search is by position: a key that moved to another index is not followed.
long CSelector::rebuildButtonsFinal(CString const& previousTitle) {
  if (activeIndex < 0 || previousTitle.isEmpty())
    return 0;
  CObject* active = getButton(activeIndex);
  // The row became too short for the active index: no button is read (none is active).
  if (!active)
    return 0;
  CString const current = active->getStringAttribute(CString("real-title"));
  if (keyOf(current, separator) == keyOf(previousTitle, separator))
    return 0;
  // Without this reset, setActiveButton(0) would return at once when the active index was already
  // 0, and a derived class's override could not tell that the choice behind it had changed.
  activeIndex = -2;
  if (long err = setActiveButton(0, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Writes is-active on each button that still resolves, so the previous one is cleared in the same
// pass. The by-user flag has no effect here; it is for overrides. An error stops the pass, leaving
// later buttons with their old flags.
long CSelector::setActiveButton(int index, bool) {
  if (index == activeIndex)
    return 0;
  // Stays -1 when index matches no button: index 5 in a row of three clears all three flags.
  activeIndex = -1;
  for (int i = 0; i < buttonNames.getCount(); ++i) {
    if (i == index)
      activeIndex = i;
    CObject* button = findObject(buttonNames[i]);
    if (!button)
      continue;
    if (long err = button->setAttribute(CString("is-active"), i == index ? 1 : 0, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Goes through the virtual setActiveButton, so an override sees the call even though the index is
// unchanged.
long CSelector::refreshActiveButton() {
  if (long err = setActiveButton(activeIndex, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelector::attrActiveButton(CAttribute& value) {
  if (long err = setActiveButton(value.getInt(0), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The one caller here that passes true for by-user. The fallback index -1 matches no button and so
// leaves none active.
long CSelector::onButtonReleased(CAttributeMap& params) {
  int const index = paramString(params, "index").getInt(-1);
  if (long err = setActiveButton(index, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// These events change nothing in the base row; they are answered here so that derived classes can
// override them.
long CSelector::onButtonEnter(CAttributeMap&) { return 0; }
long CSelector::onButtonExit(CAttributeMap&) { return 0; }
long CSelector::onButtonCancelledR(CAttributeMap&) { return 0; }
long CSelector::onButtonPressedR(CAttributeMap&) { return 0; }
long CSelector::onButtonReleasedR(CAttributeMap&) { return 0; }
long CSelector::onButtonXButton(CAttributeMap&) { return 0; }

// The selection is carried over by rebuildButtons itself, through the old active title.
long CSelector::onRebuildButtons() {
  if (long err = rebuildButtons())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
