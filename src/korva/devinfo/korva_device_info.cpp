// Filling a device description from the PCI-id table, the KORVA_FORCE_PROBE filter, the host
// memory fallback and the model numbers of the product names.
#include "korva/devinfo/korva_device_info.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "korva/devinfo/korva_pci_id_table.h"
#include "korva/devinfo/korva_topology.h"
#include "util/os/env.h"
#include "util/log/log.h"
#include "util/os/os_memory.h"

namespace {

// Builds a device record from static tables and fills in host memory and model numbers.
// korva_device_info_from_pci_id finds the table row here, copies its description, applies the
// KORVA_FORCE_PROBE filter and then derives topology, thread limits and version fields from the
// copied values. The lookup is a binary search over the half-open range lo to hi, so the device
// table must stay sorted by ascending PCI id. An id that is not in the table gives null.
const korva_pci_table::device *find_device(uint32_t pci_id) {
  size_t lo = 0;
  size_t hi = std::size(korva_pci_table::devices);
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const korva_pci_table::device &dev = korva_pci_table::devices[mid];
    if (dev.pci_id == pci_id)
      return &dev;
    if (dev.pci_id < pci_id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The low n bits set, for any n.
uint32_t low_bits(int32_t n) {
  if (n <= 0)
    return 0;
  // Shifting a 32-bit value by 32 is undefined, so full width is handled apart. For n = 3 the last
  // line gives 0x7.
  if (n >= 32)
    return ~0u;
  return (1u << n) - 1;
}

// Whether the token (after any "!") names the PCI id: "*" names every id, otherwise the token
// must be a hexadecimal number in full.
bool token_matches(const char *rest, uint32_t pci_id) {
  if (strcmp(rest, "*") == 0)
    return true;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a valid
  // token.
  errno = 0;
  // Base 16 accepts the digits with or without "0x". Anything after them, even a blank, makes the
  // token match nothing.
  long value = strtol(rest, &end, 16);
  if (end == rest || *end != '\0' || errno == ERANGE)
    return false;
  return value >= 0 && static_cast<unsigned long>(value) == pci_id;
}

// Applies the KORVA_FORCE_PROBE list to one device; false when the device is refused.
bool force_probe_filter(korva_device_info *devinfo, uint32_t pci_id, bool requires_force_probe,
                        bool force_probe) {
  // Returns before the environment is read, so a "!" entry cannot refuse a device the caller
  // forces.
  if (force_probe) {
    devinfo->probe_forced = 1;
    return true;
  }

  const char *env = util_env_get("KORVA_FORCE_PROBE");
  // An unset variable, an empty one and a failed copy all take the path without a list.
  char *copy = (env && *env) ? strdup(env) : nullptr;
  if (!copy) {
    devinfo->probe_forced = 0;
    if (requires_force_probe) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s (0x%x) requires KORVA_FORCE_PROBE", devinfo->name, pci_id);
      return false;
    }
    return true;
  }

  bool refused = false;
  bool forced = false;
  char *save = nullptr;
  // Each matching token overwrites both results, so the last match decides: "*,!1234" refuses
  // 0x1234 and forces every other id, while "!1234,*" forces them all.
  for (char *tok = strtok_r(copy, ",", &save); tok; tok = strtok_r(nullptr, ",", &save)) {
    bool refusal = tok[0] == '!';
    const char *rest = refusal ? tok + 1 : tok;
    if (*rest == '\0' || !token_matches(rest, pci_id))
      continue;
    refused = refusal;
    forced = !refusal;
  }
  free(copy);

  // Recorded even for a device that needs no forcing; the warning below is only for those that do.
  devinfo->probe_forced = forced ? 1 : 0;
  if (refused) {
    util_log_emit(UTIL_LOG_WARNING, "ZORN", "%s (0x%x) disabled with KORVA_FORCE_PROBE", devinfo->name, pci_id);
    return false;
  }
  if (requires_force_probe) {
    if (forced) {
      util_log_emit(UTIL_LOG_WARNING, "ZORN", "Forcing probe of unsupported: %s (0x%x)", devinfo->name, pci_id);
      return true;
    }
    util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s (0x%x) requires KORVA_FORCE_PROBE", devinfo->name, pci_id);
    return false;
  }
  return true;
}

} // namespace

bool korva_device_info_from_pci_id(uint32_t pci_id, bool force_probe, korva_device_info *devinfo) {
  const korva_pci_table::device *dev = find_device(pci_id);
  if (!dev) {
    util_log_emit(UTIL_LOG_WARNING, "ZORN", "Driver does not support the 0x%x PCI ID.", pci_id);
    return false;
  }
  const korva_pci_table::description &desc = korva_pci_table::descriptions[dev->description];

  // The description is a complete zero-filled record with the table's values in it.
  memcpy(devinfo, &desc.info, sizeof(*devinfo));
  // Must come before the filter, whose log messages print devinfo->name.
  snprintf(devinfo->name, sizeof(devinfo->name), "%s", dev->name);

  // A refused device keeps the table values and the name, but none of the values derived below.
  if (!force_probe_filter(devinfo, pci_id, desc.requires_force_probe, force_probe))
    return false;

  devinfo->pci_device_id = static_cast<uint16_t>(pci_id);

  // Nominal topology: every slice has the same number of subslices, all EUs present.
  const int32_t slices = devinfo->num_slices;
  const int32_t subslices = devinfo->num_subslices[0];
  // One slice of 3 subslices with 8 EUs each gives the masks 0x1 and 0x7 and a total of 24.
  const uint32_t eu_total =
      static_cast<uint32_t>(slices) * static_cast<uint32_t>(subslices) * static_cast<uint32_t>(devinfo->max_eus_per_subslice);
  korva_topology_from_masks(devinfo, low_bits(slices), low_bits(subslices), eu_total);

  // 256 threads per slice for version 9 and 1024 for the other listed versions; the rest keep the
  // value they already have.
  switch (devinfo->ver) {
  case 9:
    devinfo->max_fs_threads = slices << 8;
    break;
  case 11:
  case 12:
  case 20:
  case 35:
    devinfo->max_fs_threads = slices << 10;
    break;
  default:
    break;
  }

  // Must precede the code below, which relies on verx10. With ver 12 and verx10 125 the minor is
  // 5, and gfx_ip_version becomes (12 << 16) | 50 = 0xC0032.
  if (devinfo->verx10 == 0)
    devinfo->verx10 = devinfo->ver * 10;
  const uint16_t minor = static_cast<uint16_t>(devinfo->verx10 - 10 * devinfo->ver);
  devinfo->gfx_ip_version = (static_cast<uint32_t>(devinfo->ver) << 16) | (static_cast<uint32_t>(minor) * 10u);

  if (devinfo->table_flag_10)
    devinfo->mesh_push_constant_urb_kb = devinfo->push_constant_urb_kb / 2;

  // Up to 12.4 a workgroup is capped at 64 threads and the size limit is 2 MiB; above that the
  // full thread count applies with 256 KiB.
  if (devinfo->verx10 <= 124) {
    devinfo->max_cs_workgroup_threads = devinfo->max_cs_threads < 64 ? devinfo->max_cs_threads : 64;
    devinfo->size_limit_bytes = 2u << 20;
  } else {
    devinfo->max_cs_workgroup_threads = devinfo->max_cs_threads;
    devinfo->size_limit_bytes = 256u << 10;
  }
  return true;
}

// An id can have several rows, one per EU total, so the scan goes on past rows whose total
// differs. The row with a null text ends the table.
const char *korva_device_model_number(uint32_t pci_id, int eu_total) {
  bool has_placeholder = false;
  for (const korva_pci_table::model_number *m = korva_pci_table::model_numbers; m->text; m++) {
    if (m->pci_id != pci_id)
      continue;
    has_placeholder = true;
    if (m->eu_total == eu_total)
      return m->text;
  }
  return has_placeholder ? "   " : nullptr;
}

// A refresh leaves the size alone and always returns true.
bool korva_sysmem_from_host(korva_device_info *devinfo, bool refresh) {
  if (!refresh) {
    uint64_t total = 0;
    if (!util_sys_total_memory(&total))
      return false;
    devinfo->mem.sysmem.mappable.size = total;
  }
  uint64_t available = 0;
  // Failure here is not an error: the free amount just keeps its earlier value.
  if (util_sys_available_memory(&available))
    devinfo->mem.sysmem.mappable.free = available;
  return true;
}
