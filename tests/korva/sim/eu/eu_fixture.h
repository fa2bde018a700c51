// A program assembled with the back end's encoder and run on one korva-sim execution-unit
// thread, with its registers set and read by tests.
#pragma once

#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu.h"
#include "korva/sim/korva_sim.h"
#include "util/mem/memctx.h"

struct eu_bench {
   ksim_eu_device dev;
   void *mem = nullptr;
   pav_eu_codegen p;
   ksim_eu_thread t;
   std::vector<uint8_t> code;
   // The messages the thread sent (other than its end), and an answer a test may give them.
   std::vector<std::pair<ksim_eu_insn, uint32_t>> sends;
   std::function<bool(ksim_eu_thread *, const ksim_eu_insn &, uint32_t desc, uint32_t mask, std::string *)> on_send;
   // The instructions the last run decoded on first use, outside the kernel the cache held.
   size_t decoded_on_first_use = 0;
   // Whether runs take the program's kernel from the decode cache (else every instruction is
   // decoded on first use), and the instructions the last run left of its budget.
   bool cached = true;
   uint64_t budget_left = 0;

   explicit eu_bench(int verx10, uint32_t width = 16, uint32_t live = 0xffffffff) {
      ksim_eu_device_init(&dev, verx10);
      mem = memctx_create(nullptr);
      pav_eu_codegen_init(&dev.isa, &p, mem);
      ksim_eu_thread_init(&t, width, live);
   }
   ~eu_bench() { memctx_free(mem); }
   eu_bench(const eu_bench &) = delete;
   eu_bench &operator=(const eu_bench &) = delete;

   const korva_device_info *info() const { return &dev.info; }
   pav_native_insn *last() { return &p.store[p.nr_insn - 1]; }
   void set(pav_native_insn *i, pav_insn_field f, uint32_t v) { pav_insn_set(&dev.info, i, f, v); }

   // Ends the program with the thread spawner's end-of-thread message.
   void end_thread() {
      pav_eu_push_state(&p);
      pav_eu_default_exec_size(&p, 3);
      pav_eu_default_mask_control(&p, 1);
      pav_eu_default_predicate(&p, 0);
      pav_eu_emit_send_indirect(&p, 7, pav_retype(pav_null_reg(), PAV_TYPE_UW), pav_retype(pav_vec8_grf(127, 0), PAV_TYPE_UD),
                                pav_imm_ud(0), pav_message_desc_common(1, 0, false), true);
      pav_eu_pop_state(&p);
   }
   static uint32_t pav_message_desc_common(unsigned mlen, unsigned rlen, bool header) {
      return mlen << 25 | rlen << 20 | (header ? 1u << 19 : 0);
   }

   // Runs the program from its start until the thread ends; the error, empty on success.
   std::string run(uint64_t budget = 100000, bool end = true) {
      if (end)
         end_thread();
      code.assign((const uint8_t *)p.store, (const uint8_t *)p.store + p.next_insn_offset);
      ksim_eu_program prog;
      prog.fetch = [](void *user, uint32_t offset, void *out, uint32_t bytes) {
         auto *self = (eu_bench *)user;
         if ((uint64_t)offset + bytes > self->code.size())
            return false;
         memcpy(out, self->code.data() + offset, bytes);
         return true;
      };
      prog.user = this;
      // Through the decode cache, as dispatches and draws run kernels.
      prog.cached = cached;
      ksim_eu_message_ops ops;
      ops.user = this;
      ops.send = [](void *user, ksim_eu_thread *th, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                    std::string *error) {
         auto *self = (eu_bench *)user;
         self->sends.push_back({insn, mask});
         if (self->on_send)
            return self->on_send(th, insn, desc, mask, error);
         *error = "no message handler";
         return false;
      };
      std::string error;
      uint64_t left = budget;
      ksim_eu_result r;
      do {
         r = ksim_eu_run(dev, &prog, &t, ops, &left, &error);
      } while (r == ksim_eu_result::yielded && t.notification > 0);
      decoded_on_first_use = prog.insns.size();
      budget_left = left;
      if (r == ksim_eu_result::ended)
         return "";
      return error.empty() ? "the thread waits" : error;
   }

   // Register access by element.
   template <typename T> T get(unsigned reg, unsigned element) const {
      T v;
      memcpy(&v, t.grf + reg * 32 + element * sizeof(T), sizeof(T));
      return v;
   }
   template <typename T> void put(unsigned reg, unsigned element, T v) {
      memcpy(t.grf + reg * 32 + element * sizeof(T), &v, sizeof(T));
   }
   template <typename T> void fill(unsigned reg, std::initializer_list<T> values) {
      unsigned e = 0;
      for (T v : values)
         put<T>(reg, e++, v);
   }
};

inline uint32_t f2u(float f) {
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}
inline float u2f(uint32_t u) {
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// A dword source read through a0.0 (`offset` bytes past it) in one element for every channel,
// after a move of its own that sets a0.0 to `address`, a byte offset in the register file.
inline pav_hw_reg dword_through_a0(pav_eu_codegen *p, unsigned address, int offset = 0)
{
   pav_eu_push_state(p);
   pav_eu_default_exec_size(p, 0);
   pav_eu_default_mask_control(p, 1);
   pav_eu_emit_mov(p, pav_retype(pav_address_reg(0), PAV_TYPE_UW), pav_imm_uw(address));
   pav_eu_pop_state(p);
   pav_hw_reg src = pav_scalar(pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
   src.address_mode = 1;
   src.subnr = 0;
   src.indirect_offset = offset;
   return src;
}

// The generations korva-sim runs, for parameterised tests.
inline const int eu_generations[] = {70, 75, 80};

// GPU memory for batch tests: buffers of dwords at their base addresses, with the read and
// write callbacks the command streamer takes.
struct sim_test_gpu {
   std::map<uint64_t, std::vector<uint32_t>> buffers;
   static bool find(sim_test_gpu *g, uint64_t a, uint32_t n, uint32_t **out) {
      for (auto &[base, dw] : g->buffers) {
         if (a >= base && a + 4ull * n <= base + 4ull * dw.size() && (a - base) % 4 == 0) {
            *out = dw.data() + (a - base) / 4;
            return true;
         }
      }
      return false;
   }
   static bool read(void *user, uint64_t a, uint32_t *out, uint32_t n) {
      uint32_t *p;
      if (!find((sim_test_gpu *)user, a, n, &p))
         return false;
      memcpy(out, p, 4ull * n);
      return true;
   }
   static bool write(void *user, uint64_t a, const uint32_t *in, uint32_t n) {
      uint32_t *p;
      if (!find((sim_test_gpu *)user, a, n, &p))
         return false;
      memcpy(p, in, 4ull * n);
      return true;
   }
   uint32_t *at(uint64_t a) {
      uint32_t *p = nullptr;
      find(this, a, 1, &p);
      return p;
   }
   uint8_t *bytes(uint64_t a) {
      uint32_t *p = nullptr;
      find(this, a & ~3ull, 1, &p);
      return (uint8_t *)p + (a & 3);
   }
   // The buffers as a memory map (as the kernel's execbuffer gives its run), valid while no
   // buffer is added or resized; buffers that overlap an earlier one are left out.
   std::vector<korva_sim_cs_span> spans;
   korva_sim_cs_memory_map map() {
      spans.clear();
      for (auto &[base, dw] : buffers)
         if (spans.empty() || base >= spans.back().end)
            spans.push_back({base, base + 4ull * dw.size(), (uint8_t *)dw.data()});
      return {spans.data(), (uint32_t)spans.size()};
   }
};
