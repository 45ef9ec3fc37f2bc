// Reads fuzzed bytes as an application-data item file in the user folder of a fresh store, while
// the machine-wide folder holds a valid copy of the item. Byte 0 selects the tag asked for (byte 0
// % 4: "dstr", "adat", "alst", "aprs") and the mark that the store's writers put on their files
// while they write them (bit 2): an extended attribute where it is clear, as on file systems that
// keep user attributes, else the access time, as on those that keep none; the bytes after it are
// the item file. The store must give exactly what the compressed block reader gives for those
// bytes (for a list or a preset whose stream is cut, the part it inflated), and nothing (never the
// machine-wide copy) when the reader refuses them, with a report that says the file is damaged and
// where its copy, made at that first read, is kept; a refresh that fails keeps the cached copy. A
// write then keeps no second copy of the refused file, whose copy holds it byte for byte.
//
// The Preferences folders and the bundle folder are temporary folders of this process, removed at
// exit: the fuzzer never touches the real home. They are in memory where the machine has /dev/shm:
// every write of the store syncs its file, which takes tens of milliseconds on a busy disk and
// nothing there, some twenty times more runs in the same time. The attribute mark is fuzzed in a
// folder whose file system keeps user attributes, checked at the start: /dev/shm where it does (on
// older kernels it keeps none), else the first that does of the temporary folder, /var/tmp and the
// working folder. The access-time mark is fuzzed
// wherever the runs are fastest, with every extended attribute call of the library refused as a
// file system without them refuses it (the target is linked with --wrap for those calls), so that
// this path is taken whatever the file system keeps.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CSystem.h"
#include "FuzzFormats.h"

extern "C" ssize_t __real_fgetxattr(int descriptor, char const* name, void* value, size_t size);
extern "C" ssize_t __real_lgetxattr(char const* path, char const* name, void* value, size_t size);
extern "C" int __real_fsetxattr(int descriptor, char const* name, void const* value, size_t size, int flags);
extern "C" int __real_fremovexattr(int descriptor, char const* name);

namespace {

constexpr int kItemTags[] = {qel::makeTag('d', 's', 't', 'r'), qel::makeTag('a', 'd', 'a', 't'),
                             qel::makeTag('a', 'l', 's', 't'), qel::makeTag('a', 'p', 'r', 's')};

// While set, the library's extended attribute calls fail as on a file system that keeps none.
bool g_noAttributes = false;

// The folders of one mark: a root with the Preferences folders, and the user folder's item file.
struct Place {
  std::string root;
  std::string userItem;
};
Place g_byAttribute;
Place g_byTime;

void removeRoots() {
  std::error_code ignored;
  for (Place const* place : {&g_byAttribute, &g_byTime})
    if (!place->root.empty())
      std::filesystem::remove_all(place->root, ignored);
}

void writeFile(std::string const& path, void const* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<char const*>(data), std::streamsize(size));
  FUZZ_CHECK(out.good());
}

bool sameBytes(qel::CByteBuffer const& a, qel::CByteBuffer const& b) {
  return a.capacity() == b.capacity() &&
         (a.capacity() == 0 || std::memcmp(a.data(), b.data(), size_t(a.capacity())) == 0);
}

// Whether files in the folder keep a user extended attribute (tried on a file of its own).
bool keepsAttributes(std::filesystem::path const& folder) {
  std::string const probe = (folder / "attribute-probe").string();
  writeFile(probe, "", 0);
  bool const kept = ::setxattr(probe.c_str(), "user.qel.probe", "1", 1, 0) == 0;
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return kept;
}

// A new temporary folder under base holding the user and machine-wide Preferences folders, with a
// valid machine-wide copy of the item, tagged "adat": a refused user file must hide it.
Place makePlace(std::filesystem::path const& base) {
  std::string pattern = (base / "qel-fuzz-appdata-XXXXXX").string();
  FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  Place place;
  place.root = pattern;
  std::string const relative = "/Quelmar/Audio Plug-Ins/Merivane/";
  std::filesystem::create_directories(place.root + "/user" + relative);
  std::filesystem::create_directories(place.root + "/machine" + relative);
  place.userItem = place.root + "/user" + relative + "item";
  qel::CWriteSeqBuffer out(256);
  qel::CByteBuffer marker;
  std::memcpy(marker.allocinit(7), "machine", 7);
  FUZZ_CHECK(out.writeCompressedData(marker, kItemTags[1]) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  writeFile(place.root + "/machine" + relative + "item", flat.data(), size_t(flat.capacity()));
  return place;
}

// Points the stores made from now on at the place's folders.
void usePlace(Place const& place) {
  ::setenv("XDG_CONFIG_HOME", (place.root + "/user").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (place.root + "/machine").c_str(), 1);
  ::setenv("HOME", (place.root + "/home").c_str(), 1);
  qel::CSystem::AppModulePath = (place.root + "/bundles/").c_str();
}

} // namespace

extern "C" ssize_t __wrap_fgetxattr(int descriptor, char const* name, void* value, size_t size) {
  if (g_noAttributes) {
    errno = ENOTSUP;
    return -1;
  }
  return __real_fgetxattr(descriptor, name, value, size);
}

extern "C" ssize_t __wrap_lgetxattr(char const* path, char const* name, void* value, size_t size) {
  if (g_noAttributes) {
    errno = ENOTSUP;
    return -1;
  }
  return __real_lgetxattr(path, name, value, size);
}

extern "C" int __wrap_fsetxattr(int descriptor, char const* name, void const* value, size_t size, int flags) {
  if (g_noAttributes) {
    errno = ENOTSUP;
    return -1;
  }
  return __real_fsetxattr(descriptor, name, value, size, flags);
}

extern "C" int __wrap_fremovexattr(int descriptor, char const* name) {
  if (g_noAttributes) {
    errno = ENOTSUP;
    return -1;
  }
  return __real_fremovexattr(descriptor, name);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code noShm;
  bool const hasShm = ::access("/dev/shm", W_OK | X_OK) == 0 && std::filesystem::is_directory("/dev/shm", noShm);
  std::filesystem::path const fastest = hasShm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  std::atexit(removeRoots);
  g_byTime = makePlace(fastest);
  // The first of these folders whose file system keeps user attributes: memory, the temporary
  // folder, the one kept across restarts (on disk where /tmp is in memory), the working folder.
  std::error_code noFolder;
  for (std::filesystem::path const& base : {fastest, std::filesystem::temp_directory_path(), std::filesystem::path("/var/tmp"),
                                            std::filesystem::current_path(noFolder)}) {
    if (base.empty() || ::access(base.c_str(), W_OK | X_OK) != 0)
      continue;
    Place const place = makePlace(base);
    if (keepsAttributes(place.root)) {
      g_byAttribute = place;
      break;
    }
    std::filesystem::remove_all(place.root, noFolder);
  }
  // Without a folder that keeps user attributes the attribute mark cannot be fuzzed here: said at
  // once rather than fuzzing the other mark twice.
  if (g_byAttribute.root.empty()) {
    std::fprintf(stderr, "fuzz_app_data: no folder here keeps user extended attributes\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0 || size > (1u << 24))
    return 0;
  int const tag = kItemTags[data[0] % 4];
  g_noAttributes = (data[0] & 4) != 0;
  Place const& place = g_noAttributes ? g_byTime : g_byAttribute;
  usePlace(place);
  uint8_t const* file = data + 1;
  size_t const fileSize = size - 1;
  writeFile(place.userItem, file, fileSize);

  // What the block reader makes of the bytes; a list or a preset keeps the part that a cut stream
  // inflated, and nothing of a stream zlib refuses.
  qel::CByteBuffer expected;
  qel::CBlockPart part;
  bool const keepsPart = tag == kItemTags[2] || tag == kItemTags[3];
  qel::CMemoryReader reader(file, int(fileSize));
  bool const valid = !qel::isError(reader.readCompressedData(expected, tag, keepsPart ? &part : nullptr));
  bool const partly = !valid && part.data.capacity() > 0;
  FUZZ_CHECK(!partly || part.isCut);
  if (partly)
    expected = part.data;

  qel::CAppDataLocal store("Quelmar", "Audio Plug-Ins", "Merivane");
  qel::CByteBuffer got;
  std::memcpy(got.allocinit(5), "stale", 5);
  qel::CAppData::CReadReport report;
  store.getData("item", got, tag, false, &report);
  if (valid || partly)
    FUZZ_CHECK(sameBytes(got, expected));
  else
    FUZZ_CHECK(got.capacity() == 0);
  // A refused file is never taken for no item: the report says so, and it was kept aside at once.
  FUZZ_CHECK(report.isDamaged == !valid && report.isCut == partly);
  FUZZ_CHECK(valid || !report.keptAside.isEmpty());

  // Read again from the file: the same answer, or the cached copy when the file is refused; a
  // reader that asks for no report never receives the part of a damaged file.
  qel::CByteBuffer again;
  store.getData("item", again, tag, true);
  if (partly)
    FUZZ_CHECK(again.capacity() == 0);
  else
    FUZZ_CHECK(sameBytes(again, got));

  // As a string item: the default when nothing is there for "dstr", else what the string reader
  // gives; an item cached under another tag is not a string.
  qel::CString const text = store.getString("item", "default");
  if (tag == kItemTags[0]) {
    qel::CString direct = "default";
    if (got.capacity() > 0) {
      qel::CMemoryReader stringReader(got);
      if (qel::isError(stringReader.readString(direct)))
        direct.clear();
    }
    FUZZ_CHECK(text == direct);
  } else if (valid || partly) {
    FUZZ_CHECK(text == "default");
  }

  // A write keeps a refused file aside, byte for byte, and a readable one not at all.
  qel::CByteBuffer replacement;
  std::memcpy(replacement.allocinit(3), "new", 3);
  qel::CString aside;
  FUZZ_CHECK(store.setData("item", replacement, nullptr, tag, &aside) == 0);
  FUZZ_CHECK(aside.isEmpty() == valid);
  FUZZ_CHECK(aside == report.keptAside);
  if (!aside.isEmpty()) {
    qel::CByteBuffer const path = aside.convertToUTF8Path();
    std::string const asidePath(reinterpret_cast<char const*>(path.data()));
    std::ifstream in(asidePath, std::ios::binary);
    std::string const kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(kept.size() == fileSize && (fileSize == 0 || std::memcmp(kept.data(), file, fileSize) == 0));
    std::error_code ignored;
    std::filesystem::remove(asidePath, ignored);
  }
  return 0;
}
