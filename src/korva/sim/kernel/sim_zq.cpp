// Requests of the newer kernel driver, `zq`: device queries and execution.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

// Answers device queries of the zq kernel interface from a simulated device_config, and signals
// the sync objects of executions. zq_ioctl passes a query to device_query, which takes the reply
// bytes from the configured override or else from one of the reply builders, and leaves the size
// handshake and the copy to size_reply. Engine cycles take a separate path, because their record
// carries input as well as output. zq_signal_syncs stands apart from the queries and works on the
// sync objects of the calling file.
static std::vector<uint8_t> engines_reply(const device_config &d)
{
   std::vector<uint8_t> v;
   append(v, korva_zq_engine_list{uint32_t(d.engines.size()), 0});
   for (auto &e : d.engines) {
      korva_zq_engine rec = {};
      rec.engine_class = e.engine_class;
      rec.engine_instance = e.engine_instance;
      append(v, rec);
   }
   return v;
}

// The header's count is written before the regions, so it must agree with the has_vram test
// further down. Used memory is derived from the free amount: 16 GiB in total with 4 GiB free
// reports 12 GiB used.
static std::vector<uint8_t> mem_regions_reply(const device_config &d)
{
   std::vector<uint8_t> v;
   append(v, korva_zq_mem_region_list{d.has_vram ? 2u : 1u, 0});
   korva_zq_mem_region sys = {};
   sys.mem_class = 0;
   sys.min_page_size = 4096;
   sys.total_size = d.sysmem_size;
   sys.used = d.sysmem_size - sysmem_free(d);
   sys.cpu_visible_size = d.sysmem_size;
   sys.cpu_visible_used = sys.used;
   append(v, sys);
   if (d.has_vram) {
      korva_zq_mem_region vram = {};
      vram.mem_class = 1;
      vram.instance = 1;
      vram.min_page_size = 65536;
      vram.total_size = d.vram_size;
      vram.used = d.vram_size - vram_free(d);
      vram.cpu_visible_size = d.vram_cpu_visible;
      vram.cpu_visible_used = d.vram_cpu_visible - d.vram_cpu_visible_free;
      append(v, vram);
   }
   return v;
}

static std::vector<uint8_t> config_reply(const device_config &d)
{
   std::vector<uint8_t> v;
   append(v, korva_zq_config{KORVA_ZQ_CONFIG_NUM_PARAMS, 0});
   uint64_t values[KORVA_ZQ_CONFIG_NUM_PARAMS] = {};
   // The device id fills the low 16 bits and the revision the bits above: revision 4 with id
   // 0x56a0 gives 0x456a0. Casting to uint16_t first keeps a negative revision from spreading into
   // the upper bits.
   values[KORVA_ZQ_CONFIG_REV_AND_DEVICE_ID] = (uint64_t(uint16_t(d.revision)) << 16) | d.pci_id;
   values[KORVA_ZQ_CONFIG_FLAGS] = d.zq_config_flags | (d.has_vram ? 1u : 0u);
   values[KORVA_ZQ_CONFIG_MIN_ALIGNMENT] = d.zq_min_alignment;
   values[KORVA_ZQ_CONFIG_VA_BITS] = d.zq_va_bits;
   for (uint64_t x : values)
      append(v, x);
   return v;
}

static std::vector<uint8_t> gt_list_reply(const device_config &d)
{
   std::vector<uint8_t> v;
   append(v, korva_zq_gt_list{1, 0});
   korva_zq_gt gt = {};
   gt.type = 0;
   gt.reference_clock = uint32_t(d.timestamp_frequency);
   // These are bit masks over the instances given by mem_regions_reply: bit 0 is system memory,
   // bit 1 is VRAM. With VRAM, near is 2 and far is 1; without it, system memory is near and
   // nothing is far.
   gt.near_mem_regions = d.has_vram ? 2 : 1;
   gt.far_mem_regions = d.has_vram ? 1 : 0;
   gt.ip_ver_major = uint16_t(d.ver);
   // The minor version is the last digit of verx10 times ten, so 125 gives 50.
   gt.ip_ver_minor = uint16_t((d.verx10 % 10) * 10);
   gt.ip_ver_rev = uint16_t(d.revision);
   append(v, gt);
   return v;
}

static void append_mask(std::vector<uint8_t> &v, uint16_t type, const std::vector<uint8_t> &bytes)
{
   append(v, korva_zq_topology_mask{0, type, uint32_t(bytes.size())});
   v.insert(v.end(), bytes.begin(), bytes.end());
}

// Subslices are numbered flat, slice-major, as the newer driver reports them.
static std::vector<uint8_t> topology_reply(const device_config &d)
{
   std::vector<uint8_t> dss(8, 0);
   uint64_t eus = 0;
   for (int s = 0; s < d.max_slices; s++) {
      if (!(d.slice_mask & (1u << s)))
         continue;
      for (int ss = 0; ss < d.max_subslices; ss++) {
         if (!(d.subslice_masks[size_t(s)] & (1u << ss)))
            continue;
         // With four subslices per slice, subslice 2 of slice 1 becomes bit 6. The mask has eight
         // bytes, so numbers from 64 up are left out of it.
         unsigned bit = unsigned(s * d.max_subslices + ss);
         if (bit < 64)
            dss[bit / 8] |= uint8_t(1u << (bit % 8));
         // One EU mask is reported for the whole device, so the masks of the enabled subslices are
         // merged: 0x0f and 0xf0 give 0xff.
         eus |= d.eu_masks[size_t(s * d.max_subslices + ss)];
      }
   }
   std::vector<uint8_t> eu_bytes(8), l3(4, 0);
   for (int b = 0; b < 8; b++)
      eu_bytes[size_t(b)] = uint8_t(eus >> (8 * b));
   for (int b = 0; b < d.l3_banks && b < 32; b++)
      l3[size_t(b / 8)] |= uint8_t(1u << (b % 8));
   std::vector<uint8_t> v;
   append_mask(v, KORVA_ZQ_TOPO_GEOMETRY_SUBSLICES, dss);
   append_mask(v, KORVA_ZQ_TOPO_COMPUTE_SUBSLICES, dss);
   append_mask(v, KORVA_ZQ_TOPO_L3_BANKS, l3);
   append_mask(v, KORVA_ZQ_TOPO_EU_PER_SUBSLICE, eu_bytes);
   return v;
}

static std::vector<uint8_t> hwconfig_reply(const device_config &d)
{
   std::vector<uint32_t> words = d.hwconfig;
   if (words.empty())
      words = {1, 1, uint32_t(d.max_slices)};
   std::vector<uint8_t> v(words.size() * 4);
   memcpy(v.data(), words.data(), v.size());
   return v;
}

static int64_t clock_ns(clockid_t id)
{
   struct timespec ts;
   clock_gettime(id, &ts);
   return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A zero size asks for the record's length. Otherwise the caller's record is read for engine, GT
// and clock, and the results are written into that same record.
static int engine_cycles(const device_config &d, korva_zq_device_query_args *q)
{
   if (q->size == 0) {
      q->size = sizeof(korva_zq_engine_cycles);
      return 0;
   }
   if (q->size < sizeof(korva_zq_engine_cycles) || !q->data)
      return EINVAL;
   auto *rec = reinterpret_cast<korva_zq_engine_cycles *>(uintptr_t(q->data));
   if (!engine_exists(d, rec->engine_class, rec->engine_instance) || rec->gt_id != 0)
      return EINVAL;
   if (rec->clockid != CLOCK_MONOTONIC && rec->clockid != CLOCK_MONOTONIC_RAW &&
       rec->clockid != CLOCK_REALTIME && rec->clockid != CLOCK_BOOTTIME)
      return EINVAL;
   // The CPU clock is read on both sides of the GPU timestamp, so cpu_delta bounds the error of
   // the pairing: readings of 1000 and 1250 give timestamp 1000 and delta 250.
   int64_t before = clock_ns(rec->clockid);
   rec->engine_cycles = gpu_timestamp(d);
   int64_t after = clock_ns(rec->clockid);
   rec->cpu_timestamp = uint64_t(before);
   rec->cpu_delta = uint64_t(after - before);
   rec->width = korva_sim_timestamp_bits;
   return 0;
}

static int device_query(render_file *f, korva_zq_device_query_args *q)
{
   const device_config &d = dev_of(f);
   if (q->extensions || q->reserved[0] || q->reserved[1])
      return EINVAL;
   // This comes before the override lookup, so an entry in zq_queries has no effect on engine
   // cycles.
   if (q->query == KORVA_ZQ_QUERY_ENGINE_CYCLES)
      return engine_cycles(d, q);
   std::vector<uint8_t> reply;
   auto ov = d.zq_queries.find(q->query);
   if (ov != d.zq_queries.end()) {
      if (ov->second.error)
         return ov->second.error;
      reply = ov->second.bytes;
   } else {
      switch (q->query) {
      case KORVA_ZQ_QUERY_ENGINES: reply = engines_reply(d); break;
      case KORVA_ZQ_QUERY_MEM_REGIONS: reply = mem_regions_reply(d); break;
      case KORVA_ZQ_QUERY_CONFIG: reply = config_reply(d); break;
      case KORVA_ZQ_QUERY_GT_LIST: reply = gt_list_reply(d); break;
      case KORVA_ZQ_QUERY_HWCONFIG: reply = hwconfig_reply(d); break;
      case KORVA_ZQ_QUERY_GT_TOPOLOGY: reply = topology_reply(d); break;
      default: return EINVAL;
      }
   }
   if (q->size && !q->data)
      return EFAULT;
   int64_t reported = 0;
   int err = size_reply(reply, q->size, reinterpret_cast<void *>(uintptr_t(q->data)), &reported);
   if (err)
      return err;
   q->size = uint32_t(reported);
   return 0;
}

// An execution without batch buffers only signals its sync objects.
int zq_signal_syncs(render_file *f, const korva_zq_exec *a)
{
   auto *syncs = reinterpret_cast<const korva_zq_sync *>(uintptr_t(a->syncs));
   if (a->num_syncs && !syncs)
      return EFAULT;
   // The whole list is checked before anything is signalled, so a bad third entry leaves the first
   // two untouched.
   for (uint32_t i = 0; i < a->num_syncs; i++) {
      if (syncs[i].type != KORVA_ZQ_SYNC_TYPE_SYNCOBJ || syncs[i].extensions)
         return EINVAL;
      if (!f->syncobjs.count(syncs[i].handle))
         return ENOENT;
   }
   for (uint32_t i = 0; i < a->num_syncs; i++) {
      if (!(syncs[i].flags & KORVA_ZQ_SYNC_FLAG_SIGNAL))
         continue;
      // A signalled point, or (value 0) a signalled payload.
      syncobj_add_point(*f->syncobjs[syncs[i].handle], syncs[i].timeline_value, fence_set{});
   }
   notify_sync_files();
   st().changed.notify_all();
   return 0;
}

// When handled comes back false, the returned 0 says nothing about the request, and the caller has
// to try elsewhere.
int zq_ioctl(render_file *f, unsigned long request, void *arg, bool *handled)
{
   *handled = true;
   if (request == KORVA_ZQ_IOCTL_DEVICE_QUERY)
      return device_query(f, static_cast<korva_zq_device_query_args *>(arg));
   *handled = false;
   return 0;
}

} // namespace ksim
