// The shared pieces of the memory translations, checked as emitted instructions and, where they
// compute, run in the scalar-IR interpreter: the surface index of image and buffer accesses, the
// rebuild of resource indices from constants and pushed uniforms, atomics on surfaces, shared
// and global memory, fences, scratch addresses, the 64-bit address increment and the
// multisample control fetch.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/pav_scalar_passes.h"
#include "compiler/ir/nir_info.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/pav_fs_memory.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/pav_scalar_emitters.h"
#include "korva/backend/scalar/pav_scalar_reg_views.h"
#include "scalar_interp_messages.h"
#include "translate_fixture.h"

namespace {

// Sources are filled by position, so srcs must follow the opcode's own slot order and hold no more
// entries than it has slots. The value is set up just for opcodes whose table row has has_dest;
// for the others bit_size has no effect, and components still sets num_components.
nir_intrinsic_insn *intrinsic(translate_fixture &f, uint32_t id, std::vector<nir_value *> srcs,
                              unsigned components = 1, unsigned bit_size = 32) {
  nir_intrinsic_insn *in = nir_intrinsic_alloc(f.nir, id);
  for (size_t i = 0; i < srcs.size(); i++)
    in->src[i].value = srcs[i];
  in->num_components = uint8_t(components);
  if (nir_intrinsic_table[id].has_dest)
    nir_value_setup(&in->insn, &in->def, components, bit_size);
  nir_builder_emit_instr(&f.nb, &in->insn);
  return in;
}

// The immediate is emitted at the builder's current position, so it must be made before the
// instruction that uses it. Calls nested in the arguments of intrinsic() meet this, since
// arguments are evaluated before the call.
nir_value *imm(translate_fixture &f, uint64_t v, unsigned bits = 32) {
  return nir_builder_imm_int(&f.nb, v, bits);
}

// A value read from a declared register, so that its register is a VGRF of the test's choosing.
struct declared {
  // The handle returned by the declaration. Its index, not the index of the load, is the key under
  // which value_regs holds the VGRF.
  nir_value *reg;
  // The value to hand to other instructions as a source; it stands for something that is not a
  // constant.
  nir_value *load;
};
// One 32-bit component. The tests call this while they still build the IR, before start(), and
// give the register its VGRF afterwards with back().
declared load_of_reg(translate_fixture &f) {
  declared d;
  d.reg = nir_build_decl_reg(&f.nb, 1, 32, 0, false);
  d.load = nir_build_load_reg(&f.nb, d.reg);
  return d;
}
// Allocates one UD component per channel of the dispatch width and enters it as the register
// behind d. The call goes after start() and before the translation under test, which looks the
// register up in value_regs.
void back(translate_fixture &f, const declared &d) {
  f.ts.value_regs[d.reg->index] = pav_scalar_builder_vgrf_ud(f.v, f.v->dispatch_width, 1);
}

// The type has to be UD as well: an immediate with the same bits but type D does not match. The
// file is tested first because hw.ud means a constant just for immediates.
bool is_imm_ud(const pav_scalar_reg &r, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.type == PAV_TYPE_UD && r.hw.ud == value;
}

// Lists the opcodes in program order, so one comparison checks both which instructions were
// emitted and their sequence. A from at or past the end gives an empty list.
std::vector<unsigned> opcodes(const translate_fixture &f, size_t from = 0) {
  std::vector<unsigned> out;
  const auto insns = f.program().insns;
  for (size_t i = from; i < insns.size(); i++)
    out.push_back(insns[i]->opcode);
  return out;
}

// ---- Surface indices -----------------------------------------------------------------------

TEST(MemTranslate, ConstantBufferIndexIsAnImmediateWithoutInstructions) {
  // 32-, 16- and 8-bit indices; 16-bit constants zero-extend, 8-bit ones take the low byte.
  const struct {
    // The inputs are picked to expose a wrong widening. 0xfffe would turn into 0xfffffffe if it
    // were sign-extended, 0xff likewise into 0xffffffff, and the 64-bit 0x100000007 must drop its
    // high half and give 7.
    uint64_t value;
    unsigned bits;
    uint32_t want;
  } cases[] = {{3, 32, 3}, {0xfffe, 16, 0xfffe}, {0xff, 8, 0xff}, {0x100000007ull, 64, 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bits);
    translate_fixture f;
    nir_intrinsic_insn *load = intrinsic(f, nir_intrinsic_load_ssbo, {imm(f, c.value, c.bits),
                                         imm(f, 0)});
    f.start();
    const pav_scalar_reg r = pav_fs_buffer_intrinsic_surface(&f.ts, &f.ts.bld, load);
    EXPECT_TRUE(is_imm_ud(r, c.want)) << r.hw.ud;
    EXPECT_EQ(f.insn_count(), 0u);
  }
}

// Unlike a buffer index, a constant image index is not returned as an immediate: 3 goes through
// the find-live-channel and broadcast pair, and the result is a register.
TEST(MemTranslate, ConstantImageIndexIsMadeUniform) {
  translate_fixture f;
  nir_intrinsic_insn *size = intrinsic(f, nir_intrinsic_image_size, {imm(f, 3), imm(f, 0)}, 2);
  f.start();
  const pav_scalar_reg r = pav_fs_image_intrinsic_surface(&f.ts, &f.ts.bld, size);
  const auto insns = f.program().insns;
  ASSERT_EQ(opcodes(f), (std::vector<unsigned>{PAV_OPCODE_FIND_LIVE_CHANNEL, PAV_OPCODE_BROADCAST}));
  EXPECT_TRUE(is_imm_ud(insns[1]->src[0], 3));
  // The broadcast has to write its result even when the channel it would be masked by is disabled,
  // hence no_mask.
  EXPECT_TRUE(insns[1]->no_mask);
  EXPECT_EQ(r.hw.type, unsigned(PAV_TYPE_UD));
  // Stride 0 makes all channels read the same element, which is what a uniform value means to the
  // instructions that use it.
  EXPECT_EQ(r.stride, 0u);
  EXPECT_EQ(r.hw.nr, insns[1]->dst.hw.nr);
}

TEST(MemTranslate, AVariableIndexIsMadeUniformAndKeepsItsType) {
  // Buffers keep the index's bit-size type; images retype it to UD.
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "buffer");
    translate_fixture f;
    // Built before start() and bound after it; the image and the buffer case differ just in the
    // intrinsic that takes the load as its source 0.
    declared d = load_of_reg(f);
    nir_intrinsic_insn *in =
        image ? intrinsic(f, nir_intrinsic_image_size, {d.load, imm(f, 0)}, 2)
              : intrinsic(f, nir_intrinsic_load_ssbo, {d.load, imm(f, 0)});
    f.start();
    back(f, d);
    const pav_scalar_reg r = image ? pav_fs_image_intrinsic_surface(&f.ts, &f.ts.bld, in)
                                   : pav_fs_buffer_intrinsic_surface(&f.ts, &f.ts.bld, in);
    const auto insns = f.program().insns;
    ASSERT_EQ(opcodes(f), (std::vector<unsigned>{PAV_OPCODE_FIND_LIVE_CHANNEL, PAV_OPCODE_BROADCAST}));
    // The broadcast reads the declared register's VGRF directly, so neither the register load nor
    // the lookup of the index adds a copy.
    EXPECT_EQ(insns[1]->src[0].hw.nr, f.ts.value_regs[d.reg->index].hw.nr);
    // The register bound by back() is UD, yet the buffer index comes out as D: its type follows
    // from the 32-bit size of the value and not from the VGRF behind it.
    EXPECT_EQ(r.hw.type, image ? unsigned(PAV_TYPE_UD) : unsigned(PAV_TYPE_D));
  }
}

// Two states of the same resource value are tried in turn: first resource_regs holds a rebuilt
// register, then it holds BAD. The program is not reset between them, so the instruction count of
// the second part includes that of the first, which is 0.
TEST(MemTranslate, ARebuiltResourceRegisterIsReused) {
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "buffer");
    translate_fixture f;
    declared d = load_of_reg(f);
    nir_intrinsic_insn *res = intrinsic(f, nir_intrinsic_resource_korva, {imm(f, 0), d.load});
    nir_intrinsic_insn *in =
        image ? intrinsic(f, nir_intrinsic_image_size, {&res->def, imm(f, 0)}, 2)
              : intrinsic(f, nir_intrinsic_load_ssbo, {&res->def, imm(f, 0)});
    f.start();
    back(f, d);
    // The resource value gets an ordinary register too. The first half thereby shows that the
    // rebuilt register wins over it, and the second half has something to read when the rebuilt
    // one is BAD.
    f.ts.value_regs[res->def.index] = pav_scalar_builder_vgrf_ud(f.v, 8, 1);
    const pav_scalar_reg rebuilt =
        pav_scalar_reg_component(pav_scalar_builder_vgrf_ud(f.v, 8, 1), 0);
    f.ts.resource_regs[res->def.index] = rebuilt;
    const pav_scalar_reg r = image ? pav_fs_image_intrinsic_surface(&f.ts, &f.ts.bld, in)
                                   : pav_fs_buffer_intrinsic_surface(&f.ts, &f.ts.bld, in);
    EXPECT_TRUE(pav_scalar_reg_equal(r, rebuilt));
    EXPECT_EQ(f.insn_count(), 0u);
    // A resource value whose rebuild gave up (BAD) is made uniform instead.
    f.ts.resource_regs[res->def.index] = pav_bad_reg;
    const pav_scalar_reg u = image ? pav_fs_image_intrinsic_surface(&f.ts, &f.ts.bld, in)
                                   : pav_fs_buffer_intrinsic_surface(&f.ts, &f.ts.bld, in);
    // The two instructions are those of the fallback, a find-live-channel and a broadcast, as for
    // any variable index.
    EXPECT_EQ(f.insn_count(), 2u);
    EXPECT_NE(u.hw.nr, rebuilt.hw.nr);
  }
}

// Source i holds the constant 10 + i, so the immediate that comes back names the slot it was read
// from: 11 for the two stores, whose source 0 is the data, and 10 for the load and the size query.
TEST(MemTranslate, StoresTakeTheirIndexFromSourceOne) {
  const struct {
    uint32_t id;
    unsigned index_src;
  } cases[] = {{nir_intrinsic_store_ssbo, 1},
               {nir_intrinsic_store_ssbo_block_korva, 1},
               {nir_intrinsic_load_ssbo, 0},
               {nir_intrinsic_get_ssbo_size, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(nir_intrinsic_table[c.id].name);
    translate_fixture f;
    std::vector<nir_value *> srcs;
    // The source count is taken from the table, so the loop fits opcodes with different numbers of
    // slots and leaves none of them empty.
    for (unsigned i = 0; i < nir_intrinsic_table[c.id].num_srcs; i++)
      srcs.push_back(imm(f, 10 + i));
    nir_intrinsic_insn *in = intrinsic(f, c.id, srcs);
    f.start();
    EXPECT_TRUE(is_imm_ud(pav_fs_buffer_intrinsic_surface(&f.ts, &f.ts.bld, in), 10 + c.index_src));
  }
}

// ---- Resource-index rebuild ----------------------------------------------------------------

TEST(MemTranslate, ConstantResourceIndexIsAnImmediate) {
  translate_fixture f;
  nir_value *three = imm(f, 3);
  f.start();
  // A bare constant is the one shape here that needs no instruction at all; as soon as it is an
  // operand of an add it is loaded with a MOV, as the next test shows.
  EXPECT_TRUE(is_imm_ud(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, three), 3));
  EXPECT_EQ(f.insn_count(), 0u);
}

// The rebuild emits sources before their users: a MOV for the uniform's offset 0, a MOV of the
// uniform, a MOV for the constant 2, then the ADD. The checks below index the instructions by that
// order.
TEST(MemTranslate, UniformPlusConstantIsRebuiltAsScalarInstructions) {
  translate_fixture f("gen80", 16);
  nir_intrinsic_insn *u = intrinsic(f, nir_intrinsic_load_uniform, {imm(f, 0)});
  // The base is in bytes and the uniform file is numbered in dwords: 16 / 4 gives register 4 with
  // no remainder, so the offset checked below is 0.
  nir_intrinsic_set_base(u, 16);
  nir_value *sum = nir_builder_alu_2src(&f.nb, nir_op_iadd, &u->def, imm(f, 2));
  f.start();
  const pav_scalar_reg r = pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, sum);
  const auto insns = f.program().insns;
  ASSERT_EQ(opcodes(f), (std::vector<unsigned>{PAV_OPCODE_MOV, PAV_OPCODE_MOV, PAV_OPCODE_MOV,
                                               PAV_OPCODE_ADD}));
  EXPECT_TRUE(is_imm_ud(insns[0]->src[0], 0));
  EXPECT_EQ(insns[1]->src[0].hw.file, unsigned(PAV_UNIFORM));
  EXPECT_EQ(insns[1]->src[0].hw.nr, 4u);
  EXPECT_EQ(insns[1]->src[0].hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(insns[1]->src[0].offset, 0u);
  EXPECT_TRUE(is_imm_ud(insns[2]->src[0], 2));
  EXPECT_EQ(insns[3]->src[0].hw.nr, insns[1]->dst.hw.nr);
  EXPECT_EQ(insns[3]->src[1].hw.nr, insns[2]->dst.hw.nr);
  for (const pav_scalar_insn *i : insns) {
    EXPECT_EQ(i->exec_size, 8u); // width 8 in a SIMD16 shader
    // An index must be valid for the whole thread whatever channels are enabled, so all the
    // rebuilt instructions ignore the execution mask.
    EXPECT_TRUE(i->no_mask);
    EXPECT_EQ(i->dst.hw.type, unsigned(PAV_TYPE_UD));
  }
  // The caller gets component 0 of the ADD's destination, a scalar view, though the ADD itself
  // writes eight channels.
  EXPECT_TRUE(pav_scalar_reg_equal(r, pav_scalar_reg_component(insns[3]->dst, 0)));
  // The instruction is recorded under the value's index. Later users of the same value find it
  // there and need not rebuild it.
  EXPECT_EQ(f.ts.resource_insns[sum->index], insns[3]);
}

TEST(MemTranslate, UniformOffsetsAndShiftsOfARebuild) {
  // base 6 with constant offset 4: register 1 at byte 2 + 4; ishl and ushr rebuild as shl / shr,
  // and a resource_korva in the chain takes its index's instruction.
  translate_fixture f;
  nir_intrinsic_insn *u = intrinsic(f, nir_intrinsic_load_uniform, {imm(f, 4)});
  nir_intrinsic_set_base(u, 6);
  nir_value *shl = nir_builder_alu_2src(&f.nb, nir_op_ishl, &u->def, imm(f, 1));
  nir_value *shr = nir_builder_alu_2src(&f.nb, nir_op_ushr, shl, imm(f, 1));
  // The index of a resource_korva is its source 1; the constant 0 in source 0 takes no part in the
  // rebuild that is checked here.
  nir_intrinsic_insn *res = intrinsic(f, nir_intrinsic_resource_korva, {imm(f, 0), shr});
  f.start();
  const pav_scalar_reg r = pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, &res->def);
  const auto insns = f.program().insns;
  // This has to be an ASSERT: had the rebuild given up, there might be no last instruction, and
  // insns.back() on an empty list is undefined.
  ASSERT_NE(r.hw.file, unsigned(PAV_BAD_FILE));
  const pav_scalar_insn *last = insns.back();
  EXPECT_EQ(last->opcode, unsigned(PAV_OPCODE_SHR));
  // No instruction is emitted for the resource_korva itself. Its entry points at the SHR of its
  // index, so two values share one instruction.
  EXPECT_EQ(f.ts.resource_insns[res->def.index], last);
  EXPECT_EQ(r.hw.nr, last->dst.hw.nr);
  // The uniform MOV and the SHL are searched for and not indexed, so the test does not depend on
  // how many constant MOVs stand between them.
  bool saw_uniform = false, saw_shl = false;
  for (const pav_scalar_insn *i : insns) {
    if (i->opcode == PAV_OPCODE_MOV && i->src[0].hw.file == PAV_UNIFORM) {
      saw_uniform = true;
      EXPECT_EQ(i->src[0].hw.nr, 1u);
      EXPECT_EQ(i->src[0].offset, 6u);
    }
    saw_shl |= i->opcode == PAV_OPCODE_SHL;
  }
  EXPECT_TRUE(saw_uniform);
  EXPECT_TRUE(saw_shl);
}

// In every case the answer is a BAD register and no recorded instruction for the index, which is
// the state that sends the surface lookup to its fallback of making the value uniform.
TEST(MemTranslate, RebuildGivesUpOnOtherComputations) {
  enum kind { IMUL, SSBO_LOAD, SECOND_COMPONENT, VARIABLE_UNIFORM_OFFSET, LONE_INTRINSIC };
  for (kind k : {IMUL, SSBO_LOAD, SECOND_COMPONENT, VARIABLE_UNIFORM_OFFSET, LONE_INTRINSIC}) {
    SCOPED_TRACE(k);
    translate_fixture f;
    nir_value *index = nullptr;
    switch (k) {
    // Both operands are constants, which can be rebuilt on their own, so it is the multiply that
    // makes the rebuild give up.
    case IMUL: index = nir_builder_alu_2src(&f.nb, nir_op_imul, imm(f, 3), imm(f, 2)); break;
    case SSBO_LOAD:
      // The add could be rebuilt but its first operand could not. The case shows that a failure
      // deeper in the chain reaches the index at its top.
      index = nir_builder_alu_2src(
          &f.nb, nir_op_iadd, &intrinsic(f, nir_intrinsic_load_ssbo, {imm(f, 0), imm(f, 0)})->def,
          imm(f, 1));
      break;
    case SECOND_COMPONENT: {
      nir_const_slot two[2] = {};
      two[0].u32 = 1;
      two[1].u32 = 2;
      nir_value *v = nir_builder_const(&f.nb, 2, 32, two);
      nir_value *sum = nir_builder_alu_2src(&f.nb, nir_op_iadd, v, imm(f, 1));
      // Points the add at component 1 of the vector, the value 2. The operation and the constant
      // are both of a kind the rebuild takes; it is the swizzle away from component 0 that it
      // refuses.
      nir_insn_as_alu(nir_value_producer(sum))->src[0].swizzle[0] = 1;
      index = sum;
      break;
    }
    case VARIABLE_UNIFORM_OFFSET: {
      declared d = load_of_reg(f);
      // The uniform's offset comes from a register here. Without a constant offset there is no
      // fixed uniform register and byte to read, unlike base 6 with offset 4 above.
      index = &intrinsic(f, nir_intrinsic_load_uniform, {d.load})->def;
      break;
    }
    // An intrinsic that is neither a uniform load nor a resource_korva, used as the index directly
    // and with no sources to follow.
    case LONE_INTRINSIC: index = &intrinsic(f, nir_intrinsic_load_subgroup_invocation, {})->def; break;
    }
    f.start();
    const pav_scalar_reg r = pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index);
    EXPECT_EQ(r.hw.file, unsigned(PAV_BAD_FILE));
    // A stale or half-built entry would be taken for a finished rebuild by a later user of the
    // value, so the slot must stay null.
    EXPECT_EQ(f.ts.resource_insns[index->index], nullptr);
  }
}

// The index is (u + u) + u, so the uniform is reached three times along different paths. It may be
// collected once and moved once; otherwise the instruction count would grow with the number of
// uses.
TEST(MemTranslate, AValueUsedTwiceIsRebuiltOnce) {
  translate_fixture f;
  nir_intrinsic_insn *u = intrinsic(f, nir_intrinsic_load_uniform, {imm(f, 0)});
  nir_value *twice = nir_builder_alu_2src(&f.nb, nir_op_iadd, &u->def, &u->def);
  nir_value *index = nir_builder_alu_2src(&f.nb, nir_op_iadd, twice, &u->def);
  f.start();
  pav_fs_rebuild_list list;
  // Collects from the index's first operand, u + u, to look at the list by itself. Both of its
  // operands are the same uniform, yet the list holds that uniform a single time.
  pav_fs_add_rebuild_source(&nir_insn_as_alu(nir_value_producer(index))->src[0].src, &list);
  EXPECT_EQ(list.values.size(), 3u); // the offset, the uniform, the sum
  ASSERT_NE(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index).hw.file,
            unsigned(PAV_BAD_FILE));
  unsigned uniform_moves = 0;
  for (const pav_scalar_insn *i : f.program().insns)
    uniform_moves += i->opcode == PAV_OPCODE_MOV && i->src[0].hw.file == PAV_UNIFORM;
  EXPECT_EQ(uniform_moves, 1u);
  // One MOV for the uniform's offset, one for the uniform, then the two ADDs: the second ADD
  // reuses the register the first one read.
  EXPECT_EQ(opcodes(f), (std::vector<unsigned>{PAV_OPCODE_MOV, PAV_OPCODE_MOV, PAV_OPCODE_ADD,
                                               PAV_OPCODE_ADD}));
}

TEST(MemTranslate, AnIndexThroughALoopPhiGivesUp) {
  // i = phi(0, i + 1) around a loop, the index i + 1: the collection ends at the cycle and the
  // rebuild gives up instead of walking the cycle for ever or reading the phi's missing
  // instruction.
  translate_fixture f;
  nir_value *zero = imm(f, 0);
  nir_phi_insn *phi = nir_phi_alloc(f.nir);
  nir_value_setup(&phi->insn, &phi->def, 1, 32);
  // The phi goes in before it has any sources, because one of them is computed from the phi
  // itself; both are pushed once next exists.
  nir_builder_emit_instr(&f.nb, &phi->insn);
  nir_value *next = nir_builder_alu_2src(&f.nb, nir_op_iadd, &phi->def, imm(f, 1));
  // No loop is built in the control flow. Both phi sources name this one block, as the cycle
  // between phi and add is all that the collection can trip over.
  nir_bblock *block = translate_fixture::last_block(f.nb.impl);
  nir_phi_push_src(phi, block, zero);
  nir_phi_push_src(phi, block, next);
  f.start();
  // The cycle is entered at both of its values: at the add, which reaches the phi through its
  // operand, and at the phi itself.
  for (nir_value *index : {next, &phi->def}) {
    EXPECT_EQ(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index).hw.file,
              unsigned(PAV_BAD_FILE));
  }
}

} // namespace

namespace {

// ---- Atomics -------------------------------------------------------------------------------

// An atomic intrinsic whose value sources are register loads, in its slot order.
struct atomic_case {
  // Declared first, so it is constructed before the other members; everything in them points into
  // this fixture's IR.
  translate_fixture f;
  // One entry per source slot, so regs[i] belongs to source i. A slot filled by a constant has
  // null pointers and must be skipped before its register is looked up.
  std::vector<declared> regs;
  nir_intrinsic_insn *in = nullptr;

  // Entry i of consts makes source i a constant; a null or absent entry makes it a register load.
  // They are functions and not values because an immediate must be built in f, which does not
  // exist until this constructor runs.
  atomic_case(const char *device, uint32_t id, uint32_t op, unsigned bits,
              std::vector<nir_value *(*)(translate_fixture &)> consts = {})
      : f(device) {
    const unsigned n = nir_intrinsic_table[id].num_srcs;
    std::vector<nir_value *> srcs;
    for (unsigned i = 0; i < n; i++) {
      if (i < consts.size() && consts[i]) {
        srcs.push_back(consts[i](f));
        // Without this placeholder the later entries would move down and regs[2] would no longer
        // be the data operand of a storage-buffer atomic.
        regs.push_back({nullptr, nullptr});
        continue;
      }
      declared d;
      const bool address64 = id == nir_intrinsic_global_atomic || id == nir_intrinsic_global_atomic_swap;
      // Source 0 is a 64-bit address for global memory and a 32-bit index or offset otherwise. The
      // rest take the atomic's own size, and that includes the offset in source 1 of a
      // storage-buffer atomic.
      const unsigned sb = (i == 0 && address64) ? 64 : (i == 0 ? 32 : bits);
      d.reg = nir_build_decl_reg(&f.nb, 1, sb, 0, false);
      d.load = nir_build_load_reg(&f.nb, d.reg);
      regs.push_back(d);
      srcs.push_back(d.load);
    }
    in = intrinsic(f, id, srcs, 1, bits);
    nir_intrinsic_set_atomic_op(in, op);
    f.start();
    for (const declared &d : regs)
      if (d.reg)
        f.ts.value_regs[d.reg->index] = pav_scalar_builder_vgrf_typed(
            f.v, f.v->dispatch_width, d.load->bit_size == 64 ? PAV_TYPE_UQ : PAV_TYPE_UD, 1);
  }
  // Returns the first match in the current program, or null. The program is read anew on each
  // call, so after a lowering pass the same call tells whether the opcode is gone.
  const pav_scalar_insn *find(unsigned opcode) const {
    for (const pav_scalar_insn *i : f.program().insns)
      if (i->opcode == opcode)
        return i;
    return nullptr;
  }
};

TEST(MemTranslate, AtomicDataCountsPerCode) {
  for (unsigned op = 0; op < 24; op++)
    EXPECT_EQ(pav_atomic_data_count(op), op == 8 || op == 9 ? 0u : op == 18 || op == 23 ? 2u : 1u);

  // An increment (iadd of the constant 1) has no data; an add of a register one; a
  // compare-exchange gathers its two operands into one two-component payload.
  auto one = [](translate_fixture &f) { return imm(f, 1); };
  {
    // Source 2, the data, is the constant 1. That turns the add into hardware code 8, the
    // increment, which pav_atomic_data_count gives no operands, so the data source is expected to
    // be BAD.
    atomic_case c("gen80", nir_intrinsic_ssbo_atomic, nir_atomic_op_iadd, 32, {nullptr, nullptr, one});
    pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in, pav_fs_imm_ud(3), false);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sources, unsigned(PAV_SURFACE_LOGICAL_NUM_SRCS));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 3));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 8));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS], 1));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK], 1));
    // Source 1 of a storage-buffer atomic is the offset and serves as the address without a copy;
    // source 0, the index, is replaced by the surface passed in.
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr,
              c.f.ts.value_regs[c.regs[1].reg->index].hw.nr);
  }
  {
    atomic_case c("gen80", nir_intrinsic_ssbo_atomic, nir_atomic_op_umax, 32);
    // The last argument picks the slot of the surface: true puts 3 into the handle source and
    // leaves the surface source BAD, false does the reverse.
    pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in, pav_fs_imm_ud(3), true);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE], 3)); // bindless
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.nr,
              c.f.ts.value_regs[c.regs[2].reg->index].hw.nr);
    // A single operand is passed as it stands. A payload is needed just where two operands must
    // lie in consecutive registers.
    EXPECT_EQ(c.find(PAV_OPCODE_LOAD_PAYLOAD), nullptr);
  }
  {
    atomic_case c("gen80", nir_intrinsic_ssbo_atomic_swap, nir_atomic_op_cmpxchg, 32);
    pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in, pav_fs_imm_ud(3), false);
    const pav_scalar_insn *load = c.find(PAV_OPCODE_LOAD_PAYLOAD);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(load->sources, 2u);
    // Two components of 4 bytes for 8 channels are 64 bytes, which fill the two 32-byte registers
    // checked on the next line.
    EXPECT_EQ(load->size_written, 2u * 4 * 8);
    EXPECT_EQ(c.f.v->alloc.sizes[load->dst.hw.nr], 2u);
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 18));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.nr, load->dst.hw.nr);
  }
}

TEST(MemTranslate, SharedAtomicAddresses) {
  // Constant offset 16 with base 64: the address is the immediate 80 and no add is emitted; a
  // variable offset takes one add of the base.
  auto sixteen = [](translate_fixture &f) { return imm(f, 16); };
  {
    atomic_case c("gen80", nir_intrinsic_shared_atomic, nir_atomic_op_imax, 32, {sixteen});
    // The base is set after the constructor has called start() but before the emission reads it,
    // which is the order that counts.
    nir_intrinsic_set_base(c.in, 64);
    pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in, pav_fs_imm_ud(254), false);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS], 80));
    EXPECT_EQ(c.find(PAV_OPCODE_ADD), nullptr);
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.nr,
              c.f.ts.value_regs[c.regs[1].reg->index].hw.nr); // source 1 for shared memory
  }
  {
    atomic_case c("gen80", nir_intrinsic_shared_atomic, nir_atomic_op_imax, 32);
    nir_intrinsic_set_base(c.in, 64);
    pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in, pav_fs_imm_ud(254), false);
    const pav_scalar_insn *add = c.find(PAV_OPCODE_ADD);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(add, nullptr);
    // The base is an operand of the add here, as the offset is not known; in the constant case
    // above the sum 16 + 64 was formed while emitting.
    EXPECT_TRUE(is_imm_ud(add->src[1], 64));
    EXPECT_EQ(add->src[0].hw.type, unsigned(PAV_TYPE_UD));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr, add->dst.hw.nr);
  }
}

TEST(MemTranslate, SixteenBitAtomicResultsGoThroughAUdRegister) {
  struct row {
    const char *device;
    uint32_t id;
    unsigned bits;
    unsigned opcode;
    // True where the atomic writes a temporary UD register and a MOV then narrows it into the
    // 16-bit result; false where the atomic writes the result register itself.
    bool through_ud;
  } rows[] = {
    {"gen70", nir_intrinsic_ssbo_atomic, 16, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, true},
    {"gen80", nir_intrinsic_ssbo_atomic, 16, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, true},
    {"gen80", nir_intrinsic_ssbo_atomic, 32, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, false},
    {"gen80", nir_intrinsic_global_atomic, 16, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, true},
    {"gen80", nir_intrinsic_global_atomic, 32, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, false},
    {"gen80", nir_intrinsic_global_atomic, 64, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, false},
    {"gen70", nir_intrinsic_global_atomic, 16, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.device << " " << nir_intrinsic_table[r.id].name << " "
                                    << r.bits);
    atomic_case c(r.device, r.id, nir_atomic_op_umin, r.bits);
    if (r.id == nir_intrinsic_global_atomic)
      pav_fs_emit_global_atomic(&c.f.ts, &c.f.ts.bld, c.in);
    else
      pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in, pav_fs_imm_ud(1), false);
    const auto insns = c.f.program().insns;
    const pav_scalar_insn *a = c.find(r.opcode);
    ASSERT_NE(a, nullptr);
    const pav_scalar_reg dest = c.f.ts.value_regs[c.in->def.index];
    if (r.through_ud) {
      EXPECT_NE(a->dst.hw.nr, dest.hw.nr);
      // The MOV must come last and read the atomic's own destination as UD. Writing it as UW keeps
      // the low 16 bits of each channel's dword.
      const pav_scalar_insn *mov = insns.back();
      EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_EQ(mov->dst.hw.nr, dest.hw.nr);
      EXPECT_EQ(mov->dst.hw.type, unsigned(PAV_TYPE_UW));
      EXPECT_EQ(mov->src[0].hw.nr, a->dst.hw.nr);
      EXPECT_EQ(mov->src[0].hw.type, unsigned(PAV_TYPE_UD));
    } else {
      EXPECT_EQ(a->dst.hw.nr, dest.hw.nr);
      // With the atomic as the last instruction, nothing copies or converts its result afterwards.
      EXPECT_EQ(insns.back(), a);
    }
    if (r.opcode == PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL) {
      EXPECT_EQ(a->sources, unsigned(PAV_A64_LOGICAL_NUM_SRCS));
      EXPECT_TRUE(is_imm_ud(a->src[PAV_A64_LOGICAL_ARG], PAV_HW_ATOMIC_UMIN));
      EXPECT_TRUE(is_imm_ud(a->src[PAV_A64_LOGICAL_ENABLE_HELPERS], 0));
    } else if (r.id == nir_intrinsic_global_atomic) {
      // Generation 7 has no 64-bit address message in these rows, so global memory goes through
      // the untyped surface message on surface 255, with source 0 as the address.
      EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 255));
      EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr,
                c.f.ts.value_regs[c.regs[0].reg->index].hw.nr);
    }
  }
}

// Atomics run on memory: every channel of a SIMD8 thread works on the same element, in
// channel order, and receives the value before its own operation.
TEST(MemTranslate, AtomicsRunOnTheirMemory) {
  enum where { SSBO, SHARED, GLOBAL };
  struct row {
    const char *device;
    where at;
    uint32_t op;
    unsigned bits;
    unsigned opcode;
  } rows[] = {
      {"gen80", SSBO, nir_atomic_op_iadd, 32, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL}, // increment
      {"gen80", SSBO, nir_atomic_op_umax, 32, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL},
      {"gen80", SSBO, nir_atomic_op_cmpxchg, 32, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL},
      {"gen70", SSBO, nir_atomic_op_umin, 16, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL},
      {"gen80", SHARED, nir_atomic_op_imax, 32, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL},
      {"gen70", GLOBAL, nir_atomic_op_umin, 32, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL}, // surface 255
      {"gen80", GLOBAL, nir_atomic_op_umin, 16, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL},
      {"gen80", GLOBAL, nir_atomic_op_umin, 32, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL},
      {"gen80", GLOBAL, nir_atomic_op_umin, 64, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL},
  };
  constexpr uint64_t kBase = 0x1234500000ull; // a global region above 4 GiB
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.device << " at " << r.at << " op " << r.op << " "
                                    << r.bits);
    const bool swap = r.op == nir_atomic_op_cmpxchg;
    const bool inc = r.op == nir_atomic_op_iadd;
    // The swap form is chosen just for storage buffers; the shared and global rows have no
    // compare-exchange among them.
    const uint32_t id = r.at == GLOBAL   ? nir_intrinsic_global_atomic
                        : r.at == SHARED ? nir_intrinsic_shared_atomic
                        : swap           ? nir_intrinsic_ssbo_atomic_swap
                                         : nir_intrinsic_ssbo_atomic;
    auto one = [](translate_fixture &f) { return imm(f, 1); };
    auto sixteen = [](translate_fixture &f) { return imm(f, 16); };
    std::vector<nir_value *(*)(translate_fixture &)> consts;
    if (inc)
      consts = {nullptr, nullptr, one};
    if (r.at == SHARED)
      consts = {sixteen};
    atomic_case c(r.device, id, r.op, r.bits, consts);
    if (r.at == SHARED)
      nir_intrinsic_set_base(c.in, 64);
    if (r.at == GLOBAL)
      pav_fs_emit_global_atomic(&c.f.ts, &c.f.ts.bld, c.in);
    else
      pav_fs_emit_surface_atomic(&c.f.ts, &c.f.ts.bld, c.in,
                                 pav_fs_imm_ud(r.at == SHARED ? 254 : 3), false);
    ASSERT_NE(c.find(r.opcode), nullptr);

    const unsigned bytes = r.bits / 8;
    // A shift by 64 is undefined for a 64-bit value, so the full mask is written out. For 16 bits
    // the result is 0xffff, which cuts the start value to 0xdcba.
    const uint64_t mask = r.bits == 64 ? ~0ull : (1ull << r.bits) - 1;
    const uint64_t start = 0x9876543210fedcbaull & mask & ~1ull;
    // The element: byte 8 of the buffer, byte 80 of shared memory, 8 bytes into the region.
    const uint64_t offset = r.at == SHARED ? 80 : 8;
    scalar_interp_memory mem;
    // All bytes but the element's are zero, so a write that is too wide or lands elsewhere shows
    // up in the byte check at the end.
    std::vector<uint8_t> bytes_init(128, 0);
    memcpy(bytes_init.data() + offset, &start, bytes);
    if (r.at == SSBO) {
      mem.ssbos.push_back({0, 3, 0, bytes_init});
    } else if (r.at == SHARED) {
      mem.shared = bytes_init;
    } else {
      // Generation 7 sends 32-bit addresses, so its region has to lie below 4 GiB; the later one
      // uses the high base to show that the upper address half is kept.
      const uint64_t base = c.f.devinfo.ver >= 8 ? kBase : 0x10000;
      mem.globals.push_back({base, bytes_init});
    }
    // Inputs by declared register: the address (or offset) and the data operands.
    scalar_interp_config cfg = c.f.config();
    cfg.memory = &mem;
    // The values lie on both sides of start, so minimum and maximum each have channels that change
    // memory and channels that do not. For umin memory goes start, start - 3 at channel 1, 7 at
    // channel 4 and 2 at channel 7.
    const uint64_t data[8] = {start + 5, start - 3, start, start + 1, 7, start - 1, start, 2};
    for (size_t k = 0; k < c.regs.size(); k++) {
      if (!c.regs[k].reg)
        continue;
      const pav_scalar_reg reg = c.f.ts.value_regs[c.regs[k].reg->index];
      // Elements of the register's bit size (a 16-bit operand is read through its UW view).
      const unsigned size = c.regs[k].load->bit_size / 8;
      std::vector<uint8_t> init(8 * size);
      for (unsigned ch = 0; ch < 8; ch++) {
        uint64_t v;
        if (k == 0 && r.at == GLOBAL)
          v = (c.f.devinfo.ver >= 8 ? kBase : 0x10000) + offset;
        else if (k == 0 && r.at == SSBO) // the buffer index, given as surface 3
          v = 0;
        else if (k == 1 && r.at == SSBO)
          v = offset;
        else if (swap && k == 2) // the compare value: the current one for channels 0 and 3
          v = ch == 0 ? start : ch == 3 ? start + 100 : 1;
        else
          v = swap ? start + 100 + ch : data[ch];
        // Copies the low bytes of v, so the elements are packed at the operand's size: 16-bit
        // operands lie 2 bytes apart, 64-bit ones 8.
        memcpy(init.data() + ch * size, &v, size);
      }
      cfg.vgrf_init[reg.hw.nr] = init;
    }
    // The run writes into mem through the pointer in cfg, so the contents must be copied first;
    // the lowered program below starts from this copy.
    const scalar_interp_memory initial = mem;
    const scalar_interp_result res = c.f.run(cfg);
    ASSERT_TRUE(res.ok) << res.message;

    // Lowered into a send, the atomic leaves the same memory and returns the same values. Not
    // for the 16-bit storage-buffer row, whose kit declares the offset at the data's 16 bits,
    // nor for generation 7's global row, whose kit gives the surface message a 64-bit address:
    // these messages take 32-bit addresses.
    const bool kit_address = (r.at == SSBO && r.bits < 32) || (r.at == GLOBAL && c.f.devinfo.ver < 8);
    if (!kit_address) {
      // The blocks of the program must exist before the lowering pass walks it, so this call comes
      // first.
      pav_backend_shader_ensure_cfg(c.f.v);
      ASSERT_TRUE(pav_fs_lower_logical_sends(c.f.v));
      EXPECT_EQ(c.find(r.opcode), nullptr);
      // The lowered run gets memory of its own. Sharing mem would apply the eight operations twice
      // and destroy the result it is compared with.
      scalar_interp_memory lowered = initial;
      scalar_interp_config lcfg = cfg;
      lcfg.memory = &lowered;
      // The fragment payload's pixel enables (dword 7 of g1), on which the message is predicated.
      lcfg.grf_init.assign(3 * 32, 0);
      lcfg.grf_init[32 + 28] = lcfg.grf_init[32 + 29] = 0xff;
      const scalar_interp_result lres = c.f.run(lcfg);
      ASSERT_TRUE(lres.ok) << lres.message;
      // For global rows both sides of this comparison are empty shared memory and it says nothing;
      // the comparison of the regions that follows covers them.
      EXPECT_EQ(lowered.ssbos.empty() ? lowered.shared : lowered.ssbos[0].bytes,
                mem.ssbos.empty() ? mem.shared : mem.ssbos[0].bytes);
      if (!mem.globals.empty()) {
        EXPECT_EQ(lowered.globals[0].bytes, mem.globals[0].bytes);
      }
      const pav_scalar_reg d = c.f.ts.value_regs[c.in->def.index];
      for (unsigned ch = 0; ch < 8; ch++)
        EXPECT_EQ(scalar_interp_vgrf_element(lres.state, d.hw.nr, bytes, ch),
                  scalar_interp_vgrf_element(res.state, d.hw.nr, bytes, ch))
            << "lowered, channel " << ch;
    }

    // The same operations in channel order.
    uint64_t value = start, olds[8];
    for (unsigned ch = 0; ch < 8; ch++) {
      // Taken before the operation, since an atomic returns what it found. For the
      // compare-exchange row that is start in channel 0 and start + 100 in channels 1 to 3.
      olds[ch] = value;
      const uint64_t d = data[ch] & mask;
      switch (r.op) {
      // The data table plays no part in this row: its operand is the constant 1, so eight channels
      // leave start + 8.
      case nir_atomic_op_iadd: value = value + 1; break;
      case nir_atomic_op_umax: value = std::max(value, d); break;
      case nir_atomic_op_umin: value = std::min(value, d); break;
      // The operands are held as unsigned 64-bit values, so they are sign-extended from 32 bits to
      // compare as signed; the mask after the switch drops the extended upper half again.
      case nir_atomic_op_imax: value = uint64_t(std::max(int64_t(int32_t(value)), int64_t(int32_t(d)))); break;
      case nir_atomic_op_cmpxchg: {
        // Channel 0 compares with start and stores start + 100. Channels 1 and 2 compare with 1
        // and fail. Channel 3 compares with start + 100, which matches only if channel 0 went
        // first, and stores start + 103, the final value.
        const uint64_t cmp = ch == 0 ? start : ch == 3 ? start + 100 : 1;
        if (value == cmp)
          value = start + 100 + ch;
        break;
      }
      }
      value &= mask;
    }
    std::vector<uint8_t> &after = r.at == SSBO     ? mem.ssbos[0].bytes
                                  : r.at == SHARED ? mem.shared
                                                   : mem.globals[0].bytes;
    // Starts at zero because the copy fills just the element's bytes, and the comparison is made
    // on all 64 bits.
    uint64_t stored = 0;
    memcpy(&stored, after.data() + offset, bytes);
    EXPECT_EQ(stored, value);
    for (size_t k = 0; k < after.size(); k++) {
      if (k < offset || k >= offset + bytes) {
        EXPECT_EQ(after[k], 0u) << "byte " << k;
      }
    }
    const pav_scalar_reg dest = c.f.ts.value_regs[c.in->def.index];
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(scalar_interp_vgrf_element(res.state, dest.hw.nr, bytes, ch), olds[ch]) << ch;
  }
}

// ---- Fences, scratch addresses and 64-bit addresses ----------------------------------------

TEST(MemTranslate, FencesPerOpcodeAndSharedFunction) {
  for (unsigned opcode : {unsigned(PAV_OPCODE_MEMORY_FENCE), unsigned(PAV_OPCODE_INTERLOCK)})
    for (unsigned sfid : {7u, 10u})
      for (bool commit : {false, true}) {
        // A new fixture per combination keeps each fence alone in its program, so the first
        // instruction is the one under test.
        translate_fixture f("gen80", 16);
        f.start();
        const pav_scalar_reg r = pav_fs_emit_fence(&f.ts.bld, opcode, sfid, commit);
        const auto insns = f.program().insns;
        ASSERT_EQ(insns.size(), 1u);
        const pav_scalar_insn *i = insns[0];
        EXPECT_EQ(i->opcode, opcode);
        EXPECT_EQ(i->sfid, sfid);
        EXPECT_EQ(i->desc, 0u);
        EXPECT_EQ(i->exec_size, 16u);
        // The returned register is the fence's destination, in the variants without commit as well
        // as in those with it, so a caller can make a later instruction depend on it.
        EXPECT_EQ(i->dst.hw.nr, r.hw.nr);
        EXPECT_EQ(r.hw.type, unsigned(PAV_TYPE_UD));
        EXPECT_EQ(i->src[0].hw.file, unsigned(PAV_GENERAL_REGISTER_FILE));
        EXPECT_EQ(i->src[0].hw.nr, 0u);
        EXPECT_EQ(i->src[0].hw.vstride, unsigned(PAV_VSTRIDE_8));
        // The commit request travels as an immediate source, not as a bit of desc, which stays 0
        // in all the variants.
        EXPECT_TRUE(is_imm_ud(i->src[1], commit ? 1u : 0u));
        EXPECT_TRUE(is_imm_ud(i->src[2], 0));
      }
}

TEST(MemTranslate, ScratchAddressesInterleaveTheChannels) {
  // Run in the interpreter: channel c's address a (bytes, or dwords) becomes the address of its
  // dword in a block where each dword of all channels lies together.
  for (unsigned width : {8u, 16u})
    for (bool dwords : {false, true}) {
      SCOPED_TRACE(testing::Message() << "SIMD" << width << (dwords ? " dwords" : " bytes"));
      translate_fixture f("gen80", width);
      f.start();
      const pav_scalar_reg chan = pav_scalar_builder_vgrf_ud(f.v, width, 1);
      const pav_scalar_reg addr = pav_scalar_builder_vgrf_ud(f.v, width, 1);
      // The swizzle gets the channel number from this table, so the entry must be set before the
      // call.
      f.ts.system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION] = chan;
      const pav_scalar_reg out =
          pav_fs_swizzle_scratch_address(f.v, f.ts.system_value_regs, &f.ts.bld, addr, dwords);
      std::vector<uint32_t> chans(width), addrs(width);
      for (unsigned c = 0; c < width; c++) {
        chans[c] = c;
        // The byte addresses step by 7, so the low two bits vary between channels and the test
        // covers bytes within a dword, not just aligned ones.
        addrs[c] = dwords ? c * 3 + 1 : c * 7 + 6;
      }
      scalar_interp_config cfg = f.config();
      cfg.vgrf_init[chan.hw.nr] = bytes_of(chans);
      cfg.vgrf_init[addr.hw.nr] = bytes_of(addrs);
      const scalar_interp_result res = f.run(cfg);
      ASSERT_TRUE(res.ok) << res.message;
      // The binary logarithm of the width. Shifting a dword-aligned byte address by it multiplies
      // it by the number of channels, which makes room for one dword of each.
      const unsigned b = width == 8 ? 3 : 4;
      for (unsigned c = 0; c < width; c++) {
        const uint32_t a = addrs[c];
        // Take SIMD8. Byte form: address 13 in channel 1 gives 1 | 12 << 3 | 1 << 2 = 101. Dword
        // form: the result counts dwords, so the shift is two less, and address 4 in channel 1
        // gives 4 << 1 | 1 = 9.
        const uint32_t want = dwords ? (a << (b - 2)) | c : (a & 3) | ((a & ~3u) << b) | (c << 2);
        EXPECT_EQ(dword(res, out.hw.nr, c), want) << "channel " << c;
        // Byte a of channel c's data lies at dword a / 4 of the interleaved block.
        if (!dwords) {
          // A row of the block holds 4 * width bytes, so the quotient is the row number. In the
          // example above 101 / 32 and 13 / 4 are both 3.
          EXPECT_EQ(want / (4 * width), a / 4);
        }
      }
      if (width == 16 && !dwords) { // the worked case: address 6 in channel 3
        EXPECT_EQ((6u & 3) | ((6u & ~3u) << 4) | (3u << 2), 78u);
      }
    }
}

TEST(MemTranslate, ScratchDataOfEveryChannelInterleavesInTheThreadsScratch) {
  // Channel c stores dword k of its data (value 1000 c + k) at its byte address 4 k through the
  // swizzled address and a scattered write to the scratch surface (253 on generation 8, 255 on
  // 7), then reads it back: the thread's scratch holds dword k of every channel side by side.
  for (const char *device : {"gen70", "gen80"})
    for (unsigned width : {8u, 16u})
      for (bool dwords : {false, true}) {
        SCOPED_TRACE(testing::Message() << device << " SIMD" << width << (dwords ? " dwords" : " bytes"));
        translate_fixture f(device, width);
        f.start();
        const pav_scalar_builder *b = &f.ts.bld;
        const pav_scalar_reg chan = pav_scalar_builder_vgrf_ud(f.v, width, 1);
        f.ts.system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION] = chan;
        const uint32_t surface = f.devinfo.ver >= 8 ? 253 : 255;
        std::vector<pav_scalar_reg> backs;
        for (unsigned k = 0; k < 3; k++) {
          const pav_scalar_reg byte_addr = pav_scalar_builder_vgrf_ud(f.v, width, 1);
          // The address is in bytes for both message forms; with dwords set, the swizzle itself
          // turns it into a dword address.
          pav_scalar_builder_mov(b, byte_addr, pav_fs_imm_ud(4 * k));
          const pav_scalar_reg data = pav_scalar_builder_vgrf_ud(f.v, width, 1);
          pav_scalar_builder_emit_2src(b, PAV_OPCODE_MUL, data, chan, pav_fs_imm_ud(1000));
          pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, data, data, pav_fs_imm_ud(k));
          const pav_scalar_reg addr =
              pav_fs_swizzle_scratch_address(f.v, f.ts.system_value_regs, b, byte_addr, dwords);
          // Filled by position, so the entries have to stay in the order of the
          // PAV_SURFACE_LOGICAL_SRC_ indices.
          pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS] = {
              pav_fs_imm_ud(surface), pav_bad_reg,         addr, data, pav_fs_imm_ud(1),
              pav_fs_imm_ud(32),      pav_fs_imm_ud(0)};
          pav_scalar_builder_emit_n(b, dwords ? PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL
                                              : PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL,
                                    pav_bad_reg, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
          const pav_scalar_reg back = pav_scalar_builder_vgrf_ud(f.v, width, 1);
          // The read uses the same surface and address as the write before it; just the data
          // source is cleared, since the data now arrives in the destination.
          srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = pav_bad_reg;
          pav_scalar_builder_emit_n(b, dwords ? PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL
                                              : PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL,
                                    back, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
          backs.push_back(back);
        }
        std::vector<uint32_t> chans(width);
        for (unsigned c = 0; c < width; c++)
          chans[c] = c;
        scalar_interp_memory mem;
        // Sized for three dwords per channel and no more, 96 bytes at SIMD8 and 192 at SIMD16. The
        // 0xee fill differs from the stored values, so a dword that was not written is noticed.
        mem.scratch.assign(3 * width * 4, 0xee);
        scalar_interp_config cfg = f.config();
        cfg.memory = &mem;
        cfg.vgrf_init[chan.hw.nr] = bytes_of(chans);
        const scalar_interp_result res = f.run(cfg);
        ASSERT_TRUE(res.ok) << res.message;
        for (unsigned k = 0; k < 3; k++)
          for (unsigned c = 0; c < width; c++) {
            uint32_t stored;
            // Dword 2 of channel 3 at SIMD8 is dword 2 * 8 + 3 = 19 of the scratch, byte 76, and
            // holds 3002. The byte form gets there by 8 << 3 | 3 << 2, the dword form by 8 << 1 |
            // 3.
            memcpy(&stored, mem.scratch.data() + 4 * (k * width + c), 4);
            EXPECT_EQ(stored, 1000 * c + k) << "dword " << k << " channel " << c;
            EXPECT_EQ(dword(res, backs[k].hw.nr, c), 1000 * c + k);
          }
      }
}

TEST(MemTranslate, SixtyFourBitAddressIncrementCarriesIntoTheHighHalf) {
  // gen80 has native 64-bit integers: one add. gen70 does not: an add with the overflow flag and
  // a predicated add of 1 into the high half, run in the interpreter across the carry.
  for (const char *device : {"gen80", "gen70"}) {
    SCOPED_TRACE(device);
    translate_fixture f(device);
    f.start();
    const pav_scalar_reg a = pav_scalar_builder_vgrf_typed(f.v, 8, PAV_TYPE_UQ, 1);
    pav_fs_increment_a64_address(&f.ts.bld, a, 0x20);
    const auto insns = f.program().insns;
    const bool native = f.devinfo.has_64bit_int;
    ASSERT_EQ(insns.size(), native ? 1u : 2u);
    if (!native) {
      // The low half is added as a 32-bit number, and the flag it sets on overflow is the carry
      // that predicates the second add, so the two instructions cannot change places.
      EXPECT_EQ(insns[0]->cond_mod, unsigned(PAV_CONDITIONAL_O));
      EXPECT_EQ(insns[1]->predicate, unsigned(PAV_PREDICATE_NORMAL));
      EXPECT_TRUE(is_imm_ud(insns[1]->src[1], 1));
      EXPECT_EQ(insns[1]->dst.offset, 32u); // the high dwords follow the low ones
      // Low dwords of channels, then high dwords.
      std::vector<uint32_t> init = {0xffffffe0u, 0xfffffff0u, 0, 0xffffffdfu, 5, 6, 7, 0xffffffffu,
                                    1, 2, 3, 4, 5, 6, 7, 0x10};
      scalar_interp_config cfg = f.config();
      cfg.vgrf_init[a.hw.nr] = bytes_of(init);
      const scalar_interp_result res = f.run(cfg);
      ASSERT_TRUE(res.ok) << res.message;
      for (unsigned c = 0; c < 8; c++) {
        // Channel 0 has the low half 0xffffffe0, the smallest that carries: it becomes 0 and the
        // high half goes from 1 to 2. Channel 3, with 0xffffffdf, just misses the carry and
        // becomes 0xffffffff.
        const uint64_t before = uint64_t(init[8 + c]) << 32 | init[c];
        const uint64_t after = uint64_t(dword(res, a.hw.nr, 8 + c)) << 32 | dword(res, a.hw.nr, c);
        EXPECT_EQ(after, before + 0x20) << "channel " << c;
      }
    } else {
      EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_ADD));
      // The native form is checked by its instruction alone: a UQ add carries across both halves
      // by itself.
      EXPECT_EQ(insns[0]->dst.hw.type, unsigned(PAV_TYPE_UQ));
    }
  }
}

TEST(MemTranslate, MultisampleControlFetch) {
  translate_fixture f("gen80", 16);
  f.start();
  const pav_scalar_reg coord = pav_scalar_builder_vgrf_typed(f.v, 16, PAV_TYPE_D, 2);
  // The 2 is the number of coordinate components, 5 the surface, and BAD stands in the place of a
  // surface handle, as the surface is given by index.
  const pav_scalar_reg mcs = pav_fs_fetch_mcs(&f.ts, coord, 2, pav_fs_imm_ud(5), pav_bad_reg);
  const auto insns = f.program().insns;
  ASSERT_EQ(insns.size(), 1u);
  const pav_scalar_insn *i = insns[0];
  EXPECT_EQ(i->opcode, unsigned(PAV_OPCODE_TXF_MCS_LOGICAL));
  EXPECT_EQ(i->sources, unsigned(PAV_TEX_LOGICAL_NUM_SRCS));
  EXPECT_EQ(i->dst.hw.nr, mcs.hw.nr);
  EXPECT_EQ(mcs.hw.type, unsigned(PAV_TYPE_UD));
  // Four components of 4 bytes for 16 channels are 256 bytes, or eight 32-byte registers, and the
  // instruction must claim the same 256 bytes as written.
  EXPECT_EQ(f.v->alloc.sizes[mcs.hw.nr], 8u); // four UD components at SIMD16
  EXPECT_EQ(i->size_written, 4u * 4 * 16);
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_COORDINATE].hw.nr, coord.hw.nr);
  EXPECT_TRUE(is_imm_ud(i->src[PAV_TEX_LOGICAL_SRC_SURFACE], 5));
  EXPECT_TRUE(is_imm_ud(i->src[PAV_TEX_LOGICAL_SRC_SAMPLER], 0));
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS].hw.d, 2);
  // The component counts are immediates of type D, so is_imm_ud would not match them and the value
  // and the type are checked apart.
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS].hw.type, unsigned(PAV_TYPE_D));
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS].hw.d, 0);
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_RESIDENCY].hw.d, 0);
  // Sources with no meaning for this fetch must be BAD and not zero. The MCS source is among them,
  // because that value is what the instruction produces.
  for (unsigned s : {PAV_TEX_LOGICAL_SRC_LOD, PAV_TEX_LOGICAL_SRC_MCS,
                     PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE, PAV_TEX_LOGICAL_SRC_TG4_OFFSET})
    EXPECT_EQ(i->src[s].hw.file, unsigned(PAV_BAD_FILE)) << s;
}

} // namespace
