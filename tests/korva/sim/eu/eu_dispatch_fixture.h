// Kernels assembled with the back end's encoder and dispatched over thread groups on korva-sim's
// execution units against a small GPU memory: a binding table whose entries name either surface
// states given as fields or states packed in memory (read through the hardware description, as
// the walker reads them), and packed sampler states in dynamic state.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "eu_fixture.h"
#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/cs/cs_eu_states.h"

constexpr uint64_t BASE = 0x100000, KERNEL = BASE, SURFACES = BASE + 0x10000, BUFFERS = BASE + 0x20000,
                   IMAGES = BASE + 0x40000, DYNAMIC = BASE + 0x70000;
constexpr uint32_t MEM = 0x80000;

inline pav_hw_reg ud(unsigned nr, unsigned simd = 8)
{
   return pav_retype(simd == 16 ? pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, nr, 0) : pav_vec8_grf(nr, 0), PAV_TYPE_UD);
}
inline pav_hw_reg uw(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UW); }
inline pav_hw_reg g0_dw(unsigned dw) { return pav_scalar(pav_retype(pav_vec1_grf(0, dw * 4), PAV_TYPE_UD)); }

// An untyped surface write of one channel at the bench's width. The encoder's generation-7.0
// form carries SIMD mode 2 (SIMD8) whatever the width, so that a SIMD16 write there loses its
// upper eight lanes; SIMD16 writes on 7.0 are built here with mode 1.
inline void untyped_write(pav_eu_codegen *p, const korva_device_info *info, pav_hw_reg payload, unsigned bti, unsigned n)
{
   if (info->verx10 != 70 || n != 16) {
      pav_eu_emit_untyped_surface_write(p, payload, pav_imm_ud(bti), 2 * n / 8, 1, false);
      return;
   }
   const uint32_t desc = 4u << 25 | 13u << 14 | (0xe | 1u << 4) << 8 | bti;
   pav_eu_emit_send_indirect(p, PAV_SFID_DATAPORT_DATA, pav_retype(pav_null_reg(), PAV_TYPE_UW), payload,
                             pav_imm_ud(0), desc, false);
}

struct dispatch_bench {
   ksim_eu_device dev;
   void *mem_ctx;
   pav_eu_codegen p;
   std::vector<uint8_t> mem = std::vector<uint8_t>(MEM, 0);
   std::map<uint64_t, ksim_eu_surface> states;
   std::map<uint64_t, bool> packed; // the addresses of packed surface states
   std::vector<uint32_t> curbe;
   ksim_eu_dispatch d;
   uint32_t simd;
   // The bit-6 swizzle of X- and Y-tiled surfaces that packed states take (as the kernel
   // reports it).
   uint8_t swizzle_x = 0, swizzle_y = 0;

   explicit dispatch_bench(int verx10, uint32_t width = 8) : simd(width) {
      ksim_eu_device_init(&dev, verx10);
      mem_ctx = memctx_create(nullptr);
      pav_eu_codegen_init(&dev.isa, &p, mem_ctx);
      pav_eu_default_exec_size(&p, width == 16 ? 4 : 3);
      d.device = &dev;
      d.read = [](void *user, uint64_t a, uint32_t *out, uint32_t n) {
         auto *b = (dispatch_bench *)user;
         if (a < BASE || a + 4ull * n > BASE + MEM)
            return false;
         memcpy(out, b->mem.data() + (a - BASE), 4ull * n);
         return true;
      };
      d.write = [](void *user, uint64_t a, const uint32_t *in, uint32_t n) {
         auto *b = (dispatch_bench *)user;
         if (a < BASE || a + 4ull * n > BASE + MEM)
            return false;
         memcpy(b->mem.data() + (a - BASE), in, 4ull * n);
         return true;
      };
      // A state given as fields, else the packed state in memory.
      d.surface = [](void *user, uint64_t a, ksim_eu_surface *out, std::string *error) {
         auto *b = (dispatch_bench *)user;
         auto it = b->states.find(a);
         if (it != b->states.end()) {
            *out = it->second;
            return true;
         }
         if (!b->packed.count(a)) {
            *error = "no surface state";
            return false;
         }
         if (!korva_sim_read_surface_state(b->dev.info.verx10, b->d.read, b, a, out, error))
            return false;
         out->bit6_swizzle = out->tiling == 2 ? b->swizzle_x : out->tiling == 3 ? b->swizzle_y : 0;
         return true;
      };
      d.sampler = [](void *user, uint64_t a, ksim_eu_sampler *out, std::string *error) {
         auto *b = (dispatch_bench *)user;
         return korva_sim_read_sampler_state(b->dev.info.verx10, b->d.read, b, a, out, error);
      };
      // States are kept for a dispatch by the dwords they lie in, as the walker's are.
      korva_sim_state_dwords(dev.info.verx10, &d);
      d.dynamic_base = DYNAMIC;
      d.user = this;
      d.kernel = KERNEL;
      d.surface_base = SURFACES;
      d.binding_table = SURFACES;
      d.general_base = BASE;
      d.simd = width;
      d.right_mask = width == 16 ? 0xffff : 0xff;
      d.curbe = &curbe;
   }
   ~dispatch_bench() { memctx_free(mem_ctx); }

   // Binding-table entry bti: a buffer of `bytes` at `offset` from BUFFERS.
   void buffer(uint32_t bti, uint32_t offset, uint32_t bytes) {
      const uint32_t state = 0x1000 + 0x40 * bti;
      memcpy(mem.data() + (SURFACES - BASE) + 4 * bti, &state, 4);
      ksim_eu_surface s;
      s.type = 4;
      s.base = BUFFERS + offset;
      const uint32_t n = bytes - 1;
      s.width = n & 0x7f;
      s.height = n >> 7 & 0x3fff;
      s.depth = n >> 21;
      states[SURFACES + state] = s;
   }
   // Binding-table entry bti: a packed RENDER_SURFACE_STATE (of n dwords) written to memory.
   void packed_state(uint32_t bti, const uint32_t *state, uint32_t n) {
      const uint32_t at = 0x1000 + 0x40 * bti;
      memcpy(mem.data() + (SURFACES - BASE) + 4 * bti, &at, 4);
      memcpy(mem.data() + (SURFACES - BASE) + at, state, 4ull * n);
      packed[SURFACES + at] = true;
   }
   uint8_t *at(uint64_t address) { return mem.data() + (address - BASE); }
   uint32_t &dw(uint32_t offset) { return *(uint32_t *)(mem.data() + (BUFFERS - BASE) + offset); }

   // Lane ids 0..simd-1 as UD in register r (with r + 1 for SIMD16); uses r + 2 as scratch.
   void lane_ids(unsigned r) {
      pav_eu_push_state(&p);
      pav_eu_default_exec_size(&p, 3);
      pav_eu_default_mask_control(&p, 1);
      pav_eu_emit_mov(&p, uw(r + 2), pav_imm_v(0x76543210));
      pav_eu_emit_mov(&p, ud(r), uw(r + 2));
      if (simd == 16)
         pav_eu_emit_add(&p, ud(r + 1), ud(r), pav_imm_ud(8));
      pav_eu_pop_state(&p);
   }
   void end_thread() {
      pav_eu_push_state(&p);
      pav_eu_default_exec_size(&p, 3);
      pav_eu_default_mask_control(&p, 1);
      pav_eu_emit_mov(&p, ud(127), ud(0));
      pav_eu_emit_send_indirect(&p, PAV_SFID_THREAD_SPAWNER, pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(127),
                                pav_imm_ud(0), 1u << 25, true);
      pav_eu_pop_state(&p);
   }
   std::string run(uint64_t *cycles_run = nullptr) {
      end_thread();
      pav_eu_patch_jump_targets(&p, 0);
      pav_eu_compact_program(&p, 0, nullptr);
      memcpy(mem.data(), p.store, p.next_insn_offset);
      uint64_t cycles;
      std::string error;
      const bool ok = ksim_eu_dispatch_run(d, &cycles, &error);
      if (cycles_run)
         *cycles_run = cycles;
      return ok ? "" : error;
   }
};

