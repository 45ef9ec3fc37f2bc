// The object tree: class registry, creation and naming of children, building and release.

#include "Core/CObject.h"

#include <algorithm>
#include <climits>
#include <new>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CNotifyServer.h"
#include "Core/CTemplateData.h"

namespace qel {

CMap<CString, CObject::CObjectCreator> CObject::Creators __attribute__((init_priority(103)));
CObjectHandlers CObject::DefHandlers __attribute__((init_priority(103)));
CObject* CObject::SharedObject = nullptr;

// ---------------------------------------------------------------------------------------------
// Handler tables and the class registry

void CObjectHandlers::regEvent(CString const& name, long (*handler)(CObject*)) {
  CEventHandler& entry = events[name];
  entry.handler = handler;
  entry.handlerWithParams = nullptr;
  entry.hasParams = false;
}

void CObjectHandlers::regEvent(CString const& name, long (*handler)(CObject*, CAttributeMap&)) {
  CEventHandler& entry = events[name];
  entry.handler = nullptr;
  entry.handlerWithParams = handler;
  entry.hasParams = true;
}

CObject::CObject() = default;

CObject::~CObject() {
  if (!parent && notifyServer)
    delete notifyServer;
}

CObject* CObject::create() { return new CObject; }

void CObject::registerHandlers(CObjectHandlers& handlers) {
  handlers.regEvent(CString("release-child-bridged"), &handlerEntry<&CObject::onReleaseChildBridged>);
}

long CObject::registerCreator(CString const& tag, TCreate create, CObjectHandlers* handlers) {
  if (Creators.findNode(tag))
    return QEL_ERROR(0, qel::getFullName(), "@qelstr_CObject_registerCreator Creator for '%1' has already been registered.", tag);
  CObjectCreator& entry = Creators[tag];
  entry.create = create;
  entry.handlers = handlers;
  return 0;
}

void CObject::setHandlers(CObjectHandlers const* handlers) {
  attrHandlers = &handlers->attrs;
  eventHandlers = &handlers->events;
  pendingSetters = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Building

void CObject::splitChildName(CString const& name, CString& base, int& index) {
  int hash = name.findChar('#');
  if (hash < 0) {
    base = name;
    index = 0;
    return;
  }
  base = name.substr(0, hash);
  index = name.substr(hash + 1, -1).getInt(0);
}

CObject* CObject::findTemplate(CString const& name) const {
  for (CObject const* object = this; object; object = object->parent) {
    if (auto* node = object->templates.findNode(name))
      return node->value;
  }
  if (SharedObject) {
    if (auto* node = SharedObject->templates.findNode(name))
      return node->value;
  }
  return nullptr;
}

bool CObject::isTemplateAvailable(CString const& name) const { return findTemplate(name) != nullptr; }

long CObject::addChild(CObject*& child, CString const& tagName, CString const& name, bool fromTemplate) {
  if (isReadOnly)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_addChild_ReadOnly Error adding child to read-only object.");

  CObject* templateObj = fromTemplate ? findTemplate(tagName) : nullptr;
  CString classTag = templateObj && templateObj->templateData.Ptr ? templateObj->templateData.Ptr->tag : tagName;

  CObject* made;
  bool unknownClass = false;
  if (auto* creator = Creators.findNode(classTag)) {
    made = creator->value.create();
    // A class whose operator new tries answers null where the system refused its block.
    if (!made)
      throw std::bad_alloc();
    made->setHandlers(creator->value.handlers);
  } else {
    made = create();
    made->setHandlers(&DefHandlers);
    unknownClass = classTag != "template" && classTag != "content";
  }

  made->parent = this;
  made->setNotifyServer(notifyServer);
  made->root = root;
  made->isShortcut = tag == "core:shortcut";
  made->templateObject = templateObj;
  made->createAttrs = nullptr;
  try {
    if (unknownClass) {
      CString ascii = name.convertToASCII();
      CString tagAscii = classTag.convertToASCII();
      logDiagnostic(getFullName(), "Creating CObject '%s' (tag '%s')", ascii.getDataASCII(), tagAscii.getDataASCII());
    }
    nameChild(made, classTag, name);
  } catch (...) {
    // Not yet one of the tree's objects: it goes, with the index entry it may have got.
    forgetNamedChild(made);
    child = nullptr;
    delete made;
    throw;
  }
  child = made;

  if (long err = performAddChild(made))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CObject::nameChild(CObject* made, CString const& classTag, CString const& name) {
  made->tag = classTag;

  // Naming: the base name's index map decides the final name.
  CString base;
  int index;
  splitChildName(name, base, index);
  CMap<int, cptr<CObject*>>& indexes = namedChilds[base];
  if (indexes.findNode(index)) {
    int const last = indexes.back().key();
    // Past the greatest index the smallest free one above 0 is taken (there is one: the map
    // cannot hold every index).
    if (last < INT_MAX) {
      index = last + 1;
    } else {
      index = 1;
      for (auto it = indexes.begin(); it != indexes.end() && it.key() <= index; ++it) {
        if (it.key() == index)
          ++index;
      }
    }
  }
  indexes[index] = made;
  CString finalName = base;
  if (index != 0) {
    finalName += '#';
    finalName.append(CString::itos<int>(index, 0, 10));
  }

  CString const& ownFullName = getFullName();
  CString fullName;
  if (ownFullName.isEmpty()) {
    fullName = finalName;
  } else {
    fullName = ownFullName;
    fullName += '.';
    fullName.append(finalName);
  }
  made->attrs[fullNameKey()].assignOptimal(fullName);

  childs.add(cptr<CObject*>(made));
}

long CObject::performAddChild(CObject*) { return 0; }

long CObject::init() {
  if (templateObject) {
    if (long err = applyTemplateAttributes())
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (createAttrs) {
    if (long err = setAttributes(*createAttrs, false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  state = 1;
  return 0;
}

long CObject::initAttrs() {
  if (long err = updateState())
    return QEL_PASS_ERROR(err, getFullName());
  state = 2;
  if (templateObject) {
    if (long err = buildTemplateChildren())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CObject::initChilds() {
  state = 3;
  isReadOnly = SharedObject == nullptr;
  return 0;
}

void CObject::initRoot(CNotifyServer* server) {
  root = this;
  parent = nullptr;
  templateObject = nullptr;
  createAttrs = nullptr;
  setHandlers(&DefHandlers);
  setNotifyServer(server);
}

int CObject::getNotifyServerId() const { return notifyServer ? notifyServer->getId() : 0; }

void CObject::setNotifyServer(CNotifyServer* server) {
  notifyServer = server;
  listenerId = server ? server->drawListenerId() : -1;
}

// ---------------------------------------------------------------------------------------------
// Tearing down

void CObject::release() {
  releaseListeners();
  // An override of releaseListeners may keep scheme records; they name objects that may go before
  // this one (its children among them), so a change made to it while its children are released
  // must not reach them.
  schemes.clear();
  schemeUsers.clear();
  // The children go, the last first. Each takes itself out of the list as it goes and may take
  // others with it, so the next is the last of those still listed below it. Nothing here asks for
  // a block: a release runs in destructors, also while a refused block unwinds a load.
  for (int i = childs.getCount(); i > 0;) {
    i = std::min(i, childs.getCount()) - 1;
    if (i >= 0)
      childs[i]->release();
  }
  performRelease();
  delete this;
}

void CObject::performRelease() {
  if (parent)
    parent->removeChild(this);
}

void CObject::removeChild(CObject* child) {
  int position = childs.find(child);
  if (position >= 0)
    childs.erase(position);
  // The entries are found by the object they name: a release asks for no block, and a name made
  // to look them up would.
  forgetNamedChild(child);
  if (child->templateData.Ptr) {
    for (auto it = templates.begin(); it != templates.end(); ++it) {
      if (it.value().Ptr == child) {
        templates.erase(it.key());
        break;
      }
    }
  }
}

void CObject::removeNamedChild(CObject* child) noexcept {
  try {
    removeNamedChildByName(child);
  } catch (std::bad_alloc const&) {
    // The name could not be made.
    forgetNamedChild(child);
  }
}

void CObject::forgetNamedChild(CObject* child) noexcept {
  for (auto it = namedChilds.begin(); it != namedChilds.end(); ++it) {
    CMap<int, cptr<CObject*>>& indexes = it.value();
    for (auto entry = indexes.begin(); entry != indexes.end(); ++entry) {
      if (entry.value().Ptr != child)
        continue;
      indexes.erase(entry.key());
      if (indexes.getCount() == 0)
        namedChilds.erase(it.key());
      return;
    }
  }
}

void CObject::removeNamedChildByName(CObject* child) {
  // The child's name is its full name behind this object's full name and the dot, not the last
  // component of its full name: a name may hold dots of its own ("a.b").
  CString const& own = getFullName();
  CString const& full = child->getFullName();
  CString name;
  if (own.isEmpty())
    name = full;
  else if (full.getLength() > own.getLength() + 1)
    name = full.substr(own.getLength() + 1, -1);
  else
    name = child->getName();
  CString base;
  int index;
  splitChildName(name, base, index);
  auto* node = namedChilds.findNode(base);
  if (!node)
    return;
  auto* entry = node->value.findNode(index);
  if (!entry || entry->value.Ptr != child)
    return;
  node->value.erase(index);
  if (node->value.getCount() == 0)
    namedChilds.erase(base);
}



} // namespace qel
