/*
 * Feeds rows from a title, a dynamic list, a value list or the object's own strings into a text
 * editor object, tells the layout how much room they need, and draws them. init makes the editor
 * and its clip regions, and initChilds then picks the source and fills it. After a change
 * updateCompactSize publishes the measured size as attributes; the layout answers through
 * handleViewAreaUpdate, which passes insets, wrap width and height back to the editor and moves
 * the clip regions. prepareDraw gathers colours and arrow flags into drawData, which draw then
 * reads sector by sector. Sizes held by the editor are scaled, sizes in attributes are not.
 */
#include "UI/CTextView.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CDynList.h"
#include "UI/CExpressionSystem.h"
#include "UI/CGlobalSettings.h"
#include "UI/CSectorMap.h"
#include "UI/CValueList.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qel {

namespace {

// Factor between attribute lengths and the editor's lengths: values going into the editor are
// multiplied by it, measured sizes going out to attributes are divided by it. At a scale of 2 a
// paragraph-spacing of 3 becomes 6 in the editor, and a measured width of 90 is published as 45.
double uiScale() { return LocalSettings.uiScale; }

// An index attribute that the descriptions always give: absent, it keeps their default rather
// than reading as 0, which would name a real item.
int indexAttribute(CObject const& object, char const* name, int fallback) {
  CString const key(name);
  return object.findAttribute(key) ? object.getIntAttribute(key) : fallback;
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Drawing uses it to put images on
// whole coordinates.
int roundInt(double value) { return int(std::lround(value)); }

} // namespace

CTextView::CTextView() = default;

CTextView::~CTextView() {
  // The editor goes last of the text view's own members, before the view part.
  sourceValues.clear();
  valueList.reset();
  globalSettings.reset();
  dynamicList.reset();
  editor.reset();
}

CObject* CTextView::create() { return new CTextView; }

// The base class registers first, then this class adds its own names. Most attribute handlers here
// use the editor without testing it, so they may run only once init has made it. The event name
// "text-source-update" must stay the one that initChilds passes to listen, or changes of a source
// no longer reach onTextSourceUpdate.
void CTextView::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(CString("font-name"), &handlerEntry<&CTextView::attrFontName>);
  handlers.regAttr(CString("is-paragraph-hoverable"), &handlerEntry<&CTextView::attrIsParagraphHoverable>);
  handlers.regAttr(CString("is-paragraph-selectable"), &handlerEntry<&CTextView::attrIsParagraphSelectable>);
  handlers.regAttr(CString("is-text-wrapped"), &handlerEntry<&CTextView::attrIsTextWrapped>);
  handlers.regAttr(CString("line-height-modifier"), &handlerEntry<&CTextView::attrLineHeightModifier>);
  handlers.regAttr(CString("max-text-height"), &handlerEntry<&CTextView::attrMaxTextHeight>);
  handlers.regAttr(CString("paragraph-hover-color"), &handlerEntry<&CTextView::attrParagraphHoverColor>);
  handlers.regAttr(CString("paragraph-select-color"), &handlerEntry<&CTextView::attrParagraphSelectColor>);
  handlers.regAttr(CString("paragraph-select-text-color"), &handlerEntry<&CTextView::attrParagraphSelectTextColor>);
  handlers.regAttr(CString("paragraph-spacing"), &handlerEntry<&CTextView::attrParagraphSpacing>);
  handlers.regAttr(CString("text-alignment"), &handlerEntry<&CTextView::attrTextAlignment>);
  handlers.regAttr(CString("text-alignment-v"), &handlerEntry<&CTextView::attrTextAlignmentV>);
  handlers.regAttr(CString("text-color"), &handlerEntry<&CTextView::attrTextColor>);
  handlers.regAttr(CString("text-color1"), &handlerEntry<&CTextView::attrTextColor1>);
  handlers.regAttr(CString("text-color2"), &handlerEntry<&CTextView::attrTextColor2>);
  handlers.regAttr(CString("title"), &handlerEntry<&CTextView::attrTitle>);
  handlers.regEvent(CString("auto-click"), &handlerEntry<&CTextView::onAutoClick>);
  handlers.regEvent(CString("copy"), &handlerEntry<&CTextView::onCopy>);
  handlers.regEvent(CString("cursor-timer"), &handlerEntry<&CTextView::onCursorTimer>);
  handlers.regEvent(CString("editbox-text-changed"), &handlerEntry<&CTextView::onEditBoxTextChanged>);
  handlers.regEvent(CString("editbox-timer"), &handlerEntry<&CTextView::onEditBoxTimer>);
  handlers.regEvent(CString("paste"), &handlerEntry<&CTextView::onPaste>);
  handlers.regEvent(CString("text-source-update"), &handlerEntry<&CTextView::onTextSourceUpdate>);
  handlers.regEvent(CString("virtual-keyboard-press"), &handlerEntry<&CTextView::onVirtualKeyboardPress>);
}

// ---------------------------------------------------------------------------------------------
// Building

bool CTextView::takesTypedText() const { return editor.Ptr && (!editor->isReadOnly || editor->isParagraphSelectable); }

// The editor is made late, after the tab group has been joined and the clip regions exist, so a
// failure before that point leaves it null. getSelectedParagraph, updateCompactSize and
// updateClipRegions test for that case.
long CTextView::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // Absent, disabled rows (a list's headings among them) are dimmed, not left out of the drawing.
  CString const disabledOpacity("disabled-paragraph-opacity");
  disabledParagraphOpacity = findAttribute(disabledOpacity) ? getDoubleAttribute(disabledOpacity) : 0.33;
  separator = getStringAttribute(CString("separator-char"));
  textClipRegion = mainClipRegionIndex;

  isAcceptEnter = getBoolAttribute(CString("is-accept-enter"));
  isEditBoxOnDoubleClick = getBoolAttribute(CString("is-editbox-on-dblclick"));
  // Opening the rename box on a double click excludes the other two ways: when it is set, the
  // single-click attributes are not even read and both flags are false.
  if (!isEditBoxOnDoubleClick) {
    isEditBoxOnSingleClick = getBoolAttribute(CString("is-editbox-on-singleclick"));
    isEditBoxOnClick = getBoolAttribute(CString("is-editbox-on-click"));
  } else {
    isEditBoxOnSingleClick = false;
    isEditBoxOnClick = false;
  }
  isPressed = false;
  isSelectAllOnFocus = getBoolAttribute(CString("is-select-all-on-focus"));
  isVirtualKeyboardAllowed = getBoolAttribute(CString("is-virtual-keyboard-allowed"));
  doSendSameResult = getBoolAttribute(CString("do-send-same-result"));
  doUpdateWhenFocused = getBoolAttribute(CString("do-update-when-focused"));
  maxParagraphLength = getIntAttribute(CString("max-paragraph-length"));

  if (long err = joinTabGroup())
    return QEL_PASS_ERROR(err, getFullName());

  cursorClipRegion = addClipRegion();
  hoverClipRegion = addClipRegion();
  selectedClipRegion = addClipRegion();
  // One region for each entry of the editor's selectionRects; updateClipRegions pairs the two
  // arrays by index, so their sizes must stay equal.
  for (int32_t& region : selectionClipRegions)
    region = addClipRegion();

  editor = new CTextEditor(this);
  CTextEditor& e = *editor;
  e.isPassword = getBoolAttribute(CString("is-password"));
  e.isReadOnly = getBoolAttribute(CString("is-read-only"));
  e.setAcceptChars(getStringAttribute(CString("accept-chars")));
  e.activeParagraphPrefix = getStringAttribute(CString("active-paragraph-prefix"));
  // The prefix changes the laid-out string of the active row, so that row has to be laid out
  // again. The search keeps its index from being listed twice.
  if (e.activeParagraph != -1 && e.dirtyParagraphs.find(e.activeParagraph) < 0)
    e.dirtyParagraphs.add(e.activeParagraph);
  e.allowNoParagraphs = getBoolAttribute(CString("allow-no-paragraphs"));
  isTextWrapped = getBoolAttribute(CString("is-text-wrapped"));
  e.setIsWrapped(isTextWrapped);
  e.setIsLongWordBroken(getBoolAttribute(CString("is-long-word-broken")));
  e.setIsEllipsis(getBoolAttribute(CString("is-ellipsis")));
  e.setNoteLeastWidth(getDoubleAttribute(CString("note-least-width-in-lines")));
  e.maxParagraphLength = maxParagraphLength;
  selectionArea = e.selectionRects;

  globalSettings.bindRequired(this, CString("ui.global-settings"), CString(), nullptr, CString());
  return 0;
}

// The fields of a tab group share one value list of view names, kept under the root view and made
// by the first field that asks for it. Without a group name, or without a root view, the view
// joins nothing and this counts as success.
long CTextView::joinTabGroup() {
  tabGroupListPath = getStringAttribute(CString("tab-group"));
  if (tabGroupListPath.isEmpty())
    return 0;
  CString name = tabGroupListPath;
  // The group name becomes part of an object name, so its path characters are replaced.
  // "#dlg.main" turns into "--dlg--main" and the whole path into
  // ".tab-group-value-list---dlg--main". The leading dot belongs to the path only, which is why
  // createChild gets the name from its second character on.
  name.replace(".", "--");
  name.replace("#", "--");
  tabGroupListPath = CString(".tab-group-value-list-") + name;
  if (!rootView)
    return 0;
  CValueList* list = detail::objectAs<CValueList>(rootView->findObjectInternal(tabGroupListPath));
  if (!list) {
    cptr<CObject*> made;
    // A field of a tab group need not name the list's template: the manual list is the default.
    CString const listTagName("value-list-manual-tag");
    CString const listTag =
        findAttribute(listTagName) ? getStringAttribute(listTagName) : CString("ui:value-list-manual");
    if (long err = rootView->createChild<CObject>(made, listTag, tabGroupListPath.substr(1), false, nullptr))
      return QEL_PASS_ERROR(err, getFullName());
    list = detail::objectAs<CValueList>(made.Ptr);
    if (!list) {
      // Nothing half made stays under the root view.
      if (made.Ptr)
        made->release();
      return QEL_ERROR(0, getFullName(), "@qelstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
    }
  }
  // A view made again under a name that its group holds already (whose earlier view went) keeps
  // that place in the round.
  if (list->getValues(false).find(getFullName()) >= 0)
    return 0;
  // The names are copied, extended and written back as a whole. The new view goes to the end, so
  // fields follow one another in the order in which they first joined.
  CStructArray<CString, 32> names = list->getValues(false);
  names.add(getFullName());
  if (long err = list->setValues(names))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  colors->setColor(kColorText, getStringAttribute(CString("text-color")));
  colors->setColor(kColorText1, getStringAttribute(CString("text-color1")));
  colors->setColor(kColorText2, getStringAttribute(CString("text-color2")));

  // A title wins over a source: with one set, no list is bound and the text is left as it is.
  // Otherwise the choices are tried in order: a dynamic list, a value list, and last the strings
  // held by this object itself.
  if (getStringAttribute(CString("title")).isEmpty()) {
    editor->clearParagraphs();
    CString const source("text-source");
    dynamicList.bind(this, CString(), CString(), nullptr, source);
    if (!dynamicList.get()) {
      // A forced source is bound as required, an ordinary one as optional; only where no value
      // list results does the branch below fall back to the object's own strings.
      if (getBoolAttribute(CString("is-text-source-forced")))
        valueList.bindRequired(this, CString(), CString(), nullptr, source);
      else
        valueList.bind(this, CString(), CString(), nullptr, source);
      valueList.listen(CString("values-changed"), CString("text-source-update"));
      if (valueList.get()) {
        if (long err = updateFromTextSource())
          return QEL_PASS_ERROR(err, getFullName());
      } else {
        // The rows are added without an update each, and the size is measured once after the last
        // of them.
        CStructArray<CString, 32> strings;
        CValueList::convertObjectToStrings(this, strings);
        for (int i = 0; i < strings.getCount(); ++i)
          addParagraph(strings[i], false);
        if (long err = updateCompactSize())
          return QEL_PASS_ERROR(err, getFullName());
      }
    } else {
      dynamicListParentId = indexAttribute(*this, "dynamic-list-parent-id", -1);
      dynamicListParentItem = getIntAttribute(CString("dynamic-list-parent-item"));
      dynamicList.listen(CString("dynamic-list-updated"), CString("text-source-update"));
      CImage* arrow = CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), false);
      subListArrow = arrow ? arrow->getFirstLayer() : nullptr;
      if (long err = updateFromTextSource())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }

  int const maxItems = getIntAttribute(CString("max-item-count"));
  if (maxItems > 0) {
    // Room for exactly n rows and the n - 1 gaps between them: a longer list scrolls to the rest
    // instead of showing a part of one more row. The last row's descenders keep their ink.
    double const n = maxItems;
    // With 3 rows, a spacing of 4, ascent plus descent of 16, an overhang of 2 and a scale of 2
    // this gives (2 * 4 + 3 * 16 + 2) / 2 = 29. A count of 0 or less leaves max-text-height as the
    // description gave it.
    double const height = ((n - 1.0) * editor->paragraphSpacing + n * (editor->ascent + editor->descent) +
                           editor->getDescentOverhang()) /
                          uiScale();
    if (long err = setAttribute(CString("max-text-height"), height, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Selecting has to wait until the rows exist. The view usually has no height yet at this point,
  // and doScrollToParagraph does nothing then; so for one second updateCompactSize repeats the
  // scroll, which brings the row into view once the layout is done.
  editor->selectParagraph(indexAttribute(*this, "selected-paragraph", -1));
  scrollParagraph = editor->selectedParagraph;
  scrollUntilTime = getTime() + 1.0;
  if (CViewArea* area = getViewArea())
    area->getSystem()->recompactObject(area);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Text sources

CString CTextView::cutValue(CString const& value) const {
  if (separator.isEmpty())
    return value;
  // Cuts at the last separator, so with "|" the value "a|b|c" shows as "a|b". A value without a
  // separator is shown whole, and one that has its only separator at the start shows as empty
  // text.
  int const at = value.rfind(separator);
  return at < 0 ? value : value.substr(0, at);
}

// Returns the new row's index, which leaves no way to return an error: a failure of the size
// update is reported and dropped here. Callers that add several rows pass false and call
// updateCompactSize themselves.
int CTextView::addParagraph(CString const& text, bool doUpdate) {
  int const index = editor->addParagraph(text);
  if (doUpdate)
    echoAndDropError(updateCompactSize());
  return index;
}

int CTextView::getSelectedParagraph() { return editor.Ptr ? editor->selectedParagraph : -1; }

// Rebuilds all rows from the bound list. The rows are counted before the placeholder is added, the
// rename box is checked against the new count, and only then are the size, the clip regions and
// the screen brought up to date, since each of these depends on the finished rows.
long CTextView::updateFromTextSource() {
  isShowingNoItemsTitle = false;
  editor->clearParagraphs();
  if (CDynList* list = dynamicList.get()) {
    // The sub-list is looked up again on each rebuild, because its id belongs to the list's
    // present content. updateCompactSize and prepareDraw later use the id stored here to find the
    // rows with arrows.
    subListId = list->getSubListId(dynamicListParentId, dynamicListParentItem);
    list->getListItems(subListId, sourceValues, false);
    for (int i = 0; i < sourceValues.getCount(); ++i) {
      CString value = cutValue(sourceValues[i]);
      // Item data are requested when the sub-list has none, since the next statement reads them
      // for this row.
      if (!list->hasItemData(subListId))
        list->updateListValues(subListId);
      // The disabled state travels inside the row's text as a prefix. A value that already reads
      // as disabled keeps its text, so the prefix is not put on twice.
      if (list->getItemData(subListId, i).IsDisabled && CTextWrapper::getItemEnabled(value))
        value = CTextWrapper::DisabledPrefix + value;
      editor->addParagraph(value);
    }
    editor->setActiveParagraph(list->getActiveItem(subListId));
  } else if (CValueList* values = valueList.get()) {
    sourceValues = values->getValues(false);
    int const single = indexAttribute(*this, "text-source-single-value", -1);
    if (single < 0) {
      for (int i = 0; i < sourceValues.getCount(); ++i)
        editor->addParagraph(cutValue(sourceValues[i]));
    } else {
      // An index beyond the values gives one empty row and not an empty list: with 3 values and an
      // index of 5 the view stays enabled and shows no placeholder.
      editor->addParagraph(single < sourceValues.getCount() ? cutValue(sourceValues[single]) : CString());
    }
  }

  editor->update();
  // The view disables itself when the source gave no rows. The placeholder added below is a
  // paragraph of the editor too, so its count alone cannot tell an empty list;
  // isShowingNoItemsTitle does.
  if (editor->getParagraphCount() > 0) {
    if (long err = setAttribute(CString("is-disabled"), 0, true))
      return QEL_PASS_ERROR(err, getFullName());
  } else {
    if (long err = setAttribute(CString("is-disabled"), 1, true))
      return QEL_PASS_ERROR(err, getFullName());
    editor->addParagraph(getStringAttribute(CString("no-items-title")));
    isShowingNoItemsTitle = true;
  }
  // A rename box over a row that the source took away would hide the row now in its place.
  if (editedParagraph >= 0 && (isShowingNoItemsTitle || editedParagraph >= editor->getParagraphCount()))
    hideEditBox();
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  updateClipRegions();
  redrawAll();
  return 0;
}

long CTextView::onTextSourceUpdate() {
  if (long err = updateFromTextSource())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::onCursorTimer() {
  editor->handleCursorTimer();
  return 0;
}

long CTextView::handleTextChange() {
  if (long err = sendEvent(CString("text-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Attributes

long CTextView::attrFontName(CAttribute& attribute) {
  CString const value = attribute.getString();
  if (value.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
  // Setting the same name again ends here, which spares a search for the font and a new layout.
  if (value == fontName)
    return 0;
  fontName = value;
  CFontObject* font = detail::objectAs<CFontObject>(findObjectInternal(value));
  if (!font)
    return QEL_ERROR(0, getFullName(), "@qelstr_CTextView_attrFontName_NoFont Font '%1' not found.", value);
  if (long err = editor->setFontObject(font))
    return QEL_PASS_ERROR(err, getFullName());
  // Another font changes the measured text, so the published compact size has to follow.
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextView::attrIsParagraphHoverable(CAttribute& attribute) {
  editor->isParagraphHoverable = attribute.getBool(false);
  return 0;
}

long CTextView::attrIsParagraphSelectable(CAttribute& attribute) {
  editor->isParagraphSelectable = attribute.getBool(false);
  return 0;
}

long CTextView::attrIsTextWrapped(CAttribute& attribute) {
  bool const value = attribute.getBool(false);
  if (value != isTextWrapped) {
    // The flag is held twice, here for the size rules and in the editor for the line breaks. Both
    // change together, or the view would publish a size for one mode while the text is laid out in
    // the other.
    isTextWrapped = value;
    editor->setIsWrapped(value);
  }
  return 0;
}

long CTextView::attrLineHeightModifier(CAttribute& attribute) {
  editor->setLineHeightModifier(attribute.getDouble(0.0) * uiScale());
  return 0;
}

long CTextView::attrMaxTextHeight(CAttribute& attribute) {
  // Kept unscaled, unlike the spacing and the line height modifier, since followTextHeight in
  // handleViewAreaUpdate divides the text's height by the scale before comparing. A value of 1 or
  // less leaves the view's height alone.
  maxTextHeight = attribute.getDouble(0.0);
  if (CViewArea* area = getViewArea())
    area->requestReport();
  return 0;
}

long CTextView::setColorAttr(int index, CAttribute& attribute) {
  // Without a colour table the value is not stored here; initChilds reads the three text colours
  // from their attributes again once it runs.
  if (colors)
    colors->setColor(index, attribute.getString());
  redrawAll();
  return 0;
}

long CTextView::attrParagraphHoverColor(CAttribute& attribute) { return setColorAttr(kColorHover, attribute); }
long CTextView::attrParagraphSelectColor(CAttribute& attribute) { return setColorAttr(kColorSelect, attribute); }
long CTextView::attrParagraphSelectTextColor(CAttribute& attribute) {
  return setColorAttr(kColorSelectText, attribute);
}
long CTextView::attrTextColor(CAttribute& attribute) { return setColorAttr(kColorText, attribute); }
long CTextView::attrTextColor1(CAttribute& attribute) { return setColorAttr(kColorText1, attribute); }
long CTextView::attrTextColor2(CAttribute& attribute) { return setColorAttr(kColorText2, attribute); }

long CTextView::attrParagraphSpacing(CAttribute& attribute) {
  editor->setParagraphSpacing(attribute.getDouble(0.0) * uiScale());
  return 0;
}

long CTextView::attrTextAlignment(CAttribute& attribute) {
  CString const value = attribute.getString();
  // A value other than the three named ones, an empty one included, centres the text. The vertical
  // alignment works the same way, with "top" as its only named value.
  CTextWrapper::ETextAlignment const alignment = value == "left"      ? CTextWrapper::kAlignLeft
                                                 : value == "right"   ? CTextWrapper::kAlignRight
                                                 : value == "justify" ? CTextWrapper::kAlignJustify
                                                                      : CTextWrapper::kAlignCenter;
  if (alignment != editor->textAlignment) {
    editor->setTextAlignment(alignment);
    redrawAll();
  }
  return 0;
}

long CTextView::attrTextAlignmentV(CAttribute& attribute) {
  CTextWrapper::ETextAlignmentV const alignment =
      attribute.getString() == "top" ? CTextWrapper::kAlignVTop : CTextWrapper::kAlignVCenter;
  if (alignment != editor->textAlignmentV) {
    editor->setTextAlignmentV(alignment);
    redrawAll();
  }
  return 0;
}

long CTextView::attrTitle(CAttribute& attribute) {
  // While the user is in the field a new title is ignored, so that it does not replace what is
  // being typed, unless do-update-when-focused asks for it.
  if (isFocused && !doUpdateWhenFocused)
    return 0;
  CString const text = attribute.getString();
  CTextEditor const& e = *editor;
  // The comparison is with the text on show and not with the stored title, because typing changes
  // the one without the other. Setting the old title again after an edit therefore still restores
  // it.
  CString const& shown = e.getParagraphCount() > 0 ? e.paragraphs[0].text : e.emptyParagraph.text;
  if (e.getParagraphCount() < 2 && text == shown)
    return 0;
  title = text;
  editor->clearParagraphs();
  addParagraph(title, false);
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  redrawAll();
  // The new text is selected with the cursor at its end, so that the next typed character replaces
  // it.
  if (isFocused)
    editor->selectAll(true);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Layout

// The vertical scroller shows (it grows from nothing) as the rows outgrow the view: the rows
// keep their width beside it (the layout gives a view of compact width the scroller's room on
// top of its text's), and the gap that the bar's left outer border asks for from it (a popup's
// margin, which the rows keep on their other side from the window's edge).
long CTextView::onScrollerResized() {
  CViewArea* const area = getViewArea();
  if (!isScrollable || !area)
    return 0;
  auto const* bar = detail::objectAs<CViewBasePlacement>(findObjectInternal(CString(".scroller-v")));
  CViewArea const* const barArea = bar ? bar->getViewArea() : nullptr;
  // A hidden bar counts as no width, and then its border is not counted either. A visible bar 12
  // wide with a left outer border of 4 asks for 16.
  double const width = barArea && barArea->CumulativeVisible ? bar->getDrawSizeX() : 0.0;
  double const scroller = width > 0.0 ? width + barArea->getValue(CViewArea::VarOuterLeft) : 0.0;
  // This runs on each area update and itself asks for a new layout. Without the test for a real
  // change the two could keep setting each other off.
  if (!differs(scroller, shownScrollerWidth))
    return 0;
  shownScrollerWidth = scroller;
  area->setScrollerSizeX(scroller);
  area->getSystem()->recompactObject(area);
  return 0;
}

// The steps run from outside in: insets and the scroller's room first, then the text's height, the
// wrap width and the available height. Clip regions follow once these are settled, and the rename
// box and the keyboard come last because they are placed by the finished layout.
long CTextView::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  CViewArea* area = getViewArea();
  CTextEditor& e = *editor;
  if (area) {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    area->getInnerBorder(left, top, right, bottom);
    // The insets shift and narrow the lines, so a change needs a full new layout of the text.
    // Equal values are passed over to avoid that work on each area update.
    if (differs(left, e.leftInset) || differs(right, e.rightInset) || differs(top, e.topInset) ||
        differs(bottom, e.bottomInset)) {
      e.leftInset = left;
      e.rightInset = right;
      e.topInset = top;
      e.bottomInset = bottom;
      e.requireFullUpdate();
    }
  }
  if (long err = onScrollerResized())
    return err;
  // A view of bounded text height follows its text's height.
  auto followTextHeight = [&]() -> long {
    double width = 0.0, height = 0.0;
    e.getTextSize(width, height);
    if (maxTextHeight > 1.0 && differs(height, lastTextHeight)) {
      // Remembered before the attribute is set, so that an update caused by the new height finds
      // nothing left to do.
      lastTextHeight = height;
      double const scaled = (height + e.getDescentOverhang()) / uiScale();
      // A text slightly above the limit is still shown whole instead of getting a scroller for a
      // few units. With a limit of 200, a height of 206 gives 206.3, while 210 gives 200 and the
      // text scrolls.
      double const value = scaled < maxTextHeight + 8.0 ? scaled + 0.3 : maxTextHeight;
      if (long err = setAttribute(CString("height"), value, true))
        return QEL_PASS_ERROR(err, getFullName());
      if (area)
        area->getSystem()->recompactObject(area);
    }
    return 0;
  };
  if (long err = followTextHeight())
    return err;
  // The arrow column measured by updateCompactSize is not available to the text. A view narrower
  // than that column gets a wrap width of 0, never a negative one.
  double const textWidth = std::max(0.0, getDrawSizeX() - subListRoom);
  if (differs(textWidth, e.wrapWidth)) {
    e.setWrapWidth(textWidth);
    if (area)
      area->getSystem()->recompactObject(area);
    // Wrapped at the new width the text may take more lines (a message laid out before its
    // window had its width, a list's note laid out before the list had the width of its rows):
    // its height follows at once, as the width alone may bring no further area update.
    if (isTextWrapped || e.hasNotes()) {
      if (long err = followTextHeight())
        return err;
    }
    // Rows without wrapping keep their lines, but their notes may break differently at the new
    // width, which changes the compact height.
    if (!isTextWrapped && e.hasNotes()) {
      if (long err = updateCompactSize())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  if (differs(getDrawSizeY(), e.availableHeight)) {
    e.setAvailableHeight(getDrawSizeY());
    if (area)
      area->getSystem()->recompactObject(area);
  }
  updateClipRegions();
  if (isEditBoxShowPending) {
    // Cleared before the call, so that an area update caused by showing the box does not show it a
    // second time.
    isEditBoxShowPending = false;
    if (long err = doShowEditBox())
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The keyboard is placed by its field: it waits until the field has been laid out (a box that
  // was just made reports before it has a place).
  if (isVirtualKeyboardPending && getDrawSizeX() >= 1.0 && getDrawSizeY() >= 1.0) {
    if (long err = openVirtualKeyboard())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Measures the text and publishes it in unscaled units for the layout. Wrapped text gets a compact
// height only, because its width is given by the layout and not by the text.
long CTextView::updateCompactSize() {
  if (!editor.Ptr)
    return 0;
  double width = 0.0, height = 0.0;
  editor->getTextSize(width, height);
  double const scale = uiScale();
  if (!isTextWrapped) {
    // Room for the text cursor behind the last character: updateClipRegions gives it a rectangle
    // 2.0 wide.
    if (!editor->isReadOnly)
      width += 2.0;
    // A row that opens a sub-list ends in its arrow, drawn at the view's right edge: the texts
    // keep clear of it by the arrow's width and a small gap, wherever they are aligned (they are
    // wrapped in the width left of that room).
    subListRoom = 0.0;
    if (CDynList* list = subListArrow ? dynamicList.get() : nullptr) {
      // The first row that opens a sub-list settles it: the room is the same for the whole view,
      // so one such row reserves it for all rows.
      for (int i = 0; i < editor->getParagraphCount(); ++i)
        if (list->getSubListId(subListId, i) != -1) {
          subListRoom = subListArrow->data.logicalWidth + 6.0 * scale;
          break;
        }
    }
    width += subListRoom;
    if (long err = setAttribute(CString("compact-width"), width / scale, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = setAttribute(CString("compact-height"), height / scale, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateRatio())
    return QEL_PASS_ERROR(err, getFullName());
  // The cursor is placed anew after the text was measured, and the scroll comes after updateRatio
  // because the offset it may set is bounded by the visible ratio.
  editor->updateCursor();
  if (getTime() < scrollUntilTime) {
    if (long err = doScrollToParagraph())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Publishes which part of the content is visible in each direction and pulls offsets back into
// range. It does nothing for a view that cannot scroll or that has no visible height yet.
long CTextView::updateRatio() {
  CRectangle const clip = getClipArea();
  if (!isScrollable || clip.height < 1.0)
    return 0;
  CViewArea* area = getViewArea();
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  if (area)
    area->getInnerBorder(left, top, right, bottom);
  double width = 0.0, height = 0.0;
  editor->getTextSize(width, height);
  double const contentWidth = std::round(left + width + right);
  double const contentHeight = std::round(top + height + bottom);
  // 300 visible of 400 gives 0.75. Content of at most 1 counts as fully visible, which also avoids
  // a division by zero, and a ratio above 0.99 is taken as 1, so that a rounding difference does
  // not call up a scroller.
  auto ratioOf = [](double visible, double content) {
    double ratio = content <= 1.0 ? 1.0 : visible / content;
    ratio = ratio < 0.0 ? 0.0 : ratio > 1.0 ? 1.0 : ratio;
    return ratio > 0.99 ? 1.0 : ratio;
  };
  double const ratioX = ratioOf(clip.width, contentWidth);
  double const ratioY = ratioOf(clip.height, contentHeight);
  CString const offsetXName("offset-x"), offsetYName("offset-y");
  CAttribute const* offsetX = findAttribute(offsetXName);
  CAttribute const* offsetY = findAttribute(offsetYName);
  // Offsets are fractions of the content, so with a ratio of 0.75 the largest useful one is 0.25.
  // When the content shrinks, an offset of 0.4 is brought back to 0.25, or the view would stand
  // beyond the end of the text.
  if (offsetX && offsetX->getDouble(0.0) > 1.0 - ratioX) {
    if (long err = setAttributePlain<double>(offsetXName, 1.0 - ratioX, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (offsetY && offsetY->getDouble(0.0) > 1.0 - ratioY) {
    if (long err = setAttributePlain<double>(offsetYName, 1.0 - ratioY, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = setAttributePlain<double>(CString("ratio-x"), ratioX, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttributePlain<double>(CString("ratio-y"), ratioY, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = redrawScrollers())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Centres the wanted row in the visible part as far as the ends of the list allow. Without a
// wanted row, or before the view has a height, it changes nothing, so repeated calls during the
// first layout do no harm.
long CTextView::doScrollToParagraph() {
  if (scrollParagraph < 0 || getDrawSizeY() < 1.0)
    return 0;
  CViewArea* area = getViewArea();
  double ratio = 1.0;
  if (area && area->IsScrollable && area->hasVariable(CViewArea::VarRatioY))
    ratio = area->getValue(CViewArea::VarRatioY);
  CTextEditor& e = *editor;
  e.update();
  double offset = 0.0;
  // An index past the last row stands for the end of the list.
  if (scrollParagraph >= e.getParagraphCount()) {
    offset = 1.0 - ratio;
  } else {
    double const a = e.getParagraph(scrollParagraph).y;
    double b = a;
    // The next row's top serves as the lower edge of this row. The last row has none, and neither
    // has a row whose successor is not placed yet; then the row's own top is centred.
    if (scrollParagraph + 1 < e.getParagraphCount()) {
      double const next = e.getParagraph(scrollParagraph + 1).y;
      if (next >= 1.0)
        b = next;
    }
    // A row at the very top, or one that has no place yet, leaves the offset as it is.
    if (a <= 1.0)
      return 0;
    double width = 0.0, height = 0.0;
    e.getTextSize(width, height);
    // Row top 200, next top 220 and a visible height of 100 give (200 + 220 - 100) * 0.5 = 160,
    // which puts the row's middle at 50.
    double scrolled = (a + b - getClipArea().height) * 0.5;
    // A list of rows shows whole rows: the row nearest to the top of the centred place starts
    // where the first row is drawn unscrolled (the end of the list lies on a row's start too).
    if (e.isParagraphSelectable && !isTextWrapped && e.getParagraphCount() > 1) {
      auto rowTop = [&e](int row) {
        CTextWrapper::CParagraph const& p = e.getParagraph(row);
        return p.lines.getCount() > 0 ? p.lines[0].y : p.y;
      };
      double const first = rowTop(0);
      int row = 0;
      // Finds the last row starting at or above the wanted place, then takes the next one if that
      // is nearer. With rows every 20 and a place of 167 the loop stops at the row at 160; the
      // next is 13 away against 7, so 160 stays. A negative place ends at the first row.
      while (row + 1 < e.getParagraphCount() && rowTop(row + 1) - first <= scrolled)
        ++row;
      if (row + 1 < e.getParagraphCount() && rowTop(row + 1) - first - scrolled < scrolled - (rowTop(row) - first))
        ++row;
      scrolled = rowTop(row) - first;
    }
    offset = height > 0.0 ? scrolled / height : 0.0;
    // A place of 160 in a text 400 high is an offset of 0.4. With a ratio of 0.25 the limit is
    // 0.75, so the value stands; rows near the end are held at the limit.
    offset = std::max(0.0, std::min(1.0 - ratio, offset));
  }
  if (long err = setAttributePlain<double>(CString("offset-y"), offset, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = redrawScrollers())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

namespace {

// The band of a hovered or selected row: a paragraph's top includes the spacing above it while its
// height is that of its lines alone, so a band at (top, height) would sit above the text by the
// spacing. The band is the paragraph's lines with half the spacing above and below them, never
// above the paragraph's own top.
CRectangle rowBand(CTextWrapper::CParagraph const& paragraph, double spacing, double width) {
  if (paragraph.lines.getCount() == 0)
    return CRectangle{0.0, paragraph.y, width, paragraph.height};
  CTextWrapper::CLine const& last = paragraph.lines[paragraph.lines.getCount() - 1];
  // With a paragraph top of 40, its first line at 46, a spacing of 6 and the last line ending at
  // 62, the band starts at 43 and is 62 + 3 - 43 = 22 high. The larger of the two tops keeps the
  // first row's band from rising above its paragraph.
  double const top = std::max(paragraph.y, paragraph.lines[0].y - spacing / 2);
  return CRectangle{0.0, top, width, last.y + last.height + spacing / 2 - top};
}

} // namespace

void CTextView::updateClipRegions() {
  if (!editor.Ptr)
    return;
  CTextEditor& e = *editor;
  // The rows may have become fewer since the pointer last moved, and a stale index would name a
  // row that is gone.
  if (e.hoveredParagraph >= e.getParagraphCount())
    e.hoveredParagraph = -1;
  double const width = getDrawSizeX();
  // A row that is both hovered and selected gets the selection band alone, since draw would
  // otherwise paint one band over the other. getParagraph is called with -1 here and below when no
  // row is hovered or selected, so it has to keep accepting that index.
  if (e.hoveredParagraph != e.selectedParagraph) {
    CTextWrapper::CParagraph const& hovered = e.getParagraph(e.hoveredParagraph);
    changeClipRegion(hoverClipRegion, rowBand(hovered, e.paragraphSpacing, width));
  } else {
    changeClipRegion(hoverClipRegion, CRectangle());
  }
  CTextWrapper::CParagraph const& selected = e.getParagraph(e.selectedParagraph);
  changeClipRegion(selectedClipRegion, rowBand(selected, e.paragraphSpacing, width));
  for (int i = 0; i < 3; ++i) {
    changeClipRegion(selectionClipRegions[i], e.selectionRects[i]);
    // Raised once there is something to invert and not lowered here. Until then draw skips the
    // inverted rectangles, which spares plain labels that work.
    if (e.selectionRects[i].width >= 0.00001 && e.selectionRects[i].height >= 0.00001)
      hasEditRects = true;
  }
  // A read-only view has no caret, also while a list has the focus for its keys.
  CTextWrapper::CLine const* line = e.isCursorVisible && !e.isReadOnly ? e.getLineAt(e.cursor.y, true) : nullptr;
  CRectangle cursorRect;
  if (line)
    cursorRect = CRectangle{e.cursor.x, line->y, 2.0, line->height};
  changeClipRegion(cursorClipRegion, cursorRect);
  if (cursorRect.width >= 0.00001 && cursorRect.height >= 0.00001)
    hasEditRects = true;
}

// ---------------------------------------------------------------------------------------------
// Drawing

bool CTextView::prepareDraw() {
  // Colours and sub-list arrows are looked up once here, so that draw can read them from drawData
  // for each sector. The maps are cleared first because colours, rows and images may have changed
  // since the last drawing.
  CDrawData& d = drawData;
  // A null colour means that the band is not drawn, or for selectTextColor that selected text
  // keeps its own colour.
  d.hoverColor = colors->isColorExists(kColorHover) ? colors->getColor(kColorHover) : nullptr;
  d.selectColor = colors->isColorExists(kColorSelect) ? colors->getColor(kColorSelect) : nullptr;
  d.selectTextColor = colors->isColorExists(kColorSelectText) ? colors->getColor(kColorSelectText) : nullptr;
  d.arrowColor = colors->isColorExists(kColorText) ? colors->getColor(kColorText) : nullptr;
  d.subListFlags.clear();
  d.textColors.clear();
  d.actionColors.clear();
  CTextEditor& e = *editor;
  e.update();
  CDynList* list = subListArrow ? dynamicList.get() : nullptr;
  // Only three text colours exist: once each is in, characters need no more map lookups.
  unsigned seenTextColors = 0;
  for (auto it = e.lineMap.begin(); it != e.lineMap.end(); ++it) {
    CTextWrapper::CLine const* line = it.value();
    CTextWrapper::CParagraph const& paragraph = e.getParagraph(line->paragraphIndex);
    for (int c = 0; c < line->characters.getCount(); ++c) {
      CTextWrapper::CLine::CCharacter const& ch = line->characters[c];
      if (ch.actionIndex == -1) {
        // One bit per colour index: 0 gives 1, 1 gives 2 and 2 gives 4. The mask keeps the shift
        // within the bits used, and the bit skips the table after a colour's first character.
        unsigned const bit = 1u << (ch.colorIndex & 7u);
        if (!(seenTextColors & bit)) {
          seenTextColors |= bit;
          int const number = int(ch.colorIndex) + kColorText;
          d.textColors[number] = colors->getColor(number);
        }
        continue;
      }
      CString const action =
          ch.actionIndex < paragraph.imageActions.getCount() ? paragraph.imageActions[ch.actionIndex] : CString();
      if (!ch.image)
        continue;
      for (int l = 0; l < ch.image->getLayerCount(); ++l) {
        CImageLayer const* layer = ch.image->getLayer(l);
        if (!layer)
          continue;
        // The key joins the character's action and the layer's colour name, and draw has to build
        // it in the same way to find the entry. A colour that was not found is stored as null too,
        // so it is searched for only once.
        CString const name = action + layer->getColor();
        if (!d.actionColors.findNode(name))
          d.actionColors[name] = colors->findColor(name);
      }
    }
    // A paragraph without an entry has no arrow: without a list or an arrow nothing is entered.
    if (list)
      d.subListFlags[line->paragraphIndex] = list->getSubListId(subListId, line->paragraphIndex) != -1;
  }
  return true;
}

// Paints one sector from back to front: the bands, the characters, the sub-list arrows, and last
// the inverted selection and cursor, which have to act on what is already there.
void CTextView::draw(CSector const& sector) {
  CDrawData const& d = drawData;
  CTextEditor& e = *editor;
  if (e.selectedParagraph != -1 && d.selectColor && !isPreparedDisabled)
    drawFilledRect(sector, selectedClipRegion, d.selectColor, 255);
  if (d.hoverColor)
    drawFilledRect(sector, hoverClipRegion, d.hoverColor, 255);

  double const originX = getDrawOriginX();
  double const originY = getDrawOriginY();
  // The sector's range is turned into the view's own coordinates: a sector at 256 with a height of
  // 128 in a view whose origin is 100 covers 156 to 284.
  double const top = double(sector.sectorRect.y) - originY;
  double const bottom = top + double(sector.sectorRect.height);
  double const sectorLeft = sector.sectorRect.x;
  double const sectorRight = double(sector.sectorRect.x) + double(sector.sectorRect.width);
  // The map's keys are the positions before vertical centring; lines are looked up and compared
  // by where they are drawn, so that centred text is never cut at a sector's edge.
  auto* first = e.lineMap.findNodeEqualOrSmaller(-1.0);
  if (!first || !first->value)
    return;
  // The distance between where a line is drawn and its key in the map, taken from the first line
  // and used for the rest. With a key of 0 drawn at 30, a sector top of 156 is looked up as 126.
  // The search takes the line at or before that place, so one that crosses the sector's top edge
  // is drawn as well.
  double const centring = first->value->y - first->key;
  auto* node = e.lineMap.findNodeEqualOrSmaller(top - centring);
  CTextWrapper::CLine const* line = node ? node->value : nullptr;
  // Lines are linked in drawing order across paragraphs.
  for (; line && line->y < bottom; line = line->next) {
    // The rename box stands over this row, and the old text must not show behind it.
    if (line->paragraphIndex == editedParagraph)
      continue;
    // With no rows the lines come from the editor's empty paragraph, whose index is not in the
    // list.
    bool const inList = line->paragraphIndex >= 0 && line->paragraphIndex < e.paragraphs.getCount();
    CTextWrapper::CParagraph const& paragraph = inList ? e.paragraphs[line->paragraphIndex] : e.emptyParagraph;
    double const lineOpacity = paragraph.isDisabled ? disabledParagraphOpacity : 1.0;
    bool const isSelected = line->paragraphIndex == e.selectedParagraph;
    double pen = originX + line->x;
    // The origin is rounded once for the vertical direction, so a fractional origin shifts all
    // lines alike. Horizontally the pen stays exact and each image is rounded by itself: widths of
    // 7.4 put three characters at 0, 7 and 15 without adding up errors.
    double const base = line->y + std::round(originY);
    for (int c = 0; c < line->characters.getCount() && pen <= sectorRight; ++c) {
      CTextWrapper::CLine::CCharacter const& ch = line->characters[c];
      if (ch.image && (pen + ch.width >= sectorLeft || ch.isSeparator)) {
        CPointInt const at{roundInt(pen), roundInt(line->contentOffset + base + ch.y)};
        CString action;
        if (ch.actionIndex != -1 && ch.actionIndex < paragraph.imageActions.getCount())
          action = paragraph.imageActions[ch.actionIndex];
        for (int l = 0; l < ch.image->getLayerCount(); ++l) {
          CImageLayer const* layer = ch.image->getLayer(l);
          if (!layer)
            continue;
          CColor const* color = nullptr;
          // The selection's text colour applies to text only, so images in a selected row keep
          // their colours. Next comes the colour of an image's action, then the character's colour
          // index, with the keys that prepareDraw used.
          if (isSelected && ch.isText && d.selectTextColor) {
            color = d.selectTextColor;
          } else if (ch.actionIndex != -1) {
            auto const* found = d.actionColors.findNode(action + layer->getColor());
            color = found ? found->value : nullptr;
          } else {
            auto const* found = d.textColors.findNode(int(ch.colorIndex) + kColorText);
            color = found ? found->value : nullptr;
          }
          drawImageLayer(sector, layer, at, textClipRegion, color, lineOpacity, true, false);
        }
      }
      pen += ch.width;
      // Blanks take the line's extra width when text is justified. The pen moves on for characters
      // outside the sector too, or the visible ones would land in the wrong place.
      if (ch.isBlank)
        pen += line->blankStretch;
    }
    auto const* flag = d.subListFlags.findNode(line->paragraphIndex);
    CColor const* const arrowColor = isSelected && d.selectTextColor ? d.selectTextColor : d.arrowColor;
    if (flag && flag->value && subListArrow && arrowColor) {
      CPointInt const at{
          roundInt(originX + getDrawSizeX() - subListArrow->data.logicalWidth),
          roundInt(originY + line->y + (line->height - subListArrow->data.logicalHeight) * 0.5 + line->contentOffset)};
      drawImageLayer(sector, subListArrow, at, textClipRegion, arrowColor, lineOpacity, true, false);
    }
  }
  if (hasEditRects) {
    for (int32_t region : selectionClipRegions)
      drawInvertedRect(sector, region);
    drawInvertedRect(sector, cursorClipRegion);
  }
}

} // namespace qel
