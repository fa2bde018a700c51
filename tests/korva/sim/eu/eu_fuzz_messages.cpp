// Fuzz entry point: a message of a kernel against GPU memory that the input fills. The shared
// functions read outside input twice over: the payload registers and the states and texels in
// memory (binding table, RENDER_SURFACE_STATE, SAMPLER_STATE, border colours, images). Input:
//   byte 0    generation (0-2), bit 2 SIMD16, bit 3 the memory reached through a memory map (as
//             an execbuffer's run reaches it, the states kept for the dispatch by their dwords);
//   byte 1    the shared function (an index into the table below);
//   then 16 registers of 32 bytes: g1 to g16 (g1.0 the descriptor, the payload from g2);
//   then up to 32 KiB of memory at BASE, which is the surface-state, dynamic-state and general
//   base and holds the binding table at its start.
// The kernel sends the message twice (the second takes what the first kept of the states, or
// reads them again where the first wrote them) and ends; every error is a result, never a crash.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/cs/cs_eu_states.h"
#include "util/mem/memctx.h"

namespace {

constexpr uint64_t KERNEL = 0x10000, BASE = 0x100000;
constexpr uint32_t MEM = 0x8000, REGS = 16;
const uint32_t sfids[8] = {PAV_SFID_SAMPLER,        PAV_SFID_DATAPORT_WRITE, PAV_SFID_DATAPORT_DATA,
                           PAV_SFID_DATAPORT1,      PAV_SFID_MESSAGE_GATEWAY, PAV_SFID_DATAPORT_READ,
                           PAV_SFID_DATAPORT_CONST, PAV_SFID_URB};

struct memory {
   int verx10;
   const std::vector<uint8_t> *kernel;
   std::vector<uint8_t> data;
};

bool in(uint64_t a, uint32_t n, uint64_t base, size_t size)
{
   return a >= base && a + 4ull * n <= base + size;
}

bool read(void *user, uint64_t a, uint32_t *out, uint32_t n)
{
   memory &m = *(memory *)user;
   if (in(a, n, KERNEL, m.kernel->size())) {
      memcpy(out, m.kernel->data() + (a - KERNEL), 4ull * n);
      return true;
   }
   if (!in(a, n, BASE, m.data.size()))
      return false;
   memcpy(out, m.data.data() + (a - BASE), 4ull * n);
   return true;
}

bool write(void *user, uint64_t a, const uint32_t *data, uint32_t n)
{
   memory &m = *(memory *)user;
   if (!in(a, n, BASE, m.data.size()))
      return false;
   memcpy(m.data.data() + (a - BASE), data, 4ull * n);
   return true;
}

struct device {
   ksim_eu_device eu;
   std::map<uint32_t, std::vector<uint8_t>> kernels; // by shared function and width
};

// The kernel: the message to the shared function twice, its descriptor from g1.0, its payload
// from g2, its response into g64; then the end of the thread.
const std::vector<uint8_t> &kernel(device &d, uint32_t sfid, bool simd16)
{
   std::vector<uint8_t> &k = d.kernels[sfid << 1 | simd16];
   if (!k.empty())
      return k;
   void *mem = memctx_create(nullptr);
   pav_eu_codegen p;
   pav_eu_codegen_init(&d.eu.isa, &p, mem);
   pav_eu_default_exec_size(&p, simd16 ? 4 : 3);
   for (int i = 0; i < 2; i++)
      pav_eu_emit_send_indirect(&p, sfid, pav_retype(pav_vec8_grf(64, 0), PAV_TYPE_UW),
                                pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UD),
                                pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD)), 0, false);
   pav_eu_default_exec_size(&p, 3);
   pav_eu_default_mask_control(&p, 1);
   pav_eu_emit_mov(&p, pav_retype(pav_vec8_grf(127, 0), PAV_TYPE_UD), pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
   pav_eu_emit_send_indirect(&p, PAV_SFID_THREAD_SPAWNER, pav_retype(pav_null_reg(), PAV_TYPE_UW),
                             pav_retype(pav_vec8_grf(127, 0), PAV_TYPE_UD), pav_imm_ud(0), 1u << 25, true);
   k.assign((const uint8_t *)p.store, (const uint8_t *)p.store + p.next_insn_offset);
   memctx_free(mem);
   return k;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2 + 32 * REGS)
      return 0;
   static const int gens[3] = {70, 75, 80};
   static device *devices = [] {
      device *d = new device[3];
      for (int i = 0; i < 3; i++)
         ksim_eu_device_init(&d[i].eu, gens[i]);
      return d;
   }();
   device &dev = devices[(data[0] & 3) % 3];
   const bool simd16 = data[0] >> 2 & 1;
   memory m;
   m.verx10 = dev.eu.info.verx10;
   m.kernel = &kernel(dev, sfids[data[1] % 8], simd16);
   const size_t have = size - 2 - 32 * REGS;
   m.data.assign(data + 2 + 32 * REGS, data + 2 + 32 * REGS + (have < MEM ? have : MEM));
   m.data.resize((m.data.size() + 3) & ~size_t(3));
   std::vector<uint32_t> curbe(8 * REGS);
   memcpy(curbe.data(), data + 2, 32 * REGS);

   ksim_eu_dispatch d;
   d.device = &dev.eu;
   d.read = read;
   d.write = write;
   d.user = &m;
   d.kernel = KERNEL;
   d.general_base = d.surface_base = d.binding_table = d.dynamic_base = BASE;
   d.simd = simd16 ? 16 : 8;
   d.right_mask = simd16 ? 0xffff : 0xff;
   d.curbe = &curbe;
   d.cross_thread_regs = REGS;
   d.slm_bytes = 4096;
   d.barrier = true;
   d.cycle_limit = 64;
   d.surface = [](void *user, uint64_t a, ksim_eu_surface *out, std::string *error) {
      return korva_sim_read_surface_state(((memory *)user)->verx10, read, user, a, out, error);
   };
   d.sampler = [](void *user, uint64_t a, ksim_eu_sampler *out, std::string *error) {
      return korva_sim_read_sampler_state(((memory *)user)->verx10, read, user, a, out, error);
   };
   korva_sim_cs_span span{BASE, BASE + m.data.size(), m.data.data()};
   const korva_sim_cs_memory_map map{&span, 1};
   if (data[0] >> 3 & 1) {
      d.map = &map;
      korva_sim_state_dwords(m.verx10, &d);
   }
   uint64_t cycles;
   std::string error;
   ksim_eu_dispatch_run(d, &cycles, &error);
   return 0;
}
