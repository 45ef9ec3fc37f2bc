// Writes valid inputs for the fuzz targets, made with the framework's own writers, into
// DIR/<target>/seed-N. Usage: fuzz_make_seeds DIR

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CZipStream.h"
#include "FuzzFormats.h"

using namespace qelfuzz;

namespace {

using Bytes = std::vector<unsigned char>;

bool makeFolder(std::string const& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool writeFile(std::string const& path, Bytes const& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes take(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

struct OpCall {
  Op op;
  int arg;
};

Bytes readerSeed(std::vector<OpCall> const& ops, Bytes const& record) {
  Bytes seed;
  seed.push_back(static_cast<unsigned char>(ops.size()));
  for (auto const& call : ops) {
    seed.push_back(call.op);
    seed.push_back(uint8_t(call.arg));
    seed.push_back(uint8_t(uint32_t(call.arg) >> 8));
  }
  seed.insert(seed.end(), record.begin(), record.end());
  return seed;
}

// Parameter-like content: names, values and short strings, as a preset holds them.
qel::CByteBuffer presetLikePayload(int parameters) {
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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  std::string readerDir = root + "/fuzz_memory_reader";
  std::string blockDir = root + "/fuzz_compressed_block";
  if (!makeFolder(root) || !makeFolder(readerDir) || !makeFolder(blockDir)) {
    std::fprintf(stderr, "cannot create the seed folders in %s\n", root.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, Bytes>> seeds;

  // Memory reader: a record of every field kind, read back in order, and one that moves around.
  {
    qel::CWriteSeqBuffer out(256);
    out.writeInt32(7);
    out.writeString(qel::CString("Delay Time"));
    out.writeDouble(0.25);
    qel::CString wide;
    wide += 0xE9;
    wide += 0x20AC;
    out.writeString(wide);
    qel::CByteBuffer data;
    std::memcpy(data.allocinit(5), "\x01\x02\x03\x04\x05", 5);
    out.writeData(data);
    out.writeBool(true);
    out.writeByte(200);
    out.writeByte(0xFF);
    out.writeByte(0xFF);
    out.writeDWord32LE(4000000000LL);
    out.write("Feedback\0\0\0\0\0\0\0\0", 16);
    out.writeData(data);
    Bytes record = take(out);
    seeds.push_back({readerDir + "/seed-1",
                     readerSeed({{kReadInt32, 0}, {kReadString, 0}, {kReadDouble, 0}, {kReadString, 0},
                                 {kReadData, 0}, {kReadBool, 0}, {kReadByte, 0}, {kReadInt16, 0},
                                 {kReadDWord32LE, 0}, {kReadStringField, 16}, {kSkipData, 0}, {kSizes, 0}},
                                record)});
    seeds.push_back({readerDir + "/seed-2",
                     readerSeed({{kSetPositionFromEnd, 9}, {kSkipData, 0}, {kSetPosition, 4}, {kReadString, 0},
                                 {kSkip, 8}, {kBaseSkip, 4}, {kReadStreamed, 100}, {kSetPositionFar, 1},
                                 {kRead, 3}, {kSetPosition, 0}, {kReadWord16LE, 0}},
                                record)});
  }

  // Compressed blocks of several sizes and tags, each followed by its zip-stream reading choices.
  {
    struct BlockSeed {
      int tagIndex;
      int chunkIndex;
      bool zipAtStart;
      int parameters;
    };
    BlockSeed const blocks[] = {{3, 0, false, 0}, {4, 1, false, 1},   {0, 2, false, 40},
                                {1, 3, true, 120}, {2, 4, false, 700}, {5, 5, false, 2500},
                                {3, 6, false, 60}};
    int n = 0;
    for (auto const& b : blocks) {
      qel::CWriteSeqBuffer out(256);
      if (long err = out.writeCompressedData(presetLikePayload(b.parameters), kTags[b.tagIndex])) {
        qel::isError(err);
        return 1;
      }
      Bytes seed{blockSelector(b.tagIndex, b.chunkIndex, b.zipAtStart)};
      Bytes block = take(out);
      seed.insert(seed.end(), block.begin(), block.end());
      seeds.push_back({blockDir + "/seed-" + std::to_string(++n), seed});
    }
  }

  for (auto const& [path, bytes] : seeds) {
    if (!writeFile(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), root.c_str());
  return 0;
}
