#pragma once
// The ring of scale numbers around a knob (tag "ui:knob-labels"): a picture (its background
// image) that owns one caption per value of its child value list ".scale", made from the run-time
// template "knob-labels-label-tag" with the value as its title, "label-width" x "label-height"
// units in size. The captions' centres lie on a circle of "label-radius" units around the view's
// centre, from 36 degrees below the horizontal on the left, over the top, to the same point on
// the right (0.7 of a turn); a single value stands straight above the centre. Every
// "values-changed" of the list replaces all captions. The knob shows the view through its state
// "show".
//
// Refused: a template that makes no caption ("Unable to create scale labels."). Without the list
// (the reference logs the miss) there is nothing to place. The captions are children: the array
// holds them only between two rebuilds, and each is looked up again by position when placed.
//
// User-interface thread only, except `draw` (the picture's).

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CValueList.h"
#include "UI/Controls/CPicture.h"

namespace qel {

class CCaption;

class CKnobLabels : public CPicture {
public:
  CKnobLabels() = default;
  ~CKnobLabels() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void releaseListeners() override;

  virtual long onScaleValuesChange();

  int getCaptionCount() const { return captions.getCount(); }
  // Caption i, when it still belongs to the view; null otherwise.
  CCaption* getCaption(int index) const;

  // Fields, in this order.
  double labelRadius = 0.0; // pixels
  double labelWidth = 0.0;
  double labelHeight = 0.0;
  CTarget<CValueList*> scale;
  CArray<CCaption*, 16> captions; // children; checked against the children before each use

private:
  void requestLayoutUpdate();
};

} // namespace qel
