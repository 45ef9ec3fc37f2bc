/*
 * Checks which color name a swatch reports for an index once its child objects have been read. A
 * helper registers the swatch creator, builds a root with one swatch and adds a child for each
 * attribute list. The children get their attributes before initChilds runs, and lookups by index
 * come after it. The tests therefore supply nothing but attributes and compare the names that come
 * back, with an empty text standing for an index without a name.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Support/ErrorText.h"
#include "UI/CColorSwatch.h"

using qel::CColorSwatch;
using qel::CObject;
using qel::CString;
using qeltest::text;

namespace {

using Attrs = std::vector<std::pair<char const*, char const*>>;

// A swatch built from children with the given attributes, in document order.
class Swatch {
public:
  explicit Swatch(std::vector<Attrs> const& children) {
    CObject::registerHandlers(handlers);
    EXPECT_EQ(CObject::registerCreator(CString("ui:color-swatch"), &CColorSwatch::create, &handlers), 0);
    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    CObject* made = nullptr;
    EXPECT_EQ(root->addChild(made, CString("ui:color-swatch"), CString("color-swatch"), false), 0);
    swatch = dynamic_cast<CColorSwatch*>(made);
    EXPECT_EQ(qeltest::firstLine(swatch->init()), "");
    EXPECT_EQ(qeltest::firstLine(swatch->initAttrs()), "");
    for (Attrs const& attrs : children) {
      CObject* child = nullptr;
      EXPECT_EQ(swatch->addChild(child, CString("template"), CString("color"), false), 0);
      for (auto const& a : attrs)
        child->setAttribute(CString(a.first), CString(a.second), true);
    }
    EXPECT_EQ(qeltest::firstLine(swatch->initChilds()), "");
  }
  // The tree goes first, while its creator and handler table still exist. The registry is static,
  // so an entry left behind would outlast this object and point at its destroyed handlers.
  ~Swatch() {
    root->release();
    CObject::Creators.erase(CString("ui:color-swatch"));
  }
  Swatch(Swatch const&) = delete;
  Swatch& operator=(Swatch const&) = delete;

  std::string at(int index) const { return text(swatch->getColor(index)); }

  qel::CObjectHandlers handlers;
  CObject* root = nullptr;
  CColorSwatch* swatch = nullptr;
};

} // namespace

TEST(CColorSwatch, EntriesByIndex) {
  std::vector<Attrs> children;
  char const* const names[] = {"Custom1", "Custom2", "Custom3", "Custom4", "Custom5", "Custom6", "Custom7", "Custom8"};
  char const* const indices[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
  for (int i = 0; i < 8; ++i)
    children.push_back({{"is-color", "true"}, {"index", indices[i]}, {"color", names[i]}});
  // Index 3 was already given to Custom4 by the loop, so this child tests a duplicate.
  children.push_back({{"is-color", "true"}, {"index", "3"}, {"color", "Later"}});
  // The next children each miss one condition and, where they have an index, use one of their own
  // (9, 10, 11), so a failing lookup below tells which condition was ignored.
  children.push_back({{"is-color", "false"}, {"index", "9"}, {"color", "Off"}});
  children.push_back({{"index", "10"}, {"color", "NoFlag"}});
  children.push_back({{"is-color", "true"}, {"color", "NoIndex"}});
  children.push_back({{"is-color", "true"}, {"index", "11"}});
  Swatch s(children);
  EXPECT_EQ(s.at(0), "NoIndex"); // an absent index counts as 0, and the later child wins
  EXPECT_EQ(s.at(1), "Custom2");
  EXPECT_EQ(s.at(3), "Later");
  EXPECT_EQ(s.at(7), "Custom8");
  // 8 is the first index past the filled range and -1 lies below it; both must give an empty text.
  for (int missing : {8, -1, 9, 10, 11})
    EXPECT_EQ(s.at(missing), "") << missing;
}

TEST(CColorSwatch, NoChildrenNoNames) {
  Swatch s({});
  for (int index : {0, 1, -5})
    EXPECT_EQ(s.at(index), "");
}
