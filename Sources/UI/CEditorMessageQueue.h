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
    CString toldKey;       // the damaged file it tells of (empty: a message shown each time)
    CAttributeMap ownWindow; // the window the command opens (popup-toggle's parameters), for the main window
    bool isOverMain = false; // shown over the main window, its teller gone
  };

  // The queue of the window set `owner`, which owns it: the queue finds windows and views through it.
  explicit CEditorMessageQueue(CWindowSharedData& owner) : windows(owner) {}
  CEditorMessageQueue(CEditorMessageQueue const&) = delete;
  CEditorMessageQueue& operator=(CEditorMessageQueue const&) = delete;

  // Queues the message and runs the queue (the teller's view command at once when none is shown).
  long queueMessage(CMessage const& message);
  // Whether the damaged file of the key was told in this editor, or waits to be.
  bool isNoticeToldOrQueued(CString const& key) const;
  bool isNoticeTold(CString const& key) const { return toldNotices.find(key) >= 0; }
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
  // The window set's posted continuation ("show-next-message") after a message window went.
  long onShowNextMessage();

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

  void setNoticeTold(CString const& key);
  // Runs the queued messages while none is on the screen or on its way there.
  long showNextMessage();
  // The running message is over: put back first in the queue, over the main window, when the user
  // never saw it; the next one is posted.
  void endRunningMessage(bool isShownAgainOverMain);
  // Runs the message through its teller, or over the main window; false when neither is there.
  long runMessage(CMessage const& message, bool& isRun);
};

} // namespace qel
