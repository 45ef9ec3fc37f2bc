#pragma once
// The node of every object tree: a class tag, typed attributes, ordered children also reachable
// by name, a parent and a root, the handler tables of its class, and the notify server and event
// bridge of its tree. Objects are created by class tag through the class registry; a parent owns
// its children, and `release` is the only way a tree is torn down.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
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

class CObject : public CCheckedObject {
public:
  class CTemplateData;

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
  void release();
  virtual void performRelease();
  virtual void removeChild(CObject* child);
  void removeNamedChild(CObject* child);
  virtual void releaseListeners();

  // --- attributes: setting, substitution and pending setters
  long setAttribute(CString const& name, CString const& text, bool now);
  long setAttribute(CString const& name, CAttribute const& value, bool now);
  long setAttribute(CString const& name, char const* text, bool now) { return setAttribute(name, CString(text), now); }
  long setAttribute(CString const& name, int value, bool now);
  long setAttribute(CString const& name, double value, bool now);
  long setAttribute(CString const& name, void* value, bool now);
  template <class T>
  long setAttributePlain(CString const& name, T value, bool now);
  long setAttributes(CAttributeMap const& values, bool now);
  CString const& getSubstAttr(CString const& key, CString const& attrName, CString const& defaultValue, bool ownOnly);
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

  // --- paths and names
  CObject* findObjectInternal(CString const& path) const;
  CObject* findObject(CString const& path) { return findObjectInternal(path); }
  CObject* getNamedChild(CString const& name) const;
  CString buildObjectName(CString const& path) const;
  void expandObjectName(CString const& path, CString& fullName);
  CString getName() const;
  CString const& getFullName() const;
  bool descendsFrom(CString const& fullName);
  bool descendsFrom(CObject* object);
  bool descendsFromOrEqual(CString const& fullName);
  bool descendsFromOrEqual(CObject* object);

  // --- schemes
  CString const& attachScheme(CString const& attrName, CString const& bindingText);
  long updateSchemedObjects(CString const& name, CAttribute const& value);
  virtual long onSchemeAttributeChange(CObject* scheme, CString const& name, CAttribute const& value);
  long processSchemeAttribute(CString const& specification, bool now);
  // Drops every scheme binding of this object, on both sides (part of releaseListeners).
  void detachSchemes();

  // --- bridged release (the event bridge delivers it on the owning thread)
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
