#pragma once
// The user-interface scale of an editor made in a running test program. The library reads its
// scale once when it starts, and its shared image sets, brush sets and fonts keep only the
// pictures of that scale; an editor opened at another scale would draw 1.0 pictures into views
// laid out at its own scale. While a ScopedUIScale lives, the scale is set and the shared graphics
// are read again at it, as a library started at that scale would have them; afterwards both go
// back.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Support/ErrorText.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qeltest {

class ScopedUIScale {
public:
  explicit ScopedUIScale(double scale) : before(qel::LocalSettings.uiScale) { use(scale); }
  ~ScopedUIScale() { use(before); }
  ScopedUIScale(ScopedUIScale const&) = delete;
  ScopedUIScale& operator=(ScopedUIScale const&) = delete;

  // Reads every graphics object under the shared root again at the scale now set.
  static std::string reloadSharedGraphics() {
    std::string error;
    std::function<void(qel::CObject*)> visit = [&](qel::CObject* object) {
      if (!object || !error.empty())
        return;
      long err = 0;
      if (auto* images = qel::detail::objectAs<qel::CImageSetObject>(object))
        err = images->reload();
      else if (auto* brushes = qel::detail::objectAs<qel::CBrushSetObject>(object))
        err = brushes->reload();
      else if (auto* fonts = qel::detail::objectAs<qel::CFontObject>(object))
        err = fonts->reload();
      if (err) {
        error = firstLine(err);
        return;
      }
      for (int i = 0; i < object->getChilds().getCount(); ++i)
        visit(object->getChilds()[i].Ptr);
    };
    visit(qel::CObject::SharedObject);
    return error;
  }

private:
  // The scale the shared graphics were last read at: the library's own until a scope reads them.
  static double& graphicsScale() {
    static double scale = qel::LocalSettings.uiScale;
    return scale;
  }

  void use(double scale) {
    double& loaded = graphicsScale();
    qel::LocalSettings.uiScale = scale;
    if (loaded == scale)
      return;
    loaded = scale;
    EXPECT_EQ(reloadSharedGraphics(), "") << "the shared graphics at scale " << scale;
  }

  double before;
};

} // namespace qeltest
