/*
 * Implements a string that holds its characters either as single bytes (0 to 255) or as wchar_t,
 * in an inline area or in a block from the allocator. A narrow string is widened in place when a
 * character above 255 or a wide text is added, and assigning a narrow text makes it narrow again.
 * Most edits call setLength for room and terminator and then fill in the characters, so the length
 * is set before the contents. Searches and comparisons work on character values and therefore
 * accept a mix of both forms. Sizes of wide text count four bytes per character throughout.
 */
#include "Core/CString.h"

#include <cwchar>
#include <new>
#include <utility>

namespace qel {

namespace {

// Bytes for the characters and their terminator. Six characters need 7 bytes narrow and 28 wide,
// so an inline area of 27 bytes holds up to 26 narrow or 5 wide characters.
inline int narrowNeed(int length) { return length + 1; }
inline int wideNeed(int length) { return (length + 1) * 4; }
// Spare bytes added to a new block, worth eight characters in either form, so that short appends
// after it need no new block.
constexpr int kNarrowSlack = 8;
constexpr int kWideSlack = 32;

// A string's storage block. A block the pooled allocator refuses (a system without memory) ends
// the operation with std::bad_alloc, as a framework object's refused block does, with the string
// as it was: a text is never written through a null block. The caller that can drop its work
// catches it (a host's load, at the VST 3 boundary).
template <class Alloc>
void* takeBlock(unsigned size) {
  return Alloc::allocmem(size);
}

// The block moved to a new size, its contents kept; the old block stays valid when refused.
template <class Alloc>
void* regrowBlock(void* old, unsigned size) {
  return Alloc::reallocmem(old, size);
}

inline int sign(int v) { return (v > 0) - (v < 0); }

// Compares two texts character by character (-1, 0 or 1), each read through its own accessor up
// to its terminating 0.
template <class ReadA, class ReadB>
int compareCharacters(ReadA readA, ReadB readB) {
  for (int i = 0;; ++i) {
    uint32_t const a = readA(i);
    uint32_t const b = readB(i);
    // The terminator takes part in the comparison: "ab" sorts before "abc" because 0 is less than
    // 'c'.
    if (a != b)
      return a < b ? -1 : 1;
    if (a == 0)
      return 0;
  }
}

inline bool isBlank(uint32_t c) { return c == 32 || c == 9 || c == 10 || c == 13; }

// Lower case of A to Z only: the same result in every locale.
inline uint32_t lowerASCII(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

} // namespace

#define QEL_STRING_TEMPLATE template <class Alloc, int InlineBytes, class Derived>
#define QEL_STRING CStringBase<Alloc, InlineBytes, Derived>

template <>
CString const CStringBase<CQelMemAllocator, 27, CString>::EmptyString QEL_CONSTANT_ORDER{};

// ---------------------------------------------------------------------------------------------
// Storage

QEL_STRING_TEMPLATE
void QEL_STRING::initStorage(int length, bool wideText) {
  // Meant for a string that owns no heap block, since m_data is overwritten without being freed.
  // The characters and the terminator are left for the caller to write.
  int need = wideText ? wideNeed(length) : narrowNeed(length);
  if (need <= InlineBytes) {
    m_data = m_inline;
  } else {
    int const capacity = need + (wideText ? kWideSlack : kNarrowSlack);
    m_data = takeBlock<Alloc>(unsigned(capacity));
    m_capacity = capacity;
  }
  m_wide = wideText ? 1 : 0;
  m_length = length;
}

QEL_STRING_TEMPLATE
void QEL_STRING::initLongText(char const* text, int length) {
  initStorage(length, false);
  // Copies the terminator along with the text, so text[length] must be readable and zero.
  std::memcpy(m_data, text, size_t(length) + 1);
}

QEL_STRING_TEMPLATE
QEL_STRING::CStringBase(CStringBase const& other) : m_data(m_inline), m_inline{}, m_wide(0) {
  // The initialisers have already made this an inline narrow string, because tryAssign asks for
  // the room and may free an earlier block.
  if (!tryAssign(other))
    throw std::bad_alloc(); // nothing taken: the inline room holds no block
}

QEL_STRING_TEMPLATE
bool QEL_STRING::tryAssign(CStringBase const& other) {
  if (&other == this)
    return true;
  bool const wideText = other.isWide();
  int const need = wideText ? wideNeed(other.m_length) : narrowNeed(other.m_length);
  // The new block first: where it is refused, the old text stays.
  if (need > room()) {
    int const capacity = need + (wideText ? kWideSlack : kNarrowSlack);
    void* block = Alloc::tryAllocmem(unsigned(capacity));
    if (block == nullptr)
      return false;
    freeHeap();
    m_data = block;
    m_capacity = capacity;
  }
  // need counts the terminator, so it is copied with the characters and not written separately.
  std::memcpy(m_data, other.m_data, size_t(need));
  m_wide = wideText ? 1 : 0;
  m_length = other.m_length;
  return true;
}

QEL_STRING_TEMPLATE
QEL_STRING::~CStringBase() { freeHeap(); }

QEL_STRING_TEMPLATE
void QEL_STRING::freeHeap() {
  if (!isInline())
    Alloc::freemem(m_data);
}

QEL_STRING_TEMPLATE
QEL_STRING& QEL_STRING::operator=(CStringBase const& other) {
  if (&other == this)
    return *this;
  if (!other.isWide()) {
    assign(other.getDataASCII(), other.m_length);
    return *this;
  }
  if (!isWide()) {
    // Emptied before widening, so that no old characters are converted and room for just the
    // terminator is enough; the next setLength finds the real room.
    setLength(0, false);
    widen();
  }
  setLength(other.m_length, false);
  std::memcpy(m_data, other.m_data, size_t(other.m_length) * 4);
  return *this;
}

QEL_STRING_TEMPLATE
void QEL_STRING::swapWith(CStringBase& other) noexcept {
  if (&other == this)
    return;
  // A text held inline moves with the inline bytes; a heap block only changes hands.
  bool const inlineHere = isInline();
  bool const inlineThere = other.isInline();
  unsigned char kept[InlineBytes];
  std::memcpy(kept, m_inline, sizeof(kept));
  std::memcpy(m_inline, other.m_inline, sizeof(kept));
  std::memcpy(other.m_inline, kept, sizeof(kept));
  void* const data = m_data;
  // A pointer to inline text cannot change hands, because it would lead into the other object. It
  // is set to the own inline area, whose bytes were exchanged above; only a heap pointer is passed
  // on.
  m_data = inlineThere ? static_cast<void*>(m_inline) : other.m_data;
  other.m_data = inlineHere ? static_cast<void*>(other.m_inline) : data;
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_length, other.m_length);
  std::swap(m_wide, other.m_wide);
}

QEL_STRING_TEMPLATE
void QEL_STRING::assign(char const* text, int count) {
  // Goes back to narrow in the same storage: room is counted in bytes, so a block taken for wide
  // text stays usable.
  if (isWide()) {
    setLength(0, false);
    m_wide = 0;
  }
  int need = narrowNeed(count);
  if (need > room()) {
    int const capacity = count + 1 + kNarrowSlack;
    void* block = takeBlock<Alloc>(unsigned(capacity));
    // The old block is freed before the copy, so text must not point into this string. It need not
    // be terminated, as exactly count bytes are read.
    freeHeap();
    m_data = block;
    m_capacity = capacity;
  }
  m_length = count;
  std::memcpy(m_data, text, size_t(count));
  bytes()[count] = 0;
}

// Makes room for length characters, sets the length and writes the terminator. Characters beyond
// the old length are not initialised, and without keep the old ones may be lost when the block
// changes. For example, a narrow inline text of 20 characters extended to 30 needs 31 bytes, more
// than the 27 inline, and moves to a block of 39. Shrinking keeps the storage.
QEL_STRING_TEMPLATE
void QEL_STRING::setLength(int length, bool keep) {
  int need = isWide() ? wideNeed(length) : narrowNeed(length);
  if (need > room()) {
    int size = need + (isWide() ? kWideSlack : kNarrowSlack);
    void* block;
    // Inline bytes are part of the object and cannot be handed to the reallocator, so they are
    // copied into a new block.
    if (isInline()) {
      block = takeBlock<Alloc>(unsigned(size));
      if (keep)
        std::memcpy(block, m_data, size_t(isWide() ? wideNeed(m_length) : narrowNeed(m_length)));
    } else if (keep) {
      block = regrowBlock<Alloc>(m_data, unsigned(size));
    } else {
      // The new block is taken before the old one is freed, so a refused allocation leaves the
      // string intact.
      block = takeBlock<Alloc>(unsigned(size));
      Alloc::freemem(m_data);
    }
    m_data = block;
    m_capacity = size;
  }
  m_length = length;
  if (isWide())
    wide()[length] = 0;
  else
    bytes()[length] = 0;
}

QEL_STRING_TEMPLATE
void QEL_STRING::setLengthInitASCII(int length) { initStorage(length, false); }

QEL_STRING_TEMPLATE
void QEL_STRING::setLengthInitWideChar(int length) { initStorage(length, true); }

// Converts a narrow string to wide form without changing its length. It must not run on a string
// that is already wide, whose bytes it would take for single characters.
QEL_STRING_TEMPLATE
void QEL_STRING::widen() {
  int need = wideNeed(m_length);
  if (isInline()) {
    if (need > InlineBytes) {
      void* block = takeBlock<Alloc>(unsigned(need));
      std::memcpy(block, m_inline, size_t(narrowNeed(m_length)));
      m_data = block;
      m_capacity = need;
    }
  } else if (m_capacity < need) {
    m_data = regrowBlock<Alloc>(m_data, unsigned(need));
    m_capacity = need;
  }
  // Widen from the last character (the terminator) to the first, inside the one buffer.
  unsigned char const* narrow = bytes();
  wchar_t* out = wide();
  // The order matters because both forms share the storage: going upwards, the first wide
  // character would cover narrow bytes 1 to 3 before they were read.
  for (int i = m_length; i >= 0; --i)
    out[i] = wchar_t(narrow[i]);
  m_wide = 1;
}

// Makes no test of the current form, so the caller must know that the string is still narrow.
QEL_STRING_TEMPLATE
void QEL_STRING::forceWideCharNoCheck() { widen(); }

QEL_STRING_TEMPLATE
void QEL_STRING::findZeroAndShrink() {
  for (int i = 0; i < m_length; ++i) {
    if (charAt(i) == 0) {
      // The zero that was found serves as the terminator, so nothing has to be written.
      m_length = i;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Appending

QEL_STRING_TEMPLATE
void QEL_STRING::append(CStringBase const& other) {
  if (!isWide() && other.isWide())
    widen();
  int n = m_length;
  // Both lengths are taken before setLength changes them, and other's storage is looked up again
  // afterwards, so a string can be appended to itself.
  int m = other.m_length;
  setLength(n + m, true);
  if (isWide()) {
    wchar_t* out = wide() + n;
    for (int i = 0; i < m; ++i)
      out[i] = wchar_t(other.charAt(i));
  } else {
    std::memcpy(bytes() + n, other.m_data, size_t(m));
  }
}

QEL_STRING_TEMPLATE
void QEL_STRING::append(char const* text) {
  int n = m_length;
  int m = int(std::strlen(text));
  // May move or free the storage, so text must not point into this string.
  setLength(n + m, true);
  if (isWide()) {
    wchar_t* out = wide() + n;
    // The cast keeps bytes from 128 up positive, so E9 becomes U+00E9 and not a negative
    // character.
    for (int i = 0; i < m; ++i)
      out[i] = wchar_t(static_cast<unsigned char>(text[i]));
  } else {
    std::memcpy(bytes() + n, text, size_t(m));
  }
}

QEL_STRING_TEMPLATE
QEL_STRING& QEL_STRING::operator+=(char c) {
  int n = m_length;
  setLength(n + 1, true);
  if (isWide())
    wide()[n] = wchar_t(static_cast<unsigned char>(c));
  else
    bytes()[n] = static_cast<unsigned char>(c);
  return *this;
}

QEL_STRING_TEMPLATE
QEL_STRING& QEL_STRING::operator+=(int codePoint) {
  uint32_t cp = uint32_t(codePoint);
  // Values up to 255 fit a single byte; U+0100 is the first that converts the whole string to wide
  // form.
  if (!isWide() && cp > 255)
    widen();
  int n = m_length;
  setLength(n + 1, true);
  if (isWide())
    wide()[n] = wchar_t(cp);
  else
    bytes()[n] = static_cast<unsigned char>(cp);
  return *this;
}

QEL_STRING_TEMPLATE
Derived QEL_STRING::operator+(char const* text) const {
  Derived result(*this);
  result.append(text);
  return result;
}

QEL_STRING_TEMPLATE
Derived QEL_STRING::operator+(CStringBase const& other) const {
  Derived result(*this);
  result.append(other);
  return result;
}

CString operator+(char const* left, CString const& right) {
  CString result(left);
  result.append(right);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Comparison

QEL_STRING_TEMPLATE
int QEL_STRING::compare(CStringBase const& other) const {
  // Reduced to -1, 0 or 1, while the wide comparison below returns what the library gives, so
  // callers should use only the sign of the result.
  if (!isWide() && !other.isWide())
    return sign(std::strcmp(getDataASCII(), other.getDataASCII()));
  if (isWide() && other.isWide())
    return std::wcscmp(getDataWide(), other.getDataWide());
  return compareCharacters([this](int i) { return charAt(i); }, [&other](int i) { return other.charAt(i); });
}

QEL_STRING_TEMPLATE
int QEL_STRING::compare(char const* text) const {
  if (!isWide())
    return sign(std::strcmp(getDataASCII(), text));
  unsigned char const* t = reinterpret_cast<unsigned char const*>(text);
  return compareCharacters([this](int i) { return charAt(i); }, [t](int i) { return uint32_t(t[i]); });
}

QEL_STRING_TEMPLATE
bool QEL_STRING::isBeginningEqual(char const* prefix) const {
  unsigned char const* p = reinterpret_cast<unsigned char const*>(prefix);
  // An empty prefix matches any string; a prefix longer than the string fails at the first index
  // past its end.
  for (int i = 0; p[i] != 0; ++i) {
    if (i >= m_length || charAt(i) != p[i])
      return false;
  }
  return true;
}

QEL_STRING_TEMPLATE
bool QEL_STRING::isBeginningEqual(wchar_t const* prefix) const {
  for (int i = 0; prefix[i] != 0; ++i) {
    if (i >= m_length || charAt(i) != uint32_t(prefix[i]))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Search

namespace {

template <class A, class B>
bool equalAt(A const* text, B const* needle, int count) {
  for (int i = 0; i < count; ++i) {
    if (uint32_t(text[i]) != uint32_t(needle[i]))
      return false;
  }
  return true;
}

template <class A, class B>
int findMixed(A const* text, int length, B const* needle, int count, int start) {
  // The last start tried is length - count: a needle of 2 in a text of 5 is tried up to index 3. A
  // needle longer than the text makes the bound negative and the loop does not run.
  for (int i = start; i <= length - count; ++i) {
    if (equalAt(text + i, needle, count))
      return i;
  }
  return -1;
}

template <class A, class B>
int rfindMixed(A const* text, int length, B const* needle, int count, int start) {
  if (count == 0)
    return -1;
  // start is the rightmost position a match may begin at. With -1, or where the needle would run
  // past the end, the search begins at the last place it fits: in a text of 10 with a needle of 3,
  // start 9 becomes 7.
  int candidate = (start != -1 && start + count <= length) ? start : length - count;
  for (int i = candidate; i >= 0; --i) {
    if (equalAt(text + i, needle, count))
      return i;
  }
  return -1;
}

// The first occurrence of the count bytes of needle in text from start on: the system library
// finds the candidates for the first byte. Reads no byte of the needle past its count.
int findBytes(unsigned char const* text, int length, unsigned char const* needle, int count, int start) {
  unsigned char const* at = text + start;
  unsigned char const* const last = text + (length - count);
  while (at <= last) {
    // The search stops at the last position where the whole needle still fits, so the comparison
    // after a hit stays inside the text. The first byte is read unconditionally, so count must be
    // at least 1; findInner makes sure of that.
    at = static_cast<unsigned char const*>(std::memchr(at, needle[0], size_t(last - at) + 1));
    if (!at)
      return -1;
    if (std::memcmp(at + 1, needle + 1, size_t(count - 1)) == 0)
      return int(at - text);
    ++at;
  }
  return -1;
}

} // namespace

QEL_STRING_TEMPLATE
int QEL_STRING::find(char const* needle, int start) const {
  return findInner(needle, int(std::strlen(needle)), start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::find(CStringBase const& needle, int start) const {
  if (needle.isWide())
    return findInner(needle.getDataWide(), needle.m_length, start);
  return findInner(needle.getDataASCII(), needle.m_length, start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::findInner(char const* needle, int count, int start) const {
  // An empty needle is reported as not found, unlike strstr, which would report a match at once.
  if (count == 0 || start >= m_length)
    return -1;
  // Exactly count characters of the needle are compared: it need not be terminated.
  if (!isWide())
    return count > m_length - start ? -1 : findBytes(getBytes(), m_length, reinterpret_cast<unsigned char const*>(needle), count, start);
  return findMixed(getDataWide(), m_length, reinterpret_cast<unsigned char const*>(needle), count, start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::findInner(wchar_t const* needle, int count, int start) const {
  if (count == 0 || start >= m_length)
    return -1;
  if (isWide())
    return findMixed(getDataWide(), m_length, needle, count, start);
  return findMixed(getBytes(), m_length, needle, count, start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::rfind(CStringBase const& needle, int start) const {
  if (needle.isWide())
    return rfindInner(needle.getDataWide(), needle.m_length, start);
  return rfindInner(needle.getBytes(), needle.m_length, start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::rfindInner(unsigned char const* needle, int count, int start) const {
  if (isWide())
    return rfindMixed(getDataWide(), m_length, needle, count, start);
  return rfindMixed(getBytes(), m_length, needle, count, start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::rfindInner(wchar_t const* needle, int count, int start) const {
  if (isWide())
    return rfindMixed(getDataWide(), m_length, needle, count, start);
  return rfindMixed(getBytes(), m_length, needle, count, start);
}

QEL_STRING_TEMPLATE
int QEL_STRING::findChar(char c, int start) const {
  if (start >= m_length)
    return -1;
  uint32_t value = static_cast<unsigned char>(c);
  for (int i = start; i < m_length; ++i) {
    if (charAt(i) == value)
      return i;
  }
  return -1;
}

QEL_STRING_TEMPLATE
int QEL_STRING::rfindChar(char c, int start) const {
  // A start of -1 or past the end means the last character. In an empty string this becomes -1 and
  // the loop does not run.
  if (start == -1 || start >= m_length)
    start = m_length - 1;
  uint32_t value = static_cast<unsigned char>(c);
  for (int i = start; i >= 0; --i) {
    if (charAt(i) == value)
      return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Editing

QEL_STRING_TEMPLATE
Derived QEL_STRING::substr(int start, int count) const {
  // A count of -1 means up to the end, and a count that is too long is cut: from "abcdef", start 4
  // and count 5 give "ef". A start past the end makes the count negative and yields an empty
  // string.
  if (count == -1 || start + count > m_length)
    count = m_length - start;
  Derived result;
  if (count < 1)
    return result;
  result.initStorage(count, isWide());
  if (isWide()) {
    std::memcpy(result.m_data, getDataWide() + start, size_t(count) * 4);
    result.wide()[count] = 0;
  } else {
    std::memcpy(result.m_data, getBytes() + start, size_t(count));
    result.bytes()[count] = 0;
  }
  return result;
}

// Mirrors the overload for strings below on purpose: the bytes are appended as they are, without
// making a string of them first.
QEL_STRING_TEMPLATE
void QEL_STRING::replace(int start, int count, char const* replacement) {
  // The tail is saved first, since cutting and appending overwrite it. For "a-b" with start 1,
  // count 1 and "++", the tail is "b", the string is cut to "a" and then grows to "a++b". A start
  // at or past the end simply appends.
  Derived tail = substr(start + count, -1);
  if (start < m_length)
    setLength(start, true);
  append(replacement);
  append(tail);
}

QEL_STRING_TEMPLATE
void QEL_STRING::replace(int start, int count, CStringBase const& replacement) {
  // replacement must be a different string from this one, which is cut before replacement is
  // appended.
  Derived tail = substr(start + count, -1);
  if (start < m_length)
    setLength(start, true);
  append(replacement);
  append(tail);
}

QEL_STRING_TEMPLATE
void QEL_STRING::replace(int start, int count, CString const& replacement) {
  replace(start, count, static_cast<CStringBase const&>(replacement));
}

QEL_STRING_TEMPLATE
void QEL_STRING::replace(CStringBase const& what, CStringBase const& replacement) {
  if (what.m_length == 0)
    return;
  int position = 0;
  for (;;) {
    int hit = what.isWide() ? findInner(what.getDataWide(), what.m_length, position)
                            : findInner(what.getDataASCII(), what.m_length, position);
    if (hit < 0)
      return;
    replace(hit, what.m_length, replacement);
    // Continues after the inserted text, so a replacement that contains the searched text is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa" and ends.
    position = hit + replacement.m_length;
  }
}

QEL_STRING_TEMPLATE
void QEL_STRING::replace(char const* what, char const* replacement) {
  replace(CStringBase(what), CStringBase(replacement));
}

QEL_STRING_TEMPLATE
Derived QEL_STRING::trim() const {
  int first = 0;
  while (first < m_length && isBlank(charAt(first)))
    ++first;
  // Besides returning early for a blank or empty text, this guarantees a character that is not
  // blank, so the backward loop below needs no lower bound.
  if (first == m_length)
    return Derived();
  int last = m_length - 1;
  while (isBlank(charAt(last)))
    --last;
  return substr(first, last - first + 1);
}

QEL_STRING_TEMPLATE
Derived QEL_STRING::tolower() const {
  // The copy has the same form and length as this string, so testing isWide() here also picks the
  // right accessor for the result.
  Derived result(*this);
  for (int i = 0; i < m_length; ++i) {
    if (isWide())
      result.wide()[i] = wchar_t(lowerASCII(charAt(i)));
    else
      result.bytes()[i] = static_cast<unsigned char>(lowerASCII(charAt(i)));
  }
  return result;
}

// Tells whether the text from t on matches the pattern from p on, right to the end of both. '?'
// stands for exactly one character and '*' for any run, also an empty one. For "abc" and "a*c",
// 'a' matches directly, the star passes over 'b', and the recursive call matches 'c' with both
// ends reached.
QEL_STRING_TEMPLATE
bool QEL_STRING::doPatternMatch(CStringBase const& pattern, int t, int p) const {
  int const patternLength = pattern.m_length;
  if (p >= patternLength)
    return t >= m_length;
  while (pattern.charAt(p) != '*') {
    if (t >= m_length)
      return false;
    uint32_t pc = pattern.charAt(p);
    if (pc != '?' && pc != charAt(t))
      return false;
    ++p;
    ++t;
    if (p >= patternLength)
      return t >= m_length;
  }
  // Several stars in a row mean the same as one; a star at the end of the pattern accepts whatever
  // text is left.
  while (p < patternLength && pattern.charAt(p) == '*')
    ++p;
  if (p >= patternLength)
    return true;
  uint32_t next = pattern.charAt(p);
  for (int candidate = t; candidate < m_length; ++candidate) {
    // Comparing the next pattern character first avoids a recursive call for candidates that would
    // fail at once. The first candidate is t itself, where the star covers nothing.
    if ((charAt(candidate) == next || next == '?') && doPatternMatch(pattern, candidate, p))
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Lists

void CString::split(CStructArray<CString, 32>& out, int separator, bool skipEmpty) const {
  // Splits at each separator. "a,,b," gives "a", "", "b" and "" when empty parts are kept, and "a"
  // and "b" when they are skipped. An empty text gives no parts in either case.
  out.clear();
  int position = 0;
  uint32_t sep = uint32_t(separator);
  while (position < m_length) {
    int hit = -1;
    for (int i = position; i < m_length; ++i) {
      if (charAt(i) == sep) {
        hit = i;
        break;
      }
    }
    if (hit < 0) {
      out.add(substr(position, -1));
      return;
    }
    if (hit > position)
      out.add(substr(position, hit - position));
    else if (!skipEmpty)
      out.add(EmptyString);
    position = hit + 1;
    // A separator at the very end would end the loop without its last, empty part, so that part is
    // added here.
    if (position == m_length && !skipEmpty)
      out.add(EmptyString);
  }
}

void CString::join(CStructArray<CString, 32> const& parts, int separator) {
  // Clears the text but keeps the current form, so a string that was wide stays wide. The
  // separator is a code point and can itself widen the string.
  setLength(0, false);
  for (int i = 0; i < parts.getCount(); ++i) {
    if (i > 0)
      *this += separator;
    append(parts[i]);
  }
}

// The member bodies are in this source file, so this line is what makes them available to the rest
// of the program; a string with another allocator or inline size would need an instantiation of
// its own.
template class CStringBase<CQelMemAllocator, 27, CString>;

} // namespace qel
