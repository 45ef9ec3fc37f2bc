/*
 * Places one caption per value of a scale list on an arc around the knob. `initChilds` reads the
 * label sizes and builds the first captions; after that a change of the list runs
 * `onScaleValuesChange`, which replaces them and requests a layout report. `handleViewAreaUpdate`
 * then positions each caption from its index, so the order in captions must match the order of the
 * values.
 */
#include "UI/Controls/CKnobLabels.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"

namespace qel {

namespace {

constexpr double kPi = 3.141592653589793;

} // namespace

CObject* CKnobLabels::create() { return new CKnobLabels; }

void CKnobLabels::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  // The event name has to match the one passed to `scale.listen` in `initChilds`, or changes of
  // the list would not arrive.
  handlers.regEvent(CString("scale-values-change"), &handlerEntry<&CKnobLabels::onScaleValuesChange>);
}

void CKnobLabels::releaseListeners() {
  scale.reset();
  captions.clear();
  CPicture::releaseListeners();
}

void CKnobLabels::requestLayoutUpdate() {
  if (CViewArea* area = getViewArea())
    area->requestReport();
}

// The stored pointer is compared with the children's and not followed until a match is found, so a
// caption that is gone yields null.
CCaption* CKnobLabels::getCaption(int index) const {
  if (index < 0 || index >= captions.getCount() || !captions[index])
    return nullptr;
  // A caption released with its subtree is no longer among the children.
  for (int i = 0; i < childs.getCount(); ++i)
    if (childs[i].Ptr == captions[index])
      return captions[index];
  return nullptr;
}

long CKnobLabels::initChilds() {
  if (long err = CPicture::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // The sizes must be set before `onScaleValuesChange` runs below, as it gives them to the new
  // captions. That direct call builds the first set; the listener covers later changes.
  labelRadius = applyScale(getDoubleAttribute(CString("label-radius")));
  labelWidth = applyScale(getDoubleAttribute(CString("label-width")));
  labelHeight = applyScale(getDoubleAttribute(CString("label-height")));
  scale.bindRequired(this, CString(".scale"), CString(), nullptr, CString());
  scale.listen(CString("values-changed"), CString("scale-values-change"));
  if (long err = onScaleValuesChange())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnobLabels::onScaleValuesChange() {
  for (int i = 0; i < captions.getCount(); ++i)
    if (CCaption* old = getCaption(i))
      old->releaseBridged();
  captions.clear();
  CValueList* list = scale.get();
  if (!list)
    return 0;
  // The values are copied: building a caption may run events that change the list.
  CStructArray<CString, 32> values;
  CStructArray<CString, 32> const& current = list->getValues(false);
  for (int i = 0; i < current.getCount(); ++i)
    values.add(current[i]);
  int const n = values.getCount();
  // Slots stay null until their caption exists, so a layout pass during creation skips them.
  captions.setItemCount(n);
  for (int i = 0; i < n; ++i)
    captions[i] = nullptr;
  if (n == 0) {
    requestLayoutUpdate();
    return 0;
  }
  double const scaleFactor = applyScale(1.0);
  CString const labelTag = getStringAttribute(CString("knob-labels-label-tag"));
  for (int i = 0; i < n; ++i) {
    CAttributeMap creation;
    creation[CString("placement")] = "overlay";
    creation[CString("text-alignment")] = "center";
    creation[CString("title")].assignOptimal(values[i]);
    // The stored sizes are already scaled, so the factor is divided out for the attributes: at a
    // factor of 1.5 a width of 60 is passed as 40. A factor of 0 gives 0 instead of a division by
    // zero.
    creation[CString("width")] = scaleFactor > 0 ? labelWidth / scaleFactor : 0.0;
    creation[CString("height")] = scaleFactor > 0 ? labelHeight / scaleFactor : 0.0;
    cptr<CView*> made;
    if (long err = createChild<CView>(made, labelTag, CString("label"), true, &creation))
      return QEL_PASS_ERROR(err, getFullName());
    // The tag comes from an attribute and may name another kind of view, hence the type check.
    auto* caption = detail::objectAs<CCaption>(made.Ptr);
    if (!caption)
      return QEL_ERROR(0, getFullName(), "@qelstr_CKnobLabels_initChilds_FailScaleLabels Unable to create scale labels.");
    captions[i] = caption;
  }
  requestLayoutUpdate();
  return 0;
}

long CKnobLabels::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CPicture::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  if (!scale.get())
    return 0;
  int const n = captions.getCount();
  for (int i = 0; i < n; ++i) {
    CCaption* caption = getCaption(i);
    CViewArea* area = caption ? caption->getViewArea() : nullptr;
    if (!area)
      continue;
    // A lone label takes the middle, which avoids 0 / 0 and puts it at the top.
    double const t = n == 1 ? 0.5 : double(i) / double(n - 1);
    // The arc covers 0.7 of a turn. Three labels get -36, 90 and 216 degrees, and as cosine and
    // sine are subtracted below, they land at the lower left, the top and the lower right.
    double const angle = (0.15 + 0.7 * t) * 2.0 * kPi - kPi / 2.0;
    area->setOuterBorderLeft((total.width - labelWidth) * 0.5 - labelRadius * std::cos(angle));
    area->setOuterBorderTop((total.height - labelHeight) * 0.5 - labelRadius * std::sin(angle));
  }
  return 0;
}

} // namespace qel
