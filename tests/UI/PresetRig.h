#pragma once
// The preset manager's world without windows: the UI parameter rig's audio side and interface
// client, a registry on the audio side whose programs and factory presets are preset records the
// test sets (each with one item "value"), list views that keep their rows in their value lists
// and answer the list interface as the text view does, and the stores in the user-interface test
// program's folders.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "Other/CColor.h"
#include "UI/AppDataFolders.h"
#include "UI/CPresetManager.h"
#include "UI/CTextListView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIParamRig.h"

namespace presetrig {

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using Names = std::vector<std::string>;

// A preset record of the registry "Mrvn" (or the id given) with the item "value".
inline qel::CAudioPreset preset(std::string const& fullName, int value) {
  // The name is stored whole, so the caller includes the id and colon. The value goes in lowest
  // byte first: 258 becomes the bytes 2, 1, 0, 0, the order in which valueOf reads them.
  qel::CAudioPreset p;
  p.Name = CString(fullName.c_str());
  qel::CByteBuffer& bytes = p.Items[CString("value")];
  bytes.allocinit(4);
  for (int i = 0; i < 4; ++i)
    bytes.data()[i] = uint8_t(uint32_t(value) >> (8 * i));
  return p;
}

// Rebuilds the number from the four bytes that preset() writes. A missing item or one of another
// size gives -1, and a stored -1 reads the same, so test values should be zero or more.
inline int valueOf(qel::CAudioPreset const& p) {
  auto* node = p.Items.findNode(CString("value"));
  if (!node || node->value.capacity() != 4)
    return -1;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t(node->value.data()[i]) << (8 * i);
  return int(v);
}

// The audio side's registry: programs (the Session Bank), factory presets and the live state.
class PresetRegistry : public qel::CAudioParamRegistry {
public:
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }
  static CObject* create() { return new PresetRegistry(); }

  void getPresetNames(bool factory, qel::CStructArray<CString, 32>& names, int& current) override {
    names.clear();
    // Names keep the order of the vector, so a row's position is also the index the other methods
    // take. Factory presets have no current entry, hence the -1 below.
    for (auto const& p : factory ? factoryPresets : programs)
      names.add(p.Name);
    current = factory ? -1 : currentProgram;
  }
  void setCurrentProgram(int index, void const*) override {
    // The request is logged before the range check, so a test sees even an index that selects
    // nothing. The update is sent in that case too, with the program and state unchanged.
    calls.push_back("program " + std::to_string(index));
    if (index >= 0 && index < int(programs.size())) {
      currentProgram = index;
      state = valueOf(programs[size_t(index)]);
    }
    sendUpdate(nullptr);
  }
  void setPresetName(int index, CString const& name, void const*) override {
    calls.push_back("rename " + std::to_string(index) + " " + text(name));
    // The new name arrives without the id, which is put back here: renaming to "Lead" logs "Lead"
    // but stores "Mrvn:Lead". Without the prefix, activatePreset would reject the stored record as
    // foreign.
    if (index >= 0 && index < int(programs.size()))
      programs[size_t(index)].Name = CString("Mrvn:") + name;
    sendUpdate(nullptr);
  }
  void activateFactoryPreset(int index) override {
    // Just the live value changes; currentProgram stays, so a later request for the live state
    // still carries that program's name.
    calls.push_back("factory " + std::to_string(index));
    if (index >= 0 && index < int(factoryPresets.size()))
      state = valueOf(factoryPresets[size_t(index)]);
  }
  long activatePreset(qel::CInputStream& stream, bool, int group) override {
    qel::CAudioPreset p;
    // Both checks come before the log entry and the change of state, so a failed import or a
    // foreign preset leaves no trace in either. A negative valueOf means that the item is missing,
    // has the wrong size or holds a negative number.
    if (long err = p.importData(stream))
      return err;
    CString id, name;
    separateIdAndName(p.Name, id, name);
    if (id != CString("Mrvn") || valueOf(p) < 0)
      return QEL_ERROR(0, getFullName(), "@qelstr_Test_activatePreset Foreign preset '%1'.", p.Name);
    calls.push_back("activate " + text(p.Name) + " group " + std::to_string(group));
    state = valueOf(p);
    return 0;
  }
  long acquirePreset(bool factory, int index, int, qel::COutputStream& stream) override {
    // What happens on the user's side between the request and its reply.
    if (beforeReply) {
      // The hook is moved out and cleared before it runs, so it fires once even if it leads to
      // another acquirePreset. It runs before the lists are read, so programs it renames or
      // removes already affect this reply.
      auto once = std::move(beforeReply);
      beforeReply = nullptr;
      once();
    }
    std::vector<qel::CAudioPreset> const& list = factory ? factoryPresets : programs;
    // Index -1 asks for the live state under the current program's name. If program 0 is "Mrvn:A"
    // with value 5 and the state has become 9, index -1 exports "Mrvn:A" with 9, while index 0
    // still exports 5. Without a valid current program the name is the bare "Mrvn:". A factory
    // request with -1 falls through to the error.
    if (!factory && index == -1) {
      if (currentProgram < 0 || currentProgram >= int(programs.size()))
        return preset("Mrvn:", state).exportData(stream);
      return preset(text(programs[size_t(currentProgram)].Name), state).exportData(stream);
    }
    if (index < 0 || index >= int(list.size()))
      return QEL_ERROR(0, getFullName(), "@qelstr_Test_acquirePreset No preset %1.", qel::dec(index));
    return list[size_t(index)].exportData(stream);
  }
  long acquireBank(bool factory, qel::COutputStream& stream) override {
    qel::CAudioPresetBank bank;
    bank.setName(CString(factory ? "Factory ROM" : "Session Bank"));
    for (auto const& p : factory ? factoryPresets : programs)
      bank.Presets.add(p);
    return bank.exportData(stream);
  }

  std::vector<qel::CAudioPreset> programs;
  std::vector<qel::CAudioPreset> factoryPresets;
  // The selected program and the live value are separate: activating a preset changes state but
  // neither this index nor the stored program.
  int currentProgram = -1;
  int state = 0;
  // Requests in order of arrival, as text such as "program 2" or "rename 0 Lead"; tests may clear
  // it between steps.
  std::vector<std::string> calls;
  std::function<void()> beforeReply;
};

// A list view as the preset manager sees it: rows are the value list's texts; a rename box that
// is asked for runs the view's "editbox-can-rename-event" on its target, as the text view does.
class TestList : public qel::CView, public qel::CTextListView {
public:
  static CObject* create() { return new TestList; }

  // Looked up on each call, so the list can exist before its "values" child does; until then it
  // counts as having no rows.
  qel::CValueList* getTextSourceList() override {
    return dynamic_cast<qel::CValueList*>(findObject(CString(".values")));
  }
  int getSelectedParagraph() override { return selected; }
  int getShownParagraphCount() override {
    qel::CValueList* list = getTextSourceList();
    return list ? list->getValues(false).getCount() : 0;
  }
  CString getParagraphText(int index) override {
    // Typed text hides the value list's text while rename() sends its event, so the handler can
    // read the new name here and still find the old one in the value list.
    auto edit = edited.find(index);
    if (edit != edited.end())
      return CString(edit->second.c_str());
    qel::CValueList* list = getTextSourceList();
    if (!list || index < 0 || index >= list->getValues(false).getCount())
      return CString();
    return list->getValues(false)[index];
  }
  void selectAndScrollToParagraph(int index, double) override {
    // A row that is out of range or disabled leaves the selection where it was.
    if (index >= 0 && index < getShownParagraphCount() && qel::CTextWrapper::getItemEnabled(getParagraphText(index)))
      selected = index;
  }
  void clearSelectedParagraph() override { selected = -1; }
  long showEditBox(int paragraph, bool askOwner) override {
    // Both kinds of request are logged, as "ask 2" or "open 2". Opening ends there, since no real
    // box exists; asking returns the result of the target's event, or 0 when the target isn't
    // found.
    boxes.push_back(std::string(askOwner ? "ask " : "open ") + std::to_string(paragraph));
    if (!askOwner)
      return 0;
    CObject* target = findObject(getStringAttribute(CString("editbox-can-rename-target")));
    return target ? target->runEvent(getStringAttribute(CString("editbox-can-rename-event"))) : 0;
  }
  long updateSelectedParagraph(bool notify) override {
    // Brings the selection back into range: with three rows, 5 becomes 2 and -1 becomes 0, and an
    // empty list gives -1. The event depends on the index alone, so new text under the same index
    // sends nothing.
    int const count = getShownParagraphCount();
    int const before = selected;
    if (count == 0)
      selected = -1;
    else if (selected >= count)
      selected = count - 1;
    else if (selected < 0)
      selected = 0;
    if (notify && before != selected)
      return sendEvent(CString("selected-paragraph-changed"), false);
    return 0;
  }
  void setActiveParagraph(int index) override { active = index; }

  // The user's actions.
  long click(int row) {
    // Unlike updateSelectedParagraph, this takes the row unchecked and sends the event even if the
    // row was already selected.
    selected = row;
    return sendEvent(CString("selected-paragraph-changed"), false);
  }
  long rename(int row, char const* newText) {
    edited[row] = newText;
    qel::CAttributeMap params;
    params[CString("paragraph-index")] = row;
    long err = sendEvent(CString("paragraph-text-changed"), params, false);
    // The overlay lasts only for the event. Afterwards rows() shows what the value list holds, so
    // a refused rename shows the old text again.
    edited.clear();
    return err;
  }
  Names rows() {
    Names out;
    for (int i = 0; i < getShownParagraphCount(); ++i)
      out.push_back(text(getParagraphText(i)));
    return out;
  }

  int selected = -1;
  int active = -1;
  std::map<int, std::string> edited;
  std::vector<std::string> boxes;
};

// The rig: audio side, client, a root view, and windows built as the description builds them.
class PresetRig {
public:
  // withTestRegistry false leaves the audio side without a registry, for a test that builds a
  // real one.
  explicit PresetRig(bool withTestRegistry = true) {
    qeltest::uiAppDataFolders();
    // Palette access is a static shared by the whole process; the destructor restores this copy.
    saved = qel::CViewColors::PaletteAccess;
    auto& a = qel::CViewColors::PaletteAccess;
    // An object named "palette" passes as a dynamic palette. The cast pointer is just a non-null
    // mark: the two lookups below ignore it and return the same colour for any name.
    a.asDynamicPalette = [](CObject* o) {
      return text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&color()) : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> qel::CColor const* { return &color(); };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &color(); };
    // Tags are registered before the first build call, because build creates objects by tag.
    reg("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    reg("ui:view-state", &qel::CViewState::create, &CObject::registerHandlers);
    reg("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    reg("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    reg("ui:preset-manager", &qel::CPresetManager::create, &qel::CPresetManager::registerHandlers);
    reg("test:text-list", &TestList::create, &qel::CView::registerHandlers);
    reg("test:preset-registry", &PresetRegistry::create, &CObject::registerHandlers);
    rig.reset(new uirig::Rig);
    rig->build<CObject>(rig->ui, "ui:window-shared-data", "window-shared-data", {});
    qeltest::addPlain(rig->ui, "palette");
    qeltest::addPlain(rig->ui, "window");
    root = rig->build<qel::CView>(rig->ui, "ui:view", "main", {{"is-root-view", "1"}, {"window", "ui.window"}});
    if (!withTestRegistry)
      return;
    // The id matches the prefix that activatePreset accepts and setPresetName writes. The
    // registration that follows is undone in the destructor.
    registry = rig->build<PresetRegistry>(rig->inst.plugin, "test:preset-registry", "param-registry", {{"id", "Mrvn"}, {"is-master", "true"}, {"param-collector", "^param-collector"}});
    rig->inst.collector->registerRegistry(registry);
  }
  ~PresetRig() {
    // The order matters: the registry leaves the collector while both exist, then the object tree
    // goes while its creators and handler tables are still there. The creators are erased before
    // the tables they point to are freed with the members.
    if (registry)
      rig->inst.collector->unregisterRegistry(registry);
    rig.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    qel::CViewColors::PaletteAccess = saved;
  }
  // A copy would undo the same process-wide registrations a second time.
  PresetRig(PresetRig const&) = delete;
  PresetRig& operator=(PresetRig const&) = delete;

  // Borrowed pointers into the rig's tree. If the manager's own initialisation fails, only error
  // is filled and manager stays null, so check error before calling lastError().
  struct Window {
    qel::CPresetManager* manager = nullptr;
    TestList* banks = nullptr;
    TestList* presets = nullptr;
    std::map<std::string, qel::CView*> buttons; // "bank add", "preset set-default" ...
    std::string error;                          // of the build

    std::string lastError() const { return text(manager->getStringAttribute(CString("last-error"))); }
    bool disabled(char const* button) const { return buttons.at(button)->getIsDisabled(); }
  };

  // A window built as the description builds one: attributes, then its lists, buttons and error
  // commands, then its children's initialisation. withBankList false leaves the bank list out.
  Window window(char const* name, std::vector<std::pair<std::string, std::string>> attrs, bool withBankList = true) {
    Window w;
    std::vector<std::pair<std::string, std::string>> all = {
        {"interface-client", "ui.client"},   {"param-registry", "plugin.param-registry"},
        {"store-name", "shared-banks"},      {"is-mid-side", "true"},
        {"defbankname", "Bank"},             {"defpresetname", "Preset"},
        {"bank-list-path", "banks"},         {"preset-list-path", "presets"},
        {"bank-buttons-path", "bank-buttons"}, {"preset-buttons-path", "preset-buttons"},
        {"filename-prefix", "Merivane_"}};
    // An attribute given by the test replaces the default of the same name in place, and an
    // unknown one is appended. Passing "store-name" therefore changes the store without setting
    // the attribute twice.
    for (auto const& a : attrs) {
      bool replaced = false;
      for (auto& b : all) {
        if (b.first == a.first) {
          b.second = a.second;
          replaced = true;
        }
      }
      if (!replaced)
        all.push_back(a);
    }
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(root->addChild(made, CString("ui:preset-manager"), CString(name), false)), "");
    for (auto const& a : all)
      made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false);
    // The manager reads its attributes during these calls, so they are set first. A failure ends
    // the build here, before any list or button exists.
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (err) {
      w.error = firstLine(err);
      return w;
    }
    std::string const full = text(made->getFullName());
    auto list = [&](char const* listName, char const* canRename) {
      // The target is the manager's full name, which is how showEditBox finds its way from the
      // list back to the manager.
      TestList* l = rig->build<TestList>(made, "test:text-list", listName,
                                         {{"editbox-can-rename-event", canRename}, {"editbox-can-rename-target", full}});
      rig->build<CObject>(l, "ui:value-list-manual", "values", {});
      return l;
    };
    if (withBankList)
      w.banks = list("banks", "bank-can-rename");
    w.presets = list("presets", "preset-can-rename");
    qel::CView* bankButtons = rig->build<qel::CView>(made, "ui:view", "bank-buttons", {});
    for (char const* b : {"add", "delete", "load", "save"})
      w.buttons[std::string("bank ") + b] = rig->build<qel::CView>(bankButtons, "ui:view", b, {});
    qel::CView* presetButtons = rig->build<qel::CView>(made, "ui:view", "preset-buttons", {});
    for (char const* b : {"add", "delete", "replace", "load", "save", "activate", "set-default"})
      w.buttons[std::string("preset ") + b] = rig->build<qel::CView>(presetButtons, "ui:view", b, {});
    // Each command answers the event of its own name by writing that name to last-error, so after
    // "error-bank-load" lastError() returns "error-bank-load".
    for (char const* command : {"error-bank-load", "error-bank-save", "error-preset-load", "error-preset-save", "error-preset-type",
                                 "error-preset-changed", "error-bank-changed", "error-banks-store", "notice-banks-damaged",
                                 "notice-banks-unreadable", "notice-default-damaged", "notice-preset-file-damaged",
                                 "notice-bank-file-damaged"})
      rig->build<CObject>(made, "ui:view-command", command,
                          {{"on-event", command}, {"set-attr", "last-error"}, {"set-attr-value", command}});
    // Comes last because the lists and buttons named by the path attributes must exist by now.
    w.error = firstLine(made->initChilds());
    w.manager = dynamic_cast<qel::CPresetManager*>(made);
    return w;
  }

  // Runs the events posted to this thread (replies of the audio side, store notices).
  void settle() { rig->loop.runUntilIdle(); }

  // Owns the whole object tree; root and registry below point into it.
  std::unique_ptr<uirig::Rig> rig;
  qel::CView* root = nullptr;
  PresetRegistry* registry = nullptr;

private:
  static qel::CColor& color() {
    static qel::CColor c;
    return c;
  }
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    // The creator keeps a raw pointer to the table, so each table has its own allocation that
    // doesn't move when the vector grows.
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    // Only tags that were accepted are remembered, so the destructor never erases a creator that
    // someone else had registered first.
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }

  qel::CViewColors::CPaletteAccess saved;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
};

} // namespace presetrig
