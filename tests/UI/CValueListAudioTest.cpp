// The audio value list: each mode's items from the interface client's real replies and from the
// UI parameters the list makes, emptying while a required parameter is unavailable, the checked
// scale format, enumerations, and the routing labels of the channels and groups.

#include <gtest/gtest.h>

#include "UI/CUIParam.h"
#include "UI/ListRig.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using uirig::events;
using uirig::ListRig;

using Items = std::vector<std::string>;

namespace {

// Searching backwards from position 0 can match only at the start of the event, so this is a
// prefix test.
int countEvents(std::string const& prefix) {
  int n = 0;
  for (auto const& e : events())
    n += e.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// The group selector "ui.sel" holding the given group.
qel::CParamGroupSelector* selector(ListRig& l, char const* index) {
  // Built under "ui" with the name "sel", so that lists can link to it as "ui.sel"; the tests
  // create it before such a list.
  return l.rig.build<qel::CParamGroupSelector>(
      l.rig.ui, "ui:param-group-selector", "sel",
      {{"interface-client", "ui.client"}, {"active-groups-list", ""}, {"group-index", index}});
}

} // namespace

TEST(ValueListAudio, GroupsEmptyWhileTheirNamesAreUnavailable) {
  ListRig l;
  // Four elements, each holding the state that picks its name: element 2 holds 2 and reads "Keys".
  l.names("group-names", "Drums;Bass;Keys;Vox", {0, 1, 2, 3});
  l.bridge("group-names-bridge", "group-names");
  qel::CValueListAudio* list = l.list("groups", {{"mode", "audio-groups"}, {"add-empty-value", "true"}});
  EXPECT_EQ(l.items(list), (Items{"---", "Drums", "Bass", "Keys", "Vox"}));

  // The list creates this UI parameter itself as a child, bound to "ui.group-names-bridge" by
  // default, which is why the bridge is made before the list.
  qel::CUIParam* names = qel::detail::objectAs<qel::CUIParam>(list->findObject(CString(".ui-param-group-names")));
  ASSERT_NE(names, nullptr);
  // An empty bridge name unbinds the parameter. As the mode requires it, the whole list empties,
  // including the "---" entry.
  EXPECT_EQ(firstLine(names->setAttribute(CString("bridge"), CString(""), true)), "");
  EXPECT_FALSE(list->areAllParamsActive());
  EXPECT_EQ(l.items(list), Items{});
  EXPECT_EQ(firstLine(names->setAttribute(CString("bridge"), CString("ui.group-names-bridge"), true)), "");
  EXPECT_EQ(l.items(list), (Items{"---", "Drums", "Bass", "Keys", "Vox"}));

  // The count follows the audio side's reply.
  l.rig.provider.groups = 2;
  l.reportCounts();
  EXPECT_EQ(l.items(list), (Items{"---", "Drums", "Bass"}));

  // A released UI parameter leaves its slot: the list adds no names, and keeps no pointer to it.
  names->release();
  EXPECT_EQ(list->slotParam(qel::CValueListAudio::SlotGroupNames), nullptr);
  // An empty slot differs from an unavailable parameter: the rebuild succeeds and keeps the empty
  // value, where the unbound parameter above left no items at all.
  EXPECT_EQ(firstLine(list->runEvent(CString("update-values"))), "");
  EXPECT_EQ(l.items(list), (Items{"---"}));
}

TEST(ValueListAudio, ChannelsInputsAndOutputsFollowTheCounts) {
  ListRig l;
  l.rig.provider.internalChannels = 4;
  l.rig.provider.inputs = 4;
  l.rig.provider.sidechains = 2;
  l.rig.provider.outputs = 3;
  l.reportCounts();
  l.names("in-names", "L;R;SL;SR", {0, 1, 2, 3});
  l.bridge("in-channel-names-bridge", "in-names");
  qel::CValueListAudio* channels = l.list("channels", {{"mode", "audio-channels"}, {"add-empty-value", "true"}});
  qel::CValueListAudio* inputs = l.list("inputs", {{"mode", "audio-ins"}});
  qel::CValueListAudio* outputs = l.list("outputs", {{"mode", "audio-outs"}});
  // Channel labels are letters starting at "C", so four channels give C to F, after the empty
  // value.
  EXPECT_EQ(l.items(channels), (Items{"---", "C", "D", "E", "F"}));
  // The side-chain inputs are the last ones and are put in parentheses: with 4 inputs and 2 side
  // chains, those at index 2 and 3.
  EXPECT_EQ(l.items(inputs), (Items{"L", "R", "(SL)", "(SR)"}));
  EXPECT_EQ(l.items(outputs), (Items{"OUT1", "OUT2", "OUT3"}));

  // The lists already exist here, so the new report has to reach them. Without side chains the
  // same four inputs lose their parentheses, and the channel list shrinks to two.
  l.rig.provider.internalChannels = 2;
  l.rig.provider.sidechains = 0;
  l.reportCounts();
  EXPECT_EQ(l.items(channels), (Items{"---", "C", "D"}));
  EXPECT_EQ(l.items(inputs), (Items{"L", "R", "SL", "SR"}));
}

TEST(ValueListAudio, ModesRefuseWhatTheyCannotUse) {
  ListRig l;
  std::string error;
  // Each list below has one unusable setting, and each call puts its own message into error.
  l.list("a", {{"mode", "audio-everything"}}, &error);
  EXPECT_EQ(error, "Invalid value list mode specified: audio-everything");
  l.list("b", {{"mode", "audio-channels"}, {"interface-client", "ui.nothing"}}, &error);
  EXPECT_EQ(error, "Unable to locate interface client.");
  l.list("c", {{"mode", "audio-routing-labels"}, {"routing-label-mode", "sideways"}}, &error);
  EXPECT_EQ(error, "Invalid routing label mode specified: sideways");
  // A group-names UI parameter whose bridge does not exist fails the list.
  l.list("d", {{"mode", "audio-groups"}}, &error);
  EXPECT_NE(error.find("group-names-bridge"), std::string::npos) << error;
  // No template for the UI parameters.
  l.list("e", {{"mode", "audio-ins"}, {"ui-param-tag", "test:none"}}, &error);
  // The list builds its UI parameters from the template named by "ui-param-tag", so an unknown tag
  // fails the list itself.
  EXPECT_EQ(error, "Run-time template 'test:none' does not exist.");
}

TEST(ValueListAudio, ScaleLabels) {
  ListRig l;
  qel::CValueListAudio* scale =
      l.list("scale", {{"mode", "audio-min-max"}, {"format", "%1.0f dB"}, {"min-value", "-10"}, {"max-value", "10"},
                       {"value-count", "3"}});
  // The values are evenly spaced with both ends included: 3 values from -10 to 10 are 20 / 2 = 10
  // apart.
  EXPECT_EQ(l.items(scale), (Items{"-10 dB", "0 dB", "10 dB"}));
  // With a single value there is no spacing to divide by; the label is the middle of the range,
  // (-10 + 10) / 2 = 0.
  EXPECT_EQ(firstLine(scale->setAttribute(CString("value-count"), 1, true)), "");
  EXPECT_EQ(l.items(scale), (Items{"0 dB"}));
  EXPECT_EQ(firstLine(scale->setAttribute(CString("value-count"), 0, true)), "");
  EXPECT_EQ(l.items(scale), Items{});

  // Labels are cut to 127 characters.
  qel::CValueListAudio* wide =
      l.list("wide", {{"mode", "audio-min-max"}, {"format", "%0120.3f"}, {"max-value", "1"}, {"value-count", "1"}});
  ASSERT_EQ(l.items(wide).size(), 1u);
  // The format pads with zeros to 120 characters, which is below the limit, so nothing is cut.
  EXPECT_EQ(l.items(wide)[0].size(), 120u);
  // The number takes 127 characters and "%%" adds one literal percent sign. That makes 128, so the
  // last character is dropped. It also shows that "%%" does not count as a conversion.
  wide = l.list("wider", {{"mode", "audio-min-max"}, {"format", "%0127.3f%%"}, {"max-value", "1"}, {"value-count", "1"}});
  EXPECT_EQ(l.items(wide)[0].size(), 127u);

  // A format that is not one floating conversion fails, naming the attribute.
  for (char const* bad : {"%s", "%1.0f %f", "%n%f", "%*f", "%d"}) {
    // Given one double, "%s" and "%d" would read the wrong type, a second "%f" or the "*" width
    // would read an argument that was never passed, and "%n" would write through one. In C each of
    // these is undefined behaviour, so the format has to be checked before it is used.
    std::string error;
    l.list("bad", {{"mode", "audio-min-max"}, {"format", bad}, {"value-count", "2"}}, &error);
    EXPECT_EQ(error, std::string("Attribute 'format' must hold exactly one floating-point conversion and no other: '") + bad + "'");
  }

  // With a parameter, the bridge's text of the automation position.
  l.numbers("gain", {0.5}, -20.0, 20.0);
  qel::CParamBridge* b = l.bridge("gain-bridge", "gain");
  qel::CValueListAudio* knob = l.list("knob", {{"mode", "audio-min-max"}, {"bridge", "ui.gain-bridge"}, {"format-id", "normal"},
                                               {"value-count", "3"}});
  // Three values fall on the automation positions 0, 0.5 and 1. The expected texts come from the
  // bridge itself, so the test does not depend on how it formats numbers.
  EXPECT_EQ(l.items(knob), (Items{qeltest::text(b->convertAutomationToStringValue(0.0, 0, 2)),
                                  qeltest::text(b->convertAutomationToStringValue(0.5, 0, 2)),
                                  qeltest::text(b->convertAutomationToStringValue(1.0, 0, 2))}));
}

TEST(ValueListAudio, EnumerationStates) {
  ListRig l;
  // States beyond the names read "Reserve".
  l.names("kind", "Reserve;Slow;Fast", {0}, true);
  l.names("mode", "Off;Low;High", {0}, true);
  l.names("sparse", "A;B", {0}, true);
  l.bridge("kind-bridge", "kind");
  l.bridge("mode-bridge", "mode");
  l.bridge("sparse-bridge", "sparse");
  // The three parameters range over 0 .. 64; the index range keeps the tests short.
  qel::CValueListAudio* kind = l.list("kind", {{"mode", "audio-enum-value"}, {"bridge", "ui.kind-bridge"}, {"add-empty-value", "true"},
                                               {"separator-char", ";"}});
  qel::CValueListAudio* mode = l.list("mode", {{"mode", "audio-enum-value"}, {"bridge", "ui.mode-bridge"}});
  // In index mode the range selects elements of the parameter, not states, and each item is the
  // text of that element's current state. Element 0 holds state 0, "Off".
  qel::CValueListAudio* indexed = l.list("indexed", {{"mode", "audio-enum-value"}, {"bridge", "ui.mode-bridge"},
                                                     {"is-enum-index-mode", "true"}, {"enum-min-index", "0"}, {"enum-max-index", "1"}});
  qel::CValueListAudio* sparse = l.list("sparse", {{"mode", "audio-enum-value"}, {"bridge", "ui.sparse-bridge"}});
  // "Reserve" first: listed by number up to the maximum, 0 left to the empty value.
  Items values = l.items(kind);
  Items full = l.items(kind, true);
  // States 1 to 64 give 64 items, and the empty value stands in for state 0.
  ASSERT_EQ(values.size(), 65u);
  EXPECT_EQ(values[0], "---");
  EXPECT_EQ(values[1], "1");
  // The full form is the label, the separator and the state number; the plain form above has only
  // the part before the separator.
  EXPECT_EQ(full[1], "1;1");
  EXPECT_EQ(full[64], "64;64");
  // Later "Reserve" states end the list.
  EXPECT_EQ(l.items(mode), (Items{"Off", "Low", "High"}));
  // Two names cover states 0 and 1; state 2 already reads "Reserve", so the list stops there
  // rather than at 64.
  EXPECT_EQ(l.items(sparse), (Items{"A", "B"}));
  EXPECT_EQ(l.items(indexed), (Items{"Off", "Off"})); // element 1 does not exist: the default element
}

TEST(ValueListAudio, CurrentGroupName) {
  ListRig l;
  l.names("group-names", "Drums;Bass;Keys;Vox", {0, 1, 2, 3});
  l.bridge("group-names-bridge", "group-names");
  // Without a group selector there is no current group, and the list shows a single "?".
  qel::CValueListAudio* none = l.list("none", {{"mode", "audio-curgroup"}});
  EXPECT_EQ(l.items(none), (Items{"?"}));

  qel::CParamGroupSelector* sel = selector(l, "1");
  qel::CValueListAudio* current = l.list("current", {{"mode", "audio-curgroup"}, {"group-selector", "ui.sel"}});
  EXPECT_EQ(l.items(current), (Items{"Bass"}));
  // Listening starts after the list is built, so the counts below cover only the changes made from
  // here on.
  l.rig.listen(current, {"values-changed"});
  // Only the selector is changed; the list follows through its link to it and announces one
  // change.
  EXPECT_EQ(firstLine(sel->setAttribute(CString("group-index"), 2, true)), "");
  EXPECT_EQ(l.items(current), (Items{"Keys"}));
  EXPECT_EQ(countEvents("values-changed"), 1);
  // The same index again rebuilds nothing.
  qel::CAttributeMap params;
  // The event is sent to the list directly with the index it already shows, so the unchanged count
  // comes from the list's own comparison.
  params[CString("index")] = 2;
  EXPECT_EQ(firstLine(current->runEvent(CString("group-change"), params)), "");
  EXPECT_EQ(countEvents("values-changed"), 1);
}

// --- routing labels

namespace {

// Raw parameter values for one set-up. The bases differ: inRouting and pairs count from 1, while
// grouping and sidechain count from 0. An input with routing 2 therefore feeds channel index 1,
// labelled "D".
struct Routing {
  std::vector<double> inRouting;  // per input: channel + 1
  std::vector<double> grouping;   // per channel
  // 0 means the channel is in no pair; two channels form a pair by holding the same number.
  std::vector<double> pairs;      // per channel: pair + 1 (empty: no pair bridge)
  // Holds the source channel's index. -1, or the channel's own index, means no side chain, so {1,
  // -1} feeds channel 0 from channel 1.
  std::vector<double> sidechain;  // per channel (empty: no side-chain bridge)
  // 0 leaves the channel audible; the cases below mute with 1 and with 0.5.
  std::vector<double> mute;       // per channel (empty: no mute bridge)
};

// Inputs L, R, X, Y; group names "1".."4"; group 0 current where the list links to the selector.
void buildRouting(ListRig& l, Routing const& r) {
  // Four inputs are always reported, while most cases route fewer; inputs without a routing
  // element, such as X and Y in {1, 2}, appear in no label.
  l.rig.provider.inputs = 4;
  l.reportCounts();
  l.names("in-names", "L;R;X;Y", {0, 1, 2, 3});
  l.names("group-names", "1;2;3;4", {0, 1, 2, 3});
  l.numbers("in-routing", r.inRouting);
  l.numbers("grouping", r.grouping);
  l.bridge("in-channel-names-bridge", "in-names");
  l.bridge("group-names-bridge", "group-names");
  l.bridge("in-routing-bridge", "in-routing");
  l.bridge("grouping-bridge", "grouping");
  // The pair, side-chain and mute bridges are optional: an empty vector leaves the bridge out, and
  // the list must work without it.
  if (!r.pairs.empty()) {
    l.numbers("pairs", r.pairs);
    l.bridge("ms-pairs-bridge", "pairs");
  }
  if (!r.sidechain.empty()) {
    l.numbers("sidechain", r.sidechain);
    l.bridge("sidechain-bridge", "sidechain");
  }
  if (!r.mute.empty()) {
    l.numbers("mute", r.mute);
    l.bridge("sidechain-mute-bridge", "mute");
  }
  selector(l, "0");
}

// Builds a new list for each call, so the result reflects the parameters as they are now and not
// an update of an earlier list. The shared attributes go in front of the caller's.
Items routingItems(ListRig& l, char const* mode, uirig::Attrs more = {}) {
  more.insert(more.begin(), {{"mode", "audio-routing-labels"}, {"routing-label-mode", mode}, {"group-selector", "ui.sel"}});
  return ListRig::items(l.list(mode, more));
}

std::vector<double> const kEightInGroup0(8, 0.0);

} // namespace

TEST(ValueListAudio, RoutingLabelsOfTheDefaultSetUp) {
  ListRig l;
  buildRouting(l, {{1, 2}, kEightInGroup0, std::vector<double>(8, 0.0), {}, {}});
  // A full label is the input's name followed by its channel's letter in superscript: L is routed
  // to 1, the first channel, "C".
  EXPECT_EQ(routingItems(l, "full"), (Items{"L[SUP]C[/SUP]", "R[SUP]D[/SUP]"}));
  EXPECT_EQ(routingItems(l, "active-channels"), (Items{"C", "D"}));
  EXPECT_EQ(routingItems(l, "active-channel-names"), (Items{"L", "R"}));
  // A group item is the group's name and its number counted from 1, so group index 0 reads "1;1".
  EXPECT_EQ(routingItems(l, "active-groups"), (Items{"1;1"}));
  EXPECT_EQ(routingItems(l, "active-groups", {{"routing-label-disable-current", "true"}}), (Items{"[N/A]1;1"}));
  // One entry per channel with its group's index from 0. Channels 2 to 7 have no input and read
  // -1, although they are assigned to group 0 as well.
  EXPECT_EQ(routingItems(l, "active-group-per-channel"), (Items{"0", "0", "-1", "-1", "-1", "-1", "-1", "-1"}));

  // The two channels become M/S pair 1: the labels follow the parameter's change.
  qel::CValueListAudio* full = l.list("full-pair", {{"mode", "audio-routing-labels"}, {"routing-label-mode", "full"},
                                                    {"group-selector", "ui.sel"}});
  // The list above was built with all pairs at 0, so it has to hear the two changes below to show
  // M/S labels.
  qel::CParamBridge* pairs = qel::detail::objectAs<qel::CParamBridge>(l.rig.ui->findObject(CString(".ms-pairs-bridge")));
  pairs->setRealValue(0, 0, qel::CSubDouble(1.0));
  pairs->setRealValue(0, 1, qel::CSubDouble(1.0));
  // The first channel of the pair becomes the mid label and the second the side label, each naming
  // the inputs of both channels.
  EXPECT_EQ(l.items(full), (Items{"m(L & R)[SUP]C[/SUP]", "s(L & R)[SUP]D[/SUP]"}));
  EXPECT_EQ(routingItems(l, "active-channel-names"), Items{}); // paired channels name no inputs
}

TEST(ValueListAudio, RoutingLabelCases) {
  struct Case {
    char const* name;
    Routing routing;
    char const* mode;
    bool showAll;
    Items expected;
  };
  std::vector<double> const none;
  // In {1, 3} the second input goes to channel index 2, "E", so "D" has no input and gets no label
  // even with all groups shown; its group still counts as active, but not as one with channels.
  // Mid and side labels need exactly two channels in a pair, both with inputs: three channels, or
  // one without an input, fall back to plain labels. A side chain is named by the inputs of its
  // source channel, so a source without inputs, or beyond the channels, adds nothing.
  Case const cases[] = {
      {"two unpaired inputs on one channel", {{1, 1}, kEightInGroup0, none, none, none}, "full", false, {"(L+R)[SUP]C[/SUP]"}},
      {"... their names", {{1, 1}, kEightInGroup0, none, none, none}, "active-channel-names", false, {"L", "R"}},
      {"channel without inputs: no label", {{1, 3}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "full", true,
       {"L[SUP]C[/SUP]", "R[SUP]E[/SUP]"}},
      {"... its group is in use", {{1, 3}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "active-groups", false, {"1;1", "2;2"}},
      {"... but has no channels", {{1, 3}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "active-groups-with-channels", false, {"1;1"}},
      {"muted channel", {{1, 2}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, {0, 1, 0, 0, 0, 0, 0, 0}}, "full", true, {"L[SUP]C[/SUP]"}},
      {"... gives no group", {{1, 2}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, {0, 1, 0, 0, 0, 0, 0, 0}}, "active-groups", false, {"1;1"}},
      {"... reads -1", {{1, 2}, kEightInGroup0, none, none, {0, 0.5, 0, 0, 0, 0, 0, 0}}, "active-group-per-channel", false,
       {"0", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}},
      {"three channels in one pair", {{1, 2, 3}, kEightInGroup0, {1, 1, 1, 0, 0, 0, 0, 0}, none, none}, "full", false,
       {"L[SUP]C[/SUP]", "R[SUP]D[/SUP]", "X[SUP]E[/SUP]"}},
      {"pair of a channel without inputs", {{1}, kEightInGroup0, {1, 1, 0, 0, 0, 0, 0, 0}, none, none}, "full", false,
       {"L[SUP]C[/SUP]"}},
      {"side chain from another channel", {{1, 2}, kEightInGroup0, none, {1, -1, 0, 0, 0, 0, 0, 0}, none}, "full", false,
       {"L:sc(R)[SUP]C[/SUP]", "R[SUP]D[/SUP]"}},
      {"side chain equal to the channel", {{1, 2}, kEightInGroup0, none, {0, 1, 0, 0, 0, 0, 0, 0}, none}, "full", false,
       {"L[SUP]C[/SUP]", "R[SUP]D[/SUP]"}},
      {"side chain from a channel without inputs", {{1, 2}, kEightInGroup0, none, {5, 0, 0, 0, 0, 0, 0, 0}, none}, "full", false,
       {"L[SUP]C[/SUP]", "R:sc(L)[SUP]D[/SUP]"}},
      {"input routed past the channels", {{1, 20}, {0, 0}, none, none, none}, "full", false, {"L[SUP]C[/SUP]"}},
      {"side chain from past the channels", {{1, 2}, {0, 0}, none, {9, -1}, none}, "full", false, {"L[SUP]C[/SUP]", "R[SUP]D[/SUP]"}},
      {"other group hidden", {{1, 2}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "full", false, {"L[SUP]C[/SUP]"}},
      {"show all groups", {{1, 2}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "full", true, {"L[SUP]C[/SUP]", "R[SUP]D[/SUP]"}},
      {"show all groups per channel", {{1, 2}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "active-group-per-channel", true,
       {"0", "1", "-1", "-1", "-1", "-1", "-1", "-1"}},
      {"per channel, current group only", {{1, 2}, {0, 1, 0, 0, 0, 0, 0, 0}, none, none, none}, "active-group-per-channel", false,
       {"0", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, because buildRouting leaves out the bridges a case does not use and
    // must not find those of the case before.
    ListRig l;
    buildRouting(l, c.routing);
    EXPECT_EQ(routingItems(l, c.mode, {{"routing-label-show-all-groups", c.showAll ? "true" : "false"}}), c.expected);
  }
}
