#pragma once
// A composite process: the run-time form of a composite definition. It holds a small graph of
// sub-processes between its own input and output, built from an automatic chain through the
// in-order sub-processes (when the definition asks for one) and from the definition's explicit
// links. Junction nodes ("audio:modNode") are never instantiated: a link into a node is only
// recorded, and a link out of a node stands for links from whatever currently feeds it.
//
// Links are counted, not rebuilt: each rebuild counts the links it asks for, and only the
// difference to the previous rebuild touches the graph, new links before the ones that went. A sub-process exists while at least one
// link end holds it, so one that stays linked keeps its buffers and state; one that loses its last
// link is disconnected and destroyed, one that gains its first is created and initialised. Bypass
// states take sub-processes and links out, link states select groups of links; a change of their
// parameters arrives through the event list and rebuilds at the next `update`. A bypass state
// that no sub-process names and whose links all lead into processes idled by bypass (meters, which
// the editor switches on and off while audio plays) rebuilds nothing: those links stay, and the
// processes they lead into idle while any such state of theirs holds (`setIdle`), every edge into
// them parked (`parkDownlink`). Switching a meter then costs the audio thread a few swaps in its
// sources' lists, not a rebuild and a new configuration over cold memory, and an idle meter costs
// its sources nothing. Waking is spread over two chunks (`prepareWake`, then the edges served),
// so that the memory cold since the meter went idle is not all met in one. The sub-processes run
// in an order derived from their links; a cycle is logged ("process seq err") and the processes
// that cannot be ordered are not run. Those of them that feed the composite's output hand silence
// to it, so that the consumer never reads a block released in an earlier chunk, and the composite
// releases the blocks that their sources hand them.
//
// Threads: creation and `init` run on the thread that builds the graph; `update`, the rebuilds and
// `process` on the instance's audio thread, taking memory from the pooled allocator only; no lock
// is taken but the graph's hold, which a rebuild tries for (`mayBuild`) and without which it waits
// for a later chunk; processes made ahead (`prepareAhead`) are made on the set-up thread and only
// taken over there. The owner calls `disconnect` before it destroys the composite, which destroys
// the records and with them the sub-processes.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"

namespace qel {

class CAudioProcessBypassState;
class CAudioProcessBypassStateDef;
class CAudioProcessDefBase;
class CAudioProcessLinkDef;
class CAudioProcessLinkState;
class CAudioProcessLinkStateDef;

class CAudioProcess : public CAudioProcessBase {
public:
  // One sub-process record.
  struct CProcessDef : CCheckedObject {
    // One link into a record (or into the composite's output), identified by (src, srcPort,
    // dstPort) within its list.
    struct CSrcLink {
      CProcessDef* src = nullptr; // null: the composite's own input
      int32_t srcPort = 0;
      int32_t dstPort = 0;
      int32_t refCount = 0;
      int32_t prevRefCount = 0;
    };

    CString name; // the composite's full name, ".", the short name
    bool isEnabled = true;
    bool isNode = false;
    CAudioProcessDefBase const* def = nullptr;
    CPtrKeeper<CAudioProcessBase*> process;
    // Made ahead on the set-up thread (see prepareAhead), taken as the process when the record
    // gains its first link; null otherwise.
    CPtrKeeper<CAudioProcessBase*> prepared;
    CArray<CSrcLink, 32> srcLinks;
    int32_t seqIndex = 0;
    // The idling bypass states that links into the record name: its process idles while any
    // of them holds. Filled by `init`.
    CArray<CAudioProcessBypassState*, 32> idleStates;
    // Its process made ready to wake in the last chunk (see `CAudioProcessBase::prepareWake`);
    // it wakes in this one.
    bool wakeDue = false;
  };
  using CSrcLink = CProcessDef::CSrcLink;

  CAudioProcess();
  ~CAudioProcess() override;

  long init() override;
  void clear() override;
  void update() override;
  void process() override;
  void disconnect() override;
  // Set-up thread, while nothing processes: makes the process of every record whose definition is
  // made ahead and that has none (with modules for `channels` channels where it is a terminal),
  // tops up the modules of those that play, and does the same in the composites and stacks that
  // play. A record that gains its first link then takes the process made for it instead of making
  // one on the audio thread.
  void prepareAhead(int channels) override;

  // Builds the sub-processes and links that wait for the first chunk, now (on the thread that
  // builds the graph, under the graph's hold on the audio thread): for an owner that makes the
  // composite in a build of its own and must know there that all of it could be made. Nothing
  // where no rebuild waits or the hold cannot be had.
  void buildNow();

  long addProcess(CAudioProcessDefBase const* def, CString const& name);
  void removeProcess(CString const& name);
  void addLinkState(CAudioProcessLinkStateDef const* def);
  void addBypassState(CAudioProcessBypassStateDef const* def);
  CProcessDef* findProcess(CString const& name) const;
  bool isProcessBypassed(CAudioProcessDefBase const* def) const;
  // Whether a state that takes links out holds for the link (idling states never do).
  bool isProcessLinkBypassed(CAudioProcessLinkDef const* link) const;

  // The steps of a rebuild; a null record is the composite's input (as source) or output (as
  // destination).
  void updateLinks();
  void clearLinkRefs();
  void createLinks();
  void cleanupLinks();
  bool isDefLinkValid(CProcessDef* record) const;
  void createLink(CProcessDef* src, int srcPort, CProcessDef* dst, int dstPort);
  void createNodeLinks(CProcessDef* node, CProcessDef* dst, int dstPort);
  // Attaches the links of the list that this rebuild asked for first.
  void attachNewLinks(CProcessDef* dst, CArray<CSrcLink, 32>& links);
  // Detaches and drops the links of the list that went away (after every list's new links).
  void updateProcessLinks(CProcessDef* dst, CArray<CSrcLink, 32>& links);
  void addActiveProcess(CProcessDef* record);
  void removeActiveProcess(CProcessDef* record);

  // Fields, in this order.
  CArray<CSrcLink, 32> outputLinks;
  CMap<CString, CPtrKeeper<CProcessDef*>> processes;
  CArray<CProcessDef*, 32> processList;
  // The records with idling states (see `CProcessDef::idleStates`), filled with them by `init`: the
  // idle pass walks these alone, not the cold records of every other process.
  CArray<CProcessDef*, 32> idleRecords;
  CInitArray<CPtrKeeper<CAudioProcessLinkState*>, 32> linkStates;
  CInitArray<CPtrKeeper<CAudioProcessBypassState*>, 32> bypassStates;
  CMap<int32_t, CAudioProcessBypassState*> bypassStateMap;
  int32_t removedCount = 0;
  bool linksDirty = true;
  bool idlesDirty = false;
  // Rebuilds of the links so far, for tests and profiles.
  int32_t linkRebuilds = 0;
  CMap<CProcessDef*, int32_t> activeProcesses;
  CArray<CAudioProcessBase*, 32> processSeq;
  // The run order without the idle processes: what `process` runs. The idle ones only take
  // their configurations (and the events waiting with them), after the others have run, in the
  // chunks in which their edges changed, so that they wake configured; the changes of their
  // edges are counted in `idleConfigs` while they idle.
  CArray<CAudioProcessBase*, 32> runSeq;
  CArray<CAudioProcessBase*, 32> idleSeq;
  int32_t idleConfigs = 0;
  // Processes whose idle state a pass applied so far (after a rebuild, all of them; otherwise
  // those whose state changed), for tests and profiles.
  int32_t idleApplications = 0;
  // Sub-processes that feed the output but were left out of the run order (a cycle).
  CArray<CAudioProcessBase*, 32> silentOutputs;
  // Sub-processes left out of the run order; the composite releases what is handed to them.
  CArray<CAudioProcessBase*, 32> leftOut;
  // A rebuild's working lists (`createLinks`' chain of records, `computeRunOrder`'s entries and
  // their marks), kept from one rebuild to the next.
  CArray<CProcessDef*, 32> rebuildChain;
  CArray<CProcessDef*, 32> rebuildEntries;
  CArray<bool, 32> rebuildDone;

private:
  // Applies one event to the link and bypass states that follow its parameter; false, with the
  // states it reached so far changed, where a state's copy was refused a block.
  [[nodiscard]] bool applyStates(CAudioEvent const& event);
  // Room in every list that a rebuild fills for as many entries as there are records, so that a
  // rebuild on the audio thread grows none of them (set-up thread).
  void reserveRebuildRoom();
  // Marks the bypass states that idle instead of taking links out, and files them with the
  // records their links lead into.
  void markIdlingStates();
  // Tells every process with idling states whether one of them holds, parks or serves the edges
  // into it, and leaves the idle ones out of `runSeq`. After every rebuild (`rebuilt`), and when
  // an idling state changes: then only the processes whose state changed, and a process that
  // wakes is made ready in this chunk and woken in the next, so that no chunk carries both.
  void applyIdleStates(bool rebuilt);
  // The idle processes take their configurations and events.
  void configureIdle();
  void computeRunOrder();
  // Hands a silent block to every channel record that the process (or, for a composite, its
  // child outputs or its routes) would fill this chunk.
  void feedSilence(CAudioProcessBase* process);
  void offerPassOn();
  void fillSilent(CAudioProcessPortData* data);
};

} // namespace qel
