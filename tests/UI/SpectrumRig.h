#pragma once
// Spectrum views and containers over the meter rig (a real audio side, interface client,
// exchange "ui.viz-exchange", group selector "ui.groupsel" and a root view "ui.main"): the
// templates of fixtures/spectrum.xml, a colour swatch "ui.swatch", a level range "ui.levels"
// (-100 .. 0 dB), a logarithmic frequency range "ui.freqs" (20 Hz .. 20 kHz) and test-only tags
// for the view ("test:spectrum"), the container ("test:spectrum-container") and legend labels.
// The editor's clock is the window set's time, which the tests move themselves.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "UI/CColorSwatch.h"
#include "UI/CMinMax.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/MeterRig.h"
#include "UI/WindowSharedDataProbe.h"

namespace spectrumrig {

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using uirig::Attrs;

// A spectrum record of linear levels.
inline qel::CAudioVizDataSpectrum record(int channel, int group, std::vector<double> const& levels, int exportSlot = -1,
                                         double rate = 48000.0, int fftSize = 1024, int mode = 1) {
  qel::CAudioVizDataSpectrum r;
  r.channel = channel;
  r.group = group;
  r.band = 0;
  r.exportSlot = exportSlot;
  r.setLevelCount(int(levels.size()));
  for (size_t i = 0; i < levels.size(); ++i)
    r.levels[int(i)] = levels[i];
  r.sampleRate = rate;
  r.fftSize = fftSize;
  r.spectrumMode = mode;
  return r;
}

// The view's main builder (an empty one for a view that was never set up).
inline qel::CSpectrumBuilder& builderOf(qel::CSpectrum* v) {
  static qel::CSpectrumBuilder none;
  qel::CSpectrumBuilder* b = v ? v->mainBuilder() : nullptr;
  return b ? *b : none;
}
inline qel::CAudioVizDataSpectrum& staticOf(qel::CSpectrum* v) {
  static qel::CAudioVizDataSpectrum none;
  qel::CAudioVizDataSpectrum* r = v ? v->getStaticSpectrumData() : nullptr;
  return r ? *r : none;
}

// 513 bins of one level in dB.
inline std::vector<double> flat(double dB, int bins = 513) { return std::vector<double>(size_t(bins), std::pow(10.0, dB / 20.0)); }

class SpectrumRig {
public:
  SpectrumRig() {
    reg("test:spectrum", &qel::CSpectrum::create, &qel::CSpectrum::registerHandlers);
    reg("test:spectrum-container", &qel::CSpectrumContainer::create, &qel::CSpectrumContainer::registerHandlers);
    reg("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
    reg("ui:color-swatch", &qel::CColorSwatch::create, &CObject::registerHandlers);
    reg("ui:button-base", &qel::CButton::create, &qel::CButton::registerHandlers);
    reg("test:label", &CObject::create, &CObject::registerHandlers);
    EXPECT_EQ(firstLine(m.ui->loadXMLData(CString(QEL_UI_SPECTRUM_DESCRIPTION), false)), "");
    swatch = m.l->rig.build<qel::CColorSwatch>(m.ui, "ui:color-swatch", "swatch", {});
    swatch->colorNames[0] = CString("Live");
    swatch->colorNames[1] = CString("Blue");
    swatch->colorNames[5] = CString("Five");
    levels = m.l->rig.build<qel::CMinMax>(m.ui, "ui:min-max", "levels", {{"min", "-100"}, {"max", "0"}});
    freqs = m.l->rig.build<qel::CMinMax>(m.ui, "ui:min-max", "freqs", {{"min", "20"}, {"max", "20000"}, {"is-log", "1"}});
    shared = m.root->windowSharedData;
    EXPECT_NE(shared, nullptr);
    setTime(100.0);
  }
  ~SpectrumRig() {
    m.l.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
  }
  SpectrumRig(SpectrumRig const&) = delete;
  SpectrumRig& operator=(SpectrumRig const&) = delete;

  void setTime(double t) {
    if (shared)
      qel::CWindowSharedDataProbe::setTime(shared, t);
  }

  // A view from the template under `parent` (the root view unless given); null with `error` set
  // when it fails.
  qel::CSpectrum* view(char const* name, Attrs const& changes = {}, std::string* error = nullptr, CObject* parent = nullptr) {
    qel::CAttributeMap attrs;
    for (auto const& c : changes)
      attrs[CString(c.first.c_str())].assignOptimal(CString(c.second.c_str()));
    qel::cptr<qel::CSpectrum*> made;
    long err = (parent ? parent : m.root)->createChild<qel::CSpectrum>(made, CString("test:spectrum-view"), CString(name), true, &attrs);
    std::string const line = firstLine(err);
    if (error)
      *error = line;
    else
      EXPECT_EQ(line, "") << name;
    if (!line.empty()) {
      if (made.Ptr)
        made->release();
      return nullptr;
    }
    return made.Ptr;
  }
  // Fills one of the view's value lists.
  static void setList(CObject* view, char const* list, std::vector<char const*> const& items) {
    auto* found = qel::detail::objectAs<qel::CValueList>(view->findObjectInternal(CString((std::string(".") + list).c_str())));
    ASSERT_NE(found, nullptr) << list;
    qel::CStructArray<CString, 32> values;
    for (char const* item : items)
      values.add(CString(item));
    EXPECT_EQ(firstLine(found->setValues(values)), "");
  }
  static void feed(qel::CSpectrum* v, qel::CAudioVizDataSpectrum r, char const* name = "spec") { v->onData(CString(name), &r); }
  static int enabledCount(qel::CSpectrum* v) {
    int n = 0;
    for (int i = 0; i < spectrumrig::builderOf(v).channelEnabled.Count; ++i)
      n += spectrumrig::builderOf(v).channelEnabled[i] ? 1 : 0;
    return n;
  }
  static void place(qel::CView* v, qel::CRectangle const& box) {
    v->getViewArea()->TotalRect = box;
    v->getViewArea()->ClipRect = box;
    EXPECT_EQ(firstLine(v->handleViewAreaUpdate(box, box)), "");
  }
  qel::CButton* button(char const* name) { return m.l->rig.build<qel::CButton>(m.root, "ui:button-base", name, {}); }

  meterrig::MeterRig m;
  qel::CColorSwatch* swatch = nullptr;
  qel::CMinMax* levels = nullptr;
  qel::CMinMax* freqs = nullptr;
  qel::CWindowSharedData* shared = nullptr;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;

private:
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }
};

} // namespace spectrumrig
