// Registers in per-thread scratch: arrays indexed at run time moved there, their reads and
// writes through temporaries and scratch messages, run against the shader-IR interpreter on the
// vec4-IR interpreter's scratch, and the message forms and 64-bit halves as instructions.
#include <gtest/gtest.h>

#include <bit>

#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/lower/pav_vec4_scratch.h"
#include "vec4_translate_fixture.h"

namespace {

std::array<std::array<uint32_t, 4>, 2> lanes(std::array<uint32_t, 4> a, std::array<uint32_t, 4> b) {
  return {a, b};
}

void store_indirect(vec4_translate_fixture &f, nir_value *value, nir_value *reg, nir_value *index,
                    unsigned base, unsigned mask) {
  nir_intrinsic_insn *st = nir_intrinsic_alloc(f.nir, nir_intrinsic_store_reg_indirect);
  st->num_components = value->num_components;
  st->src[0].value = value;
  st->src[1].value = reg;
  st->src[2].value = index;
  nir_intrinsic_set_base(st, int32_t(base));
  nir_intrinsic_set_write_mask(st, mask);
  nir_builder_emit_instr(&f.nb, &st->insn);
}

void store_at(vec4_translate_fixture &f, nir_value *value, nir_value *reg, unsigned base) {
  nir_intrinsic_insn *st = nir_intrinsic_alloc(f.nir, nir_intrinsic_store_reg);
  st->num_components = value->num_components;
  st->src[0].value = value;
  st->src[1].value = reg;
  nir_intrinsic_set_base(st, int32_t(base));
  nir_intrinsic_set_write_mask(st, 0xf);
  nir_builder_emit_instr(&f.nb, &st->insn);
}

nir_value *load_indirect(vec4_translate_fixture &f, nir_value *reg, nir_value *index,
                         unsigned base = 0) {
  nir_intrinsic_insn *ld = nir_intrinsic_alloc(f.nir, nir_intrinsic_load_reg_indirect);
  ld->num_components = 4;
  ld->src[0].value = reg;
  ld->src[1].value = index;
  nir_intrinsic_set_base(ld, int32_t(base));
  nir_value_setup(&ld->insn, &ld->def, 4, 32);
  nir_builder_emit_instr(&f.nb, &ld->insn);
  return &ld->def;
}

void move(vec4_translate_fixture &f) {
  f.translate();
  pav_vec4_move_arrays_to_scratch(f.v);
}

// Instructions in block order (the pass builds the graph).
std::vector<pav_vec4_insn *> all(vec4_translate_fixture &f) {
  std::vector<pav_vec4_insn *> out;
  if (!f.v->cfg)
    return f.insns();
  for (int b = 0; b < f.v->cfg->num_blocks; b++)
    for (nir_seq_link *l = nir_seq_list_first(&f.v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l))
      out.push_back(static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l)));
  return out;
}

std::vector<const pav_vec4_insn *> with_opcode(vec4_translate_fixture &f, unsigned opcode) {
  std::vector<const pav_vec4_insn *> out;
  for (const pav_vec4_insn *i : all(f))
    if (i->opcode == opcode)
      out.push_back(i);
  return out;
}

std::string names(vec4_translate_fixture &f) {
  std::string s;
  for (const pav_vec4_insn *i : all(f))
    s += std::string(s.empty() ? "" : " ") + pav_opcode_name(&f.compiler->isa, i->opcode);
  return s;
}

TEST(Vec4Scratch, NoRelativeAddressingNoScratch) {
  vec4_translate_fixture f;
  nir_value *x = f.input(0);
  nir_value *reg = nir_build_decl_reg(&f.nb, 4, 32, 4, false);
  store_at(f, f.alu(nir_op_iadd, x, x), reg, 2);
  f.output(0, nir_build_load_reg(&f.nb, reg));
  f.translate();
  const std::string before = f.opcodes();
  pav_vec4_move_arrays_to_scratch(f.v);
  EXPECT_EQ(names(f), before);
  EXPECT_EQ(f.v->scratch_regs_used, 0u);
}

TEST(Vec4Scratch, ArrayIndexedByARegister) {
  // Four elements written directly, then one read at a per-vertex index: the array takes
  // scratch registers 0-3, the index stays in registers, and the read is an add, a mul and a
  // scratch read before the reader.
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    nir_value *x = f.input(0), *i = f.input(1, 1);
    nir_value *reg = nir_build_decl_reg(&f.nb, 4, 32, 4, false);
    for (unsigned e = 0; e < 4; e++)
      store_at(f, f.alu(nir_op_iadd, x, f.constant({100u * e})), reg, e);
    f.output(0, f.alu(nir_op_iadd, load_indirect(f, reg, i), f.constant({1})));
    move(f);
    EXPECT_EQ(f.v->scratch_regs_used, 4u);
    const std::string ops = names(f);
    EXPECT_NE(ops.find("add mul gfx4_scratch_read add"), std::string::npos) << ops;
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_GFX4_SCRATCH_WRITE).size(), 4u) << ops;
    for (const pav_vec4_insn *n : all(f))
      for (const pav_vec4_src &s : n->src)
        EXPECT_EQ(s.rel_addr, nullptr);
    EXPECT_EQ(f.compare({{0, lanes({1, 2, 3, 4}, {5, 6, 7, 8})}, {1, lanes({2, 0, 0, 0}, {3, 0, 0, 0})}}), "");
  }
}

TEST(Vec4Scratch, PartialWritesGoThroughATemporary) {
  // A y-only indirect store: the producer writes a temporary, the scratch write reads it as yyyy
  // with mask y; the other components keep what the array held.
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    nir_value *x = f.input(0), *i = f.input(1, 1);
    nir_value *reg = nir_build_decl_reg(&f.nb, 4, 32, 2, false);
    store_at(f, f.alu(nir_op_iadd, x, f.constant({7})), reg, 0);
    store_at(f, f.alu(nir_op_iadd, x, f.constant({9})), reg, 1);
    store_indirect(f, f.alu(nir_op_imul, x, x), reg, i, 0, 0x2);
    f.output(0, load_indirect(f, reg, i));
    move(f);
    const auto writes = with_opcode(f, PAV_OPCODE_GFX4_SCRATCH_WRITE);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2]->dst.writemask, unsigned(PAV_WRITEMASK_Y));
    EXPECT_EQ(writes[2]->src[0].swizzle, pav_swizzle4(1, 1, 1, 1));
    EXPECT_EQ(writes[2]->src[1].file, PAV_VGRF); // a computed offset
    EXPECT_EQ(f.compare({{0, lanes({1, 2, 3, 4}, {5, 6, 7, 8})}, {1, lanes({0, 0, 0, 0}, {1, 0, 0, 0})}}), "");
  }
}

TEST(Vec4Scratch, IndexReadFromAnArrayInScratch) {
  // The index of the outer read comes itself from an array indexed at run time: that array is
  // read first, then its value addresses the second.
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    nir_value *x = f.input(0), *i = f.input(1, 1);
    nir_value *idx = nir_build_decl_reg(&f.nb, 1, 32, 2, false);
    nir_value *val = nir_build_decl_reg(&f.nb, 4, 32, 3, false);
    store_at(f, f.constant({2}), idx, 0);
    store_at(f, f.constant({1}), idx, 1);
    for (unsigned e = 0; e < 3; e++)
      store_at(f, f.alu(nir_op_iadd, x, f.constant({10u * (e + 1)})), val, e);
    nir_intrinsic_insn *ld = nir_intrinsic_alloc(f.nir, nir_intrinsic_load_reg_indirect);
    ld->num_components = 1;
    ld->src[0].value = idx;
    ld->src[1].value = i;
    nir_value_setup(&ld->insn, &ld->def, 1, 32);
    nir_builder_emit_instr(&f.nb, &ld->insn);
    f.output(0, load_indirect(f, val, &ld->def));
    move(f);
    EXPECT_EQ(f.v->scratch_regs_used, 5u);
    EXPECT_EQ(f.compare({{0, lanes({1, 2, 3, 4}, {5, 6, 7, 8})}, {1, lanes({0, 0, 0, 0}, {1, 0, 0, 0})}}), "");
  }
}

// A vec4 program of one instruction writing or reading a register through a relative address.
struct raw_program {
  vec4_translate_fixture f;
  uint32_t array, index;
  explicit raw_program(const char *device) : f(device) {
    array = pav_vgrf_alloc_new(&f.v->alloc, 4);
    index = pav_vgrf_alloc_new(&f.v->alloc, 1);
  }
  pav_vec4_src *rel() {
    auto *r = static_cast<pav_vec4_src *>(memctx_alloc(f.v->mem_ctx, sizeof(pav_vec4_src)));
    *r = pav_vec4_src_from_dst(pav_vec4_dst_from_reg_type(PAV_VGRF, index, PAV_TYPE_D, 1));
    r->swizzle = PAV_SWIZZLE_XXXX;
    return r;
  }
};

TEST(Vec4Scratch, MessageFormsByGeneration) {
  // gen6: writes from m21 (three registers), reads from m22 (two); gen7 13 and 14. Offsets in
  // 16-byte units, two a register.
  const struct {
    const char *device;
    int write_mrf, read_mrf;
  } rows[] = {{"gen60", 21, 22}, {"gen70", 13, 14}, {"gen75", 13, 14}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.device);
    raw_program p(r.device);
    pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, p.array, PAV_TYPE_F, 15);
    d.offset = 32;
    d.rel_addr = p.rel();
    pav_vec4_visitor_emit_op1(p.f.v, PAV_OPCODE_MOV, d, pav_vec4_src_from_hw_reg(pav_imm_f(1.0f)));
    pav_vec4_src s = pav_vec4_src_from_dst(pav_vec4_dst_from_reg_type(PAV_VGRF, p.array, PAV_TYPE_F, 15));
    s.offset = 64;
    pav_vec4_dst out = pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&p.f.v->alloc, 1), PAV_TYPE_F, 15);
    pav_vec4_visitor_emit_op1(p.f.v, PAV_OPCODE_MOV, out, s);
    pav_vec4_move_arrays_to_scratch(p.f.v);
    const auto writes = with_opcode(p.f, PAV_OPCODE_GFX4_SCRATCH_WRITE);
    const auto reads = with_opcode(p.f, PAV_OPCODE_GFX4_SCRATCH_READ);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(writes[0]->base_mrf, r.write_mrf);
    EXPECT_EQ(writes[0]->mlen, 3);
    EXPECT_EQ(writes[0]->size_written, 32u);
    EXPECT_EQ(reads[0]->base_mrf, r.read_mrf);
    EXPECT_EQ(reads[0]->mlen, 2);
    EXPECT_EQ(reads[0]->size_written, 32u);
    // The direct read: register 2 of the array at location 0.
    EXPECT_EQ(reads[0]->src[0].file, PAV_IMMEDIATE_VALUE);
    EXPECT_EQ(reads[0]->src[0].d, 4);
    // The indirect write: (index + 1) x 2 before it.
    EXPECT_EQ(names(p.f).substr(0, 12), "add mul mov ") << names(p.f);
  }
}

TEST(Vec4Scratch, EightByteWritesByHalf) {
  // A DF destination with mask z writes only the second register's xy, at reg_offset + 1; with
  // x and w both halves, the second's write placed before the first's.
  const struct {
    unsigned mask;
    std::vector<unsigned> masks; // in program order
    std::vector<int> offsets;    // 16-byte units: the first register at 0, the second at 2
  } rows[] = {{PAV_WRITEMASK_Z, {0x3}, {2}},
              {PAV_WRITEMASK_X | PAV_WRITEMASK_W, {0xc, 0x3}, {2, 0}},
              {PAV_WRITEMASK_Y, {0xc}, {0}}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.mask);
    raw_program p("gen75");
    pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, p.array, PAV_TYPE_DF, r.mask);
    pav_vec4_src src = pav_vec4_src_from_dst(pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&p.f.v->alloc, 2), PAV_TYPE_DF, 15));
    pav_vec4_visitor_emit_op1(p.f.v, PAV_OPCODE_MOV, d, src);
    // The array is only placed in scratch through a relative access.
    pav_vec4_src rd = pav_vec4_src_from_dst(pav_vec4_dst_from_reg_type(PAV_VGRF, p.array, PAV_TYPE_F, 15));
    rd.rel_addr = p.rel();
    pav_vec4_visitor_emit_op1(p.f.v, PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&p.f.v->alloc, 1), PAV_TYPE_F, 15), rd);
    pav_vec4_move_arrays_to_scratch(p.f.v);
    std::vector<unsigned> masks;
    std::vector<int> offsets;
    for (const pav_vec4_insn *i : all(p.f))
      if (i->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE) {
        masks.push_back(i->dst.writemask);
        offsets.push_back(i->src[1].d);
      }
    EXPECT_EQ(masks, r.masks) << names(p.f);
    EXPECT_EQ(offsets, r.offsets) << names(p.f);
  }
}

} // namespace
