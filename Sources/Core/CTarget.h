#pragma once
// CTarget<T*>: a reference from an owner object to another object of class T. The owner names the
// target by an object path relative to itself, or through one of its own attributes whose value
// is that path. The reference trusts no pointer: every access reads the name again, looks the
// target up again from the owner and checks its class again, so a target that is released,
// replaced or created later is seen at the next access. Only the object found last is kept, to
// notice a change; a change runs the change event on the receiver.
//
// The reference also carries the owner's subscriptions to the target's events. They are made
// under the target's full name, not on the object, so they survive a released target, reach an
// object created later under the same name, and move with the reference when it is bound again.
//
// A reference has no lock: it is used only on the thread that runs its owner.

#include <type_traits>

#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

namespace detail {
// Log lines of references. Each line is written alone (no " // " context) through the log,
// formatted into 1024 bytes with names narrowed to 8-bit text.
void logTargetNotFound(CString const& objectName, CString const& attrName);
void logTargetOwner(CObject const* owner);
void logTargetNullUsage(CObject const* owner, CString const& objectName);
// Runs the event on the object at once; an error is echoed to the log and dropped.
void runTargetEvent(CObject* object, CString const& eventName);
// Whether the event is the one that makes a reference ask its targets for area updates.
bool isViewAreaUpdateEvent(CString const& eventName);
// Asks the object to announce its layout-area changes from now on (error echoed and dropped).
void requestViewAreaUpdates(CObject* object);
} // namespace detail

template <class P>
class CTarget;

template <class T>
class CTarget<T*> : public CCheckedObject {
public:
  CTarget() = default;
  // The copy holds the other's event list but none of its registrations: its full name and last
  // listened name start empty, so destroying it removes nothing.
  CTarget(CTarget const& other)
      : CCheckedObject(other), attrName(other.attrName), changeEvent(other.changeEvent), receiver(other.receiver),
        required(other.required), objectPtr(other.objectPtr), listenEvents(other.listenEvents),
        viewAreaUpdates(other.viewAreaUpdates), objectName(other.objectName), owner(other.owner) {}
  CTarget& operator=(CTarget const&) = delete;
  ~CTarget() override { reset(); }

  // Points the reference at `newName` (relative to the owner) or, when `attribute` is not empty, at
  // the path held in the owner's attribute of that name. Looks nothing up: the subscriptions move
  // from the last listened name to the new full name and the change event runs with no object.
  void bind(CObject* newOwner, CString const& newName, CString const& event, CObject* newReceiver,
            CString const& attribute) {
    attrName = attribute;
    changeEvent = event;
    required = false;
    receiver = newReceiver ? newReceiver : newOwner;
    objectPtr = nullptr;
    objectName = newName;
    owner = newOwner;
    CString const name = getObjectName();
    fullName = owner->buildObjectName(name);
    for (auto it = listenEvents.begin(); it != listenEvents.end(); ++it) {
      // The old full name is built again from the stored relative name and the owner now set.
      if (!lastListenName.isEmpty())
        owner->unlistenObject(owner->buildObjectName(lastListenName), it.key());
      if (!name.isEmpty())
        owner->listenObject(fullName, it.key(), it.value());
    }
    lastListenName = name;
    handleObjectPtrChange();
  }

  // `bind`, after which every failed access writes its lines to the log.
  void bindRequired(CObject* newOwner, CString const& name, CString const& event, CObject* newReceiver,
                    CString const& attribute) {
    bind(newOwner, name, event, newReceiver, attribute);
    required = true;
  }

  void bindByAttr(CObject* newOwner, CString const& attribute, CString const& event, CObject* newReceiver) {
    bind(newOwner, CString(), event, newReceiver, attribute);
  }

  // The owner listens to `event` of the target with its own event `handler`. Registered at once
  // when the reference is bound to a name; a later bind registers it otherwise.
  void listen(CString const& event, CString const& handler) {
    listenEvents[event] = handler;
    if (owner && !getObjectName().isEmpty()) {
      fullName = owner->buildObjectName(getObjectName());
      owner->listenObject(fullName, event, handler);
    }
    if (detail::isViewAreaUpdateEvent(event))
      viewAreaUpdates = true;
  }

  // The target of class T, looked up again from the owner; null when nothing of class T is found.
  T* get() {
    if (!owner) {
      if (required)
        detail::logTargetNotFound(getObjectName(), attrName);
      return nullptr;
    }
    T* found = nullptr;
    CString name = getObjectName();
    if (!name.isEmpty())
      found = castFound(owner->findObjectInternal(name));
    if (found != objectPtr) {
      objectPtr = found;
      handleObjectPtrChange();
    }
    if (required && !objectPtr) {
      detail::logTargetNotFound(getObjectName(), attrName);
      // A change handler may have reset the reference.
      if (owner)
        detail::logTargetOwner(owner);
    }
    return objectPtr;
  }

  operator T*() { return get(); }

  // `get`, with three more log lines when there is no object; the caller must test the result.
  T* operator->() {
    if (T* found = get())
      return found;
    detail::logTargetNullUsage(owner, getObjectName());
    return nullptr;
  }

  // The name the reference looks up, relative to the owner, read again at every call.
  CString getObjectName() const {
    if (owner && !attrName.isEmpty())
      return owner->getStringAttribute(attrName);
    return objectName;
  }

  // Runs the change event on the receiver and, when the owner listens to area updates, asks the
  // new object for them. Errors go to the log; the caller learns nothing of them.
  void handleObjectPtrChange() {
    if (!changeEvent.isEmpty())
      detail::runTargetEvent(receiver, changeEvent);
    if (viewAreaUpdates && objectPtr) {
      if (CObject* object = asObject(objectPtr))
        detail::requestViewAreaUpdates(object);
    }
  }

  // Removes the subscriptions and unbinds; the last listened name stays. Runs no event.
  void reset() {
    if (!fullName.isEmpty()) {
      if (owner) {
        for (auto it = listenEvents.begin(); it != listenEvents.end(); ++it)
          owner->unlistenObject(fullName, it.key());
      }
      fullName.clear();
    }
    attrName.clear();
    changeEvent.clear();
    objectName.clear();
    receiver = nullptr;
    objectPtr = nullptr;
    owner = nullptr;
    required = false;
    viewAreaUpdates = false;
    listenEvents.clear();
  }

  // Both name the same object in the same way: what they resolved to and what they listen to
  // do not count.
  bool operator==(CTarget const& other) const {
    return attrName == other.attrName && changeEvent == other.changeEvent && objectName == other.objectName &&
           receiver == other.receiver && owner == other.owner && required == other.required;
  }

  // Fields, in this order.
  CString attrName;
  CString changeEvent;
  CObject* receiver = nullptr;
  bool required = false;
  CString fullName;
  T* objectPtr = nullptr; // compared only, never followed: the object may be gone
  CMap<CString, CString> listenEvents;
  bool viewAreaUpdates = false;
  CString objectName;
  CString lastListenName;
  CObject* owner = nullptr;

private:
  // The type test: classes of the object tree by down-cast; interfaces that objects implement
  // beside CObject by cross-cast. An object that fails counts as not found.
  static T* castFound(CObject* object) {
    if constexpr (std::is_base_of<CObject, T>::value)
      return detail::objectAs<T>(object);
    else
      return object ? dynamic_cast<T*>(object) : nullptr;
  }
  // The target as an object of the tree; null for an interface not implemented by an object.
  static CObject* asObject(T* target) {
    if constexpr (std::is_base_of<CObject, T>::value)
      return target;
    else
      return dynamic_cast<CObject*>(target);
  }
};

} // namespace qel
