// Kernels assembled with the back end's encoder, dispatched over thread groups on korva-sim's
// execution units against a small GPU memory with a binding table and surface states: untyped
// reads and writes with the buffer's bounds, atomics contended by every lane, shared local
// memory across a barrier, scratch, 64-bit addresses, and the errors that stop a dispatch.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "eu_dispatch_fixture.h"
#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_host_threads.h"

namespace {

struct dispatch_param {
   int verx10;
   uint32_t simd;
};

class eu_dispatch : public ::testing::TestWithParam<dispatch_param> {};

// Each lane of each group writes group * 100 + lane at its global index, and a second kernel
// reads them back and stores them plus one.
TEST_P(eu_dispatch, untyped_writes_and_reads_through_the_binding_table)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   {
      dispatch_bench b(pr.verx10, n);
      b.buffer(1, 0, 4096);
      b.d.groups[0] = 3;
      b.lane_ids(10);
      pav_eu_emit_mul(&b.p, ud(20, n), g0_dw(1), pav_imm_ud(100));
      pav_eu_emit_add(&b.p, ud(12 + n / 8, n), ud(20, n), ud(10, n)); // data
      pav_eu_emit_mul(&b.p, ud(20, n), g0_dw(1), pav_imm_ud(n));
      pav_eu_emit_add(&b.p, ud(12, n), ud(20, n), ud(10, n));
      pav_eu_emit_shl(&b.p, ud(12, n), ud(12, n), pav_imm_ud(2)); // byte offsets, then the data
      untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
      ASSERT_EQ(b.run(), "");
      for (uint32_t g = 0; g < 3; g++)
         for (uint32_t l = 0; l < n; l++)
            EXPECT_EQ(b.dw(4 * (g * n + l)), g * 100 + l) << "group " << g << " lane " << l;

      // Read them back (binding-table entry 1) and write each plus one to entry 2.
      pav_eu_codegen_init(&b.dev.isa, &b.p, b.mem_ctx);
      pav_eu_default_exec_size(&b.p, n == 16 ? 4 : 3);
      b.buffer(2, 0x2000, 4096);
      b.lane_ids(10);
      pav_eu_emit_mul(&b.p, ud(20, n), g0_dw(1), pav_imm_ud(n));
      pav_eu_emit_add(&b.p, ud(12, n), ud(20, n), ud(10, n));
      pav_eu_emit_shl(&b.p, ud(12, n), ud(12, n), pav_imm_ud(2));
      pav_eu_emit_untyped_surface_read(&b.p, ud(30, n), ud(12, n), pav_imm_ud(1), n / 8, 1);
      pav_eu_emit_add(&b.p, ud(12 + n / 8, n), ud(30, n), pav_imm_ud(1));
      untyped_write(&b.p, &b.dev.info, ud(12, n), 2, n);
      ASSERT_EQ(b.run(), "");
      for (uint32_t g = 0; g < 3; g++)
         for (uint32_t l = 0; l < n; l++)
            EXPECT_EQ(b.dw(0x2000 + 4 * (g * n + l)), g * 100 + l + 1) << "group " << g << " lane " << l;
   }
}

// A read of two channels answered into its own address registers reads both channels at the
// addresses the thread sent, not at what the first channel's answer left there.
TEST_P(eu_dispatch, a_read_answered_into_its_own_payload_reads_where_it_was_sent)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 4096);
   b.buffer(2, 0x2000, 4096);
   for (uint32_t i = 0; i < 2 * n; i++)
      b.dw(4 * i) = 1000 + i;
   b.lane_ids(10);
   pav_eu_emit_shl(&b.p, ud(12, n), ud(10, n), pav_imm_ud(3)); // lane l reads words 2l and 2l + 1
   pav_eu_emit_untyped_surface_read(&b.p, ud(12, n), ud(12, n), pav_imm_ud(1), n / 8, 2);
   pav_eu_emit_shl(&b.p, ud(40, n), ud(10, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(40 + n / 8, n), ud(12, n));
   untyped_write(&b.p, &b.dev.info, ud(40, n), 2, n);
   pav_eu_emit_add(&b.p, ud(50, n), ud(40, n), pav_imm_ud(4 * n));
   pav_eu_emit_mov(&b.p, ud(50 + n / 8, n), ud(12 + n / 8, n));
   untyped_write(&b.p, &b.dev.info, ud(50, n), 2, n);
   ASSERT_EQ(b.run(), "");
   for (uint32_t l = 0; l < n; l++) {
      EXPECT_EQ(b.dw(0x2000 + 4 * l), 1000 + 2 * l) << "channel 0 of lane " << l;
      EXPECT_EQ(b.dw(0x2000 + 4 * (n + l)), 1000 + 2 * l + 1) << "channel 1 of lane " << l;
   }
}

// Memory the dispatch rewrites between two reads through binding-table entry 1, by a stateless
// write: the entry (pointing it at entry 2's surface state) or the first dword of its surface
// state (moving the buffer to entry 2's). The second read reads the surface memory names now,
// not the one the first read found (and kept, the memory reached through a memory map as an
// execbuffer's run reaches it). Surface states here are two dwords in memory, the buffer's
// offset from BUFFERS and its size.
struct rewrite_case {
   const char *name;
   uint32_t at;    // the byte rewritten, from the general-state base
   uint32_t value; // what it takes
};
const rewrite_case rewrite_cases[] = {
   {"entry", (uint32_t)(SURFACES - BASE) + 4, 0x1000 + 0x40 * 2},
   {"state", (uint32_t)(SURFACES - BASE) + 0x1000 + 0x40, 0x100},
};

TEST_P(eu_dispatch, surface_memory_written_by_the_dispatch_is_read_again)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   for (const rewrite_case &c : rewrite_cases) {
      dispatch_bench b(pr.verx10, n);
      korva_sim_cs_span span{BASE, BASE + MEM, b.mem.data()};
      korva_sim_cs_memory_map map{&span, 1};
      b.d.map = &map;
      b.d.surface_state_dwords = 2;
      b.d.surface = [](void *user, uint64_t a, ksim_eu_surface *out, std::string *) {
         uint32_t dw[2];
         memcpy(dw, ((dispatch_bench *)user)->at(a), 8);
         *out = ksim_eu_surface{};
         out->type = 4;
         out->base = BUFFERS + dw[0];
         out->width = (dw[1] - 1) & 0x7f;
         out->height = (dw[1] - 1) >> 7;
         return true;
      };
      const uint32_t buffers[3][2] = {{0, 64}, {0x100, 64}, {0x200, 4096}};
      for (uint32_t bti = 1; bti <= 3; bti++) {
         const uint32_t state = 0x1000 + 0x40 * bti;
         memcpy(b.at(SURFACES) + 4 * bti, &state, 4);
         memcpy(b.at(SURFACES) + state, buffers[bti - 1], 8);
      }
      for (uint32_t i = 0; i < 16; i++) {
         b.dw(4 * i) = 111;
         b.dw(0x100 + 4 * i) = 222;
      }
      b.lane_ids(10);
      pav_eu_emit_shl(&b.p, ud(12, n), ud(10, n), pav_imm_ud(2));
      pav_eu_emit_untyped_surface_read(&b.p, ud(30, n), ud(12, n), pav_imm_ud(1), n / 8, 1);
      pav_eu_emit_mov(&b.p, ud(40, n), pav_imm_ud(c.at));
      pav_eu_emit_mov(&b.p, ud(40 + n / 8, n), pav_imm_ud(c.value));
      untyped_write(&b.p, &b.dev.info, ud(40, n), 255, n);
      pav_eu_emit_untyped_surface_read(&b.p, ud(50, n), ud(12, n), pav_imm_ud(1), n / 8, 1);
      pav_eu_emit_mov(&b.p, ud(60, n), ud(12, n));
      pav_eu_emit_mov(&b.p, ud(60 + n / 8, n), ud(30, n));
      untyped_write(&b.p, &b.dev.info, ud(60, n), 3, n);
      pav_eu_emit_add(&b.p, ud(70, n), ud(12, n), pav_imm_ud(4 * n));
      pav_eu_emit_mov(&b.p, ud(70 + n / 8, n), ud(50, n));
      untyped_write(&b.p, &b.dev.info, ud(70, n), 3, n);
      ASSERT_EQ(b.run(), "") << c.name;
      for (uint32_t l = 0; l < n; l++) {
         EXPECT_EQ(b.dw(0x200 + 4 * l), 111u) << c.name << ": the first read of lane " << l;
         EXPECT_EQ(b.dw(0x200 + 4 * (n + l)), 222u) << c.name << ": the second read of lane " << l;
      }
   }
}

// Memory the dispatch rewrites between two sampler messages of one kind through binding-table
// entry 2 and sampler 0, by a stateless write: the entry (pointing it at another surface
// state), the surface state's base, the sampler state (clamping to the edge or to the border),
// the border colour or the texel itself. The second message samples what memory holds then,
// not the surface, state, border or texel the first one found (and kept with the sampling it
// made of them). Lanes sample (-0.5, 0.5) of a 16x1 RGBA8 image, nearest: texel 0 when clamped;
// then (1/32, 0.5), texel 0 within the image (where the second message of sixteen lanes may
// take the path the first one's sampling kept for such lanes). Image 1's texels are red, image
// 2's black. Surface states here are a dword in memory, the image's offset from IMAGES; sampler
// states a dword, 1 for clamping to the border.
struct resample_case {
   const char *name;
   uint32_t border;    // the sampler state's dword at first
   uint32_t at, value; // the dword rewritten, from the general-state base, and what it takes
   float first, second; // the red channel the two messages return
   float inside_first, inside_second; // the same within the image
};
constexpr uint32_t IMAGE_2 = 0x100, BORDER = 0x200, SAMPLER = 0x100;
const resample_case resample_cases[] = {
   {"entry", 0, (uint32_t)(SURFACES - BASE) + 4 * 2, 0x1000 + 0x40 * 4, 1.0f, 0.0f, 1.0f, 0.0f},
   {"surface_state", 0, (uint32_t)(SURFACES - BASE) + 0x1000 + 0x40 * 2, IMAGE_2, 1.0f, 0.0f, 1.0f, 0.0f},
   {"sampler_state", 0, (uint32_t)(DYNAMIC - BASE) + SAMPLER, 1, 1.0f, 0.25f, 1.0f, 1.0f},
   {"border_colour", 1, (uint32_t)(DYNAMIC - BASE) + BORDER, 0x3f400000, 0.25f, 0.75f, 1.0f, 1.0f},
   {"texel", 0, (uint32_t)(IMAGES - BASE), 0xff000000, 1.0f, 0.0f, 1.0f, 0.0f},
};

TEST_P(eu_dispatch, sampler_memory_written_by_the_dispatch_is_read_again)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd, w = n / 8;
   for (const resample_case &c : resample_cases) {
      for (const bool inside : {false, true}) {
         dispatch_bench b(pr.verx10, n);
         korva_sim_cs_span span{BASE, BASE + MEM, b.mem.data()};
         korva_sim_cs_memory_map map{&span, 1};
         b.d.map = &map;
         b.d.surface_state_dwords = b.d.sampler_state_dwords = 1;
         b.d.sampler_state = SAMPLER;
         b.d.surface = [](void *user, uint64_t a, ksim_eu_surface *out, std::string *) {
            auto *bench = (dispatch_bench *)user;
            if (bench->states.count(a)) { // the output buffer's
               *out = bench->states[a];
               return true;
            }
            uint32_t offset;
            memcpy(&offset, bench->at(a), 4);
            *out = ksim_eu_surface{};
            out->type = 1;
            out->format = QSF_FORMAT_R8G8B8A8_UNORM;
            out->base = IMAGES + offset;
            out->width = 15;
            out->pitch = 63;
            return true;
         };
         b.d.sampler = [](void *user, uint64_t a, ksim_eu_sampler *out, std::string *) {
            uint32_t border;
            memcpy(&border, ((dispatch_bench *)user)->at(a), 4);
            *out = ksim_eu_sampler{};
            for (uint32_t &mode : out->address)
               mode = border ? 4 : 2;
            out->border_color = BORDER;
            return true;
         };
         b.buffer(3, 0x200, 4096);
         for (const uint32_t bti : {2u, 4u}) {
            const uint32_t state = 0x1000 + 0x40 * bti, offset = bti == 2 ? 0 : IMAGE_2;
            memcpy(b.at(SURFACES) + 4 * bti, &state, 4);
            memcpy(b.at(SURFACES) + state, &offset, 4);
         }
         for (uint32_t x = 0; x < 16; x++) {
            const uint32_t red = 0xff0000ff, black = 0xff000000;
            memcpy(b.at(IMAGES) + 4 * x, &red, 4);
            memcpy(b.at(IMAGES) + IMAGE_2 + 4 * x, &black, 4);
         }
         const float border[4] = {0.25f, 0, 0, 0};
         memcpy(b.at(DYNAMIC) + BORDER, border, 16);
         memcpy(b.at(DYNAMIC) + SAMPLER, &c.border, 4);
         b.lane_ids(10);
         pav_eu_emit_shl(&b.p, ud(12, n), ud(10, n), pav_imm_ud(2));
         pav_eu_emit_mov(&b.p, pav_retype(ud(40, n), PAV_TYPE_F), pav_imm_f(inside ? 1.0f / 32 : -0.5f));
         pav_eu_emit_mov(&b.p, pav_retype(ud(40 + w, n), PAV_TYPE_F), pav_imm_f(0.5f));
         pav_eu_emit_sampler_message(&b.p, ud(50, n), -1, ud(40, n), 2, 0, 0, 4 * w, 2 * w, false, w, 0);
         pav_eu_emit_mov(&b.p, ud(60, n), pav_imm_ud(c.at));
         pav_eu_emit_mov(&b.p, ud(60 + w, n), pav_imm_ud(c.value));
         untyped_write(&b.p, &b.dev.info, ud(60, n), 255, n);
         pav_eu_emit_sampler_message(&b.p, ud(70, n), -1, ud(40, n), 2, 0, 0, 4 * w, 2 * w, false, w, 0);
         pav_eu_emit_mov(&b.p, ud(80, n), ud(12, n));
         pav_eu_emit_mov(&b.p, ud(80 + w, n), ud(50, n));
         untyped_write(&b.p, &b.dev.info, ud(80, n), 3, n);
         pav_eu_emit_add(&b.p, ud(90, n), ud(12, n), pav_imm_ud(4 * n));
         pav_eu_emit_mov(&b.p, ud(90 + w, n), ud(70, n));
         untyped_write(&b.p, &b.dev.info, ud(90, n), 3, n);
         ASSERT_EQ(b.run(), "") << c.name;
         for (uint32_t l = 0; l < n; l++) {
            float first, second;
            memcpy(&first, &b.dw(0x200 + 4 * l), 4);
            memcpy(&second, &b.dw(0x200 + 4 * (n + l)), 4);
            EXPECT_EQ(first, inside ? c.inside_first : c.first) << c.name << ", inside " << inside
                                                                 << ": the first message of lane " << l;
            EXPECT_EQ(second, inside ? c.inside_second : c.second) << c.name << ", inside " << inside
                                                                   << ": the second message of lane " << l;
         }
      }
   }
}

// A buffer of 12 bytes: lanes past it neither write nor read anything but 0, and the bytes
// after it are untouched; the last thread's lanes past the right execution mask do nothing.
TEST_P(eu_dispatch, surface_bounds_and_the_right_execution_mask)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 12);
   b.buffer(2, 0x1000, 4096);
   for (uint32_t i = 0; i < 32; i++)
      b.dw(4 * i) = 0xeeeeeeee;
   b.d.right_mask = 0x3f;
   b.lane_ids(10);
   pav_eu_emit_shl(&b.p, ud(12, n), ud(10, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(12 + n / 8, n), pav_imm_ud(7));
   untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
   pav_eu_emit_mov(&b.p, ud(30, n), pav_imm_ud(0x55));
   pav_eu_emit_untyped_surface_read(&b.p, ud(30, n), ud(12, n), pav_imm_ud(1), n / 8, 1);
   pav_eu_emit_mov(&b.p, ud(12 + n / 8, n), ud(30, n));
   untyped_write(&b.p, &b.dev.info, ud(12, n), 2, n);
   ASSERT_EQ(b.run(), "");
   for (uint32_t i = 0; i < 8; i++)
      EXPECT_EQ(b.dw(4 * i), i < 3 ? 7u : 0xeeeeeeeeu) << i;
   for (uint32_t i = 0; i < n; i++)
      EXPECT_EQ(b.dw(0x1000 + 4 * i), i < 3 ? 7u : 0u) << i;
}

// A buffer whose state reaches past GPU memory: lanes of consecutive dwords, carried out in
// one access where memory holds them all, do what each lane's own access would where it does
// not: the lanes before the first one past memory write (and read) theirs, and the message
// stops at that lane's address.
TEST_P(eu_dispatch, lanes_that_run_past_memory_stop_at_the_first_lane_outside)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   const uint32_t inside = BASE + MEM - BUFFERS - 16; // four dwords before the end of memory
   for (const bool write : {true, false}) {
      SCOPED_TRACE(write ? "write" : "read");
      dispatch_bench b(pr.verx10, n);
      b.buffer(1, inside, 4096);
      b.buffer(2, 0, 4096);
      for (uint32_t i = 0; i < 4; i++)
         b.dw(inside + 4 * i) = 0x100 + i;
      b.lane_ids(10);
      pav_eu_emit_shl(&b.p, ud(12, n), ud(10, n), pav_imm_ud(2));
      if (write) {
         pav_eu_emit_mov(&b.p, ud(12 + n / 8, n), pav_imm_ud(7));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
      } else {
         pav_eu_emit_untyped_surface_read(&b.p, ud(30, n), ud(12, n), pav_imm_ud(1), n / 8, 1);
      }
      char stop[64];
      snprintf(stop, sizeof stop, "no buffer %s 4 bytes at 0x%llx", write ? "takes" : "holds",
               (unsigned long long)(BASE + MEM));
      const std::string error = b.run();
      EXPECT_NE(error.find(stop), std::string::npos) << error;
      for (uint32_t i = 0; i < 4; i++)
         EXPECT_EQ(b.dw(inside + 4 * i), write ? 7u : 0x100 + i) << i;
   }
}

// Every lane of every thread of every group adds 1 to one dword and gets the value before its
// add: the final count is the number of lanes and the old values are each count once.
TEST_P(eu_dispatch, atomics_contended_by_every_lane)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 64);
   b.buffer(2, 0x1000, 4096);
   b.d.groups[0] = 2;
   b.d.threads = 2;
   b.d.per_thread_regs = 1;
   b.curbe.assign(2 * 8, 0);
   b.curbe[8] = 1; // each thread's index
   b.lane_ids(10);
   pav_eu_emit_mov(&b.p, ud(12, n), pav_imm_ud(8)); // offset 8
   pav_eu_emit_mov(&b.p, ud(12 + n / 8, n), pav_imm_ud(1));
   pav_eu_emit_untyped_atomic(&b.p, ud(40, n), ud(12, n), pav_imm_ud(1), 7 /* add */, 2 * n / 8, true, false);
   // Store each lane's old value at its global index: (group * 2 + thread) * n + lane.
   pav_eu_emit_mul(&b.p, ud(20, n), g0_dw(1), pav_imm_ud(2));
   pav_eu_emit_add(&b.p, ud(20, n), ud(20, n), pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD)));
   pav_eu_emit_mul(&b.p, ud(20, n), ud(20, n), pav_imm_ud(n));
   pav_eu_emit_add(&b.p, ud(20, n), ud(20, n), ud(10, n));
   pav_eu_emit_shl(&b.p, ud(50, n), ud(20, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(50 + n / 8, n), ud(40, n));
   untyped_write(&b.p, &b.dev.info, ud(50, n), 2, n);
   ASSERT_EQ(b.run(), "");
   const uint32_t lanes = 4 * n;
   EXPECT_EQ(b.dw(8), lanes);
   std::set<uint32_t> seen;
   for (uint32_t i = 0; i < lanes; i++)
      seen.insert(b.dw(0x1000 + 4 * i));
   EXPECT_EQ(seen.size(), lanes);
   EXPECT_EQ(*seen.rbegin(), lanes - 1);
}

// Two threads of a group: each lane stores its index in shared local memory, the threads meet
// at the barrier, then each lane reads the slot of the mirrored index (written by the other
// thread) and stores it in the buffer.
TEST_P(eu_dispatch, shared_local_memory_across_a_barrier)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(2, 0, 4096);
   b.d.threads = 2;
   b.d.per_thread_regs = 1;
   b.d.slm_bytes = 4096;
   b.d.barrier = true;
   b.curbe.assign(2 * 8, 0);
   b.curbe[8] = 1;
   b.lane_ids(10);
   const pav_hw_reg thread = pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD));
   pav_eu_emit_mul(&b.p, ud(20, n), thread, pav_imm_ud(n));
   pav_eu_emit_add(&b.p, ud(20, n), ud(20, n), ud(10, n)); // the lane's index in the group
   pav_eu_emit_shl(&b.p, ud(12, n), ud(20, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(12 + n / 8, n), ud(20, n));
   untyped_write(&b.p, &b.dev.info, ud(12, n), 254, n);
   // The barrier: the barrier id from g0.2 in the message, then the wait for the gateway.
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_mov(&b.p, ud(60), pav_imm_ud(0));
   pav_eu_default_exec_size(&b.p, 0);
   pav_eu_emit_and(&b.p, pav_scalar(pav_retype(pav_vec1_grf(60, 8), PAV_TYPE_UD)), g0_dw(2), pav_imm_ud(0x0f000000));
   pav_eu_pop_state(&b.p);
   pav_eu_emit_gateway_barrier(&b.p, ud(60));
   pav_eu_emit_wait_notification(&b.p);
   // Mirrored slot: 2n - 1 - index.
   pav_eu_emit_add(&b.p, ud(22, n), pav_negate(ud(20, n)), pav_imm_ud(2 * n - 1));
   pav_eu_emit_shl(&b.p, ud(14, n), ud(22, n), pav_imm_ud(2));
   pav_eu_emit_untyped_surface_read(&b.p, ud(30, n), ud(14, n), pav_imm_ud(254), n / 8, 1);
   pav_eu_emit_mov(&b.p, ud(12 + n / 8, n), ud(30, n));
   untyped_write(&b.p, &b.dev.info, ud(12, n), 2, n);
   ASSERT_EQ(b.run(), "");
   for (uint32_t i = 0; i < 2 * n; i++)
      EXPECT_EQ(b.dw(4 * i), 2 * n - 1 - i) << i;
}

TEST_P(eu_dispatch, a_barrier_that_not_every_thread_reaches_stops_the_dispatch)
{
   const dispatch_param pr = GetParam();
   dispatch_bench b(pr.verx10, pr.simd);
   b.d.threads = 2;
   b.d.barrier = true;
   b.d.per_thread_regs = 1;
   b.curbe.assign(16, 0);
   b.curbe[8] = 1;
   // Only thread 0 sends the barrier; both wait.
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 0);
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_Z,
                   pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD)), pav_imm_ud(0));
   pav_eu_pop_state(&b.p);
   pav_eu_emit_if(&b.p, pav_eu_get_default_exec_size(&b.p));
   pav_eu_emit_gateway_barrier(&b.p, ud(0));
   pav_eu_emit_endif(&b.p);
   pav_eu_emit_wait_notification(&b.p);
   const std::string error = b.run();
   EXPECT_NE(error.find("never comes"), std::string::npos) << error;
}

TEST_P(eu_dispatch, an_unknown_message_stops_the_dispatch_with_its_descriptor)
{
   const dispatch_param pr = GetParam();
   dispatch_bench b(pr.verx10, pr.simd);
   pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(2), pav_imm_ud(0),
                             1u << 25 | 0x123, false);
   const std::string error = b.run();
   EXPECT_NE(error.find("shared function 6"), std::string::npos) << error;
   EXPECT_NE(error.find("0x2000123"), std::string::npos) << error;
   EXPECT_NE(error.find("thread 0 of group (0, 0, 0)"), std::string::npos) << error;
}

TEST_P(eu_dispatch, a_binding_table_entry_without_surface_state_stops_the_dispatch)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   untyped_write(&b.p, &b.dev.info, ud(12, n), 3, n);
   const std::string error = b.run();
   EXPECT_NE(error.find("binding-table entry 3"), std::string::npos) << error;
}

// Scratch: a register written to the thread's scratch space comes back (scratch block messages).
TEST_P(eu_dispatch, scratch_block_write_and_read)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(2, 0, 4096);
   b.d.scratch_base = 0x30000;
   b.d.scratch_per_thread = 1024;
   b.lane_ids(10);
   pav_eu_emit_add(&b.p, ud(41, n), ud(10, n), pav_imm_ud(500));
   // Write g41 (and g42) at register offset 2 of the scratch space, read it back into g30.
   const unsigned regs = n / 8;
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_mov(&b.p, ud(40), ud(0));
   const uint32_t size = b.dev.info.ver >= 8 ? (regs == 2 ? 1u : 0u) : regs - 1;
   const uint32_t write_desc = (1 + regs) << 25 | 1u << 19 | 1u << 18 | 1u << 17 | size << 12 | 2;
   pav_eu_emit_send_indirect(&b.p, PAV_SFID_DATAPORT_DATA, pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(40),
                             pav_imm_ud(0), write_desc, false);
   pav_eu_pop_state(&b.p);
   pav_eu_emit_scratch_block_read(&b.p, ud(30, n), regs, 64);
   pav_eu_emit_shl(&b.p, ud(12, n), ud(10, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(12 + regs, n), ud(30, n));
   untyped_write(&b.p, &b.dev.info, ud(12, n), 2, n);
   ASSERT_EQ(b.run(), "");
   for (uint32_t l = 0; l < n; l++)
      EXPECT_EQ(b.dw(4 * l), 500 + l) << l;
   EXPECT_EQ(*(uint32_t *)(b.mem.data() + 0x30000 + 64), 500u); // in the scratch space
}

// Spills under control flow: the OWord block write and the scratch block write of a register
// store the dwords of the channels enabled (dword n of the data is channel n's), so that what a
// disabled channel left in scratch memory stays. Here the lanes of odd ids are parked by an IF;
// the even ones write their ids + 500 over a space filled before.
TEST_P(eu_dispatch, scratch_block_writes_store_the_enabled_channels_alone)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd, regs = n / 8;
   for (const bool oword : {true, false}) {
      SCOPED_TRACE(oword ? "OWord block write" : "scratch block write");
      dispatch_bench b(pr.verx10, n);
      b.d.scratch_base = 0x30000;
      b.d.scratch_per_thread = 1024;
      for (uint32_t i = 0; i < 256; i++)
         *(uint32_t *)b.at(BASE + 0x30000 + 4 * i) = 0xdd000000u + i;
      b.lane_ids(10);
      pav_eu_emit_and(&b.p, ud(20, n), ud(10, n), pav_imm_ud(1));
      pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_Z, ud(20, n), pav_imm_ud(0));
      pav_eu_emit_if(&b.p, pav_eu_get_default_exec_size(&b.p));
      pav_eu_emit_add(&b.p, ud(41, n), ud(10, n), pav_imm_ud(500));
      if (oword) {
         pav_eu_emit_scratch_write(&b.p, ud(40), regs, 64);
      } else {
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 3);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_mov(&b.p, ud(40), ud(0));
         pav_eu_pop_state(&b.p);
         pav_eu_emit_scratch_block_write_at(&b.p, ud(40), regs, 64);
      }
      pav_eu_emit_endif(&b.p);
      ASSERT_EQ(b.run(), "");
      for (uint32_t l = 0; l < n; l++)
         EXPECT_EQ(*(uint32_t *)b.at(BASE + 0x30000 + 64 + 4 * l), l % 2 ? 0xdd000000u + 16 + l : 500 + l) << l;
      // Nothing past the block.
      EXPECT_EQ(*(uint32_t *)b.at(BASE + 0x30000 + 64 + 4 * n), 0xdd000000u + 16 + n);
   }
}

// SIMD16 untyped messages whose lengths fall short of their lanes: the lanes the payload and
// the response registers hold are carried out, and the first lane past them stops the dispatch
// with what it ran past. A payload whose first register lies past r127 holds no register.
TEST(eu_dispatch_lengths, untyped_lanes_past_the_payload_or_the_response_stop_there)
{
   struct length_case {
      const char *name;
      bool write;
      uint32_t mlen, rlen;
      const char *error;
      uint32_t payload = 12; // the payload's first register
   };
   static const length_case cases[] = {
      {"write without the upper lanes' data", true, 3, 0, "past its 3 payload registers"},
      {"read without the upper lanes' addresses", false, 1, 2, "past its 1 payload registers"},
      {"read without the upper lanes' response", false, 2, 1, "runs past its 1 registers"},
      {"write whose payload starts past r127", true, 4, 0, "past its 4 payload registers", 250},
      {"read whose payload starts past r127", false, 2, 2, "past its 2 payload registers", 255},
   };
   for (int verx10 : eu_generations)
      for (const length_case &c : cases) {
         SCOPED_TRACE(std::to_string(verx10) + " " + c.name);
         dispatch_bench b(verx10, 16);
         b.buffer(1, 0, 4096);
         for (uint32_t i = 0; i < 16; i++)
            b.dw(4 * i) = 1000 + i;
         b.lane_ids(10);
         pav_eu_emit_shl(&b.p, ud(12, 16), ud(10, 16), pav_imm_ud(2));
         pav_eu_emit_add(&b.p, ud(14, 16), ud(10, 16), pav_imm_ud(500));
         const bool dp1 = verx10 >= 75;
         const uint32_t type = c.write ? (dp1 ? 9 : 13) : (dp1 ? 1 : 5);
         const uint32_t desc = c.mlen << 25 | c.rlen << 20 | type << 14 | (0xe | 1u << 4) << 8 | 1;
         pav_eu_emit_send_indirect(&b.p, dp1 ? PAV_SFID_DATAPORT1 : PAV_SFID_DATAPORT_DATA,
                                   c.write ? pav_retype(pav_null_reg(), PAV_TYPE_UW) : ud(30, 16), ud(12, 16),
                                   pav_imm_ud(0), desc, false);
         pav_insn_set(&b.dev.info, &b.p.store[b.p.nr_insn - 1], PAV_F_SRC0_REG_NR, c.payload);
         const std::string error = b.run();
         EXPECT_NE(error.find(c.error), std::string::npos) << error;
         for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(b.dw(4 * i), c.write && i < 8 && c.payload < 128 ? 500 + i : 1000 + i) << "lane " << i;
      }
}

// A thread's storage is reused from one thread to the next on a host thread: a register no
// instruction of the kernel wrote reads 0 however it is read (a move's region, a message's
// payload, an indirect source, the accumulator as a source or through mac, past the registers a
// read's response writes), whatever the threads of another kernel left there, the thread before
// of the same kernel wrote there later (by a move or a message's response), or the constants of
// another dispatch's threads held.
TEST_P(eu_dispatch, registers_never_written_read_zero_after_other_threads)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd, regs = n / 8;
   ksim_set_host_threads(1); // every group on this host thread's storage
   dispatch_bench b(pr.verx10, n);
   b.d.groups[0] = 2;
   // The first kernel fills g30 to g61 and the accumulator with ones.
   const pav_hw_reg acc = pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_UD);
   for (unsigned r = 30; r < 62; r += regs)
      pav_eu_emit_mov(&b.p, ud(r, n), pav_imm_ud(UINT32_MAX));
   pav_eu_emit_mov(&b.p, acc, pav_imm_ud(UINT32_MAX));
   ASSERT_EQ(b.run(), "");

   // The indirect form last: its kernel cannot name what it reads, and zeroes the whole thread.
   for (const char *form : {"region", "payload", "accumulator", "mac", "written after", "response after",
                            "response past its channels", "constants", "indirect"}) {
      SCOPED_TRACE(form);
      pav_eu_codegen_init(&b.dev.isa, &b.p, b.mem_ctx);
      pav_eu_default_exec_size(&b.p, n == 16 ? 4 : 3);
      b.buffer(1, 0, 4096);
      memset(&b.dw(0), 0xab, 2 * 4 * n);
      // The accumulator is read first, before the multiplication below writes it.
      if (!strcmp(form, "accumulator"))
         pav_eu_emit_mov(&b.p, ud(40, n), acc);
      else if (!strcmp(form, "mac")) // the accumulator plus 0 times 0
         pav_eu_emit_mac(&b.p, ud(40, n), ud(56, n), pav_imm_ud(0));
      b.lane_ids(10);
      pav_eu_emit_mul(&b.p, ud(20, n), g0_dw(1), pav_imm_ud(n));
      pav_eu_emit_add(&b.p, ud(12, n), ud(20, n), ud(10, n));
      pav_eu_emit_shl(&b.p, ud(12, n), ud(12, n), pav_imm_ud(2));
      if (!strcmp(form, "region")) {
         pav_eu_emit_mov(&b.p, ud(12 + regs, n), ud(30, n));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
      } else if (!strcmp(form, "payload")) {
         pav_eu_emit_mov(&b.p, ud(40, n), ud(12, n)); // the data after it never written
         untyped_write(&b.p, &b.dev.info, ud(40, n), 1, n);
      } else if (!strcmp(form, "indirect")) {
         pav_eu_emit_mov(&b.p, ud(12 + regs, n), dword_through_a0(&b.p, 55 * 32 + 4));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
      } else if (!strcmp(form, "written after") || !strcmp(form, "response after")) {
         // g40 is stored, then written: by a move, or by a read of the next group's lanes, which
         // still hold 0xab when the first group reads them.
         pav_eu_emit_mov(&b.p, ud(12 + regs, n), ud(40, n));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
         if (!strcmp(form, "written after")) {
            pav_eu_emit_mov(&b.p, ud(40, n), pav_imm_ud(UINT32_MAX));
         } else {
            pav_eu_emit_add(&b.p, ud(24, n), ud(12, n), pav_imm_ud(4 * n));
            pav_eu_emit_untyped_surface_read(&b.p, ud(40, n), ud(24, n), pav_imm_ud(1), regs, 1);
         }
      } else if (!strcmp(form, "response past its channels")) {
         // A read of red alone into g38 whose response length is that of two channels: the
         // registers after red's are never written.
         const bool g70 = b.dev.info.verx10 == 70;
         const uint32_t desc = regs << 25 | 2 * regs << 20 | (g70 ? 5u : 1u) << 14 | (0xeu | (n == 16 ? 1u : 2u) << 4) << 8 | 1;
         pav_eu_emit_send_indirect(&b.p, g70 ? PAV_SFID_DATAPORT_DATA : PAV_SFID_DATAPORT1,
                                   pav_retype(ud(38, n), PAV_TYPE_UW), ud(12, n), pav_imm_ud(0), desc, false);
         pav_eu_emit_mov(&b.p, ud(12 + regs, n), ud(38 + regs, n));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
      } else if (!strcmp(form, "constants")) {
         // Run once with four registers of constants (all ones) in g1 to g4, then without.
         pav_eu_emit_mov(&b.p, ud(12 + regs, n), ud(3, n));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
         b.curbe.assign(4 * 8, UINT32_MAX);
         b.d.cross_thread_regs = 4;
         ASSERT_EQ(b.run(), "");
         for (uint32_t i = 0; i < 2 * n; i++)
            ASSERT_EQ(b.dw(4 * i), UINT32_MAX) << "lane " << i % n << " of group " << i / n;
         b.d.cross_thread_regs = 0;
         uint64_t cycles;
         std::string error;
         ASSERT_TRUE(ksim_eu_dispatch_run(b.d, &cycles, &error)) << error;
         for (uint32_t i = 0; i < 2 * n; i++)
            EXPECT_EQ(b.dw(4 * i), 0u) << "lane " << i % n << " of group " << i / n;
         continue;
      } else {
         pav_eu_emit_mov(&b.p, ud(12 + regs, n), ud(40, n));
         untyped_write(&b.p, &b.dev.info, ud(12, n), 1, n);
      }
      ASSERT_EQ(b.run(), "");
      for (uint32_t i = 0; i < 2 * n; i++)
         EXPECT_EQ(b.dw(4 * i), 0u) << "lane " << i % n << " of group " << i / n;
   }
   ksim_set_host_threads(0);
}

// Groups of one thread run one after another on a host thread's storage: each thread's header
// (its group ids among its other dwords) and constants are its own, whether the kernel leaves
// its payload's registers alone or writes one of them (a header dword, a cross-thread or a
// per-thread constant) after storing them, over a walk that starts past group (0, 0, 0) and
// wraps in X and in Y (long enough that a host thread takes runs of several groups).
TEST_P(eu_dispatch, each_group_of_one_thread_reads_its_own_payload)
{
   const dispatch_param pr = GetParam();
   const uint32_t n = pr.simd;
   const uint32_t start[3] = {2, 1, 3}, count[3] = {3, 6, 4};
   struct written_case {
      const char *name;
      int reg, dw; // the payload dword the kernel writes at its end (reg -1: none)
   };
   static const written_case cases[] = {
      {"left alone", -1, 0}, {"header", 0, 2}, {"cross-thread constant", 1, 0}, {"per-thread constant", 2, 5}};
   ksim_set_host_threads(1); // every group on this host thread's storage, one after another
   for (const written_case &c : cases) {
      SCOPED_TRACE(c.name);
      dispatch_bench b(pr.verx10, n);
      b.buffer(1, 0, 0x1e000);
      for (uint32_t a = 0; a < 3; a++) {
         b.d.group_start[a] = start[a];
         b.d.groups[a] = count[a];
      }
      b.d.sampler_state = 0x40;
      b.d.cross_thread_regs = 1;
      b.d.per_thread_regs = 1;
      for (uint32_t i = 0; i < 16; i++)
         b.curbe.push_back(100 + i);
      // Lane l of group (x, y, z) stores dword l % 8 of payload register r + l / 8 at
      // r 0xa000 + ((x 8 + y) 8 + z) 4 n + 4 l, for r 0 to 2.
      b.lane_ids(10);
      pav_eu_emit_mul(&b.p, ud(20, n), g0_dw(1), pav_imm_ud(8));
      pav_eu_emit_add(&b.p, ud(20, n), ud(20, n), g0_dw(6));
      pav_eu_emit_mul(&b.p, ud(20, n), ud(20, n), pav_imm_ud(8));
      pav_eu_emit_add(&b.p, ud(20, n), ud(20, n), g0_dw(7));
      pav_eu_emit_mul(&b.p, ud(20, n), ud(20, n), pav_imm_ud(n));
      pav_eu_emit_add(&b.p, ud(20, n), ud(20, n), ud(10, n));
      pav_eu_emit_shl(&b.p, ud(20, n), ud(20, n), pav_imm_ud(2));
      for (unsigned r = 0; r < 3; r++) {
         const unsigned msg = 30 + 8 * r;
         pav_eu_emit_add(&b.p, ud(msg, n), ud(20, n), pav_imm_ud(0xa000 * r));
         pav_eu_emit_mov(&b.p, ud(msg + n / 8, n), ud(r, n));
         untyped_write(&b.p, &b.dev.info, ud(msg, n), 1, n);
      }
      if (c.reg >= 0) {
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 0);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(c.reg, 4 * c.dw), PAV_TYPE_UD)),
                         pav_imm_ud(0xdead));
         pav_eu_pop_state(&b.p);
      }
      ASSERT_EQ(b.run(), "");
      for (uint32_t z = start[2]; z < start[2] + count[2]; z++)
         for (uint32_t y = start[1]; y < start[1] + count[1]; y++)
            for (uint32_t x = start[0]; x < start[0] + count[0]; x++) {
               const uint32_t header[8] = {0, x, 0, 0x40, 0, 0, y, z};
               for (uint32_t r = 0; r < 3; r++)
                  for (uint32_t l = 0; l < n; l++) {
                     const uint32_t reg = r + l / 8, dw = l % 8;
                     const uint32_t want = reg == 0 ? header[dw] : reg <= 2 ? 100 + 8 * (reg - 1) + dw : 0;
                     ASSERT_EQ(b.dw(0xa000 * r + (((x * 8 + y) * 8 + z) * n + l) * 4), want)
                        << "group (" << x << ", " << y << ", " << z << ") register " << reg << " dword " << dw;
                  }
            }
   }
   ksim_set_host_threads(0);
}

std::vector<dispatch_param> params()
{
   std::vector<dispatch_param> out;
   for (int g : eu_generations)
      for (uint32_t s : {8u, 16u})
         out.push_back({g, s});
   return out;
}

INSTANTIATE_TEST_SUITE_P(gens, eu_dispatch, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<dispatch_param> &i) {
                            return "gen" + std::to_string(i.param.verx10) + "_simd" + std::to_string(i.param.simd);
                         });

// Generation 8's 64-bit addresses: an A64 untyped write of each lane's id at its address.
TEST(eu_dispatch_a64, untyped_write_by_64_bit_address)
{
   dispatch_bench b(80, 8);
   b.lane_ids(10);
   // Addresses BUFFERS + 4 * lane as qwords in g12-g13, the data in g14.
   pav_eu_emit_shl(&b.p, ud(20), ud(10), pav_imm_ud(2));
   pav_eu_emit_add(&b.p, ud(20), ud(20), pav_imm_ud((uint32_t)BUFFERS));
   pav_hw_reg lo = pav_stride(pav_retype(pav_vec8_grf(12, 0), PAV_TYPE_UD), PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1);
   lo.hstride = PAV_HSTRIDE_2;
   pav_hw_reg hi = lo;
   hi.subnr = 4;
   pav_eu_emit_mov(&b.p, lo, ud(20));
   pav_eu_emit_mov(&b.p, hi, pav_imm_ud(0));
   pav_eu_emit_add(&b.p, ud(14), ud(10), pav_imm_ud(77));
   const uint32_t desc = 3u << 25 | 25u << 14 | (0xe | 0x20) << 8 | 0xfd;
   pav_eu_emit_send_indirect(&b.p, PAV_SFID_DATAPORT1, pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(12), pav_imm_ud(0),
                             desc, false);
   ASSERT_EQ(b.run(), "");
   for (uint32_t l = 0; l < 8; l++)
      EXPECT_EQ(b.dw(4 * l), 77 + l) << l;
}

// The dwords kept of a state against memory, for the state sizes of the generations (compared
// in one piece) and others: a change in any one of them is seen, and none past them counts.
TEST(eu_kept_states, a_change_in_any_kept_dword_is_seen)
{
   for (const uint32_t n : {1u, 3u, 4u, 8u, 12u, 16u, 20u, 31u}) {
      ksim::eu::kept_state_dwords k;
      uint32_t memory[ksim::eu::kept_state_dwords::MAX_DWORDS];
      for (uint32_t i = 0; i < ksim::eu::kept_state_dwords::MAX_DWORDS; i++)
         memory[i] = k.dw[i] = 0x01010101u * i;
      k.host = (const uint8_t *)memory;
      EXPECT_TRUE(k.holds(n)) << n;
      for (uint32_t i = 0; i < n; i++) {
         memory[i] ^= 1u << (7 * i % 32);
         EXPECT_FALSE(k.holds(n)) << n << " dwords, dword " << i << " changed";
         memory[i] ^= 1u << (7 * i % 32);
      }
      memory[n] ^= 1;
      EXPECT_TRUE(k.holds(n)) << n << " dwords, the dword after them changed";
   }
}

TEST(eu_dispatch_limits, a_dispatch_past_its_cycle_limit_stops)
{
   dispatch_bench b(80, 8);
   b.d.cycle_limit = 500;
   pav_eu_emit_do(&b.p, 3);
   pav_eu_emit_add(&b.p, ud(4), ud(4), pav_imm_ud(1));
   pav_eu_emit_while(&b.p);
   const std::string error = b.run();
   EXPECT_NE(error.find("cycle limit of 500"), std::string::npos) << error;
}

} // namespace
