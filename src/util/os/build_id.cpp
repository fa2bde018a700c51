/*
 * Finds the GNU build-id note of the loaded object that contains an address. dladdr turns the
 * address into the object's base, dl_iterate_phdr walks the loaded objects until visit_object
 * recognises that base, and find_in_segment scans its note segments. The result points into the
 * object's own mapped memory, so it is valid only while the object stays loaded.
 */
#include "util/os/build_id.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

namespace {

constexpr uint32_t note_gnu_build_id = 3;
constexpr size_t note_header_size = 12;

struct find_state {
  uintptr_t base;
  const util_build_id_note *note;
};

size_t align4(size_t n)
{
  return (n + 3) & ~(size_t)3;
}

const util_build_id_note *find_in_segment(const char *p, size_t size)
{
  // 16 bytes are the 12-byte header plus the four name bytes that the memcpy below reads.
  while (size >= 16) {
    util_build_id_note note;
    memcpy(&note, p, sizeof(note));
    if (note.type == note_gnu_build_id && note.name_size == 4 && note.desc_size != 0 &&
        memcmp(note.name, "GNU", 4) == 0)
      return reinterpret_cast<const util_build_id_note *>(p);
    // Name and descriptor are each padded to four bytes: sizes 4 and 18 give a step of 12 + 4 + 20
    // = 36.
    const size_t step = note_header_size + align4(note.name_size) + align4(note.desc_size);
    if (step > size)
      break;
    p += step;
    size -= step;
  }
  return nullptr;
}

int visit_object(struct dl_phdr_info *info, size_t, void *data)
{
  auto *state = static_cast<find_state *>(data);
  const ElfW(Phdr) *first_load = nullptr;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      first_load = &info->dlpi_phdr[i];
      break;
    }
  }
  // dlpi_addr is only the load offset, so the first loaded segment's address is added before
  // comparing with the base from dladdr.
  if (!first_load || info->dlpi_addr + first_load->p_vaddr != state->base)
    return 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE || ph.p_memsz < 16)
      continue;
    state->note = find_in_segment(reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz);
    // A non-zero return ends the iteration.
    if (state->note)
      return 1;
  }
  return 0;
}

} // namespace

const util_build_id_note *util_build_id_find(const void *addr)
{
  Dl_info info;
  if (!dladdr(addr, &info) || !info.dli_fbase)
    return nullptr;
  find_state state = {reinterpret_cast<uintptr_t>(info.dli_fbase), nullptr};
  dl_iterate_phdr(visit_object, &state);
  return state.note;
}

unsigned util_build_id_size(const util_build_id_note *note)
{
  return note->desc_size;
}

const uint8_t *util_build_id_bytes(const util_build_id_note *note)
{
  return reinterpret_cast<const uint8_t *>(note) + note_header_size + 4;
}

void util_build_id_copy32(uint8_t dst[32], const util_build_id_note *note)
{
  const size_t n = note->desc_size < 32 ? note->desc_size : 32;
  memcpy(dst, util_build_id_bytes(note), n);
  memset(dst + n, 0, 32 - n);
}
