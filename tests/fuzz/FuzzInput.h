#pragma once
// What the object-tree targets share: their input read as bytes and zero-ended texts, and the
// classes they register, with handler tables that live as long as the program.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qelfuzz {

// The input read from the front; past its end every byte reads as zero and every text as empty.
class Input {
public:
  Input(uint8_t const* data, size_t size) : Data(data), Size(size) {}
  bool atEnd() const { return Position >= Size; }
  int byte() { return Position < Size ? Data[Position++] : 0; }
  // The bytes up to the next zero byte (which is passed over), of which the first 96 are kept.
  qel::CString text() {
    std::string out;
    while (Position < Size && Data[Position] != 0) {
      if (out.size() < 96)
        out.push_back(char(Data[Position]));
      ++Position;
    }
    ++Position;
    qel::CString s;
    s.assign(out.data(), int(out.size()));
    return s;
  }

private:
  uint8_t const* Data;
  size_t Size;
  size_t Position = 0;
};

// Registered classes; a program keeps one of these for its whole life.
class ClassTables {
public:
  static constexpr int kMaxClasses = 8;
  void add(char const* tag, qel::CObject::TCreate create, qel::CObject::TRegisterHandlers registration) {
    qel::CObjectHandlers& handlers = tables[used++];
    registration(handlers);
    qel::isError(qel::CObject::registerCreator(qel::CString(tag), create, &handlers));
  }

private:
  qel::CObjectHandlers tables[kMaxClasses];
  int used = 0;
};

} // namespace qelfuzz
