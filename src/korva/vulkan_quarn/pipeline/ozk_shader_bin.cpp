// Shader binaries: creation into the instruction pool, the cache-object operations, the checked
// reader of serialized binaries, and the cache helpers of the pipeline code.
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "korva/backend/pav_cs_dispatch.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_key.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/os/blake3_digest.h"
#include "vulkan/runtime/pipeline/pipeline_cache_nir.h"

const vk_cache_entry_ops ozk_kernel_bin_ops = {
   ozk_kernel_bin_serialize,
   ozk_kernel_bin_deserialize,
   ozk_kernel_bin_destroy,
};

namespace {

constexpr uint32_t RELOC_SIZE = sizeof(pav_shader_reloc);
constexpr uint32_t STATS_SIZE = sizeof(pav_compile_stats);

uint64_t align64(uint64_t v, uint64_t a)
{
   return (v + a - 1) & ~(a - 1);
}

template <typename T>
T load(const void *p)
{
   T v;
   memcpy(&v, p, sizeof(T));
   return v;
}

// Where each part of a binary's allocation starts.
struct bin_layout {
   uint64_t key, prog_data, relocs, params, xfb, surfaces, samplers, total;
};

bin_layout layout_for(size_t key_size, const ozk_kernel_bin_source *src, uint32_t num_relocs,
                      uint32_t num_params)
{
   bin_layout l;
   uint64_t at = sizeof(ozk_kernel_bin);
   l.key = at;
   at += key_size;
   l.prog_data = at = align64(at, 8);
   at += src->prog_data_size;
   l.relocs = at = align64(at, 8);
   at += uint64_t(num_relocs) * RELOC_SIZE;
   l.params = at = align64(at, 4);
   at += uint64_t(num_params) * 4;
   l.xfb = at = align64(at, 4);
   at += src->xfb_info ? src->xfb_size : 0;
   l.surfaces = at = align64(at, 4);
   at += uint64_t(src->bind_map->surface_count) * sizeof(ozk_bind_map_surface_entry);
   l.samplers = at = align64(at, 4);
   at += uint64_t(src->bind_map->sampler_count) * sizeof(ozk_bind_map_sampler_entry);
   l.total = at;
   return l;
}

// Writes the addresses the kernel refers to into its copy in the instruction pool.
void apply_relocations(const ozk_logical_device *device, ozk_kernel_bin *bin)
{
   const pav_program_info *prog = bin->prog_data;
   const uint64_t const_data_address = OZK_INSTRUCTION_POOL_ADDRESS +
                                       int64_t(bin->kernel.offset) + prog->const_data_offset;
   const pav_reloc_value values[] = {
      {OZK_SHADER_RELOC_CONST_DATA_ADDR_LOW, uint32_t(const_data_address)},
      {OZK_SHADER_RELOC_CONST_DATA_ADDR_HIGH, uint32_t(const_data_address >> 32)},
      {OZK_SHADER_RELOC_SHADER_START_OFFSET, uint32_t(bin->kernel.offset)},
   };
   const pav_program_info_common common = {prog->program_size, prog->num_relocs,
                                           prog->relocs.get()};
   pav_apply_relocs(&device->physical->compiler->isa, bin->kernel.map, &common, values, 3);
}

} // namespace

// The fields of a program data record that the driver relies on: its size is the stage's, its
// code ranges lie inside the kernel, its counts are bounded so that no product overflows, and
// every relocation writes inside the program.
bool ozk_prog_data_is_valid(uint32_t stage, const void *prog_data, uint32_t prog_data_size,
                            const void *relocs, uint32_t kernel_size)
{
   if (stage >= OZK_SHADER_STAGE_COUNT || prog_data_size != pav_program_info_size(stage) ||
       prog_data_size < sizeof(pav_program_info))
      return false;
   pav_program_info prog;
   memcpy(&prog, prog_data, sizeof(prog));
   if (prog.program_size > kernel_size ||
       uint64_t(prog.const_data_offset) + prog.const_data_size > kernel_size ||
       prog.nr_params > OZK_MAX_PUSH_PARAMS || prog.num_relocs > kernel_size / 4)
      return false;
   if (stage == 4) {
      pav_fragment_program_info fs;
      memcpy(&fs, prog_data, sizeof(fs));
      if ((fs.dispatch_16 && fs.prog_offset_16 >= kernel_size) ||
          (fs.dispatch_32 && fs.prog_offset_32 >= kernel_size))
         return false;
   } else if (stage == 5) {
      pav_compute_program_info cs;
      memcpy(&cs, prog_data, sizeof(cs));
      for (uint32_t i = 0; i < 3; i++)
         if ((cs.prog_mask & (1u << i)) && cs.prog_offset[i] >= kernel_size)
            return false;
   }
   const uint8_t *r = (const uint8_t *)relocs;
   for (uint32_t i = 0; i < prog.num_relocs; i++) {
      const pav_shader_reloc rel = load<pav_shader_reloc>(r + uint64_t(i) * RELOC_SIZE);
      if (rel.kind > PAV_RELOC_MOV_IMM)
         return false;
      // A move's immediate is the last dword of its 16-byte instruction.
      const uint64_t at = uint64_t(rel.offset) + (rel.kind == PAV_RELOC_MOV_IMM ? 12 : 0);
      if (at + 4 > prog.program_size)
         return false;
   }
   return true;
}

// ---- What the device and the stage allow --------------------------------------------------

namespace {

// Per-thread scratch of a graphics stage: the packets encode a power of two from 1 KiB to 2 MiB.
bool stage_scratch_fits(uint32_t size)
{
   return size == 0 ||
          (std::has_single_bit(size) && size >= 1024 && size <= OZK_MAX_SCRATCH_PER_THREAD);
}

// Per-thread scratch of a compute program: MEDIA_VFE_STATE takes 1 to 12 KiB on generation 7,
// a power of two up to 2 MiB (which the packer rounds to) on 7.5 and 8.
bool compute_scratch_fits(const korva_device_info *, uint32_t size)
{
   // Generation 7 keeps what its threads' 12 KiB do not hold in chunks past them
   // (pav_scratch_chunks.h).
   return size <= OZK_MAX_SCRATCH_PER_THREAD;
}

// The push ranges of the bind map: no more registers than a stage can push, the push-constant
// range inside the push-constant block.
bool push_ranges_fit(const ozk_bind_map *map)
{
   uint32_t regs = 0;
   for (const ozk_push_range &r : map->push_ranges) {
      regs += r.length;
      if (r.set == OZK_BIND_SET_PUSH_CONSTANTS &&
          uint32_t(r.start) + r.length > OZK_PUSH_BLOCK_SIZE / 32)
         return false;
   }
   return regs <= OZK_MAX_PUSH_REGS;
}

// A VUE map whose slot count and slots lie within its arrays.
bool vue_map_fits(const pav_vue_map &map)
{
   if (map.slot_count < 0 || map.slot_count > (int32_t)PAV_VUE_MAP_ENTRIES)
      return false;
   for (int8_t slot : map.varying_slot)
      if (slot < -1 || slot >= (int32_t)PAV_VUE_MAP_ENTRIES)
         return false;
   return true;
}

// The URB entry of a vertex-side stage: at least one 64-byte row, within the allocation
// packets' 9-bit field, and small enough that the stage's fewest entries fit in the URB.
bool urb_entry_fits(const korva_device_info *info, uint32_t stage, uint32_t size)
{
   if (size > 512)
      return false;
   const uint64_t urb_bytes =
      uint64_t(korva_l3_config_urb_size(info, korva_l3_default_config(info))) * 1024;
   const int32_t fewest = info->urb.min_entries[stage];
   return uint64_t(fewest > 0 ? fewest : 1) * 64 * (size ? size : 1) <= urb_bytes;
}

bool vue_prog_fits(const korva_device_info *info, uint32_t stage, const pav_vue_program_info &vue,
                   uint32_t max_read_length)
{
   return vue.urb_read_length <= max_read_length && vue.dispatch_mode <= 3 &&
          urb_entry_fits(info, stage, vue.urb_entry_size) && vue_map_fits(vue.vue_map);
}

bool compute_prog_fits(const korva_device_info *info, const uint8_t *prog_data)
{
   pav_compute_program_info cs;
   memcpy(&cs, prog_data, sizeof(cs));
   const uint32_t max_group = std::min(32u * uint32_t(info->max_cs_workgroup_threads), 1024u);
   uint64_t group = 1;
   for (uint32_t n : cs.local_size) {
      if (n == 0 || n > max_group)
         return false;
      group *= n;
   }
   if (group > max_group || cs.prog_mask == 0 || cs.prog_mask > 7 ||
       cs.base.total_shared > OZK_MAX_SHARED_MEMORY ||
       !compute_scratch_fits(info, cs.base.total_scratch))
      return false;
   // The interface descriptor points at a compiled width's first instruction in whole granules
   // (the kernel itself starts on one).
   for (uint32_t i = 0; i < 3; i++)
      if ((cs.prog_mask & (1u << i)) && cs.prog_offset[i] % OZK_KERNEL_START_ALIGNMENT)
         return false;
   // The width the dispatch will use is one that was compiled and needs no more threads than a
   // workgroup may have.
   const pav_cs_dispatch_shape shape = pav_cs_dispatch_layout(info, &cs, nullptr);
   if (!(cs.prog_mask & (shape.simd_size / 8)) ||
       shape.threads > uint32_t(info->max_cs_workgroup_threads))
      return false;
   // Each part of the pushed data is whole registers, and both come from the push block.
   for (const pav_cs_push_layout &l : {cs.cross_thread, cs.per_thread})
      if (l.size != 32 * l.regs || l.dwords > 8 * l.regs)
         return false;
   return cs.cross_thread.regs + cs.per_thread.regs <= OZK_PUSH_BLOCK_SIZE / 32;
}

bool fragment_prog_fits(const uint8_t *prog_data)
{
   pav_fragment_program_info fs;
   memcpy(&fs, prog_data, sizeof(fs));
   if (!stage_scratch_fits(fs.base.total_scratch) || fs.base.dispatch_grf_start_reg > 127 ||
       fs.dispatch_grf_start_reg_16 > 127 || fs.dispatch_grf_start_reg_32 > 127 ||
       fs.num_varying_inputs > 32 || fs.urb_setup_attribs_count > 64)
      return false;
   for (int32_t a : fs.urb_setup)
      if (a < -1 || a >= 32)
         return false;
   for (uint32_t k = 0; k < fs.urb_setup_attribs_count; k++)
      if (fs.urb_setup_attribs[k] >= 64)
         return false;
   return true;
}

} // namespace

bool ozk_prog_data_fits_device(const korva_device_info *info, uint32_t stage, const void *prog_data,
                               const ozk_bind_map *map)
{
   const auto *bytes = (const uint8_t *)prog_data;
   if (!push_ranges_fit(map))
      return false;
   if (stage == OZK_STAGE_CS)
      return compute_prog_fits(info, bytes);
   if (stage == OZK_STAGE_FS)
      return fragment_prog_fits(bytes);
   pav_vue_program_info vue;
   memcpy(&vue, bytes, sizeof(vue));
   // Dispatch GRF starts have 4 bits in 3DSTATE_GS and 5 in the other vertex-side packets.
   if (!stage_scratch_fits(vue.base.total_scratch) ||
       vue.base.dispatch_grf_start_reg > (stage == OZK_STAGE_GS ? 15u : 31u))
      return false;
   switch (stage) {
   case OZK_STAGE_VS:
      return vue_prog_fits(info, stage, vue, 63);
   case OZK_STAGE_TCS: {
      pav_tcs_program_info tcs;
      memcpy(&tcs, bytes, sizeof(tcs));
      return vue_prog_fits(info, stage, vue, 63) && tcs.instances <= 16;
   }
   case OZK_STAGE_TES: {
      pav_tes_program_info tes;
      memcpy(&tes, bytes, sizeof(tes));
      return vue_prog_fits(info, stage, vue, 127) && tes.partitioning <= 2 &&
             tes.output_topology <= 3 && tes.domain <= 2;
   }
   default: {
      pav_gs_program_info gs;
      memcpy(&gs, bytes, sizeof(gs));
      return vue_prog_fits(info, stage, vue, 63) && gs.invocations <= 32 &&
             gs.output_vertex_size_hwords <= 32 &&
             gs.control_data_header_size_hwords <= 15 && gs.vertices_in <= 6 &&
             gs.static_vertex_count >= -1 && gs.static_vertex_count <= 1023 &&
             gs.control_data_format <= 1;
   }
   }
}

bool ozk_kernel_bin_source_fits(const ozk_logical_device *device, const ozk_kernel_bin_source *src)
{
   return src->num_stats <= OZK_MAX_SHADER_STATS && src->kernel_size != 0 &&
          src->kernel_size <= OZK_STATE_MAX_PIECE &&
          ozk_prog_data_is_valid(src->stage, src->prog_data, src->prog_data_size, src->relocs,
                                 src->kernel_size) &&
          ozk_prog_data_fits_device(device->info, src->stage, src->prog_data, src->bind_map) &&
          src->bind_map->surface_count <= OZK_MAX_BINDING_TABLE_SIZE &&
          src->bind_map->sampler_count <= OZK_MAX_SAMPLER_TABLE_SIZE;
}

ozk_kernel_bin *ozk_kernel_bin_create(ozk_logical_device *device, const void *key, size_t key_size,
                                      const ozk_kernel_bin_source *src)
{
   if (!ozk_kernel_bin_source_fits(device, src))
      return nullptr;
   pav_program_info prog_in;
   memcpy(&prog_in, src->prog_data, sizeof(prog_in));
   const bin_layout l = layout_for(key_size, src, prog_in.num_relocs, prog_in.nr_params);
   if (l.total > UINT32_MAX)
      return nullptr;
   auto *mem = (uint8_t *)vk_zalloc(&device->vk.alloc, (size_t)l.total, 8,
                                    VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!mem)
      return nullptr;
   auto *bin = (ozk_kernel_bin *)mem;
   void *key_copy = nullptr;
   if (key_size) {
      key_copy = mem + l.key;
      memcpy(key_copy, key, key_size);
   }
   vk_cache_entry_setup(&bin->base, &ozk_kernel_bin_ops, key_copy, key_size);
   bin->stage = src->stage;

   if (ozk_state_heap_take(&device->instruction_state_pool, src->kernel_size,
                           OZK_KERNEL_START_ALIGNMENT, &bin->kernel) != VK_SUCCESS) {
      vk_free(&device->vk.alloc, mem);
      return nullptr;
   }
   memcpy(bin->kernel.map, src->kernel, src->kernel_size);
   bin->kernel_size = src->kernel_size;

   auto *prog = (pav_program_info *)(mem + l.prog_data);
   memcpy(prog, src->prog_data, src->prog_data_size);
   bin->prog_data = prog;
   bin->prog_data_size = src->prog_data_size;
   if (prog->num_relocs) {
      memcpy(mem + l.relocs, src->relocs, size_t(prog->num_relocs) * RELOC_SIZE);
      prog->relocs.set((const pav_shader_reloc *)(mem + l.relocs));
   } else {
      prog->relocs.set(nullptr);
   }
   // Parameter values are not kept: the array is there, zero-filled, for its readers.
   prog->params.set((uint32_t *)(mem + l.params));
   apply_relocations(device, bin);

   if (src->num_stats)
      memcpy(bin->stats, src->stats, size_t(src->num_stats) * STATS_SIZE);
   bin->num_stats = src->num_stats;

   if (src->xfb_info) {
      memcpy(mem + l.xfb, src->xfb_info, src->xfb_size);
      bin->xfb_info = (const nir_xfb_info *)(mem + l.xfb);
   }

   bin->bind_map = *src->bind_map;
   bin->bind_map.surface_entries = (ozk_bind_map_surface_entry *)(mem + l.surfaces);
   bin->bind_map.sampler_entries = (ozk_bind_map_sampler_entry *)(mem + l.samplers);
   if (src->bind_map->surface_count)
      memcpy(bin->bind_map.surface_entries, src->bind_map->surface_entries,
             src->bind_map->surface_count * sizeof(ozk_bind_map_surface_entry));
   if (src->bind_map->sampler_count)
      memcpy(bin->bind_map.sampler_entries, src->bind_map->sampler_entries,
             src->bind_map->sampler_count * sizeof(ozk_bind_map_sampler_entry));
   return bin;
}

bool ozk_kernel_bin_serialize(vk_cache_entry *object, blob_buffer *blob)
{
   const auto *bin = (const ozk_kernel_bin *)object;
   blob_buffer_append_u32(blob, bin->stage);
   blob_buffer_append_u32(blob, bin->kernel_size);
   blob_buffer_append_bytes(blob, bin->kernel.map, bin->kernel_size);
   blob_buffer_append_u32(blob, bin->prog_data_size);
   // The pointer slots are written as zero so that equal binaries give equal bytes.
   alignas(8) uint8_t prog[PAV_MAX_PROGRAM_INFO_SIZE];
   memcpy(prog, bin->prog_data, bin->prog_data_size);
   ((pav_program_info *)prog)->relocs.bits = 0;
   ((pav_program_info *)prog)->params.bits = 0;
   blob_buffer_append_bytes(blob, prog, bin->prog_data_size);
   blob_buffer_append_bytes(blob, bin->prog_data->relocs.get(),
                            bin->prog_data->num_relocs * RELOC_SIZE);
   blob_buffer_append_u32(blob, bin->num_stats);
   blob_buffer_append_bytes(blob, bin->stats, bin->num_stats * STATS_SIZE);
   const uint32_t xfb_size = bin->xfb_info ? nir_xfb_info_size(bin->xfb_info->output_count) : 0;
   blob_buffer_append_u32(blob, xfb_size);
   blob_buffer_append_bytes(blob, bin->xfb_info, xfb_size);
   const ozk_bind_map &map = bin->bind_map;
   blob_buffer_append_bytes(blob, map.surface_digest, 32);
   blob_buffer_append_bytes(blob, map.sampler_digest, 32);
   blob_buffer_append_bytes(blob, map.push_digest, 32);
   blob_buffer_append_u32(blob, map.surface_count);
   blob_buffer_append_u32(blob, map.sampler_count);
   blob_buffer_append_bytes(blob, map.surface_entries,
                            map.surface_count * sizeof(ozk_bind_map_surface_entry));
   blob_buffer_append_bytes(blob, map.sampler_entries,
                            map.sampler_count * sizeof(ozk_bind_map_sampler_entry));
   blob_buffer_append_bytes(blob, map.push_ranges, sizeof(map.push_ranges));
   return !blob->out_of_memory;
}

// Every count is checked before the bytes it sizes are taken, and sizes are computed in 64
// bits, so no field can make the reader or a later user step outside the entry's data.
bool ozk_kernel_bin_parse(blob_cursor *c, ozk_kernel_bin_view *out)
{
   memset(out, 0, sizeof(*out));
   ozk_kernel_bin_source &s = out->source;
   s.stage = blob_cursor_u32(c);
   s.kernel_size = blob_cursor_u32(c);
   if (c->overrun || s.stage >= OZK_SHADER_STAGE_COUNT || s.kernel_size == 0 ||
       s.kernel_size > OZK_STATE_MAX_PIECE)
      return false;
   s.kernel = blob_cursor_take(c, s.kernel_size);
   s.prog_data_size = blob_cursor_u32(c);
   if (c->overrun || s.prog_data_size != pav_program_info_size(s.stage))
      return false;
   s.prog_data = blob_cursor_take(c, s.prog_data_size);
   if (c->overrun)
      return false;
   const pav_program_info prog = load<pav_program_info>(s.prog_data);
   if (prog.num_relocs > s.kernel_size / 4)
      return false;
   s.relocs = blob_cursor_take(c, uint64_t(prog.num_relocs) * RELOC_SIZE);
   if (c->overrun ||
       !ozk_prog_data_is_valid(s.stage, s.prog_data, s.prog_data_size, s.relocs, s.kernel_size))
      return false;

   s.num_stats = blob_cursor_u32(c);
   if (c->overrun || s.num_stats > OZK_MAX_SHADER_STATS)
      return false;
   s.stats = blob_cursor_take(c, s.num_stats * STATS_SIZE);

   s.xfb_size = blob_cursor_u32(c);
   if (c->overrun)
      return false;
   if (s.xfb_size) {
      if (s.xfb_size < sizeof(nir_xfb_info))
         return false;
      s.xfb_info = blob_cursor_take(c, s.xfb_size);
      if (c->overrun ||
          s.xfb_size != nir_xfb_info_size(load<nir_xfb_info>(s.xfb_info).output_count))
         return false;
   }

   ozk_bind_map &map = out->bind_map;
   blob_cursor_copy_out(c, map.surface_digest, 32);
   blob_cursor_copy_out(c, map.sampler_digest, 32);
   blob_cursor_copy_out(c, map.push_digest, 32);
   map.surface_count = blob_cursor_u32(c);
   map.sampler_count = blob_cursor_u32(c);
   if (c->overrun || map.surface_count > OZK_MAX_BINDING_TABLE_SIZE ||
       map.sampler_count > OZK_MAX_SAMPLER_TABLE_SIZE)
      return false;
   map.surface_entries = (ozk_bind_map_surface_entry *)blob_cursor_take(
      c, map.surface_count * sizeof(ozk_bind_map_surface_entry));
   map.sampler_entries = (ozk_bind_map_sampler_entry *)blob_cursor_take(
      c, map.sampler_count * sizeof(ozk_bind_map_sampler_entry));
   blob_cursor_copy_out(c, map.push_ranges, sizeof(map.push_ranges));
   s.bind_map = &map;
   // An entry is exactly one binary: bytes left over mean it is not what it claims to be.
   return !c->overrun && c->current == c->end;
}

bool ozk_kernel_key_admits_stage(const void *key, size_t key_size, uint32_t stage)
{
   if (key_size == OZK_PIPELINE_KERNEL_KEY_SIZE)
      return load<uint32_t>(key) == stage;
   if (key_size >= sizeof(blorp_key_head)) {
      const blorp_key_head head = load<blorp_key_head>(key);
      if (!memcmp(head.name, "blorp", 6))
         return head.shader_pipeline == BLORP_SHADER_PIPELINE_COMPUTE
                   ? stage == OZK_STAGE_CS
                   : stage == OZK_STAGE_VS || stage == OZK_STAGE_FS;
   }
   return true;
}

vk_cache_entry *ozk_kernel_bin_deserialize(vk_pipeline_cache_obj *cache, const void *key,
                                           size_t key_size, blob_cursor *cursor)
{
   ozk_kernel_bin_view view;
   if (!ozk_kernel_bin_parse(cursor, &view) ||
       !ozk_kernel_key_admits_stage(key, key_size, view.source.stage))
      return nullptr;
   auto *device = (ozk_logical_device *)cache->base.device;
   ozk_kernel_bin *bin = ozk_kernel_bin_create(device, key, key_size, &view.source);
   return bin ? &bin->base : nullptr;
}

void ozk_kernel_bin_destroy(vk_device_obj *vk_device, vk_cache_entry *object)
{
   auto *device = (ozk_logical_device *)vk_device;
   auto *bin = (ozk_kernel_bin *)object;
   ozk_state_pool_release(&device->instruction_state_pool, bin->kernel);
   vk_free(&device->vk.alloc, bin);
}

void ozk_device_cache_identity(const ozk_logical_device *device,
                               uint8_t out[OZK_CACHE_IDENTITY_SIZE])
{
   const uint32_t generation = (uint32_t)device->info->verx10;
   const uint32_t pci_id = device->info->pci_device_id;
   memcpy(out, &generation, 4);
   memcpy(out + 4, &pci_id, 4);
   memcpy(out + 8, device->physical->pipeline_cache_uuid, VK_UUID_SIZE);
}

namespace {

// The key the stage's IR is kept under on this device.
void ir_key(const ozk_logical_device *device, const uint8_t stage_hash[32], uint8_t out[32])
{
   uint8_t bytes[OZK_CACHE_IDENTITY_SIZE + 32];
   ozk_device_cache_identity(device, bytes);
   memcpy(bytes + OZK_CACHE_IDENTITY_SIZE, stage_hash, 32);
   util_blake3_digest(bytes, sizeof(bytes), out);
}

} // namespace

static vk_pipeline_cache_obj *cache_or_default(ozk_logical_device *device,
                                               vk_pipeline_cache_obj *cache)
{
   return cache ? cache : device->vk.default_pipeline_cache;
}

ozk_kernel_bin *ozk_device_find_kernel(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                       const void *key, size_t key_size,
                                       bool *application_cache_hit)
{
   vk_pipeline_cache_obj *c = cache_or_default(device, cache);
   bool hit = false;
   vk_cache_entry *entry = c ? vk_pipeline_cache_find_entry(c, key, key_size, &ozk_kernel_bin_ops, &hit)
                             : nullptr;
   if (application_cache_hit)
      *application_cache_hit = entry && hit && c != device->vk.default_pipeline_cache;
   return (ozk_kernel_bin *)entry;
}

ozk_kernel_bin *ozk_device_store_kernel(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                        const void *key, size_t key_size,
                                        const ozk_kernel_bin_source *source)
{
   ozk_kernel_bin *bin = ozk_kernel_bin_create(device, key, key_size, source);
   if (!bin)
      return nullptr;
   vk_pipeline_cache_obj *c = cache_or_default(device, cache);
   return c ? (ozk_kernel_bin *)vk_pipeline_cache_add_entry(c, &bin->base) : bin;
}

nir_shader_ir *ozk_device_find_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                  const nir_compiler_options *options, const uint8_t key[32],
                                  void *mem_ctx)
{
   vk_pipeline_cache_obj *c = cache_or_default(device, cache);
   uint8_t ir[32];
   ir_key(device, key, ir);
   return c ? vk_pipeline_cache_find_nir(c, ir, 32, options, nullptr, mem_ctx) : nullptr;
}

void ozk_device_store_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                         const nir_shader_ir *shader, const uint8_t key[32])
{
   vk_pipeline_cache_obj *c = cache_or_default(device, cache);
   uint8_t ir[32];
   ir_key(device, key, ir);
   if (c)
      vk_pipeline_cache_add_nir(c, ir, 32, shader);
}

void ozk_device_forget_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                          const uint8_t key[32])
{
   vk_pipeline_cache_obj *c = cache_or_default(device, cache);
   uint8_t ir[32];
   ir_key(device, key, ir);
   if (c)
      vk_pipeline_cache_remove_entry(c, ir, 32);
}

VkResult ozk_device_init_pipeline_caches(ozk_logical_device *device)
{
   vk_cache_create_params params = {};
   device->vk.default_pipeline_cache = vk_pipeline_cache_new(&device->vk, &params, nullptr);
   if (!device->vk.default_pipeline_cache)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // The blit shaders' cache keeps its objects whatever VK_ENABLE_PIPELINE_CACHE says.
   params.force_object_table = true;
   device->internal_cache = vk_pipeline_cache_new(&device->vk, &params, nullptr);
   if (!device->internal_cache) {
      vk_pipeline_cache_dispose(device->vk.default_pipeline_cache, nullptr);
      device->vk.default_pipeline_cache = nullptr;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   return VK_SUCCESS;
}

void ozk_device_finish_pipeline_caches(ozk_logical_device *device)
{
   if (device->internal_cache)
      vk_pipeline_cache_dispose(device->internal_cache, nullptr);
   if (device->vk.default_pipeline_cache)
      vk_pipeline_cache_dispose(device->vk.default_pipeline_cache, nullptr);
   device->internal_cache = nullptr;
   device->vk.default_pipeline_cache = nullptr;
}
