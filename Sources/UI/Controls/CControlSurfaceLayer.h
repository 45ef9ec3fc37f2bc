#pragma once
// One layer of a control surface (tag "ui:control-surface-layer"), a child of the surface: it
// registers with the surface (which keeps the layer's record and index), carries the layer's
// attributes, files each UI parameter child under the role its name gives ("ui-param-x",
// "ui-param-count" ...; other names are ignored, the last one registered under a name wins) and
// builds the layer's initial points: "point-count" points spread evenly (one at 0.5, n at
// i / (n - 1) on the spread axis when "is-balanced"), or one per "ui:cs-point" child. Points are
// rebuilt when an attribute that describes them changes; the free axes keep their positions and
// the filter types of existing points stay.
//
// A parent that is no control surface fails `init`. Name attributes that find nothing, or an
// object of another class, fail and leave the previous binding.
//
// User-interface thread only.

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CControlSurfaceLayer : public CObject, public CUIParamUpdateHandler {
public:
  using CCSPointStruct = CControlSurfaceStructs::CCSPointStruct;

  CControlSurfaceLayer() = default;
  ~CControlSurfaceLayer() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void releaseListeners() override;

  void registerParam(CUIParam* param) override;
  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  virtual long attrBasePointNum(CAttribute& value);
  virtual long attrColor(CAttribute& value);
  virtual long attrColorSwatch(CAttribute& value);
  virtual long attrFreeformDrawingDistanceThreshold(CAttribute& value);
  virtual long attrFreeformDrawingPointCount(CAttribute& value);
  virtual long attrIsBalanced(CAttribute& value);
  virtual long attrIsDragSegments(CAttribute& value);
  virtual long attrIsEditable(CAttribute& value);
  virtual long attrIsFixedX(CAttribute& value);
  virtual long attrIsFixedY(CAttribute& value);
  virtual long attrIsSorted(CAttribute& value);
  virtual long attrIsVertical(CAttribute& value);
  virtual long attrIsHidden(CAttribute& value);
  virtual long attrLinkedLayer(CAttribute& value);
  virtual long attrKind(CAttribute& value);
  virtual long attrMinDistance(CAttribute& value);
  virtual long attrMinMaxX(CAttribute& value);
  virtual long attrMinMaxY(CAttribute& value);
  virtual long attrMinMaxYAlt(CAttribute& value);

  long rebuildPoints();
  int getImageFromKind(CString const& text) const;
  CControlSurfaceBase* getSurface() const;
  int getLayerIndex() const { return layerIndex; }

  // Fields, in this order.
  CCSPointStruct pointTemplate;
  bool isBalanced = false;
  bool isVertical = false;
  int32_t layerIndex = -1;
  CUIParam* countParam = nullptr; // a child of this layer

private:
  bool hasRecord() const;
  // Binds one of the record's ranges to the min-max that the attribute names.
  long bindMinMax(char const* attribute, int which);
  // Rebuilds only once the layer is registered and its children are built.
  long rebuildIfReady();
};

} // namespace qel
