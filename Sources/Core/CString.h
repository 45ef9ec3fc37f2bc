#pragma once
// The framework's string: 8-bit characters (narrow) or 32-bit code points (wide), switching from
// narrow to wide by itself when wider text arrives. Short texts live inside the object; longer
// ones in a block of the pooled allocator. Nothing here depends on the process locale.

#include <cstdint>
#include <cstring>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CMemoryBlockPoolAllocator.h"

// The start-up order of string constants with static storage. A constant is made right after the
// memory pools and destroyed right before them, so it lives through the whole start-up and
// shut-down of the library (the registries, the application-data stores, the shared tree and the
// start-up object all come later and go earlier), whether its text fits inline or takes a pooled
// block. Every string constant of static storage is declared with it, at namespace scope (a
// constant inside a function would be made at its first use and destroyed before shut-down):
//
//   CString const kFullName QEL_CONSTANT_ORDER("full-name");
#define QEL_CONSTANT_ORDER __attribute__((init_priority(102)))

namespace qel {

class CString;

template <class Alloc, int InlineBytes, class Derived>
class CStringBase {
public:
  using Allocator = Alloc;
  static constexpr int kInlineBytes = InlineBytes;

  // Storage and assignment
  constexpr CStringBase() noexcept : m_data(m_inline), m_inline{}, m_wide(0) {}
  // A text that fits the inline room is copied there at compile time for constants, so string
  // constants of static storage are ready before any code of the library runs.
  constexpr CStringBase(char const* text) : m_data(m_inline), m_inline{}, m_wide(0) {
    int n = 0;
    while (text[n] != 0)
      ++n;
    if (n + 1 <= InlineBytes) {
      for (int i = 0; i <= n; ++i)
        m_inline[i] = static_cast<unsigned char>(text[i]);
      m_length = n;
    } else {
      initLongText(text, n);
    }
  }
  CStringBase(CStringBase const& other);
  ~CStringBase();
  CStringBase& operator=(CStringBase const& other);
  // Becomes a copy of the other text, its width included, through the allocator's try: false, the
  // string as it was, where the block is refused. What a thread that may not throw copies with.
  [[nodiscard]] bool tryAssign(CStringBase const& other);

  void assign(char const* bytes, int count);
  void setLength(int length, bool keep);
  void setLengthInitASCII(int length);
  void setLengthInitWideChar(int length);
  void forceWideCharNoCheck();
  void findZeroAndShrink();
  void clear() { setLength(0, false); }
  // Exchanges the texts without asking for a block: a copy made ready aside takes a string's place
  // in a step that cannot be refused.
  void swapWith(CStringBase& other) noexcept;
  bool isEmpty() const { return m_length == 0; }
  uint32_t operator[](int index) const { return charAt(index); }

  int getLength() const { return m_length; }
  bool isWide() const { return m_wide != 0; }
  bool isInline() const { return m_data == static_cast<void const*>(m_inline); }
  // Size of the heap block; meaningless while the text is inline.
  int getCapacity() const { return m_capacity; }
  // Raw text of a narrow string (bytes) or a wide one (code points), always terminated.
  char const* getDataASCII() const { return static_cast<char const*>(m_data); }
  unsigned char const* getBytes() const { return static_cast<unsigned char const*>(m_data); }
  wchar_t const* getDataWide() const { return static_cast<wchar_t const*>(m_data); }

  // Appending and concatenation
  void append(CStringBase const& other);
  void append(char const* text);
  CStringBase& operator+=(char c);
  CStringBase& operator+=(int codePoint);
  CStringBase& operator+=(CStringBase const& other) {
    append(other);
    return *this;
  }
  CStringBase& operator+=(char const* text) {
    append(text);
    return *this;
  }
  Derived operator+(char const* text) const;
  Derived operator+(CStringBase const& other) const;

  // Comparison: only the sign of the result carries meaning.
  int compare(CStringBase const& other) const;
  int compare(char const* text) const;
  bool operator==(char const* text) const { return compare(text) == 0; }
  bool operator!=(char const* text) const { return compare(text) != 0; }
  bool operator==(CStringBase const& other) const { return compare(other) == 0; }
  bool operator!=(CStringBase const& other) const { return compare(other) != 0; }
  bool operator<(CStringBase const& other) const { return compare(other) < 0; }
  bool isBeginningEqual(char const* prefix) const;
  bool isBeginningEqual(wchar_t const* prefix) const;

  // Search: an index, or -1.
  int find(char const* needle, int start = 0) const;
  int find(CStringBase const& needle, int start = 0) const;
  int findInner(char const* needle, int count, int start) const;
  int findInner(wchar_t const* needle, int count, int start) const;
  int rfind(CStringBase const& needle, int start = -1) const;
  int rfindInner(unsigned char const* needle, int count, int start) const;
  int rfindInner(wchar_t const* needle, int count, int start) const;
  int findChar(char c, int start = 0) const;
  int rfindChar(char c, int start = -1) const;

  // Editing and matching
  Derived substr(int start, int count = -1) const;
  void replace(int start, int count, char const* replacement);
  void replace(int start, int count, CStringBase const& replacement);
  void replace(int start, int count, CString const& replacement);
  void replace(CStringBase const& what, CStringBase const& replacement);
  void replace(char const* what, char const* replacement);
  Derived trim() const;
  Derived tolower() const;
  bool doPatternMatch(CStringBase const& pattern, int t = 0, int p = 0) const;

  // Parsing: `valid` (may be null) receives whether the whole text was valid.
  template <class Char>
  static int stoiInner(Char const* text, bool* valid);
  template <class Char>
  static double stofInner(Char const* text, bool* valid);
  int getInt(int defaultValue, bool* valid = nullptr) const;
  double getDouble(double defaultValue, bool* valid = nullptr) const;
  bool getBool(bool defaultValue, bool* valid = nullptr) const;

  // Formatting: each returns a new narrow string.
  template <class Int>
  static Derived itos(Int value, int minChars = 0, int base = 10);
  static Derived convertIntToStringDec(long long scaled, int decimals);
  static Derived ftos(double value, int decimals);

  // UTF-8 and 8-bit text
  void assignUTF8(unsigned char const* bytes);
  void assignUTF8(char const* bytes) { assignUTF8(reinterpret_cast<unsigned char const*>(bytes)); }
  Derived convertToASCII() const;

  static Derived const EmptyString;

protected:
  uint32_t charAt(int index) const {
    return m_wide ? uint32_t(static_cast<wchar_t const*>(m_data)[index]) : static_cast<unsigned char const*>(m_data)[index];
  }
  unsigned char* bytes() { return static_cast<unsigned char*>(m_data); }
  wchar_t* wide() { return static_cast<wchar_t*>(m_data); }
  int room() const { return isInline() ? InlineBytes : m_capacity; }
  // Takes storage for a new string of known width and length (inline, or heap with slack).
  void initStorage(int length, bool wideText);
  void initLongText(char const* text, int length);
  void widen();
  void freeHeap();

  void* m_data;
  int32_t m_capacity = 0;
  int32_t m_length = 0;
  alignas(4) unsigned char m_inline[InlineBytes];
  uint8_t m_wide;
};

class CString : public CStringBase<CQelMemAllocator, 27, CString> {
public:
  using Base = CStringBase<CQelMemAllocator, 27, CString>;
  using Base::Base;
  constexpr CString() noexcept : Base() {}
  CString(CString const& other) : Base(other) {}
  CString(Base const& other) : Base(other) {}
  ~CString() = default;
  CString& operator=(CString const& other) {
    Base::operator=(other);
    return *this;
  }
  CString& operator=(char const* text) {
    assign(text, int(std::strlen(text)));
    return *this;
  }

  void split(CStructArray<CString, 32>& out, int separator, bool skipEmpty) const;
  void join(CStructArray<CString, 32> const& parts, int separator);
  CString substArgs(CArray<CString const*, 32> const& args) const;
  CBuffer<unsigned char, 48, CQelMemAllocator> convertToUTF8() const;
  CBuffer<unsigned char, 48, CQelMemAllocator> convertToUTF8Path() const;

private:
  CBuffer<unsigned char, 48, CQelMemAllocator> encodeUTF8(bool path) const;
};

// A narrow string made from the byte text, with the string appended.
CString operator+(char const* left, CString const& right);

// The value of a hexadecimal digit ("0" to "9", "A" to "F", "a" to "f"), or -1.
inline int hexDigitValue(uint32_t c) {
  if (c >= '0' && c <= '9')
    return int(c - '0');
  if (c >= 'A' && c <= 'F')
    return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f')
    return int(c - 'a' + 10);
  return -1;
}

// Decodes one UTF-8 character from a byte range: 0 at the end, at a zero byte and when the last
// sequence is cut short (then nothing is consumed).
uint32_t readCharUTF8(unsigned char const*& position, int& remaining);
// Decodes one UTF-8 character from zero-terminated bytes: 0 at the terminator.
uint32_t readCharUTF8(unsigned char const*& position);

template <>
CString const CStringBase<CQelMemAllocator, 27, CString>::EmptyString;
extern template class CStringBase<CQelMemAllocator, 27, CString>;

// The decimal text of a number, as error messages quote counts, sizes and positions.
CString dec(long long value);

// A number rounded to the nearest integer, halves away from zero, as numbers that become counts,
// indices or fixed decimals are rounded; values beyond the integer type saturate and NaN gives 0,
// so that a stray value never converts out of range.
long long roundHalfAway(double value);
int32_t roundHalfAwayToInt32(double value);

} // namespace qel
