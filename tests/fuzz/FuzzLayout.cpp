// Drives the layout engine with settings and codes read from the input, as the descriptions
// would set them: a tree of areas with placements, sizes, borders, visibility, scrolling, matching
// and deletions, codes of any shape given to any variable, and layout passes in between. Checks
// that a refused code changes nothing, that every pass ends and succeeds, and (through the
// sanitizers) that nothing reads or writes out of bounds or touches an area that is gone.
//
// Input: byte 0 chooses whether the root scrolls (bit 0) and the user-interface scale (bit 1:
// 1.25); then operations of one code byte and up to three argument bytes each.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "FuzzFormats.h"
#include "FuzzInput.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace {

using qel::CExpressionSystem;
using qel::CViewArea;

// Once the tree holds this many areas, operations 0 and 1 add nothing and leave their argument
// byte unread, which bounds the work of each layout pass.
constexpr size_t kMaxAreas = 160;

class Input : public qelfuzz::Input {
public:
  using qelfuzz::Input::Input;
  // A size or border: mostly small, sometimes negative or far out.
  double number() {
    // The top two bits choose the range and the low six the magnitude: 0x05 gives 5, 0x45 gives
    // 1.85, 0x85 gives -5 and 0xC5 gives 100000. Past the end of the input the byte is zero, so
    // the result is 0.
    int const b = byte();
    switch (b >> 6) {
    case 0:
      return b;
    case 1:
      return (b & 63) * 0.37;
    case 2:
      return -double(b & 63);
    default:
      return (b & 63) * 20000.0;
    }
  }
};

// Owns the areas and their handlers. A handler stays until the whole tree goes, even if its area
// is removed earlier, so no area outlives the handler it was built with.
struct Tree {
  std::vector<CViewArea*> areas; // parents before their children
  std::vector<qel::CViewAreaUpdateHandler*> handlers;

  // Maps every byte to a live area. The list must not be empty, or the modulo would divide by
  // zero; the root, which no operation removes, ensures that.
  CViewArea* pick(int b) { return areas[size_t(b) % areas.size()]; }

  // The parent is already in the list and the new area goes to its end, which keeps parents ahead
  // of their children.
  void add(CViewArea* parent, bool scrollable) {
    auto* handler = new qel::CViewAreaUpdateHandler();
    handlers.push_back(handler);
    areas.push_back(new CViewArea(handler, parent, scrollable));
  }

  // Removes the area and its subtree, deepest and last first, as views release their children.
  void remove(CViewArea* area) {
    // The count is read afresh on each turn: the loop relies on the deletion of a child taking it
    // out of Children.
    while (area->Children.getCount() > 0)
      remove(area->Children[area->Children.getCount() - 1]);
    // The pointer leaves the list before the area is deleted, so pick() can't hand out an area
    // that is gone.
    for (size_t i = 0; i < areas.size(); ++i) {
      if (areas[i] == area) {
        areas.erase(areas.begin() + long(i));
        break;
      }
    }
    delete area;
  }

  ~Tree() {
    // Every other area was added somewhere below the first, so removing that one empties the list.
    // The handlers may go only after this.
    if (!areas.empty())
      remove(areas.front());
    for (auto* handler : handlers)
      delete handler;
  }
};

void pass(CViewArea* root) { FUZZ_CHECK(!qel::isError(root->updateDelayedOperations())); }

// Builds a code of opcodes and operands from the input and assigns it whether or not it is well
// formed, then compares the variable's state if the check had refused it.
void assignCode(Input& in, CViewArea* area) {
  CExpressionSystem& system = *area->getSystem();
  int const variable = in.byte() % 33;
  // Counts operands as well as opcodes, from 0 to 23. An opcode that takes an operand but lands in
  // the last slot gets none, which produces codes cut short.
  int const length = in.byte() % 24;
  CExpressionSystem::CExpression code;
  for (int i = 0; i < length; ++i) {
    int const b = in.byte();
    int const op = b % 15;
    code.add(uint16_t(op));
    if ((op == CExpressionSystem::OpPushConstant || op == CExpressionSystem::OpPushVariable) && i + 1 < length) {
      // Bit 4 of the opcode byte picks the source. When set, operand 10 registers the constant
      // -54, or names one of the area's own variables; when clear, the operand is a raw constant
      // index, or a variable index spread over all 16 bits, as 3 becomes 771.
      int const operand = in.byte();
      // Mostly indices that exist, sometimes any.
      if (op == CExpressionSystem::OpPushConstant)
        code.add(uint16_t(b & 16 ? system.registerConstant(operand - 64) : operand));
      else
        code.add(uint16_t(b & 16 ? area->VarIndex[operand % area->getVariableCount()] : operand * 257));
      ++i;
    }
  }
  // The number drawn may be one this area lacks, and VarIndex must not be used for it. The code's
  // bytes are already consumed by then, so the next operation starts at the same place either way.
  if (!area->hasVariable(variable))
    return;
  int const index = area->VarIndex[variable];
  qel::CString fault;
  // The verdict, the value and the code length are all taken before the assignment, since
  // afterwards there would be nothing to compare with.
  bool const wellFormed = system.checkExpression(code, fault);
  float const before = system.getValue(index);
  int const lengthBefore = system.getCodeLength(index);
  system.assignExpression(index, code);
  if (!wellFormed) {
    // NaN never equals itself, so an unchanged NaN needs its own test.
    FUZZ_CHECK(system.getValue(index) == before || (std::isnan(before) && std::isnan(system.getValue(index))));
    FUZZ_CHECK(system.getCodeLength(index) == lengthBefore);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1)
    return 0;
  Input in(data, size);
  int const config = in.byte();
  double const savedScale = qel::LocalSettings.uiScale;
  // The scale is global to the process; it is set before the tree is built and put back at the
  // end, so one input can't affect the next.
  qel::LocalSettings.uiScale = config & 2 ? 1.25 : 1.0;
  {
    // The inner block destroys the tree while this input's scale is still in force.
    Tree tree;
    tree.add(nullptr, (config & 1) != 0);
    CViewArea* root = tree.areas.front();
    // Only a starting size: later operations can pick the root too and change it.
    root->setSizeXManual(400);
    root->setSizeYManual(300);
    // Each turn reads at least an operation and an area byte, so the loop ends. With three areas,
    // bytes 18 and 5 mean operation 2 on area 2.
    while (!in.atEnd()) {
      int const op = in.byte() % 16;
      CViewArea* area = tree.pick(in.byte());
      switch (op) {
      case 0:
      case 1:
        if (tree.areas.size() < kMaxAreas)
          tree.add(area, (in.byte() & 3) == 0);
        break;
      case 2:
        area->setPlacement(CViewArea::EPlacement(in.byte() % 13));
        break;
      case 3: {
        // Bit 0 chooses the axis and the remaining bits the rule: 7 sets a manual width. The
        // number is read even for rules that ignore it, which keeps the operation's length fixed.
        int const rule = in.byte();
        bool const x = rule & 1;
        double const v = in.number();
        switch ((rule >> 1) % 5) {
        case 0:
          x ? area->setSizeXBalanced() : area->setSizeYBalanced();
          break;
        case 1:
          x ? area->setSizeXCompact() : area->setSizeYCompact();
          break;
        case 2:
          x ? area->setSizeXFullCompact() : area->setSizeYFullCompact();
          break;
        case 3:
          x ? area->setSizeXManual(v) : area->setSizeYManual(v);
          break;
        default:
          x ? area->setSizeXPercent(v / 64) : area->setSizeYPercent(v / 64);
          break;
        }
        break;
      }
      case 4: {
        int const rule = in.byte();
        double const v = in.number();
        switch (rule % 8) {
        case 0:
          area->setMinSizeXBalanced();
          break;
        case 1:
          area->setMinSizeYCompact();
          break;
        case 2:
          area->setMinSizeXManual(v);
          break;
        case 3:
          area->setMinSizeYPercent(v / 64);
          break;
        case 4:
          area->setMaxSizeXManual(v);
          break;
        case 5:
          area->setMaxSizeYPercent(v / 64);
          break;
        case 6:
          area->setCompactSizeX(v);
          break;
        default:
          area->setCompactSizeY(v);
          break;
        }
        break;
      }
      case 5: {
        int const side = in.byte() % 8;
        double const v = in.number();
        // Entries 0 to 3 are the inner borders and 4 to 7 the outer ones, so side 6 is the outer
        // right. The table's length must match the modulo above.
        void (CViewArea::*setters[])(double) = {
            &CViewArea::setInnerBorderLeft,  &CViewArea::setInnerBorderTop,   &CViewArea::setInnerBorderRight,
            &CViewArea::setInnerBorderBottom, &CViewArea::setOuterBorderLeft, &CViewArea::setOuterBorderTop,
            &CViewArea::setOuterBorderRight, &CViewArea::setOuterBorderBottom};
        (area->*setters[side])(v);
        break;
      }
      case 6:
        area->setVisibility((in.byte() & 1) != 0);
        break;
      case 7:
        // The root stays because pick() and every pass need it.
        if (area != root)
          tree.remove(area);
        break;
      case 8:
      case 9:
        assignCode(in, area);
        break;
      case 10:
        pass(root);
        break;
      case 11: {
        int const what = in.byte();
        // Gives -1, 0 or 1; for the two flags below, both -1 and 1 count as true.
        int const v = in.byte() % 3 - 1;
        switch (what % 6) {
        case 0:
          area->setAlignmentX(v);
          break;
        case 1:
          area->setAlignmentY(v);
          break;
        case 2:
          area->setInlineAlignmentX(v);
          break;
        case 3:
          area->setInlineAlignmentY(v);
          break;
        case 4:
          area->setNewInlineRow(v != 0);
          break;
        default:
          area->setInlineChildsVertical(v != 0);
          break;
        }
        break;
      }
      case 12: {
        int const what = in.byte();
        double const v = in.number();
        switch (what % 6) {
        case 0:
          area->setVirtualOffsetX(v / 64);
          break;
        case 1:
          area->setVirtualRatioY(v / 64);
          break;
        case 2:
          area->setVirtualMinRatioX(v / 64);
          break;
        case 3:
          area->setScrollerSizeX(v);
          break;
        case 4:
          area->setScrollerSizeY(v);
          break;
        default:
          area->setVirtualRatioX(v / 64);
          break;
        }
        break;
      }
      case 13:
        // The target may be the area itself or an ancestor, and a later operation 7 may delete it
        // while the match is still set.
        area->setMatchTarget(tree.pick(in.byte()));
        break;
      case 14: {
        int const what = in.byte();
        double const v = in.number();
        switch (what % 5) {
        case 0:
          area->setSpreadLeft(v);
          break;
        case 1:
          area->setSpreadBottom(v);
          break;
        case 2:
          // Levels run from -2 to 2: 22 selects this case and gives 22 / 5 - 2 = 2.
          area->setUnclipLevel(what / 5 % 5 - 2);
          break;
        case 3:
          area->requestReport();
          break;
        default:
          area->getSystem()->recompactObject(area);
          break;
        }
        break;
      }
      default:
        pass(root);
        break;
      }
    }
    // Lays out whatever changed since the last pass the input asked for.
    pass(root);
  }
  qel::LocalSettings.uiScale = savedScale;
  return 0;
}
