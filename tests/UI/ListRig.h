#pragma once
// The UI parameter rig with the generated lists and the audio value list registered, the run-time
// templates of the list tests loaded into "ui", and parameters whose elements read as names
// (enumerations whose states are the names).

#include <string>
#include <vector>

#include "Audio/AudioTestSupport.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "UI/CDynListValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/UIParamRig.h"

namespace uirig {

inline std::vector<std::string> itemsOf(qel::CStructArray<CString, 32> const& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.getCount(); ++i)
    out.push_back(text(list[i]));
  return out;
}

class ListRig {
public:
  ListRig() {
    qel::CValueListAudio::registerHandlers(audioListHandlers);
    qel::CDynListValueList::registerHandlers(adapterHandlers);
    qel::CDynListWhatsNew::registerHandlers(whatsNewHandlers);
    qel::CAudioParamConverterEnum::registerHandlers(enumHandlers);
    for (auto const& row : rows())
      EXPECT_EQ(firstLine(CObject::registerCreator(CString(row.tag), row.create, handlers(row.table))), "") << row.tag;
    EXPECT_EQ(firstLine(rig.ui->loadXMLData(CString(QEL_UI_LISTS_DESCRIPTION), false)), "");
  }
  ~ListRig() {
    for (auto const& row : rows())
      CObject::Creators.erase(CString(row.tag));
  }
  ListRig(ListRig const&) = delete;
  ListRig& operator=(ListRig const&) = delete;

  // A parameter of `count` elements (single group unless told) whose values are state indices of
  // an enumeration named `names` ("L;R;X"); range 0 .. max.
  qel::CAudioParam* names(char const* name, char const* stateNames, std::vector<double> const& values, bool singleGroup = true) {
    std::string const converter = std::string("cvt-") + name;
    rig.build<CObject>(rig.inst.shared.get(), "audio:cvt-enum", converter.c_str(), {{"state-names", stateNames}});
    return define(name, converter.c_str(), values, 0.0, 64.0, singleGroup);
  }
  // A parameter of plain numbers (single group unless told).
  qel::CAudioParam* numbers(char const* name, std::vector<double> const& values, double min = -1.0, double max = 64.0,
                            bool singleGroup = true) {
    return define(name, "real", values, min, max, singleGroup);
  }
  qel::CAudioParam* define(char const* name, char const* converter, std::vector<double> const& values, double min, double max,
                           bool singleGroup) {
    std::string const full = std::string("plugin.") + name;
    qeltest::Groups groups{values};
    qel::CAudioParamInfo* info = qeltest::makeInfo(full.c_str(), groups, qeltest::doubles(1, singleGroup), true);
    rig.inst.infos.push_back(info);
    info->VisualName = CString(name);
    info->ConverterNames.add(CString(converter));
    EXPECT_EQ(firstLine(info->parseConverterNames()), "");
    qeltest::setRange(*info, {{min, max}});
    qel::CAudioParam* param = rig.inst.param(full.c_str());
    param->assignParamInfo(info, nullptr, qeltest::queued());
    return param;
  }
  // A bridge "ui.<bridge>" to the parameter "plugin.<param>".
  qel::CParamBridge* bridge(char const* bridgeName, char const* param) {
    std::string const full = std::string("plugin.") + param;
    return rig.bridge(bridgeName, full.c_str());
  }

  // An audio value list "ui.<name>" built as the description reader builds it.
  qel::CValueListAudio* list(char const* name, Attrs attrs, std::string* error = nullptr) {
    attrs.insert(attrs.begin(), {{"ui-param-tag", "ui:ui-param"}, {"interface-client", "ui.client"}, {"is-hide-reserve", "true"}});
    return rig.build<qel::CValueListAudio>(rig.ui, "ui:value-list", name, attrs, error);
  }
  static std::vector<std::string> items(qel::CValueList* list, bool full = false) {
    return list ? itemsOf(list->getValues(full)) : std::vector<std::string>{"(no list)"};
  }
  // The audio side reports its counts again.
  void reportCounts() {
    rig.client->requestInternalChannelCount();
    rig.client->requestGroupCount();
    rig.client->requestIOChannelCounts();
    rig.loop.runUntilIdle();
  }

  // Declared before the rig: the tree goes before the tables its objects use.
  qel::CObjectHandlers audioListHandlers, adapterHandlers, whatsNewHandlers, enumHandlers;
  Rig rig;

private:
  struct Row {
    char const* tag;
    CObject::TCreate create;
    int table;
  };
  static std::vector<Row> const& rows() {
    static std::vector<Row> const list = {{"ui:value-list", &qel::CValueListAudio::create, 0},
                                          {"ui:dynlist-value-list", &qel::CDynListValueList::create, 1},
                                          {"ui:dynlist-whats-new", &qel::CDynListWhatsNew::create, 2},
                                          {"audio:cvt-enum", &qel::CAudioParamConverterEnum::create, 3}};
    return list;
  }
  qel::CObjectHandlers* handlers(int table) {
    qel::CObjectHandlers* tables[] = {&audioListHandlers, &adapterHandlers, &whatsNewHandlers, &enumHandlers};
    return tables[table];
  }
};

} // namespace uirig
