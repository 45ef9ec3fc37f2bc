// The routing labels of the audio value list (mode "audio-routing-labels"): which host inputs
// feed which internal channel, which channels form mid/side pairs, which channel takes its side
// chain from which, which channels are muted, and the group of every channel, read fresh from the
// UI parameters and the interface client at every rebuild. Inputs and side chains that point at
// a channel outside the grouping parameter's elements, pairs of one or more than two channels and
// negative values are ignored; they never make an item of their own.

#include "Core/CErrorCode.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueListAudio.h"

namespace qel {

namespace {

// Parameters deliver real numbers, so indices are rounded rather than truncated: 1.9999 reads as
// 2.
int readInt(CUIParam* param, int element) { return roundHalfAwayToInt32(param->getRealValue(element, -1)[0]); }

// Gives "L+R" for two inputs and an empty text for none, which the caller uses to detect a channel
// without inputs. Every index must lie within `names`.
CString joinNames(CArray<int, 32> const& inputs, CStructArray<CString, 32> const& names) {
  CString text;
  for (int i = 0; i < inputs.getCount(); ++i) {
    if (i > 0)
      text += "+";
    text += names[inputs[i]];
  }
  return text;
}

} // namespace

// Works in three steps: read routing, pairs and side chains into per-channel arrays, build the
// channel items, then, in the two group modes, build the group items from the groups met on the
// way. If the client or one of the four main parameters is missing, nothing is added.
long CValueListAudio::updateRoutingValues(CStructArray<CString, 32>& out) {
  CAudioInterfaceClient* client = interfaceClient.get();
  CUIParam* inNames = slotParam(SlotInChannelNames);
  CUIParam* inRouting = slotParam(SlotInRouting);
  CUIParam* grouping = slotParam(SlotGrouping);
  CUIParam* groupNames = slotParam(SlotGroupNames);
  if (!client || !inNames || !inRouting || !grouping || !groupNames)
    return 0;
  // Null here just switches the feature off: no pairs, no side chains or no muted channels.
  CUIParam* pairs = activeSlotParam(SlotMSPairs);
  CUIParam* sidechains = activeSlotParam(SlotSidechain);
  CUIParam* mutes = activeSlotParam(SlotChannelMute);

  // The grouping parameter's element count sizes all per-channel arrays, so each channel index
  // read below is checked against it before use.
  int const channelCount = grouping->getElementCount(-1);
  CArray<bool, 32> muted;
  CArray<int, 32> groupOf;
  CStructArray<CArray<int, 32>, 32> channelInputs;
  CArray<int, 32> pairMid;  // the mid channel of the pair a channel belongs to, -1 for none
  CArray<int, 32> pairSide; // its side channel
  CArray<int, 32> sideSource;
  muted.setItemCount(channelCount);
  groupOf.setItemCount(channelCount);
  channelInputs.setItemCount(channelCount);
  pairMid.setItemCount(channelCount);
  pairSide.setItemCount(channelCount);
  sideSource.setItemCount(channelCount);
  for (int i = 0; i < channelCount; ++i) {
    muted[i] = mutes && mutes->getRealValue(i, -1)[0] >= 0.5;
    groupOf[i] = readInt(grouping, i);
    pairMid[i] = -1;
    pairSide[i] = -1;
    sideSource[i] = -1;
  }

  CStructArray<CString, 32> names;
  for (int i = 0; i < client->getInputChannelCount(); ++i) {
    CString name;
    inNames->getStringValue(i, name);
    if (name.isEmpty())
      name = "?";
    // Unnamed inputs are kept as "?" so that positions in `names` remain input indices.
    names.add(name);
  }
  // Limited to the shorter of the two counts, so every input stored in `channelInputs` has a name
  // for `joinNames`.
  int const routed = inRouting->getElementCount(-1) < names.getCount() ? inRouting->getElementCount(-1) : names.getCount();
  for (int i = 0; i < routed; ++i) {
    // Routing values are 1-based: 3 means channel 2, and 0 becomes -1, which leaves the input
    // unrouted.
    int const c = readInt(inRouting, i) - 1;
    if (c >= 0 && c < channelCount)
      channelInputs[c].add(i);
  }
  if (pairs) {
    // Channels are grouped by their 1-based pair number. Those without inputs are not counted, so
    // a partner left alone gets an ordinary label. Channels are added in ascending order, which
    // makes the lower one the mid channel: if 0 and 1 both hold pair 1, channel 0 is mid and 1 is
    // side.
    CMap<int, CArray<int, 32>> members;
    for (int i = 0; i < channelCount; ++i) {
      if (channelInputs[i].isEmpty())
        continue;
      int const p = readInt(pairs, i) - 1;
      if (p >= 0)
        members[p].add(i);
    }
    for (auto it = members.begin(); it != members.end(); ++it) {
      CArray<int, 32> const& m = it.value();
      if (m.getCount() != 2)
        continue;
      for (int k = 0; k < 2; ++k) {
        pairMid[m[k]] = m[0];
        pairSide[m[k]] = m[1];
      }
    }
  }
  if (sidechains) {
    for (int i = 0; i < channelCount; ++i) {
      if (channelInputs[i].isEmpty())
        continue;
      // Unlike routing and pair values, this is a 0-based channel index. A channel naming itself
      // is ignored.
      int const s = readInt(sidechains, i);
      if (s >= 0 && s != i && s < channelCount)
        sideSource[i] = s;
    }
  }

  // Adds exactly one item per channel, so item i belongs to channel i. Channels that do not count
  // hold "-1", and the others hold the 0-based group number.
  if (routingLabelMode == RoutingActiveGroupPerChannel) {
    for (int i = 0; i < channelCount; ++i) {
      int const g = groupOf[i];
      bool const counts = !muted[i] && !channelInputs[i].isEmpty() && (g == currentGroup || showAllGroups);
      out.add(CString::itos<int>(counts ? g : -1, 0, 10));
    }
    return 0;
  }

  bool const listsGroups = routingLabelMode == RoutingActiveGroups || routingLabelMode == RoutingActiveGroupsWithChannels;
  CMap<int, int> groupCounts;
  for (int i = 0; i < channelCount; ++i) {
    if (muted[i])
      continue;
    int const g = groupOf[i];
    if (listsGroups) {
      // Entered with a count of 0 before the inputs are looked at, so "active-groups" also lists a
      // group whose unmuted channels have no inputs. Groups with only muted channels never get
      // here.
      if (g >= 0 && !groupCounts.findNode(g))
        groupCounts[g] = 0;
    } else if (g != currentGroup && !showAllGroups) {
      continue;
    }

    CString label;
    bool const paired = pairMid[i] >= 0;
    if (paired) {
      // Both channels of a pair show the same two sides and differ only in the letter: "m(L & R)"
      // and "s(L & R)".
      label = i == pairMid[i] ? "m(" : "s(";
      label += joinNames(channelInputs[pairMid[i]], names);
      label += " & ";
      label += joinNames(channelInputs[pairSide[i]], names);
      label += ")";
    } else {
      label = joinNames(channelInputs[i], names);
      if (routingLabelMode == RoutingActiveChannelNames) {
        for (int k = 0; k < channelInputs[i].getCount(); ++k)
          out.add(names[channelInputs[i][k]]);
      }
    }
    // A channel without inputs ends here, so it adds no item and does not raise its group's count.
    if (label.isEmpty())
      continue;

    CString letter;
    letter += int(67 + i);
    switch (routingLabelMode) {
    case RoutingFull: {
      // Parentheses keep several inputs together in front of the suffixes. Channel 0 with inputs L
      // and R and a side chain from a channel fed by X becomes "(L+R):sc(X)[SUP]C[/SUP]". Pairs
      // already have their own parentheses.
      if (!paired && channelInputs[i].getCount() > 1) {
        CString wrapped("(");
        wrapped += label;
        wrapped += ")";
        label = wrapped;
      }
      int const s = sideSource[i];
      if (s >= 0 && !channelInputs[s].isEmpty()) {
        label += ":sc(";
        label += joinNames(channelInputs[s], names);
        label += ")";
      }
      label += "[SUP]";
      label += letter;
      label += "[/SUP]";
      out.add(label);
      break;
    }
    case RoutingActiveChannels:
      out.add(letter);
      break;
    case RoutingActiveGroupsWithChannels:
      if (g >= 0)
        ++groupCounts[g];
      break;
    default:
      break;
    }
  }
  if (!listsGroups)
    return 0;

  // `init` did not link the selector for the group modes. Testing the owner makes this happen on
  // the first rebuild only. Without the attribute `currentGroup` stays -1 and no entry is
  // disabled.
  if (getBoolAttribute(CString("routing-label-disable-current")) && !groupSelector.owner) {
    if (long err = linkToGroupSelector())
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Group colours (slot 10, "group-color-swatch") have no effect: no colour swatch list exists.
  for (auto it = groupCounts.begin(); it != groupCounts.end(); ++it) {
    int const g = it.key();
    // A count of 0 means that no unmuted channel of the group has inputs; only this mode leaves
    // such groups out.
    if (routingLabelMode == RoutingActiveGroupsWithChannels && it.value() == 0)
      continue;
    CString entry;
    groupNames->getStringValue(g, entry);
    if (entry.isEmpty())
      entry = "?";
    entry += ";";
    // Group 2 named "Drums" becomes "Drums;3", the form that `splitNumberedItem` takes apart.
    entry += CString::itos<int>(g + 1, 0, 10);
    // The enabled test prevents a second prefix on an entry that already reads as disabled.
    if (g == currentGroup && CTextWrapper::getItemEnabled(entry)) {
      CString disabled(CTextWrapper::DisabledPrefix);
      disabled += entry;
      entry = disabled;
    }
    out.add(entry);
  }
  return 0;
}

} // namespace qel
