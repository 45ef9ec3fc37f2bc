/*
 * Reads one link of a composite from its attributes and refuses it with an error when either end
 * is unusable. init splits each end into name and port and checks both before it reads the two
 * kinds of state ids. An error return leaves the fields read so far filled in.
 */
#include "Audio/CAudioProcessLinkDef.h"

#include "Core/CErrorCode.h"

namespace qel {

namespace {

// Splits "name/port" at its first "/": the port is -1 when the text after it is not an integer,
// 0 without a "/".
void splitEnd(CString const& text, CString& name, int32_t& port) {
  int const slash = text.findChar('/');
  if (slash < 0) {
    name = text;
    port = 0;
    return;
  }
  // For example, "eq/2" gives the name "eq" and port 2.
  name = text.substr(0, slash);
  port = text.substr(slash + 1).getInt(-1);
}

} // namespace

long CAudioProcessLinkDef::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString const& src = getStringAttribute(CString("src"));
  if (src.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
  CString const& dst = getStringAttribute(CString("dst"));
  if (dst.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");
  splitEnd(src, srcName, srcPort);
  // The -1 that splitEnd gives for an unreadable port fails the same test as a negative port that
  // was written out, such as "eq/-3".
  if (srcPort < 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute value '%1' specified.",
                     src);
  // A text such as "/1" passes the port check but leaves no name.
  if (srcName.isEmpty())
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' attribute value '%1' specified.",
                     src);
  splitEnd(dst, dstName, dstPort);
  if (dstPort < 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute value '%1' specified.",
                     dst);
  if (dstName.isEmpty())
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' attribute value '%1' specified.",
                     dst);
  CString const& stateText = getStringAttribute(CString("state-id"));
  stateId = stateText.getInt(-1);
  if (stateId < -1)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
                     stateText);
  CStructArray<CString, 32> words;
  getStringAttribute(CString("bypass-state-id")).split(words, ' ', true);
  bypassStateIds.clear();
  for (int i = 0; i < words.getCount(); ++i) {
    bool valid = false;
    // The valid flag alone would let negative numbers through; "3 x -2 5" leaves 3 and 5 in the
    // list.
    int const id = words[i].getInt(-1, &valid);
    if (valid && id >= 0)
      bypassStateIds.add(id);
  }
  return 0;
}

} // namespace qel
