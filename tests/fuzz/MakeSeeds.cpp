// Writes valid inputs for the fuzz targets, made with the framework's own writers, into
// DIR/<target>/seed-N. Usage: fuzz_make_seeds DIR

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioVizData.h"
#include "UI/CSpectrumData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CZipStream.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "UI/CDynamicColor.h"
#include "FuzzFormats.h"
#include "../Other/WaveBytes.h"

using namespace qelfuzz;

namespace {

using Bytes = std::vector<unsigned char>;

// An existing path counts as success, so a second run over the same DIR works. mkdir makes only
// the last part of the path, so a parent folder has to be made before what goes inside it.
bool makeFolder(std::string const& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Replaces any file already at the path. An empty byte list is valid: fwrite then returns 0, which
// equals the size, and an empty file is left.
bool writeFile(std::string const& path, Bytes const& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition, so the file is closed even after a short write. Its
  // result counts too, because buffered bytes may only fail to reach the disk at this point.
  return std::fclose(f) == 0 && ok;
}

// Moves what was written into one flat buffer and copies it out, taking the buffer's capacity as
// the byte count. Callers use it as the last step on a writer: none of them writes to a stream
// again after passing it here.
Bytes take(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

// One step of a memory reader seed. The argument is an int here but is stored in 16 bits, so only
// 0 to 65535 survive unchanged.
struct OpCall {
  Op op;
  int arg;
};

// Builds a seed as one count byte, three bytes for each step (code, then the argument low byte
// first) and the record itself. With the 12 steps of seed-1 the record starts at offset 1 + 12 * 3
// = 37.
Bytes readerSeed(std::vector<OpCall> const& ops, Bytes const& record) {
  Bytes seed;
  // The count has a single byte, so a list may hold at most 255 steps; 256 would be stored as 0
  // and the steps would be taken for record bytes.
  seed.push_back(static_cast<unsigned char>(ops.size()));
  for (auto const& call : ops) {
    seed.push_back(call.op);
    // The vector grows first and the address is worked out afterwards, because resize may move the
    // storage and leave an earlier pointer dangling.
    seed.resize(seed.size() + 2);
    qel::putLE16(seed.data() + seed.size() - 2, uint16_t(call.arg));
  }
  seed.insert(seed.end(), record.begin(), record.end());
  return seed;
}

// Parameter-like content: names, values and short strings, as a preset holds them.
qel::CByteBuffer presetLikePayload(int parameters) {
  // The values come from a formula and not from a random source, so each run produces the same
  // payload. A count of 0 skips the loop and gives an empty payload, which the block and item
  // seeds use as their smallest case.
  qel::CWriteSeqBuffer out(256);
  for (int i = 0; i < parameters; ++i) {
    out.writeString(qel::CString(("Delay " + std::to_string(i)).c_str()));
    out.writeDouble(std::sin(i * 0.37) * 100.0);
    out.writeInt32(i);
  }
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

} // namespace

// Gathers every seed in memory as a path and its bytes, and writes them in one loop at the end. A
// failure on the way therefore leaves folders but no new seed files; only the two preset manager
// files are saved earlier. Returns 2 for wrong usage, 1 for a failure and 0 when all is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  std::string readerDir = root + "/fuzz_memory_reader";
  std::string blockDir = root + "/fuzz_compressed_block";
  std::string appDataDir = root + "/fuzz_app_data";
  // The operands run from left to right, so the root exists before the three folders inside it are
  // made.
  if (!makeFolder(root) || !makeFolder(readerDir) || !makeFolder(blockDir) || !makeFolder(appDataDir)) {
    std::fprintf(stderr, "cannot create the seed folders in %s\n", root.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, Bytes>> seeds;

  // Memory reader: a record of every field kind, read back in order, and one that moves around.
  {
    // The order of these writes is the contract with the step list of seed-1: each read there has
    // to meet the field kind written here, so a field added or moved needs the same change in the
    // list.
    qel::CWriteSeqBuffer out(256);
    out.writeInt32(7);
    out.writeString(qel::CString("Delay Time"));
    out.writeDouble(0.25);
    // Built from code points one at a time. 0x20AC does not fit in a byte, so this string
    // exercises more than the plain ASCII name before it.
    qel::CString wide;
    wide += 0xE9;
    wide += 0x20AC;
    out.writeString(wide);
    qel::CByteBuffer data;
    std::memcpy(data.allocinit(5), "\x01\x02\x03\x04\x05", 5);
    out.writeData(data);
    out.writeBool(true);
    out.writeByte(200);
    // These two bytes are read back by the single kReadInt16 step. Both are 0xFF, so the value is
    // the same in either byte order.
    out.writeByte(0xFF);
    out.writeByte(0xFF);
    // Above 2147483647, the largest signed 32-bit value, so the read only returns the same number
    // if it treats the field as unsigned.
    out.writeDWord32LE(4000000000LL);
    // A field of fixed width: eight letters and eight zero bytes make 16, the argument that
    // kReadStringField gets in the step list.
    out.write("Feedback\0\0\0\0\0\0\0\0", 16);
    // The same block a second time, because the first copy is consumed by kReadData and this one
    // is there for kSkipData to step over.
    out.writeData(data);
    Bytes record = take(out);
    seeds.push_back({readerDir + "/seed-1",
                     readerSeed({{kReadInt32, 0}, {kReadString, 0}, {kReadDouble, 0}, {kReadString, 0},
                                 {kReadData, 0}, {kReadBool, 0}, {kReadByte, 0}, {kReadInt16, 0},
                                 {kReadDWord32LE, 0}, {kReadStringField, 16}, {kSkipData, 0}, {kSizes, 0}},
                                record)});
    // This list jumps about in the same record, so its arguments depend on the layout above.
    // Position 4, for example, is just past the leading 32-bit integer, where the first string
    // begins.
    seeds.push_back({readerDir + "/seed-2",
                     readerSeed({{kSetPositionFromEnd, 9}, {kSkipData, 0}, {kSetPosition, 4}, {kReadString, 0},
                                 {kSkip, 8}, {kBaseSkip, 4}, {kReadStreamed, 100}, {kSetPositionFar, 1},
                                 {kRead, 3}, {kSetPosition, 0}, {kReadWord16LE, 0}},
                                record)});
  }

  // Compressed blocks of several sizes and tags, each followed by its zip-stream reading choices.
  {
    // Only the tag and the parameter count shape the block itself. The chunk index and the zip
    // flag go into the selector byte in front of it, together with the tag index.
    struct BlockSeed {
      int tagIndex;
      int chunkIndex;
      bool zipAtStart;
      int parameters;
    };
    // Each chunk index from 0 to 6 occurs once, and each tag index from 0 to 5 at least once.
    // Payloads range from empty to 2500 parameters.
    BlockSeed const blocks[] = {{3, 0, false, 0}, {4, 1, false, 1},   {0, 2, false, 40},
                                {1, 3, true, 120}, {2, 4, false, 700}, {5, 5, false, 2500},
                                {3, 6, false, 60}};
    int n = 0;
    for (auto const& b : blocks) {
      qel::CWriteSeqBuffer out(256);
      // The writers return 0 on success, so any other value ends the run before a seed file is
      // written.
      if (long err = out.writeCompressedData(presetLikePayload(b.parameters), kTags[b.tagIndex])) {
        qel::isError(err);
        return 1;
      }
      // The selector has to be the first byte, with the block directly after it. The braces make a
      // vector holding this one byte; parentheses would make a vector of that many zero bytes.
      Bytes seed{blockSelector(b.tagIndex, b.chunkIndex, b.zipAtStart)};
      Bytes block = take(out);
      seed.insert(seed.end(), block.begin(), block.end());
      seeds.push_back({blockDir + "/seed-" + std::to_string(++n), seed});
    }
  }

  // Application-data item files: byte 0 selects the tag asked for (byte 0 % 4: "dstr", "adat",
  // "alst", "aprs") and the writers' mark (bit 2), the rest is the file; each comes with both marks;
  // the last two seeds' files have another tag than the one
  // asked: a data item asked as a string, and a string item asked as data, which the target then
  // reads whole as a string before it writes the data (the write names the copy the first read kept).
  {
    struct ItemSeed {
      int tagIndex; // selector of the tag asked for
      int fileTag;
      int parameters; // preset-like payload size; -1: a string record
    };
    int const dstr = qel::makeTag('d', 's', 't', 'r');
    int const adat = qel::makeTag('a', 'd', 'a', 't');
    int const alst = qel::makeTag('a', 'l', 's', 't');
    int const aprs = qel::makeTag('a', 'p', 'r', 's');
    // Seven items with two marks each give fourteen seeds: odd numbers have bit 2 of byte 0 clear,
    // even numbers have it set. The payload kind follows the parameter count and not the tag.
    ItemSeed const items[] = {{0, dstr, -1}, {1, adat, 0}, {1, adat, 30}, {2, alst, 200}, {3, aprs, 12}, {0, adat, 3},
                             {1, dstr, -1}};
    int n = 0;
    for (auto const& item : items) {
      qel::CByteBuffer payload;
      // Negative is the sign for a string record because 0 is already in use as a valid count, for
      // an empty payload.
      if (item.parameters < 0) {
        qel::CWriteSeqBuffer text(256);
        text.writeString(qel::CString("1.25"));
        text.moveToBuffer(payload);
      } else {
        payload = presetLikePayload(item.parameters);
      }
      qel::CWriteSeqBuffer out(256);
      if (long err = out.writeCompressedData(payload, item.fileTag)) {
        qel::isError(err);
        return 1;
      }
      // Braces again: with parentheses, tag index 0 would give an empty vector and the later
      // change to seed[0] would have no element to act on.
      Bytes seed{static_cast<unsigned char>(item.tagIndex)};
      Bytes file = take(out);
      seed.insert(seed.end(), file.begin(), file.end());
      seeds.push_back({appDataDir + "/seed-" + std::to_string(++n), seed});
      // The same item where the writers' mark is an access time (bit 2 of byte 0).
      seed[0] |= 4;
      // The first entry holds its own copy of the bytes, so setting the bit changes this one
      // alone. The tag choice is unaffected: index 1 becomes 5, and 5 % 4 is still 1.
      seeds.push_back({appDataDir + "/seed-" + std::to_string(++n), seed});
    }
  }

  // Text reader: byte 0 the form (bits 0-1) and visible line breaks (bit 2), byte 1 four
  // operations of two bits used in turn (0 readChar, 1 parseId, 2 parseStr, 3 readNextChar), then
  // the text, encoded as the text writer encodes its lines.
  {
    std::string textDir = root + "/fuzz_text_reader";
    if (!makeFolder(textDir)) {
      std::fprintf(stderr, "cannot create %s\n", textDir.c_str());
      return 1;
    }
    // The text is a zero-terminated literal, so a seed written this way cannot contain a zero
    // character inside its text.
    struct TextSeed {
      unsigned char config;
      unsigned char ops;
      char const* text;
    };
    // The second byte splits into pairs of bits: 0x00 is four times readChar and 0xFF four times
    // readNextChar. 0x21 and 0x12 both hold one parseId, one parseStr and two readChar, but in a
    // different order.
    TextSeed const texts[] = {
        {0, 0x00, "/* block\n ** comment */ a/b // line\n\tx = '\\x41\\u00e9\\U0001F600';\\ \nnext\r\n//$ special\n"},
        {4, 0x21, "name = 'value' 'more'\nkey-2.v = \"x\\\"y\" \"z\"\n  other_id\t'tab'\n"},
        {0, 0xFF, "0;alpha\n1;beta\r\n-3;gamma;extra\n"},
        {4, 0x12, "'unfinished\nid 'a' /* open"},
    };
    int n = 0;
    for (auto const& t : texts) {
      qel::CWriteSeqBuffer out(256);
      out.writeTextInner(reinterpret_cast<unsigned char const*>(t.text), false);
      Bytes seed{t.config, t.ops};
      Bytes text = take(out);
      seed.insert(seed.end(), text.begin(), text.end());
      seeds.push_back({textDir + "/seed-" + std::to_string(++n), seed});
    }
    // The same kind of text in 16-bit units.
    Bytes wide{1, 0x21};
    // Each character becomes its own byte followed by a zero, which is a 16-bit unit with the low
    // byte first. This is correct only while the literal stays ASCII; the doubled backslash keeps
    // the escape as six plain characters.
    for (char const* c = "id 'str' \\u00e9\n"; *c; ++c) {
      wide.push_back(static_cast<unsigned char>(*c));
      wide.push_back(0);
    }
    // The counter runs on from the four texts above, so this is seed-5. Starting it again would
    // overwrite one of them.
    seeds.push_back({textDir + "/seed-" + std::to_string(++n), wide});
  }

  // Conditions of state switches: the "if" text's UTF-8 bytes.
  {
    std::string conditionDir = root + "/fuzz_state_condition";
    if (!makeFolder(conditionDir)) {
      std::fprintf(stderr, "cannot create %s\n", conditionDir.c_str());
      return 1;
    }
    int n = 0;
    for (char const* f : {"ui.host-offline-bridge=0", "a!=1 2", "a=!1 2", "a=1|b=2&c=3", "a[2]=0x10 -3", "1", "a=b=c",
                          "a=1 !2", " | & "}) {
      // The text is put in a named string so that begin and end come from the same object; two
      // temporaries would give iterators that do not belong together.
      std::string const text(f);
      seeds.push_back({conditionDir + "/seed-" + std::to_string(++n), Bytes(text.begin(), text.end())});
    }
  }
  // printf formats from descriptions: the format's UTF-8 bytes.
  {
    std::string formatDir = root + "/fuzz_printf_format";
    if (!makeFolder(formatDir)) {
      std::fprintf(stderr, "cannot create %s\n", formatDir.c_str());
      return 1;
    }
    int n = 0;
    // Nothing here formats with these strings; they are only stored as bytes. The last four ask
    // for something other than one plain double: %s wants a pointer, %n stores through one, each *
    // takes an extra int and 1$ selects an argument by number.
    for (char const* f : {"%1.0f", "%+08.3e dB", "%g%% \xc2\xb0", "%s", "%n%f", "%*.*f", "%1$f"}) {
      std::string const text(f);
      seeds.push_back({formatDir + "/seed-" + std::to_string(++n), Bytes(text.begin(), text.end())});
    }
  }

  // Parameter records: value stores of every layout, change records, descriptions and data maps,
  // written by their own writers.
  {
    std::string storageDir = root + "/fuzz_param_storage";
    std::string changeDir = root + "/fuzz_param_change";
    std::string infoDir = root + "/fuzz_param_info";
    std::string dataDir = root + "/fuzz_param_data";
    for (auto const& dir : {storageDir, changeDir, infoDir, dataDir}) {
      if (!makeFolder(dir)) {
        std::fprintf(stderr, "cannot create %s\n", dir.c_str());
        return 1;
      }
    }
    int n = 0;
    // One round for each layout. The storage seed raises n and the other three kinds reuse it, so
    // equal numbers in the four folders come from the same layout.
    for (int selector = 0; selector < kStorageLayouts; ++selector) {
      qel::CAudioParamStorageInfo layout;
      storageLayout(selector, layout.ElementSize, layout.DataType);
      // Two groups of a few elements; texts and raw blocks for the keys.
      qel::CAudioParamData items;
      // Holds doubles for every layout. Numeric layouts store the value itself; text and raw
      // layouts store the key that items returned when the content was added, so these values mean
      // nothing without that map.
      std::vector<double> values;
      // Three elements of ElementSize values each, which is what the first setElements call below
      // announces. With an ElementSize of 2, a numeric layout gets six values from -1.0 to 0.25.
      for (int i = 0; i < 3 * layout.ElementSize; ++i) {
        if (layout.DataType == 0) {
          values.push_back(0.25 * i - 1.0);
        } else if (layout.DataType == 1) {
          values.push_back(items.addString(qel::CString(i == 1 ? "Delay \xe9" : "Tap")));
        } else {
          qel::CByteBuffer raw;
          std::memcpy(raw.allocinit(i + 1), "\x01\x02\x03\x04", size_t(i + 1));
          values.push_back(items.addRawData(raw));
        }
      }
      // The change only points at values and items. Both have to stay alive and values must not
      // grow until the last use of the change, which is the setting of the defaults further down.
      qel::CAudioParamChangeData change;
      change.Group = qel::CAudioParamStorage::kLayoutGroup;
      change.ElementCount = 3;
      change.Info = layout;
      change.Values = values.data();
      change.Data = &items;
      qel::CAudioParamStorage store;
      bool stored = store.setElements(change);
      // The same change is aimed at group 2 for the second call. Values still points to the first
      // entry, and two elements need fewer entries than the three prepared, so the range stays
      // inside the vector.
      change.Group = 2;
      change.FirstElement = 1;
      change.ElementCount = 2;
      // The second call runs only if the first one succeeded, since the test on stored comes
      // first.
      if (!stored || !store.setElements(change)) {
        std::fprintf(stderr, "make-seeds: no memory for a value store\n");
        return 1;
      }

      qel::CWriteSeqBuffer storageOut(256);
      qel::CWriteSeqBuffer changeOut(256);
      if (long err = store.store(storageOut, -1)) {
        qel::isError(err);
        return 1;
      }
      // Writes the change as it stands now, with group 2, first element 1 and two elements. Moving
      // this below the point where the group is set back would alter the seed.
      if (long err = change.store(changeOut)) {
        qel::isError(err);
        return 1;
      }
      // Only the storage seed starts with the selector byte. The change, data and description
      // seeds are the bare records.
      Bytes seed{static_cast<unsigned char>(selector)};
      Bytes record = take(storageOut);
      seed.insert(seed.end(), record.begin(), record.end());
      seeds.push_back({storageDir + "/seed-" + std::to_string(++n), seed});
      seeds.push_back({changeDir + "/seed-" + std::to_string(n), take(changeOut)});
      // Numeric layouts put nothing into items, so they get no data seed and their numbers are
      // left out in that folder.
      if (layout.DataType != 0) {
        qel::CWriteSeqBuffer dataOut(256);
        if (long err = items.store(dataOut)) {
          qel::isError(err);
          return 1;
        }
        seeds.push_back({dataDir + "/seed-" + std::to_string(n), take(dataOut)});
      }

      // A description naming converters that the fuzz target provides.
      static char const* const kConverters[] = {"real", "gain", "time"};
      qel::CAudioParamInfo info;
      info.Info = layout;
      info.IsStorable = true;
      info.VisualName = "Time";
      info.Name = "plugin.modMain.time";
      info.RegistryPath = selector % 2 ? "plugin.registry" : "";
      // Names, minimums and maximums grow together, one of each per component. The converter table
      // has three names, so a numeric layout with more than three components would read past its
      // end.
      for (int c = 0; c < layout.ElementSize; ++c) {
        info.ConverterNames.add(qel::CString(layout.DataType == 0 ? kConverters[c] : "text"));
        info.MinValues.add(layout.DataType == 0 ? 0.001 : 0.0);
        info.MaxValues.add(layout.DataType == 0 ? 4.0 : 8388608.0);
      }
      // Long and short state names are added in pairs so that both lists keep the same length and
      // the same order. Only the first layout gets states.
      if (selector == 0) {
        info.StateNames.add(qel::CString("Off"));
        info.StateShortNames.add(qel::CString("Off"));
        info.StateNames.add(qel::CString("Synchronised"));
        info.StateShortNames.add(qel::CString("Sync"));
      }
      // The default store learns its layout here, before setElements hands it values of that
      // layout.
      info.DefValues.setInfo(layout);
      // Only the group is set back for the defaults. FirstElement is still 1 and ElementCount
      // still 2 from the second change above.
      change.Group = qel::CAudioParamStorage::kLayoutGroup;
      if (!info.DefValues.setElements(change)) {
        std::fprintf(stderr, "make-seeds: no memory for the defaults\n");
        return 1;
      }
      qel::CWriteSeqBuffer infoOut(256);
      if (long err = info.store(infoOut)) {
        qel::isError(err);
        return 1;
      }
      seeds.push_back({infoDir + "/seed-" + std::to_string(n), take(infoOut)});
    }
  }

  // Visualisation records: one frame of every kind, and a reply-like sequence with a skipped frame.
  {
    std::string vizDir = root + "/fuzz_viz_record";
    if (!makeFolder(vizDir)) {
      std::fprintf(stderr, "cannot create %s\n", vizDir.c_str());
      return 1;
    }
    qel::CAudioVizDataMeter meter;
    meter.channel = 1;
    meter.time = 3.25;
    meter.level1 = 0.5;
    meter.level2 = 0.875;
    qel::CAudioVizDataInfo info;
    info.text = qel::CString("Output \xc3\xa9");
    info.value = 12;
    qel::CAudioVizData plain(qel::CAudioVizData::kPlain);
    qel::CAudioVizDataSpectrum spectrum;
    // The count is set before the loop because the loop writes straight into levels, which must
    // have room for seven entries by then. The values run from 0 down to -36.
    spectrum.setLevelCount(7);
    for (int i = 0; i < 7; ++i)
      spectrum.levels[i] = -6.0 * i;
    spectrum.sampleRate = 48000.0;
    spectrum.fftSize = 2048;
    spectrum.analysedLength = 0.5;
    qel::CAudioVizDataRGB colour;
    colour.red = 1.0;
    colour.blue = 0.25;
    // Pointers to the base type let one loop store all five kinds. The objects are locals of this
    // block and the array does not own them.
    qel::CAudioVizData const* records[] = {&meter, &info, &plain, &spectrum, &colour};
    // A work buffer handed to each storeFramed call, including those for the exchange reply
    // further down, so it has to outlive the loop.
    qel::CWriteSeqBuffer scratch(256);
    // Collects the five frames one after another while the loop also writes each into a stream of
    // its own. It becomes seed-6, after the five single records.
    qel::CWriteSeqBuffer all(256);
    int n = 0;
    for (qel::CAudioVizData const* record : records) {
      qel::CWriteSeqBuffer out(256);
      if (long err = qel::CAudioVizData::storeFramed(out, *record, scratch)) {
        qel::isError(err);
        return 1;
      }
      qel::CAudioVizData::storeFramed(all, *record, scratch);
      seeds.push_back({vizDir + "/seed-" + std::to_string(++n), take(out)});
    }
    seeds.push_back({vizDir + "/seed-" + std::to_string(++n), take(all)});

    // The exchange's readers: a "viz-data" reply (byte 0 even) with a due and a later meter
    // record, and an "export-slot-names" payload (byte 0 odd).
    std::string exchangeDir = root + "/fuzz_viz_exchange";
    if (!makeFolder(exchangeDir)) {
      std::fprintf(stderr, "cannot create %s\n", exchangeDir.c_str());
      return 1;
    }
    qel::CWriteSeqBuffer reply(256);
    reply.writeByte(0);
    reply.writeDouble(3.5);
    // The number ahead of each name has to match the frames after it: 2 is followed by two meter
    // frames, the later 1 by one colour frame, and the closing 0 by nothing.
    reply.writeInt32(2);
    reply.writeString(qel::CString("meter"));
    qel::CAudioVizData::storeFramed(reply, meter, scratch);
    // The reply's own time is 3.5. The first meter frame has 3.25, which is already due, and this
    // second one has 4.0, which lies ahead.
    meter.time = 4.0;
    qel::CAudioVizData::storeFramed(reply, meter, scratch);
    reply.writeInt32(1);
    reply.writeString(qel::CString("plugin.modMain.modMeterOut"));
    qel::CAudioVizData::storeFramed(reply, colour, scratch);
    reply.writeInt32(0);
    seeds.push_back({exchangeDir + "/seed-1", take(reply)});
    // After the leading byte come a count of two and two pairs of number and name. The numbers
    // count from zero while the names show them from one: 1 goes with "2: Kick" and 47 with "48:
    // Bass".
    qel::CWriteSeqBuffer names(256);
    names.writeByte(1);
    names.writeInt32(2);
    names.writeInt32(1);
    names.writeString(qel::CString("2: Kick (1)|color=5"));
    names.writeInt32(47);
    names.writeString(qel::CString("48: Bass (2)|color=0"));
    seeds.push_back({exchangeDir + "/seed-2", take(names)});
  }

  // The MIDI controller table's item and a bank list of state names, written with the stream's
  // own writers.
  {
    std::string tablesDir = root + "/fuzz_param_tables";
    if (!makeFolder(tablesDir)) {
      std::fprintf(stderr, "cannot create %s\n", tablesDir.c_str());
      return 1;
    }
    qel::CWriteSeqBuffer table(256);
    // The count has to equal the number of pairs the loop writes.
    table.writeInt32(3);
    // MIDI controllers go from 0 to 127, so 127 is the last valid one and 200 lies outside the
    // range.
    for (int controller : {1, 127, 200}) {
      table.writeInt32(controller);
      table.writeString(qel::CString("^child"));
    }
    seeds.push_back({tablesDir + "/seed-1", take(table)});
    qel::CWriteSeqBuffer list(256);
    list.writeInt32(1);
    list.writeString(qel::CString(""));
    // Two entries of the same shape follow, one for each name in the loop, so this number and the
    // name list change together.
    list.writeInt32(2);
    for (char const* name : {"Mrvn:Short;Sh", "Mrvn:Long name"}) {
      list.writeString(qel::CString(name));
      list.writeInt32(1);
      list.writeString(qel::CString("item"));
      list.writeInt32(4);
      list.writeInt32(7);
    }
    seeds.push_back({tablesDir + "/seed-2", take(list)});
  }

  // Presets, banks and bank lists: records of a factory-like bank, through their own writers.
  {
    qel::CAudioPresetBank bank;
    bank.setName(qel::CString("Factory ROM"));
    for (char const* name : {"Mrvn:Default", "Mrvn:32 samples", "Mrvn::two:colons"}) {
      // The preset is added first and then filled through the reference, which is fetched anew in
      // each round and not kept while the list grows.
      qel::CAudioPreset& preset = bank.Presets.add();
      preset.Name = qel::CString(name);
      qel::CByteBuffer payload = presetLikePayload(2);
      preset.Items[qel::CString("modOutGain.gain")] = payload;
      preset.Items[qel::CString("io-params.grouping")] = presetLikePayload(1);
      // Nothing is assigned here: naming the key is what adds the entry, so the preset also
      // carries an item without content.
      preset.Items[qel::CString("modMerivane.sdelay")];
    }
    qel::CAudioPresetBankList list;
    list.add(bank);
    // A second bank that gets no name and holds a single untouched preset, next to the filled bank
    // added just before.
    list.add().Presets.add();
    for (char const* target : {"fuzz_preset", "fuzz_preset_bank", "fuzz_bank_list", "fuzz_host_state"}) {
      std::string dir = root + "/" + target;
      if (!makeFolder(dir)) {
        std::fprintf(stderr, "cannot create %s\n", dir.c_str());
        return 1;
      }
    }
    qel::CWriteSeqBuffer presetOut(256);
    qel::CWriteSeqBuffer emptyOut(256);
    qel::CWriteSeqBuffer bankOut(256);
    qel::CWriteSeqBuffer listOut(256);
    // Each export returns 0 on success, and the chain stops at the first that does not. The second
    // one stores a default-made preset, which gives the record for seed-2.
    if (bank[0].exportData(presetOut) || qel::CAudioPreset().exportData(emptyOut) || bank.exportData(bankOut) ||
        qel::exportBankList(listOut, list)) {
      std::fprintf(stderr, "cannot write the preset seeds\n");
      return 1;
    }
    // Taken once and kept, because the same bytes serve twice: as preset seeds of their own and as
    // the payload of the host state blocks below.
    Bytes const presetBytes = take(presetOut);
    Bytes const emptyBytes = take(emptyOut);
    seeds.push_back({root + "/fuzz_preset/seed-1", presetBytes});
    seeds.push_back({root + "/fuzz_preset/seed-2", emptyBytes});
    // A host state is one compressed block (tag "aprs") of a preset record.
    int seedIndex = 0;
    for (Bytes const* record : {&presetBytes, &emptyBytes}) {
      // For an empty record the payload stays as constructed. The copy is skipped because data()
      // of an empty vector may be null, which memcpy must not be given.
      qel::CByteBuffer payload;
      if (!record->empty())
        std::memcpy(payload.allocinit(int(record->size())), record->data(), record->size());
      qel::CWriteSeqBuffer stateOut(256);
      if (stateOut.writeCompressedData(payload, qel::makeTag('a', 'p', 'r', 's'))) {
        std::fprintf(stderr, "cannot write the host state seeds\n");
        return 1;
      }
      seeds.push_back({root + "/fuzz_host_state/seed-" + std::to_string(++seedIndex), take(stateOut)});
    }
    seeds.push_back({root + "/fuzz_preset_bank/seed-1", take(bankOut)});
    seeds.push_back({root + "/fuzz_bank_list/seed-1", take(listOut)});
  }

  // The preset manager's files and its shared-bank item, as it writes them: a "cpf" and a "cbf"
  // through the safe writer (the whole files for the block reader, their records for the preset
  // and bank readers) and the payload of an item holding one bank "B" with one preset.
  {
    // Not a folder of a fuzz target: it holds the real files that the presets' own save writes,
    // which are then read back to make seeds.
    std::string const filesDir = root + "/preset-manager-files";
    // Some of these folders exist already from the block above. They are listed again so that this
    // block does not depend on it, and makeFolder accepts them.
    for (std::string const& dir : {filesDir, root + "/fuzz_preset", root + "/fuzz_preset_bank", root + "/fuzz_bank_list"}) {
      if (!makeFolder(dir)) {
        std::fprintf(stderr, "cannot create %s\n", dir.c_str());
        return 1;
      }
    }
    qel::CAudioPreset preset;
    preset.Name = qel::CString("Mrvn:P");
    preset.Items[qel::CString("value")] = presetLikePayload(1);
    qel::CAudioPresetBankList banks;
    banks.add().setName(qel::CString("B"));
    banks[0].Presets.add(preset);
    std::string const cpf = filesDir + "/Merivane_P.cpf";
    std::string const cbf = filesDir + "/Merivane_B.cbf";
    qel::CWriteSeqBuffer itemOut(256);
    // Both saves have to come before the loop below, which opens the files from disk. They are the
    // only files written before the final loop.
    if (preset.save(qel::CString(cpf.c_str())) || banks[0].save(qel::CString(cbf.c_str())) ||
        qel::exportBankList(itemOut, banks)) {
      std::fprintf(stderr, "cannot write the preset manager seeds\n");
      return 1;
    }
    seeds.push_back({root + "/fuzz_bank_list/seed-item", take(itemOut)});
    int n = 0;
    for (std::string const& file : {cpf, cbf}) {
      std::FILE* in = std::fopen(file.c_str(), "rb");
      Bytes bytes;
      // The character is held in an int so that a 0xFF byte in the file is not mistaken for EOF.
      // If the file could not be opened, the loop does not run and bytes stays empty.
      for (int c; in && (c = std::fgetc(in)) != EOF;)
        bytes.push_back(uint8_t(c));
      if (in)
        std::fclose(in);
      seeds.push_back({blockDir + "/seed-preset-manager-" + std::to_string(++n), bytes});
      // The record inside the block.
      qel::CMemoryReader block(bytes.data(), int(bytes.size()));
      qel::CByteBuffer record;
      // n was raised just above, so it is 1 for the cpf and 2 for the cbf, in the order of the
      // loop's list. The tag has to follow that order: "aprs" for a preset and "abnk" for a bank.
      if (block.readCompressedData(record, n == 1 ? qel::makeTag('a', 'p', 'r', 's') : qel::makeTag('a', 'b', 'n', 'k'))) {
        std::fprintf(stderr, "cannot read %s back\n", file.c_str());
        return 1;
      }
      // The preset and bank targets take the bare record, so they get the unpacked payload and not
      // the file with its block around it.
      seeds.push_back({root + (n == 1 ? "/fuzz_preset/seed-cpf" : "/fuzz_preset_bank/seed-cbf"),
                       Bytes(record.data(), record.data() + record.capacity())});
    }
  }

  // Sound files: every malformed form the reader must refuse, and well-formed files of each
  // container and sample type.
  {
    std::string waveDir = root + "/fuzz_wave_file";
    if (!makeFolder(waveDir)) {
      std::fprintf(stderr, "cannot create %s\n", waveDir.c_str());
      return 1;
    }
    using namespace wavebytes;
    int n = 0;
    for (auto const& file : malformedFiles())
      seeds.push_back({waveDir + "/seed-" + std::to_string(++n), file.bytes});
    Bytes ramp;
    // Makes 2000 bytes of 16-bit samples. The highest is 999 * 37 = 36963, which fits in 16 bits
    // but passes 32767, so read as signed samples they turn negative from i = 886 on.
    for (int i = 0; i < 1000; ++i)
      le16(ramp, uint32_t(i * 37));
    Bytes ds64;
    // The container size spelled out: 4 for "WAVE", 32 for the ds64 chunk (8 of header and 24 of
    // body), 24 for the format chunk, 8 for the data header and the samples, in all 2068. Another
    // chunk in that file would need its size added here.
    le64(ds64, 4 + 32 + 24 + 8 + ramp.size());
    le64(ds64, ramp.size());
    le64(ds64, ramp.size() / 2);
    // The cases differ on purpose: 301 data bytes give an odd chunk, and the third file puts its
    // data before the format, with frames of 6 bytes, so 2000 bytes hold 333 frames with 2 left
    // over. In the RF64 file both 32-bit size fields are 0xFFFFFFFF, which sends the reader to the
    // ds64 chunk for the real sizes.
    Bytes const valid[] = {
        stereo16({1, 2, 3, 4, 5, 6}),
        riff(cat({fmtChunk(1, 1, 8000, 1, 8), chunk("data", Bytes(301, 0x80))})),
        riff(cat({chunk("data", ramp), fmtChunk(1, 2, 8000, 6, 24)})),
        riff(cat({chunk("fmt ", fmtExtBody(2, 48000, 8, 32, 24, 3, qel::CWaveFile::KSDATAFORMAT_SUBTYPE_PCM)),
                  chunk("data", ramp)})),
        riff(cat({chunk("fmt ", fmtExtBody(1, 48000, 8, 64, 64, 4, qel::CWaveFile::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)),
                  chunk("data", ramp)})),
        riff(cat({chunk("ds64", ds64), fmtChunk(1, 2, 44100, 4, 16), chunk("data", ramp, true, 0xFFFFFFFF)}), "WAVE",
             "RF64", 0xFFFFFFFF),
        w64(cat({w64chunk(otherGuid(), Bytes(13, 7)), w64chunk(qel::CWaveFile::W64CHUNKID_FMT, fmtBody(3, 2, 44100, 8, 32)),
                 w64chunk(qel::CWaveFile::W64CHUNKID_DATA, ramp)})),
    };
    for (auto const& file : valid)
      seeds.push_back({waveDir + "/seed-" + std::to_string(++n), file});

    // Every metadata chunk, as the writer lays them out: cue points with labels and a region,
    // INFO texts and a sampler record with loops and data.
    Bytes cue;
    // The count must match the points the loop writes. Each point takes 24 bytes, so the chunk
    // body is 4 + 2 * 24 = 52 bytes; point 1 lies at sample 100 and point 2 at 200.
    le32(cue, 2);
    for (uint32_t id : {1u, 2u}) {
      le32(cue, id);
      le32(cue, id * 100);
      tag(cue, "data");
      le32(cue, 0);
      le32(cue, 0);
      le32(cue, id * 100);
    }
    Bytes adtl;
    tag(adtl, "adtl");
    Bytes ltxt;
    // Names cue point 2 and a length of 50, which turns that point into a region of samples
    // starting at 200.
    le32(ltxt, 2);
    le32(ltxt, 50);
    tag(ltxt, "rgn ");
    // Twelve bytes are written so far. The resize adds eight zero bytes for the country, language,
    // dialect and code page fields, which complete the fixed part of the chunk.
    ltxt.resize(20);
    append(adtl, chunk("ltxt", ltxt));
    // The first pair is spelled out because the list's element type cannot be deduced from bare
    // braces.
    for (auto const& [id, text] : {std::pair<uint32_t, std::string>{1, "first"}, {2, "region"}}) {
      Bytes labl;
      le32(labl, id);
      labl.insert(labl.end(), text.begin(), text.end());
      // The closing zero belongs to the chunk. The bodies are 4 + 5 + 1 = 10 bytes for "first" and
      // 4 + 6 + 1 = 11 for "region", so one has an even and one an odd length.
      labl.push_back(0);
      append(adtl, chunk("labl", labl));
    }
    Bytes info;
    tag(info, "INFO");
    for (char const* id : {"INAM", "ICMT", "ISFT"})
      append(info, chunk(id, Bytes{'q', 'e', 'l', 0}));
    Bytes smpl;
    // Nine header fields. 22675 is the sample period in nanoseconds at 44100 Hz, the rate of this
    // file's format chunk, and 60 is the MIDI note. The last two have to match what follows: two
    // loops and three bytes of sampler data.
    for (uint32_t v : {0u, 0u, 22675u, 60u, 0u, 0u, 0u, 2u, 3u})
      le32(smpl, v);
    // Six fields for each loop, with start and end in the third and fourth: loop 0 runs from 0 to
    // 90 and loop 1 from 10 to 100.
    for (uint32_t loop = 0; loop < 2; ++loop)
      for (uint32_t v : {loop, 0u, 10u * loop, 10u * loop + 90, 0u, 0u})
        le32(smpl, v);
    // The three data bytes announced in the header. They bring the body to 36 + 48 + 3 = 87 bytes,
    // another odd length.
    smpl.insert(smpl.end(), {1, 2, 3});
    seeds.push_back({waveDir + "/seed-" + std::to_string(++n),
                     riff(cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", ramp), chunk("cue ", cue), chunk("LIST", adtl),
                               chunk("LIST", info), chunk("smpl", smpl)}))});
  }

  // Stored spectra: an odd and an even number of levels, and one without levels.
  {
    std::string spectrumDir = root + "/fuzz_spectrum_data";
    if (!makeFolder(spectrumDir)) {
      std::fprintf(stderr, "cannot create %s\n", spectrumDir.c_str());
      return 1;
    }
    int seed = 0;
    for (int levels : {7, 8, 0}) {
      qel::CAudioVizDataSpectrum spectrum;
      // Sizes levels before the loop writes into it; with a count of 0 the loop does not run.
      spectrum.setLevelCount(levels);
      for (int i = 0; i < levels; ++i)
        spectrum.levels[i] = std::pow(0.5, i);
      spectrum.sampleRate = 44100.0;
      // The usual relation between a transform and its bins: 7 levels belong to a length of 12 and
      // 8 levels to 14.
      spectrum.fftSize = 2 * (levels - 1);
      spectrum.spectrumMode = levels % 4;
      qel::CSpectrumData data;
      data.set(spectrum, qel::CString("Stereo"), qel::CString("L,R"), true);
      qel::CWriteSeqBuffer out(256);
      if (data.storeSetToStream(&out)) {
        std::fprintf(stderr, "cannot write the spectrum seeds\n");
        return 1;
      }
      seeds.push_back({spectrumDir + "/seed-" + std::to_string(++seed), take(out)});
      // The same set as a spectrum file: one compressed block tagged "aspc".
      std::string const fileDir = root + "/fuzz_spectrum_file";
      // Runs in each round of the loop, which works because an existing folder is accepted.
      if (!makeFolder(fileDir)) {
        std::fprintf(stderr, "cannot create %s\n", fileDir.c_str());
        return 1;
      }
      qel::CByteBuffer set;
      qel::CWriteSeqBuffer block(256);
      // The order matters: storeSet fills the buffer that writeCompressedData then packs, and if
      // it fails the block is not written.
      if (data.storeSet(set) || block.writeCompressedData(set, qel::CSpectrumData::kDataSetId)) {
        std::fprintf(stderr, "cannot write the spectrum file seeds\n");
        return 1;
      }
      // Reuses the number raised for the plain set above, so equal numbers in the two folders hold
      // the same spectrum.
      seeds.push_back({fileDir + "/seed-" + std::to_string(seed), take(block)});
    }
  }

  // Layout: byte 0 the root's scrolling and the scale, then operations of a code byte, an area
  // byte and their arguments (see FuzzLayout.cpp): a small window of strips, rows and overlays
  // with a code given to a width, and a scrolled window with bars, a matching area and deletions.
  {
    std::string layoutDir = root + "/fuzz_layout";
    if (!makeFolder(layoutDir)) {
      std::fprintf(stderr, "cannot create %s\n", layoutDir.c_str());
      return 1;
    }
    // The operations are written by hand as raw bytes. Braces refuse a constant above 255 at
    // compile time, so a value that does not fit cannot be cut short unnoticed.
    seeds.push_back({layoutDir + "/seed-1",
                     Bytes{0, 0, 0, 1, 2, 1, 3, 3, 1, 7, 50, 3, 1, 6, 20, 0, 0, 1, 2, 2, 1, 3, 2, 7, 30, 3, 2,
                           6, 10, 0, 2, 0, 2, 3, 7, 5, 1, 0, 5, 10, 0, 8, 1, 2, 5, 16, 70, 28, 2, 11, 15, 0}});
    seeds.push_back({layoutDir + "/seed-2",
                     Bytes{3, 0, 0, 1, 2, 1, 11, 12, 0, 3, 10, 0, 0, 1, 2, 2, 2, 12, 0, 5, 32, 0, 0, 1,
                           2, 3, 9, 13, 3, 1, 10, 0, 6, 2, 0, 7, 1, 15, 0}});
  }

  // Graphics data through its own writers: a colour, an image set and a font whose layers hold
  // pixels of every run kind at three scales, and a brush set.
  {
    for (char const* target : {"fuzz_colour", "fuzz_image_set", "fuzz_font", "fuzz_brush_set"}) {
      if (!makeFolder(root + "/" + target)) {
        std::fprintf(stderr, "cannot create the graphics seed folders\n");
        return 1;
      }
    }
    qel::CColor color;
    color.assign(200, 120, 40, 0.5, 0.75, 0.0);
    qel::CWriteSeqBuffer colorOut(1024);
    if (color.writeToStream(colorOut)) {
      std::fprintf(stderr, "cannot write the colour seed\n");
      return 1;
    }
    seeds.push_back({root + "/fuzz_colour/seed-1", take(colorOut)});

    qel::CImageSet set;
    qel::CFont font;
    font.ascent = 14;
    font.descent = 3;
    font.capGap = 3;
    // These indices are the ones the named ranges below refer to, so the two places have to change
    // together.
    for (int index : {1, 2, 65}) {
      // The font is also an image set, and the cast gives both list entries the same pointer type.
      // Each target gets an image of its own, which is not deleted here after it is passed to
      // setImage.
      for (qel::CImageSet* target : {&set, static_cast<qel::CImageSet*>(&font)}) {
        auto* image = new qel::CImage;
        for (int slot = 0; slot < 2; ++slot) {
          qel::CImageLayer* layer = image->addLayer();
          for (double scale : {0.8, 1.0, 1.25}) {
            // The conversion cuts the fraction off: the scales 0.8, 1.0 and 1.25 give 4 by 3, 6 by
            // 4 and 7 by 5 pixels.
            int const w = int(6 * scale), h = int(4 * scale);
            std::vector<unsigned char> pixels(size_t(w * h * 4));
            for (int i = 0; i < w * h; ++i) {
              pixels[size_t(i * 4)] = uint8_t(i * 13);
              pixels[size_t(i * 4 + 1)] = uint8_t(i * 7);
              pixels[size_t(i * 4 + 2)] = uint8_t(i * 3);
              // The fourth byte cycles through 0, 128 and 255, so clear, partly covered and solid
              // pixels all occur in each layer, and no two neighbours in a row are alike.
              pixels[size_t(i * 4 + 3)] = uint8_t(i % 3 == 0 ? 0 : (i % 3 == 1 ? 128 : 255));
            }
            layer->compile(slot, pixels.data(), w, h, 32, -1, 1, 2, 0, 0.0, slot == 0 ? 2 : 4, scale);
          }
        }
        target->setImage(index, image);
      }
    }
    // Both ranges name only indices that got an image above: 1 to 2, and 65 alone.
    set.ranges[qel::CString("")] = qel::CRange{1, 2};
    set.ranges[qel::CString("Pushed")] = qel::CRange{65, 65};
    qel::CWriteSeqBuffer setOut(4096), fontOut(4096);
    if (set.storeSetToStream(&setOut) || font.storeSetToStream(&fontOut)) {
      std::fprintf(stderr, "cannot write the image set seeds\n");
      return 1;
    }
    seeds.push_back({root + "/fuzz_image_set/seed-1", take(setOut)});
    seeds.push_back({root + "/fuzz_font/seed-1", take(fontOut)});

    qel::CBrushSet brushes;
    // The widths 0.0, 1.5 and 2.0 give stamp sizes of 2, 3 and 4, offsets of 1.0, 1.5 and 2.0, and
    // coverage buffers of 64, 144 and 256 bytes.
    for (double width : {0.0, 1.5, 2.0}) {
      auto* brush = new qel::CBrush;
      brush->width = width;
      brush->subPixelBits = 2;
      for (double scale : {0.8, 1.0, 1.25}) {
        // The reference points into the map, so the fields set below land in the entry for this
        // scale without a copy back.
        qel::CBrush::CScaledData& data = brush->scaleMap[scale];
        data.stampSize = 2 + int(width);
        data.stampOffset = data.stampSize / 2.0;
        int const bytes = 16 * data.stampSize * data.stampSize;
        unsigned char* coverage = data.coverage.allocinit(bytes);
        for (int i = 0; i < bytes; ++i)
          coverage[i] = uint8_t(i * 29);
      }
      // The brush is added once all three scales are filled, and this code does not delete it
      // afterwards.
      brushes.addBrush(brush);
    }
    qel::CWriteSeqBuffer brushOut(4096);
    if (brushes.storeSetToStream(&brushOut)) {
      std::fprintf(stderr, "cannot write the brush set seed\n");
      return 1;
    }
    seeds.push_back({root + "/fuzz_brush_set/seed-1", take(brushOut)});
  }

  // File chooser output: byte 0 bit 0 asks for several files, then what the program printed.
  {
    std::string chooserDir = root + "/fuzz_chooser_answer";
    if (!makeFolder(chooserDir)) {
      std::fprintf(stderr, "cannot create %s\n", chooserDir.c_str());
      return 1;
    }
    struct ChooserSeed {
      unsigned char multiple;
      char const* output;
    };
    // One path with a space in it, three names from one folder, two files from different folders,
    // and a path that does not start at the root.
    ChooserSeed const outputs[] = {
        {0, "/home/user/My Preset.cpf\n"},
        {1, "/x/a.cpf\n/x/b\n/x/c.tar.gz\n"},
        {1, "/x/a.cpf\n/y/b.cpf\n"},
        {0, "relative/name\n"},
    };
    int n = 0;
    for (auto const& o : outputs) {
      Bytes seed{o.multiple};
      // Copies up to the terminating zero and leaves it out, so the seed ends with the program's
      // last line break.
      for (char const* c = o.output; *c; ++c)
        seed.push_back(static_cast<unsigned char>(*c));
      seeds.push_back({chooserDir + "/seed-" + std::to_string(++n), seed});
    }
  }

  // Colour data, the palette cache, a palette record and a palette data set.
  {
    for (char const* target : {"fuzz_colour_data", "fuzz_palette_cache", "fuzz_palette_record", "fuzz_palette_set"}) {
      if (!makeFolder(root + "/" + target)) {
        std::fprintf(stderr, "cannot create the palette seed folders\n");
        return 1;
      }
    }
    qel::CDynamicColorData two(2, true), one(1, false);
    two.update(2.0, 0.5, 0.9, 0x204060, 0xe0c0a0, -1);
    one.update(0.0, 0.25, 1.0, 0x808080, -1, -1);
    qel::CWriteSeqBuffer dataOut(4096), cacheOut(4096), recordOut(256), setOut(4096);
    // Keeps the first failure: the later steps run only while err is 0, and one check at the end
    // covers all of them.
    long err = two.writeToStream(dataOut);
    cacheOut.writeInt32(1);
    // Two entries follow, each a name and its colour data, so this number must match them.
    cacheOut.writeInt32(2);
    cacheOut.writeString(qel::CString("Knob"));
    if (!err)
      err = two.writeToStream(cacheOut);
    cacheOut.writeString(qel::CString("Panel"));
    if (!err)
      err = one.writeToStream(cacheOut);
    // No entry count is written in this record, though two entries follow. A default-made string
    // comes after the last one instead.
    recordOut.writeInt32(1);
    for (char const* name : {"Knob", "Panel"}) {
      recordOut.writeString(qel::CString(name));
      recordOut.writeDouble(1.5);
      recordOut.writeDouble(0.5);
      recordOut.writeDouble(1.0);
      recordOut.writeInt32(0x336699);
      recordOut.writeInt32(-1);
      recordOut.writeInt32(-1);
    }
    recordOut.writeString(qel::CString());
    qel::CPalette palette;
    qel::CColor grey;
    grey.assignLinear(40, 40, 40);
    palette.colors[qel::CString("Default")] = grey;
    palette.colors[qel::CString("Grid|0")] = grey;
    palette.colors[qel::CString("Grid|1")] = grey;
    // The list's length goes with the numbered colours above: 2 covers "Grid|0" and "Grid|1".
    palette.colorLists[qel::CString("Grid")] = 2;
    if (!err)
      err = palette.storeSetToStream(&setOut);
    if (err) {
      std::fprintf(stderr, "cannot write the palette seeds\n");
      return 1;
    }
    seeds.push_back({root + "/fuzz_colour_data/seed-1", take(dataOut)});
    seeds.push_back({root + "/fuzz_palette_cache/seed-1", take(cacheOut)});
    seeds.push_back({root + "/fuzz_palette_record/seed-1", take(recordOut)});
    seeds.push_back({root + "/fuzz_palette_set/seed-1", take(setOut)});
  }

  {
    // Text for the wrapper: flags, width and limit bytes, then paragraphs with every tag kind.
    std::string const text = std::string("\x09\x4b\x00") + "aaa bbb [B]ccc[/B] [IMG=is.button#HR:Go][BR]x" +
                             std::string(1, '\0') + "[N/A][SUP]2[/SUP] [C1]d[C2]e [[B]x [Q]\nz" +
                             std::string(1, '\0') + "[IMG=is.button#HR:Action]";
    std::string const wrapperDir = root + "/fuzz_text_wrapper";
    if (!makeFolder(wrapperDir)) {
      std::fprintf(stderr, "cannot create %s\n", wrapperDir.c_str());
      return 1;
    }
    // Copies by iterators and not through c_str, because the text contains zero bytes and would be
    // cut at the first of them.
    seeds.push_back({wrapperDir + "/seed-1", Bytes(text.begin(), text.end())});
  }

  {
    // Records for the ruler: the meter's stepping, a format, lengths with double blanks, a layout.
    auto record = [](int op, int extent, char const* text) {
      // A record is an operation byte, an extent byte, the text and a closing zero that marks
      // where the next record starts. The text "4  5 6 8" gives 2 + 8 + 1 = 11 bytes, and an empty
      // text gives 3.
      return std::string{char(op), char(extent)} + text + std::string(1, '\0');
    };
    std::string const text = record(0, 0, "0.5/1/3 1/3/6 3/6/12") + record(1, 0, "%.1f dB") + record(2, 0, "4  5 6 8") +
                             record(7, 99, "") + record(0, 0, "1/2/3/4") + record(3, 32, "");
    std::string const rulerDir = root + "/fuzz_ruler";
    if (!makeFolder(rulerDir)) {
      std::fprintf(stderr, "cannot create %s\n", rulerDir.c_str());
      return 1;
    }
    seeds.push_back({rulerDir + "/seed-1", Bytes(text.begin(), text.end())});
  }

  // CSV table: the bytes of a file of control points, with quotes, comments and a wide character.
  {
    std::string const csvDir = root + "/fuzz_csv_table";
    if (!makeFolder(csvDir)) {
      std::fprintf(stderr, "cannot create %s\n", csvDir.c_str());
      return 1;
    }
    // Mixes what a table reader has to tell apart: both kinds of line end, commas and semicolons
    // between fields, a comma inside quotes, a doubled quote, a comment after a value and a line
    // of two empty fields.
    std::string const csv = "# frequency, value\r\n20.0,1.5\r\n\"100\";\"-3,5\"\r\n\"a\"\"b\",  x  # note\n"
                            "20000,0.0,\xE2\x82\xAC\n,\n";
    seeds.push_back({csvDir + "/seed-1", Bytes(csv.begin(), csv.end())});
  }

  // The folders all exist by now, since each block made its own before adding paths. The first
  // failed write ends the run and leaves the files written before it in place.
  for (auto const& [path, bytes] : seeds) {
    if (!writeFile(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  // Counts the entries of the list, so the two files saved directly for the preset manager are not
  // included.
  std::printf("%zu seeds written to %s\n", seeds.size(), root.c_str());
  return 0;
}
