// The sound-file analysis of the spectrum view reporting to the real progress window, opened from
// its template in a window set on the off-screen desktop: the bar follows the file, a cancel
// pressed while a report pumps the run loop stops the analysis at the next check, and a window
// released during a report stops it without being touched again.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Other/CWaveFile.h"
#include "Platform/OffscreenDesktop.h"
#include "Support/TempDir.h"
#include "UI/CViewCommand.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/WindowTestSupport.h"

using qel::CObject;
using qel::CProgressBar;
using qel::CRectangle;
using qel::CSpectrum;
using qel::CString;

namespace {

class SpectrumProgress : public ::testing::Test {
protected:
  // The desktop is set and the types are registered before the window and its views are built from
  // them. The file written at the end is the input that analyse reads in each test.
  void SetUp() override {
    rig.setDesktop(&desktop);
    rig.add("test:progress-bar", &CProgressBar::create, &CProgressBar::registerHandlers);
    rig.add("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    rig.add("test:spectrum", &CSpectrum::create, &CSpectrum::registerHandlers);
    main = rig.window(rig.ui, "main", 600, 400, {}, {{"is-main-window", "1"}});
    ASSERT_NE(main, nullptr) << rig.lastError;
    owner = rig.placedView(main->getRootView(), "owner", CRectangle{10, 10, 50, 20});
    ASSERT_NE(owner, nullptr);
    qel::cptr<CSpectrum*> made;
    qel::CAttributeMap attrs;
    attrs[CString("is-static")] = 1;
    ASSERT_EQ(qeltest::firstLine(owner->createChild<CSpectrum>(made, CString("test:spectrum"), CString("analyser"), false, &attrs)),
              "");
    analyser = made.Ptr;
    // Three blocks of a sine.
    path = dir.file("sine.wav");
    qel::CWaveFile out;
    out.isFloat = true;
    out.channelCount = 1;
    out.physicalBits = 64;
    out.realBits = 64;
    // One channel of 64 bits makes 8 bytes for each sample frame.
    out.blockAlign = 8;
    out.sampleRate = 48000.0;
    ASSERT_EQ(out.saveFile(CString(path.c_str())), 0);
    // 24576 samples. Three equal blocks make the first report one third, which the cancel test
    // reads as 33.3333%.
    std::vector<double> samples(3 * 8192);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = std::sin(0.01 * double(i));
    double const* channels[1] = {samples.data()};
    ASSERT_EQ(out.writeData(channels, int(samples.size())), 0);
    ASSERT_EQ(out.finalize(), 0);
  }
  CProgressBar* open() {
    CProgressBar* made = nullptr;
    EXPECT_EQ(qeltest::firstLine(CProgressBar::createProgressBar(owner, made, CString("Analysing"), true, false)), "");
    return made;
  }
  // Opens the file afresh and returns the first line of the error, or an empty string. A cancelled
  // analysis also returns an empty string, so the tests tell it from a full one by the frame
  // count.
  std::string analyse(CProgressBar* bar) {
    qel::CWaveFile in;
    EXPECT_EQ(in.loadFile(CString(path.c_str())), 0);
    return qeltest::firstLine(analyser->readFromWaveFile(in, bar, 2, 1024, 0.5, 0.0, nullptr, 0, qel::CRefCountVariable<bool>(false)));
  }
  // The fill's width is kept as a percentage in text, so it is compared as a string. "(none)"
  // marks a bar whose fill view was not found.
  static std::string width(CProgressBar* window) {
    CObject* view = window->findObject(CString(".current.fill"));
    return view ? qeltest::text(view->getStringAttribute(CString("width"))) : "(none)";
  }
  // Queues work that runs once something pumps the loop, here a progress report in the middle of
  // analyse. The loop takes a plain function without captures, so the task stays in the deque and
  // only its index is posted. Tasks are not removed, which keeps the posted indexes valid.
  void later(std::function<void()> task) {
    tasks.push_back(std::move(task));
    rig.loop.post([](void* self, int64_t i) { static_cast<SpectrumProgress*>(self)->tasks[size_t(i)](); }, this,
                  int64_t(tasks.size() - 1));
  }

  // Declared before the rig, which holds its address, and therefore destroyed after it.
  qel::platform::COffscreenDesktop desktop;
  qeltest::WindowRig rig;
  qeltest::WindowTestRenderer* main = nullptr;
  qel::CView* owner = nullptr;
  CSpectrum* analyser = nullptr;
  qeltest::TempDir dir;
  std::string path;
  std::deque<std::function<void()>> tasks;
};

} // namespace

TEST_F(SpectrumProgress, TheBarFollowsTheFile) {
  CProgressBar* bar = open();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(analyse(bar), "");
  EXPECT_EQ(width(bar), "100.0000%");
  // 24576 / 512 + 1 = 49 frames. The step of 512 is half of the 1024 that analyse passes along
  // with 0.5.
  EXPECT_EQ(analyser->analysedFrameCount, 3 * 8192 / 512 + 1);
}

TEST_F(SpectrumProgress, ACancelPressedDuringAReportStopsAtTheNextCheck) {
  CProgressBar* bar = open();
  ASSERT_NE(bar, nullptr);
  later([bar] { EXPECT_EQ(bar->runEvent(CString("cancel")), 0); });
  ASSERT_EQ(analyse(bar), "");
  EXPECT_EQ(width(bar), "33.3333%") << "one report, then the cancel";
  // 16384 / 512 = 32 of the 49 frames: the cancel arrives during the report after block one, block
  // two is still analysed, and the check after it stops the work before block three.
  EXPECT_EQ(analyser->analysedFrameCount, 2 * 8192 / 512);
}

TEST_F(SpectrumProgress, AWindowReleasedDuringAReportStopsTheAnalysis) {
  CProgressBar* bar = open();
  ASSERT_NE(bar, nullptr);
  // The window goes while the analysis still holds the pointer it was given. The test does not use
  // bar after this, so the frame count is the only evidence of where the work stopped.
  later([bar] { bar->release(); });
  ASSERT_EQ(analyse(bar), "");
  EXPECT_EQ(analyser->analysedFrameCount, 2 * 8192 / 512);
}
