// Device probing, memory refresh and the kernel-driver type.
#include "korva/devinfo/korva_device_probe.h"

#include <string.h>

#include <xf86drm.h>

#include "korva/devinfo/korva_gem.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/devinfo/korva_topology.h"
#include "korva/devinfo/korva_vexa_info.h"
#include "korva/devinfo/korva_zq_info.h"
#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/log/log.h"
#include "util/os/os_memory.h"

// Builds the description of the GPU behind a DRM file descriptor and later refreshes its memory
// figures. The probe first tries a stub description, then goes from the PCI identity through the
// generation bounds and the kernel driver's name to that driver's own queries. Static helpers then
// derive scratch counts, per-class sizes and workaround limits from the filled record. That order
// matters, because each helper reads fields that earlier steps have set. Refreshing relies on the
// driver type stored by the probe.
static const char log_tag[] = "ZORN";

korva_kmd_type korva_get_kmd_type(int fd)
{
  // libdrm allocates this record, so it has to be freed, and the name is compared before that
  // happens. A missing record or any other driver name gives the unknown type, which makes the
  // probe refuse the device.
  drmVersionPtr version = drmGetVersion(fd);
  if (!version)
    return KORVA_KMD_TYPE_UNKNOWN;
  korva_kmd_type type = KORVA_KMD_TYPE_UNKNOWN;
  if (version->name && strcmp(version->name, "vexa") == 0)
    type = KORVA_KMD_TYPE_VEXA;
  else if (version->name && strcmp(version->name, "zq") == 0)
    type = KORVA_KMD_TYPE_ZQ;
  drmFreeVersion(version);
  return type;
}

// The stub GPU writes a whole description; it counts only when it stays inside the record's
// fixed arrays, since everything after the probe indexes them by these fields.
static bool stub_description_is_sound(korva_device_info *d)
{
  d->name[sizeof(d->name) - 1] = '\0';
  if (d->platform < KORVA_PLATFORM_NONE || d->platform > KORVA_PLATFORM_LAST)
    return false;
  // Negative counts are refused before the casts to size_t below, where they would turn into huge
  // values.
  if (d->max_slices < 0 || d->max_slices > KORVA_MAX_SLICES || d->max_subslices_per_slice < 0 ||
      d->max_eus_per_subslice < 0)
    return false;
  if (size_t(d->max_slices) * d->subslice_slice_stride > KORVA_MAX_SUBSLICE_MASK_BYTES)
    return false;
  if (size_t(d->max_slices) * d->eu_slice_stride > KORVA_MAX_EU_MASK_BYTES)
    return false;
  // The test for more than zero comes first because 0 - 1 would wrap in the unsigned product. What
  // is checked is the start offset of the last subslice's row, which must lie inside the mask
  // array.
  if (d->max_subslices_per_slice > 0 &&
      size_t(d->max_subslices_per_slice - 1) * d->eu_subslice_stride >= KORVA_MAX_EU_MASK_BYTES)
    return false;
  return true;
}

static bool query_stub_gpu(int fd, korva_device_info *d)
{
  // Only the presence of the variable counts here; its text is not looked at.
  if (!util_env_get("KORVA_STUB_GPU_JSON"))
    return false;
  korva_stub_gpu_request req = {};
  req.addr = uint64_t(uintptr_t(d));
  req.size = sizeof(*d);
  if (korva_ioctl(fd, KORVA_IOCTL_STUB_GPU, &req) != 0)
    return false;
  return true;
}

static void clamp_sysmem_free(korva_device_info *d)
{
  uint64_t avail;
  if (!util_sys_available_memory(&avail))
    return;
  // The result is the smallest of three figures: with 12 GiB reported free, a size of 16 GiB and 9
  // GiB available, 9 GiB is stored. When the system figure cannot be read, the field keeps its
  // value.
  uint64_t f = d->mem.sysmem.mappable.free;
  if (d->mem.sysmem.mappable.size < f)
    f = d->mem.sysmem.mappable.size;
  if (avail < f)
    f = avail;
  d->mem.sysmem.mappable.free = f;
}

// The scratch slots: the subslice slots up to the last present one. False when no subslice is
// present at all, which leaves the description unusable.
static bool set_scratch_ids(korva_device_info *d)
{
  int n = 0;
  // Searches downwards from the highest slot and stops at the first set bit, so absent subslices
  // below it still count. With 4 subslices per slice and the last one present at slice 1, subslice
  // 2, n is 1 * 4 + 2 + 1 = 7.
  for (int s = d->max_slices - 1; s >= 0 && !n; s--) {
    for (int ss = d->max_subslices_per_slice - 1; ss >= 0; ss--) {
      const size_t byte = size_t(s) * d->subslice_slice_stride + size_t(ss / 8);
      if (byte >= KORVA_MAX_SUBSLICE_MASK_BYTES)
        continue;
      if ((d->subslice_masks[byte] >> (ss % 8)) & 1) {
        n = s * d->max_subslices_per_slice + ss + 1;
        break;
      }
    }
  }
  if (!n)
    return false;
  int t;
  if (d->ver > 11)
    t = 128;
  else if (d->ver == 11)
    t = 64;
  else if (d->platform == KORVA_PLATFORM_TFL)
    t = 128;
  else if (d->platform == KORVA_PLATFORM_SMR)
    t = 56;
  else
    t = d->max_cs_threads;
  // From 12.5 on, every stage gets the same count, for example 128 * 7 = 896. Earlier versions use
  // the per-stage thread limits, and only compute is scaled by the slots.
  if (d->verx10 >= 125) {
    for (int &id : d->max_scratch_ids)
      id = t * n;
  } else {
    d->max_scratch_ids[KORVA_SCRATCH_VS] = d->max_vs_threads;
    d->max_scratch_ids[KORVA_SCRATCH_TCS] = d->max_tcs_threads;
    d->max_scratch_ids[KORVA_SCRATCH_TES] = d->max_tes_threads;
    d->max_scratch_ids[KORVA_SCRATCH_GS] = d->max_gs_threads;
    d->max_scratch_ids[KORVA_SCRATCH_FS] = d->max_fs_threads;
    d->max_scratch_ids[KORVA_SCRATCH_CS] = t * n;
  }
  return true;
}

static void set_per_class_sizes(korva_device_info *d)
{
  static const int32_t big[5] = {2048, 512, 512, 512, 1024};
  const bool big_platform = d->platform >= 28 && d->platform <= 31;
  for (int i = 0; i < 5; i++) {
    // The order of the tests decides: version 20 and up wins over the platform range, and that
    // range wins over the general 12.5 value. Version 20 yields 4096, 512, 512, 512, 1024.
    if (d->ver >= 20)
      d->per_class_sizes[i] = i == 0 ? 4096 : i == 4 ? 1024 : 512;
    else if (big_platform)
      d->per_class_sizes[i] = big[i];
    else if (d->verx10 >= 125)
      d->per_class_sizes[i] = 1024;
    else
      d->per_class_sizes[i] = 512;
  }
}

static bool workaround_bit(const korva_device_info *d, int word, int bit)
{
  return (d->workarounds[word] >> bit) & 1;
}

static void finish_description(korva_device_info *d)
{
  // The workaround words must be filled before the bits below are read. Later assignments win: a
  // device with both bits 22 and 19 of word 4 ends with 1792 geometry entries, not 1536.
  korva_device_init_workarounds(d);
  if (workaround_bit(d, 4, 22))
    d->urb.max_entries[KORVA_URB_STAGE_GS] = 1536;
  if (workaround_bit(d, 5, 8))
    d->max_gs_threads = 312;
  if (workaround_bit(d, 4, 19)) {
    d->urb.max_entries[KORVA_URB_STAGE_TCS] = 1408;
    d->urb.max_entries[KORVA_URB_STAGE_TASK] = 1408;
    d->urb.max_entries[KORVA_URB_STAGE_MESH] = 1792;
    d->urb.max_entries[KORVA_URB_STAGE_GS] = 1792;
  }
  int eus = 0;
  for (uint8_t b : d->eu_masks)
    eus += __builtin_popcount(b);
  // Comes last so that a 12.0 part with 32 execution units or fewer gets 1024 whatever the
  // workaround bits chose.
  if (d->verx10 == 120 && eus <= 32)
    d->urb.max_entries[KORVA_URB_STAGE_GS] = 1024;
}

bool korva_device_info_from_fd(int fd, korva_device_info *d, int min_ver, int max_ver)
{
  if (query_stub_gpu(fd, d) && stub_description_is_sound(d)) {
    finish_description(d);
    return true;
  }

  drmDevicePtr drm = nullptr;
  // The flag asks libdrm to read the PCI revision too, which is stored below.
  if (drmGetDevice2(fd, DRM_DEVICE_GET_PCI_REVISION, &drm) != 0 || !drm) {
    util_log_emit(UTIL_LOG_ERROR, log_tag, "Failed to query drm device.");
    return false;
  }
  if (drm->bustype != DRM_BUS_PCI || !drm->businfo.pci || !drm->deviceinfo.pci) {
    util_log_emit(UTIL_LOG_ERROR, log_tag, "Failed to query drm device.");
    drmFreeDevice(&drm);
    return false;
  }
  if (!korva_device_info_from_pci_id(drm->deviceinfo.pci->device_id, false, d)) {
    drmFreeDevice(&drm);
    return false;
  }
  // The PCI data belongs to the libdrm record, so it is copied out before the record is freed.
  d->pci_domain = drm->businfo.pci->domain;
  d->pci_bus = drm->businfo.pci->bus;
  d->pci_dev = drm->businfo.pci->dev;
  d->pci_func = drm->businfo.pci->func;
  d->pci_device_id = drm->deviceinfo.pci->device_id;
  d->pci_revision_id = drm->deviceinfo.pci->revision_id;
  drmFreeDevice(&drm);

  // Both bounds are inclusive and need the version found through the PCI id. With 7 and 8, version
  // 9 is refused.
  if ((min_ver > 0 && d->ver < min_ver) || (max_ver > 0 && d->ver > max_ver))
    return false;

  d->no_hw = util_debug_option_bool("KORVA_NO_HW", false);
  d->kmd_type = korva_get_kmd_type(fd);
  if (d->kmd_type == KORVA_KMD_TYPE_UNKNOWN) {
    util_log_emit(UTIL_LOG_ERROR, log_tag, "Unknown kernel mode driver");
    return false;
  }

  // Without hardware the driver's device query is skipped, but the driver must still be a known
  // one. The address space is 2 GiB up to version 7 and 256 TiB after it; memory figures come from
  // the system.
  if (d->no_hw) {
    d->gtt_size = d->ver <= 7 ? 0x80000000ull : 1ull << 48;
    uint64_t total, avail;
    if (util_sys_total_memory(&total)) {
      d->mem.sysmem.mappable.size = total;
      if (util_sys_available_memory(&avail))
        d->mem.sysmem.mappable.free = avail;
    }
    return true;
  }

  bool ok;
  if (d->kmd_type == KORVA_KMD_TYPE_VEXA) {
    ok = korva_vexa_get_device_info(fd, d);
  } else {
    ok = korva_zq_get_device_info(fd, d);
    if (d->verx10 < 200 && !util_debug_option_bool("KORVA_ZQ_IGNORE_EXPERIMENTAL_WARNING", false))
      util_log_emit(UTIL_LOG_WARNING, log_tag,
                    "Support for this platform is experimental with Zq KMD, bug reports may be ignored.");
  }
  if (!ok) {
    util_log_emit(UTIL_LOG_WARNING, log_tag, "Could not get korva_device_info.");
    return false;
  }

  if (d->has_local_mem && !d->mem.regions_valid) {
    util_log_emit(UTIL_LOG_WARNING, log_tag, "Could not query local memory size.");
    return false;
  }

  if (d->verx10 >= 125) {
    // Replaces the earlier limit with the threads of one full subslice: 16 units with 8 threads
    // each give 128.
    d->max_cs_threads = d->max_eus_per_subslice * d->num_thread_per_eu;
    korva_update_max_cs_workgroup_threads(d);
    if (d->urb.min_entries[KORVA_URB_STAGE_GS] < 16)
      d->urb.min_entries[KORVA_URB_STAGE_GS] = 16;
  }

  clamp_sysmem_free(d);

  if (d->subslice_total == 0)
    d->subslice_total = 1;

  if (!set_scratch_ids(d))
    return false;
  set_per_class_sizes(d);
  finish_description(d);
  return true;
}

bool korva_device_info_refresh_memory(korva_device_info *d, int fd)
{
  // All work is done on a copy that is assigned back only after success, so a failed query cannot
  // leave the caller with half-updated figures.
  korva_device_info copy = *d;
  bool ok;
  if (d->kmd_type == KORVA_KMD_TYPE_VEXA)
    ok = korva_vexa_query_memory_regions(&copy, fd, true);
  else if (d->kmd_type == KORVA_KMD_TYPE_ZQ)
    ok = korva_zq_query_memory_regions(fd, &copy, true);
  else
    return false;
  if (!ok)
    return false;
  clamp_sysmem_free(&copy);
  *d = copy;
  return true;
}
