#pragma once
// The one value type of the object model: an attribute value stored as bool, double, int,
// string, pointer or undefined, converted on reading to the type the reader asks for.
//
// Text is stored as the most specific type it spells (assignOptimal): the plain decimal form of
// a 32-bit int as int, exactly "true" or "false" as bool, the empty text as undefined, anything
// else (decimal fractions included) as string. A reader passes a default that it gets back when
// the value does not convert; bool and double never convert into each other, and a pointer
// converts into nothing. Each successful conversion is cached in the value until the next
// assignment, so text read again and again as a number is parsed once.
//
// Threads. Values are assigned only by the thread that owns them, never while another thread
// reads them. Reading, however, may happen from several threads at once (the shared objects are
// read by every thread), so the readers are const and their cache writes are race-free:
//   - every cached field (boolValue, intValue, doubleValue, textOrPointer) and the flags byte
//     are lock-free atomics; a reader stores the converted value first and then publishes it
//     by setting its flag with release order, and a reader that sees a flag (acquire order)
//     sees its value. Two readers converting at once store the same value.
//   - the text form of a non-string value is published by a compare-and-swap of textOrPointer
//     from null to the new string object; a reader that loses the race frees its own copy and
//     returns the winner's, so the reference getString returns stays valid until the next
//     assignment whichever thread made it.
// Copying from a value that other threads are reading is safe as well (the source's flags are
// read once and only what they show is copied). No lock is taken anywhere, so the audio thread
// may read attributes too; a conversion may run more than once when threads race on it.
//
// Setting-machinery links: nextPending and setter, with the flags Queued and SetterCached, belong
// to the owning object's attribute setting; no assignment between values touches them.

#include <atomic>
#include <cstdint>

#include "Core/CString.h"

namespace qel {

class CObject;

class CAttribute {
public:
  // The class setter of an attribute name: returns an error handle, 0 for success.
  using Setter = long (*)(CObject*, CAttribute&);
  // One conversion: writes the value in the wanted type to the destination (a bool, double,
  // int or CString) and returns true, or returns false when the value has no such form.
  using Converter = bool (CAttribute::*)(void*) const;

  // The stored type, also the row and column of the conversion table.
  enum Type : uint8_t {
    TypeBool = 0,
    TypeDouble = 1,
    TypeInt = 2,
    TypeString = 3,
    TypePointer = 4,
    TypeUndefined = 5,
  };
  static constexpr int kTypeCount = 6;

  // The flags byte.
  enum Flag : uint8_t {
    ValidBool = 0x01,    // boolValue holds the value as bool
    ValidDouble = 0x02,  // doubleValue holds the value as double
    ValidInt = 0x04,     // intValue holds the value as int
    HasText = 0x08,      // textOrPointer owns a CString holding the value as text
    ValidPointer = 0x10, // textOrPointer is the pointer value
    Queued = 0x20,       // in the owning object's queue of pending setters
    SetterCached = 0x40, // setter holds the class setter of the attribute's name
    PlainText = 0x80,    // a string stored as it is written (assignPlainText); copies keep it
  };
  static constexpr uint8_t kValueFlags = ValidBool | ValidDouble | ValidInt | HasText | ValidPointer | PlainText;
  static constexpr uint8_t kLinkFlags = Queued | SetterCached;

  // Construction and destruction
  CAttribute() noexcept = default;
  // A copy (assignValuesInit): neither queued nor with a cached setter.
  CAttribute(CAttribute const& other) { assignValuesInit(other); }
  ~CAttribute() { deleteString(); }
  // Frees the owned string object when HasText is set; changes no flag.
  void deleteString();

  // Assignment: each keeps Queued and SetterCached and forgets every cached conversion.
  CAttribute& operator=(int value);
  CAttribute& operator=(double value);
  // The 8-bit text, stored by assignOptimal.
  CAttribute& operator=(char const* text);
  CAttribute& operator=(CAttribute const& other) {
    assignValues(other);
    return *this;
  }
  // Text stored as the most specific type it spells; a string keeps the text's width.
  void assignOptimal(CString const& text);
  // Text from outside (a path, a name, a message), stored as assignOptimal does and, when it is a
  // string, marked PlainText: setting it on an object by value stores it as it is, its "{...}"
  // never read as an expression, and the mark goes with every copy.
  void assignPlainText(CString const& text);
  // Assignment over an existing value: the other's type, value and cached bool, double and int
  // (and text when the other is a string); this value's links stay.
  void assignValues(CAttribute const& other);
  // Initialises a value that holds nothing yet as a copy of another, links and their flags clear.
  void assignValuesInit(CAttribute const& other);
  // The pointer type: owned text freed, the pointer in textOrPointer.
  void assignPointer(void* pointer);

  // Reading: the value in the wanted type, or the default when it does not convert. A
  // successful conversion is cached until the next assignment (safe from several threads).
  bool getBool(bool defaultValue) const;
  int getInt(int defaultValue) const;
  double getDouble(double defaultValue) const;
  // The value as text, owned by the attribute and valid until the next assignment; the shared
  // empty string when the value has no text form (a pointer).
  CString const& getString() const;
  // The value as text copied into the destination, or the default; caches nothing.
  void getStringConst(CString& destination, CString const& defaultValue) const;

  Type getType() const { return Type(type); }
  bool hasFlag(uint8_t bits) const { return (flags.load(std::memory_order_acquire) & bits) != 0; }
  // Sets or clears Queued and SetterCached (owner thread only).
  void setFlag(uint8_t bits) { flags.fetch_or(bits, std::memory_order_release); }
  void clearFlag(uint8_t bits) { flags.fetch_and(uint8_t(~bits), std::memory_order_release); }

  // The conversions, by stored type (row) and wanted type (column). Only the bool, double, int
  // and string columns are filled, the diagonal is empty, and a pointer row entry always fails.
  static Converter const Converters[kTypeCount][kTypeCount];

  bool convertBoolToDouble(void* destination) const;
  bool convertBoolToInt(void* destination) const;
  bool convertBoolToString(void* destination) const;
  bool convertDoubleToBool(void* destination) const;
  bool convertDoubleToInt(void* destination) const;
  bool convertDoubleToString(void* destination) const;
  bool convertIntToBool(void* destination) const;
  bool convertIntToDouble(void* destination) const;
  bool convertIntToString(void* destination) const;
  bool convertStringToBool(void* destination) const;
  bool convertStringToDouble(void* destination) const;
  bool convertStringToInt(void* destination) const;
  bool convertPointerToBool(void* destination) const;
  bool convertPointerToDouble(void* destination) const;
  bool convertPointerToInt(void* destination) const;
  bool convertPointerToString(void* destination) const;
  bool convertUndefToBool(void* destination) const;
  bool convertUndefToDouble(void* destination) const;
  bool convertUndefToInt(void* destination) const;
  bool convertUndefToString(void* destination) const;

  // Fields (the setting machinery uses nextPending, setter and the link flags directly; a
  // pointer value is read as textOrPointer when type is TypePointer, any other type meaning null).
  CAttribute* nextPending = nullptr;
  Setter setter = nullptr;
  mutable std::atomic<double> doubleValue{0.0};
  mutable std::atomic<void*> textOrPointer{nullptr};
  mutable std::atomic<int32_t> intValue{0};
  mutable std::atomic<uint8_t> boolValue{0};
  mutable std::atomic<uint8_t> flags{0};
  uint8_t type = TypeUndefined;

private:
  CString* ownedText() const { return static_cast<CString*>(textOrPointer.load(std::memory_order_acquire)); }
  // Frees the owned text (when HasText is set) and leaves textOrPointer null.
  void freeText();
  // Starts a new value of the given type: text freed, flags = the type's flag + the kept links.
  void beginAssign(Type newType, uint8_t typeFlag);
  // Copies text into the owned string object, reusing it when there is one.
  void storeText(CString const& text);
  bool convert(Type wanted, void* destination) const;
  CString const& installText(CString const& text) const;
};

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<void*>::is_always_lock_free &&
                  std::atomic<int32_t>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free,
              "attribute caches must be lock-free");

} // namespace qel
