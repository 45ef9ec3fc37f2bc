#pragma once
// The open and save dialogs of every editor in the process, through the one global FileDialog.
// A requester (a control of an editor) hands over a request and gets control back at once: the
// request is registered under a new id (ids are never reused), and on the next pass of the
// requesting thread's run loop the desktop's file chooser opens (zenity or kdialog, started
// without a shell, its answer read from a pipe that the run loop watches, so the host's thread
// never waits for the user). The chosen file comes back to the requester as the request's event,
// with "filename" and "extension" (or "filecount" and the numbered "filename1", "extension1" ...)
// and "path"; the folder is remembered in application data under the request's key. A cancelled
// dialog sends nothing. A save suggests its name with the default extension; a name typed without
// one gets it, and when a file of that whole name exists the chooser opens again on it (saying
// so), so that the chooser asks before that file is replaced. The requester is known by its full name and its tree's notify-server id,
// never by pointer, so the answer for an editor closed in the meantime is dropped; closing an
// editor ends its chooser and drops its requests.
//
// One chooser is open at a time: a request whose turn comes while another's chooser is open is
// cancelled (and logged). Requests, answers and closing run on the requester's thread; the table of
// requests is guarded by a lock of its own.

#include <string>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CStream.h"
#include "Core/CSyncObject.h"
#include "Platform/RunLoop.h"

namespace qel {

namespace platform {
struct CChooserAnswer;
class CFileChooser;
} // namespace platform

class CFileDialog {
public:
  // One request as the requester fills it.
  struct CCreateDialogParams {
    int32_t mode = 0; // 0 open, 1 save, 2 choose (not available); other values are invalid
    CString defaultPath = ".";
    CString fileName;
    CString defaultExtension;
    CMap<CString, CString> extensions; // extension without dot to its description
    bool isMultiSelect = false;
    CString eventName;
    CAttributeMap eventParams;
    CString defaultPathKey; // "/" first: the global store, else the local store; empty: none
  };

  // One registered request.
  struct CFileDialogParams {
    bool isRegistered = false; // false: there is no such request
    CCreateDialogParams create;
    CString objectName;
    int32_t notifyServerId = 0;
    platform::CRunLoopRef loop; // the requester's run loop
    CString notice;             // said in the chooser's title when it opens again
  };

  CFileDialog() = default;
  ~CFileDialog() = default;
  CFileDialog(CFileDialog const&) = delete;
  CFileDialog& operator=(CFileDialog const&) = delete;

  long init(CString const& title);
  // Registers the request of the object and schedules its chooser; returns before it opens.
  // Fails, registering nothing, when no chooser exists, when the calling thread has no run loop
  // or when the remembered folder's item cannot be read.
  long createDialog(CObject* requester, CCreateDialogParams params);
  // A copy of the request (one that is not registered when there is none).
  CFileDialogParams getParams(int id);
  // Opens the request's chooser (its answer arrives later through handleResult).
  long handleEvent(int id);
  // Turns the chooser's files into the result event, remembers the folder, and closes the request
  // on the next pass.
  void handleResult(int id, CStructArray<CString, 32> const& files);
  void handleClose(int id);
  // The editor of that tree is closing: its open chooser is ended and its requests are dropped.
  void closeRequestsOf(int notifyServerId);

  // The chooser of the process's desktop, or the system's.
  static platform::CFileChooser& getChooser();

  // The ids of the open requests, the one whose chooser is open (0: none), for checks.
  int getRequestCount();
  int getOpenChooserId() const { return m_openChooserId; }

private:
  static void onOpenPosted(void* context, int64_t id);
  static void onClosePosted(void* context, int64_t id);
  void onChooserDone(int id, platform::CChooserAnswer const& answer);
  // Opens the request's chooser again on the folder and the whole name; false when the request
  // is gone or its run loop is.
  bool reopen(int id, CString const& folder, CString const& name);
  static void readStore(CString const& key, CByteBuffer& data);
  static void writeStore(CString const& key, CByteBuffer const& data, void* sender);

  CFileDialogParams m_defaultParams;
  CMap<int32_t, CFileDialogParams> m_dialogs;
  int32_t m_nextDialogId = 1;
  CSyncObject m_sync;
  int32_t m_openChooserId = 0; // user-interface thread only
  CString m_title;
};

extern CFileDialog FileDialog;

} // namespace qel
