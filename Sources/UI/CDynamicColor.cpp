/*
 * Computes colours from tones, brightness, contrast and opacity, and hands them out by position.
 * In `init` a colour fetches its data object from the palette and registers its name there. A
 * later change of a value attribute runs through `attrColorParamChange` and `updateColorData` into
 * `CDynamicColorData::update`, and only a real change is passed on to the palette. Lookups first
 * walk to the source colour, since a copy holds no data. The data's stream methods save the inputs
 * together with the colours, so that restored data can tell whether its colours still fit.
 */
#include "UI/CDynamicColor.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CDynamicPalette.h"

namespace qel {

namespace {

struct CChannels {
  int red;
  int green;
  int blue;
};

// The unsigned cast gives -1 the value 0xFFFFFFFF, hence 255 in each channel. 0x1E90FF splits into
// 30, 144 and 255.
CChannels splitTone(int tone) {
  uint32_t const packed = uint32_t(tone);
  return {int((packed >> 16) & 255), int((packed >> 8) & 255), int(packed & 255)};
}

// From 10 to 20 with a share of 0.25 gives 12.5, rounded to 13.
int blend(int from, int to, double share) { return int(roundHalfAway(from + (to - from) * share)); }

// The tolerance is absolute, so above 2 it amounts to an exact comparison. NaN matches nothing,
// not even a stored NaN, and so counts as a changed input.
bool sameInput(double stored, double given) { return std::fabs(stored - given) <= DBL_EPSILON; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Colour data

CDynamicColorData::CDynamicColorData(int count, bool hoverable) {
  // The palette's cache reader builds with 0 and false to get an empty object that
  // `readFromStream` then fills.
  if (count > 0) {
    colors.setItemCount(count);
    for (int i = 0; i < count; ++i)
      colors[i] = new CColor;
  }
  if (hoverable)
    hoverColor = new CColor;
}

// After `readFromStream` the stored inputs are those of the record, so colours restored from the
// cache are kept as long as the attributes give the same values.
bool CDynamicColorData::update(double newBrightness, double newContrast, double newOpacity, int newTone, int newTone2,
                               int newTone3) {
  if (sameInput(brightness, newBrightness) && sameInput(contrast, newContrast) && sameInput(opacity, newOpacity) &&
      tone == newTone && tone2 == newTone2 && tone3 == newTone3)
    return false;
  brightness = newBrightness;
  contrast = newContrast;
  opacity = newOpacity;
  tone = newTone;
  tone2 = newTone2;
  tone3 = newTone3;

  CChannels const c1 = splitTone(tone);
  CChannels const c2 = splitTone(tone2);
  CChannels const c3 = splitTone(tone3);
  int const n = colors.getCount();
  // A single colour takes the first tone unblended; the gradient formula would divide by n - 1 =
  // 0.
  if (n == 1) {
    colors[0]->assign(c1.red, c1.green, c1.blue, contrast, opacity, brightness);
  } else if (n >= 2) {
    for (int i = 0; i < n; ++i) {
      double const u = double(i) / double(n - 1);
      CChannels from = c1, to = c2;
      double share = u;
      // The test must look at `tone3` itself, because -1 has already been split into plain white
      // in `c3`. With three tones and five colours, u runs 0, 0.25, 0.5, 0.75, 1: index 1 is
      // halfway from the first tone to the second, index 2 is exactly the second, index 3 is
      // halfway to the third.
      if (tone3 != -1) {
        if (u < 0.5) {
          share = 2.0 * u;
        } else {
          from = c2;
          to = c3;
          share = (u - 0.5) * 2.0;
        }
      }
      colors[i]->assign(blend(from.red, to.red, share), blend(from.green, to.green, share),
                        blend(from.blue, to.blue, share), contrast, opacity, brightness);
    }
  }
  if (hoverColor.Ptr)
    hoverColor->assign(c1.red, c1.green, c1.blue, contrast, opacity, brightness + kHoverBrightness);
  return true;
}

CColor* CDynamicColorData::getColor(double position) const {
  int const n = colors.getCount();
  if (n < 1)
    return nullptr;
  // With 4 colours, position 0.5 scales to 1.5 and picks index 2. The range test below is negated
  // so that NaN fails it too, and it comes before the conversion to an integer.
  double const scaled = position * double(n - 1);
  // A position far outside (or NaN) is outside the gradient as well.
  if (!(scaled > -double(n) && scaled < 2.0 * double(n)))
    return colors[0].Ptr;
  long long const index = roundHalfAway(scaled);
  // Position 1.2 of 4 colours rounds to index 4 and yields the first colour, not the last.
  return index >= 0 && index < n ? colors[int(index)].Ptr : colors[0].Ptr;
}

// Data without colours and without a hover colour counts as computed.
bool CDynamicColorData::isComputed() const {
  for (int i = 0; i < colors.getCount(); ++i) {
    if (!colors[i]->getTable())
      return false;
  }
  return !hoverColor.Ptr || hoverColor->getTable() != nullptr;
}

// The order of reads must match `writeToStream`. The colour count comes from the record; if it or
// the hover colour differs from what a colour later asks for, the palette's `getColorData`
// replaces the data.
long CDynamicColorData::readFromStream(CInputStream& stream) {
  double b = 0.0, c = 0.0, o = 0.0;
  int t1 = 0, t2 = 0, t3 = 0, count = 0;
  long err = stream.readDouble(b);
  if (!err)
    err = stream.readDouble(c);
  if (!err)
    err = stream.readDouble(o);
  if (!err)
    err = stream.readInt32(t1);
  if (!err)
    err = stream.readInt32(t2);
  if (!err)
    err = stream.readInt32(t3);
  if (!err)
    err = stream.readInt32(count);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (count < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CDynamicColorData_readFromStream_BadCount Invalid colour count %1.",
                     CString::itos(count));
  // Colours are taken one by one as their bytes arrive, so a count beyond the data fails at its end
  // without reserving room for it; nothing is changed before the whole record has been read.
  std::vector<std::unique_ptr<CColor>> read;
  for (int i = 0; i < count; ++i) {
    read.emplace_back(new CColor);
    if (long e = read.back()->readFromStream(stream))
      return QEL_PASS_ERROR(e, getFullName());
  }
  int hasHover = 0;
  if (long e = stream.readByte(hasHover))
    return QEL_PASS_ERROR(e, getFullName());
  if (hasHover != 0 && hasHover != 1)
    return QEL_ERROR(0, getFullName(), "@qelstr_CDynamicColorData_readFromStream_BadHoverFlag Invalid hover flag %1.",
                     CString::itos(hasHover));
  CPtrKeeper<CColor*> hover;
  if (hasHover) {
    hover = new CColor;
    if (long e = hover->readFromStream(stream))
      return QEL_PASS_ERROR(e, getFullName());
  }

  // No step from here on returns an error, so inputs and colours change together.
  brightness = b;
  contrast = c;
  opacity = o;
  tone = t1;
  tone2 = t2;
  tone3 = t3;
  colors.setItemCount(0);
  colors.setItemCount(count);
  for (int i = 0; i < count; ++i) {
    colors[i] = read[size_t(i)].release();
  }
  // Ownership passes to the member; clearing the local pointer leaves one owner.
  hoverColor = hover.Ptr;
  hover.Ptr = nullptr;
  return 0;
}

long CDynamicColorData::writeToStream(COutputStream& stream) const {
  long err = stream.writeDouble(brightness);
  if (!err)
    err = stream.writeDouble(contrast);
  if (!err)
    err = stream.writeDouble(opacity);
  if (!err)
    err = stream.writeInt32(tone);
  if (!err)
    err = stream.writeInt32(tone2);
  if (!err)
    err = stream.writeInt32(tone3);
  if (!err)
    err = stream.writeInt32(colors.getCount());
  for (int i = 0; !err && i < colors.getCount(); ++i)
    err = colors[i]->writeToStream(stream);
  if (!err)
    err = stream.writeByte(hoverColor.Ptr ? 1 : 0);
  if (!err && hoverColor.Ptr)
    err = hoverColor->writeToStream(stream);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Dynamic colour

CObject* CDynamicColor::create() { return new CDynamicColor; }

// One handler serves all six attributes because `updateColorData` rereads every value, whichever
// one changed.
void CDynamicColor::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  for (char const* name : {"brightness", "contrast", "opacity", "tone", "tone2", "tone3"})
    handlers.regAttr(CString(name), &handlerEntry<&CDynamicColor::attrColorParamChange>);
}

CString CDynamicColor::makeHoverName(CString const& colorName) {
  CStructArray<CString, 32> pieces;
  colorName.split(pieces, '_', true);
  return colorName + (pieces.getCount() == 1 ? "_Hover" : "Hover");
}

long CDynamicColor::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CDynamicPalette*> found;
  if (long err = findObjectByAttr<CDynamicPalette>(found, CString("palette"), true))
    return QEL_PASS_ERROR(err, getFullName());
  isCopyParent = getBoolAttribute(CString("is-copy-parent-color"));
  // The `static_cast` of the parent further down relies on this check.
  if (isCopyParent && !dynamic_cast<CDynamicColor*>(parent))
    return QEL_ERROR(0, getFullName(), "@qelstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");
  // A copy's source must exist before the copy registers it.
  if (isCopyParent && !getSourceColor())
    return QEL_ERROR(0, getFullName(), "@qelstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");

  CString const& fullName = getFullName();
  int const dot = fullName.rfindChar('.');
  name = dot < 0 ? fullName : fullName.substr(dot + 1, -1);
  initialised = true;
  hoverName = makeHoverName(name);

  if (!isCopyParent) {
    int const size = getIntAttribute(CString("gradient-size"));
    if (size < 1)
      return QEL_ERROR(0, getFullName(), "@qelstr_CDynamicColor_init_BadGradientSize Gradient size not defined.");
    // This may be data restored from the cache, already computed, if its colour count and hover
    // setting match.
    colorData = found->getColorData(name, size, getBoolAttribute(CString("is-hoverable")));
  }
  palette = found.Ptr;
  // A copy registers its parent under its own name, so `registerColor` notes the parent as a
  // member. The copy must be noted separately for the palette to detach it when it goes.
  palette->registerColor(isCopyParent ? static_cast<CDynamicColor*>(parent) : this, name, hoverName);
  palette->noteColorObject(this);
  return 0;
}

// For a copy, the entries under its own name hold the parent, so they stay until the parent
// leaves.
void CDynamicColor::releaseListeners() {
  if (palette)
    palette->forgetColor(this);
  palette = nullptr;
  colorData = nullptr;
  CObject::releaseListeners();
}

long CDynamicColor::attrColorParamChange(CAttribute&) {
  // While the palette applies a record it clears `initialised`, then calls `updateColorData`
  // itself, so six attribute changes cost one computation.
  if (!initialised || state <= 2)
    return 0;
  if (long err = updateColorData())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDynamicColor::updateColorData() {
  if (isCopyParent || !colorData)
    return 0;
  bool const changed = colorData->update(
      getDoubleAttribute(CString("brightness")), getDoubleAttribute(CString("contrast")),
      getDoubleAttribute(CString("opacity")), CColor::convertHexToColor(getStringAttribute(CString("tone"))),
      CColor::convertHexToColor(getStringAttribute(CString("tone2"))),
      CColor::convertHexToColor(getStringAttribute(CString("tone3"))));
  // The palette marks its cache for writing and, once built and not loading, stores its record and
  // sends its event. Unchanged colours cause none of this.
  if (changed && palette) {
    if (long err = palette->updateColorData())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Each step goes to the direct parent; one that is not a dynamic colour ends the walk with null.
CDynamicColor* CDynamicColor::getSourceColor() {
  CDynamicColor* color = this;
  while (color && color->isCopyParent)
    color = dynamic_cast<CDynamicColor*>(color->parent);
  return color;
}

// Null before `init` has fetched the data and after the palette is gone; the palette's `findColor`
// substitutes its default colour.
CColor* CDynamicColor::getColor(double position) {
  CDynamicColor* source = getSourceColor();
  if (!source || !source->colorData)
    return nullptr;
  return source->colorData->getColor(position);
}

CColor* CDynamicColor::getColorHover(double position) {
  CDynamicColor* source = getSourceColor();
  if (!source || !source->colorData)
    return nullptr;
  if (CColor* hover = source->colorData->getHoverColor())
    return hover;
  return source->colorData->getColor(position);
}

} // namespace qel
