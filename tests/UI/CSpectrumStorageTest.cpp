// The spectrum view's storage: raw data values of a real UI parameter, spectrum files (compressed
// blocks through the framework's zlib writer and reader), and the analysis of sound files written
// by the real writer and read by the real reader, checked against numpy (fixtures/spectrum_check.py).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Core/CFile.h"
#include "Other/CWaveFile.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"
#include "UI/SpectrumRig.h"

using qel::CSpectrum;
using qel::CSpectrumData;
using qel::CString;
using qel::CWaveFile;
using qeltest::firstLine;
using qeltest::text;
using spectrumrig::flat;
using spectrumrig::record;
using spectrumrig::SpectrumRig;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A UI parameter of raw data values, `elements` of them, under a control of the rig.
qel::CUIParam* rawParam(SpectrumRig& r, char const* name, int elements) {
  qel::CAudioParamStorageInfo layout = qeltest::doubles(1, true);
  layout.DataType = 2;
  std::string const full = std::string("plugin.") + name;
  qel::CAudioParamInfo* info = qeltest::makeInfo(full.c_str(), {std::vector<double>(size_t(elements), 0.0)}, layout, true);
  r.m.l->rig.inst.infos.push_back(info);
  info->VisualName = CString(name);
  info->ConverterNames.add(CString("real"));
  EXPECT_EQ(firstLine(info->parseConverterNames()), "");
  qeltest::setRange(*info, {{0.0, 1e9}});
  r.m.l->rig.inst.param(full.c_str())->assignParamInfo(info, nullptr, qeltest::queued());
  std::string const bridge = std::string(name) + "-bridge";
  r.m.l->bridge(bridge.c_str(), name);
  uirig::Control* holder = r.m.l->rig.control((std::string(name) + "-holder").c_str());
  return r.m.l->rig.uiParam(holder, name, {{"bridge", "ui." + bridge}});
}

// Returns a copy, so a snapshot taken before an operation stays valid when the parameter changes.
// A missing value and an empty one both come back as an empty vector, and the tests do not tell
// them apart.
std::vector<unsigned char> rawOf(qel::CUIParam* param, int element) {
  qel::CByteBuffer const* raw = param->getRawDataValue(element, 0);
  if (!raw || raw->capacity() == 0)
    return {};
  return std::vector<unsigned char>(raw->data(), raw->data() + raw->capacity());
}

void setRaw(qel::CUIParam* param, int element, std::vector<unsigned char> const& bytes) {
  qel::CByteBuffer buffer;
  buffer.allocinit(int(bytes.size()));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty())
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
  // The buffer is handed over by a move call and must not be used afterwards; it ends with this
  // function.
  param->moveRawDataValue(element, 0, buffer);
}

// Makes the bytes of a stored spectrum from linear levels. The FFT size follows from the level
// count: 5 levels give (5 - 1) * 2 = 8, and 257 give 512. At least two levels are needed for a
// usable size.
std::vector<unsigned char> storedSet(std::vector<double> const& linear, char const* name, char const* channels) {
  qel::CAudioVizDataSpectrum r = record(0, 0, linear, -1, 44100.0, int(linear.size() - 1) * 2, 2);
  r.analysedLength = 2.5;
  CSpectrumData data;
  data.set(r, CString(name), CString(channels), true);
  qel::CByteBuffer bytes;
  EXPECT_EQ(data.storeSet(bytes), 0);
  return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.capacity());
}

// True only when the element holds bytes and they load. Success of loadSet alone also covers a
// stream of another version, which leaves `out` as it was, so callers check the content too.
bool loadRaw(qel::CUIParam* param, int element, CSpectrumData& out) {
  qel::CByteBuffer const* raw = param->getRawDataValue(element, 0);
  return raw && raw->capacity() > 0 && out.loadSet(*raw) == 0;
}

// --- sound files

struct Wave {
  int channels = 1;
  double rate = 48000.0;
  int frames = 0;
  int bits = 64; // 64: doubles, 16: integers
  // Channel c, frame i.
  std::function<double(int, int)> sample;
};

// Writes a sound file in three steps that must keep their order: format and header through
// saveFile, then the samples, then finalize. The samples are handed over as doubles for either bit
// depth, and the fields set here tell the writer what to store. A second call with the same name
// in the same directory replaces the file.
std::string writeWave(qeltest::TempDir const& dir, char const* name, Wave const& w) {
  std::string const path = dir.file(name);
  CWaveFile out;
  out.isFloat = w.bits == 64;
  out.channelCount = w.channels;
  out.physicalBits = w.bits;
  out.realBits = w.bits;
  // Bytes per frame over all channels: two channels of 16 bits give 2 * 16 / 8 = 4.
  out.blockAlign = w.channels * w.bits / 8;
  out.sampleRate = w.rate;
  EXPECT_EQ(firstLine(out.saveFile(CString(path.c_str()))), "");
  std::vector<std::vector<double>> data(size_t(w.channels), std::vector<double>(size_t(w.frames)));
  std::vector<double const*> pointers;
  for (int c = 0; c < w.channels; ++c) {
    for (int i = 0; i < w.frames; ++i)
      data[size_t(c)][size_t(i)] = w.sample(c, i);
    // The inner vectors already have their full size and are not resized again, so these pointers
    // stay valid until writeData has run.
    pointers.push_back(data[size_t(c)].data());
  }
  if (w.frames > 0) {
    EXPECT_EQ(firstLine(out.writeData(pointers.data(), w.frames)), "");
  }
  EXPECT_EQ(firstLine(out.finalize()), "");
  return path;
}

// A progress window stand-in: records the fractions and cancels after `cancelAfter` reports.
class Progress : public qel::CSpectrumProgress {
public:
  long setCurrentProgress(double fraction) override {
    fractions.push_back(fraction);
    return 0;
  }
  // A negative limit never cancels. With a limit of 2 the answer turns true once two fractions
  // have been recorded and stays true.
  bool isCancelled() override { return cancelAfter >= 0 && int(fractions.size()) >= cancelAfter; }
  std::vector<double> fractions;
  int cancelAfter = -1;
};

struct Analysis {
  std::string error;
  CSpectrumData data;
  bool stored = false;
  int64_t frames = 0;
};

// Runs one analysis through a fresh static view and collects its error text, frame count and
// stored result. Whether something was stored is judged by comparing the element's bytes before
// and after, so an analysis that produces exactly the bytes already there counts as not stored.
// Callers that repeat an analysis on the same element must keep this in mind.
Analysis analyse(SpectrumRig& r, qel::CUIParam* param, std::string const& path, int mode, int n, double overlap,
                 Progress* progress = nullptr, qel::CRefCountVariable<bool> cancel = qel::CRefCountVariable<bool>(false)) {
  Analysis a;
  // The counter gives each view its own name, since one rig serves several analyses within a test.
  static int made = 0;
  CSpectrum* v = r.view(("analyser" + std::to_string(made++)).c_str(), {{"is-static", "1"}, {"viz-name", ""}});
  CWaveFile in;
  EXPECT_EQ(firstLine(in.loadFile(CString(path.c_str()))), "");
  std::vector<unsigned char> const before = rawOf(param, 0);
  a.error = firstLine(v->readFromWaveFile(in, progress, mode, n, overlap, 0.0, param, 0, cancel));
  // The count is read while the view is still held; after release() the view may be gone.
  a.frames = v->analysedFrameCount;
  a.stored = rawOf(param, 0) != before;
  if (a.stored) {
    EXPECT_TRUE(loadRaw(param, 0, a.data));
  }
  v->release();
  return a;
}

// The result is quantised to steps of 0.0488 dB, so tolerances on it cannot be arbitrarily small.
double levelDB(CSpectrumData const& data, int bin) { return qel::spectrumDBFromCode(data.getCode(bin)); }

} // namespace

// Follows one view reading elements that are empty, valid and broken, and a second one that stores
// live data. The second view's steps run in order: the empty store is tried before any data is
// fed.
TEST(SpectrumStorage, UIParameterValuesInAndOut) {
  SpectrumRig r;
  qel::CUIParam* param = rawParam(r, "spectra", 4);
  ASSERT_NE(param, nullptr);
  CSpectrum* v = r.view("v", {{"is-static", "1"}, {"viz-name", ""}});
  ASSERT_NE(v, nullptr);

  // Nothing stored: one channel, off.
  ASSERT_EQ(firstLine(v->readFromUIParam(param, 0)), "");
  ASSERT_EQ(spectrumrig::builderOf(v).channelRecords.Count, 1);
  EXPECT_FALSE(spectrumrig::builderOf(v).channelEnabled[0]);
  ASSERT_NE(v->getStaticSpectrumData(), nullptr);

  // A stored set shows, with its name and channels; one that does not load is refused.
  std::vector<double> levels{1.0, 0.5, 0.25, 0.125, 0.0625};
  setRaw(param, 1, storedSet(levels, "Kick", "L,R"));
  ASSERT_EQ(firstLine(v->readFromUIParam(param, 1)), "");
  EXPECT_TRUE(spectrumrig::builderOf(v).channelEnabled[0]);
  EXPECT_EQ(text(v->getGroupName()), "Kick");
  EXPECT_EQ(text(v->getChannelNames()), "L,R");
  // Half a code step is 0.28 percent in linear terms, so 0.6 percent leaves room for the rounding
  // and nothing more than about one step.
  EXPECT_NEAR(spectrumrig::staticOf(v).levels[2], 0.25, 0.25 * 0.006);
  // The first four bytes are version 1, followed by too few bytes for the fields. With another
  // version the load would count as a success, and this check would not see a refusal.
  setRaw(param, 2, {1, 0, 0, 0, 1, 2});
  EXPECT_NE(firstLine(v->readFromUIParam(param, 2)), "");
  EXPECT_EQ(text(v->getGroupName()), "Kick");

  // A store before any sum does nothing.
  CSpectrum* live = r.view("live");
  ASSERT_NE(live, nullptr);
  // Success is returned although nothing was stored, so a caller cannot tell from the result that
  // the element was filled.
  ASSERT_EQ(firstLine(live->storeToUIParam(param, 3)), "");
  EXPECT_TRUE(rawOf(param, 3).empty());

  // After an unsmoothed peak build the sum holds decibels; the store knows it.
  SpectrumRig::place(live, {0, 0, 200, 100});
  SpectrumRig::setList(live, "audio-channel-list", {"C"});
  SpectrumRig::setList(live, "audio-group-name", {"Snare"});
  SpectrumRig::feed(live, record(0, 0, flat(-20.0)));
  live->prepareDraw();
  ASSERT_TRUE(spectrumrig::builderOf(live).sumInDB);
  ASSERT_EQ(firstLine(live->storeToUIParam(param, 3)), "");
  CSpectrumData stored;
  ASSERT_TRUE(loadRaw(param, 3, stored));
  EXPECT_EQ(stored.levelCount, 513);
  // The code is (180 - 20) / 200 * 4095 = 3276. Were the decibel sum taken for linear values, -20
  // would count as below zero and be stored as code 0.
  EXPECT_EQ(stored.getCode(100), qel::spectrumCodeFromDB(-20.0));
  EXPECT_EQ(text(stored.name), "Snare");
  EXPECT_EQ(stored.fftSize, 1024);
}

// The codes must survive a decode to linear levels and a new encode, twice over, without moving by
// one step; otherwise the byte comparison fails.
TEST(SpectrumStorage, ParameterToFileToParameterKeepsTheBytes) {
  SpectrumRig r;
  qeltest::TempDir dir;
  qel::CUIParam* param = rawParam(r, "spectra", 3);
  CSpectrum* v = r.view("v", {{"is-static", "1"}, {"viz-name", ""}});
  ASSERT_NE(v, nullptr);
  std::vector<double> levels;
  // The levels run from -149.39 dB at k = 1 to 6.16 dB at k = 256, inside the code range, and the
  // zero at k = 0 covers code 0. An odd count of 257 also exercises the two-byte ending of the
  // packed levels.
  for (int k = 0; k < 257; ++k)
    levels.push_back(k == 0 ? 0.0 : std::pow(10.0, (-150.0 + 0.61 * k) / 20.0));
  std::vector<unsigned char> const original = storedSet(levels, "Room", "L,R,3,4");
  setRaw(param, 0, original);
  std::string const path = dir.file("room.spc");
  ASSERT_EQ(firstLine(v->readFromUIParam(param, 0)), "");
  ASSERT_EQ(firstLine(v->storeToFile(CString(path.c_str()))), "");
  ASSERT_EQ(firstLine(v->readFromFile(CString(path.c_str()), param, 1)), "");
  EXPECT_EQ(rawOf(param, 1), original);

  // The file is one zlib-compressed block: read back through the framework's reader.
  qel::CFileReader file;
  ASSERT_EQ(file.open(CString(path.c_str()), false), 0);
  qel::CByteBuffer block;
  // The tag given here has to match the one written with the block, or the read is refused. The
  // block holds the same bytes as the parameter, with no further header inside.
  ASSERT_EQ(file.readCompressedData(block, CSpectrumData::kDataSetId), 0);
  EXPECT_EQ(std::vector<unsigned char>(block.data(), block.data() + block.capacity()), original);

  // Refused: no file, a block of another tag, a block that is no spectrum. The element keeps its value.
  std::string const other = dir.file("other.bin");
  {
    qel::CSafeFileWriter w;
    ASSERT_EQ(w.open(CString(other.c_str())), 0);
    qel::CByteBuffer bytes;
    bytes.allocinit(4);
    std::memcpy(bytes.data(), "\x01\0\0\0", 4);
    // This block is intact but carries another tag, so the refusal must come from the tag and not
    // from the content.
    ASSERT_EQ(w.getFile().writeCompressedData(bytes, 0x12345678), 0);
    ASSERT_EQ(w.commit(), 0);
  }
  std::string const junk = dir.file("junk.spc");
  {
    qel::CSafeFileWriter w;
    ASSERT_EQ(w.open(CString(junk.c_str())), 0);
    qel::CByteBuffer bytes;
    bytes.allocinit(6);
    std::memcpy(bytes.data(), "\x01\0\0\0\x01\x02", 6);
    // Here the tag is right and the decompression works, so only loading the spectrum itself can
    // refuse it: six bytes end shortly after the version.
    ASSERT_EQ(w.getFile().writeCompressedData(bytes, CSpectrumData::kDataSetId), 0);
    ASSERT_EQ(w.commit(), 0);
  }
  for (std::string const& bad : {dir.file("missing.spc"), other, junk}) {
    EXPECT_NE(firstLine(v->readFromFile(CString(bad.c_str()), param, 1)), "") << bad;
    EXPECT_EQ(rawOf(param, 1), original) << bad;
  }
  // A store into a folder that does not exist fails and writes nothing.
  EXPECT_NE(firstLine(v->storeToFile(CString(dir.file("no/such/folder.spc").c_str()))), "");
}

// Bin 32 of 1024 means exactly 32 cycles per frame, 1500 Hz at 48 kHz, so the tone sits in the
// middle of its bin and the level does not depend on the phase of 0.3.
TEST(SpectrumAnalysis, ASineAtABinReadsItsRootMeanSquareLevel) {
  SpectrumRig r;
  qeltest::TempDir dir;
  qel::CUIParam* param = rawParam(r, "spectra", 1);
  int const n = 1024, bin = 32;
  std::string const path = writeWave(dir, "sine.wav", {1, 48000.0, 8192, 64, [&](int, int i) {
                                                         return std::sin(2.0 * kPi * bin * i / n + 0.3);
                                                       }});
  Analysis a = analyse(r, param, path, 1, n, 0.5);
  ASSERT_EQ(a.error, "");
  ASSERT_TRUE(a.stored);
  // A sine of amplitude 1 has the root mean square 0.7071, or -3.0103 dB. Its nearest code is
  // 3624, which reads -3.0037, so the difference of 0.0066 fits in the tolerance.
  EXPECT_NEAR(levelDB(a.data, bin), -3.0103, 0.01);
  EXPECT_EQ(a.data.levelCount, n / 2 + 1);
  EXPECT_EQ(a.data.fftSize, n);
  EXPECT_EQ(a.data.spectrumMode, 1);
  EXPECT_DOUBLE_EQ(a.data.analysedLength, 8192.0 / 48000.0);
  EXPECT_EQ(text(a.data.name), "Mono");
  EXPECT_EQ(text(a.data.channelList), "L");
}

// The hop is n * (1 - overlap), and the expected count in each case is the whole number of hops in
// the file plus one. For 24576 frames and a hop of 512 that is 48 + 1 = 49. 100 frames hold no
// whole hop and give 1. One channel is named Mono, two Stereo and more Multi; from the third on,
// channels are listed by number.
TEST(SpectrumAnalysis, FramesFollowTheHopAndNamesTheChannels) {
  SpectrumRig r;
  qeltest::TempDir dir;
  qel::CUIParam* param = rawParam(r, "spectra", 1);
  auto noise = [](int c, int i) { return 0.5 * std::sin(0.37 * i * (c + 1)) * std::cos(0.011 * i); };
  struct Case {
    char const* what;
    int channels;
    int frames;
    int n;
    double overlap;
    int64_t analysed;
    char const* name;
    char const* list;
  } const cases[] = {
      {"half overlap: one frame every 512", 2, 3 * 8192, 1024, 0.5, 3 * 8192 / 512 + 1, "Stereo", "L,R"},
      {"no overlap: one frame every 1024", 4, 3 * 8192, 1024, 0.0, 3 * 8192 / 1024 + 1, "Multi", "L,R,3,4"},
      {"shorter than the hop: one frame", 1, 100, 1024, 0.5, 1, "Mono", "L"},
      {"an empty file: one frame of zeros", 3, 0, 64, 0.25, 1, "Multi", "L,R,3"},
  };
  for (auto const& c : cases) {
    std::string const path = writeWave(dir, "f.wav", {c.channels, 44100.0, c.frames, 64, noise});
    Analysis a = analyse(r, param, path, 2, c.n, c.overlap);
    ASSERT_EQ(a.error, "") << c.what;
    EXPECT_EQ(a.frames, c.analysed) << c.what;
    EXPECT_EQ(text(a.data.name), c.name) << c.what;
    EXPECT_EQ(text(a.data.channelList), c.list) << c.what;
    EXPECT_EQ(a.data.spectrumMode, 2) << c.what;
  }
}

// Lengths such as 20000 with a hop of 512 are no whole number of hops, so the partly filled end of
// the file is compared as well. The peak of the signal is at most 0.6 + 0.2 + 0.05 = 0.85, which
// keeps the 16-bit samples from clipping.
TEST(SpectrumAnalysis, LevelsMatchNumpy) {
  SpectrumRig r;
  qeltest::TempDir dir;
  qel::CUIParam* param = rawParam(r, "spectra", 1);
  struct Case {
    int channels;
    int frames;
    int mode;
    int n;
    double overlap;
  } const cases[] = {{2, 20000, 0, 1024, 0.5}, {3, 9000, 3, 512, 0.75}, {1, 5000, 2, 2048, 0.0}};
  for (auto const& c : cases) {
    std::string const path = writeWave(dir, "mix.wav", {c.channels, 48000.0, c.frames, 16, [](int ch, int i) {
                                                          return 0.6 * std::sin(0.05 * i * (ch + 1)) + 0.2 * std::sin(1.3 * i + ch) +
                                                                 0.05 * std::sin(0.0007 * i * i);
                                                        }});
    Analysis a = analyse(r, param, path, c.mode, c.n, c.overlap);
    ASSERT_EQ(a.error, "");
    std::vector<int32_t> codes;
    for (int k = 0; k < a.data.levelCount; ++k)
      codes.push_back(a.data.getCode(k));
    std::string const codesPath = dir.file("codes.bin");
    // The stream is a temporary that closes at the end of this statement, so the codes are fully
    // on disk before the script starts.
    std::ofstream(codesPath, std::ios::binary).write(reinterpret_cast<char const*>(codes.data()), std::streamsize(codes.size() * 4));
    // The script knows two ways of combining frames: modes 1 and 3 map to its 1, modes 0 and 2 to
    // its 2.
    int const numpyMode = c.mode == 1 || c.mode == 3 ? 1 : 2;
    auto run = qeltest::runProgram("/usr/bin/python3",
                                   {QEL_UI_FIXTURES "/spectrum_check.py", path, std::to_string(c.n), std::to_string(c.overlap),
                                    std::to_string(numpyMode), codesPath},
                                   dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }
}

// The element starts with a known set, so a failed or cancelled analysis shows up as unchanged
// bytes. The file has 3 * 8192 frames, which makes three blocks and three progress reports.
TEST(SpectrumAnalysis, BadArgumentsAndCancelsLeaveTheParameter) {
  SpectrumRig r;
  qeltest::TempDir dir;
  qel::CUIParam* param = rawParam(r, "spectra", 1);
  std::vector<unsigned char> const kept = storedSet({1.0, 0.5, 0.25}, "Kept", "L");
  setRaw(param, 0, kept);
  std::string const path = writeWave(dir, "long.wav", {1, 48000.0, 3 * 8192, 64, [](int, int i) { return std::sin(0.1 * i); }});
  struct Case {
    int n;
    double overlap;
    char const* error;
  } const cases[] = {
      {1000, 0.5, "Invalid FFT size 1000: a power of two from 2 to 2^30 is required."},
      {1, 0.5, "Invalid FFT size 1: a power of two from 2 to 2^30 is required."},
      {0, 0.5, "Invalid FFT size 0: a power of two from 2 to 2^30 is required."},
      {-1024, 0.5, "Invalid FFT size -1024: a power of two from 2 to 2^30 is required."},
      {1024, 1.0, "Invalid overlap: a share from 0 up to below 1 is required."},
      {1024, -0.1, "Invalid overlap: a share from 0 up to below 1 is required."},
      {1024, std::nan(""), "Invalid overlap: a share from 0 up to below 1 is required."},
  };
  // An overlap of 1 would give a hop of zero and the analysis would not advance. NaN compares
  // false with both bounds, so a check that only looks for values outside them would let it pass.
  for (auto const& c : cases) {
    Analysis a = analyse(r, param, path, 2, c.n, c.overlap);
    EXPECT_EQ(a.error, c.error) << c.n << " " << c.overlap;
    EXPECT_FALSE(a.stored);
  }

  // Cancelled through the shared flag: at the first check, after the first block.
  Progress progress;
  // The flag is already set before the start, yet one block is read: 8192 / 512 = 16 frames. The
  // extra closing frame is not added, nothing is reported, and a cancel is no error.
  qel::CRefCountVariable<bool> cancel(true);
  Analysis a = analyse(r, param, path, 2, 1024, 0.5, &progress, cancel);
  EXPECT_EQ(a.error, "");
  EXPECT_FALSE(a.stored);
  EXPECT_EQ(a.frames, 8192 / 512);
  EXPECT_TRUE(progress.fractions.empty());

  // Cancelled through the window after two reports.
  Progress window;
  // The third block would bring the third report, so exactly two fractions prove that the window
  // was asked between blocks.
  window.cancelAfter = 2;
  a = analyse(r, param, path, 2, 1024, 0.5, &window);
  EXPECT_EQ(a.error, "");
  EXPECT_FALSE(a.stored);
  EXPECT_EQ(window.fractions.size(), 2u);
  EXPECT_EQ(rawOf(param, 0), kept);

  // Not cancelled: the reports grow to 1.0.
  Progress full;
  a = analyse(r, param, path, 2, 1024, 0.5, &full);
  EXPECT_TRUE(a.stored);
  ASSERT_FALSE(full.fractions.empty());
  // The first report comes after one of three blocks, hence 1 / 3, and the last is exactly 1.0, so
  // a window can take it as the end.
  EXPECT_NEAR(full.fractions[0], 1.0 / 3.0, 1e-12);
  EXPECT_EQ(full.fractions.back(), 1.0);

  // A file without a format refuses.
  CSpectrum* v = r.view("plain", {{"is-static", "1"}, {"viz-name", ""}});
  // No file is loaded into this object, so it has neither channels nor a sample rate. The other
  // arguments are valid, which leaves the format as the reason for the refusal.
  CWaveFile empty;
  EXPECT_EQ(firstLine(v->readFromWaveFile(empty, static_cast<qel::CProgressBar*>(nullptr), 2, 1024, 0.5, 0.0, param, 0, qel::CRefCountVariable<bool>(false))),
            "The sound file has no channels or no sample rate.");
}
