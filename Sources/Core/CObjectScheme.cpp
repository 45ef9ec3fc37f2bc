// Scheme bindings: an attribute of an object follows an attribute of another object (its scheme
// object). The scheme object keeps its users and their mappings in `schemeUsers`; the attached
// object keeps its scheme objects in `schemes`. Both sides are written together; when an object
// is released it first takes itself off the other sides (releaseListeners), then forgets its
// own records before its children go (release).

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Platform/Thread.h"

namespace qel {

namespace {

CString const kSchemeName QEL_CONSTANT_ORDER("scheme");

// How deep changes are being passed on through bindings on this thread. Bindings that form a
// cycle would otherwise pass a change on without end.
platform::CThreadDepth& schemeDepth() {
  static platform::CThreadDepth depth;
  return depth;
}

class CSchemeDepthGuard {
public:
  CSchemeDepthGuard() : m_scope(schemeDepth()) {}

private:
  platform::CThreadDepth::CScope m_scope;
};

// The scheme object named by the first word of a binding or a scheme text: a word
// beginning with "/" is an object path from `object`; any other word is the name of a child of
// `object` or of its nearest ancestor that has one (the child with the smallest index).
CObject* findSchemeObject(CObject* object, CString const& word) {
  if (word.isEmpty())
    return nullptr;
  if (word[0] == '/')
    return object->findObjectInternal(word.substr(1, -1));
  for (CObject* owner = object; owner; owner = owner->parent) {
    if (auto* node = owner->namedChilds.findNode(word)) {
      auto smallest = node->value.begin();
      if (smallest != node->value.end())
        return smallest.value();
    }
  }
  return nullptr;
}

// Records `user` among the users of `scheme` (with an empty mapping when it is new) and `scheme`
// among the schemes of `user`; returns the user's mapping.
CMap<CString, CString>& recordBinding(CObject* scheme, CObject* user) {
  CMap<CString, CString>& mapping = scheme->schemeUsers[user];
  user->schemes[scheme] = 0;
  return mapping;
}

} // namespace

CString const& CObject::attachScheme(CString const& attrName, CString const& bindingText) {
  CAttribute* value = attachSchemeAttribute(attrName, bindingText);
  return value ? value->getString() : CString::EmptyString;
}

CAttribute* CObject::attachSchemeAttribute(CString const& attrName, CString const& bindingText) {
  CStructArray<CString, 32> words;
  bindingText.split(words, ' ', true);
  if (words.getCount() < 2)
    return nullptr;
  CObject* scheme = findSchemeObject(this, words[0]);
  if (!scheme || scheme->isReadOnly || scheme == this)
    return nullptr;

  CString const& schemeAttr = words[1];
  recordBinding(scheme, this)[schemeAttr] = attrName;

  if (schemeAttr == kSchemeName)
    return nullptr;
  auto* node = scheme->attrs.findNode(schemeAttr);
  return node ? &node->value : nullptr;
}

long CObject::updateSchemedObjects(CString const& name, CAttribute const& value) {
  if (schemeUsers.getCount() == 0)
    return 0;
  if (schemeDepth().get() >= kMaxSchemeDepth)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CObject_updateSchemedObjects_Cycle Scheme bindings through '%1' do not end (cycle of "
                     "schemes).",
                     getFullName());
  CSchemeDepthGuard depth;

  // The users are taken first: a user's reaction may attach or release objects, so each one is
  // looked up again before it is told.
  CArray<CObject*, 32> users;
  for (auto it = schemeUsers.begin(); it != schemeUsers.end(); ++it)
    users.add(it.key());

  for (int i = 0; i < users.getCount(); ++i) {
    auto* entry = schemeUsers.findNode(users[i]);
    if (!entry)
      continue;
    CObject* user = users[i];
    long err = 0;
    if (entry->value.getCount() == 0) {
      // Whole-scheme form: every attribute under its own name, but an object's full name stays
      // its own.
      if (name == fullNameKey())
        continue;
      err = user->onSchemeAttributeChange(this, name, value);
    } else {
      auto* mapped = entry->value.findNode(name);
      if (!mapped)
        continue;
      CString target = mapped->value;
      err = user->onSchemeAttributeChange(this, target, value);
    }
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CObject::onSchemeAttributeChange(CObject*, CString const& name, CAttribute const& value) {
  if (long err = setAttribute(name, value, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::processSchemeAttribute(CString const& schemeText, bool now) {
  CStructArray<CString, 32> words;
  schemeText.split(words, ' ', true);
  if (words.getCount() == 0)
    return 0;
  CString const& first = words[0];
  CObject* scheme = findSchemeObject(this, first);
  if (!scheme)
    return 0;
  if (scheme->isReadOnly)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CObject_processSchemeAttribute_ReadOnlyScheme Attaching to read-only scheme '%1' is an "
                     "error.",
                     first);
  if (scheme == this)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CObject_processSchemeAttribute_CircularSchemeRef Circular scheme '%1' reference.", first);

  recordBinding(scheme, this);

  if (words.getCount() == 1) {
    // Whole-scheme form: every attribute but "scheme", in name order; this object's full name
    // stays its own.
    for (auto it = scheme->attrs.begin(); it != scheme->attrs.end(); ++it) {
      if (it.key() == kSchemeName || it.key() == fullNameKey())
        continue;
      if (long err = setAttribute(it.key(), it.value(), now))
        return QEL_PASS_ERROR(err, getFullName());
      // A setter that released the scheme object ends the copy (its release dropped the binding).
      if (!schemes.findNode(scheme))
        return 0;
    }
    return 0;
  }

  CStructArray<CString, 32> parts;
  for (int i = 1; i < words.getCount(); ++i) {
    words[i].split(parts, '=', true);
    if (parts.getCount() == 0)
      continue;
    CString const& schemeAttr = parts[0];
    CString const& ownAttr = parts.getCount() > 1 ? parts[1] : parts[0];
    // A setter that released the scheme object ends the operation (its release dropped the
    // binding).
    if (!schemes.findNode(scheme))
      return 0;
    scheme->schemeUsers[this][schemeAttr] = ownAttr;
    if (schemeAttr == kSchemeName)
      continue;
    if (auto* attr = scheme->attrs.findNode(schemeAttr)) {
      if (long err = setAttribute(ownAttr, attr->value, now))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

void CObject::detachSchemes() {
  for (auto it = schemes.begin(); it != schemes.end(); ++it)
    it.key()->schemeUsers.erase(this);
  for (auto it = schemeUsers.begin(); it != schemeUsers.end(); ++it)
    it.key()->schemes.erase(this);
}

} // namespace qel
