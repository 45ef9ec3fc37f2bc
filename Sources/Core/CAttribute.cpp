// Typed attribute values: assignment, text classification, conversions and their caches.

#include "Core/CAttribute.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

// Readers may fill caches in a const attribute, so every cached form follows one protocol: the
// value is stored relaxed, then its flag is set with release. A reader that sees the flag with
// acquire therefore also sees the value. Storing the flag first in a cache fill would let another
// reader take a value not yet written.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

// The string lives in a pool block, so it must end in destroyString; a plain delete would not
// match the allocation.
CString* newString(CString const& text) { return new (CQelMemAllocator::allocmem(sizeof(CString))) CString(text); }

void destroyString(CString* s) {
  s->~CString();
  CQelMemAllocator::freemem(s);
}

// A converter's answer: the value written to the destination of its type.
template <class T>
bool putConverted(void* destination, T const& value) {
  *static_cast<T*>(destination) = value;
  return true;
}

// A text's value when it reads as one (the reader says so through `valid`), else nothing written.
template <class T, class Reader>
bool putConvertedIfValid(void* destination, Reader read) {
  bool valid = false;
  T const value = read(valid);
  return valid && putConverted<T>(destination, value);
}

// Copies another attribute's cached form when its flag says it is valid.
template <class T>
void copyIfValid(bool valid, std::atomic<T>& to, std::atomic<T> const& from) {
  // A form without its flag leaves the old number in place, which does no harm because readCached
  // tests the flag before it looks at the number.
  if (valid)
    to.store(from.load(kRelaxed), kRelaxed);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conversion table

CAttribute::Converter const CAttribute::Converters[kTypeCount][kTypeCount] = {
    // bool
    {nullptr, &CAttribute::convertBoolToDouble, &CAttribute::convertBoolToInt, &CAttribute::convertBoolToString,
     nullptr, nullptr},
    // double
    {&CAttribute::convertDoubleToBool, nullptr, &CAttribute::convertDoubleToInt, &CAttribute::convertDoubleToString,
     nullptr, nullptr},
    // int
    {&CAttribute::convertIntToBool, &CAttribute::convertIntToDouble, nullptr, &CAttribute::convertIntToString,
     nullptr, nullptr},
    // string
    {&CAttribute::convertStringToBool, &CAttribute::convertStringToDouble, &CAttribute::convertStringToInt, nullptr,
     nullptr, nullptr},
    // pointer
    {&CAttribute::convertPointerToBool, &CAttribute::convertPointerToDouble, &CAttribute::convertPointerToInt,
     &CAttribute::convertPointerToString, nullptr, nullptr},
    // undefined
    {&CAttribute::convertUndefToBool, &CAttribute::convertUndefToDouble, &CAttribute::convertUndefToInt,
     &CAttribute::convertUndefToString, nullptr, nullptr},
};

// Bool and double never convert into each other.
bool CAttribute::convertBoolToDouble(void*) const { return false; }
bool CAttribute::convertBoolToInt(void* destination) const {
  return putConverted<int>(destination, boolValue.load(kRelaxed) ? 1 : 0);
}
// These are the exact spellings assignOptimal recognises, so the text of a bool assigned back
// gives a bool again.
bool CAttribute::convertBoolToString(void* destination) const {
  return putConverted<CString>(destination, boolValue.load(kRelaxed) ? "true" : "false");
}

bool CAttribute::convertDoubleToBool(void*) const { return false; }
// Rounded half away from zero and taken as a 32-bit int (wrapping); NaN and values beyond the
// 64-bit range have no int form.
bool CAttribute::convertDoubleToInt(void* destination) const {
  // Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
  double const r = std::round(doubleValue.load(kRelaxed));
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The upper bound is excluded because 2^63 itself does not fit a long long.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    return false;
  // Going through unsigned types keeps the low 32 bits: 4294967301.0 becomes 5 and 3000000000.0
  // becomes -1294967296.
  return putConverted<int>(destination, int(uint32_t(uint64_t(static_cast<long long>(r)))));
}
// Fixed point with exactly four decimals.
bool CAttribute::convertDoubleToString(void* destination) const {
  // 1.5 gives "1.5000". Assigning that text back does not restore a double, since assignOptimal
  // has no case for one and keeps it as text.
  return putConverted<CString>(destination, CString::ftos(doubleValue.load(kRelaxed), 4));
}

bool CAttribute::convertIntToBool(void* destination) const {
  return putConverted<bool>(destination, intValue.load(kRelaxed) != 0);
}
bool CAttribute::convertIntToDouble(void* destination) const {
  return putConverted<double>(destination, double(intValue.load(kRelaxed)));
}
bool CAttribute::convertIntToString(void* destination) const {
  return putConverted<CString>(destination, CString::itos<int>(intValue.load(kRelaxed), 0, 10));
}

bool CAttribute::convertStringToBool(void* destination) const {
  // Dereferenced without a test: the assignments put the text object in place before they set
  // TypeString.
  CString const& text = *ownedText();
  return putConvertedIfValid<bool>(destination, [&text](bool& valid) { return text.getBool(false, &valid); });
}
bool CAttribute::convertStringToDouble(void* destination) const {
  CString const& text = *ownedText();
  return putConvertedIfValid<double>(destination, [&text](bool& valid) { return text.getDouble(0.0, &valid); });
}
bool CAttribute::convertStringToInt(void* destination) const {
  CString const& text = *ownedText();
  return putConvertedIfValid<int>(destination, [&text](bool& valid) { return text.getInt(0, &valid); });
}

bool CAttribute::convertPointerToBool(void*) const { return false; }
bool CAttribute::convertPointerToDouble(void*) const { return false; }
bool CAttribute::convertPointerToInt(void*) const { return false; }
// This has to keep failing. The pointer itself occupies textOrPointer, the slot where installText
// would put a cached text; with a non-null pointer there, the exchange would fail and the pointer
// would be returned as if it were a CString.
bool CAttribute::convertPointerToString(void*) const { return false; }

// Undefined converts successfully, so a reader gets false, zero or the empty text here and not the
// default it passed.
bool CAttribute::convertUndefToBool(void* destination) const { return putConverted<bool>(destination, false); }
bool CAttribute::convertUndefToDouble(void* destination) const { return putConverted<double>(destination, 0.0); }
bool CAttribute::convertUndefToInt(void* destination) const { return putConverted<int>(destination, 0); }
bool CAttribute::convertUndefToString(void* destination) const { return putConverted<CString>(destination, CString()); }

bool CAttribute::convert(Type wanted, void* destination) const {
  // The row is the type held and the column the type wanted, so the table must follow the order of
  // the type constants. A null entry means there is no conversion and counts as a failure.
  Converter const converter = Converters[type][wanted];
  return converter && (this->*converter)(destination);
}

// ---------------------------------------------------------------------------------------------
// Storage

void CAttribute::deleteString() {
  // textOrPointer holds either an owned string or a foreign pointer, and HasText alone tells them
  // apart; without this test a foreign pointer would be destroyed as a string. The flag is not
  // cleared here, so the caller has to replace the flags afterwards.
  if (!(flags.load(kRelaxed) & HasText))
    return;
  if (CString* text = ownedText()) {
    textOrPointer.store(nullptr, kRelaxed);
    destroyString(text);
  }
}

void CAttribute::freeText() {
  deleteString();
  // Also forgets a foreign pointer, which deleteString leaves alone. The slot must end up null
  // because installText only fills a null slot.
  textOrPointer.store(nullptr, kRelaxed);
}

void CAttribute::beginAssign(Type newType, uint8_t typeFlag) {
  // Must come before the flags change, since it reads the old HasText to know whether there is a
  // string to destroy.
  freeText();
  type = newType;
  // Only the link flags survive; dropping the rest invalidates every form cached from the old
  // value.
  flags.store(uint8_t((flags.load(kRelaxed) & kLinkFlags) | typeFlag), kRelease);
}

// An owned string object is reused, so a reference obtained from getString stays valid here and
// shows the new text. The flags must still describe the old value when this runs.
void CAttribute::storeText(CString const& text) {
  if ((flags.load(kRelaxed) & HasText) && ownedText()) {
    *ownedText() = text;
  } else {
    // A pointer value in textOrPointer is not owned: it is simply replaced.
    textOrPointer.store(newString(text), kRelaxed);
  }
}

// ---------------------------------------------------------------------------------------------
// Assignment

CAttribute& CAttribute::operator=(int value) {
  beginAssign(TypeInt, ValidInt);
  intValue.store(value, kRelaxed);
  return *this;
}

CAttribute& CAttribute::operator=(double value) {
  beginAssign(TypeDouble, ValidDouble);
  doubleValue.store(value, kRelaxed);
  return *this;
}

CAttribute& CAttribute::operator=(char const* text) {
  // Text is classified, so assigning "12" makes an int and not a string.
  assignOptimal(CString(text));
  return *this;
}

void CAttribute::assignPointer(void* pointer) {
  beginAssign(TypePointer, ValidPointer);
  textOrPointer.store(pointer, kRelaxed);
}

void CAttribute::assignOptimal(CString const& text) {
  // 1. The plain decimal form of a 32-bit int: it parses and writes back character for character.
  bool valid = false;
  int const value = text.getInt(0, &valid);
  // Writing the number back guards against losing characters: "42" becomes an int, but "007" would
  // come back as "7" and so stays text.
  if (valid && CString::itos<int>(value, 0, 10).compare(text) == 0) {
    *this = value;
    return;
  }
  // 2. The empty text.
  if (text.isEmpty()) {
    // No value flag is set, so the first read of each form goes through the undefined converters.
    beginAssign(TypeUndefined, 0);
    return;
  }
  // 3. Exactly "true" or "false".
  bool const isTrue = text.compare("true") == 0;
  // Both comparisons are finished before beginAssign, which destroys the string that the parameter
  // refers to if it is this attribute's own text.
  if (isTrue || text.compare("false") == 0) {
    beginAssign(TypeBool, ValidBool);
    boolValue.store(isTrue ? 1 : 0, kRelaxed);
    return;
  }
  // 4. Anything else is text, copied into the owned string object when there is one.
  storeText(text);
  // Type and flags change only after storeText, which needs the old flags to decide between
  // reusing and replacing the slot.
  type = TypeString;
  flags.store(uint8_t((flags.load(kRelaxed) & kLinkFlags) | HasText), kRelease);
}

void CAttribute::assignPlainText(CString const& text) {
  assignOptimal(text);
  // Text such as "12", "true" or the empty text has become another type by now and is left
  // unmarked.
  if (type == TypeString)
    flags.fetch_or(PlainText, kRelease);
}

void CAttribute::assignValues(CAttribute const& other) {
  // Without this, freeText would destroy a cached text of the very attribute being copied.
  if (this == &other)
    return;
  // One snapshot decides what is copied. A form that another reader caches in the source later is
  // left out, and this attribute converts it itself when asked.
  uint8_t const otherFlags = other.flags.load(kAcquire);
  // Value flags come from the source, link flags stay this attribute's own. The result is held
  // back until the end because storeText and freeText still need the old flags.
  uint8_t const newFlags = uint8_t((otherFlags & kValueFlags) | (flags.load(kRelaxed) & kLinkFlags));
  if (other.type == TypeString) {
    storeText(*other.ownedText());
  } else {
    freeText();
    if (otherFlags & ValidPointer)
      textOrPointer.store(other.textOrPointer.load(kRelaxed), kRelaxed);
  }
  copyIfValid(otherFlags & ValidBool, boolValue, other.boolValue);
  copyIfValid(otherFlags & ValidDouble, doubleValue, other.doubleValue);
  copyIfValid(otherFlags & ValidInt, intValue, other.intValue);
  type = other.type;
  // A cached text of a non-string is not copied.
  flags.store(other.type == TypeString ? newFlags : uint8_t(newFlags & ~HasText), kRelease);
}

// For an attribute that holds nothing yet: no old text is freed, so one already present would
// leak, and no link flags are kept. The slot must already be null, as it is not written for a
// source that is neither string nor pointer.
void CAttribute::assignValuesInit(CAttribute const& other) {
  uint8_t otherFlags = uint8_t(other.flags.load(kAcquire) & kValueFlags);
  if (other.type == TypeString)
    textOrPointer.store(newString(*other.ownedText()), kRelaxed);
  else if (otherFlags & ValidPointer)
    textOrPointer.store(other.textOrPointer.load(kRelaxed), kRelaxed);
  else
    otherFlags = uint8_t(otherFlags & ~HasText);
  copyIfValid(otherFlags & ValidBool, boolValue, other.boolValue);
  copyIfValid(otherFlags & ValidDouble, doubleValue, other.doubleValue);
  copyIfValid(otherFlags & ValidInt, intValue, other.intValue);
  type = other.type;
  flags.store(otherFlags, kRelease);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// A value read through its cache: the cached one while its flag is set, else converted (the default
// when it has no such form) and cached first, then published by the flag.
template <class T, class Stored, class Convert>
T readCached(std::atomic<uint8_t>& flags, uint8_t valid, std::atomic<Stored>& cache, T defaultValue, Convert convert) {
  if (flags.load(kAcquire) & valid)
    return T(cache.load(kRelaxed));
  T value{};
  // A failure is not cached, so each caller gets its own default and the conversion is tried again
  // on the next read.
  if (!convert(value))
    return defaultValue;
  // Two readers may both get here; they convert the same value and store the same result, so the
  // second store changes nothing.
  cache.store(Stored(value), kRelaxed);
  flags.fetch_or(valid, kRelease);
  return value;
}

} // namespace

bool CAttribute::getBool(bool defaultValue) const {
  // An attribute holding 42 converts to true on the first call and stores 1; later calls read that
  // 1 until the next assignment. One holding 1.5 has no bool form and gives the default each time.
  return readCached<bool>(flags, ValidBool, boolValue, defaultValue, [this](bool& v) { return convert(TypeBool, &v); });
}

int CAttribute::getInt(int defaultValue) const {
  return readCached<int>(flags, ValidInt, intValue, defaultValue, [this](int& v) { return convert(TypeInt, &v); });
}

double CAttribute::getDouble(double defaultValue) const {
  return readCached<double>(flags, ValidDouble, doubleValue, defaultValue,
                            [this](double& v) { return convert(TypeDouble, &v); });
}

// The reference points into the attribute and ends when an assignment frees the text, even a text
// that was only cached from a number. A pointer attribute yields the shared empty string.
CString const& CAttribute::getString() const {
  if (flags.load(kAcquire) & HasText)
    return *ownedText();
  CString text;
  if (!convert(TypeString, &text))
    return CString::EmptyString;
  return installText(text);
}

// Publishes a new string object holding the text unless another reader got there first.
CString const& CAttribute::installText(CString const& text) const {
  CString* fresh = newString(text);
  void* expected = nullptr;
  // Succeeds only while the slot is null. On failure, expected receives the string the other
  // reader installed, with acquire so that its contents are visible even before HasText is set.
  if (textOrPointer.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, kAcquire)) {
    flags.fetch_or(HasText, kRelease);
    return *fresh;
  }
  // The losing copy was never published, so nobody else can hold it.
  destroyString(fresh);
  return *static_cast<CString const*>(expected);
}

// Unlike getString, this caches nothing and hands out no reference: a number is converted again on
// each call and the caller owns the copy.
void CAttribute::getStringConst(CString& destination, CString const& defaultValue) const {
  if (flags.load(kAcquire) & HasText) {
    destination = *ownedText();
    return;
  }
  // In practice the default is for pointers; an undefined attribute converts to the empty text.
  if (!convert(TypeString, &destination))
    destination = defaultValue;
}

} // namespace qel
