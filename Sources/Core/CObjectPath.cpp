// Object paths and names: resolving a dotted path to an object, picking one of several children
// of the same name, building the full name that a path designates, and the ancestry tests.
//
// A path that begins with "." or "^" starts at the object itself, one that begins with
// "shared::" at the root of the shared objects, any other at the root of the object's own tree.
// "/" restarts at the root of the object on which the lookup was called, "^" climbs one level,
// and "." separates names (empty names are skipped). A child of a "core:shortcut" object
// redirects a lookup to the path in its "target" attribute. Nothing here changes the tree or
// caches anything, so these lookups may read the shared objects from any thread.

#include "Core/CObject.h"

namespace qel {

namespace {

CString const kTarget QEL_CONSTANT_ORDER("target");
CString const kFullName QEL_CONSTANT_ORDER("full-name");

constexpr char kSharedPrefix[] = "shared::";
constexpr int kSharedPrefixLength = int(sizeof(kSharedPrefix)) - 1;

// The object at which a path starts and the position at which reading begins; null when the
// path names the shared objects and there are none.
CObject const* startOfPath(CObject const* self, CString const& path, int& position) {
  position = 0;
  uint32_t first = path[0];
  if (first == '.' || first == '^')
    return self;
  if (path.isBeginningEqual(kSharedPrefix)) {
    position = kSharedPrefixLength;
    return CObject::SharedObject ? CObject::SharedObject->root : nullptr;
  }
  return self->root;
}

// True when `text` begins with `prefix` followed by a dot (code points compared, any widths).
bool beginsWithNameAndDot(CString const& text, CString const& prefix) {
  int length = prefix.getLength();
  if (text.getLength() <= length || text[length] != '.')
    return false;
  for (int i = 0; i < length; ++i) {
    if (text[i] != prefix[i])
      return false;
  }
  return true;
}

} // namespace

CString const& CObject::fullNameKey() { return kFullName; }

CObject* CObject::findObjectInternal(CString const& path) const {
  if (path.isEmpty())
    return nullptr;
  int position;
  CObject const* current = startOfPath(this, path, position);
  if (!current)
    return nullptr;

  CString text(path);
  int nameStart = position;
  int redirects = 0;
  for (int i = position;; ++i) {
    int length = text.getLength();
    uint32_t c = i < length ? text[i] : 0;
    if (i == length || c == '.') {
      if (i > nameStart) {
        CObject* child = current->getNamedChild(text.substr(nameStart, i - nameStart));
        if (!child)
          return nullptr;
        if (child->isShortcut) {
          if (++redirects > kMaxShortcuts)
            return nullptr;
          // Continue at the target, followed by the rest of the path from this delimiter; the
          // start rules are not applied again, so reading goes on from the shortcut itself.
          CString redirected(child->getStringAttribute(kTarget));
          redirected.append(text.substr(i, -1));
          text = redirected;
          current = child;
          nameStart = 0;
          i = -1;
          continue;
        }
        current = child;
      }
      if (i >= length - 1)
        return const_cast<CObject*>(current);
      nameStart = i + 1;
    } else if (c == '/') {
      current = root;
      nameStart = i + 1;
    } else if (c == '^') {
      current = current->parent;
      if (!current)
        return nullptr;
      nameStart = i + 1;
      if (i == length - 1)
        return const_cast<CObject*>(current);
    }
  }
}

CObject* CObject::getNamedChild(CString const& name) const {
  int hash = name.findChar('#');
  auto const* entry = hash < 0 ? namedChilds.findNode(name) : namedChilds.findNode(name.substr(0, hash));
  if (!entry)
    return nullptr;
  CMap<int, cptr<CObject*>> const& indexes = entry->value;
  auto first = indexes.begin();
  if (!first.node)
    return nullptr; // no child left under this name
  if (hash < 0)
    return first.node->value;

  CString form = name.substr(hash + 1, -1);
  if (form.isEmpty()) {
    auto last = indexes.back();
    return last.node ? last.node->value.get() : nullptr;
  }

  uint32_t sign = form[0];
  bool valid = false;
  if (sign != '+' && sign != '-') {
    int index = form.getInt(0, &valid);
    if (!valid)
      return nullptr;
    auto const* node = indexes.findNode(index);
    return node ? node->value.get() : nullptr;
  }

  int places = form.substr(1, -1).getInt(0, &valid);
  if (!valid)
    return nullptr;
  if (places < 0)
    places = 0;
  int count = indexes.getCount();
  // The place counted from the smallest index, or back from the largest.
  int position = sign == '+' ? places : count - 1 - places;
  if (position < 0 || position >= count)
    return nullptr;
  auto it = first;
  for (int i = 0; i < position && it.node; ++i)
    ++it;
  return it.node ? it.node->value.get() : nullptr;
}

CString CObject::buildObjectName(CString const& path) const {
  CString result;
  if (path.isEmpty())
    return result;
  int position;
  CObject const* current = startOfPath(this, path, position);
  if (!current)
    return result;

  // The walk of findObjectInternal on purpose, with its "/" and "^" steps, but not its shortcut
  // redirects: a missing part ends the walk in a name instead of in nothing.
  int length = path.getLength();
  int nameStart = position;
  for (int i = position; i <= length; ++i) {
    uint32_t c = i < length ? path[i] : 0;
    if (i == length || c == '.') {
      if (i > nameStart) {
        CObject const* child = current->getNamedChild(path.substr(nameStart, i - nameStart));
        if (!child) {
          // The rest is not built yet: the known part's full name and the path as written.
          result = current->getFullName();
          if (!result.isEmpty())
            result += '.';
          result.append(path.substr(nameStart, -1));
          return result;
        }
        current = child;
      }
      nameStart = i + 1;
    } else if (c == '/') {
      current = root;
      nameStart = i + 1;
    } else if (c == '^') {
      current = current->parent;
      if (!current)
        return result;
      nameStart = i + 1;
    }
  }
  result = current->getFullName();
  return result;
}

void CObject::expandObjectName(CString const& path, CString& fullName) {
  CObject const* found = findObjectInternal(path);
  if (found)
    fullName = found->getFullName();
  else
    fullName.clear();
}

CString CObject::getName() const {
  CString const& fullName = getFullName();
  int dot = fullName.rfindChar('.');
  if (dot < 0)
    return fullName;
  return fullName.substr(dot + 1, -1);
}

CString const& CObject::getFullName() const {
  auto const* node = attrs.findNode(kFullName);
  return node ? node->value.getString() : CString::EmptyString;
}

bool CObject::descendsFrom(CString const& fullName) {
  return fullName.isEmpty() || beginsWithNameAndDot(getFullName(), fullName);
}

bool CObject::descendsFrom(CObject* object) { return object && descendsFrom(object->getFullName()); }

bool CObject::descendsFromOrEqual(CString const& fullName) {
  if (fullName.isEmpty())
    return true;
  CString const& own = getFullName();
  return own == fullName || beginsWithNameAndDot(own, fullName);
}

bool CObject::descendsFromOrEqual(CObject* object) {
  if (object == this)
    return true;
  return object && descendsFromOrEqual(object->getFullName());
}

} // namespace qel
