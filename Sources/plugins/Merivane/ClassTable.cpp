// The class table of Merivane: every class tag that its descriptions may name, sorted by tag.

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterNumeric.h"
#include "Audio/ParamFilters/CAudioParamFilterBypass.h"
#include "Audio/ParamFilters/CAudioParamFilterDigit.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"
#include "Core/CApplication.h"
#include "Core/CAttrDoubler.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimer.h"
#include "Other/CParamInterfaceConnector.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListPresets.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupController.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CStateSwitch.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamController.h"
#include "UI/CUIParamConverter.h"
#include "UI/CURLOpener.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/CView.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CControlSurfaceVisual.h"
#include "UI/Controls/CEditBoxQuickEntry.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGradient.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CPluginInfoList.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace merivane {

// A `const` object at namespace scope is private to its source file by default. This declaration
// comes first to give the definition below external linkage; without it, another file that refers
// to the table would fail to link. The array bound is left open, so a file that sees only such a
// declaration cannot take `sizeof` of the table and has to find its end from the rows.
extern qel::CClassRow const ClassTable[];

// Each row pairs a tag with the function that makes the object and the one that registers its
// handlers. The two need not name the same class: `ui:color-fill` creates a `CColorFill` but uses
// the handlers of `CView`. Tags may also share a class, as `ui:frame` and `ui:shadow` do. The
// order is by character code, so capitals precede small letters (`audio:modMSCoder` before
// `audio:modMeter`) and a hyphen precedes letters (`ui:win-error-message` before
// `ui:window-closer`). Put a new row at its sorted place, above the closing row, whose function
// pointers are null and must not be called.
qel::CClassRow const ClassTable[] = {
    {"audio:audio-env", &qel::CAudioEnv::create, &qel::CObject::registerHandlers},
    {"audio:cctable", &qel::CAudioCCTable::create, &qel::CObject::registerHandlers},
    {"audio:cvt-enum", &qel::CAudioParamConverterEnum::create, &qel::CAudioParamConverterEnum::registerHandlers},
    {"audio:cvt-gain", &qel::CAudioParamConverterGain::create, &qel::CAudioParamConverterGain::registerHandlers},
    {"audio:cvt-real", &qel::CAudioParamConverterReal::create, &qel::CAudioParamConverterReal::registerHandlers},
    {"audio:cvt-text", &qel::CAudioParamConverterText::create, &qel::CAudioParamConverterText::registerHandlers},
    {"audio:cvt-time", &qel::CAudioParamConverterTime::create, &qel::CAudioParamConverterTime::registerHandlers},
    {"audio:ext-param", &qel::CAudioExtParam::create, &qel::CObject::registerHandlers},
    {"audio:ext-param-list", &qel::CAudioExtParamList::create, &qel::CObject::registerHandlers},
    {"audio:interface-base", &qel::CAudioInterfaceBase::create, &qel::CAudioInterfaceBase::registerHandlers},
    {"audio:interface-client", &qel::CAudioInterfaceClient::create, &qel::CAudioInterfaceClient::registerHandlers},
    {"audio:modBypass", &qel::CModBypassDef::create, &qel::CObject::registerHandlers},
    {"audio:modDelay", &qel::CModDelayDef::create, &qel::CObject::registerHandlers},
    {"audio:modGain", &qel::CModGainDef::create, &qel::CObject::registerHandlers},
    {"audio:modMSCoder", &qel::CModMSCoderDef::create, &qel::CObject::registerHandlers},
    {"audio:modMeter", &qel::CModMeterDef::create, &qel::CObject::registerHandlers},
    {"audio:modNode", &qel::CModNodeDef::create, &qel::CObject::registerHandlers},
    {"audio:modOutput", &qel::CModOutputDef::create, &qel::CObject::registerHandlers},
    {"audio:modRouter", &qel::CModRouterDef::create, &qel::CObject::registerHandlers},
    {"audio:param", &qel::CAudioParamDef::create, &qel::CObject::registerHandlers},
    {"audio:param-alloc", &qel::CAudioParamAllocDef::create, &qel::CObject::registerHandlers},
    {"audio:param-collector", &qel::CAudioParamCollector::create, &qel::CObject::registerHandlers},
    {"audio:param-filter-bypass-group-solo", &qel::CAudioParamFilterBypassGroupSoloDef::create, &qel::CObject::registerHandlers},
    {"audio:param-filter-bypass-ms", &qel::CAudioParamFilterBypassMSDef::create, &qel::CObject::registerHandlers},
    {"audio:param-filter-digit", &qel::CAudioParamFilterDigitDef::create, &qel::CObject::registerHandlers},
    {"audio:param-registry", &qel::CAudioParamRegistry::create, &qel::CObject::registerHandlers},
    {"audio:param-remap", &qel::CAudioParamRemapDef::create, &qel::CObject::registerHandlers},
    {"audio:process-bypass-state", &qel::CAudioProcessBypassStateDef::create, &qel::CObject::registerHandlers},
    {"audio:process-def", &qel::CAudioProcessDef::create, &qel::CObject::registerHandlers},
    {"audio:process-link", &qel::CAudioProcessLinkDef::create, &qel::CObject::registerHandlers},
    {"audio:viz-collector", &qel::CAudioVizCollector::create, &qel::CObject::registerHandlers},
    {"brushset", &qel::CBrushSetObject::create, &qel::CBrushSetObject::registerHandlers},
    {"core:attr-doubler", &qel::CAttrDoubler::create, &qel::CAttrDoubler::registerHandlers},
    {"core:object", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"core:shared-attribute", &qel::CSharedAttribute::create, &qel::CSharedAttribute::registerHandlers},
    {"core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers},
    {"font", &qel::CFontObject::create, &qel::CObject::registerHandlers},
    {"imageset", &qel::CImageSetObject::create, &qel::CImageSetObject::registerHandlers},
    {"other:param-interface-base-connector-uni", &qel::CParamInterfaceBaseConnectorUni::create, &qel::CObject::registerHandlers},
    {"other:param-interface-client-connector-uni", &qel::CParamInterfaceClientConnectorUni::create,
     &qel::CParamInterfaceClientConnector::registerHandlers},
    {"ui:button-ab", &qel::CButtonAB::create, &qel::CButtonAB::registerHandlers},
    {"ui:button-base", &qel::CButton::create, &qel::CButton::registerHandlers},
    {"ui:button-ok", &qel::CButtonOK::create, &qel::CButtonOK::registerHandlers},
    {"ui:caption", &qel::CCaption::create, &qel::CCaption::registerHandlers},
    {"ui:color-fill", &qel::CColorFill::create, &qel::CView::registerHandlers},
    {"ui:color-picker", &qel::CColorPicker::create, &qel::CColorPicker::registerHandlers},
    {"ui:color-swatch", &qel::CColorSwatch::create, &qel::CObject::registerHandlers},
    {"ui:control-array", &qel::CControlArray::create, &qel::CControlArray::registerHandlers},
    {"ui:control-surface", &qel::CControlSurface::create, &qel::CControlSurfaceVisual::registerHandlers},
    {"ui:control-surface-layer", &qel::CControlSurfaceLayer::create, &qel::CControlSurfaceLayer::registerHandlers},
    {"ui:dynamic-color", &qel::CDynamicColor::create, &qel::CDynamicColor::registerHandlers},
    {"ui:dynamic-palette", &qel::CDynamicPalette::create, &qel::CDynamicPalette::registerHandlers},
    {"ui:dynlist-presets", &qel::CDynListPresets::create, &qel::CDynListPresets::registerHandlers},
    {"ui:dynlist-value-list", &qel::CDynListValueList::create, &qel::CDynListValueList::registerHandlers},
    {"ui:dynlist-whats-new", &qel::CDynListWhatsNew::create, &qel::CDynListWhatsNew::registerHandlers},
    {"ui:editbox-quick-entry", &qel::CEditBoxQuickEntry::create, &qel::CEditBoxQuickEntry::registerHandlers},
    {"ui:frame", &qel::CFrame::create, &qel::CView::registerHandlers},
    {"ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers},
    {"ui:history", &qel::CHistory::create, &qel::CHistory::registerHandlers},
    {"ui:interval-timer", &qel::CIntervalTimer::create, &qel::CIntervalTimer::registerHandlers},
    {"ui:knob", &qel::CKnob::create, &qel::CKnob::registerHandlers},
    {"ui:knob-labels", &qel::CKnobLabels::create, &qel::CKnobLabels::registerHandlers},
    {"ui:knob-multichange-item", &qel::CView::create, &qel::CView::registerHandlers},
    {"ui:last-check-date", &qel::CLastCheckDate::create, &qel::CLastCheckDate::registerHandlers},
    {"ui:level-meter", &qel::CLevelMeter::create, &qel::CLevelMeter::registerHandlers},
    {"ui:level-meter-listener", &qel::CLevelMeterListener::create, &qel::CLevelMeterListener::registerHandlers},
    {"ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers},
    {"ui:overlay-gradient", &qel::CGradient::create, &qel::CView::registerHandlers},
    {"ui:param-bridge", &qel::CParamBridge::create, &qel::CParamBridge::registerHandlers},
    {"ui:param-data", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"ui:param-group-controller", &qel::CParamGroupController::create, &qel::CParamGroupController::registerHandlers},
    {"ui:param-group-selector", &qel::CParamGroupSelector::create, &qel::CParamGroupSelector::registerHandlers},
    {"ui:picture", &qel::CPicture::create, &qel::CView::registerHandlers},
    {"ui:plugin-control", &qel::CPluginControl::create, &qel::CPluginControl::registerHandlers},
    {"ui:plugin-infolist", &qel::CPluginInfoList::create, &qel::CPluginInfoList::registerHandlers},
    {"ui:preset-manager", &qel::CPresetManager::create, &qel::CPresetManager::registerHandlers},
    {"ui:quick-entry-field-dec-conv", &qel::CQuickEntryFieldDecConv::create, &qel::CObject::registerHandlers},
    {"ui:quick-preset-selector", &qel::CQuickPresetSelector::create, &qel::CQuickPresetSelector::registerHandlers},
    {"ui:readout", &qel::CReadOut::create, &qel::CReadOut::registerHandlers},
    {"ui:ruler", &qel::CRuler::create, &qel::CRuler::registerHandlers},
    {"ui:scroller-bar", &qel::CScrollerBar::create, &qel::CScrollerBar::registerHandlers},
    {"ui:selector-fps", &qel::CSelectorFPS::create, &qel::CSelectorFPS::registerHandlers},
    {"ui:selector-group-minimal", &qel::CSelectorGroupMinimal::create, &qel::CSelectorGroupMinimal::registerHandlers},
    {"ui:selector-scale", &qel::CSelectorScale::create, &qel::CSelectorScale::registerHandlers},
    {"ui:shadow", &qel::CFrame::create, &qel::CView::registerHandlers},
    {"ui:spotlight-base", &qel::CSpotlightBase::create, &qel::CView::registerHandlers},
    {"ui:state-data", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"ui:state-switch", &qel::CStateSwitch::create, &qel::CStateSwitch::registerHandlers},
    {"ui:status-line-controller", &qel::CStatusLineController::create, &qel::CStatusLineController::registerHandlers},
    {"ui:style", &qel::CStyle::create, &qel::CStyle::registerHandlers},
    {"ui:textview", &qel::CTextView::create, &qel::CTextView::registerHandlers},
    {"ui:textview-br", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"ui:textview-p", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"ui:ui-event-bridge", &qel::CStdEventBridge::create, &qel::CStdEventBridge::registerHandlers},
    {"ui:ui-param", &qel::CUIParam::create, &qel::CUIParam::registerHandlers},
    {"ui:ui-param-controller", &qel::CUIParamController::create, &qel::CUIParamController::registerHandlers},
    {"ui:ui-param-converter", &qel::CUIParamConverter::create, &qel::CObject::registerHandlers},
    {"ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers},
    {"ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers},
    {"ui:url-opener", &qel::CURLOpener::create, &qel::CURLOpener::registerHandlers},
    {"ui:value-list", &qel::CValueListAudio::create, &qel::CValueListAudio::registerHandlers},
    {"ui:value-list-manual", &qel::CValueList::create, &qel::CValueList::registerHandlers},
    {"ui:view", &qel::CView::create, &qel::CView::registerHandlers},
    {"ui:view-color-slot", &qel::CViewColorSlot::create, &qel::CObject::registerHandlers},
    {"ui:view-command", &qel::CViewCommand::create, &qel::CObject::registerHandlers},
    {"ui:view-state", &qel::CViewState::create, &qel::CObject::registerHandlers},
    {"ui:viz-exchange", &qel::CVizExchange::create, &qel::CVizExchange::registerHandlers},
    {"ui:win-error-message", &qel::CWinErrorMessage::create, &qel::CWinErrorMessage::registerHandlers},
    {"ui:window-closer", &qel::CWindowCloser::create, &qel::CWindowCloser::registerHandlers},
    {"ui:window-drag", &qel::CWinDrag::create, &qel::CView::registerHandlers},
    {"ui:window-opener", &qel::CWindowOpener::create, &qel::CWindowOpener::registerHandlers},
    {"ui:window-renderer", &qel::CWindowRenderer::create, &qel::CWindowRenderer::registerHandlers},
    {"ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers},
    {"", nullptr, nullptr},
};

} // namespace merivane
