#pragma once
// The editor's message queue: one queue for every window of an editor that tells the user
// something, so that one message window is open at a time and no message closes or hides
// another. The editor's window set (CWindowSharedData) owns one and tells it of the windows that
// are asked for, shown and gone.
//
// It holds the messages that wait, the one that runs (the window its command asked for, and
// whether that window showed), and the damaged files told in this editor. A message is the view
// command of a teller (a view: it opens the message window over the teller's window), with its
// text, and may tell of a damaged file by a key of the teller's (the file's kept copy).
//
// What it promises:
// - Messages run one at a time, in the order queued: the next runs once the window of the one
//   before has gone.
// - A damaged file is told once while the editor lives, whichever window tells it, and counts as
//   told only once its message window showed. A command that opens no window (a description that
//   only marks the state) counts as shown when it has run.
// - A message whose teller has gone (its window closed before the message's turn, or while its
//   message window was being made) is shown over the main window, titled as its teller would
//   have.
// - A message whose window does not come (the window opener dropped its request after a wait,
//   the window failed to be made, or the command that asks for it failed) ends there, untold:
//   the messages that wait run on, and it is asked for again after them, at the queue's next
//   turn, up to kMaxOpenings times in all. Each failure is logged; after the last the message is
//   given up with its text in the log, and its damaged file stays untold, so that the
//   teller tells it again when it next meets the file. No message waits for good for a window
//   that will not come.
// - A message that ends before its window showed (failed, or its teller gone) takes the request
//   of that window back from the window opener (through the window set), so that no window of it
//   comes later, beside another message, and no later request waits behind it.
//
// It runs on the user-interface thread of its window set and takes no lock.

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qel {

class CWindowRenderer;
class CWindowSharedData;

class CEditorMessageQueue {
public:
  struct CMessage {
    CString teller;        // the full name of the view whose command shows it
    CString command;       // its view command
    CString message;       // its text ("title-message"); none when hasMessage is false
    bool hasMessage = false;
    CString title;         // its title ("title"); empty: the one its view command gives
    CString toldKey;       // the damaged file it tells of (empty: a message shown each time)
    CAttributeMap ownWindow; // the window the command opens (popup-toggle's parameters), for the main window
    bool isOverMain = false; // shown over the main window, its teller gone
    // Kept by the queue: how often its window did not come, and the queue's turn of the last time.
    int failedOpenings = 0;
    uint32_t failedInTurn = 0;
  };
  static constexpr int kMaxOpenings = 3;

  // The queue of the window set `owner`, which owns it: the queue finds windows and views through it.
  explicit CEditorMessageQueue(CWindowSharedData& owner) : windows(owner) {}
  CEditorMessageQueue(CEditorMessageQueue const&) = delete;
  CEditorMessageQueue& operator=(CEditorMessageQueue const&) = delete;

  // Queues the message and runs the queue (the teller's view command at once when none is shown).
  // What becomes of the message is the queue's to handle: the errors of its command are logged.
  void queueMessage(CMessage const& message);
  // Whether the damaged file of the key was told in this editor, or waits to be.
  bool isNoticeToldOrQueued(CString const& key) const;
  bool isNoticeTold(CString const& key) const { return toldNotices.find(key) >= 0; }
  // Whether no message runs or waits.
  bool isIdle() const { return !isMessageRunning && messages.getCount() == 0; }
  // A window of the set showed (its surface is on the screen): the message it shows counts as
  // told. (Its release, in noteWindowGone, lets the next message run.)
  void noteWindowShown(CWindowRenderer* window);
  // The teller is going: a message of its whose window it asked for and never showed is shown
  // over the main window.
  void forgetTeller(CObject* teller);

  // --- what the window set tells it
  // A window is asked for under the full name `windowName`: while the running message's command
  // runs, the first such window is the message's.
  void noteWindowAsked(CString const& windowName);
  // A registered window went (the message window, or the window of another message's teller).
  void noteWindowGone(CWindowRenderer* window);
  // The window opener will not make the window of that full name (its "window-not-opened", with
  // its reason): when it was the running message's, the message ends.
  void noteWindowNotOpened(CString const& windowName, CString const& reason);
  // Runs the queued messages while none is on the screen or on its way there (also the window
  // set's posted continuation "show-next-message", after a message ended).
  void showNextMessage();

private:
  CWindowSharedData& windows;
  // The messages: waiting, and the one that runs (its window asked for under the root view's
  // full name messageWindow, and shown or not).
  CStructArray<CString, 32> toldNotices;
  CStructArray<CMessage, 4> messages;
  CMessage shownMessage;
  bool isMessageRunning = false;
  bool isMessageWindowShown = false;
  bool isMessageCommandRunning = false;
  CString messageWindow;
  uint32_t runCount = 0;  // messages run so far: a run's number tells whether it still runs
  uint32_t turnCount = 0; // runs of the queue (showNextMessage) so far

  void setNoticeTold(CString const& key);
  // No message runs from now on; the window it asked for and never showed is taken back from the
  // window opener.
  void stopRunningMessage();
  // The running message is over: put back first in the queue, over the main window, when the user
  // never saw it; the next one is posted.
  void endRunningMessage(bool isShownAgainOverMain);
  // The running message's window will not come: asked for again later, or given up.
  void failRunningMessage(CString const& reason);
  // Runs the message through its teller, or over the main window; false when neither is there.
  long runMessage(CMessage const& message, bool& isRun);
};

} // namespace qel
