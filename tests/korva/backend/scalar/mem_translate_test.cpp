// The shared pieces of the memory translations, checked as emitted instructions: the surface
// index of image and buffer accesses, and the rebuild of resource indices from constants and
// pushed uniforms.
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/pav_fs_memory.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/pav_scalar_reg_views.h"
#include "translate_fixture.h"

namespace {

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

nir_value *imm(translate_fixture &f, uint64_t v, unsigned bits = 32) {
  return nir_builder_imm_int(&f.nb, v, bits);
}

// A value read from a declared register, so that its register is a VGRF of the test's choosing.
struct declared {
  nir_value *reg;
  nir_value *load;
};
declared load_of_reg(translate_fixture &f) {
  declared d;
  d.reg = nir_build_decl_reg(&f.nb, 1, 32, 0, false);
  d.load = nir_build_load_reg(&f.nb, d.reg);
  return d;
}
void back(translate_fixture &f, const declared &d) {
  f.ts.value_regs[d.reg->index] = pav_scalar_builder_vgrf_ud(f.v, f.v->dispatch_width, 1);
}

bool is_imm_ud(const pav_scalar_reg &r, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.type == PAV_TYPE_UD && r.hw.ud == value;
}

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

TEST(MemTranslate, ConstantImageIndexIsMadeUniform) {
  translate_fixture f;
  nir_intrinsic_insn *size = intrinsic(f, nir_intrinsic_image_size, {imm(f, 3), imm(f, 0)}, 2);
  f.start();
  const pav_scalar_reg r = pav_fs_image_intrinsic_surface(&f.ts, &f.ts.bld, size);
  const auto insns = f.program().insns;
  ASSERT_EQ(opcodes(f), (std::vector<unsigned>{PAV_OPCODE_FIND_LIVE_CHANNEL, PAV_OPCODE_BROADCAST}));
  EXPECT_TRUE(is_imm_ud(insns[1]->src[0], 3));
  EXPECT_TRUE(insns[1]->no_mask);
  EXPECT_EQ(r.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(r.stride, 0u);
  EXPECT_EQ(r.hw.nr, insns[1]->dst.hw.nr);
}

TEST(MemTranslate, AVariableIndexIsMadeUniformAndKeepsItsType) {
  // Buffers keep the index's bit-size type; images retype it to UD.
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "buffer");
    translate_fixture f;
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
    EXPECT_EQ(insns[1]->src[0].hw.nr, f.ts.value_regs[d.reg->index].hw.nr);
    EXPECT_EQ(r.hw.type, image ? unsigned(PAV_TYPE_UD) : unsigned(PAV_TYPE_D));
  }
}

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
    EXPECT_EQ(f.insn_count(), 2u);
    EXPECT_NE(u.hw.nr, rebuilt.hw.nr);
  }
}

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
  EXPECT_TRUE(is_imm_ud(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, three), 3));
  EXPECT_EQ(f.insn_count(), 0u);
}

TEST(MemTranslate, UniformPlusConstantIsRebuiltAsScalarInstructions) {
  translate_fixture f("gen80", 16);
  nir_intrinsic_insn *u = intrinsic(f, nir_intrinsic_load_uniform, {imm(f, 0)});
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
    EXPECT_TRUE(i->no_mask);
    EXPECT_EQ(i->dst.hw.type, unsigned(PAV_TYPE_UD));
  }
  EXPECT_TRUE(pav_scalar_reg_equal(r, pav_scalar_reg_component(insns[3]->dst, 0)));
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
  nir_intrinsic_insn *res = intrinsic(f, nir_intrinsic_resource_korva, {imm(f, 0), shr});
  f.start();
  const pav_scalar_reg r = pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, &res->def);
  const auto insns = f.program().insns;
  ASSERT_NE(r.hw.file, unsigned(PAV_BAD_FILE));
  const pav_scalar_insn *last = insns.back();
  EXPECT_EQ(last->opcode, unsigned(PAV_OPCODE_SHR));
  EXPECT_EQ(f.ts.resource_insns[res->def.index], last);
  EXPECT_EQ(r.hw.nr, last->dst.hw.nr);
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

TEST(MemTranslate, RebuildGivesUpOnOtherComputations) {
  enum kind { IMUL, SSBO_LOAD, SECOND_COMPONENT, VARIABLE_UNIFORM_OFFSET, LONE_INTRINSIC };
  for (kind k : {IMUL, SSBO_LOAD, SECOND_COMPONENT, VARIABLE_UNIFORM_OFFSET, LONE_INTRINSIC}) {
    SCOPED_TRACE(k);
    translate_fixture f;
    nir_value *index = nullptr;
    switch (k) {
    case IMUL: index = nir_builder_alu_2src(&f.nb, nir_op_imul, imm(f, 3), imm(f, 2)); break;
    case SSBO_LOAD:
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
      nir_insn_as_alu(nir_value_producer(sum))->src[0].swizzle[0] = 1;
      index = sum;
      break;
    }
    case VARIABLE_UNIFORM_OFFSET: {
      declared d = load_of_reg(f);
      index = &intrinsic(f, nir_intrinsic_load_uniform, {d.load})->def;
      break;
    }
    case LONE_INTRINSIC: index = &intrinsic(f, nir_intrinsic_load_subgroup_invocation, {})->def; break;
    }
    f.start();
    const pav_scalar_reg r = pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index);
    EXPECT_EQ(r.hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_EQ(f.ts.resource_insns[index->index], nullptr);
  }
}

TEST(MemTranslate, AValueUsedTwiceIsRebuiltOnce) {
  translate_fixture f;
  nir_intrinsic_insn *u = intrinsic(f, nir_intrinsic_load_uniform, {imm(f, 0)});
  nir_value *twice = nir_builder_alu_2src(&f.nb, nir_op_iadd, &u->def, &u->def);
  nir_value *index = nir_builder_alu_2src(&f.nb, nir_op_iadd, twice, &u->def);
  f.start();
  pav_fs_rebuild_list list;
  pav_fs_add_rebuild_source(&nir_insn_as_alu(nir_value_producer(index))->src[0].src, &list);
  EXPECT_EQ(list.values.size(), 3u); // the offset, the uniform, the sum
  ASSERT_NE(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index).hw.file,
            unsigned(PAV_BAD_FILE));
  unsigned uniform_moves = 0;
  for (const pav_scalar_insn *i : f.program().insns)
    uniform_moves += i->opcode == PAV_OPCODE_MOV && i->src[0].hw.file == PAV_UNIFORM;
  EXPECT_EQ(uniform_moves, 1u);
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
  nir_builder_emit_instr(&f.nb, &phi->insn);
  nir_value *next = nir_builder_alu_2src(&f.nb, nir_op_iadd, &phi->def, imm(f, 1));
  nir_bblock *block = translate_fixture::last_block(f.nb.impl);
  nir_phi_push_src(phi, block, zero);
  nir_phi_push_src(phi, block, next);
  f.start();
  for (nir_value *index : {next, &phi->def}) {
    EXPECT_EQ(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index).hw.file,
              unsigned(PAV_BAD_FILE));
  }
}

} // namespace
