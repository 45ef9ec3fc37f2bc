#pragma once
// The objects through which image sets, fonts and brush sets enter the object tree: "imageset",
// "font" and "brushset", built once with the shared objects of the library. Each loads its data
// set by resource or file name and keeps it for the life of the shared objects; views name these
// objects by path and read the sets they hold, also from the render threads.
//
// "file" on an image set or brush set loads that set; a set that does not load leaves the one held
// before and the error goes to whoever set the attribute. A font object loads one font per child
// whose "is-font-style" is true, the style named by the last part of the child's full name: "bold",
// "bold-italic", "italic", "regular" or "superscript"; any other name is refused.
//
// A set keeps only the pictures of the user-interface scale current when it was read (the scale is
// fixed when the library starts). `reload` reads the object's files again at the scale current now,
// for a process that opens its editor at another scale (the tests' editors at every scale); a set
// or font that fails to load keeps the one it had. No view may be drawing from the sets meanwhile.

#include "Core/CObject.h"
#include "Other/CBrush.h"
#include "Other/CImageSet.h"

namespace qel {

class CImageSetObject : public CObject {
public:
  CImageSetObject() = default;
  ~CImageSetObject() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);
  virtual long attrFile(CAttribute& value);
  long reload();

  CImageSet* getImageSet() const { return imageSet.Ptr; }

  // The image of the named range in the image set object at the path below the shared root, or
  // with fallback the set's image 0 when that is missing; null when there is no such set.
  static CImage* findImage(CString const& setPath, CString const& rangeName, bool fallback);

  CPtrKeeper<CImageSet*> imageSet;
};

class CBrushSetObject : public CObject {
public:
  CBrushSetObject() = default;
  ~CBrushSetObject() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);
  virtual long attrFile(CAttribute& value);
  long reload();

  CBrushSet* getBrushSet() const { return brushSet.Ptr; }

  CPtrKeeper<CBrushSet*> brushSet;
};

class CFontObject : public CObject {
public:
  enum EStyle { kBold = 0, kBoldItalic = 1, kItalic = 2, kRegular = 3, kSuperscript = 4, kStyleCount = 5 };

  CFontObject() = default;
  ~CFontObject() override = default;

  static CObject* create();
  long initChilds() override;
  long reload();

  // The font of the style slot, or null when the style was not loaded.
  CFont* getFont(int style) const { return style >= 0 && style < fonts.getCount() ? fonts[style].Ptr : nullptr; }

  CInitArray<CPtrKeeper<CFont*>, 32> fonts;
};

} // namespace qel
