// Feeds arbitrary text to the text wrapper and to the editor's paste, as preset names, host
// channel labels and pasted text reach them: every byte sequence is laid out at a width, alignment and wrap setting taken from the
// input, with a font whose glyphs cover the printable codes and the shared image set "is.button",
// so that tags, images and separator lines are all reachable. Checks that wrapping ends, that
// every line points inside its paragraph's laid-out string and that the line chain is whole; then
// pastes the same bytes into an editor (with the length limit and, for odd limits, digits only),
// moves, deletes, copies and undoes, and checks that the editor stays within its text.
//
// Input: byte 0 the flags (bit 0 wrapped, bit 1 password, bit 2 vertical centring, bits 3-4 the
// alignment), byte 1 the wrap width, byte 2 the length limit; the rest is the text, split into
// paragraphs at byte 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Core/CObject.h"
#include "Other/CImageSet.h"
#include "Core/CClipboard.h"
#include "UI/CTextEditor.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

using qel::CString;
using qel::CTextWrapper;

qel::CImage* makeImage(int width, int height, double advance) {
  auto* image = new qel::CImage;
  qel::CImageLayer* layer = image->addLayer();
  layer->data.logicalWidth = width;
  layer->data.logicalHeight = height;
  layer->data.advanceWidth = advance;
  return image;
}

struct World {
  World() {
    root = qel::CObject::create();
    root->initRoot(nullptr);
    qel::CObject::SharedObject = root;
    qel::CImageSetObject::registerHandlers(handlers);
    qel::CObject::registerCreator(CString("imageset"), &qel::CImageSetObject::create, &handlers);
    qel::CObject* is = nullptr;
    qel::CObject* button = nullptr;
    if (root->addChild(is, CString("template"), CString("is"), false) == 0 && is != nullptr &&
        is->addChild(button, CString("imageset"), CString("button"), false) == 0 && button != nullptr) {
      auto* set = new qel::CImageSet;
      set->setImage(0, makeImage(12, 6, 0));
      set->setImage(1, makeImage(30, 20, 0));
      set->ranges[CString("HR")] = qel::CRange{1, 1};
      static_cast<qel::CImageSetObject*>(button)->imageSet = set;
    }
    fonts = static_cast<qel::CFontObject*>(qel::CFontObject::create());
    fonts->fonts.setItemCount(qel::CFontObject::kStyleCount);
    for (int style : {int(qel::CFontObject::kRegular), int(qel::CFontObject::kBold)}) {
      auto* font = new qel::CFont;
      font->ascent = 9;
      font->descent = 3;
      font->capGap = 7;
      for (int code = 32; code < 256; ++code)
        font->setImage(code, makeImage(7, 12, 5.0 + code % 7));
      fonts->fonts[style] = font;
    }
  }
  qel::CObject* root = nullptr;
  qel::CObjectHandlers handlers;
  qel::CFontObject* fonts = nullptr;
};

void check(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static World world;
  if (size < 3)
    return 0;
  CTextWrapper wrapper(nullptr);
  wrapper.setFontObject(world.fonts);
  wrapper.setIsWrapped((data[0] & 1) != 0);
  wrapper.isPassword = (data[0] & 2) != 0;
  wrapper.setTextAlignmentV((data[0] & 4) != 0 ? CTextWrapper::kAlignVCenter : CTextWrapper::kAlignVTop);
  wrapper.setTextAlignment(CTextWrapper::ETextAlignment((data[0] >> 3) & 3));
  wrapper.setWrapWidth(double(data[1]));
  wrapper.setAvailableHeight(100.0);
  wrapper.maxParagraphLength = data[2] % 64;
  wrapper.activeParagraphPrefix = CString("> ");
  size_t start = 3;
  for (size_t i = 3; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      CString text;
      text.assign(reinterpret_cast<char const*>(data + start), int(i - start));
      wrapper.addParagraph(text);
      start = i + 1;
    }
  }
  wrapper.setActiveParagraph(wrapper.getParagraphCount() / 2);
  double width = 0.0, height = 0.0;
  wrapper.getTextSize(width, height);
  qel::CTextWrapper::CLine const* previous = nullptr;
  for (int p = 0; p < wrapper.getParagraphCount(); ++p) {
    int const length = wrapper.getLaidOutString(p).getLength();
    auto const& paragraph = wrapper.getParagraph(p);
    for (int l = 0; l < paragraph.lines.getCount(); ++l) {
      auto const& line = paragraph.lines[l];
      check(line.previous == previous && line.paragraphIndex == p);
      check(line.firstCharIndex >= 0 && line.firstCharIndex <= length);
      for (int c = 0; c < line.characters.getCount(); ++c) {
        auto const& element = line.characters[c];
        check(element.textIndex >= line.firstCharIndex && element.textIndex < length);
        check(element.actionIndex < paragraph.imageActions.getCount());
      }
      previous = &line;
    }
  }
  check(previous == nullptr || previous->next == nullptr);

  qel::CTextEditor editor(nullptr);
  editor.setFontObject(world.fonts);
  editor.setIsWrapped((data[0] & 1) != 0);
  editor.setWrapWidth(double(data[1]) + 20.0);
  editor.maxParagraphLength = wrapper.maxParagraphLength;
  if ((data[2] & 1) != 0)
    editor.setAcceptChars(CString("0123456789\n"));
  CString clip;
  clip.assign(reinterpret_cast<char const*>(data + 3), int(size - 3));
  qel::CClipboard::setText(clip);
  editor.addParagraph(CString("ab cd"));
  int const keys[] = {qel::CTextEditor::kKeyEnd,   qel::CTextEditor::kKeyPaste,     qel::CTextEditor::kKeyLeft,
                      qel::CTextEditor::kKeyReturn, qel::CTextEditor::kKeyBackspace, qel::CTextEditor::kKeySelectAll,
                      qel::CTextEditor::kKeyCopy,  qel::CTextEditor::kKeyUndo,      qel::CTextEditor::kKeyPaste,
                      qel::CTextEditor::kKeyUp,    qel::CTextEditor::kKeyDelete,    qel::CTextEditor::kKeyRedo};
  for (int key : keys) {
    bool finished = false;
    editor.handleKeyPress(key, (data[0] & 32) != 0, (data[0] & 64) != 0, finished);
  }
  editor.update();
  check(editor.cursor.index >= 0 && editor.getParagraphCount() >= 1);
  return 0;
}
