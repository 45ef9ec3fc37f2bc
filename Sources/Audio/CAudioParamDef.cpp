/*
 * Turns the attributes of three kinds of nodes into ready data: a parameter description, a slot
 * request and a list of name remaps. Each setup method runs the base class's step first and passes
 * its error on before it reads an attribute. The parameter node then fills its Info in a fixed
 * order, since later parsers read the element size, data type and converters that earlier steps
 * put there. State names come from the attribute text or from a stored preset bank, and both paths
 * append to two lists that must stay the same length. During static initialization the code also
 * gives CAudioParam the function that finds a node's Info.
 */
#include "Audio/CAudioParamDef.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

namespace {

// The result points into the node, so it is good only as long as the node lives. A null object and
// an object of another class both give null, as dynamic_cast does.
CAudioParamInfo const* definitionInfo(CObject* object) {
  auto const* def = dynamic_cast<CAudioParamDef const*>(object);
  return def ? &def->Info : nullptr;
}

// Installs the look-up through which a parameter finds its definition's description.
struct CInstallDefinitionInfo {
  CInstallDefinitionInfo() { CAudioParam::DefinitionInfo = &definitionInfo; }
} const InstallDefinitionInfo;

// Splits "name" or "name<sep>short" as state names do: the name trimmed, the short name the first
// 7 characters of the second part trimmed, or of the name when there is one part.
void addStateName(CAudioParamInfo& info, CStructArray<CString, 32> const& parts) {
  // Callers make sure that there is at least one part. "Sawtooth | Saw" gives the name "Sawtooth"
  // and the short name "Saw"; "Sawtooth" alone gives the short name "Sawtoot", cut to 7
  // characters.
  CString const name = parts[0].trim();
  CString const shortName = parts.getCount() >= 2 ? parts[1].trim() : name;
  info.StateNames.add(name);
  info.StateShortNames.add(shortName.substr(0, shortName.getLength() < 7 ? shortName.getLength() : 7));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// audio:param

CObject* CAudioParamDef::create() { return new CAudioParamDef(); }

long CAudioParamDef::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());

  CAudioParamInfo& info = Info;
  // Kept as text so that the error can quote what was written instead of the number read from it.
  CString const sizeText = getStringAttribute(CString("element-size"));
  int const elementSize = getIntAttribute(CString("element-size"));
  if (elementSize < 1)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                     sizeText);
  info.Info.ElementSize = elementSize;

  CString const& dataType = getStringAttribute(CString("data-type"));
  // Text that matches none of these names, an absent type included, raises no error and means type
  // 0, the float values.
  if (dataType == "string" || dataType == "str" || dataType == "1")
    info.Info.DataType = 1;
  else if (dataType == "raw")
    info.Info.DataType = 2;
  else
    info.Info.DataType = 0;
  // A string or raw parameter holds one map key per element, so only size 1 is allowed.
  if (info.Info.DataType != 0 && elementSize >= 2)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data specified.",
                     dec(elementSize));

  info.Info.IsSingleGroup = getBoolAttribute(CString("is-single-group"));
  info.Info.IsSingleElement = getBoolAttribute(CString("is-single-element"));
  info.IsPersistent = getBoolAttribute(CString("is-persistent"));
  // The three flags depend on each other: persistent rules out storable, and either of them forces
  // global. With is-persistent and is-storable both set, the result is persistent, not storable
  // and global, whatever is-global says.
  info.IsStorable = info.IsPersistent ? false : getBoolAttribute(CString("is-storable"));
  info.IsGlobal = (info.IsPersistent || info.IsStorable) ? true : getBoolAttribute(CString("is-global"));
  info.IsUndoable = getBoolAttribute(CString("is-undoable"));

  info.VisualName = getStringAttribute(CString("visual-name"));
  info.Name = getFullName();
  info.RegistryPath = getStringAttribute(CString("param-registry"));

  // One name per component, the first without a number: an element size of 3 reads "converter",
  // "converter2" and "converter3".
  info.ConverterNames.clear();
  info.ConverterNames.add(getStringAttribute(CString("converter")));
  for (int c = 2; c <= elementSize; ++c)
    info.ConverterNames.add(getStringAttribute(CString("converter") + dec(c)));
  // The converters must be resolved before the ranges, because parseMinMaxValues lets them turn
  // the limit texts into numbers.
  if (long err = info.parseConverterNames())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = info.parseMinMaxValues(getStringAttribute(CString("min-values")), getStringAttribute(CString("max-values"))))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = parseStateNames(getStringAttribute(CString("state-names"))))
    return QEL_PASS_ERROR(err, getFullName());
  // Comes last because the parser is handed the whole description, which by now has its size,
  // type, converters, ranges and state names.
  if (long err = info.DefValues.parseValues(getStringAttribute(CString("def-values")), info))
    return QEL_PASS_ERROR(err, getFullName());
  if (info.DefValues.getGroupCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamDef_init_NoDefValues No default values specified.");
  return 0;
}

// Appends to the name lists without clearing them, so a second call on the same node would add to
// the names of the first. An empty text is valid and adds nothing.
long CAudioParamDef::parseStateNames(CString const& text) {
  if (text.isEmpty())
    return 0;
  CStructArray<CString, 32> parts;
  // Without a leading "@" the text itself is the list: "Lowpass|LP;Highpass|HP" gives two states
  // with the short names "LP" and "HP".
  if (text[0] != '@') {
    CStructArray<CString, 32> states;
    text.split(states, ';', true);
    for (int i = 0; i < states.getCount(); ++i) {
      states[i].split(parts, '|', true);
      if (parts.getCount() == 0) {
        // A name made only of "|" keeps its text and has no short name.
        Info.StateNames.add(states[i]);
        Info.StateShortNames.add(CString());
      } else {
        addStateName(Info, parts);
      }
    }
    return 0;
  }

  bool const global = text.getLength() >= 2 && text[1] == '/';
  // Drops the marker in front of the key: "@modes" looks up "modes" in the local store, "@/modes"
  // looks up the same key in the global one.
  CString const key = text.substr(global ? 2 : 1);
  CAppData& store = global ? static_cast<CAppData&>(AppDataGlobal) : static_cast<CAppData&>(AppDataLocal);
  CByteBuffer data;
  store.getData(key, data, CAppData::kTagList, false);
  // The result of getData is not used; a buffer that still has no capacity is what counts as
  // missing data.
  if (data.capacity() == 0)
    return QEL_ERROR(0, CString(), "@qelstr_CAudioParamInfo_parseStateNames_NoData No state names data available in '%1'.", text);
  return readStateNamesList(data);
}

long CAudioParamDef::readStateNamesList(CByteBuffer const& data) {
  CMemoryReader reader(data);
  CAudioPresetBankList banks;
  if (long err = importBankList(reader, banks, 1))
    return QEL_PASS_ERROR(err, CString());
  // A list without banks is no error; the parameter simply gets no state names from it.
  if (banks.getCount() == 0)
    return 0;
  CStructArray<CString, 32> names;
  for (int i = 0; i < banks[0].getItemCount(); ++i)
    names.add(banks[0][i].Name);
  CStructArray<CString, 32> parts;
  for (int i = 0; i < names.getCount(); ++i) {
    CString id;
    CString name;
    CAudioParamRegistry::separateIdAndName(names[i], id, name);
    // Inside a preset name the short name follows a ";", not the "|" of the attribute form, and
    // the id is split off before that.
    name.split(parts, ';', true);
    if (parts.getCount() == 0) {
      // A preset without a usable name still takes a place in both lists, so that a state's index
      // stays equal to the preset's position in the bank.
      Info.StateNames.add(CString());
      Info.StateShortNames.add(CString());
    } else if (parts.getCount() == 1) {
      // The untouched name is wrapped in a list of one, so addStateName derives the short name
      // from the name itself.
      CStructArray<CString, 32> whole;
      whole.add(name);
      addStateName(Info, whole);
    } else {
      addStateName(Info, parts);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// audio:param-alloc

CObject* CAudioParamAllocDef::create() { return new CAudioParamAllocDef(); }

long CAudioParamAllocDef::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  paramName = getStringAttribute(CString("param-name"));
  if (paramName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
  index = getIntAttribute(CString("index"));
  // Slot 0 is valid, so only negative numbers are refused.
  if (index < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' specified.",
                     paramName, dec(index));
  useAllGroups = getBoolAttribute(CString("use-all-groups"));
  useAllElements = getBoolAttribute(CString("use-all-elements"));
  isSmoothUpdate = getBoolAttribute(CString("is-smooth-update"));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// audio:param-remap

CObject* CAudioParamRemapDef::create() { return new CAudioParamRemapDef(); }

long CAudioParamRemapDef::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  CString const& orig = getStringAttribute(CString("orig"));
  CString const& renamed = getStringAttribute(CString("new"));
  // A remap in the node's own attributes is optional and counts only when both names are given. It
  // is entered before those of the children.
  if (!orig.isEmpty() && !renamed.isEmpty())
    Remaps.add(CPair<CString, CString>(orig, renamed));

  CStructArray<CString, 32> parts;
  CStructArray<CString, 32> pieces;
  for (int i = 0; i < childs.getCount(); ++i) {
    CObject* child = childs[i].Ptr;
    // Children with other tags are passed over, so they may stand beside the "content" nodes.
    if (child == nullptr || child->getTag() != "content")
      continue;
    CString const& value = child->getStringAttribute(CString("value"));
    if (value.isEmpty())
      continue;
    // One ";" anywhere makes ";" the separator for the whole value; otherwise spaces separate the
    // remaps. So "a = b;c = d" gives two remaps, while "a = b" alone is cut at its spaces and
    // refused, as its first part "a" has no second name.
    value.split(parts, value.findChar(';') >= 0 ? ';' : ' ', true);
    for (int p = 0; p < parts.getCount(); ++p) {
      parts[p].split(pieces, '=', true);
      if (pieces.getCount() != 2)
        return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' defined.",
                         value);
      Remaps.add(CPair<CString, CString>(pieces[0].trim(), pieces[1].trim()));
    }
  }
  // Checked after both sources, since either one alone is enough.
  if (Remaps.getCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
  return 0;
}

} // namespace qel
