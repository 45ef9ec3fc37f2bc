// Loading compiled descriptions into object trees, and building objects from run-time templates.
//
// A compiled description: string count, data size, the data block (count 32-bit offsets, then
// NUL-terminated UTF-8 strings), a tag word that is skipped, and the root record. Records name
// strings by 16-bit index. Every count, index, offset and size is checked against the bytes the
// reader was given: damaged data ends the load with an error record, never a read outside them.

#include <new>

#include "Core/CConsole.h"
#include "Core/CDescriptionFormat.h"
#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CTemplateData.h"

namespace qel {

namespace {

// Records the error under the object's full name and hands back its code. It does not end the load
// itself, so a caller has to return the result.
long damaged(CObject const* object, char const* what) {
  return QEL_ERROR(0, object->getFullName(), "@qelstr_CObject_loadXMLDataInner_Damaged Damaged description data: %1.", CString(what));
}

// Reads past one record (its kind byte first) without building anything, checking every count
// against the bytes that are left as the building reader does.
bool skipRecord(CDescriptionReader& reader, int depth) {
  int kind;
  if (depth > kMaxDescriptionDepth || !reader.readByte(kind))
    return false;
  // A non-zero kind marks a template. Its body is jumped over as one block by its stated size, so
  // records nested inside it are neither walked nor counted in the depth. The least size of 5 is a
  // 4-byte tag word plus one kind byte.
  if (kind != 0) {
    int tagIndex, bodySize;
    return reader.readWord(tagIndex) && reader.readInt32(bodySize) && bodySize >= 5 && bodySize <= reader.remaining() &&
           reader.skip(bodySize);
  }
  // An attribute is two 16-bit string indexes, name and value, so 3 attributes take 12 bytes. The
  // child count follows directly behind them.
  int attrCount, childCount;
  if (!reader.readWord(attrCount) || !reader.skip(4LL * attrCount) || !reader.readWord(childCount))
    return false;
  // In front of a child's record stand 4 bytes, the string indexes of its tag and its name.
  for (int i = 0; i < childCount; ++i)
    if (!reader.skip(4) || !skipRecord(reader, depth + 1))
      return false;
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bounded reading

bool CDescriptionReader::readByte(int& value) {
  // The bytes left are compared, rather than a moved pointer, so no pointer past the end is ever
  // formed. A failed read leaves the position where it was.
  if (end - pos < 1)
    return false;
  value = pos[0];
  pos += 1;
  return true;
}

bool CDescriptionReader::readWord(int& value) {
  if (end - pos < 2)
    return false;
  value = getLE16(pos);
  pos += 2;
  return true;
}

// The four bytes become a signed number, so FF FF FF FF reads as -1. Callers that use the value as
// a size must therefore refuse negative values themselves.
bool CDescriptionReader::readInt32(int& value) {
  if (end - pos < 4)
    return false;
  value = int(getLE32(pos));
  pos += 4;
  return true;
}

// A negative count is refused because it would move the reader backwards, over bytes it has
// already read.
bool CDescriptionReader::skip(long long count) {
  if (count < 0 || count > end - pos)
    return false;
  pos += count;
  return true;
}

// ---------------------------------------------------------------------------------------------
// String tables

void* CObject::CStringMap::operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }

void CObject::CStringMap::operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

CObject::CStringMap::~CStringMap() {
  // External data lies inside the embedded resource and is not the table's to free; only a block
  // that readData copied into the pool is released here.
  if (!isDataExternal)
    CMemoryBlockPoolAllocator::freemem(const_cast<unsigned char*>(data));
}

// Works only after decodeStrings has filled the table. On failure the destination keeps its old
// text, though the index itself may already have been consumed.
bool CObject::CStringMap::assignString(CString& destination, CDescriptionReader& reader) const {
  int index;
  if (!reader.readWord(index) || index >= strings.getCount())
    return false;
  destination = strings[index];
  return true;
}

long CObject::CStringMap::decodeStrings(CString const& context) {
  // The caller must have set count, data and dataSize first. Clearing here means that a table
  // refused below is left without strings, so a later index lookup in it fails.
  strings.clear();
  CBuffer<int32_t, 64> order;
  // A damaged count gets an empty work buffer instead of a huge allocation. The check still
  // receives the count as read, so the error can report it.
  order.allocinit(count > 0 && count <= kMaxDescriptionStrings ? count : 0);
  CDescriptionStringCheck check = checkDescriptionStrings(data, dataSize, count, order.data());
  switch (check.result) {
  case CDescriptionStringCheck::kWhole:
    break;
  case CDescriptionStringCheck::kTooMany:
    return QEL_ERROR(0, context, "@qelstr_CObject_CStringMap_TooManyStrings Damaged string table: %1 strings, more than %2.",
                     dec(count), dec(kMaxDescriptionStrings));
  case CDescriptionStringCheck::kOffsetsOutside:
    return QEL_ERROR(0, context, "@qelstr_CObject_CStringMap_BadTable Damaged string table (%1 strings in %2 bytes).", dec(count),
                     dec(dataSize));
  case CDescriptionStringCheck::kOverlap:
    return QEL_ERROR(0, context, "@qelstr_CObject_CStringMap_Overlap Damaged string table: string %1 at offset %2 overlaps another string.",
                     dec(check.index), dec(check.offset));
  default:
    return QEL_ERROR(0, context, "@qelstr_CObject_CStringMap_BadString Damaged string table: string %1 at offset %2.",
                     dec(check.index), dec(check.offset));
  }
  // Reached only for a table found whole. Offsets count from the start of the data block, not from
  // the end of the offset list: with 3 strings the list fills bytes 0 to 11, so a string right
  // behind it has offset 12.
  for (int i = 0; i < count; ++i)
    strings.add().assignUTF8(data + getLE32(data + 4 * i));
  return 0;
}

long CObject::CStringMap::readData(CInputStream& stream) {
  int newCount;
  if (long err = stream.readInt32(newCount))
    return QEL_PASS_ERROR(err, CString());
  if (!isDataExternal)
    CMemoryBlockPoolAllocator::freemem(const_cast<unsigned char*>(data));
  // The fields are reset before the next read can fail, so an early return leaves no pointer to
  // the freed block.
  data = nullptr;
  dataSize = 0;
  isDataExternal = false;
  count = newCount;
  // The data block's storage grows with what arrives. A negative size is damage, as in the
  // embedded form: both forms must agree on what is a description.
  int blockSize;
  if (long err = stream.readInt32(blockSize))
    return QEL_PASS_ERROR(err, CString());
  if (blockSize < 0)
    return QEL_ERROR(0, CString(), "@qelstr_CObject_loadXMLDataInner_Damaged Damaged description data: %1.", CString("header"));
  CByteBuffer block;
  if (long err = stream.readBlock(block, blockSize))
    return QEL_PASS_ERROR(err, CString());
  int size = block.capacity();
  // At least one byte is requested, so an empty block still gets storage of its own. The copy is
  // needed because block ends with this method, while the table keeps its data until it is
  // destroyed.
  unsigned char* owned = static_cast<unsigned char*>(CMemoryBlockPoolAllocator::allocmem(unsigned(size > 0 ? size : 1)));
  if (size > 0)
    std::memcpy(owned, block.data(), size_t(size));
  data = owned;
  dataSize = size;
  if (long err = decodeStrings(CString()))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Loading

long CObject::loadXMLData(CString const& name, bool doInit, bool isTemplatesOnly) {
  TClock start = CSystem::getClock();
  CResourceReader reader;
  if (long err = reader.open(name))
    return QEL_PASS_ERROR(err, getFullName());

  // The keeper holds the table through the early returns. Templates made during the load take
  // their own hold on it, so it can outlast this call.
  CPtrKeeperRef<CStringMap*> table(new CStringMap);
  CByteBuffer rest;
  unsigned char const* position;
  unsigned char const* end;
  bool isDataStatic;
  long long streamSize = 0;
  if (long err = reader.getSize(streamSize))
    return QEL_PASS_ERROR(err, getFullName());

  if (unsigned char const* bytes = reader.getDataPtr()) {
    // Embedded: the string table and the records are read where they lie.
    CDescriptionReader header(bytes, bytes + streamSize);
    int count, dataSize;
    // Skipping dataSize bytes also proves that the string block lies inside the resource, before
    // the table is pointed at it.
    if (!header.readInt32(count) || !header.readInt32(dataSize) || dataSize < 0 || !header.skip(dataSize))
      return QEL_PASS_ERROR(damaged(this, "header"), getFullName());
    table->count = count;
    // The block starts behind the count and the size, two numbers of 4 bytes.
    table->data = bytes + 8;
    table->dataSize = dataSize;
    table->isDataExternal = true;
    if (long err = table->decodeStrings(getFullName()))
      return QEL_PASS_ERROR(err, getFullName());
    position = header.pos;
    end = bytes + streamSize;
    isDataStatic = true;
  } else {
    if (long err = table->readData(reader))
      return QEL_PASS_ERROR(err, getFullName());
    long long at = 0;
    if (long err = reader.getPosition(at))
      return QEL_PASS_ERROR(err, getFullName());
    // What is left behind the string table is the tag word and the records. The upper limit is the
    // largest int, since the buffer and the read below are given an int.
    long long left = streamSize - at;
    if (left < 0 || left > 0x7FFFFFFF)
      return QEL_PASS_ERROR(damaged(this, "size"), getFullName());
    rest.allocinit(int(left));
    if (long err = reader.read(rest.data(), int(left)))
      return QEL_PASS_ERROR(err, getFullName());
    position = rest.data();
    end = rest.data() + left;
    // The records lie in a local buffer that is gone after this call, so templates must copy their
    // bodies instead of pointing into it.
    isDataStatic = false;
  }

  CDescriptionReader records(position, end);
  if (long err = loadXMLDataInner(records, table, isDataStatic, doInit, true, false, false, 0, isTemplatesOnly))
    return QEL_PASS_ERROR(err, getFullName());

  CString nameText = name.convertToASCII();
  CString took = CString::ftos(CSystem::getClockDiffSec(start), 6);
  CString since = CString::ftos(CSystem::getClockDiffSec(CSystem::AppInitClock), 6);
  logDiagnostic(getFullName(), "loadXMLData \"%s\" init time: %s s @ %s s", nameText.getDataASCII(), took.getDataASCII(),
                since.getDataASCII());
  return 0;
}

long CObject::loadXMLDataInner(CDescriptionReader& reader, CStringMap* strings, bool isDataStatic, bool doInit,
                               bool hasTagWord, bool skipAttrs, bool skipChilds, int depth, bool isTemplatesOnly) {
  if (depth > kMaxDescriptionDepth)
    return damaged(this, "records nested too deeply");
  int kind;
  // The tag word stands only before the root record and at the start of a template body; child
  // records begin directly with their kind byte.
  if ((hasTagWord && !reader.skip(4)) || !reader.readByte(kind))
    return damaged(this, "record");

  if (kind != 0) {
    // A template: keep the body for later instantiation.
    CTemplateData* definition = new CTemplateData;
    // The object takes the definition before the checks below, so their error returns need not
    // release it.
    templateData = definition;
    definition->strings = CPtrKeeperRef<CStringMap*>(strings);
    int bodySize;
    // The minimum of 5 bytes also makes the look at body[4] below valid.
    if (!strings->assignString(definition->tag, reader) || !reader.readInt32(bodySize) || bodySize < 5 ||
        bodySize > reader.remaining())
      return damaged(this, "template record");
    definition->bodySize = bodySize;
    if (isDataStatic) {
      definition->isBodyExternal = true;
      definition->body = reader.pos;
    } else {
      definition->isBodyExternal = false;
      definition->bodyCopy.allocinit(bodySize);
      std::memcpy(definition->bodyCopy.data(), reader.pos, size_t(bodySize));
      definition->body = definition->bodyCopy.data();
    }
    // The body must hold an element record behind its tag word.
    if (definition->body[4] != 0)
      return damaged(this, "template body");
    // Cannot fail, as bodySize was checked against the remaining bytes. It leaves the reader at
    // whatever follows this template, such as the next child entry.
    reader.skip(bodySize);
    if (long err = initAttrs())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = initChilds())
      return QEL_PASS_ERROR(err, getFullName());
    state = 4;
    return 0;
  }

  int attrCount;
  if (!reader.readWord(attrCount))
    return damaged(this, "attribute count");
  if (skipAttrs) {
    // The entries are still passed over, because the child count can only be found behind them.
    if (!reader.skip(4LL * attrCount))
      return damaged(this, "attributes");
  } else {
    CString attrName, value;
    for (int i = 0; i < attrCount; ++i) {
      if (!strings->assignString(attrName, reader) || !strings->assignString(value, reader))
        return damaged(this, "attribute");
      // An empty or "false" value is stored only over an attribute that already exists. An object
      // without "visible" ignores visible=false, while one that holds "visible" gets it
      // overwritten.
      if (value.isEmpty() || value == "false") {
        if (!attrs.findNode(attrName))
          continue;
      }
      if (long err = setAttribute(attrName, value, false))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }

  if (doInit) {
    // Runs after the attributes are set and before children are made, so init sees the described
    // values and children are added to an initialised parent.
    if (long err = init())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = initAttrs())
      return QEL_PASS_ERROR(err, getFullName());
  }

  if (!skipChilds) {
    int childCount;
    if (!reader.readWord(childCount))
      return damaged(this, "child count");
    CString childTag, childName;
    for (int i = 0; i < childCount; ++i) {
      if (!strings->assignString(childTag, reader) || !strings->assignString(childName, reader))
        return damaged(this, "child entry");
      // Peeks at the kind byte without consuming it, since both skipRecord and the building path
      // expect to read it. Element children are passed over; template children are still built.
      if (isTemplatesOnly && reader.remaining() > 0 && reader.pos[0] == 0) {
        if (!skipRecord(reader, depth + 1))
          return damaged(this, "record");
        continue;
      }
      CObject* made = nullptr;
      if (long err = addChild(made, childTag, childName, false))
        return QEL_PASS_ERROR(err, getFullName());
      CObjectKeeper<CObject*> keeper(made);
      // Children are initialised even when this object is loaded with doInit false, as in the two
      // template passes below.
      if (long err = made->loadXMLDataInner(reader, strings, isDataStatic, true, false, false, false, depth + 1))
        return QEL_PASS_ERROR(err, getFullName()); // the keeper releases the child and its branch
      keeper.detach();
      // Only children that are templates are entered, under the last part of their full name. A
      // later one with the same name takes over the entry.
      if (made->templateData.Ptr)
        templates[made->getName()] = made;
    }
  }

  if (doInit) {
    // Comes last, when the whole branch below this object has been loaded.
    if (long err = initChilds())
      return QEL_PASS_ERROR(err, getFullName());
    state = 4;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Run-time templates

long CObject::applyTemplateAttributes() {
  CTemplateData const* definition = templateObject->templateData.Ptr;
  if (!definition)
    return 0;
  CDescriptionReader reader(definition->body, definition->body + definition->bodySize);
  // Attribute pass: the tag word is skipped, attributes are set, and the walk stops before the
  // child count. With doInit false, neither init nor the state change happens here.
  if (long err = loadXMLDataInner(reader, definition->strings.Ptr, definition->isBodyExternal, false, true, false, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::buildTemplateChildren() {
  CTemplateData const* definition = templateObject->templateData.Ptr;
  if (!definition)
    return 0;
  // Only reads the template: its string table lives as long as the template-defining object, which
  // outlives the instantiation. (Templates nested in the body hold the table on their own.)
  CDescriptionReader reader(definition->body, definition->body + definition->bodySize);
  // Child pass over the same body with a fresh reader: attributes are skipped and children built.
  // Passing isBodyExternal on lets nested templates point into an external body, but makes them
  // copy from one this definition owns.
  if (long err = loadXMLDataInner(reader, definition->strings.Ptr, definition->isBodyExternal, false, true, true, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
