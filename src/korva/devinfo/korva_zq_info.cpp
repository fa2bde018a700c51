// The newer kernel driver's back-end of the device description. Every size the kernel hands
// back is checked against the reply before it is used.
#include "korva/devinfo/korva_zq_info.h"

#include <stdlib.h>
#include <string.h>

#include "korva/devinfo/korva_gem.h"
#include "korva/devinfo/korva_hwconfig.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/devinfo/korva_topology.h"
#include "util/log/log.h"

// Fills a device description by issuing one kernel query after another and copying fields out of
// each reply. korva_zq_get_device_info drives the sequence and stops at the first step that fails;
// the memory-region query can also be called alone to refresh free amounts. Each reply is a heap
// buffer owned by the function that asked for it and freed on every path once it has been
// obtained. The steps share only the description, and later ones read what is already in it, such
// as verx10 and the slice limits.
static const char log_tag[] = "ZORN";

bool korva_zq_query_memory_regions(int fd, korva_device_info *d, bool update)
{
  uint32_t size = 0;
  auto *reply = static_cast<uint8_t *>(korva_zq_device_query(fd, KORVA_ZQ_QUERY_MEM_REGIONS, &size));
  if (!reply)
    return false;
  korva_zq_mem_region_list head;
  if (!korva_reply_list<korva_zq_mem_region>(reply, size, &head, &korva_zq_mem_region_list::num_mem_regions)) {
    free(reply);
    return false;
  }
  for (uint32_t i = 0; i < head.num_mem_regions; i++) {
    const auto r = korva_reply_entry<korva_zq_mem_region>(reply, head, i);
    if (r.mem_class == 0) {
      if (!update) {
        d->mem.sysmem.mem_class = 0;
        d->mem.sysmem.instance = r.instance;
        d->mem.sysmem.mappable.size = r.total_size;
      }
      // Free amounts are written on both paths, so a refresh leaves class, instance and sizes as
      // the first call set them.
      d->mem.sysmem.mappable.free = r.total_size - r.used;
    } else if (r.mem_class == 1) {
      if (!update) {
        d->mem.vram.mem_class = 1;
        d->mem.vram.instance = r.instance;
        d->mem.vram.mappable.size = r.cpu_visible_size;
        d->mem.vram.unmappable.size = r.total_size - r.cpu_visible_size;
      }
      d->mem.vram.mappable.free = r.cpu_visible_size - r.cpu_visible_used;
      // What remains outside the CPU-visible part. With 16 GiB in total, 4 visible, 6 used and 1
      // of those in the visible part, mappable free is 3 and unmappable free is 12 - 5 = 7.
      d->mem.vram.unmappable.free =
        (r.total_size - r.cpu_visible_size) - (r.used - r.cpu_visible_used);
    } else {
      // An unknown class is logged and skipped; the query still succeeds with the regions it did
      // recognise.
      util_log_emit(UTIL_LOG_ERROR, log_tag, "Unhandled Zq memory class");
    }
  }
  d->mem.regions_valid = 1;
  free(reply);
  return true;
}

static bool query_config(int fd, korva_device_info *d)
{
  uint32_t size = 0;
  auto *reply = static_cast<uint8_t *>(korva_zq_device_query(fd, KORVA_ZQ_QUERY_CONFIG, &size));
  if (!reply)
    return false;
  korva_zq_config head;
  bool ok = size >= sizeof(head);
  if (ok) {
    memcpy(&head, reply, sizeof(head));
    // Both the count the kernel claims and the bytes that really arrived must cover the
    // parameters, because the copy below takes a fixed number of them.
    ok = head.num_params >= KORVA_ZQ_CONFIG_NUM_PARAMS &&
         (size - sizeof(head)) / sizeof(uint64_t) >= KORVA_ZQ_CONFIG_NUM_PARAMS;
  }
  if (ok) {
    uint64_t v[KORVA_ZQ_CONFIG_NUM_PARAMS];
    memcpy(v, reply + sizeof(head), sizeof(v));
    const uint64_t flags = v[KORVA_ZQ_CONFIG_FLAGS];
    d->has_local_mem = flags & 1;
    d->config_bit1_flag = (flags >> 1) & 1;
    d->config_bit3_flag = (flags >> 3) & 1;
    d->config_bit4_flag = (flags >> 4) & 1;
    d->config_bit5_flag = (flags >> 5) & 1;
    // Up to verx10 199 the revision is bits 16 to 31 of this parameter, so 0x00041234 gives 4.
    // Later devices get it from the GT list instead.
    if (d->verx10 <= 199)
      d->revision = int32_t((v[KORVA_ZQ_CONFIG_REV_AND_DEVICE_ID] >> 16) & 0xffff);
    const uint64_t va_bits = v[KORVA_ZQ_CONFIG_VA_BITS];
    // Shifting a 64-bit one by 64 or more is undefined, so such a width fails the query. A width
    // of 48 gives 2^48 bytes.
    ok = va_bits < 64;
    if (ok)
      d->gtt_size = uint64_t(1) << va_bits;
    d->mem_alignment = uint32_t(v[KORVA_ZQ_CONFIG_MIN_ALIGNMENT]);
  }
  free(reply);
  return ok;
}

static bool query_gt_list(int fd, korva_device_info *d)
{
  uint32_t size = 0;
  auto *reply = static_cast<uint8_t *>(korva_zq_device_query(fd, KORVA_ZQ_QUERY_GT_LIST, &size));
  if (!reply)
    return false;
  korva_zq_gt_list head;
  const bool ok = korva_reply_list<korva_zq_gt>(reply, size, &head, &korva_zq_gt_list::num_gt);
  for (uint32_t i = 0; ok && i < head.num_gt; i++) {
    const auto gt = korva_reply_entry<korva_zq_gt>(reply, head, i);
    // The first entry of type 0 supplies the values and ends the search.
    if (gt.type != 0)
      continue;
    d->timestamp_frequency = gt.reference_clock;
    if (d->verx10 > 199) {
      // Major goes in the high half and minor in the low: 20 and 4 give 0x00140004.
      d->gfx_ip_version = (uint32_t(gt.ip_ver_major) << 16) | gt.ip_ver_minor;
      d->revision = gt.ip_ver_rev;
    }
    break;
  }
  free(reply);
  return ok;
}

void korva_zq_apply_topology(korva_device_info *d, const uint8_t *geom_mask, size_t geom_bytes,
                             uint64_t eu_mask, int l3_banks)
{
  korva_topology_reset(d);
  if (d->verx10 < 300) {
    d->max_slices = d->verx10 < 125 ? 1 : 8;
    d->max_subslices_per_slice = d->verx10 < 125 ? 6 : 4;
    d->subslice_slice_stride = 1;
  } else {
    d->subslice_slice_stride = uint16_t((d->max_slices + 7) / 8);
  }
  // The mask counts only through its number of set bits: 0xff gives 8 EUs, and every present
  // subslice then gets EU bits 0 to 7.
  const int eus = __builtin_popcountll(eu_mask);
  const int per_slice = d->max_subslices_per_slice;
  d->max_eus_per_subslice = eus;
  d->eu_subslice_stride = uint16_t((eus + 7) / 8);
  d->eu_slice_stride = uint16_t((eus * per_slice + 7) / 8);
  // Only what the description's fixed masks hold: 8 slices, one subslice byte each.
  const int slices = d->max_slices < KORVA_MAX_SLICES ? d->max_slices : KORVA_MAX_SLICES;
  for (int s = 0; s < slices; s++) {
    const size_t ss_byte = size_t(s) * d->subslice_slice_stride;
    for (int k = 0; k < per_slice && k < 8; k++) {
      // The geometry mask is packed without padding between slices. With 4 subslices per slice,
      // slice 1 subslice 2 is bit 6 of byte 0; with 8 EUs its EU bits start at byte 1 * 4 + 2 * 1
      // = 6.
      const size_t bit = size_t(s) * size_t(per_slice) + size_t(k);
      if (bit / 8 >= geom_bytes || !((geom_mask[bit / 8] >> (bit % 8)) & 1))
        continue;
      if (ss_byte >= KORVA_MAX_SUBSLICE_MASK_BYTES)
        continue;
      d->slice_masks |= uint8_t(1u << s);
      d->subslice_masks[ss_byte] |= uint8_t(1u << k);
      const size_t at = size_t(s) * d->eu_slice_stride + size_t(k) * d->eu_subslice_stride;
      for (int e = 0; e < eus; e++) {
        const size_t byte = at + size_t(e / 8);
        if (byte < KORVA_MAX_EU_MASK_BYTES)
          d->eu_masks[byte] |= uint8_t(1u << (e % 8));
      }
    }
  }
  korva_topology_update_counts(d);
  // A zero-padded copy of fixed size, so a short mask reads as absent subslices and a long one is
  // cut.
  uint8_t geom8[KORVA_MAX_SUBSLICE_MASK_BYTES] = {};
  memcpy(geom8, geom_mask, geom_bytes < sizeof(geom8) ? geom_bytes : sizeof(geom8));
  korva_topology_update_pixel_pipes(d, geom8);
  // On version 12 the bank count passed in is ignored.
  if (d->ver == 12)
    korva_topology_update_l3_banks(d);
  else
    d->l3_banks = l3_banks;
}

static bool query_topology(int fd, korva_device_info *d)
{
  uint32_t size = 0;
  auto *reply = static_cast<uint8_t *>(korva_zq_device_query(fd, KORVA_ZQ_QUERY_GT_TOPOLOGY, &size));
  if (!reply)
    return false;
  const uint8_t *geom = nullptr;
  size_t geom_bytes = 0;
  uint64_t eu_mask = 0;
  int l3 = 0;
  bool ok = true;
  size_t at = 0;
  while (ok && at < size) {
    korva_zq_topology_mask rec;
    // A record whose header or mask bytes run past the reply is malformed.
    if (size - at < sizeof(rec)) {
      ok = false;
      break;
    }
    memcpy(&rec, reply + at, sizeof(rec));
    at += sizeof(rec);
    // Compared with the bytes left rather than by adding to the offset, so a huge length cannot
    // wrap around.
    if (rec.num_bytes > size - at) {
      ok = false;
      break;
    }
    const uint8_t *bytes = reply + at;
    at += rec.num_bytes;
    // Skipped only after the offset has moved past the mask, which keeps the walk aligned on the
    // next record.
    if (rec.gt_id != 0)
      continue;
    switch (rec.type) {
    case KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES:
      // Points into the reply, which therefore must stay allocated until the topology has been
      // applied.
      geom = bytes;
      geom_bytes = rec.num_bytes;
      break;
    case KORVA_ZQ_TOPO_L3_BANKS:
      for (uint32_t i = 0; i < rec.num_bytes; i++)
        l3 += __builtin_popcount(bytes[i]);
      break;
    case KORVA_ZQ_TOPO_EU_PER_SUBSLICE:
    case KORVA_ZQ_TOPO_SIMD16_EU_PER_SUBSLICE:
      // Byte i lands at bit 8 * i, so bytes ff 0f give 0x0fff, or 12 EUs. Bytes past the eighth do
      // not fit the 64-bit mask.
      for (uint32_t i = 0; i < rec.num_bytes && i < 8; i++)
        eu_mask |= uint64_t(bytes[i]) << (8 * i);
      break;
    default:
      break;
    }
  }
  // Geometry and at least one EU are required; an L3 count of zero is accepted.
  ok = ok && geom && eu_mask;
  if (ok)
    korva_zq_apply_topology(d, geom, geom_bytes, eu_mask, l3);
  free(reply);
  return ok;
}

// On false the description may be partly filled and must not be used.
bool korva_zq_get_device_info(int fd, korva_device_info *d)
{
  if (!korva_zq_query_memory_regions(fd, d, false))
    return false;
  if (!query_config(fd, d))
    return false;
  if (!query_gt_list(fd, d))
    return false;
  uint32_t blob_size = 0;
  void *blob = korva_zq_device_query(fd, KORVA_ZQ_QUERY_HWCONFIG, &blob_size);
  if (!blob)
    return false;
  bool applied = korva_hwconfig_apply(d, blob, blob_size);
  free(blob);
  if (!applied)
    return false;
  // Comes last because from verx10 300 on the topology step reads the slice and subslice limits
  // from the description instead of setting them.
  if (!query_topology(fd, d))
    return false;
  d->caching_uapi = 0;
  d->mmap_offset = 1;
  d->partial_mmap_offset = 1;
  d->context_isolation = 1;
  d->pat_uapi = 1;
  d->empty_userptr_rejected = 1;
  return true;
}
