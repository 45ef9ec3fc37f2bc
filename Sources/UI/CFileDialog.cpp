/*
 * Takes requests for an open or save dialog, shows them one at a time through the platform's file
 * chooser, and sends the chosen names back as a notify event. A request is stored under an id in a
 * table guarded by m_sync, and only that id travels through the run loop and the chooser callback,
 * so each step looks the request up again and stops if it has gone. The path is createDialog, a
 * posted handleEvent, the chooser, onChooserDone, handleResult, and a posted handleClose that
 * erases the entry. A save whose completed name already exists goes back to handleEvent under the
 * same id. The last folder can be kept in an application data store between dialogs.
 */
#include "UI/CFileDialog.h"

#include <string>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CMemoryStream.h"
#include "Core/CNotifyServer.h"
#include "Core/CRootLinks.h"
#include "Platform/Desktop.h"
#include "Platform/Files.h"

namespace qel {

// Priority 104 constructs this before static objects without a priority. The registration object
// below has the same priority and is defined later, so it is constructed after the dialog it
// refers to.
CFileDialog FileDialog __attribute__((init_priority(104)));

namespace {
// AppInit prepares the dialog with the application's name; the start-up floor knows it only
// through this registration.
struct CFileDialogPreparation {
  CFileDialogPreparation() { addAppPreparation([](CString const& appName) { FileDialog.init(appName); }); }
};
CFileDialogPreparation s_preparation __attribute__((init_priority(104)));
} // namespace

namespace {

std::string toUTF8(CString const& text) {
  // The bytes are read as a C string, so the result ends at the first zero byte.
  auto bytes = text.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(bytes.data()));
}

CString fromUTF8(std::string const& text) {
  CString result;
  result.assignUTF8(text.c_str());
  return result;
}

// A key that begins with "/" names an item of the global store (without the "/").
bool isGlobalKey(CString const& key) { return !key.isEmpty() && key[0] == '/'; }

// Only the first slash is taken off: "/a/b" becomes "a/b" in the global store, while "a/b" is used
// unchanged in the local one.
CString storeKey(CString const& key) { return isGlobalKey(key) ? key.substr(1, -1) : key; }

// The extension of a name: the text after its last ".", or empty.
CString extensionOf(CString const& name) {
  // Only the last dot counts: "a.tar.gz" gives "gz".
  int dot = name.rfindChar('.');
  return dot < 0 ? CString() : name.substr(dot + 1, -1);
}

// A name without extension gets the default one; true when it was added.
bool applyDefaultExtension(CString& name, CString& extension, CString const& defaultExtension) {
  // The extension is filled in on both outcomes, so callers can use it whatever is returned. With
  // the default "txt", "report" becomes "report.txt" and returns true; "report.png" stays as it
  // is, gives "png" and returns false.
  extension = extensionOf(name);
  if (!name.isEmpty() && extension.isEmpty() && !defaultExtension.isEmpty()) {
    extension = defaultExtension;
    name = name + "." + extension;
    return true;
  }
  return false;
}

bool fileExists(CString const& path) {
  CByteBuffer const bytes = path.convertToUTF8Path();
  return platform::pathExists(reinterpret_cast<char const*>(bytes.data()));
}

void setText(CAttributeMap& params, CString const& key, CString const& value) { params[key].assignOptimal(value); }

} // namespace

long CFileDialog::init(CString const& title) {
  m_title = title;
  // getParams returns this entry for an unknown id, so its false flag is how callers learn that a
  // request no longer exists.
  m_defaultParams.isRegistered = false;
  return 0;
}

platform::CFileChooser& CFileDialog::getChooser() {
  platform::CDesktop* desktop = platform::CDesktop::current();
  return desktop ? desktop->getFileChooser() : platform::systemFileChooser();
}

void CFileDialog::readStore(CString const& key, CByteBuffer& data) {
  // The casts give both branches the common base type, so one reference can stand for either
  // store.
  CAppData& store = isGlobalKey(key) ? static_cast<CAppData&>(AppDataGlobal) : static_cast<CAppData&>(AppDataLocal);
  store.getData(storeKey(key), data, CAppData::kTagData, true);
}

void CFileDialog::writeStore(CString const& key, CByteBuffer const& data, void* sender) {
  CAppData& store = isGlobalKey(key) ? static_cast<CAppData&>(AppDataGlobal) : static_cast<CAppData&>(AppDataLocal);
  echoAndDropError(store.setData(storeKey(key), data, sender, CAppData::kTagData));
}

long CFileDialog::createDialog(CObject* requester, CCreateDialogParams params) {
  std::string problem;
  if (!getChooser().isAvailable(problem))
    return QEL_ERROR(0, CString(), "@qelstr_CFileDialog_createDialog_NoChooser %1", fromUTF8(problem));
  // The requester's editor answers it, also while other editors are open on this thread.
  platform::CRunLoopRef loop = requester ? runLoopOf(requester) : platform::CRunLoopRef::current();
  if (!loop.isAlive())
    return QEL_ERROR(0, CString(), "@qelstr_CFileDialog_createDialog_NoRunLoop The file dialog needs the run loop of the user-interface thread.");

  CFileDialogParams dialog;
  dialog.isRegistered = true;
  dialog.loop = loop;
  dialog.create = params;
  if (requester) {
    dialog.objectName = requester->getFullName();
    dialog.notifyServerId = requester->getNotifyServerId();
  }
  CCreateDialogParams& create = dialog.create;
  if (create.mode == 1) {
    // Characters that no file name of the desktops' choosers may hold.
    for (char const* bad : {"|", "\\", "/", "*", ">", "<", "?", "\""})
      create.fileName.replace(bad, " ");
  }
  // Without an explicit default, the first key of the extension map is used. This must come before
  // the save name is completed below.
  if (create.defaultExtension.isEmpty() && create.extensions.getCount() > 0)
    create.defaultExtension = create.extensions.begin().key();
  if (create.mode == 1) {
    // The chooser asks before it replaces the file it is given: the suggested name is the whole
    // name the file will have.
    CString extension;
    applyDefaultExtension(create.fileName, extension, create.defaultExtension);
  }
  // A folder remembered under this key replaces the caller's defaultPath; when the store has no
  // data, the caller's value stays. A read error returns before the request is registered, so
  // there is nothing to undo.
  if (!create.defaultPathKey.isEmpty()) {
    CByteBuffer data;
    readStore(create.defaultPathKey, data);
    if (data.capacity() > 0) {
      CMemoryReader reader(data.data(), data.capacity());
      CString folder;
      if (long err = reader.readString(folder))
        return QEL_PASS_ERROR(err, CString());
      create.defaultPath = folder;
    }
  }

  int32_t id;
  {
    // The entry must be in the table before the post, since the handler finds the request by id
    // alone. The lock ends with this block and is not held while posting.
    CSyncKeeper lock(m_sync);
    id = m_nextDialogId++;
    m_dialogs[id] = dialog;
  }
  // If the loop does not take the call, no handler will ever close this request, so the entry is
  // removed here.
  if (!loop.post(&onOpenPosted, this, id)) {
    CSyncKeeper lock(m_sync);
    m_dialogs.erase(id);
    return QEL_ERROR(0, CString(), "@qelstr_CFileDialog_createDialog_NoRunLoop The file dialog needs the run loop of the user-interface thread.");
  }
  return 0;
}

// Returns a copy made under the lock, so the caller can go on without holding it. Changes to the
// copy do not reach the table, which is why reopen edits the entry itself.
CFileDialog::CFileDialogParams CFileDialog::getParams(int id) {
  CSyncKeeper lock(m_sync);
  auto* entry = m_dialogs.findNode(id);
  return entry ? entry->value : m_defaultParams;
}

int CFileDialog::getRequestCount() {
  CSyncKeeper lock(m_sync);
  return m_dialogs.getCount();
}

long CFileDialog::handleEvent(int id) {
  CFileDialogParams params = getParams(id);
  // The request may have been removed by closeRequestsOf between the post and this call; that is
  // not an error.
  if (!params.isRegistered)
    return 0;
  CCreateDialogParams const& create = params.create;
  long refusal = 0;
  if (create.mode == 2)
    refusal = QEL_ERROR(0, CString(), "@qelstr_CFileDialog_handleEvent_NotImplemented Choose file dialog not implemented.");
  else if (create.mode != 0 && create.mode != 1)
    refusal = QEL_ERROR(0, CString(), "@qelstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
  if (refusal) {
    // A refused request is closed rather than left registered for ever.
    if (!params.loop.post(&onClosePosted, this, id))
      handleClose(id);
    return refusal;
  }

  platform::CFileChooser& chooser = getChooser();
  // The id covers a chooser opened by this dialog, and isOpen asks the chooser itself. The empty
  // file list makes handleResult close the request without sending an event.
  if (m_openChooserId != 0 || chooser.isOpen()) {
    logDiagnostic(params.objectName, "File dialog: another file chooser is open; request %d is cancelled", id);
    handleResult(id, CStructArray<CString, 32>());
    return 0;
  }

  platform::CChooserRequest request;
  request.mode = create.mode == 1 ? platform::CChooserRequest::Mode::Save : platform::CChooserRequest::Mode::Open;
  std::string action = create.mode == 1 ? "Save" : "Open";
  // With the title "Paint" a save shows "Paint: Save"; a notice set by reopen follows in
  // parentheses.
  request.title = m_title.isEmpty() ? action : toUTF8(m_title) + ": " + action;
  if (!params.notice.isEmpty())
    request.title += " (" + toUTF8(params.notice) + ")";
  request.folder = toUTF8(create.defaultPath);
  request.fileName = toUTF8(create.fileName);
  for (auto it = create.extensions.begin(); it != create.extensions.end(); ++it)
    request.filters.emplace_back(toUTF8(it.key()), toUTF8(it.value()));
  request.multiple = create.isMultiSelect;
  request.loop = params.loop;

  std::string problem;
  CFileDialog* self = this;
  bool started = chooser.start(
      request, [self, id](platform::CChooserAnswer const& answer) { self->onChooserDone(id, answer); }, problem);
  if (!started) {
    handleResult(id, CStructArray<CString, 32>());
    return QEL_ERROR(0, params.objectName, "@qelstr_CFileDialog_handleEvent_ChooserError The file chooser could not be opened: %1",
                     fromUTF8(problem));
  }
  m_openChooserId = id;
  return 0;
}

void CFileDialog::onChooserDone(int id, platform::CChooserAnswer const& answer) {
  // Cleared before the result is handled, because a reopened request would otherwise be cancelled
  // by handleEvent as a second chooser. The comparison keeps a late answer for an ended request
  // from clearing the id of a newer one.
  if (m_openChooserId == id)
    m_openChooserId = 0;
  CStructArray<CString, 32> files;
  if (answer.chosen) {
    for (std::string const& file : answer.files)
      files.add(fromUTF8(file));
  }
  handleResult(id, files);
}

// An empty list, or an empty first entry, means cancelled: no event is sent and the request is
// just closed. Otherwise a single entry is a full path, while with several the first is the folder
// and the rest are names in it.
void CFileDialog::handleResult(int id, CStructArray<CString, 32> const& files) {
  CFileDialogParams params = getParams(id);
  if (!params.isRegistered)
    return;
  CCreateDialogParams const& create = params.create;
  if (files.getCount() > 0 && !files[0].isEmpty()) {
    CString path = files[0];
    // The event starts from the caller's own parameters, and the results are added to that copy.
    CAttributeMap event(create.eventParams);
    if (files.getCount() == 1) {
      CString name;
      CString extension;
      if (create.mode == 0 || create.mode == 1) {
        int slash = path.rfindChar('/');
        if (slash < 0) {
          name = path;
          path = CString();
        } else {
          // "/home/a/pic.png" splits into the path "/home/a/" and the name "pic.png"; the path
          // keeps its slash so that path + name is whole again.
          name = path.substr(slash + 1, -1);
          path = path.substr(0, slash + 1);
        }
      }
      bool const added = applyDefaultExtension(name, extension, create.defaultExtension);
      if (create.mode == 1 && added && fileExists(path + name)) {
        // The chooser judged the name without its extension, which named no file: the file the
        // save would replace was never shown to the user. The chooser opens again on the whole
        // name, and asks there before anything is replaced.
        logDiagnostic(params.objectName, "File dialog: '%s' exists; the chooser asks again", toUTF8(path + name).c_str());
        // When the reopening is posted, the request stays registered, with no event and no close
        // yet. The name now carries its extension, so accepting it again leaves added false and
        // does not come back here.
        if (reopen(id, path, name))
          return;
      }
      // A multi-select request gets numbered keys and a count even for one file, so its receiver
      // reads one format.
      if (create.isMultiSelect) {
        event[CString("filecount")] = 1;
        setText(event, CString("filename1"), name);
        setText(event, CString("extension1"), extension);
      } else {
        setText(event, CString("filename"), name);
        setText(event, CString("extension"), extension);
      }
    } else {
      path = path + "/";
      int delivered = 0;
      for (int i = 1; i < files.getCount(); ++i) {
        if (files[i].isEmpty())
          continue;
        CString name = files[i];
        CString extension;
        applyDefaultExtension(name, extension, create.defaultExtension);
        // Counted apart from i so that skipped empty entries leave no gap: folder, "a.png", "",
        // "b.png" gives filename1, filename2 and a filecount of 2.
        ++delivered;
        CString number = CString::itos<int>(delivered);
        setText(event, CString("filename") + number, name);
        setText(event, CString("extension") + number, extension);
      }
      event[CString("filecount")] = delivered;
    }
    setText(event, CString("path"), path);

    // Written with writeString because createDialog reads it back with readString as the next
    // starting folder.
    if (!create.defaultPathKey.isEmpty()) {
      CWriteSeqBuffer buffer(256);
      echoAndDropError(buffer.writeString(path));
      CByteBuffer bytes;
      buffer.moveToBuffer(bytes);
      writeStore(create.defaultPathKey, bytes, this);
    }

    CSyncKeeper lock(CNotifyServer::IdSync);
    // The server is found by id at this moment; if it is no longer in the table, the event is
    // dropped and the request still closes.
    if (auto* server = CNotifyServer::NotifyServers.findNode(params.notifyServerId)) {
      if (long err = server->value->sendEvent(params.objectName, create.eventName, event, true))
        echoAndDropError(QEL_PASS_ERROR(err, params.objectName));
    }
  }
  if (!params.loop.post(&onClosePosted, this, id))
    handleClose(id);
}

bool CFileDialog::reopen(int id, CString const& folder, CString const& name) {
  CFileDialogParams params;
  {
    // The stored entry is changed, not a copy, because the posted handleEvent reads the table
    // afresh. The lock is released before posting.
    CSyncKeeper lock(m_sync);
    auto* entry = m_dialogs.findNode(id);
    if (!entry)
      return false;
    entry->value.create.defaultPath = folder;
    entry->value.create.fileName = name;
    entry->value.notice = "'" + name + "' exists: save again to replace it";
    params = entry->value;
  }
  return params.loop.post(&onOpenPosted, this, id);
}

void CFileDialog::handleClose(int id) {
  CSyncKeeper lock(m_sync);
  m_dialogs.erase(id);
}

void CFileDialog::closeRequestsOf(int notifyServerId) {
  // Runs before the lock below is taken, since getParams takes the same lock itself. The chooser
  // is ended only if its request belongs to this server.
  if (m_openChooserId != 0 && getParams(m_openChooserId).notifyServerId == notifyServerId) {
    getChooser().end();
    m_openChooserId = 0;
  }
  CSyncKeeper lock(m_sync);
  // The ids are collected first, so that no entry is erased while the iterator is walking the
  // table.
  CArray<int32_t, 32> gone;
  for (auto it = m_dialogs.begin(); it != m_dialogs.end(); ++it)
    if (it.value().notifyServerId == notifyServerId)
      gone.add(it.key());
  for (int i = 0; i < gone.getCount(); ++i)
    m_dialogs.erase(gone[i]);
}

void CFileDialog::onOpenPosted(void* context, int64_t id) {
  CFPUState guard;
  // The run loop has no caller to hand an error to, so it ends here.
  echoAndDropError(static_cast<CFileDialog*>(context)->handleEvent(int(id)));
}

void CFileDialog::onClosePosted(void* context, int64_t id) {
  CFPUState guard;
  static_cast<CFileDialog*>(context)->handleClose(int(id));
}

} // namespace qel
