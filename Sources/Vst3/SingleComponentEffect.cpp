/*
 * Keeps four bus lists, audio and event by input and output, and answers the host's bus questions
 * from them. A subclass fills the lists through the add functions. Host queries by media type and
 * direction go through `getBusList`, then an index check, then to the bus itself. `terminate`
 * empties the lists before the controller base shuts down, so buses have to be added again after a
 * new `initialize`. The remaining operations store the set-up or give fixed answers for a subclass
 * to override.
 */
#include "Vst3/SingleComponentEffect.h"

#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg {

// The SDK package lacks its file of common interface ids: those of the editor view, its plug
// frame and the host's Linux run loop are defined here, once, in the object that every build of
// the component links.
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)

namespace Linux {
// The macro defines the static id member of the interface under its unqualified name, so these
// three lines must stand inside the interfaces' own namespace.
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
} // namespace Linux

namespace Vst {

// Until the host calls `setupProcessing`, the set-up reads as realtime, 32-bit samples, blocks of
// at most 1024 samples at 44100 Hz, so a subclass never reads uninitialized values. Each list is
// given its media type and direction here, once.
SingleComponentEffect::SingleComponentEffect()
    : processSetup{kRealtime, kSample32, 1024, 44100.0}, audioInputs(kAudio, kInput), audioOutputs(kAudio, kOutput),
      eventInputs(kEvent, kInput), eventOutputs(kEvent, kOutput) {}

SingleComponentEffect::~SingleComponentEffect() = default;

AudioBus* SingleComponentEffect::addAudioInput(TChar const* name, SpeakerArrangement arrangement, BusType busType,
                                               int32 flags) {
  auto* bus = new AudioBus(name, busType, flags, arrangement);
  // `false` means no extra reference: the list takes over the one that `new` created. With `true`
  // the count would never fall to zero and the bus would leak. The returned pointer is borrowed
  // and must not be released by the caller; unless a further reference is held, it dangles once
  // `removeAudioBusses` or `terminate` clears the list.
  audioInputs.push_back(IPtr<Bus>(bus, false));
  return bus;
}

AudioBus* SingleComponentEffect::addAudioOutput(TChar const* name, SpeakerArrangement arrangement, BusType busType,
                                                int32 flags) {
  auto* bus = new AudioBus(name, busType, flags, arrangement);
  audioOutputs.push_back(IPtr<Bus>(bus, false));
  return bus;
}

EventBus* SingleComponentEffect::addEventInput(TChar const* name, int32 channels, BusType busType, int32 flags) {
  auto* bus = new EventBus(name, busType, flags, channels);
  // Same ownership as for the audio buses: the list holds the reference, the caller gets a
  // borrowed pointer that ends with `removeEventBusses`.
  eventInputs.push_back(IPtr<Bus>(bus, false));
  return bus;
}

tresult SingleComponentEffect::removeAudioBusses() {
  audioInputs.clear();
  audioOutputs.clear();
  return kResultOk;
}

tresult SingleComponentEffect::removeEventBusses() {
  eventInputs.clear();
  eventOutputs.clear();
  return kResultOk;
}

// Adds no buses itself. An override should call this first and add its buses only when it
// succeeds.
tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context) { return EditControllerEx1::initialize(context); }

tresult PLUGIN_API SingleComponentEffect::terminate() {
  // Buses and parameters go; a later initialize declares them again.
  removeAudioBusses();
  removeEventBusses();
  // The base runs last, and its result is the one the host sees; the two removals above always
  // succeed.
  return EditControllerEx1::terminate();
}

// The controller is this same object, so there is no separate class id to hand out; `classId` is
// left unwritten.
tresult PLUGIN_API SingleComponentEffect::getControllerClassId(TUID /*classId*/) { return kNotImplemented; }

tresult PLUGIN_API SingleComponentEffect::setIoMode(IoMode /*mode*/) { return kNotImplemented; }

// Picks the list for a media type and direction. Any direction other than `kInput` counts as
// output; a media type other than audio or event gives null, which callers must check. The pointer
// refers to a member and is not to be freed.
BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir) {
  if (type == kAudio)
    return dir == kInput ? &audioInputs : &audioOutputs;
  if (type == kEvent)
    return dir == kInput ? &eventInputs : &eventOutputs;
  return nullptr;
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir) {
  BusList* list = getBusList(type, dir);
  return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
  BusList* list = getBusList(type, dir);
  // The sign is tested before the cast to `size_t`, where -1 would become a huge index. With one
  // bus in the list, index 0 passes while -1 and 1 are refused and `info` stays untouched.
  if (!list || index < 0 || index >= static_cast<int32>(list->size()))
    return kInvalidArgument;
  Bus* bus = list->at(static_cast<size_t>(index));
  // Type and direction belong to the list, not to the single bus, so they are filled from the
  // request; the bus adds its own details.
  info.mediaType = type;
  info.direction = dir;
  return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) {
  return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  BusList* list = getBusList(type, dir);
  if (!list || index < 0 || index >= static_cast<int32>(list->size()))
    return kInvalidArgument;
  // Only the bus's active flag changes. An inactive bus keeps its place, so counts and indices
  // stay the same for the host.
  list->at(static_cast<size_t>(index))->setActive(state);
  return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::setActive(TBool /*state*/) { return kResultOk; }

tresult PLUGIN_API SingleComponentEffect::setState(IBStream* /*state*/) { return kNotImplemented; }

tresult PLUGIN_API SingleComponentEffect::getState(IBStream* /*state*/) { return kNotImplemented; }

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                             SpeakerArrangement* outputs, int32 numOuts) {
  // Everything is checked before anything is written, so a refusal leaves all arrangements as they
  // were. Fewer entries than buses are accepted: with two inputs, `numIns` 1 changes the first and
  // leaves the second alone, while 3 is refused. The arrangement values themselves are not judged;
  // a subclass that supports only some layouts must override this.
  if (numIns < 0 || numOuts < 0 || numIns > static_cast<int32>(audioInputs.size()) ||
      numOuts > static_cast<int32>(audioOutputs.size()) || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
    return kResultFalse;
  // The cast is unchecked, so the audio lists must hold nothing but `AudioBus` objects.
  for (int32 i = 0; i < numIns; ++i)
    static_cast<AudioBus*>(audioInputs.at(static_cast<size_t>(i)).get())->setArrangement(inputs[i]);
  for (int32 i = 0; i < numOuts; ++i)
    static_cast<AudioBus*>(audioOutputs.at(static_cast<size_t>(i)).get())->setArrangement(outputs[i]);
  return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index,
                                                            SpeakerArrangement& arrangement) {
  // The media type is fixed to audio, which keeps event buses away from the `AudioBus` cast below.
  BusList* list = getBusList(kAudio, dir);
  if (!list || index < 0 || index >= static_cast<int32>(list->size()))
    return kInvalidArgument;
  arrangement = static_cast<AudioBus*>(list->at(static_cast<size_t>(index)).get())->getArrangement();
  return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize) {
  // Refusing 64-bit samples lets a `process` override work with 32-bit buffers alone; an override
  // that accepts more must handle both.
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API SingleComponentEffect::getLatencySamples() { return 0; }

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup) {
  // A full copy, so the values stay readable after the host's structure is gone.
  processSetup = setup;
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setProcessing(TBool /*state*/) { return kNotImplemented; }

tresult PLUGIN_API SingleComponentEffect::process(ProcessData& /*data*/) { return kNotImplemented; }

uint32 PLUGIN_API SingleComponentEffect::getTailSamples() { return kNoTail; }

} // namespace Vst
} // namespace Steinberg
