// Subgroup-operation expansion: the building blocks' values at chosen invocations, and every
// subgroup intrinsic expanded under the back end's option sets (and sets that turn on every
// rule) compared with the unexpanded operation in the interpreter, over subgroups of 8, 16 and
// 32 invocations, two subgroups a run, with random inputs and random active invocations.
#include <functional>
#include <unordered_set>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/lower/nir_subgroup_expand.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "interp.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace fa = nir_subgroup_flags_a;
namespace fb = nir_subgroup_flags_b;
namespace fc = nir_subgroup_flags_c;
namespace fd = nir_subgroup_flags_d;

namespace {

// Inputs of the test shaders, by base.
enum : uint32_t {
   // Also the source of the random conditions: boolean() and mostly_true() test its low byte, so a
   // case that reads both gets a condition tied to the value in the same invocation.
   in_u32 = 0,  // one 32-bit value
   in_vec4 = 1, // four 32-bit values
   in_u8v4 = 2, // four 8-bit values
   in_u16v3 = 3,
   in_u64 = 4,
   in_index = 5, // a second 32-bit value (indices, deltas)
   // Read only by build_shader in its masked form. No case uses it for data, so which invocations
   // run does not depend on the values being moved or reduced.
   in_mask = 9,  // decides which invocations run the operation
};

// Builds test shaders. Instructions built as helpers (the choice of an active invocation to
// read, validity selects) are kept out of the expansion by the pass's filter, so that they
// run in the interpreter as they are.
struct sg_build {
   nir_build_ctx b;
   // Receives the instructions made by helper(). It is null while the unexpanded shader is built,
   // because no pass runs on that one and nothing needs to be recorded.
   std::unordered_set<const nir_insn *> *helpers = nullptr;
   // Base of the next output. It counts up per call, so a case with several results, such as the
   // three bit extracts from one ballot value, writes them to bases 0, 1 and 2 instead of
   // overwriting one.
   unsigned outputs = 0;

   // Emits a new read on each call; two calls with the same base give two instructions that see
   // the same data. The component count must not exceed what run_config lays out for that base,
   // for example 3 for in_u16v3.
   nir_value *input(uint32_t base, unsigned n = 1, unsigned bits = 32)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_divergent_input);
      in->num_components = (uint8_t)n;
      nir_intrinsic_set_base(in, base);
      nir_value_setup(&in->insn, &in->def, n, bits);
      nir_builder_emit_instr(&b, &in->insn);
      return &in->def;
   }
   void output(nir_value *v)
   {
      // A 1-bit result is written as a 32-bit 0 or 1, so boolean operations are compared through
      // the same kind of output as integers.
      if (v->bit_size == 1)
         v = nir_builder_alu_1src(&b, nir_op_b2i32, v);
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      out->num_components = v->num_components;
      out->src[0].value = v;
      nir_intrinsic_set_base(out, outputs++);
      nir_builder_emit_instr(&b, &out->insn);
   }
   nir_value *imm(uint64_t v, unsigned bits = 32) { return nir_builder_imm_int(&b, v, bits); }
   nir_value *alu2(uint32_t op, nir_value *x, nir_value *y) { return nir_builder_alu_2src(&b, op, x, y); }
   // Returns the instruction rather than its value, for cases that must still set an index on it,
   // such as the reduction operation or the cluster size. Cases with nothing more to set use
   // val().
   nir_intrinsic_insn *op(uint32_t id, nir_value *s0, nir_value *s1, unsigned n, unsigned bits)
   {
      return nir_subgroup_build_intrinsic(&b, id, s0, s1, n, bits);
   }
   nir_value *val(uint32_t id, nir_value *s0, nir_value *s1, unsigned n, unsigned bits)
   {
      return &op(id, s0, s1, n, bits)->def;
   }
   // Same as val(), but the instruction's address goes into the helper set, where not_a_helper
   // finds it and keeps the pass away. Use it for scaffolding only: an operation under test built
   // this way would be compared with itself.
   nir_value *helper(uint32_t id, nir_value *s0, nir_value *s1, unsigned n, unsigned bits)
   {
      nir_intrinsic_insn *in = op(id, s0, s1, n, bits);
      if (helpers)
         helpers->insert(&in->insn);
      return &in->def;
   }
   // Holds for low bytes 0 to 0x8f, 144 of 256 values or about 56%. With uniform bytes all of 8
   // invocations agree on true only about 1% of the time, so vote_all over it is nearly always
   // false.
   nir_value *boolean() { return alu2(nir_op_ult, nir_build_iand_imm(&b, input(in_u32), 0xff), imm(0x90)); }
   // Holds for 248 of 256 low bytes, about 97%. With uniform bytes vote_all is then true in
   // roughly 78% of full subgroups of 8 and 36% of those of 32, so both answers turn up in the
   // runs.
   nir_value *mostly_true() { return alu2(nir_op_ult, nir_build_iand_imm(&b, input(in_u32), 0xff), imm(0xf8)); }
   // A random invocation among those running (the lowest at or above a random one, else the
   // highest), as a helper.
   nir_value *active_lane()
   {
      // The ballot is a single 32-bit value, so this works for subgroups of up to 32 invocations,
      // the largest size the suite runs.
      nir_value *active = helper(nir_intrinsic_ballot, imm(1, 1), nullptr, 1, 32);
      nir_value *size = helper(nir_intrinsic_load_subgroup_size, nullptr, nullptr, 1, 32);
      // The mask size - 1 works as a remainder only for powers of two. It keeps start at 31 or
      // less, so the shift on the next line stays within 32 bits.
      nir_value *start = alu2(nir_op_iand, input(in_index), alu2(nir_op_isub, size, imm(1)));
      nir_value *above = alu2(nir_op_iand, active, alu2(nir_op_ishl, imm(~0u), start));
      nir_value *low = helper(nir_intrinsic_ballot_find_lsb, above, nullptr, 1, 32);
      nir_value *high = helper(nir_intrinsic_ballot_find_msb, active, nullptr, 1, 32);
      // With active = 0b00100110 and start = 3, above is 0b00100000 and the lowest set bit gives
      // 5. With start = 6, above is 0, where there is no lowest bit to find, so the highest active
      // invocation, again 5, is taken.
      return nir_builder_alu_3src(&b, nir_op_bcsel, alu2(nir_op_ieq, above, imm(0)), high, low);
   }
   nir_value *invocation() { return helper(nir_intrinsic_load_subgroup_invocation, nullptr, nullptr, 1, 32); }
   // Being a helper, this read stays in the shader even when the option set fixes the subgroup
   // size; only the load_subgroup_size case builds one that the pass may turn into a constant.
   nir_value *subgroup_size() { return helper(nir_intrinsic_load_subgroup_size, nullptr, nullptr, 1, 32); }
   // v where the condition holds, else 0.
   nir_value *where(nir_value *cond, nir_value *v)
   {
      // Sixteen zero slots are enough for the widest vector, so one array serves v of any
      // component count and bit size.
      nir_const_slot zeros[16] = {};
      return nir_builder_alu_3src(&b, nir_op_bcsel, cond, v, nir_builder_const(&b, v->num_components, v->bit_size, zeros));
   }
};

struct sg_case {
   // Many cases share a name, such as "reduce or scan". The index in the failure trace tells them
   // apart, and it is also the number SUBGROUP_EXPAND_DUMP takes.
   const char *name;
   // Every invocation must run the operation (it reads invocations chosen without looking).
   bool all_active;
   // Runs once for the unexpanded shader and again for each rebuild, and must emit the same code
   // each time or the two shaders differ before the pass has run. It runs after the loops that
   // made the case have ended, so lambdas capture their loop variables by value.
   std::function<void(sg_build &)> build;
};

// Picks the input base that holds data of this shape. The order matters: 1-bit and 4 x 32-bit are
// taken out first, and what reaches the last line reads in_u32, which has one component per
// invocation, so a 32-bit shape must have n of 1 or 4.
nir_value *typed_input(sg_build &s, unsigned n, unsigned bits)
{
   if (bits == 1)
      return s.boolean();
   if (n == 4 && bits == 32)
      return s.input(in_vec4, 4, 32);
   if (bits == 8)
      return s.input(in_u8v4, n, 8);
   if (bits == 16)
      return s.input(in_u16v3, n, 16);
   if (bits == 64)
      return s.input(in_u64, n, 64);
   return s.input(in_u32, n, 32);
}

// Data moves of each shape: 32-bit, a vector, packed 8-bit and 16-bit vectors, 64-bit and 1-bit.
struct shape {
   unsigned n, bits;
};
const shape move_shapes[] = {{1, 32}, {4, 32}, {3, 8}, {3, 16}, {1, 64}, {1, 1}};

void add_moves(std::vector<sg_case> &cases)
{
   for (shape sh : move_shapes) {
      cases.push_back({"shuffle active lane", false, [sh](sg_build &s) {
                          nir_value *x = typed_input(s, sh.n, sh.bits);
                          s.output(s.val(nir_intrinsic_shuffle, x, s.active_lane(), sh.n, sh.bits));
                       }});
      cases.push_back({"read_invocation active lane", false, [sh](sg_build &s) {
                          // The index of read_invocation is the same in every invocation.
                          nir_value *x = typed_input(s, sh.n, sh.bits);
                          // active_lane() may differ between invocations; reading the first
                          // invocation's choice gives all of them one index. The chosen invocation
                          // is active, so the read is defined in masked runs too.
                          nir_value *i = s.helper(nir_intrinsic_read_first_invocation, s.active_lane(), nullptr, 1, 32);
                          s.output(s.val(nir_intrinsic_read_invocation, x, i, sh.n, sh.bits));
                       }});
      cases.push_back({"read_first_invocation", false, [sh](sg_build &s) {
                          nir_value *x = typed_input(s, sh.n, sh.bits);
                          s.output(s.val(nir_intrinsic_read_first_invocation, x, nullptr, sh.n, sh.bits));
                       }});
      cases.push_back({"shuffle any lane", true, [sh](sg_build &s) {
                          nir_value *x = typed_input(s, sh.n, sh.bits);
                          // Any index from 0 to size - 1 can come out, with no look at which
                          // invocations are active, which is why this case runs only with all of
                          // them active.
                          nir_value *j = s.alu2(nir_op_iand, s.input(in_index), s.alu2(nir_op_isub, s.subgroup_size(), s.imm(1)));
                          s.output(s.val(nir_intrinsic_shuffle, x, j, sh.n, sh.bits));
                       }});
      // 1 swaps neighbours inside a quad, while 6 crosses quads: invocation 3 reads 3 ^ 6 = 5.
      // Both are below 8, so the partner stays inside even the smallest subgroup.
      for (unsigned k : {1u, 6u}) {
         cases.push_back({"shuffle_xor constant", true, [sh, k](sg_build &s) {
                             nir_value *x = typed_input(s, sh.n, sh.bits);
                             s.output(s.val(nir_intrinsic_shuffle_xor, x, s.imm(k), sh.n, sh.bits));
                          }});
      }
      cases.push_back({"shuffle_xor dynamic", true, [sh](sg_build &s) {
                          nir_value *x = typed_input(s, sh.n, sh.bits);
                          // Each invocation has its own delta, from 0 to 7. More bits would let
                          // invocation ^ delta leave a subgroup of 8.
                          s.output(s.val(nir_intrinsic_shuffle_xor, x, nir_build_iand_imm(&s.b, s.input(in_index), 7), sh.n, sh.bits));
                       }});
      for (bool up : {true, false}) {
         for (bool constant : {true, false}) {
            cases.push_back({up ? "shuffle_up" : "shuffle_down", true, [sh, up, constant](sg_build &s) {
                                nir_value *x = typed_input(s, sh.n, sh.bits);
                                nir_value *d = constant ? s.imm(3) : nir_build_iand_imm(&s.b, s.input(in_index), 7);
                                nir_value *r = s.val(up ? nir_intrinsic_shuffle_up : nir_intrinsic_shuffle_down, x, d, sh.n, sh.bits);
                                // Invocations that read past either end get some value.
                                nir_value *inv = s.invocation();
                                // Up reads inv - d and down reads inv + d. With d = 3 and 8
                                // invocations, up is compared in 3 to 7 and down in 0 to 4; the
                                // others output 0 in both shaders, since what they read is
                                // undefined and could differ without a mistake in the pass.
                                nir_value *ok = up ? s.alu2(nir_op_uge, inv, d)
                                                   : s.alu2(nir_op_ult, s.alu2(nir_op_iadd, inv, d), s.subgroup_size());
                                s.output(s.where(ok, r->bit_size == 1 ? nir_builder_alu_1src(&s.b, nir_op_b2i32, r) : r));
                             }});
         }
      }
      // Cluster size 0 means the whole subgroup. The delta of 5 is larger than a cluster of 4 and
      // has to wrap there: invocation 0 reads 1. In a cluster of 8, invocation 4 reads (4 + 5) & 7
      // = 1.
      for (unsigned cluster : {0u, 4u, 8u}) {
         cases.push_back({"rotate", true, [sh, cluster](sg_build &s) {
                             nir_value *x = typed_input(s, sh.n, sh.bits);
                             nir_intrinsic_insn *r = s.op(nir_intrinsic_rotate, x, s.imm(5), sh.n, sh.bits);
                             nir_intrinsic_set_cluster_size(r, (int32_t)cluster);
                             s.output(&r->def);
                          }});
      }
      cases.push_back({"quad_broadcast constant", true, [sh](sg_build &s) {
                          // Index 2 counts within the reader's own quad, so invocations 4 to 7 all
                          // read invocation 6.
                          s.output(s.val(nir_intrinsic_quad_broadcast, typed_input(s, sh.n, sh.bits), s.imm(2), sh.n, sh.bits));
                       }});
      cases.push_back({"quad_broadcast dynamic", true, [sh](sg_build &s) {
                          // The index stays in 0 to 3, the positions of a quad, but may differ
                          // between invocations of the same quad, so an expansion cannot take one
                          // invocation's index for all four.
                          nir_value *i = nir_build_iand_imm(&s.b, s.input(in_index), 3);
                          s.output(s.val(nir_intrinsic_quad_broadcast, typed_input(s, sh.n, sh.bits), i, sh.n, sh.bits));
                       }});
      for (uint32_t id : {nir_intrinsic_quad_swap_horizontal, nir_intrinsic_quad_swap_vertical, nir_intrinsic_quad_swap_diagonal}) {
         cases.push_back({"quad swap", true, [sh, id](sg_build &s) {
                             s.output(s.val(id, typed_input(s, sh.n, sh.bits), nullptr, sh.n, sh.bits));
                          }});
      }
      if (sh.bits != 1) {
         cases.push_back({"masked_swizzle_amd", true, [sh](sg_build &s) {
                             nir_intrinsic_insn *r = s.op(nir_intrinsic_masked_swizzle_amd, typed_input(s, sh.n, sh.bits), nullptr, sh.n, sh.bits);
                             // The invocation number is first ANDed with 0x1b and the result then
                             // XORed with 5: invocation 6 gives 6 & 0x1b = 2, then 2 ^ 5 = 7. For
                             // the sizes run here the result stays below the subgroup size.
                             nir_intrinsic_set_swizzle_mask(r, 5 << 10 | 0x1b); // lanes ^ 5 & 0x1b
                             s.output(&r->def);
                          }});
      }
   }
   for (uint32_t id : {nir_intrinsic_shuffle_down_korva, nir_intrinsic_shuffle_up_korva}) {
      cases.push_back({"korva shuffle", true, [id](sg_build &s) {
                          nir_value *x = s.input(in_u32), *y = s.input(in_vec4, 4, 32);
                          nir_value *d = s.alu2(nir_op_iand, s.input(in_index), s.alu2(nir_op_isub, s.subgroup_size(), s.imm(1)));
                          // Allocated by hand because op() takes at most two sources and these
                          // intrinsics have three.
                          nir_intrinsic_insn *in = nir_intrinsic_alloc(s.b.shader, id);
                          in->num_components = 1;
                          in->src[0].value = x;
                          // Taken from another input than x, so a result that comes from the wrong
                          // one of the two data sources shows up as a difference.
                          in->src[1].value = nir_builder_channel_of(&s.b, y, 2);
                          in->src[2].value = d;
                          nir_value_setup(&in->insn, &in->def, 1, 32);
                          nir_builder_emit_instr(&s.b, &in->insn);
                          s.output(&in->def);
                       }});
   }
}

void add_ballots(std::vector<sg_case> &cases)
{
   // Shapes that match a set's ballot shape and shapes that don't, so the pass has to narrow,
   // widen and regroup bits. Each has at least 32 bits in total, one for every invocation of the
   // largest subgroup.
   for (shape sh : {shape{1, 32}, shape{4, 32}, shape{2, 32}, shape{1, 64}, shape{2, 16}}) {
      cases.push_back({"ballot", false, [sh](sg_build &s) { s.output(s.val(nir_intrinsic_ballot, s.boolean(), nullptr, sh.n, sh.bits)); }});
      for (uint32_t id : {nir_intrinsic_load_subgroup_eq_mask, nir_intrinsic_load_subgroup_ge_mask, nir_intrinsic_load_subgroup_gt_mask,
                          nir_intrinsic_load_subgroup_le_mask, nir_intrinsic_load_subgroup_lt_mask}) {
         if (sh.bits < 32)
            continue; // the masks are 32 or 64 bits wide
         cases.push_back({"subgroup mask", false, [sh, id](sg_build &s) { s.output(s.val(id, nullptr, nullptr, sh.n, sh.bits)); }});
      }
   }
   // Ballot values read by the queries: a ballot, and random bit patterns of several shapes
   // (bits above the subgroup included).
   struct source {
      const char *what;
      std::function<nir_value *(sg_build &)> make;
   };
   const source sources[] = {
      {"ballot", [](sg_build &s) { return s.val(nir_intrinsic_ballot, s.boolean(), nullptr, 4, 32); }},
      {"u32", [](sg_build &s) { return s.input(in_u32); }},
      {"vec4", [](sg_build &s) { return s.input(in_vec4, 4, 32); }},
      {"u64", [](sg_build &s) { return s.input(in_u64, 1, 64); }},
      {"sparse", [](sg_build &s) { return s.alu2(nir_op_iand, s.input(in_u32), s.input(in_index)); }},
      {"zero", [](sg_build &s) { return s.imm(0); }},
   };
   // The loop runs the bit counts, bit searches and inverse_ballot over each source. Random
   // patterns also have bits set for inactive invocations and above the subgroup, which a real
   // ballot would not, so an expansion that forgets to mask them gives a different count or
   // position.
   for (const source &src : sources) {
      for (uint32_t id : {nir_intrinsic_ballot_bit_count_reduce, nir_intrinsic_ballot_bit_count_inclusive,
                          nir_intrinsic_ballot_bit_count_exclusive, nir_intrinsic_ballot_find_lsb, nir_intrinsic_ballot_find_msb,
                          nir_intrinsic_inverse_ballot}) {
         // src is captured by copy: the sources array is local to this function and is gone when
         // the case is built.
         cases.push_back({src.what, false, [src, id](sg_build &s) {
                             nir_value *v = src.make(s);
                             s.output(s.val(id, v, nullptr, v->num_components, id == nir_intrinsic_inverse_ballot ? 1 : 32));
                          }});
      }
      // Bits of invocations past the subgroup are not defined to read.
      cases.push_back({src.what, false, [src](sg_build &s) {
                          nir_value *v = src.make(s);
                          // Keeps the bit index below the subgroup size: a random 0x2d in a
                          // subgroup of 16 becomes 0x2d & 15 = 13.
                          nir_value *i = s.alu2(nir_op_iand, s.input(in_index), s.alu2(nir_op_isub, s.subgroup_size(), s.imm(1)));
                          s.output(s.val(nir_intrinsic_ballot_bitfield_extract, v, i, v->num_components, 1));
                          s.output(s.val(nir_intrinsic_ballot_bitfield_extract, v, s.imm(5), v->num_components, 1));
                          s.output(s.val(nir_intrinsic_ballot_bitfield_extract, v, s.imm(20), v->num_components, 1));
                       }});
   }
   cases.push_back({"elect", false, [](sg_build &s) { s.output(s.val(nir_intrinsic_elect, nullptr, nullptr, 1, 1)); }});
   cases.push_back({"first_invocation", false, [](sg_build &s) { s.output(s.val(nir_intrinsic_first_invocation, nullptr, nullptr, 1, 32)); }});
   // Built with val() so that the pass sees it. Sets with a fixed size must replace it by a
   // constant equal to the run's size; under the others it must still read the right value.
   cases.push_back({"load_subgroup_size", false, [](sg_build &s) { s.output(s.val(nir_intrinsic_load_subgroup_size, nullptr, nullptr, 1, 32)); }});
}

void add_votes(std::vector<sg_case> &cases)
{
   for (uint32_t id : {nir_intrinsic_vote_all, nir_intrinsic_vote_any}) {
      cases.push_back({"vote", false, [id](sg_build &s) { s.output(s.val(id, s.mostly_true(), nullptr, 1, 1)); }});
      cases.push_back({"vote rare", false, [id](sg_build &s) { s.output(s.val(id, s.boolean(), nullptr, 1, 1)); }});
   }
   for (uint32_t id : {nir_intrinsic_quad_vote_all, nir_intrinsic_quad_vote_any})
      cases.push_back({"quad vote", false, [id](sg_build &s) { s.output(s.val(id, s.mostly_true(), nullptr, 1, 1)); }});
   for (shape sh : {shape{1, 32}, shape{4, 32}, shape{3, 8}, shape{1, 64}, shape{1, 1}}) {
      for (uint32_t id : {nir_intrinsic_vote_ieq, nir_intrinsic_vote_feq}) {
         // There is no 8-bit or 1-bit float to compare, so those shapes get the integer vote only.
         if (id == nir_intrinsic_vote_feq && (sh.bits == 8 || sh.bits == 1))
            continue;
         cases.push_back({"vote eq", false, [sh, id](sg_build &s) {
                             // Mostly one value, so that the vote sometimes holds.
                             nir_value *x = typed_input(s, sh.n, sh.bits);
                             // About 31 of 32 invocations vote with 0x3c and the rest with their
                             // own input. For one 32-bit value the exceptions have a low byte of
                             // 0xf8 or more, so they never equal 0x3c by chance and a single one
                             // makes the vote fail.
                             nir_value *v = sh.bits == 1 ? s.mostly_true()
                                                         : nir_builder_alu_3src(&s.b, nir_op_bcsel, s.mostly_true(),
                                                                                nir_builder_imm_int(&s.b, 0x3c, sh.bits), x);
                             s.output(s.val(id, v, nullptr, 1, 1));
                          }});
      }
   }
}

// Values that reduce exactly whatever the order: integers, and floats that are small whole
// numbers (sums) or powers of two (products).
nir_value *reduce_input(sg_build &s, uint32_t op, shape sh)
{
   // Values are whole numbers from 0 to 255. The largest sum, 32 * 255 = 8160, is far below 2^24,
   // so 32-bit floats hold every partial sum exactly and the order of the additions cannot change
   // the result.
   if (op == nir_op_fadd || op == nir_op_fmin || op == nir_op_fmax)
      return nir_builder_alu_1src(&s.b, nir_op_u2f32, nir_build_iand_imm(&s.b, typed_input(s, sh.n, 32), 0xff));
   // Factors are 0 or 1, so each partial product is exactly 0 or 1, in whatever order the
   // expansion multiplies.
   if (op == nir_op_fmul)
      return nir_builder_alu_1src(&s.b, nir_op_u2f32, nir_build_iand_imm(&s.b, typed_input(s, sh.n, 32), 1));
   return typed_input(s, sh.n, sh.bits);
}

void add_reductions(std::vector<sg_case> &cases)
{
   struct red {
      uint32_t op;
      shape sh;
   };
   const red reds[] = {
      {nir_op_iadd, {1, 32}}, {nir_op_imul, {1, 32}}, {nir_op_umin, {1, 32}}, {nir_op_imax, {1, 32}},
      {nir_op_iand, {1, 32}}, {nir_op_ixor, {1, 32}}, {nir_op_iadd, {1, 64}}, {nir_op_umax, {3, 16}},
      {nir_op_ior, {3, 8}},   {nir_op_iadd, {3, 8}},  {nir_op_iadd, {4, 32}}, {nir_op_fadd, {1, 32}},
      {nir_op_fmul, {1, 32}}, {nir_op_fmin, {1, 32}}, {nir_op_iand, {1, 1}},  {nir_op_ior, {1, 1}},
      {nir_op_ixor, {1, 1}},
   };
   for (const red &r : reds) {
      for (uint32_t id : {nir_intrinsic_reduce, nir_intrinsic_inclusive_scan, nir_intrinsic_exclusive_scan}) {
         // 0 is the whole subgroup, 1 leaves just the operand, and 64 is wider than any subgroup
         // run here, so it must give the same as 0. In a subgroup of 8, a cluster of 8 is the
         // whole subgroup as well.
         for (unsigned cluster : {0u, 1u, 2u, 4u, 8u, 64u}) {
            // Only reduce has a cluster size; without this skip each scan would be repeated six
            // times unchanged.
            if (id != nir_intrinsic_reduce && cluster)
               continue;
            cases.push_back({"reduce or scan", false, [r, id, cluster](sg_build &s) {
                                nir_value *x = r.sh.bits == 1 ? s.boolean() : reduce_input(s, r.op, r.sh);
                                nir_intrinsic_insn *in = s.op(id, x, nullptr, x->num_components, x->bit_size);
                                nir_intrinsic_set_reduction_op(in, (int32_t)r.op);
                                if (id == nir_intrinsic_reduce)
                                   nir_intrinsic_set_cluster_size(in, (int32_t)cluster);
                                s.output(&in->def);
                             }});
         }
      }
   }
}

// The order fixes the case indices. They feed the number passed to each comparison and select the
// case to dump, so a case added in the middle shifts both for all that follow; one added at the
// end shifts none.
std::vector<sg_case> all_cases()
{
   std::vector<sg_case> cases;
   add_moves(cases);
   add_ballots(cases);
   add_votes(cases);
   add_reductions(cases);
   return cases;
}

struct option_set {
   const char *name;
   // The table leaves the subgroup size at 0 and the filter null. The test works on a copy and
   // fills these in, so the shared table stays constant. The initialisers go by position and
   // depend on the order of the fields in nir_subgroup_expand_options.
   nir_subgroup_expand_options o;
   // The fixed subgroup size is the run's (the key-specialisation step).
   bool fixed_size;
};

// The back end's three steps (the early one also for a vector-back-end stage), and sets that
// between them turn on every rule, with narrower and wider ballot shapes.
const option_set option_sets[] = {
   {"early", {nullptr, nullptr, 0, 32, 1, 0x01, 0x42, 0x4a, 0}, false},
   {"key", {nullptr, nullptr, 0, 32, 1, 0, 0x01, 0, 0}, true},
   {"late", {nullptr, nullptr, 0, 32, 1, 0, 0, 0x02, 0}, false},
   {"ballots_and_shuffles",
    {nullptr, nullptr, 0, 32, 1, 0xfb, fb::expand_subgroup_masks | fb::relative_shuffles_to_shuffle | fb::split_64bit_data_moves | fb::quad_ops_to_shuffle,
     0xff & ~fc::clustered_rotate_to_shuffle, 0},
    false},
   {"loops_and_swizzles",
    {nullptr, nullptr, 0, 32, 1, fa::scalarize_vectors | fa::vote_ieq_via_read_first,
     fb::expand_subgroup_masks | fb::relative_shuffles_to_shuffle | fb::shuffle_xor_to_masked_swizzle |
        fb::shuffle_to_read_invocation_loop | fb::dynamic_quad_broadcast | fb::dynamic_quad_broadcast_to_const | fb::split_64bit_data_moves,
     fc::clustered_rotate_to_shuffle | fc::ballot_bit_count_via_mbcnt | fc::reduce_scan_via_shuffles, fd::bool_reduce_scan_via_ballot},
    true},
   {"bool_moves",
    {nullptr, nullptr, 0, 32, 1, fa::vote_bool_eq_via_read_first | fa::votes_via_ballot,
     fb::relative_shuffles_to_shuffle | fb::shuffle_to_read_invocation_loop, fc::rotate_to_shuffle | fc::quad_votes_via_ballot,
     fd::bool_reduce_scan_via_ballot | fd::bool_data_moves_via_ballot},
    false},
   {"ballot_2x32",
    {nullptr, nullptr, 0, 32, 2, 0xfb, fb::expand_subgroup_masks | fb::relative_shuffles_to_shuffle,
     fc::elect_via_first_invocation | fc::quad_votes_via_ballot | fc::reduce_scan_via_shuffles | fc::ballot_bit_count_via_mbcnt, 0},
    false},
   {"ballot_4x16",
    {nullptr, nullptr, 0, 16, 4, fa::scalarize_vectors | fa::votes_via_ballot, fb::expand_subgroup_masks,
     fc::reduce_scan_via_shuffles | fc::quad_votes_via_ballot, 0},
    true},
   {"ballot_1x64",
    {nullptr, nullptr, 0, 64, 1, fa::first_invocation_via_ballot | fa::votes_via_ballot, fb::expand_subgroup_masks,
     fc::reduce_scan_via_shuffles | fc::ballot_bit_count_via_mbcnt | fc::inverse_ballot_via_bitfield_extract, fd::bool_data_moves_via_ballot},
    false},
};

// The intrinsics no rule leaves behind under the options (outside the test's helpers).
std::vector<uint32_t> expanded_away(const nir_subgroup_expand_options &o)
{
   // These are expected to go under all the sets, with no flag needed. The list matters because a
   // rule that does nothing still agrees with the unexpanded operation; only the search for
   // leftovers notices it. A new rule that removes an intrinsic completely needs an entry here.
   std::vector<uint32_t> ids = {nir_intrinsic_ballot_bit_count_reduce, nir_intrinsic_ballot_bitfield_extract,
                                nir_intrinsic_ballot_find_lsb, nir_intrinsic_ballot_find_msb,
                                nir_intrinsic_ballot_bit_count_inclusive, nir_intrinsic_ballot_bit_count_exclusive,
                                nir_intrinsic_shuffle_up_korva, nir_intrinsic_shuffle_down_korva};
   auto add = [&](bool when, std::initializer_list<uint32_t> more) {
      if (when)
         ids.insert(ids.end(), more);
   };
   add(o.flags_c & fc::reduce_scan_via_shuffles, {nir_intrinsic_reduce, nir_intrinsic_inclusive_scan, nir_intrinsic_exclusive_scan});
   add(o.flags_b & fb::expand_subgroup_masks,
       {nir_intrinsic_load_subgroup_eq_mask, nir_intrinsic_load_subgroup_ge_mask, nir_intrinsic_load_subgroup_gt_mask,
        nir_intrinsic_load_subgroup_le_mask, nir_intrinsic_load_subgroup_lt_mask});
   add(o.flags_b & fb::relative_shuffles_to_shuffle, {nir_intrinsic_shuffle_up, nir_intrinsic_shuffle_down, nir_intrinsic_shuffle_xor});
   // The dynamic_quad_broadcast flag has no entry of its own, because a quad_broadcast with a
   // constant index stays under it and would be reported as left over.
   add(o.flags_b & fb::quad_ops_to_shuffle,
       {nir_intrinsic_quad_broadcast, nir_intrinsic_quad_swap_horizontal, nir_intrinsic_quad_swap_vertical,
        nir_intrinsic_quad_swap_diagonal});
   add(o.flags_b & fb::shuffle_to_read_invocation_loop, {nir_intrinsic_shuffle});
   add(o.flags_c & fc::rotate_to_shuffle, {nir_intrinsic_rotate});
   add(o.flags_a & fa::votes_via_ballot, {nir_intrinsic_vote_all, nir_intrinsic_vote_any});
   add(o.flags_c & fc::elect_via_first_invocation, {nir_intrinsic_elect});
   add(o.flags_a & fa::first_invocation_via_ballot, {nir_intrinsic_first_invocation});
   add(o.flags_c & fc::quad_votes_via_ballot, {nir_intrinsic_quad_vote_all, nir_intrinsic_quad_vote_any});
   add(o.flags_c & fc::inverse_ballot_via_bitfield_extract, {nir_intrinsic_inverse_ballot});
   add(o.flags_a & fa::read_first_via_read_invocation, {nir_intrinsic_read_first_invocation});
   add(o.flags_c & fc::read_invocation_to_cond, {nir_intrinsic_read_invocation});
   // Depends on the run's subgroup size, so the test calls this function after it has filled in
   // the size for sets that fix it.
   add(o.subgroup_size != 0, {nir_intrinsic_load_subgroup_size});
   return ids;
}

// The first intrinsic of the list left in the shader outside the helpers, as text.
std::string left_over(nir_shader_ir *s, const std::vector<uint32_t> &ids, const std::unordered_set<const nir_insn *> &helpers)
{
   std::string found;
   for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
            // The walk does not stop early, so the check on found keeps the first match. Helpers
            // are recognised by address, which works only if the set was filled while this same
            // shader was built. Instructions the pass itself added are not in the set and count as
            // left over.
            if (i->kind != nir_insn_intrinsic || helpers.count(i) || !found.empty())
               return;
            for (uint32_t id : ids)
               if (nir_insn_as_intrinsic(i)->intrinsic == id)
                  found = nir_intrinsic_table[id].name;
         });
   return found;
}

bool not_a_helper(const nir_insn *insn, const void *data)
{
   // True lets the pass expand the instruction. Whatever the pass builds is absent from the set,
   // so it is open to further expansion, which chained rules such as shuffle_up to shuffle to a
   // read_invocation loop rely on.
   return !((const std::unordered_set<const nir_insn *> *)data)->count(insn);
}

nir_shader_ir *build_shader(void *mem_ctx, const nir_compiler_options *options, const sg_case &c,
                            bool masked, std::unordered_set<const nir_insn *> *helpers)
{
   nir_shader_ir *shader = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, options);
   nir_func_record *func = nir_shader_add_function(shader, "main");
   func->is_entrypoint = 1;
   nir_func_body *impl = nir_function_make_impl(func);
   sg_build s;
   s.b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
   s.helpers = helpers;
   nir_if_node *nif = nullptr;
   // An invocation runs the case when the low three bits of in_mask are below 5, so about 5 in 8
   // do.
   if (masked)
      nif = nir_builder_open_if(&s.b, s.alu2(nir_op_ult, nir_build_iand_imm(&s.b, s.input(in_mask), 7), s.imm(5)));
   // The builder now stands inside the if when masked, so the outputs are written there too and
   // invocations that skip the case write none.
   c.build(s);
   if (nif)
      nir_builder_close_if(&s.b, nif);
   return shader;
}

class SubgroupExpand : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>> {
 protected:
   void SetUp() override
   {
      glsl_type_cache_acquire();
      mem_ctx = memctx_create(nullptr);
   }
   void TearDown() override
   {
      // Frees all the shaders of the test at once, before the type cache they were built with is
      // released; SetUp acquires the two in the opposite order.
      memctx_free(mem_ctx);
      glsl_type_cache_release();
   }
   void *mem_ctx = nullptr;
   nir_compiler_options compiler_options = {};
};

interp_config run_config(unsigned size)
{
   interp_config c;
   // Two subgroups per workgroup, so an expansion that mixes up an invocation's number in the
   // workgroup with its number in the subgroup goes wrong in the second one.
   c.workgroup_size[0] = 2 * size;
   c.subgroup_size = size;
   // Matters in the masked runs. Cases whose own reads may hit an inactive invocation are kept out
   // of those runs by all_active, so a difference there points at the expansion.
   c.inactive_lane_reads_garbage = true;
   c.max_steps = 20000000;
   // Each base a shader reads needs an entry with at least the component count read. in_u8v4 has
   // four although the packed 8-bit shapes read three.
   const std::pair<uint32_t, unsigned> inputs[] = {{in_u32, 1}, {in_vec4, 4}, {in_u8v4, 4}, {in_u16v3, 3},
                                                   {in_u64, 1}, {in_index, 1}, {in_mask, 1}};
   for (auto [base, n] : inputs)
      c.divergent_inputs[base].assign(2 * size, std::vector<uint64_t>(n, 0));
   return c;
}

// For each case the test builds the unexpanded shader, rebuilds it with its helpers recorded, runs
// the pass on the rebuilt one, looks for leftovers and compares the results of both. Cases that
// may read any invocation skip the masked round.
TEST_P(SubgroupExpand, EveryIntrinsicAgreesWithTheUnexpandedOperation)
{
   const auto [set_index, size] = GetParam();
   const option_set &set = option_sets[set_index];
   const std::vector<sg_case> cases = all_cases();
   std::unordered_set<const nir_insn *> helpers;
   nir_subgroup_expand_options o = set.o;
   o.filter = not_a_helper;
   // The pass gets the address of the set, not a copy, so one options value serves all cases while
   // the set is refilled for each rebuild.
   o.filter_data = &helpers;
   if (set.fixed_size)
      o.subgroup_size = (uint8_t)size;
   const interp_config config = run_config(size);
   const std::vector<uint32_t> gone = expanded_away(o);
   unsigned compared = 0;
   for (size_t i = 0; i < cases.size(); i++) {
      const sg_case &c = cases[i];
      for (bool masked : {false, true}) {
         if (masked && c.all_active)
            continue;
         SCOPED_TRACE(testing::Message() << "case " << i << " (" << c.name << "), " << (masked ? "random active" : "all active"));
         nir_shader_ir *original = build_shader(mem_ctx, &compiler_options, c, masked, nullptr);
         ASSERT_EQ(nir_test_validate(original), "");
         // Builds the shader afresh and ignores the one it is handed, because the helper set holds
         // instruction addresses and those of the first shader would mean nothing in a copy.
         // Clearing first keeps addresses from the previous case out of the filter.
         interp_clone_fn rebuild = [&](void *ctx, nir_shader_ir *) {
            helpers.clear();
            return build_shader(ctx, &compiler_options, c, masked, &helpers);
         };
         const interp_differential d = interp_check_transform(
            original, mem_ctx, rebuild,
            [&](nir_shader_ir *s) {
               // The return value is not checked: many pairs of case and option set leave the pass
               // nothing to do, such as a plain 32-bit shuffle when only the subgroup size is
               // replaced.
               nir_pass_subgroup_ops_expand(s, &o);
               EXPECT_EQ(left_over(s, gone, helpers), "");
               // Set the variable to a case index to print the shader before and after expansion
               // to stderr, once for each masked form that runs. Text that is not a number counts
               // as case 0.
               if (getenv("SUBGROUP_EXPAND_DUMP") && atoi(getenv("SUBGROUP_EXPAND_DUMP")) == (int)i) {
                  nir_shader_print_to_file(original, stderr);
                  nir_shader_print_to_file(s, stderr);
               }
            },
            config, 4, 1000 * i + masked);
         EXPECT_EQ(d.difference, "");
         EXPECT_EQ(d.validation, "");
         // All four runs must really have been compared; without this, runs that were dropped
         // would look like agreement.
         EXPECT_EQ(d.compared_runs, 4u);
         compared += d.compared_runs;
         // Stops at the first failing case, so a broken rule gives one report instead of hundreds.
         // Failures from the leftover check inside the callback count too.
         if (HasFailure())
            return;
      }
   }
   EXPECT_GT(compared, 0u);
}

std::string param_name(const testing::TestParamInfo<std::tuple<unsigned, unsigned>> &info)
{
   // Gives names such as early_8. The test framework accepts only letters, digits and underscores
   // and wants each name once, so the names in option_sets must keep to that.
   return std::string(option_sets[std::get<0>(info.param)].name) + "_" + std::to_string(std::get<1>(info.param));
}

// The range comes from the table's size, so a new option set is run without a change here; nine
// sets and three sizes make 27 tests. A new size must be a power of two and at most 32, because
// the cases mask indices with size - 1 and active_lane uses a 32-bit ballot.
INSTANTIATE_TEST_SUITE_P(OptionSets, SubgroupExpand,
                         testing::Combine(testing::Range(0u, (unsigned)(sizeof(option_sets) / sizeof(option_sets[0]))),
                                          testing::Values(8u, 16u, 32u)),
                         param_name);

} // namespace
