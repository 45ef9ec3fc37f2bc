#pragma once
// The node of every object tree: a class tag, typed attributes, ordered children also reachable
// by name, a parent and a root, the handler tables of its class, and the notify server and event
// bridge of its tree. Objects are created by class tag through the class registry; a parent owns
// its children, and `release` is the only way a tree is torn down.

#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CErrorCode.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"

namespace qel {

class CObject;
class CNotifyServer;
class CObjectEventBridge;

using CAttributeMap = CMap<CString, CAttribute>;
using TAttrSetter = long (*)(CObject*, CAttribute&);

// One event handler of a class: either the object alone or the object and the event's parameters.
struct CEventHandler {
  long (*handler)(CObject*) = nullptr;
  long (*handlerWithParams)(CObject*, CAttributeMap&) = nullptr;
  bool hasParams = false;
};

// One class's handler tables: attribute name to setter, event name to handler.
class CObjectHandlers : public CCheckedObject {
public:
  void regAttr(CString const& name, TAttrSetter setter) { attrs[name] = setter; }
  void regEvent(CString const& name, long (*handler)(CObject*));
  void regEvent(CString const& name, long (*handler)(CObject*, CAttributeMap&));

  CMap<CString, TAttrSetter> attrs;
  CMap<CString, CEventHandler> events;
};

class CDescriptionReader;

class CObject : public CCheckedObject {
public:
  class CTemplateData;
  class CStringMap;

  using TCreate = CObject* (*)();
  using TRegisterHandlers = void (*)(CObjectHandlers&);
  struct CObjectCreator {
    TCreate create = nullptr;
    CObjectHandlers* handlers = nullptr;
  };

  CObject();
  ~CObject() override;
  CObject(CObject const&) = delete;
  CObject& operator=(CObject const&) = delete;

  // --- creation and handler tables
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);
  static long registerCreator(CString const& tag, TCreate create, CObjectHandlers* handlers);
  void setHandlers(CObjectHandlers const* handlers);

  // --- tree building
  // Creates a child of this object by class tag (or from the run-time template named `tag`
  // when fromTemplate is set) and returns it through `child`; the caller builds it.
  long addChild(CObject*& child, CString const& tag, CString const& name, bool fromTemplate);
  virtual long performAddChild(CObject* child);
  virtual long init();
  virtual long initAttrs();
  virtual long initChilds();
  void initRoot(CNotifyServer* server);
  void setNotifyServer(CNotifyServer* server);
  bool isTemplateAvailable(CString const& name) const;
  // The template-defining object named `name` on this object, an ancestor or the shared root.
  CObject* findTemplate(CString const& name) const;

  // --- tearing down
  // Releases the children, the last first, then the object itself; asks for no block.
  void release();
  virtual void performRelease();
  virtual void removeChild(CObject* child);
  // Asks for no block where it cannot have one: the entry is then found by the object it names.
  void removeNamedChild(CObject* child) noexcept;
  virtual void releaseListeners();
  // The child's entry found by its name; may throw std::bad_alloc while the name is made.
  void removeNamedChildByName(CObject* child);
  // The child's entry found by the object it names, asking for no block; nothing when it has none.
  void forgetNamedChild(CObject* child) noexcept;
  // A new child's tag, index entry, full name and place in the list, in that order; a refused block
  // throws std::bad_alloc (addChild then takes the entry back and deletes the child).
  void nameChild(CObject* made, CString const& classTag, CString const& name);

  // --- attributes: setting, substitution and pending setters
  // Text has its "{...}" expressions resolved where it is set; a replacement that holds an
  // expression is resolved in a later pass, unless it comes from plain text
  // (CAttribute::assignPlainText: a path, a name, a message from outside), whose letters are put
  // in as they are. A string value is resolved likewise unless it is itself plain text, which is
  // stored as it is.
  long setAttribute(CString const& name, CString const& text, bool now);
  long setAttribute(CString const& name, CAttribute const& value, bool now);
  long setAttribute(CString const& name, char const* text, bool now) { return setAttribute(name, CString(text), now); }
  long setAttribute(CString const& name, int value, bool now);
  long setAttribute(CString const& name, double value, bool now);
  long setAttribute(CString const& name, void* value, bool now);
  template <class T>
  long setAttributePlain(CString const& name, T value, bool now);
  // The text as it is, without "{...}" substitution: for user text (names, edited fields). It is
  // stored as plain text, so the objects that copy it by value (scheme users) keep it as written.
  long setAttributePlainText(CString const& name, CString const& text, bool now);
  long setAttributes(CAttributeMap const& values, bool now);
  CString const& getSubstAttr(CString const& key, CString const& attrName, CString const& defaultValue, bool ownOnly);
  // The attribute getSubstAttr reads, or null where it gives the default.
  CAttribute* findSubstAttr(CString const& key, CString const& attrName, bool ownOnly);
  long callAttributeHandler(CString const& name, CAttribute& attribute, bool now);
  long updateState();
  // Reads of the object's own attributes, without expressions or ancestors.
  CString const& getStringAttribute(CString const& name) const;
  int getIntAttribute(CString const& name) const;
  bool getBoolAttribute(CString const& name) const;
  double getDoubleAttribute(CString const& name) const;
  // The attribute of that name on this object, or null.
  CAttribute const* findAttribute(CString const& name) const;
  // Resolves the brace expressions of a text set to attribute `name`; `replaced` (may be null)
  // receives the number of expressions replaced. Fails past a bound on passes or length.
  long substituteText(CString const& name, CString const& text, CString& result, int* replaced = nullptr);

  // --- plain accessors
  CInitArray<cptr<CObject*>, 32> const& getChilds() const { return childs; }
  CString const& getTag() const { return tag; }
  // The id of the tree's notify server; 0 for an object without one.
  int getNotifyServerId() const;

  // --- paths and names
  CObject* findObjectInternal(CString const& path) const;
  CObject* findObject(CString const& path) { return findObjectInternal(path); }
  CObject* getNamedChild(CString const& name) const;
  CString buildObjectName(CString const& path) const;
  void expandObjectName(CString const& path, CString& fullName);
  CString getName() const;
  CString const& getFullName() const;
  // The attribute under which an object holds its full name, "full-name".
  static CString const& fullNameKey();
  bool descendsFrom(CString const& fullName);
  bool descendsFrom(CObject* object);
  bool descendsFromOrEqual(CString const& fullName);
  bool descendsFromOrEqual(CObject* object);

  // --- schemes
  CString const& attachScheme(CString const& attrName, CString const& bindingText);
  // attachScheme's binding, giving the scheme's attribute that the replacement is read from, or
  // null where the replacement is empty.
  CAttribute* attachSchemeAttribute(CString const& attrName, CString const& bindingText);
  long updateSchemedObjects(CString const& name, CAttribute const& value);
  virtual long onSchemeAttributeChange(CObject* scheme, CString const& name, CAttribute const& value);
  long processSchemeAttribute(CString const& schemeText, bool now);
  // Removes this object from the other side of each of its scheme bindings (part of
  // releaseListeners); its own `schemes` and `schemeUsers` stay as they were.
  void detachSchemes();

  // --- compiled descriptions
  // Loads the description of that name (an embedded resource, else a file) into this object.
  // With isTemplatesOnly the run-time templates among its top-level children are kept and every
  // other top-level child (an instance with its whole branch) is read past unbuilt: a caller that
  // only makes objects from the templates then needs none of the classes or objects the instances
  // would bind to.
  long loadXMLData(CString const& name, bool doInit, bool isTemplatesOnly = false);
  // Reads one record into this object, within the reader's bytes.
  long loadXMLDataInner(CDescriptionReader& reader, CStringMap* strings, bool isDataStatic, bool doInit, bool hasTagWord,
                        bool skipAttrs, bool skipChilds, int depth = 0, bool isTemplatesOnly = false);

  // --- typed lookup and child creation
  template <class T>
  long findObjectChecked(cptr<T*>& result, CString const& path);
  template <class T>
  long findObjectByAttr(cptr<T*>& result, CString const& attrName, bool required);
  template <class T>
  long findObjectByAttr(cptr<T const*>& result, CString const& attrName, bool required) const;
  template <class T>
  long createChild(cptr<T*>& result, CString const& tag, CString const& name, bool fromTemplate,
                   CAttributeMap const* initialAttrs, CAttributeMap const* presetAttrs = nullptr);
  template <class T>
  long createChild(T*& result, CString const& tag, CString const& name, bool fromTemplate,
                   CAttributeMap const* initialAttrs, CAttributeMap const* presetAttrs = nullptr);

  // --- named events and listeners
  // Runs an event of this object's class.
  long runEvent(CString const& name);
  long runEvent(CString const& name, CAttributeMap& params);
  // Announces an event of this object to its listeners through the tree's notify server.
  long sendEvent(CString const& name, bool forceBridged);
  long sendEvent(CString const& name, CAttributeMap& params, bool forceBridged);
  // Subscribes this object: when the sender announces the event, this object runs its own event
  // named `handlerName`.
  void listenObject(CString const& senderFullName, CString const& eventName, CString const& handlerName);
  void unlistenObject(CString const& senderFullName, CString const& eventName);
  void unlistenAll();

  // --- cross-thread event bridges
  // The nearest bridge owner (this object or an ancestor), with its thread and bridge; null
  // when there is none (the out-parameters are then untouched).
  CObject* locateEventBridge(uint64_t& thread, CObjectEventBridge*& bridge);
  // Posts an event of this object's class to be run later on the thread of its bridge owner.
  void runEventBridged(CString const& sender, CString const& eventName, CAttributeMap& params);
  // Asks the parent, through the bridge, to release this object later: this object only, never
  // one made since under its name (a name box made again over the row whose box goes).
  void releaseBridged();
  virtual long onReleaseChildBridged(CAttributeMap& params);

  // Splits a child name at its first "#" into the base name and the index (0 when absent or not
  // an integer).
  static void splitChildName(CString const& name, CString& base, int& index);

  // Fields, in this order.
  CMap<CString, TAttrSetter> const* attrHandlers = nullptr;
  CAttributeMap attrs;
  CAttribute* pendingSetters = nullptr;
  CInitArray<cptr<CObject*>, 32> childs;
  CObjectEventBridge* eventBridge = nullptr;
  CMap<CString, CEventHandler> const* eventHandlers = nullptr;
  int32_t state = 0;
  bool isReadOnly = false;
  bool isShortcut = false;
  CPtrKeeper<CTemplateData*> templateData;
  CAttributeMap const* createAttrs = nullptr;
  CObject* templateObject = nullptr;
  CMap<CString, CMap<int, cptr<CObject*>>> namedChilds;
  CMap<CString, CMap<CString, CEventHandler>> listenedEvents;
  CNotifyServer* notifyServer = nullptr;
  CObject* parent = nullptr;
  CObject* root = nullptr;
  int32_t listenerId = -1;
  CString tag;
  CMap<CString, cptr<CObject*>> templates;
  uint64_t bridgeThread = 0;
  bool usesParentBridge = true;
  CMap<cptr<CObject*>, CMap<CString, CString>> schemeUsers;
  CMap<cptr<CObject*>, int> schemes;

  static CMap<CString, CObjectCreator> Creators;
  static CObjectHandlers DefHandlers;
  static CObject* SharedObject;

  // Bounds on work over data that may be cyclic.
  static constexpr int kMaxSubstitutions = 4096;
  static constexpr int kMaxSubstitutedLength = 1 << 20;
  static constexpr int kMaxSchemeDepth = 64;
  static constexpr int kMaxShortcuts = 10;

protected:
  // Reads the template body's attributes onto this object (init) or builds its children
  // (initAttrs); provided by the description reader.
  long applyTemplateAttributes();
  long buildTemplateChildren();
};

// --- typed lookup and child creation

namespace detail {
// The object as a T when its run-time class is T or derived from it, else null.
template <class T>
T* objectAs(CObject* object) {
  if constexpr (std::is_same<std::remove_const_t<T>, CObject>::value) {
    return object;
  } else {
    if (!object)
      return nullptr;
    if (typeid(*object) == typeid(T))
      return static_cast<T*>(object);
    return dynamic_cast<T*>(object);
  }
}
} // namespace detail

template <class T>
long CObject::findObjectChecked(cptr<T*>& result, CString const& path) {
  CObject* found = findObjectInternal(path);
  if (!found)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", path,
                     buildObjectName(path));
  result = detail::objectAs<T>(found);
  if (!result.Ptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                     path, buildObjectName(path));
  return 0;
}

template <class T>
long CObject::findObjectByAttr(cptr<T*>& result, CString const& attrName, bool required) {
  CString const& path = getStringAttribute(attrName);
  if (path.isEmpty()) {
    result = nullptr;
    if (required)
      return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty.",
                       attrName);
    return 0;
  }
  CObject* found = findObjectInternal(path);
  if (!found)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent object '%2' ('%3')",
                     attrName, path, buildObjectName(path));
  result = detail::objectAs<T>(found);
  if (!result.Ptr)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' ('%3') of incompatible type.",
                     attrName, path, buildObjectName(path));
  return 0;
}

template <class T>
long CObject::findObjectByAttr(cptr<T const*>& result, CString const& attrName, bool required) const {
  // Starts from the caller's result, so that a path naming nothing leaves it as it was.
  cptr<T*> found(const_cast<T*>(result.Ptr));
  long err = const_cast<CObject*>(this)->findObjectByAttr<T>(found, attrName, required);
  result = found.Ptr;
  return err;
}

template <class T>
long CObject::createChild(cptr<T*>& result, CString const& tagName, CString const& name, bool fromTemplate,
                          CAttributeMap const* initialAttrs, CAttributeMap const* presetAttrs) {
  if (fromTemplate && !isTemplateAvailable(tagName))
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.", tagName);
  result = nullptr;
  CObject* child = nullptr;
  if (long err = addChild(child, tagName, name, true))
    return QEL_PASS_ERROR(err, getFullName());
  result = detail::objectAs<T>(child);
  if (!result.Ptr) {
    if (child)
      child->release();
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CObject_createChild_InvalidObjectClass Object of invalid class created (child tag '%1', child name '%2').",
                     tagName, name);
  }
  child->createAttrs = initialAttrs;
  if (presetAttrs) {
    if (long err = child->setAttributes(*presetAttrs, false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  long err = child->init();
  if (!err)
    err = child->initAttrs();
  if (!err)
    err = child->initChilds();
  // The initial attributes are read only while the child is built.
  child->createAttrs = nullptr;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

template <class T>
long CObject::createChild(T*& result, CString const& tagName, CString const& name, bool fromTemplate,
                          CAttributeMap const* initialAttrs, CAttributeMap const* presetAttrs) {
  cptr<T*> made(result);
  long err = createChild<T>(made, tagName, name, fromTemplate, initialAttrs, presetAttrs);
  result = made.Ptr;
  return err;
}

// Holds an object while it is being created or loaded; releases it unless handed over.
template <class P>
class CObjectKeeper;

template <class T>
class CObjectKeeper<T*> {
public:
  CObjectKeeper() = default;
  explicit CObjectKeeper(T* object) : Ptr(object) {}
  CObjectKeeper(CObjectKeeper const&) = delete;
  CObjectKeeper& operator=(CObjectKeeper const&) = delete;
  ~CObjectKeeper() { reset(); }
  CObjectKeeper& operator=(T* object) {
    if (object != Ptr) {
      reset();
      Ptr = object;
    }
    return *this;
  }
  // Releases the held object, if any.
  void reset() {
    T* held = Ptr;
    Ptr = nullptr;
    if (held)
      held->release();
  }
  // Hands the object over: the keeper forgets it without releasing it.
  T* detach() {
    T* held = Ptr;
    Ptr = nullptr;
    return held;
  }
  T* get() const { return Ptr; }
  operator T*() const { return Ptr; }
  T* operator->() const { return Ptr; }

  T* Ptr = nullptr;
};

} // namespace qel
