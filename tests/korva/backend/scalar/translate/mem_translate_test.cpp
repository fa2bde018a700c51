// The shared pieces of the memory translations, checked as the instructions the translation entry
// emits for small shaders (found by the IR instruction they were emitted for) and, where they
// compute, run in the scalar-IR interpreter: the surface index of image and buffer accesses, the
// rebuild of resource indices from constants and pushed uniforms, atomics on surfaces, shared
// and global memory, fences, scratch addresses, the 64-bit address increment and the
// multisample control fetch. Only the rebuild's walk around a loop phi keeps a translation state
// of its own: a phi never reaches the entry.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_info.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "scalar_interp_messages.h"
#include "intrinsic_fixture.h"
#include "translation_state_fixture.h"

namespace {

nir_value *imm(translation_state_fixture &f, uint64_t v, unsigned bits = 32) {
  return nir_builder_imm_int(&f.nb, v, bits);
}

bool is_imm_ud(const pav_scalar_reg &r, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.type == PAV_TYPE_UD && r.hw.ud == value;
}

// ---- Surface indices -----------------------------------------------------------------------

// The surface operand of a message (the buffer-size query's first source).
pav_scalar_reg surface_of(const pav_scalar_insn *m) {
  return m->src[m->opcode == PAV_OPCODE_GET_BUFFER_SIZE ? 0u : unsigned(PAV_SURFACE_LOGICAL_SRC_SURFACE)];
}

// The access's instructions after the surface set-up: its message is the last of its opcode.
const pav_scalar_insn *message_of(const intrinsic_fixture &f, const nir_intrinsic_insn *in,
                                  unsigned opcode) {
  const pav_scalar_insn *found = nullptr;
  for (const pav_scalar_insn *i : f.insns_of(&in->insn))
    if (i->opcode == opcode)
      found = i;
  return found;
}

// A 2D image load of the image index at coordinates (0, 0): the image access whose surface comes
// from the image index.
nir_intrinsic_insn *image_load(intrinsic_fixture &f, nir_value *index) {
  nir_const_slot zero[4] = {};
  nir_intrinsic_insn *in = f.intrinsic(
      nir_intrinsic_image_load, {index, nir_builder_const(&f.nb, 4, 32, zero), f.imm(0)}, 4);
  nir_intrinsic_set_image_dim(in, GLSL_SAMPLER_DIM_2D);
  return in;
}

nir_intrinsic_insn *aligned(nir_intrinsic_insn *in, uint32_t align = 4) {
  nir_intrinsic_set_align_mul(in, align);
  nir_intrinsic_set_align_offset(in, 0);
  return in;
}

TEST(MemTranslate, ConstantBufferIndexIsAnImmediateWithoutInstructions) {
  // 32-, 16- and 8-bit indices; 16-bit constants zero-extend, 8-bit ones take the low byte.
  const struct {
    uint64_t value;
    unsigned bits;
    uint32_t want;
  } cases[] = {{3, 32, 3}, {0xfffe, 16, 0xfffe}, {0xff, 8, 0xff}, {0x100000007ull, 64, 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bits);
    intrinsic_fixture f;
    nir_intrinsic_insn *load =
        aligned(f.intrinsic(nir_intrinsic_load_ssbo, {f.imm(c.value, c.bits), f.imm(0)}));
    f.output(0, &load->def);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    // The load's instructions are its read alone: the index costs none.
    const auto insns = f.insns_of(&load->insn);
    ASSERT_EQ(insns.size(), 1u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL));
    const pav_scalar_reg r = insns[0]->src[PAV_SURFACE_LOGICAL_SRC_SURFACE];
    EXPECT_TRUE(is_imm_ud(r, c.want)) << r.hw.ud;
  }
}

TEST(MemTranslate, ConstantImageIndexIsMadeUniform) {
  intrinsic_fixture f;
  nir_intrinsic_insn *size = image_load(f, f.imm(3));
  f.output(0, &size->def);
  f.translate();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const auto insns = f.insns_of(&size->insn);
  ASSERT_GE(insns.size(), 3u);
  EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
  EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_BROADCAST));
  EXPECT_TRUE(is_imm_ud(insns[1]->src[0], 3));
  EXPECT_TRUE(insns[1]->no_mask);
  const pav_scalar_insn *query = message_of(f, size, PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL);
  ASSERT_NE(query, nullptr);
  const pav_scalar_reg r = surface_of(query);
  EXPECT_EQ(r.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(r.stride, 0u);
  EXPECT_EQ(r.hw.nr, insns[1]->dst.hw.nr);
}

TEST(MemTranslate, AVariableIndexIsMadeUniformAndKeepsItsType) {
  // Buffers keep the index's bit-size type; images retype it to UD.
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "buffer");
    intrinsic_fixture f;
    nir_value *index = f.input(1);
    nir_intrinsic_insn *in = image ? image_load(f, index)
                                   : aligned(f.intrinsic(nir_intrinsic_load_ssbo, {index, f.imm(0)}));
    f.output(0, &in->def);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const auto insns = f.insns_of(&in->insn);
    ASSERT_GE(insns.size(), 3u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
    EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_BROADCAST));
    EXPECT_EQ(insns[1]->src[0].hw.nr, f.input_value_reg(1).hw.nr);
    const pav_scalar_insn *m = message_of(f, in, image ? PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL
                                                       : PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
    ASSERT_NE(m, nullptr);
    const pav_scalar_reg r = surface_of(m);
    EXPECT_EQ(r.hw.nr, insns[1]->dst.hw.nr);
    EXPECT_EQ(r.hw.type, image ? unsigned(PAV_TYPE_UD) : unsigned(PAV_TYPE_D));
  }
}

TEST(MemTranslate, ARebuiltResourceRegisterIsReused) {
  // A resource whose index comes from a pushed uniform is rebuilt as scalar instructions and its
  // accesses read the rebuilt register with no instruction of their own for it; a resource
  // whose index the rebuild gives up on (a per-channel value) is made uniform at the access.
  for (bool image : {false, true})
    for (bool rebuildable : {true, false}) {
      SCOPED_TRACE(testing::Message() << (image ? "image" : "buffer")
                                      << (rebuildable ? " rebuilt" : " made uniform"));
      intrinsic_fixture f;
      nir_value *index = rebuildable
                             ? &f.intrinsic(nir_intrinsic_load_uniform, {f.imm(0)})->def
                             : f.input(1);
      nir_intrinsic_insn *res = f.intrinsic(nir_intrinsic_resource_korva, {f.imm(0), index});
      nir_intrinsic_insn *in =
          image ? image_load(f, &res->def)
                : aligned(f.intrinsic(nir_intrinsic_load_ssbo, {&res->def, f.imm(0)}));
      f.output(0, &in->def);
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      const auto insns = f.insns_of(&in->insn);
      const pav_scalar_insn *m = message_of(f, in, image ? PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL
                                                         : PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
      ASSERT_NE(m, nullptr);
      const pav_scalar_reg r = surface_of(m);
      const auto rebuild = f.insns_of(&res->insn);
      if (rebuildable) {
        ASSERT_FALSE(rebuild.empty());
        EXPECT_EQ(r.hw.nr, rebuild.back()->dst.hw.nr);
        EXPECT_EQ(r.stride, 0u);
        for (const pav_scalar_insn *i : insns) {
          EXPECT_NE(i->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
          EXPECT_NE(i->opcode, unsigned(PAV_OPCODE_BROADCAST));
        }
      } else {
        EXPECT_TRUE(rebuild.empty());
        ASSERT_GE(insns.size(), 3u);
        EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
        EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_BROADCAST));
        EXPECT_EQ(r.hw.nr, insns[1]->dst.hw.nr);
      }
    }
}

TEST(MemTranslate, StoresTakeTheirIndexFromSourceOne) {
  const struct {
    uint32_t id;
    unsigned index_src;
    unsigned opcode;
  } cases[] = {{nir_intrinsic_store_ssbo, 1, PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL},
               {nir_intrinsic_store_ssbo_block_korva, 1, PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL},
               {nir_intrinsic_load_ssbo, 0, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL},
               {nir_intrinsic_get_ssbo_size, 0, PAV_OPCODE_GET_BUFFER_SIZE}};
  for (const auto &c : cases) {
    SCOPED_TRACE(nir_intrinsic_table[c.id].name);
    intrinsic_fixture f;
    std::vector<nir_value *> srcs;
    for (unsigned i = 0; i < nir_intrinsic_table[c.id].num_srcs; i++)
      srcs.push_back(f.imm(10 + i));
    nir_intrinsic_insn *in = f.intrinsic(c.id, srcs);
    if (nir_intrinsic_table[c.id].index_map[NIR_INTRINSIC_ALIGN_MUL])
      aligned(in, 16);
    if (nir_intrinsic_table[c.id].index_map[NIR_INTRINSIC_WRITE_MASK])
      nir_intrinsic_set_write_mask(in, 1);
    if (nir_intrinsic_table[c.id].has_dest)
      f.output(0, &in->def);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const pav_scalar_insn *m = message_of(f, in, c.opcode);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(is_imm_ud(surface_of(m), 10 + c.index_src));
  }
}

// ---- Resource-index rebuild ----------------------------------------------------------------

// A storage-buffer load through a resource of the given index; its rebuild's instructions are
// the ones emitted for the resource.
struct rebuild_case {
  intrinsic_fixture f;
  nir_intrinsic_insn *res = nullptr, *load = nullptr;

  explicit rebuild_case(unsigned width = 8) : f("gen80", width) {}
  void access(nir_value *index) {
    res = f.intrinsic(nir_intrinsic_resource_korva, {f.imm(0), index});
    load = aligned(f.intrinsic(nir_intrinsic_load_ssbo, {&res->def, f.imm(0)}));
    f.output(0, &load->def);
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  }
  std::vector<const pav_scalar_insn *> rebuild() const { return f.insns_of(&res->insn); }
  std::vector<unsigned> rebuild_opcodes() const {
    std::vector<unsigned> out;
    for (const pav_scalar_insn *i : rebuild())
      out.push_back(i->opcode);
    return out;
  }
  pav_scalar_reg surface() const {
    const pav_scalar_insn *m = message_of(f, load, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
    return m ? surface_of(m) : pav_bad_reg;
  }
  // The access made the index uniform itself: the rebuild gave up.
  bool made_uniform() const {
    const auto insns = f.insns_of(&load->insn);
    return insns.size() >= 3 && insns[0]->opcode == PAV_OPCODE_FIND_LIVE_CHANNEL &&
           insns[1]->opcode == PAV_OPCODE_BROADCAST && surface().hw.nr == insns[1]->dst.hw.nr;
  }
};

TEST(MemTranslate, ConstantResourceIndexIsAnImmediate) {
  rebuild_case c;
  c.access(c.f.imm(3));
  EXPECT_TRUE(is_imm_ud(c.surface(), 3));
  EXPECT_TRUE(c.rebuild().empty());
  EXPECT_EQ(c.f.insns_of(&c.load->insn).size(), 1u);
}

TEST(MemTranslate, UniformPlusConstantIsRebuiltAsScalarInstructions) {
  rebuild_case c(16);
  nir_intrinsic_insn *u = c.f.intrinsic(nir_intrinsic_load_uniform, {c.f.imm(0)});
  nir_intrinsic_set_base(u, 16);
  c.access(nir_builder_alu_2src(&c.f.nb, nir_op_iadd, &u->def, c.f.imm(2)));
  const auto insns = c.rebuild();
  ASSERT_EQ(c.rebuild_opcodes(), (std::vector<unsigned>{PAV_OPCODE_MOV, PAV_OPCODE_MOV,
                                                        PAV_OPCODE_MOV, PAV_OPCODE_ADD}));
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
  EXPECT_TRUE(pav_scalar_reg_equal(c.surface(), pav_scalar_reg_component(insns[3]->dst, 0)));
}

TEST(MemTranslate, UniformOffsetsAndShiftsOfARebuild) {
  // base 6 with constant offset 4: register 1 at byte 2 + 4; ishl and ushr rebuild as shl / shr,
  // and the access reads the last one's result.
  rebuild_case c;
  nir_intrinsic_insn *u = c.f.intrinsic(nir_intrinsic_load_uniform, {c.f.imm(4)});
  nir_intrinsic_set_base(u, 6);
  nir_value *shl = nir_builder_alu_2src(&c.f.nb, nir_op_ishl, &u->def, c.f.imm(1));
  c.access(nir_builder_alu_2src(&c.f.nb, nir_op_ushr, shl, c.f.imm(1)));
  const auto insns = c.rebuild();
  ASSERT_FALSE(insns.empty());
  const pav_scalar_insn *last = insns.back();
  EXPECT_EQ(last->opcode, unsigned(PAV_OPCODE_SHR));
  EXPECT_EQ(c.surface().hw.nr, last->dst.hw.nr);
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
    rebuild_case c;
    intrinsic_fixture &f = c.f;
    nir_value *index = nullptr;
    switch (k) {
    case IMUL: index = nir_builder_alu_2src(&f.nb, nir_op_imul, f.imm(3), f.imm(2)); break;
    case SSBO_LOAD:
      index = nir_builder_alu_2src(
          &f.nb, nir_op_iadd,
          &aligned(f.intrinsic(nir_intrinsic_load_ssbo, {f.imm(0), f.imm(0)}))->def, f.imm(1));
      break;
    case SECOND_COMPONENT: {
      nir_const_slot two[2] = {};
      two[0].u32 = 1;
      two[1].u32 = 2;
      nir_value *v = nir_builder_const(&f.nb, 2, 32, two);
      nir_value *sum = nir_builder_alu_2src(&f.nb, nir_op_iadd, v, f.imm(1));
      nir_insn_as_alu(nir_value_producer(sum))->src[0].swizzle[0] = 1;
      index = sum;
      break;
    }
    case VARIABLE_UNIFORM_OFFSET:
      index = &f.intrinsic(nir_intrinsic_load_uniform, {f.input(1)})->def;
      break;
    case LONE_INTRINSIC: index = &f.intrinsic(nir_intrinsic_load_subgroup_invocation, {})->def; break;
    }
    c.access(index);
    // What the rebuild emitted before it gave up is left for dead-code elimination.
    EXPECT_TRUE(c.made_uniform());
  }
}

TEST(MemTranslate, AValueUsedTwiceIsRebuiltOnce) {
  rebuild_case c;
  nir_intrinsic_insn *u = c.f.intrinsic(nir_intrinsic_load_uniform, {c.f.imm(0)});
  nir_value *twice = nir_builder_alu_2src(&c.f.nb, nir_op_iadd, &u->def, &u->def);
  nir_value *index = nir_builder_alu_2src(&c.f.nb, nir_op_iadd, twice, &u->def);
  pav_fs_rebuild_list list;
  pav_fs_add_rebuild_source(&nir_insn_as_alu(nir_value_producer(index))->src[0].src, &list);
  EXPECT_EQ(list.values.size(), 3u); // the offset, the uniform, the sum
  c.access(index);
  EXPECT_FALSE(c.made_uniform());
  unsigned uniform_moves = 0;
  for (const pav_scalar_insn *i : c.rebuild())
    uniform_moves += i->opcode == PAV_OPCODE_MOV && i->src[0].hw.file == PAV_UNIFORM;
  EXPECT_EQ(uniform_moves, 1u);
  EXPECT_EQ(c.rebuild_opcodes(), (std::vector<unsigned>{PAV_OPCODE_MOV, PAV_OPCODE_MOV,
                                                        PAV_OPCODE_ADD, PAV_OPCODE_ADD}));
}

// A phi cannot reach the translation entry (it stops there as an internal error), so this test
// keeps a translation state of its own and calls the rebuild itself.
TEST(MemTranslate, AnIndexThroughALoopPhiGivesUp) {
  // i = phi(0, i + 1) around a loop, the index i + 1: the collection ends at the cycle and the
  // rebuild gives up instead of walking the cycle for ever or reading the phi's missing
  // instruction.
  translation_state_fixture f;
  nir_value *zero = imm(f, 0);
  nir_phi_insn *phi = nir_phi_alloc(f.nir);
  nir_value_setup(&phi->insn, &phi->def, 1, 32);
  nir_builder_emit_instr(&f.nb, &phi->insn);
  nir_value *next = nir_builder_alu_2src(&f.nb, nir_op_iadd, &phi->def, imm(f, 1));
  nir_bblock *block = translation_state_fixture::last_block(f.nb.impl);
  nir_phi_push_src(phi, block, zero);
  nir_phi_push_src(phi, block, next);
  f.start();
  for (nir_value *index : {next, &phi->def}) {
    EXPECT_EQ(pav_fs_rebuild_resource_index(&f.ts, &f.ts.bld, index).hw.file,
              unsigned(PAV_BAD_FILE));
  }
}

} // namespace

namespace {

// ---- Atomics -------------------------------------------------------------------------------

// An atomic intrinsic through the translation entry: each source a constant the case gives or a
// per-lane input whose base is the source's slot; its result is output 0.
struct atomic_case {
  intrinsic_fixture f;
  nir_intrinsic_insn *in = nullptr;
  std::vector<bool> is_input;

  atomic_case(const char *device, uint32_t id, uint32_t op, unsigned bits,
              std::vector<nir_value *(*)(intrinsic_fixture &)> consts = {})
      : f(device, 8,
          id == nir_intrinsic_shared_atomic || id == nir_intrinsic_shared_atomic_swap
              ? ZORN_SHADER_COMPUTE // shared memory is the compute stage's
              : ZORN_SHADER_FRAGMENT) {
    const unsigned n = nir_intrinsic_table[id].num_srcs;
    std::vector<nir_value *> srcs;
    const bool global = id == nir_intrinsic_global_atomic || id == nir_intrinsic_global_atomic_swap;
    const bool ssbo = id == nir_intrinsic_ssbo_atomic || id == nir_intrinsic_ssbo_atomic_swap;
    // The buffer index and offset, the shared offset and the global address come before the
    // data operands.
    const unsigned addressing = ssbo ? 2 : 1;
    for (unsigned i = 0; i < n; i++) {
      const bool constant = i < consts.size() && consts[i];
      is_input.push_back(!constant);
      srcs.push_back(constant ? consts[i](f)
                              : f.input(i, 1, i >= addressing ? bits : global ? 64 : 32));
    }
    in = f.intrinsic(id, srcs, 1, bits);
    nir_intrinsic_set_atomic_op(in, op);
    f.output(0, &in->def);
  }
  void translate() {
    f.translate();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  }
  const pav_scalar_insn *find(unsigned opcode) const { return message_of(f, in, opcode); }
};

nir_value *surface_three(intrinsic_fixture &f) { return f.imm(3); }
nir_value *bindless_three(intrinsic_fixture &f) {
  nir_intrinsic_insn *res = f.intrinsic(nir_intrinsic_resource_korva, {f.imm(0), f.imm(3)});
  nir_intrinsic_set_resource_access_korva(res, PAV_RESOURCE_ACCESS_BINDLESS);
  return &res->def;
}
nir_value *one(intrinsic_fixture &f) { return f.imm(1); }
nir_value *sixteen(intrinsic_fixture &f) { return f.imm(16); }

TEST(MemTranslate, AtomicDataCountsPerCode) {
  for (unsigned op = 0; op < 24; op++)
    EXPECT_EQ(pav_atomic_data_count(op), op == 8 || op == 9 ? 0u : op == 18 || op == 23 ? 2u : 1u);

  // An increment (iadd of the constant 1) has no data; an add of a register one; a
  // compare-exchange gathers its two operands into one two-component payload.
  {
    atomic_case c("gen80", nir_intrinsic_ssbo_atomic, nir_atomic_op_iadd, 32,
                  {surface_three, nullptr, one});
    c.translate();
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sources, unsigned(PAV_SURFACE_LOGICAL_NUM_SRCS));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 3));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 8));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS], 1));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK], 1));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr, c.f.input_value_reg(1).hw.nr);
  }
  {
    atomic_case c("gen80", nir_intrinsic_ssbo_atomic, nir_atomic_op_umax, 32, {bindless_three});
    c.translate();
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE].hw.file, unsigned(PAV_BAD_FILE));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.nr, c.f.input_value_reg(2).hw.nr);
    EXPECT_EQ(c.find(PAV_OPCODE_LOAD_PAYLOAD), nullptr);
  }
  {
    atomic_case c("gen80", nir_intrinsic_ssbo_atomic_swap, nir_atomic_op_cmpxchg, 32,
                  {surface_three});
    c.translate();
    const pav_scalar_insn *load = c.find(PAV_OPCODE_LOAD_PAYLOAD);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(load->sources, 2u);
    EXPECT_EQ(load->size_written, 2u * 4 * 8);
    EXPECT_EQ(c.f.v->alloc.sizes[load->dst.hw.nr], 2u);
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_IMM_ARG], 18));
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.nr, load->dst.hw.nr);
  }
}

TEST(MemTranslate, SharedAtomicAddresses) {
  // Constant offset 16 with base 64: the address is the immediate 80 and no add is emitted; a
  // variable offset takes one add of the base.
  {
    atomic_case c("gen80", nir_intrinsic_shared_atomic, nir_atomic_op_imax, 32, {sixteen});
    nir_intrinsic_set_base(c.in, 64);
    c.translate();
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 254));
    EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS], 80));
    EXPECT_EQ(c.find(PAV_OPCODE_ADD), nullptr);
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_DATA].hw.nr,
              c.f.input_value_reg(1).hw.nr); // source 1 for shared memory
  }
  {
    atomic_case c("gen80", nir_intrinsic_shared_atomic, nir_atomic_op_imax, 32);
    nir_intrinsic_set_base(c.in, 64);
    c.translate();
    const pav_scalar_insn *add = c.find(PAV_OPCODE_ADD);
    const pav_scalar_insn *a = c.find(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(is_imm_ud(add->src[1], 64));
    EXPECT_EQ(add->src[0].hw.type, unsigned(PAV_TYPE_UD));
    EXPECT_EQ(add->src[0].hw.nr, c.f.input_value_reg(0).hw.nr);
    EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr, add->dst.hw.nr);
  }
}

TEST(MemTranslate, SixteenBitAtomicResultsGoThroughAUdRegister) {
  struct row {
    const char *device;
    uint32_t id;
    unsigned bits;
    unsigned opcode;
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
    atomic_case c(r.device, r.id, nir_atomic_op_umin, r.bits,
                  r.id == nir_intrinsic_ssbo_atomic
                      ? std::vector<nir_value *(*)(intrinsic_fixture &)>{surface_three}
                      : std::vector<nir_value *(*)(intrinsic_fixture &)>{});
    c.translate();
    const auto insns = c.f.insns_of(&c.in->insn);
    const pav_scalar_insn *a = c.find(r.opcode);
    ASSERT_NE(a, nullptr);
    if (r.through_ud) {
      const pav_scalar_insn *mov = insns.back();
      EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_NE(a->dst.hw.nr, mov->dst.hw.nr);
      EXPECT_EQ(mov->dst.hw.type, unsigned(PAV_TYPE_UW));
      EXPECT_EQ(mov->src[0].hw.nr, a->dst.hw.nr);
      EXPECT_EQ(mov->src[0].hw.type, unsigned(PAV_TYPE_UD));
    } else {
      // The result is the message's destination itself.
      EXPECT_EQ(insns.back(), a);
    }
    if (r.opcode == PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL) {
      EXPECT_EQ(a->sources, unsigned(PAV_A64_LOGICAL_NUM_SRCS));
      EXPECT_TRUE(is_imm_ud(a->src[PAV_A64_LOGICAL_ARG], PAV_HW_ATOMIC_UMIN));
      EXPECT_TRUE(is_imm_ud(a->src[PAV_A64_LOGICAL_ENABLE_HELPERS], 0));
    } else if (r.id == nir_intrinsic_global_atomic) {
      EXPECT_TRUE(is_imm_ud(a->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], 255));
      EXPECT_EQ(a->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS].hw.nr, c.f.input_value_reg(0).hw.nr);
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
    const uint32_t id = r.at == GLOBAL   ? nir_intrinsic_global_atomic
                        : r.at == SHARED ? nir_intrinsic_shared_atomic
                        : swap           ? nir_intrinsic_ssbo_atomic_swap
                                         : nir_intrinsic_ssbo_atomic;
    std::vector<nir_value *(*)(intrinsic_fixture &)> consts;
    if (r.at == SSBO)
      consts = {surface_three};
    if (inc)
      consts = {surface_three, nullptr, one};
    if (r.at == SHARED)
      consts = {sixteen};
    atomic_case c(r.device, id, r.op, r.bits, consts);
    if (r.at == SHARED)
      nir_intrinsic_set_base(c.in, 64);
    c.translate();
    ASSERT_NE(c.find(r.opcode), nullptr);

    const unsigned bytes = r.bits / 8;
    const uint64_t mask = r.bits == 64 ? ~0ull : (1ull << r.bits) - 1;
    const uint64_t start = 0x9876543210fedcbaull & mask & ~1ull;
    // The element: byte 8 of the buffer, byte 80 of shared memory, 8 bytes into the region.
    const uint64_t offset = r.at == SHARED ? 80 : 8;
    scalar_interp_memory mem;
    std::vector<uint8_t> bytes_init(128, 0);
    memcpy(bytes_init.data() + offset, &start, bytes);
    if (r.at == SSBO) {
      mem.ssbos.push_back({0, 3, 0, bytes_init});
    } else if (r.at == SHARED) {
      mem.shared = bytes_init;
    } else {
      const uint64_t base = c.f.devinfo.ver >= 8 ? kBase : 0x10000;
      mem.globals.push_back({base, bytes_init});
    }
    // The inputs: the address (or offset) and the data operands, by source slot.
    interp_config ic;
    const uint64_t data[8] = {start + 5, start - 3, start, start + 1, 7, start - 1, start, 2};
    for (unsigned k = 0; k < c.is_input.size(); k++) {
      if (!c.is_input[k])
        continue;
      for (unsigned ch = 0; ch < 8; ch++) {
        uint64_t v;
        if (k == 0 && r.at == GLOBAL)
          v = (c.f.devinfo.ver >= 8 ? kBase : 0x10000) + offset;
        else if (k == 1 && r.at == SSBO)
          v = offset;
        else if (swap && k == 2) // the compare value: the current one for channels 0 and 3
          v = ch == 0 ? start : ch == 3 ? start + 100 : 1;
        else
          v = swap ? start + 100 + ch : data[ch];
        ic.divergent_inputs[k].push_back({v});
      }
    }
    const scalar_interp_config cfg = c.f.scalar_config(ic, &mem);
    const scalar_interp_memory initial = mem;
    const scalar_interp_result res = scalar_interp_run(c.f.program(), cfg);
    ASSERT_TRUE(res.ok) << res.message;

    // Lowered into a send, the atomic leaves the same memory and returns the same values. Not
    // for generation 7's global row, whose input gives the surface message a 64-bit address:
    // these messages take 32-bit addresses.
    if (!(r.at == GLOBAL && c.f.devinfo.ver < 8)) {
      pav_backend_shader_ensure_cfg(c.f.v);
      ASSERT_TRUE(pav_fs_lower_logical_sends(c.f.v));
      EXPECT_EQ(c.find(r.opcode), nullptr);
      scalar_interp_memory lowered = initial;
      scalar_interp_config lcfg = cfg;
      lcfg.memory = &lowered;
      // The fragment payload's pixel enables (dword 7 of g1), on which the message is predicated.
      lcfg.grf_init.assign(3 * 32, 0);
      lcfg.grf_init[32 + 28] = lcfg.grf_init[32 + 29] = 0xff;
      const scalar_interp_result lres = scalar_interp_run(c.f.program(), lcfg);
      ASSERT_TRUE(lres.ok) << lres.message;
      EXPECT_EQ(lowered.ssbos.empty() ? lowered.shared : lowered.ssbos[0].bytes,
                mem.ssbos.empty() ? mem.shared : mem.ssbos[0].bytes);
      if (!mem.globals.empty()) {
        EXPECT_EQ(lowered.globals[0].bytes, mem.globals[0].bytes);
      }
      for (unsigned ch = 0; ch < 8; ch++)
        EXPECT_EQ(c.f.scalar_output(lres, 0, ch, 0), c.f.scalar_output(res, 0, ch, 0))
            << "lowered, channel " << ch;
    }

    // The same operations in channel order.
    uint64_t value = start, olds[8];
    for (unsigned ch = 0; ch < 8; ch++) {
      olds[ch] = value;
      const uint64_t d = data[ch] & mask;
      switch (r.op) {
      case nir_atomic_op_iadd: value = value + 1; break;
      case nir_atomic_op_umax: value = std::max(value, d); break;
      case nir_atomic_op_umin: value = std::min(value, d); break;
      case nir_atomic_op_imax: value = uint64_t(std::max(int64_t(int32_t(value)), int64_t(int32_t(d)))); break;
      case nir_atomic_op_cmpxchg: {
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
    uint64_t stored = 0;
    memcpy(&stored, after.data() + offset, bytes);
    EXPECT_EQ(stored, value);
    for (size_t k = 0; k < after.size(); k++) {
      if (k < offset || k >= offset + bytes) {
        EXPECT_EQ(after[k], 0u) << "byte " << k;
      }
    }
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(c.f.scalar_output(res, 0, ch, 0), olds[ch]) << ch;
  }
}

// ---- Fences, scratch addresses and 64-bit addresses ----------------------------------------

TEST(MemTranslate, FencesPerOpcodeAndSharedFunction) {
  // Each fence a memory barrier or the interlock emits: its opcode, shared function and commit
  // bit, at width 8 whatever the shader's, on g0 with no descriptor.
  const unsigned FENCE = PAV_OPCODE_MEMORY_FENCE, LOCK = PAV_OPCODE_INTERLOCK;
  const unsigned DATA = 10, RENDER = 5;
  struct fence {
    unsigned opcode, sfid;
    bool commit;
  };
  const struct {
    const char *device;
    uint32_t id, modes;
    std::vector<fence> fences;
  } rows[] = {
      {"gen80", nir_intrinsic_barrier, nir_var_mem_ssbo, {{FENCE, DATA, false}}},
      {"gen70", nir_intrinsic_barrier, nir_var_image, {{FENCE, DATA, true}, {FENCE, RENDER, true}}},
      {"gen80", nir_intrinsic_begin_invocation_interlock, 0, {{LOCK, DATA, false}}},
      {"gen70", nir_intrinsic_begin_invocation_interlock, 0, {{LOCK, DATA, true}, {LOCK, RENDER, true}}},
      {"gen80", nir_intrinsic_end_invocation_interlock, 0, {{FENCE, DATA, true}}},
  };
  for (const auto &r : rows)
    for (unsigned width : {8u, 16u}) {
      SCOPED_TRACE(testing::Message() << r.device << " " << nir_intrinsic_table[r.id].name << " SIMD" << width);
      intrinsic_fixture f(r.device, width);
      nir_intrinsic_insn *in = f.intrinsic(r.id, {});
      if (r.id == nir_intrinsic_barrier) {
        nir_intrinsic_set_execution_scope(in, SCOPE_NONE);
        nir_intrinsic_set_memory_scope(in, SCOPE_WORKGROUP);
        nir_intrinsic_set_memory_modes(in, r.modes);
      }
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      std::vector<const pav_scalar_insn *> fences;
      for (const pav_scalar_insn *i : f.insns_of(&in->insn))
        if (i->opcode == FENCE || i->opcode == LOCK)
          fences.push_back(i);
      ASSERT_EQ(fences.size(), r.fences.size());
      for (size_t k = 0; k < fences.size(); k++) {
        const pav_scalar_insn *i = fences[k];
        EXPECT_EQ(i->opcode, r.fences[k].opcode);
        EXPECT_EQ(i->sfid, r.fences[k].sfid);
        EXPECT_EQ(i->desc, 0u);
        EXPECT_EQ(i->exec_size, 8u);
        EXPECT_EQ(i->dst.hw.file, unsigned(PAV_VGRF));
        EXPECT_EQ(i->dst.hw.type, unsigned(PAV_TYPE_UD));
        EXPECT_EQ(i->src[0].hw.file, unsigned(PAV_GENERAL_REGISTER_FILE));
        EXPECT_EQ(i->src[0].hw.nr, 0u);
        EXPECT_EQ(i->src[0].hw.vstride, unsigned(PAV_VSTRIDE_8));
        EXPECT_TRUE(is_imm_ud(i->src[1], r.fences[k].commit ? 1u : 0u));
        EXPECT_TRUE(is_imm_ud(i->src[2], 0));
      }
    }
}

// A scratch access of one value per channel at a per-channel address (input 0, in bytes): 32-bit
// aligned ones take the dword messages, the others the byte messages.
nir_intrinsic_insn *scratch_store(intrinsic_fixture &f, nir_value *data, nir_value *address,
                                  uint32_t align) {
  nir_intrinsic_insn *st = f.intrinsic(nir_intrinsic_store_scratch, {data, address});
  nir_intrinsic_set_write_mask(st, 1);
  return aligned(st, align);
}

TEST(MemTranslate, ScratchAddressesInterleaveTheChannels) {
  // Channel c's value at its byte address a lands where each dword of all channels lies
  // together: dword a / 4 of every channel side by side, the byte within it kept.
  for (unsigned width : {8u, 16u})
    for (bool dwords : {false, true}) {
      SCOPED_TRACE(testing::Message() << "SIMD" << width << (dwords ? " dwords" : " bytes"));
      intrinsic_fixture f("gen80", width);
      f.nir->scratch_size = 256;
      // A dword per channel at 4 (3c + 1), or a byte at 7c + 6.
      nir_value *data = f.input(1, 1, dwords ? 32 : 8);
      nir_intrinsic_insn *st = scratch_store(f, data, f.input(0), dwords ? 4 : 1);
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      EXPECT_NE(message_of(f, st, dwords ? PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL
                                         : PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL),
                nullptr);
      interp_config ic;
      std::vector<uint32_t> addrs(width);
      for (unsigned c = 0; c < width; c++) {
        addrs[c] = dwords ? 4 * (c * 3 + 1) : c * 7 + 6;
        ic.divergent_inputs[0].push_back({addrs[c]});
        ic.divergent_inputs[1].push_back({dwords ? 0x1000u + c : 0x40u + c});
      }
      scalar_interp_memory mem;
      mem.scratch.assign(size_t(64) * 4 * width, 0);
      const scalar_interp_result res =
          scalar_interp_run(f.program(), f.scalar_config(ic, &mem));
      ASSERT_TRUE(res.ok) << res.message;
      const unsigned b = width == 8 ? 3 : 4;
      for (unsigned c = 0; c < width; c++) {
        const uint32_t a = addrs[c];
        const uint32_t want = (a & 3) | ((a & ~3u) << b) | (c << 2); // a byte of the block
        // Byte a of channel c's data lies at dword a / 4 of the interleaved block.
        EXPECT_EQ(want / (4 * width), a / 4);
        if (dwords) {
          uint32_t stored;
          memcpy(&stored, mem.scratch.data() + want, 4);
          EXPECT_EQ(stored, 0x1000u + c) << "channel " << c;
        } else {
          EXPECT_EQ(mem.scratch[want], 0x40u + c) << "channel " << c;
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
        intrinsic_fixture f(device, width);
        f.nir->scratch_size = 12;
        const uint32_t surface = f.devinfo.ver >= 8 ? 253 : 255;
        nir_value *chan = &f.intrinsic(nir_intrinsic_load_subgroup_invocation, {})->def;
        nir_value *thousands = nir_builder_alu_2src(&f.nb, nir_op_imul, chan, f.imm(1000));
        std::vector<nir_intrinsic_insn *> stores, loads;
        for (unsigned k = 0; k < 3; k++) {
          nir_value *data = nir_builder_alu_2src(&f.nb, nir_op_iadd, thousands, f.imm(k));
          stores.push_back(scratch_store(f, data, f.imm(4 * k), dwords ? 4 : 2));
          loads.push_back(aligned(f.intrinsic(nir_intrinsic_load_scratch, {f.imm(4 * k)}),
                                  dwords ? 4 : 2));
          f.output(k, &loads.back()->def);
        }
        f.translate();
        ASSERT_FALSE(f.v->failed) << f.v->fail_message;
        for (unsigned k = 0; k < 3; k++) {
          const pav_scalar_insn *w =
              message_of(f, stores[k], dwords ? PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL
                                              : PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL);
          const pav_scalar_insn *r =
              message_of(f, loads[k], dwords ? PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL
                                             : PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL);
          ASSERT_NE(w, nullptr);
          ASSERT_NE(r, nullptr);
          EXPECT_TRUE(is_imm_ud(w->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], surface));
          EXPECT_TRUE(is_imm_ud(r->src[PAV_SURFACE_LOGICAL_SRC_SURFACE], surface));
        }
        scalar_interp_memory mem;
        mem.scratch.assign(3 * width * 4, 0xee);
        const scalar_interp_result res = scalar_interp_run(f.program(), f.scalar_config({}, &mem));
        ASSERT_TRUE(res.ok) << res.message;
        for (unsigned k = 0; k < 3; k++)
          for (unsigned c = 0; c < width; c++) {
            uint32_t stored;
            memcpy(&stored, mem.scratch.data() + 4 * (k * width + c), 4);
            EXPECT_EQ(stored, 1000 * c + k) << "dword " << k << " channel " << c;
            EXPECT_EQ(f.scalar_output(res, k, c, 0), 1000 * c + k);
          }
      }
}

TEST(MemTranslate, SixtyFourBitAddressIncrementCarriesIntoTheHighHalf) {
  // A global block load moves its uniform 64-bit address on past the block. With native 64-bit
  // integers that is one add; without them (the low-power parts of generation 8) an add with
  // the overflow flag and a predicated add of 1 into the high half, run across the carry.
  for (bool native : {true, false})
    for (uint64_t address : {0x1ffffffe0ull, 0xffffffe0ull, 0x300000010ull}) {
      SCOPED_TRACE(testing::Message() << (native ? "native " : "split ") << std::hex << address);
      intrinsic_fixture f("gen80", 8);
      f.devinfo.has_64bit_int = native;
      nir_intrinsic_insn *in = f.intrinsic(nir_intrinsic_load_global_constant_uniform_block_korva,
                                           {f.input(0, 1, 64)}, 8);
      f.output(0, &in->def);
      f.translate();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      const auto insns = f.insns_of(&in->insn);
      std::vector<const pav_scalar_insn *> adds;
      for (const pav_scalar_insn *i : insns)
        if (i->opcode == PAV_OPCODE_ADD)
          adds.push_back(i);
      ASSERT_EQ(adds.size(), native ? 1u : 2u);
      if (native) {
        EXPECT_EQ(pav_reg_type_byte_size(adds[0]->dst.hw.type), 8); // one 64-bit add
        EXPECT_TRUE(is_imm_ud(adds[0]->src[1], 0x20));
      } else {
        EXPECT_EQ(adds[0]->cond_mod, unsigned(PAV_CONDITIONAL_O));
        EXPECT_EQ(adds[1]->predicate, unsigned(PAV_PREDICATE_NORMAL));
        EXPECT_TRUE(is_imm_ud(adds[1]->src[1], 1));
        EXPECT_EQ(adds[1]->dst.hw.nr, adds[0]->dst.hw.nr);
        EXPECT_EQ(adds[1]->dst.offset, adds[0]->dst.offset + 4); // the high dword follows
      }
      interp_config ic;
      for (unsigned c = 0; c < 8; c++)
        ic.divergent_inputs[0].push_back({address});
      std::vector<uint8_t> block(32);
      for (unsigned i = 0; i < 32; i++)
        block[i] = uint8_t(3 * i + 1);
      scalar_interp_memory mem;
      mem.globals.push_back({address, block});
      const scalar_interp_result res = scalar_interp_run(f.program(), f.scalar_config(ic, &mem));
      ASSERT_TRUE(res.ok) << res.message;
      const pav_scalar_reg a = adds.back()->dst;
      const uint64_t after = scalar_interp_vgrf_element(res.state, a.hw.nr, 8, 0);
      EXPECT_EQ(after, address + 0x20);
      for (unsigned k = 0; k < 8; k++) {
        uint32_t want;
        memcpy(&want, block.data() + 4 * k, 4);
        EXPECT_EQ(f.scalar_output(res, 0, 0, k), want) << "dword " << k;
      }
    }
}

TEST(MemTranslate, MultisampleControlFetch) {
  // A multisampled fetch without control data fetches it: one control-data message of the
  // texture's surface and the fetch's coordinate, four UD components.
  intrinsic_fixture f("gen80", 16);
  nir_value *coord = f.input(0, 2);
  nir_tex_insn *t = f.tex(nir_texop_txf_ms, {{nir_tex_src_coord, coord}, {nir_tex_src_ms_index, f.input(1)}},
                          GLSL_SAMPLER_DIM_MS);
  t->texture_index = 5;
  f.output(0, &t->def);
  f.translate();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const auto insns = f.insns_of(&t->insn);
  ASSERT_FALSE(insns.empty());
  const pav_scalar_insn *i = insns[0];
  EXPECT_EQ(i->opcode, unsigned(PAV_OPCODE_TXF_MCS_LOGICAL));
  EXPECT_EQ(i->sources, unsigned(PAV_TEX_LOGICAL_NUM_SRCS));
  EXPECT_EQ(i->dst.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(f.v->alloc.sizes[i->dst.hw.nr], 8u); // four UD components at SIMD16
  EXPECT_EQ(i->size_written, 4u * 4 * 16);
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_COORDINATE].hw.nr, f.input_value_reg(0).hw.nr);
  EXPECT_TRUE(is_imm_ud(i->src[PAV_TEX_LOGICAL_SRC_SURFACE], 5));
  EXPECT_TRUE(is_imm_ud(i->src[PAV_TEX_LOGICAL_SRC_SAMPLER], 0));
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS].hw.d, 2);
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS].hw.type, unsigned(PAV_TYPE_D));
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS].hw.d, 0);
  EXPECT_EQ(i->src[PAV_TEX_LOGICAL_SRC_RESIDENCY].hw.d, 0);
  for (unsigned s : {PAV_TEX_LOGICAL_SRC_LOD, PAV_TEX_LOGICAL_SRC_MCS,
                     PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE, PAV_TEX_LOGICAL_SRC_TG4_OFFSET})
    EXPECT_EQ(i->src[s].hw.file, unsigned(PAV_BAD_FILE)) << s;
}

} // namespace
