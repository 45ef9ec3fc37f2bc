/*
 * Builds the small object tree that parameter tests run on, and records what the host bridge is
 * told. Instance registers creators, makes the environment and then the collector that refers to
 * it, and afterwards hands out parameters with descriptions it owns.
 */
#include "Audio/ParamTestSupport.h"

#include <future>
#include <string>

namespace qeltest {

void HostBridge::setAutomationValue(int index, double value) {
  notices.emplace_back(index, value);
  if (probe) {
    qel::CAudioParam* p = probe;
    // The attempt runs on a thread of its own, since a lock that admits its holder again would
    // look free from here. Waiting for the result keeps freeWhenTold in step with the notices.
    bool free = std::async(std::launch::async, [p] {
                  if (!p->Sync.tryAcquire())
                    return false;
                  p->Sync.release();
                  return true;
                }).get();
    freeWhenTold.push_back(free);
  }
}

Instance::Instance() {
  qel::CObject::registerHandlers(handlers[0]);
  qel::CObject::registerHandlers(handlers[1]);
  qel::CObject::registerCreator(qel::CString("audio:audio-env"), &qel::CAudioEnv::create, &handlers[0]);
  qel::CObject::registerCreator(qel::CString("audio:param-collector"), &qel::CAudioParamCollector::create, &handlers[1]);
  qel::CObject* made = nullptr;
  plugin = addPlain(shared.get(), "plugin");
  EXPECT_EQ(firstLine(plugin->addChild(made, qel::CString("audio:audio-env"), qel::CString("audio-env"), false)), "");
  env = dynamic_cast<qel::CAudioEnv*>(made);
  EXPECT_EQ(firstLine(plugin->addChild(made, qel::CString("audio:param-collector"), qel::CString("param-collector"), false)), "");
  collector = dynamic_cast<qel::CAudioParamCollector*>(made);
  // The environment must already be in the tree when init runs, hence the order of the two
  // children.
  EXPECT_EQ(firstLine(collector->setAttribute(qel::CString("env"), qel::CString("^audio-env"), false)), "");
  EXPECT_EQ(firstLine(collector->init()), "");
}

// Erasing the tags lets the next Instance register them with its own handlers.
Instance::~Instance() {
  qel::CObject::Creators.erase(qel::CString("audio:audio-env"));
  qel::CObject::Creators.erase(qel::CString("audio:param-collector"));
  for (auto* info : infos)
    delete info;
}

qel::CAudioParam* Instance::defined(char const* name, Groups const& defaults, qel::CAudioParamStorageInfo layout,
                                    bool storable) {
  // Named as the shared definitions name their descriptions ("audio." where the parameter has
  // "plugin."), never after the parameter itself: code that mixes the two names up shows here.
  std::string const full(name);
  // Seven characters are the length of "plugin.", so "plugin.solo" is described as "audio.solo",
  // and "gain" as "desc.gain".
  std::string const described = full.rfind("plugin.", 0) == 0 ? "audio." + full.substr(7) : "desc." + full;
  infos.push_back(makeInfo(described.c_str(), defaults, layout, storable));
  qel::CAudioParam* p = param(name);
  p->assignParamInfo(infos.back(), nullptr, queued());
  return p;
}

} // namespace qeltest
