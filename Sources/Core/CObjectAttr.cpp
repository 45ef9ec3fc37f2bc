// Attribute setting, brace substitution and the queue of pending setters.

#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Core/CRootLinks.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Substitution

long CObject::substituteText(CString const& name, CString const& text, CString& result, int* replaced) {
  // The text is worked on in place in `result`, one expression for each turn of the loop below. An
  // error leaves it partly replaced, so callers use it only when 0 is returned.
  result = text;
  if (replaced)
    *replaced = 0;
  // The letters put in from plain text (a path, a name, a message from outside) are letters
  // only: never a brace or a separator of an expression, so such text is stored as it is written
  // and cannot pull in another attribute. Every other replacement that holds an expression is
  // resolved in a later pass. Kept only once plain text has been put in.
  std::vector<bool> literal;
  // An empty `literal` means that no plain text has been put in yet, so each character counts as
  // part of an expression.
  auto isOwn = [&](int i) { return literal.empty() || !literal[size_t(i)]; };
  auto lastOwnOpen = [&]() {
    for (int i = result.rfindChar('{'); i >= 0; i = i > 0 ? result.rfindChar('{', i - 1) : -1)
      if (isOwn(i))
        return i;
    return -1;
  };
  auto firstOwn = [&](int from, char c) {
    for (int i = result.findChar(c, from); i >= 0; i = result.findChar(c, i + 1))
      if (isOwn(i))
        return i;
    return -1;
  };
  int passes = 0;
  for (;;) {
    // Taking the last open brace resolves inner expressions first. In "{a?{b}}" the brace at 3 is
    // chosen and closes at 5; if b holds "x", the next turn sees "{a?x}".
    int open = lastOwnOpen();
    if (open < 0)
      return 0;
    int close = firstOwn(open + 1, '}');
    // When the last open brace is never closed, the work ends there and the rest stays as written,
    // so "{a} {b" is kept whole.
    if (close < 0)
      return 0;
    // Replacements can bring in new expressions, so the loop might not end by itself. With the
    // bound of 4096, that many replacements are allowed and the next one fails.
    if (++passes > kMaxSubstitutions || result.getLength() > kMaxSubstitutedLength)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CObject_setAttribute_SubstitutionLoop Substituting attribute '%1' does not end (more than "
                       "%2 expressions or %3 characters).",
                       name, CString::itos<int>(kMaxSubstitutions), CString::itos<int>(kMaxSubstitutedLength));
    int question = firstOwn(open + 1, '?');
    // A "?" beyond the closing brace belongs to the text that follows, as in "{a}b?", and starts
    // no default.
    if (question > close)
      question = -1;
    int keyEnd = question >= 0 ? question : close;
    // For "{size?10}" open is 0, question 5 and close 8, so the key is the 4 characters from 1,
    // "size", and the default the 2 characters from 6, "10".
    CString key = result.substr(open + 1, keyEnd - open - 1);
    CString defaultValue = question >= 0 ? result.substr(question + 1, close - question - 1) : CString();
    CAttribute* source;
    // The key's first character picks the source: "@" looks on this object alone, "*" goes through
    // a scheme binding, and other keys search this object and then its ancestors. An empty key,
    // "{}", searches for the attribute being set.
    if (key.isEmpty())
      source = findSubstAttr(key, name, false);
    else if (key[0] == '@')
      source = findSubstAttr(key.substr(1, -1), name, true);
    else if (key[0] == '*')
      source = attachSchemeAttribute(name, key.substr(1, -1));
    else
      source = findSubstAttr(key, name, false);
    // An expression that finds nothing gives its default, or the empty text for a scheme.
    bool const scheme = !key.isEmpty() && key[0] == '*';
    CString const& replacement = source ? source->getString() : scheme ? CString::EmptyString : defaultValue;
    bool const plain = source && source->hasFlag(CAttribute::PlainText);
    if (plain && literal.empty())
      literal.assign(size_t(result.getLength()), false);
    if (!literal.empty()) {
      // The marks must stay one for each character of `result`, so they get the same cut and
      // insertion as the text, measured with the positions from before the replacement.
      literal.erase(literal.begin() + open, literal.begin() + close + 1);
      literal.insert(literal.begin() + open, size_t(replacement.getLength()), plain);
    }
    result.replace(open, close - open + 1, replacement);
    if (replaced)
      ++*replaced;
  }
}

// The result refers either to the stored text or to `defaultValue` itself, so the caller's default
// must outlive the use of the result.
CString const& CObject::getSubstAttr(CString const& key, CString const& attrName, CString const& defaultValue, bool ownOnly) {
  CAttribute* found = findSubstAttr(key, attrName, ownOnly);
  return found ? found->getString() : defaultValue;
}

CAttribute* CObject::findSubstAttr(CString const& key, CString const& attrName, bool ownOnly) {
  CString const& wanted = key.isEmpty() ? attrName : key;
  CObject* start = this;
  CString lookupName = wanted;
  // A leading "/" names another object to start from. "/main/box width" has its blank at 9, giving
  // the path "main/box" and the attribute "width"; without a blank, `attrName` is read there.
  if (wanted[0] == '/') {
    int blank = wanted.findChar(' ');
    CString path;
    if (blank >= 0) {
      path = wanted.substr(1, blank - 1);
      lookupName = wanted.substr(blank + 1, -1);
    } else {
      path = wanted.substr(1, -1);
      lookupName = attrName;
    }
    start = findObjectInternal(path);
    if (!start)
      return nullptr;
  }
  // The walk also climbs from an object found by path, and the nearest holder of the name wins.
  // The pointer returned leads into that object's map and is good only while the entry stays
  // there.
  for (CObject* object = start; object; object = ownOnly ? nullptr : object->parent) {
    if (auto* node = object->attrs.findNode(lookupName))
      return &node->value;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Setting

long CObject::setAttribute(CString const& name, CString const& text, bool now) {
  // A read-only object or an empty name counts as success, so the caller is not told that nothing
  // was stored.
  if (isReadOnly || name.isEmpty())
    return 0;
  CString resolved;
  if (long err = substituteText(name, text, resolved))
    return QEL_PASS_ERROR(err, getFullName());
  // The entry is made only after substitution. Made earlier, a new empty entry would be found by
  // "{}" in place of the ancestor's value, and a failed substitution would leave it behind.
  CAttribute& attribute = attrs[name];
  attribute.assignOptimal(resolved);
  if (long err = callAttributeHandler(name, attribute, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::setAttribute(CString const& name, CAttribute const& value, bool now) {
  if (isReadOnly || name.isEmpty())
    return 0;
  // Plain text (from outside, or stored as written) is copied as it is.
  if (value.getType() == CAttribute::TypeString && !value.hasFlag(CAttribute::PlainText)) {
    CString const& text = value.getString();
    CString resolved;
    int replaced = 0;
    if (long err = substituteText(name, text, resolved, &replaced))
      return QEL_PASS_ERROR(err, getFullName());
    CAttribute& attribute = attrs[name];
    // A text whose expressions were replaced is typed anew; an unchanged one stays a string.
    if (replaced > 0)
      attribute.assignOptimal(resolved);
    else
      attribute.assignValues(value);
    if (long err = callAttributeHandler(name, attribute, now))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CAttribute& attribute = attrs[name];
  attribute.assignValues(value);
  if (long err = callAttributeHandler(name, attribute, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

template <class T>
long CObject::setAttributePlain(CString const& name, T value, bool now) {
  if (isReadOnly || name.isEmpty())
    return 0;
  CAttribute& attribute = attrs[name];
  attribute = value;
  if (long err = callAttributeHandler(name, attribute, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::setAttributePlainText(CString const& name, CString const& text, bool now) {
  if (isReadOnly || name.isEmpty())
    return 0;
  CAttribute& attribute = attrs[name];
  attribute.assignPlainText(text);
  if (long err = callAttributeHandler(name, attribute, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The template's body is visible only in this source file, so other files can link just the types
// instantiated here.
template long CObject::setAttributePlain<int>(CString const&, int, bool);
template long CObject::setAttributePlain<double>(CString const&, double, bool);

long CObject::setAttribute(CString const& name, int value, bool now) {
  if (long err = setAttributePlain<int>(name, value, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::setAttribute(CString const& name, double value, bool now) {
  if (long err = setAttributePlain<double>(name, value, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::setAttribute(CString const& name, void* value, bool now) {
  if (isReadOnly || name.isEmpty())
    return 0;
  CAttribute& attribute = attrs[name];
  attribute.assignPointer(value);
  if (long err = callAttributeHandler(name, attribute, now))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::setAttributes(CAttributeMap const& values, bool now) {
  if (isReadOnly)
    return 0;
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Setters are only queued here, so the whole batch is stored before `updateState` runs any of
    // them, and a setter can read the other new values. After an error, the values already set
    // remain.
    if (long err = setAttribute(it.key(), it.value(), false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (now) {
    if (long err = updateState())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CObject::callAttributeHandler(CString const& name, CAttribute& attribute, bool now) {
  // The setter is remembered in the attribute, so later sets skip the table lookup.
  if (!attribute.hasFlag(CAttribute::SetterCached) && attrHandlers) {
    if (auto* node = attrHandlers->findNode(name)) {
      attribute.setter = node->value;
      attribute.setFlag(CAttribute::SetterCached);
    }
  }
  if (attribute.hasFlag(CAttribute::SetterCached)) {
    if (now) {
      if (long err = attribute.setter(this, attribute))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (!attribute.hasFlag(CAttribute::Queued)) {
      // The queue is linked through the attributes themselves, newest first: setting a, b, c runs
      // c, b, a. Linking a queued attribute again could close the list into a ring, hence the
      // Queued flag; its setter then runs once, with the last value.
      attribute.nextPending = pendingSetters;
      pendingSetters = &attribute;
      attribute.setFlag(CAttribute::Queued);
    }
  }
  // Users of this object as a scheme get the value even while its own setter is still queued, but
  // not when a setter run at once has failed.
  if (long err = updateSchemedObjects(name, attribute))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::updateState() {
  if (isReadOnly)
    return 0;
  // The list is taken off the object first, so attributes queued by a running setter form a new
  // list, which this call does not run.
  CAttribute* queue = pendingSetters;
  pendingSetters = nullptr;
  while (queue) {
    CAttribute* attribute = queue;
    // The link is read before the setter runs, because the setter may queue this attribute again
    // and overwrite it.
    queue = attribute->nextPending;
    attribute->clearFlag(CAttribute::Queued);
    if (long err = attribute->setter(this, *attribute)) {
      // The rest of the taken queue leaves it without running: their Queued flags are cleared so
      // that a later set queues them again.
      for (CAttribute* rest = queue; rest; rest = rest->nextPending)
        rest->clearFlag(CAttribute::Queued);
      return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading own attributes

CAttribute const* CObject::findAttribute(CString const& name) const {
  auto* node = attrs.findNode(name);
  return node ? &node->value : nullptr;
}

} // namespace qel

namespace qel {

// A missing attribute and an empty one look the same here; `findAttribute` tells them apart. The
// same holds for 0 and false in the reads below.
CString const& CObject::getStringAttribute(CString const& name) const {
  CAttribute const* attribute = findAttribute(name);
  return attribute ? attribute->getString() : CString::EmptyString;
}

int CObject::getIntAttribute(CString const& name) const {
  CAttribute const* attribute = findAttribute(name);
  return attribute ? attribute->getInt(0) : 0;
}

bool CObject::getBoolAttribute(CString const& name) const {
  CAttribute const* attribute = findAttribute(name);
  return attribute ? attribute->getBool(false) : false;
}

double CObject::getDoubleAttribute(CString const& name) const {
  CAttribute const* attribute = findAttribute(name);
  return attribute ? attribute->getDouble(0.0) : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Root links

uintptr_t rootPointer(CObject const* object, char const* name) {
  CObject const* top = object;
  while (top && top->parent)
    top = top->parent;
  CAttribute const* attribute = top ? top->findAttribute(CString(name)) : nullptr;
  // The field holds either text or a pointer, so without the type check the address of a text
  // could be returned as an object.
  if (!attribute || attribute->getType() != CAttribute::TypePointer)
    return 0;
  // Acquire order lets a thread that reads the pointer also see what was written before a matching
  // release store.
  return reinterpret_cast<uintptr_t>(attribute->textOrPointer.load(std::memory_order_acquire));
}

platform::CRunLoopRef runLoopOf(CObject const* object) {
  // The cast relies on the root's "RunLoop" attribute holding a `CRunLoop`, as a stored pointer
  // carries no type. Without that attribute the current run loop is used.
  if (uintptr_t const own = rootPointer(object, "RunLoop"))
    return reinterpret_cast<platform::CRunLoop*>(own)->getRef();
  return platform::CRunLoopRef::current();
}

} // namespace qel
