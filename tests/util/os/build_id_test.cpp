/*
 * Looks up the GNU build-id note of a loaded ELF object from an address inside it and compares the
 * bytes with what readelf prints for the same file. This is done for the test program itself and
 * for a library opened with dlopen, so readelf must be available where the tests run. Addresses
 * that belong to no loaded object must give null. Notes built by hand check descriptor lengths
 * below, at and above the 32 bytes that the copy function writes.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "subprocess.h"
#include "util/os/build_id.h"

namespace {

// The build-id that readelf reads from the file's notes, as hex text.
std::string readelf_build_id(const std::string &path)
{
  std::string out = util_test::shell_output("readelf -n '" + path + "'");
  size_t at = out.find("Build ID: ");
  if (at == std::string::npos)
    return "";
  // Steps over the 10 characters of "Build ID: "; the text from there to the end of the line is
  // the hex id.
  at += 10;
  return out.substr(at, out.find('\n', at) - at);
}

std::string hex(const uint8_t *bytes, unsigned size)
{
  std::string s;
  // Room for two digits and the NUL. "%02x" keeps leading zeros, so byte 0x0a gives "0a" and the
  // text has two characters for each byte.
  char b[3];
  for (unsigned i = 0; i < size; i++) {
    snprintf(b, sizeof(b), "%02x", bytes[i]);
    s += b;
  }
  return s;
}

std::string self_path()
{
  char path[4096];
  // readlink adds no NUL, so one byte of the buffer is held back for it; a failed call gives an
  // empty path.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  path[n > 0 ? n : 0] = '\0';
  return path;
}

TEST(BuildIdTest, OfThisProgramEqualsReadelf)
{
  const util_build_id_note *note = util_build_id_find(reinterpret_cast<const void *>(&self_path));
  ASSERT_NE(note, nullptr);
  std::string expected = readelf_build_id(self_path());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(util_build_id_size(note) * 2, expected.size());
  EXPECT_EQ(hex(util_build_id_bytes(note), util_build_id_size(note)), expected);
  EXPECT_EQ(note->type, 3u);
}

TEST(BuildIdTest, OfALoadedLibraryEqualsReadelf)
{
  void *lib = dlopen(ZORN_RELOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto find = reinterpret_cast<const util_build_id_note *(*)(void)>(dlsym(lib, "reload_probe_build_id"));
  ASSERT_NE(find, nullptr);
  const util_build_id_note *note = find();
  ASSERT_NE(note, nullptr);
  std::string expected = readelf_build_id(ZORN_RELOAD_PROBE);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(hex(util_build_id_bytes(note), util_build_id_size(note)), expected);
  // A different object from this program.
  EXPECT_NE(note, util_build_id_find(reinterpret_cast<const void *>(&self_path)));
  // Compares the bytes that came from the note; the zero padding after them is checked with the
  // made-up notes below.
  uint8_t id[32];
  util_build_id_copy32(id, note);
  EXPECT_EQ(hex(id, util_build_id_size(note)), expected);
  dlclose(lib);
}

TEST(BuildIdTest, AddressOutsideEveryObjectGivesNull)
{
  EXPECT_EQ(util_build_id_find(reinterpret_cast<const void *>(1)), nullptr);
  // Heap and anonymous pages are readable memory, but no ELF object is mapped there.
  void *heap = malloc(64);
  EXPECT_EQ(util_build_id_find(heap), nullptr);
  free(heap);
  void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_EQ(util_build_id_find(page), nullptr);
  munmap(page, 4096);
}

// A note laid out as in a loaded object: header, "GNU", descriptor.
std::vector<uint32_t> make_note(unsigned desc_size)
{
  // Three header words, one word for the name, then the descriptor rounded up to whole words: 20
  // bytes need 4 + 5 = 9 words.
  std::vector<uint32_t> words(4 + (desc_size + 3) / 4);
  words[0] = 4;
  words[1] = desc_size;
  words[2] = 3;
  memcpy(&words[3], "GNU", 4);
  auto *desc = reinterpret_cast<uint8_t *>(&words[4]);
  for (unsigned i = 0; i < desc_size; i++)
    desc[i] = (uint8_t)(0xa0 + i);
  return words;
}

TEST(BuildIdTest, Copy32PadsWithZerosAndCutsAt32)
{
  for (unsigned size : {20u, 16u, 32u, 40u}) {
    std::vector<uint32_t> words = make_note(size);
    auto *note = reinterpret_cast<const util_build_id_note *>(words.data());
    EXPECT_EQ(util_build_id_size(note), size);
    EXPECT_EQ(util_build_id_bytes(note), reinterpret_cast<const uint8_t *>(&words[4]));
    uint8_t out[32];
    // A fill that is neither zero nor a descriptor value shows any byte the copy leaves unwritten.
    memset(out, 0x55, sizeof(out));
    util_build_id_copy32(out, note);
    for (unsigned i = 0; i < 32; i++)
      EXPECT_EQ(out[i], i < size ? 0xa0 + i : 0) << "size " << size << " byte " << i;
  }
}

} // namespace
