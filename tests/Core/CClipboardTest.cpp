/*
 * Sends text through the static clipboard calls, first with the default backend and then with a
 * fake one whose bytes and encoding the test picks. Text is built from and compared as lists of
 * code points, so a mismatch prints as numbers. The backend is shared by the whole process, so a
 * test that swaps it holds an Installed guard, declared after the fake so that the fake is
 * uninstalled before it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CClipboard.h"
#include "Platform/Clipboard.h"

using qel::CClipboard;
using qel::CString;
using qel::platform::ClipboardEncoding;

namespace {

CString textOf(std::vector<uint32_t> const& codePoints) {
  CString s;
  for (uint32_t c : codePoints)
    s += int(c);
  return s;
}

std::vector<uint32_t> codePointsOf(CString const& s) {
  std::vector<uint32_t> out;
  for (int i = 0; i < s.getLength(); ++i)
    out.push_back(s[i]);
  return out;
}

// A clipboard that hands out fixed bytes in a chosen encoding and records what it is given.
class FakeClipboard : public qel::platform::ClipboardBackend {
public:
  bool setText(unsigned char const* utf8, size_t length) override {
    Written.assign(reinterpret_cast<char const*>(utf8), length);
    return true;
  }
  bool getText(std::string& bytes, ClipboardEncoding& encoding) override {
    if (!HasText)
      return false;
    bytes = Bytes;
    encoding = Encoding;
    return true;
  }

  bool HasText = true;
  std::string Bytes;
  ClipboardEncoding Encoding = ClipboardEncoding::UTF8;
  std::string Written;
};

// Installs a backend for the life of the object.
class Installed {
public:
  explicit Installed(qel::platform::ClipboardBackend* backend) { qel::platform::installClipboardBackend(backend); }
  ~Installed() { qel::platform::installClipboardBackend(nullptr); }
};

} // namespace

TEST(CClipboard, RoundTrip) {
  struct Case {
    char const* label;
    std::vector<uint32_t> text;
    bool wide;
  };
  Case const cases[] = {
      {"narrow", {'H', 'i', ' ', 0xE9, 0xFF, '\n', 0x01}, false},
      {"wide", {'a', 0x100, 0x20AC, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF}, true},
      {"beyond 16 bits", {0x10000, 0x1F600, 0x10FFFF}, true},
      {"empty", {}, false},
  };
  for (auto const& c : cases) {
    CString in = textOf(c.text);
    CClipboard::setText(in);
    // The output starts out wide and filled, so the checks below prove that getText replaces the
    // old text and sets the width itself.
    CString out("previous text");
    out.forceWideCharNoCheck();
    CClipboard::getText(out);
    EXPECT_EQ(codePointsOf(out), c.text) << c.label;
    EXPECT_EQ(out.isWide(), c.wide) << c.label;
  }
}

TEST(CClipboard, SetTextDropsWhatUTF8CannotHold) {
  // 0xD800 and 0xDFFF are the ends of the surrogate range and 0x110000 is one past the last code
  // point. Each is dropped alone and its neighbours stay.
  CClipboard::setText(textOf({'a', 0xD800, 'b', 0xDFFF, 'c', 0x110000, 'd'}));
  CString out;
  CClipboard::getText(out);
  EXPECT_EQ(codePointsOf(out), (std::vector<uint32_t>{'a', 'b', 'c', 'd'}));

  FakeClipboard fake;
  Installed installed(&fake);
  CClipboard::setText(textOf({'x', 0xE9, 0x20AC}));
  EXPECT_EQ(fake.Written, "x\xC3\xA9\xE2\x82\xAC"); // no terminating NUL
}

TEST(CClipboard, GetTextDecodesEachEncoding) {
  FakeClipboard fake;
  Installed installed(&fake);
  CString out;

  // UTF-8 ends at a NUL byte.
  fake.Bytes = std::string("a\xC3\xA9\0z", 5);
  // The explicit length of 5 carries the NUL and the z into the fake, so the missing z shows that
  // the decoder stopped, not the literal.
  CClipboard::getText(out);
  EXPECT_EQ(codePointsOf(out), (std::vector<uint32_t>{'a', 0xE9}));
  EXPECT_FALSE(out.isWide());

  // UTF-16: one character per unit, surrogate pairs not combined.
  std::vector<uint16_t> units = {'A', 0xE9, 0xD83D, 0xDE00};
  fake.Bytes.assign(reinterpret_cast<char const*>(units.data()), units.size() * 2);
  fake.Encoding = ClipboardEncoding::UTF16;
  CClipboard::getText(out);
  EXPECT_EQ(codePointsOf(out), (std::vector<uint32_t>{'A', 0xE9, 0xD83D, 0xDE00}));
  EXPECT_TRUE(out.isWide());
  // Four bytes are the first two units, both below 0x100. The result turns narrow again, so the
  // width follows the characters and not the encoding.
  fake.Bytes.assign(reinterpret_cast<char const*>(units.data()), 4);
  CClipboard::getText(out);
  EXPECT_EQ(codePointsOf(out), (std::vector<uint32_t>{'A', 0xE9}));
  EXPECT_FALSE(out.isWide());

  // 8-bit text: one character per byte.
  fake.Bytes = "\xE9t\xE9";
  fake.Encoding = ClipboardEncoding::Latin1;
  CClipboard::getText(out);
  EXPECT_EQ(codePointsOf(out), (std::vector<uint32_t>{0xE9, 't', 0xE9}));
  EXPECT_FALSE(out.isWide());

  // No text on the clipboard: the output is emptied.
  fake.HasText = false;
  out = "stale";
  CClipboard::getText(out);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(CClipboard::theClipboard, &fake);
}

TEST(CClipboard, InstallingNullRestoresTheInProcessClipboard) {
  CClipboard::setText(CString("kept"));
  {
    FakeClipboard fake;
    fake.Bytes = "from the fake";
    Installed installed(&fake);
    CString out;
    CClipboard::getText(out);
    EXPECT_EQ(out, "from the fake");
  }
  // The guard left scope with the block, and the text stored before the swap is still there.
  CString out;
  CClipboard::getText(out);
  EXPECT_EQ(out, "kept");
}
