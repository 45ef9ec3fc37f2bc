#pragma once
// Helpers for the parameter tests: converters built as nodes of a shared root by their tags, and
// descriptions made by hand.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterNumeric.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"

namespace qeltest {

using Attrs = std::vector<std::pair<char const*, char const*>>;

// The converter classes registered under their tags, and a shared root to build them in; the
// registrations are removed again when it goes.
class ConverterTree {
public:
  ConverterTree() {
    reg("audio:cvt-enum", &qel::CAudioParamConverterEnum::create, &qel::CAudioParamConverterEnum::registerHandlers, 0);
    reg("audio:cvt-gain", &qel::CAudioParamConverterGain::create, &qel::CAudioParamConverterGain::registerHandlers, 1);
    reg("audio:cvt-real", &qel::CAudioParamConverterReal::create, &qel::CAudioParamConverterReal::registerHandlers, 2);
    reg("audio:cvt-text", &qel::CAudioParamConverterText::create, &qel::CAudioParamConverterText::registerHandlers, 3);
    reg("audio:cvt-time", &qel::CAudioParamConverterTime::create, &qel::CAudioParamConverterTime::registerHandlers, 4);
  }
  ~ConverterTree() {
    for (char const* tag : {"audio:cvt-enum", "audio:cvt-gain", "audio:cvt-real", "audio:cvt-text", "audio:cvt-time"})
      qel::CObject::Creators.erase(qel::CString(tag));
  }
  ConverterTree(ConverterTree const&) = delete;
  ConverterTree& operator=(ConverterTree const&) = delete;

  // Builds a node of the tag under the shared root with the attributes, as a description would;
  // the error handle of the build (the node stays in the tree either way).
  long build(qel::CObject*& made, char const* tag, char const* name, Attrs const& attrs) {
    made = nullptr;
    if (long err = shared.get()->addChild(made, qel::CString(tag), qel::CString(name), false))
      return err;
    for (auto const& a : attrs) {
      if (long err = made->setAttribute(qel::CString(a.first), qel::CString(a.second), false))
        return err;
    }
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    return err;
  }
  template <class T>
  T* make(char const* tag, char const* name, Attrs const& attrs) {
    qel::CObject* made = nullptr;
    long err = build(made, tag, name, attrs);
    EXPECT_EQ(firstLine(err), "") << tag << " " << name;
    return dynamic_cast<T*>(made);
  }
  qel::CObject* root() const { return shared.get(); }

private:
  void reg(char const* tag, qel::CObject::TCreate create, void (*registerHandlers)(qel::CObjectHandlers&), int slot) {
    registerHandlers(handlers[slot]);
    EXPECT_EQ(qel::CObject::registerCreator(qel::CString(tag), create, &handlers[slot]), 0);
  }

  SharedRoot shared;
  qel::CObjectHandlers handlers[5];
};

// A description of doubles with one range per component and, optionally, converters.
inline void setRange(qel::CAudioParamInfo& info, std::vector<std::pair<double, double>> const& ranges) {
  info.MinValues.clear();
  info.MaxValues.clear();
  for (auto const& r : ranges) {
    info.MinValues.add(r.first);
    info.MaxValues.add(r.second);
  }
}

inline std::vector<unsigned char> bytesOf(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

// Little-endian pieces of expected records.
inline void putInt(std::vector<unsigned char>& b, int v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<unsigned char>(static_cast<unsigned>(v) >> (8 * i)));
}
inline void putDouble(std::vector<unsigned char>& b, double v) {
  unsigned long long bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i)
    b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}
inline void putString(std::vector<unsigned char>& b, char const* s) {
  int n = int(std::strlen(s));
  putInt(b, n);
  b.insert(b.end(), s, s + n);
}

} // namespace qeltest
