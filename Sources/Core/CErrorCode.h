#pragma once
// Error records. A failing operation returns an error handle: 0 for success, otherwise the
// address of an owned CErrorCodeInfo, a list of lines that reads from the innermost failure
// outward. Every caller on the way out extends the record with its own location line.

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qel {

class CErrorCodeInfo {
public:
  CErrorCodeInfo() = default;
  CErrorCodeInfo(CErrorCodeInfo const&) = delete;
  CErrorCodeInfo& operator=(CErrorCodeInfo const&) = delete;

  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  // Every line, each followed by a line feed.
  CString getLines() const;
  // Writes each line to the log as one log line.
  void echoLines() const;
  // Writes an empty line, then each line as UTF-8 followed by a newline, to the standard output.
  void printLines() const;

  CStructArray<CString, 32> Lines;
};

// Creates a record (err 0) or extends the record of err: a message line when the message is not
// empty (an empty first line for a new record when it is), then always a location line.
long createErrorCode(long err, CString const& path, int line, CString const& context, CString const& message,
                     CString const& a1 = CString(), CString const& a2 = CString(), CString const& a3 = CString(),
                     CString const& a4 = CString(), CString const& a5 = CString());

// Whether err is an error; frees the record.
bool isError(long err);
// The same, setting text to the first line (or every line) each followed by a line feed.
bool isError(long err, CString& text, bool allLines);

// Context for code that runs outside any object: the empty string.
CString const& getFullName();

// The record behind a handle (null for 0).
inline CErrorCodeInfo* errorInfo(long err) { return reinterpret_cast<CErrorCodeInfo*>(err); }

// Writes every line of the record to the log and frees it; nothing for 0. For errors that are
// reported and not handed on.
void echoAndDropError(long err);

} // namespace qel

// Creates or extends an error record at the current source location.
#define QEL_ERROR(err, context, ...) ::qel::createErrorCode((err), __FILE__, __LINE__, (context), __VA_ARGS__)
// Extends a record at the current source location without a message of its own.
#define QEL_PASS_ERROR(err, context) ::qel::createErrorCode((err), __FILE__, __LINE__, (context), ::qel::CString())
