// A graphics pipeline record packed by the per-generation code on a korva-sim device, from
// program data the test writes: each stage's binary is a record of the test's own (no compile),
// and the runtime state is built field by field. The pipeline batch is split into packets by
// the batch decoder's hardware description and every packet is read back field by field.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "genx_fixture.h"
#include "korva/decode/korva_field_iter.h"
#include "korva/decode/korva_spec.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

// The packers of one generation.
struct gfx_pipeline_fns {
   void (*emit)(ozk_graphics_pipeline *, const vk_gfx_pipeline_state *);
   void (*urb)(ozk_logical_device *, ozk_batch_cursor *, const korva_l3_config *, uint32_t,
               const uint32_t[4]);
   void (*vertex_elements)(const ozk_graphics_pipeline *, ozk_batch_cursor *, const vk_vi_state *);
   void (*streamout)(ozk_graphics_pipeline *, const vk_rs_state *);
   void (*sbe)(ozk_graphics_pipeline *);
};

inline gfx_pipeline_fns gfx_pipeline_fns_for(int verx10)
{
#define GFX_PIPELINE_FNS(gen)                                                                      \
   gfx_pipeline_fns{gen##_graphics_pipeline_emit, gen##_emit_urb_setup, gen##_pack_vertex_elements, \
                    gen##_pipeline_emit_streamout, gen##_pipeline_emit_sbe}
   return verx10 == 70 ? GFX_PIPELINE_FNS(gfx7) : verx10 == 75 ? GFX_PIPELINE_FNS(gfx75)
                                                                : GFX_PIPELINE_FNS(gfx8);
#undef GFX_PIPELINE_FNS
}

// The hardware descriptions, loaded once.
inline korva_spec *gfx_spec_for(int verx10)
{
   static std::map<int, std::unique_ptr<korva_spec, void (*)(korva_spec *)>> specs;
   auto it = specs.find(verx10);
   if (it == specs.end()) {
      korva_device_info d = {};
      d.verx10 = verx10;
      d.ver = verx10 / 10;
      it = specs.emplace(verx10, std::unique_ptr<korva_spec, void (*)(korva_spec *)>(
                                    korva_spec_load_embedded(&d), korva_spec_destroy))
              .first;
   }
   return it->second.get();
}

// One packet as the decoder reads it: its name, dwords and fields (nested structures as
// "Element[0].Valid"), and the bits of its dwords that no field covers.
struct gfx_packet {
   std::string name;
   std::vector<uint32_t> dw;
   std::map<std::string, uint64_t> f;
   std::vector<uint32_t> stray;

   uint64_t operator[](const std::string &field) const
   {
      auto it = f.find(field);
      EXPECT_NE(it, f.end()) << name << " has no field " << field;
      return it == f.end() ? ~0ull : it->second;
   }
};

inline void gfx_decode_fields(korva_group *g, const uint32_t *p, const uint32_t *end,
                              const std::string &prefix, gfx_packet &out, bool top)
{
   korva_field_iter it;
   korva_field_iter_init(&it, g, p, 0, false);
   korva_field_iter_limit(&it, end);
   while (korva_field_iter_next(&it)) {
      const std::string name = prefix + it.name;
      if (it.struct_desc && it.start_bit % 32 == 0) {
         gfx_decode_fields(it.struct_desc, p + it.start_bit / 32, end, name + ".", out, false);
         continue;
      }
      out.f[name] = it.raw_value;
      for (int32_t b = it.start_bit; b <= it.end_bit; b++) {
         const size_t d = (size_t)((p - out.dw.data()) + b / 32);
         if (d < out.stray.size())
            out.stray[d] &= ~(1u << (b % 32));
      }
   }
   (void)top;
}

// Splits dwords into packets by the description; a dword no command matches ends the walk with
// a packet named "?". The dwords at the indices in `addresses` hold relocated addresses (a
// presumed address until the kernel patches it) and are left out of the stray-bit check.
inline std::vector<gfx_packet> gfx_decode(int verx10, const uint32_t *dw, size_t n,
                                          const std::set<size_t> &addresses = {})
{
   std::vector<gfx_packet> out;
   korva_spec *spec = gfx_spec_for(verx10);
   EXPECT_NE(spec, nullptr);
   for (size_t i = 0; spec && i < n;) {
      korva_group *g = korva_spec_find_instruction(spec, KORVA_ENGINE_RENDER, dw + i);
      const int len = g ? korva_group_length(g, dw + i) : -1;
      gfx_packet p;
      if (!g || len <= 0 || i + (size_t)len > n) {
         p.name = "?";
         p.dw.assign(dw + i, dw + n);
         out.push_back(p);
         break;
      }
      p.name = korva_group_name(g);
      p.dw.assign(dw + i, dw + i + len);
      p.stray = p.dw;
      gfx_decode_fields(g, p.dw.data(), p.dw.data() + len, "", p, true);
      for (size_t a : addresses)
         if (a >= i && a < i + (size_t)len)
            p.stray[a - i] = 0;
      out.push_back(p);
      i += (size_t)len;
   }
   return out;
}

inline std::vector<gfx_packet> gfx_decode(int verx10, const std::vector<uint32_t> &dw,
                                          const std::set<size_t> &addresses = {})
{
   return gfx_decode(verx10, dw.data(), dw.size(), addresses);
}

// Every bit of the packet lies in a field the description names.
inline void expect_no_stray_bits(const gfx_packet &p, const std::string &where = "")
{
   for (size_t i = 0; i < p.stray.size(); i++)
      EXPECT_EQ(p.stray[i], 0u) << where << p.name << " dword " << i << " = 0x" << std::hex
                                << p.dw[i] << ": bits outside every field";
}

// A shader stage of the test: a binary record over program data and a binding table.
struct gfx_test_stage {
   ozk_kernel_bin bin = {};
   alignas(8) uint8_t prog[PAV_MAX_PROGRAM_INFO_SIZE] = {};
   ozk_bind_map_surface_entry surfaces[16] = {};
   std::vector<uint8_t> xfb;

   template <typename T>
   T &as() { return *reinterpret_cast<T *>(prog); }
   pav_vue_program_info &vue() { return as<pav_vue_program_info>(); }
};

// A pipeline record with its state, packed on demand.
struct gfx_test_pipeline {
   std::unique_ptr<ozk_graphics_pipeline> gp{new ozk_graphics_pipeline()};
   std::unique_ptr<gfx_test_stage> stages[5];
   vk_gfx_pipeline_state state = {};
   vk_vi_state vi = {};
   vk_ts_state ts = {};
   vk_vp_state vp = {};
   vk_rs_state rs = {};
   vk_ms_state ms = {};
   vk_cb_state cb = {};
   vk_rp_state rp = {};

   gfx_test_pipeline(ozk_logical_device *device, uint32_t batch_bytes = OZK_GRAPHICS_BATCH_BYTES)
   {
      ozk_pipeline_obj &b = gp->base;
      b.device = device;
      b.batch.alloc = &device->vk.alloc;
      b.batch.status = VK_SUCCESS;
      b.batch.relocations = &b.batch_relocs;
      ozk_reloc_table_init(&b.batch_relocs);
      b.batch.start = b.batch.next = (char *)gp->batch_storage;
      b.batch.end = b.batch.start + batch_bytes;
      b.l3_config = korva_l3_default_config(device->info);
      gp->rasterization_samples = 1;
      gp->instance_multiplier = 1;
      gp->depth_clip_enable = 1;
      state.rs = &rs;
      state.vp = &vp;
      state.rp = &rp;
      state.vi = &vi;
      vp.viewport_count = 1;
      rs.line.width = 1.0f;
      add(OZK_STAGE_VS);
   }
   ~gfx_test_pipeline() { ozk_reloc_table_release(&gp->base.batch_relocs, gp->base.batch.alloc); }

   // Adds a stage with a kernel at a stage's own offset and one URB entry; vertex-side stages
   // write the position.
   gfx_test_stage &add(uint32_t stage)
   {
      stages[stage].reset(new gfx_test_stage());
      gfx_test_stage &s = *stages[stage];
      s.bin.stage = stage;
      s.bin.kernel.offset = 0x1000 * (stage + 1);
      s.bin.prog_data = (const pav_program_info *)s.prog;
      s.bin.bind_map.surface_entries = s.surfaces;
      auto *base = (pav_program_info *)s.prog;
      base->stage = stage;
      if (stage <= OZK_STAGE_GS) {
         s.vue().urb_entry_size = 1;
         set_vue_slots(s, 1ull << 0);
      }
      gp->shaders[stage] = &s.bin;
      gp->active_stages |= 1u << stage;
      return s;
   }

   // A VUE map with one slot per written varying, in slot order.
   static void set_vue_slots(gfx_test_stage &s, uint64_t slots)
   {
      pav_vue_map &m = s.vue().vue_map;
      m.varying_mask = slots;
      m.slot_count = 0;
      for (int8_t &v : m.varying_slot)
         v = -1;
      for (int8_t &v : m.slot_varying)
         v = -1;
      for (uint32_t v = 0; v < 64; v++)
         if (slots >> v & 1) {
            m.varying_slot[v] = (int8_t)m.slot_count;
            m.slot_varying[m.slot_count++] = (int8_t)v;
         }
   }

   // A fragment stage with colour attachments 0 to n-1 in its first binding slots.
   gfx_test_stage &add_fs(uint32_t colour_slots)
   {
      gfx_test_stage &s = add(OZK_STAGE_FS);
      for (uint32_t i = 0; i < colour_slots; i++)
         s.surfaces[i] = {i, OZK_BIND_SET_COLOR_ATTACHMENT, 0, 0, 0};
      s.bin.bind_map.surface_count = colour_slots;
      auto &fs = s.as<pav_fragment_program_info>();
      fs.dispatch_8 = 1;
      fs.base.dispatch_grf_start_reg = 2;
      return s;
   }

   void emit(int verx10) { gfx_pipeline_fns_for(verx10).emit(gp.get(), &state); }

   // The dwords of the batch, from its dword `from`, that hold relocated addresses.
   std::set<size_t> relocated(size_t from = 0) const
   {
      std::set<size_t> out;
      const ozk_reloc_table &t = gp->base.batch_relocs;
      for (uint32_t i = 0; i < t.count; i++)
         if (t.entries[i].offset / 4 >= from)
            out.insert(t.entries[i].offset / 4 - from);
      return out;
   }

   std::vector<uint32_t> batch() const
   {
      const auto *b = (const uint32_t *)gp->base.batch.start;
      return std::vector<uint32_t>(b, (const uint32_t *)gp->base.batch.next);
   }
};

inline std::vector<std::string> gfx_names(const std::vector<gfx_packet> &packets)
{
   std::vector<std::string> out;
   for (const gfx_packet &p : packets)
      out.push_back(p.name);
   return out;
}

inline const gfx_packet *gfx_find(const std::vector<gfx_packet> &packets, const std::string &name)
{
   for (const gfx_packet &p : packets)
      if (p.name == name)
         return &p;
   return nullptr;
}
