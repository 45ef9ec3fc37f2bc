/*
 * Chooses what the module's `processChunk` sends out: `update` turns the parameters into
 * `passMain` and `isMuted`, which are then read for each chunk.
 */
#include "Audio/Processes/CModBypass.h"

#include "Audio/CAudioEnv.h"

namespace qel {

CObject* CModBypassDef::create() { return new CModBypassDef(); }

void CModBypassModule::regParam0() {
  for (int i = 0; i < kParamCount; ++i)
    registerParam(i, params[i]);
}

void CModBypassModule::init() { noiseState = static_cast<uint32_t>(CAudioEnv::takeSeed()); }

void CModBypassModule::update() {
  if (isFullUpdate && inputCount > 0)
    owner->findBlockPtrs(&dryInput, inputs, 1, kDryPort);
  double const enable = readParam(params[kEnable], 0.0);
  // The negated test makes NaN pass the main input.
  passMain = !(enable >= 0.5);
  // Already silent without a dry signal, so the solo state cannot matter.
  if (!passMain && dryInput == nullptr) {
    isMuted = true;
    return;
  }
  // Element 0 of every group of the solo copy that holds elements is that group's switch.
  bool anySolo = false;
  bool ownSolo = false;
  if (CAudioParamStorageP const* solo = params[kGroupSolo].storage) {
    for (int g = 0; g < solo->getGroupCount(); ++g) {
      if (solo->getElementCount(g) > 0 && solo->getValues(g) != nullptr && solo->getValues(g)[0] >= 0.5) {
        anySolo = true;
        if (g == group)
          ownSolo = true;
      }
    }
  }
  if (!anySolo) {
    isMuted = false;
    return;
  }
  isMuted = !ownSolo;
  // `processChunk` tests `passMain` before `isMuted`, so muting works only with it cleared.
  if (!ownSolo)
    passMain = false;
}

} // namespace qel
