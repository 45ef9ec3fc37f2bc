/*
 * Builds, extends, prints and frees the error records that travel as long handles. The first
 * createErrorCode call allocates a record, and later calls with its handle add lines to the same
 * object. The handle stays valid until isError or echoAndDropError deletes the record, so whoever
 * ends the chain calls one of them once.
 */
#include "Core/CErrorCode.h"

#include <new>

#include "Core/CConsole.h"
#include "Platform/Console.h"

namespace qel {

// Records come from the pool to which the class's operator delete returns them, so they must be
// made with new and freed with delete.
void* CErrorCodeInfo::operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }

CString CErrorCodeInfo::getLines() const {
  CString text;
  for (int i = 0; i < Lines.getCount(); ++i) {
    text.append(Lines[i]);
    text += '\n';
  }
  return text;
}

void CErrorCodeInfo::echoLines() const {
  for (int i = 0; i < Lines.getCount(); ++i)
    CConsole::writeLine(Lines[i].convertToASCII());
}

void CErrorCodeInfo::printLines() const {
  platform::writeToStandardOutput("\n", 1);
  for (int i = 0; i < Lines.getCount(); ++i) {
    auto utf8 = Lines[i].convertToUTF8();
    platform::writeToStandardOutput(reinterpret_cast<char const*>(utf8.data()), utf8.capacity() - 1);
    platform::writeToStandardOutput("\n", 1);
  }
}

namespace {

// The text of a message: everything after the first blank of an "@" id, or the whole message.
CString messageText(CString const& message) {
  // "@some_id Unable to open" becomes "Unable to open"; an id with no blank after it is kept
  // whole.
  if (message[0] == '@') {
    int blank = message.findChar(' ');
    if (blank >= 0)
      return message.substr(blank + 1, -1);
  }
  return message;
}

} // namespace

long createErrorCode(long err, CString const& path, int line, CString const& context, CString const& message,
                     CString const& a1, CString const& a2, CString const& a3, CString const& a4, CString const& a5) {
  CErrorCodeInfo* info = err ? errorInfo(err) : new CErrorCodeInfo;
  if (message.isEmpty()) {
    if (info->Lines.getCount() == 0)
      info->Lines.add();
  } else {
    CArray<CString const*, 32> args;
    args.add(&a1);
    args.add(&a2);
    args.add(&a3);
    args.add(&a4);
    args.add(&a5);
    info->Lines.add(messageText(message).substArgs(args));
  }
  CString location(path);
  location.append("( ");
  location.append(CString::itos<int>(line, 0, 10));
  if (context.isEmpty()) {
    location.append(" )");
  } else {
    location.append(" ) // ");
    location.append(context);
  }
  info->Lines.add(location);
  return reinterpret_cast<long>(info);
}

bool isError(long err) {
  if (!err)
    return false;
  // The handle dangles from here on and must not be tested or extended again.
  delete errorInfo(err);
  return true;
}

void echoAndDropError(long err) {
  if (!err)
    return;
  errorInfo(err)->echoLines();
  // Called only to free the record.
  isError(err);
}

bool isError(long err, CString& text, bool allLines) {
  text.clear();
  if (!err)
    return false;
  CErrorCodeInfo* info = errorInfo(err);
  if (allLines) {
    text = info->getLines();
  } else if (info->Lines.getCount() > 0) {
    text = info->Lines[0];
    text += '\n';
  }
  delete info;
  return true;
}

CString const& getFullName() { return CString::EmptyString; }

} // namespace qel
