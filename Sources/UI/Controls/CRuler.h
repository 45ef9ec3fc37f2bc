#pragma once
// The scale beside another view, the ruled view (tag "ui:ruler"): short hairlines at chosen
// values and text labels with the values, along one edge of that view. The range comes from a
// min-max object ("min-max"), the length from the ruled view's layout area, the choice of
// hairlines and labels from the embedded calculator. Labels are child views made from the
// run-time template "label-tag" (a caption), created on demand, reused, and hidden by opacity 0
// when not needed. A ruler can instead spread the entries of a value list ("titles"), export the
// channel names into its hint, and place two read-outs over its end labels while hovered or while
// one of their edit boxes is open.
//
// Every input change only requests a layout update; the layout pass recomputes everything in
// `handleViewAreaUpdate`; `draw` walks the stored hairline feet. "hairline-lengths" must hold
// four numbers (else `init` fails); a "ruler-stepping" or "label-format" that does not parse is
// refused by its setter and the previous one stays in force, except that a refused stepping
// leaves no steps. Placements other than "top", "bottom", "left" and "right" draw nothing and make
// no labels (logged once); a hairline colour no palette knows draws no hairlines.
//
// `calc` and `isExternalRange` are public: the level-meter view and the control surface set the
// end coordinates themselves and read the calculator. User-interface thread only, except `draw`.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/Controls/CRulerCalc.h"

namespace qel {

class CMinMax;
class CValueList;

class CRuler : public CView, public CUIParamUpdateHandler {
public:
  CRuler();
  ~CRuler() override = default;

  // The object and view overrides, listed as every drawn control lists them (alike on purpose;
  // the ruler's bodies answer only hover, layout and drawing).
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onMouseEnter() override;
  long onMouseExit() override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  virtual long attrLabelFormat(CAttribute& attribute);
  virtual long attrLabelShift(CAttribute& attribute);
  virtual long attrLabelSize(CAttribute& attribute);
  virtual long attrMinMax(CAttribute& attribute);
  virtual long attrRulerStepping(CAttribute& attribute);
  virtual long attrTitles(CAttribute& attribute);
  virtual long onReadoutEditboxShown();
  virtual long onReadoutEditboxHidden();
  virtual long onTitlesUpdate();
  virtual long onUpdateHint();
  virtual long onUpdateRuler();
  long handleUIParam(CUIParamChangeData const& change) override;

  // The visible non-minor hairlines normalised to 0 ... 1 along the ruler (0 at the top or left).
  void getLineCoords(CArray<double, 32>& coords);
  // Flags the ruler's area so that the next layout pass runs `handleViewAreaUpdate`.
  void requestLayoutUpdate();

  // Fields, in this order (after those of the two bases).
  CTarget<CValueList*> routingLabels;
  CColor const* hairlineColor = nullptr;
  CMap<int, CInitArray<CPointInt, 32>> hairlinePoints;
  CMap<int, CInitArray<CPointInt, 32>> lineCoordPoints;
  CArray<int, 32> hairlineLengths;
  CString hintTemplate;
  bool isExternalRange = false;
  bool isExportChannelsToHint = false;
  bool isShowHairlines = false;
  bool isReadoutEditing = false;
  bool isHover = false;
  bool isShowLabels = false;
  bool isVertical = true;
  double labelFontHeight = 0.0;
  CInitArray<cptr<CView*>, 32> labelViews;
  double labelShift = 0.0;
  CString labelTag;
  CStructArray<CString, 32> labelTitles;
  CTarget<CMinMax*> minMax;
  CTarget<CView*> readoutMax;
  CTarget<CView*> readoutMaxTitle;
  CTarget<CView*> readoutMin;
  CTarget<CView*> readoutMinTitle;
  CTarget<CView*> ruledView;
  CRulerCalc calc;
  double rulerSize = 0.0;
  int32_t steppingParamIndex = -1;
  // Whether the placement is one of the four that have a geometry (and the log line was written).
  bool isPlacementKnown = true;
  bool isPlacementLogged = false;
  // The titles list named when its changes were last subscribed to ("titles"), once the
  // children are built.
  CString titlesListened;
  bool isTitlesBound = false;

private:
  long updateLabels(CRectangle const& ruled, CRectangle const& clip, int placement);
};

} // namespace qel
