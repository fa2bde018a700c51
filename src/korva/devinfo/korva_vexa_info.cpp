// The older kernel driver's back-end of the device description.
#include "korva/devinfo/korva_vexa_info.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "korva/devinfo/korva_gem.h"
#include "korva/devinfo/korva_hwconfig.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/devinfo/korva_topology.h"
#include "util/log/log.h"

// Fills a device description by querying the older kernel driver through an open file descriptor.
// korva_vexa_get_device_info runs the sequence: clock and revision, topology, the hardware
// configuration blob, memory regions, then small probes that create scratch objects to learn which
// kernel interfaces work. Topology comes early because the later platform fix-up counts its masks.
// Memory regions can also be refreshed later on their own. Query replies are heap blocks that the
// querying function frees.
static const char log_tag[] = "ZORN";

// On success the caller owns the handle and must pass it to gem_close; on failure the handle is
// left unset.
static bool gem_create(int fd, uint64_t size, uint32_t *handle)
{
  korva_vexa_gem_create c = {};
  c.size = size;
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &c) != 0)
    return false;
  *handle = c.handle;
  return true;
}

static void gem_close(int fd, uint32_t handle)
{
  drm_gem_close c = {handle, 0};
  korva_ioctl(fd, KORVA_DRM_IOCTL_GEM_CLOSE, &c);
}

static bool get_tiling(int fd, uint32_t handle, korva_vexa_get_tiling *out)
{
  *out = {};
  out->handle = handle;
  return korva_ioctl(fd, KORVA_VEXA_IOCTL_GET_TILING, out) == 0;
}

// Whether the topology record has subslice i of its first slice (the 12.5 layout reports every
// subslice in slice 0). Reads stay inside the record.
static bool record_has_subslice(const uint8_t *rec, int32_t len, int i)
{
  korva_vexa_topology_info h;
  memcpy(&h, rec, sizeof(h));
  // Offsets count from the end of the header. Subslice 10 is bit 2 of the second mask byte; the
  // length test must come before the byte is read.
  size_t at = sizeof(h) + h.subslice_offset + size_t(i / 8);
  return at < size_t(len) && (rec[at] >> (i % 8)) & 1;
}

// Merge of the topology and geometry-subslice records from version 12.5 on.
static void merge_topology_125(korva_device_info *d, const uint8_t *topo, int32_t topo_len,
                               const uint8_t *geom, int32_t geom_len)
{
  korva_vexa_topology_info h;
  memcpy(&h, topo, sizeof(h));
  // The reset clears the masks and strides, so it has to come before the fixed layout is filled
  // in: 4 subslices per slice with 2 EU bytes each, hence 8 EU bytes per slice.
  korva_topology_reset(d);
  d->max_slices = 0;
  d->max_subslices_per_slice = 4;
  d->max_eus_per_subslice = 16;
  d->subslice_slice_stride = 1;
  d->eu_subslice_stride = 2;
  d->eu_slice_stride = 8;
  uint8_t geom_mask[KORVA_MAX_SUBSLICE_MASK_BYTES] = {};
  // Four subslices per slice, eight slices at most.
  const int limit = h.max_subslices < 4 * KORVA_MAX_SLICES ? h.max_subslices : 4 * KORVA_MAX_SLICES;
  for (int i = 0; i < limit; i++) {
    // Recorded before the topology test below, so a geometry bit is kept even for a subslice that
    // the topology record lacks.
    if (record_has_subslice(geom, geom_len, i))
      geom_mask[i / 4] |= uint8_t(1u << (i % 4));
    if (!record_has_subslice(topo, topo_len, i))
      continue;
    // The flat index is cut into groups of four. Subslice 6 becomes slice 1, bit 2, and its EU
    // bytes land at 1 * 8 + 2 * 2 = 12 and 13.
    const int s = i / 4;
    // Highest slice present plus one, so gaps count: subslice 9 alone gives 3.
    if (d->max_slices < s + 1)
      d->max_slices = s + 1;
    d->slice_masks |= uint8_t(1u << s);
    d->subslice_masks[s] |= uint8_t(1u << (i % 4));
    size_t src = sizeof(h) + h.eu_offset + size_t(i) * h.eu_stride;
    // EU bytes beyond the record or beyond its stride are not read and stay zero from the reset.
    for (int b = 0; b < 2; b++)
      if (src + size_t(b) < size_t(topo_len) && b < h.eu_stride)
        d->eu_masks[s * 8 + (i % 4) * 2 + b] = topo[src + size_t(b)];
  }
  // The counts come first because the L3 bank count is derived from subslice_total.
  korva_topology_update_counts(d);
  korva_topology_update_pixel_pipes(d, geom_mask);
  korva_topology_update_l3_banks(d);
}

// False means that a needed record was missing or shorter than its header, and the description's
// topology has not been touched. From version 12.5 on, both the topology and the geometry-subslice
// record are needed.
static bool query_topology(int fd, korva_device_info *d)
{
  int32_t len = 0;
  auto *topo = static_cast<uint8_t *>(korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_TOPOLOGY, 0, &len));
  if (!topo)
    return false;
  if (size_t(len) < sizeof(korva_vexa_topology_info)) {
    free(topo);
    return false;
  }
  if (d->verx10 < 125) {
    korva_vexa_apply_topology(d, topo, size_t(len));
    free(topo);
    return true;
  }
  int32_t geom_len = 0;
  auto *geom = static_cast<uint8_t *>(
    korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_GEOMETRY_SUBSLICES, 0, &geom_len));
  bool ok = geom && size_t(geom_len) >= sizeof(korva_vexa_topology_info);
  if (ok)
    merge_topology_125(d, topo, len, geom, geom_len);
  free(geom);
  free(topo);
  return ok;
}

// Device-local memory split into its CPU-visible part and the rest; a kernel that reports no
// visible part leaves all of it visible.
static void split_visible(uint64_t total, uint64_t visible, korva_u64_aligned *mappable,
                          korva_u64_aligned *unmappable)
{
  *mappable = visible ? visible : total;
  *unmappable = visible ? total - visible : 0;
}

// With update set, a valid region list refreshes just the free amounts and leaves classes,
// instances and sizes as first read. Regions of classes other than 0 (system) and 1 (device-local)
// are skipped.
bool korva_vexa_query_memory_regions(korva_device_info *d, int fd, bool update)
{
  int32_t len = 0;
  auto *reply = static_cast<uint8_t *>(
    korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_MEMORY_REGIONS, 0, &len));
  korva_vexa_memory_region_list head;
  if (!korva_reply_list<korva_vexa_memory_region>(reply, size_t(len), &head,
                                                  &korva_vexa_memory_region_list::num_regions)) {
    // Without a valid region list, system memory is taken from the host instead, and that call's
    // result is returned.
    free(reply);
    return korva_sysmem_from_host(d, false);
  }
  for (uint32_t i = 0; i < head.num_regions; i++) {
    const auto r = korva_reply_entry<korva_vexa_memory_region>(reply, head, i);
    if (r.memory_class == 0) {
      if (!update) {
        d->mem.sysmem.mem_class = 0;
        d->mem.sysmem.instance = r.memory_instance;
        d->mem.sysmem.mappable.size = r.probed_size;
      }
      d->mem.sysmem.mappable.free = r.unallocated_size;
    } else if (r.memory_class == 1) {
      if (!update) {
        d->mem.vram.mem_class = 1;
        d->mem.vram.instance = r.memory_instance;
        // With 16 GB probed and 256 MB of it visible, mappable is 256 MB and unmappable the other
        // 15.75 GB.
        split_visible(r.probed_size, r.probed_cpu_visible_size, &d->mem.vram.mappable.size,
                      &d->mem.vram.unmappable.size);
      }
      // An all-ones value is not an amount; the free counts then keep their previous values.
      if (r.unallocated_size != ~uint64_t(0))
        split_visible(r.unallocated_size, r.unallocated_cpu_visible_size, &d->mem.vram.mappable.free,
                      &d->mem.vram.unmappable.free);
    }
  }
  d->mem.regions_valid = 1;
  free(reply);
  return true;
}

static int popcount_bytes(const uint8_t *p, size_t n)
{
  int total = 0;
  for (size_t i = 0; i < n; i++)
    total += __builtin_popcount(p[i]);
  return total;
}

// Platform-10 fix-up: the compute threads follow the fused EU count, and the product name its
// model number.
static void fixup_smr(korva_device_info *d)
{
  const int subslices = popcount_bytes(d->subslice_masks, sizeof(d->subslice_masks));
  const int eus = popcount_bytes(d->eu_masks, sizeof(d->eu_masks));
  if (subslices > 0) {
    // The division comes first, so an uneven fusing rounds down: 100 EUs on 8 subslices with 8
    // threads per EU give 12 * 8 = 96. The limit is raised to this value but not lowered.
    const int threads = eus / subslices * d->num_thread_per_eu;
    if (d->max_cs_threads < threads)
      d->max_cs_threads = threads;
  }
  // Must follow the change above, as it derives its result from max_cs_threads.
  korva_update_max_cs_workgroup_threads(d);
  const char *model = korva_device_model_number(d->pci_device_id, eus);
  // Three characters overwrite the placeholder in place without a terminator, so the rest of the
  // name survives. Without a model number or a placeholder the name stays as it is.
  char *xxx = model ? strstr(d->name, "XXX") : nullptr;
  if (xxx)
    memcpy(xxx, model, 3);
}

// ver and verx10 must be set before the call, since they steer the queries. Failure is returned
// just for version 10 and later, when the timestamp frequency or the topology cannot be read;
// other refused queries leave defaults or earlier values in place.
bool korva_vexa_get_device_info(int fd, korva_device_info *d)
{
  int32_t v = 0;
  if (korva_gem_get_param(fd, KORVA_VEXA_PARAM_CS_TIMESTAMP_FREQUENCY, &v)) {
    d->timestamp_frequency = uint64_t(int64_t(v));
  } else if (d->ver >= 10) {
    util_log_emit(UTIL_LOG_ERROR, log_tag, "Kernel 4.15 required to read the CS timestamp frequency.");
    return false;
  }

  d->revision = korva_gem_get_param(fd, KORVA_VEXA_PARAM_REVISION, &v) ? v : 0;

  // Before version 10, a missing topology record is replaced by a uniform topology built from
  // three plain parameters. If those are refused too, the description keeps the topology it came
  // with.
  if (!query_topology(fd, d)) {
    if (d->ver >= 10)
      return false;
    int32_t slice_mask = 0, eu_total = 0, subslice_mask = 0;
    if (korva_gem_get_param(fd, KORVA_VEXA_PARAM_SLICE_MASK, &slice_mask) &&
        korva_gem_get_param(fd, KORVA_VEXA_PARAM_EU_TOTAL, &eu_total) &&
        korva_gem_get_param(fd, KORVA_VEXA_PARAM_SUBSLICE_MASK, &subslice_mask)) {
      korva_topology_from_masks(d, uint32_t(slice_mask), uint32_t(subslice_mask), uint32_t(eu_total));
    } else if (d->ver >= 8) {
      util_log_emit(UTIL_LOG_WARNING, log_tag, "Kernel 4.1 required to properly query GPU properties.");
    }
  }

  int32_t blob_len = 0;
  if (void *blob = korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_HWCONFIG_BLOB, 0, &blob_len)) {
    korva_hwconfig_apply(d, blob, size_t(blob_len));
    free(blob);
  }

  korva_vexa_query_memory_regions(d, fd, false);

  // Needs the subslice and EU masks, so it must stay behind the topology step.
  if (d->platform == KORVA_PLATFORM_SMR)
    fixup_smr(d);

  d->bit6_swizzle = 0;
  if (d->ver < 8) {
    uint32_t handle;
    if (gem_create(fd, 4096, &handle)) {
      // A scratch page is made X-tiled with a 512-byte stride and read back, since the kernel
      // reports the swizzle mode per object. From version 8 on the flag stays 0 without a probe.
      korva_vexa_set_tiling st = {handle, KORVA_VEXA_TILING_X, 512, 0};
      korva_ioctl(fd, KORVA_VEXA_IOCTL_SET_TILING, &st);
      korva_vexa_get_tiling gt;
      if (get_tiling(fd, handle, &gt))
        d->bit6_swizzle = gt.swizzle_mode != 0;
      gem_close(fd, handle);
    }
  }

  korva_vexa_get_aperture aperture = {};
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_GET_APERTURE, &aperture) == 0)
    d->aperture_size = aperture.aper_size;

  korva_vexa_context_param gtt = {};
  gtt.param = KORVA_VEXA_CONTEXT_PARAM_GTT_SIZE;
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_GETPARAM, &gtt) == 0)
    d->gtt_size = gtt.value;

  {
    uint32_t handle;
    if (gem_create(fd, 4096, &handle)) {
      korva_vexa_get_tiling gt;
      // Here the success of the call itself is the answer, not the tiling it reports.
      d->tiling_uapi = get_tiling(fd, handle, &gt);
      gem_close(fd, handle);
    }
  }

  korva_vexa_userptr empty = {};
  d->config_bit5_flag = 1;
  // An all-zero request is expected to fail, and the error tells how: EINVAL sets the flag,
  // another error clears it. errno must be read before a further call can change it.
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_USERPTR, &empty) != 0)
    d->empty_userptr_rejected = errno == EINVAL;
  else
    gem_close(fd, empty.handle); // a kernel that took it: do not keep the object

  d->caching_uapi = d->platform <= 22 ? !d->has_local_mem : 0;
  d->pat_uapi = d->ver > 12 || (d->platform >= 28 && d->platform <= 31);

  if (korva_gem_get_param(fd, KORVA_VEXA_PARAM_MMAP_GTT_VERSION, &v)) {
    // Version 4 enables mmap_offset alone, version 5 both.
    d->mmap_offset = v > 3;
    d->partial_mmap_offset = v > 4;
  }
  if (korva_gem_get_param(fd, KORVA_VEXA_PARAM_USERPTR_PROBE, &v))
    d->userptr_probe = v != 0;
  if (korva_gem_get_param(fd, KORVA_VEXA_PARAM_CONTEXT_ISOLATION, &v))
    d->context_isolation = v != 0;

  {
    int32_t probe = 0;
    // The value read into probe is not used; whether the kernel answers at all selects which
    // configuration parameter is asked next. The flag is set for an answer of exactly 1 and
    // otherwise left alone.
    bool second = korva_gem_get_param(fd, KORVA_VEXA_PARAM_CONTEXT_ISOLATION, &probe);
    int32_t value = 0;
    if (korva_gem_get_param(fd, second ? KORVA_VEXA_PARAM_CONFIG_PROBE_1 : KORVA_VEXA_PARAM_CONFIG_PROBE_0,
                            &value) && value == 1)
      d->config_bit1_flag = 1;
  }

  // 64 KB from version 12.5 on or with device-local memory, 4 KB otherwise.
  d->mem_alignment = (d->verx10 >= 125 || d->has_local_mem) ? 65536 : 4096;
  return true;
}
