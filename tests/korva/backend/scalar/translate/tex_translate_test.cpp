// The texture translation, checked as the logical sampler instruction and its neighbours that the
// translation entry emits for a fragment shader of one texture instruction; the code after the
// sampler (the level-count and depth fix-ups, the component gather) is run in the scalar-IR
// interpreter on sampler results written into the destination by hand, and whole programs
// against the IR interpreter.
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_texture.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "scalar_interp_messages.h"
#include "intrinsic_fixture.h"

namespace {

using tex_src = intrinsic_fixture::tex_src;

// A fragment shader of one texture instruction, translated by the translation entry: its
// per-lane operands are inputs of the intrinsic kit, its result output 0.
struct tex_fixture : intrinsic_fixture {
  // The defaults give eight lanes. At that width one component of 32 bits fills one 32-byte
  // register, so register counts and component counts are equal in the tests that don't pass a
  // width.
  explicit tex_fixture(const char *device = "gen80", unsigned width = 8)
      : intrinsic_fixture(device, width) {}

  // A per-lane operand of n 32-bit components: an input of its own (bases from 10 on, below
  // them the tests' own inputs).
  nir_value *reg_value(unsigned n = 1) { return input(next_operand++, n); }
  // The values go into an array of four slots, so v may hold at most four. Each is cut to its low
  // 32 bits, which keeps the two's complement form of a negative one: -2 becomes 0xfffffffe.
  nir_value *ints(const std::vector<int64_t> &v) {
    nir_const_slot slots[4] = {};
    unsigned n = 0;
    for (int64_t x : v)
      slots[n++].u32 = uint32_t(x);
    return nir_builder_const(&nb, n, 32, slots);
  }

  // The entry over the shader; the texture instruction's result is output 0 unless the test
  // made it one already.
  void translate(nir_tex_insn *t) {
    // The queries below find their instructions through this pointer, so it is stored before
    // anything else and they can be called only after translate.
    translated = t;
    // An output that already exists is kept. The comparison with the IR interpreter depends on
    // this, because it has to make output 0 before it runs the IR, which is before this call.
    if (!outputs.count(0))
      output(0, &t->def);
    intrinsic_fixture::translate();
  }

  // The register the translated program reads an operand from.
  const pav_scalar_reg &reg_of(nir_value *operand) const {
    // The search goes by the identity of the value, so it finds only values made with input or
    // reg_value. A constant or an instruction's result falls through to the bad register.
    for (const auto &[base, value] : inputs)
      if (value == operand)
        return input_value_reg(base);
    return pav_bad_reg;
  }
  // The register of the texture instruction's result.
  const pav_scalar_reg &result_reg() const { return output_value_reg(0); }

  // The translation's sampler instruction (the last one of the sampler opcodes).
  const pav_scalar_insn *sampler() const {
    // A logical sampler instruction is recognised by its number of sources, not by its opcode, so
    // the fetch of multisample control data counts as one too. Where that fetch comes before the
    // real one, taking the last match gives the real one. The result is null if no sampler
    // instruction was emitted, as for samples_identical on generation 6.
    const pav_scalar_insn *found = nullptr;
    for (const pav_scalar_insn *i : tex_insns())
      if (i->sources == PAV_TEX_LOGICAL_NUM_SRCS)
        found = i;
    return found;
  }

  // The instructions emitted for the texture instruction, without the undef that marks its
  // register.
  std::vector<const pav_scalar_insn *> tex_insns() const { return insns_of(&translated->insn); }
  // The opcodes stand in emission order, so a test can compare the whole sequence and notice an
  // extra instruction as well as a missing one.
  std::vector<unsigned> opcodes() const {
    std::vector<unsigned> out;
    for (const pav_scalar_insn *i : tex_insns())
      out.push_back(i->opcode);
    return out;
  }

  // Null until translate is called. tex_insns dereferences it, and with it sampler, opcodes and
  // payload_of.
  nir_tex_insn *translated = nullptr;
  uint32_t next_operand = 10;
};

// The value is compared as raw bits whatever the type, so a float immediate has to be passed as
// its bit pattern, for example through fbits.
bool is_imm(const pav_scalar_reg &r, unsigned type, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.type == type && r.hw.ud == value;
}
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// Runs the program without the sampler instruction, its destination holding the given dwords
// (component-major: component c of channel i at c x width + i), the operands 0.
scalar_interp_result run_after_sampler(const tex_fixture &f, std::vector<uint32_t> result) {
  // Only this copy of the program loses the sampler instruction. The fixture keeps its own, so
  // sampler() and the other queries give the same answers after the run.
  scalar_program p = f.program();
  // The pointer is used below without a check, so the translated program must contain a sampler
  // instruction.
  const pav_scalar_insn *s = f.sampler();
  // The instruction is left out by comparing pointers, and the others keep their order. An earlier
  // sampler instruction would stay in the program, so this suits translations that emit just one.
  std::vector<const pav_scalar_insn *> rest;
  for (const pav_scalar_insn *i : p.insns)
    if (i != s)
      rest.push_back(i);
  p.insns = rest;
  scalar_interp_config cfg = f.scalar_config({}, nullptr);
  // Register sizes count 32-byte units, which is 8 dwords each: a destination of 4 units takes 32
  // dwords. A shorter list is filled up with zeros, so a test may give only the components it
  // cares about, and a longer one is cut.
  result.resize(p.vgrf_sizes[s->dst.hw.nr] * 8, 0);
  // The dwords are placed in the destination before the program starts, so the code after the
  // sampler finds them as if a message had just returned them.
  cfg.vgrf_init[s->dst.hw.nr] = bytes_of(result);
  return scalar_interp_run(p, cfg);
}

// Gives the gather of the components into the result, which has to be the last instruction.
// Translations that end otherwise, such as samples_identical with its compare, give null.
const pav_scalar_insn *payload_of(const tex_fixture &f) {
  const auto insns = f.tex_insns();
  return insns.empty() || insns.back()->opcode != PAV_OPCODE_LOAD_PAYLOAD ? nullptr : insns.back();
}

// ---- Operations and source layout ----------------------------------------------------------

TEST(TexTranslate, OperationsTakeTheirLogicalOpcodeAndCoordinateType) {
  // Texel fetches take integer coordinates and are expected with type D, the others with F. The
  // txs and query_levels rows share one opcode, as the level count is a component of the size
  // query's answer.
  const struct {
    uint32_t op;
    unsigned opcode;
    unsigned coord_type;
  } cases[] = {
      {nir_texop_tex, PAV_OPCODE_TEX_LOGICAL, PAV_TYPE_F},
      {nir_texop_txb, PAV_OPCODE_TXB_LOGICAL, PAV_TYPE_F},
      {nir_texop_txl, PAV_OPCODE_TXL_LOGICAL, PAV_TYPE_F},
      {nir_texop_txd, PAV_OPCODE_TXD_LOGICAL, PAV_TYPE_F},
      {nir_texop_txf, PAV_OPCODE_TXF_LOGICAL, PAV_TYPE_D},
      {nir_texop_txf_ms, PAV_OPCODE_TXF_CMS_LOGICAL, PAV_TYPE_D},
      {nir_texop_txf_ms_mcs_korva, PAV_OPCODE_TXF_MCS_LOGICAL, PAV_TYPE_D},
      {nir_texop_lod, PAV_OPCODE_LOD_LOGICAL, PAV_TYPE_F},
      {nir_texop_tg4, PAV_OPCODE_TG4_LOGICAL, PAV_TYPE_F},
      {nir_texop_txs, PAV_OPCODE_TXS_LOGICAL, PAV_TYPE_F},
      {nir_texop_query_levels, PAV_OPCODE_TXS_LOGICAL, PAV_TYPE_F},
      {nir_texop_texture_samples, PAV_OPCODE_SAMPLEINFO_LOGICAL, PAV_TYPE_F},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    tex_fixture f;
    nir_value *coord = f.reg_value(2);
    // The three queries return integers, so they are built with an integer result type; the other
    // operations return floats here.
    nir_tex_insn *t = f.tex(c.op, {{nir_tex_src_coord, coord}}, GLSL_SAMPLER_DIM_2D,
                            c.op == nir_texop_txs || c.op == nir_texop_query_levels ||
                                    c.op == nir_texop_texture_samples
                                ? nir_type_int32
                                : nir_type_float32);
    // Two different non-zero indices, so that exchanged surface and sampler slots, or a slot left
    // at zero, would fail the checks below.
    t->texture_index = 4;
    t->sampler_index = 2;
    f.translate(t);
    EXPECT_FALSE(f.v->failed);
    const pav_scalar_insn *s = f.sampler();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->opcode, c.opcode);
    EXPECT_EQ(s->src[PAV_TEX_LOGICAL_SRC_COORDINATE].hw.nr, f.reg_of(coord).hw.nr);
    EXPECT_EQ(s->src[PAV_TEX_LOGICAL_SRC_COORDINATE].hw.type, c.coord_type);
    EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_SURFACE], PAV_TYPE_UD, 4));
    EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_SAMPLER], PAV_TYPE_UD, 2));
    EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS], PAV_TYPE_D, 2));
    // No derivative source is given, not even for txd, so the count of gradient components is
    // expected to be 0 in every row.
    EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS], PAV_TYPE_D, 0));
    EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_RESIDENCY], PAV_TYPE_UD, 0));
    EXPECT_EQ(s->offset, 0u);
    EXPECT_FALSE(s->shadow_compare);
    // Four components at SIMD8 (plus the level-count temporary of query_levels).
    EXPECT_EQ(s->size_written, 4u * 4 * 8);
    // Four components of 8 lanes and 4 bytes are 128 bytes, which is four registers of 32.
    EXPECT_EQ(f.v->alloc.sizes[s->dst.hw.nr], 4u);
    const pav_scalar_insn *load = payload_of(f);
    ASSERT_NE(load, nullptr);
    // The sampler writes four components whatever the operation returns. The gather then takes
    // only as many as the texture instruction's result has, so its size follows the sources and
    // not the sampler's destination.
    EXPECT_EQ(load->sources, nir_tex_instr_result_size(t));
    EXPECT_EQ(load->header_size, 0u);
    EXPECT_EQ(load->size_written, 4u * 8 * load->sources);
  }
}

TEST(TexTranslate, SourcesGoToTheirSlotsWithTheirTypes) {
  // Each row adds one source to a coordinate and names the slot and type it must arrive with. A
  // lod goes to the same slot for three operations but is read as F for txl, as D for txf and as
  // UD for txs.
  const struct {
    const char *name;
    uint32_t op;
    uint32_t kind;
    unsigned slot;
    unsigned type;
  } cases[] = {
      {"comparator", nir_texop_tex, nir_tex_src_comparator, PAV_TEX_LOGICAL_SRC_SHADOW_C, PAV_TYPE_F},
      {"bias", nir_texop_txb, nir_tex_src_bias, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_F},
      {"lod of txl", nir_texop_txl, nir_tex_src_lod, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_F},
      {"lod of txf", nir_texop_txf, nir_tex_src_lod, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_D},
      {"lod of txs", nir_texop_txs, nir_tex_src_lod, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_UD},
      {"min_lod", nir_texop_tex, nir_tex_src_min_lod, PAV_TEX_LOGICAL_SRC_MIN_LOD, PAV_TYPE_F},
      {"ms_index", nir_texop_txf_ms, nir_tex_src_ms_index, PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX,
       PAV_TYPE_UD},
      {"mcs", nir_texop_txf_ms, nir_tex_src_ms_mcs_korva, PAV_TEX_LOGICAL_SRC_MCS, PAV_TYPE_D},
      {"ddy", nir_texop_txd, nir_tex_src_ddy, PAV_TEX_LOGICAL_SRC_LOD2, PAV_TYPE_F},
      {"offset", nir_texop_tex, nir_tex_src_offset, PAV_TEX_LOGICAL_SRC_TG4_OFFSET, PAV_TYPE_D},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tex_fixture f;
    nir_value *value = f.reg_value();
    // The extra source is the only one besides the coordinate, so the ddy row has no ddx and the
    // ms_index row no control value. Each slot is thus checked on its own.
    f.translate(f.tex(c.op, {{nir_tex_src_coord, f.reg_value(2)}, {c.kind, value}}));
    const pav_scalar_insn *s = f.sampler();
    ASSERT_NE(s, nullptr);
    // The slot must name the operand's own register with the expected type, which shows that the
    // value is read in place and not through a converted copy.
    EXPECT_EQ(s->src[c.slot].hw.file, unsigned(PAV_VGRF));
    EXPECT_EQ(s->src[c.slot].hw.nr, f.reg_of(value).hw.nr);
    EXPECT_EQ(s->src[c.slot].hw.type, c.type);
    // The comparison flag has to follow the presence of a comparator, so it is expected in the
    // first row and in no other.
    EXPECT_EQ(s->shadow_compare, c.kind == nir_tex_src_comparator);
    // A multisample control value given by the shader is not fetched again.
    if (c.kind == nir_tex_src_ms_mcs_korva) {
      // A fetch of control data would stand before the sampler instruction, so it is enough to see
      // that the first opcode is the sampler's own.
      EXPECT_EQ(f.opcodes()[0], s->opcode);
    }
  }
}

TEST(TexTranslate, ConstantLodsAreImmediatesOfTheirBits) {
  // A constant bias, lod or minimum lod is the D immediate of its bits, retyped.
  const struct {
    // Three rows expect a float immediate and the txf row an integer one. Type and bits are
    // checked together, since a value that was converted instead of retyped would differ in its
    // bits.
    uint32_t op;
    uint32_t kind;
    unsigned slot;
    unsigned type;
  } cases[] = {
      {nir_texop_txb, nir_tex_src_bias, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_F},
      {nir_texop_txl, nir_tex_src_lod, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_F},
      {nir_texop_txf, nir_tex_src_lod, PAV_TEX_LOGICAL_SRC_LOD, PAV_TYPE_D},
      {nir_texop_tex, nir_tex_src_min_lod, PAV_TEX_LOGICAL_SRC_MIN_LOD, PAV_TYPE_F},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    tex_fixture f;
    // The constant is 2.5 for the float slots and 3 for the integer lod of txf. As bits, 2.5 is
    // 0x40200000, and that is the dword the immediate must hold.
    nir_value *k = c.type == PAV_TYPE_F ? nir_builder_imm_float(&f.nb, 2.5, 32) : f.ints({3});
    f.translate(f.tex(c.op, {{nir_tex_src_coord, f.reg_value(2)}, {c.kind, k}}));
    const pav_scalar_reg &r = f.sampler()->src[c.slot];
    EXPECT_TRUE(is_imm(r, c.type, c.type == PAV_TYPE_F ? fbits(2.5f) : 3u)) << r.hw.ud;
  }
}

TEST(TexTranslate, BufferFetchWithoutLodGetsLevelZero) {
  // The first round leaves the lod out and expects an immediate 0 of type D. The second gives one
  // and expects its register, so the default must not replace a lod that is present.
  for (bool with_lod : {false, true}) {
    SCOPED_TRACE(with_lod);
    tex_fixture f;
    std::vector<tex_src> srcs = {{nir_tex_src_coord, f.reg_value()}};
    nir_value *lod = with_lod ? f.reg_value() : nullptr;
    if (lod)
      srcs.push_back({nir_tex_src_lod, lod});
    f.translate(f.tex(nir_texop_txf, srcs, GLSL_SAMPLER_DIM_BUF));
    const pav_scalar_reg &r = f.sampler()->src[PAV_TEX_LOGICAL_SRC_LOD];
    if (with_lod) {
      EXPECT_EQ(r.hw.nr, f.reg_of(lod).hw.nr);
    } else {
      EXPECT_TRUE(is_imm(r, PAV_TYPE_D, 0));
    }
  }
  // Other dimensions keep the slot empty.
  tex_fixture f;
  // A 2D fetch without a lod shows that the zero belongs to the buffer dimension and not to txf in
  // general.
  f.translate(f.tex(nir_texop_txf, {{nir_tex_src_coord, f.reg_value(2)}}));
  EXPECT_TRUE(is_bad(f.sampler()->src[PAV_TEX_LOGICAL_SRC_LOD]));
}

TEST(TexTranslate, DerivativesCountTheirComponents) {
  tex_fixture f;
  // Three components each, to match the 3D coordinate. The x derivative travels in the slot that
  // other operations use for the lod, the y derivative in the second lod slot.
  nir_value *ddx = f.reg_value(3), *ddy = f.reg_value(3);
  f.translate(f.tex(nir_texop_txd, {{nir_tex_src_coord, f.reg_value(3)},
                                    {nir_tex_src_ddx, ddx},
                                    {nir_tex_src_ddy, ddy}},
                    GLSL_SAMPLER_DIM_3D));
  const pav_scalar_insn *s = f.sampler();
  EXPECT_EQ(s->src[PAV_TEX_LOGICAL_SRC_LOD].hw.nr, f.reg_of(ddx).hw.nr);
  EXPECT_EQ(s->src[PAV_TEX_LOGICAL_SRC_LOD2].hw.nr, f.reg_of(ddy).hw.nr);
  // This is the count that was 0 in the test of the operations, where no derivatives were given.
  EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS], PAV_TYPE_D, 3));
  EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS], PAV_TYPE_D, 3));
}

// ---- Header word -----------------------------------------------------------------------------

TEST(TexTranslate, ConstantOffsetsPackIntoTheHeader) {
  // Each component takes four bits in two's complement, the first in bits 8 to 11, the second in 4
  // to 7, the third in 0 to 3. So {1, -2} gives 1 << 8 | 0xe << 4 = 0x1e0, and {-8, 7, 3} gives
  // 0x873. An 8 lies outside -8 to 7, so the whole offset goes to the source slot and the header
  // stays 0. A gather changes to its offset opcode in that case, while tex keeps its own.
  const struct {
    uint32_t op;
    std::vector<int64_t> offset;
    uint32_t header;
    bool in_slot;
    unsigned opcode;
  } cases[] = {
      {nir_texop_tex, {1, -2}, 0x1e0, false, PAV_OPCODE_TEX_LOGICAL},
      {nir_texop_txf, {-8, 7, 3}, 0x873, false, PAV_OPCODE_TXF_LOGICAL},
      {nir_texop_tex, {8, 0}, 0, true, PAV_OPCODE_TEX_LOGICAL},
      {nir_texop_tg4, {1, -2}, 0x1e0, false, PAV_OPCODE_TG4_LOGICAL},
      {nir_texop_tg4, {8, 0}, 0, true, PAV_OPCODE_TG4_OFFSET_LOGICAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.header);
    tex_fixture f;
    nir_value *off = f.ints(c.offset);
    // The number of offset components also sets the number of coordinates and the dimension, so
    // the row with three offsets becomes a 3D fetch.
    const unsigned coords = unsigned(c.offset.size());
    f.translate(f.tex(c.op, {{nir_tex_src_coord, f.reg_value(coords)}, {nir_tex_src_offset, off}},
                      coords == 3 ? GLSL_SAMPLER_DIM_3D : GLSL_SAMPLER_DIM_2D));
    const pav_scalar_insn *s = f.sampler();
    EXPECT_EQ(s->opcode, c.opcode);
    EXPECT_EQ(s->offset, c.header);
    const pav_scalar_reg &slot = s->src[PAV_TEX_LOGICAL_SRC_TG4_OFFSET];
    // The offset must be in exactly one place: a packed one leaves the slot empty, and one in the
    // slot leaves the header at 0.
    EXPECT_EQ(is_bad(slot), !c.in_slot);
    if (c.in_slot) {
      EXPECT_EQ(slot.hw.type, unsigned(PAV_TYPE_D));
    }
  }
}

TEST(TexTranslate, GatherComponentAndItsRemap) {
  // texture 5; the key's remap mask names texture 5, another one or none.
  const struct {
    // The component sits from bit 16 up, so component 1 gives 0x10000. When the mask has the bit
    // of the texture index, component 1 is replaced by 2 and gives 0x20000. Components 0, 2 and 3
    // stay as they are even with the bit set, and a bit for texture 4 has no effect on texture 5.
    unsigned component;
    uint32_t mask;
    uint32_t texture;
    uint32_t header;
  } cases[] = {
      {0, 1u << 5, 5, 0x00000}, {1, 0, 5, 0x10000},       {1, 1u << 5, 5, 0x20000},
      {1, 1u << 4, 5, 0x10000}, {3, 1u << 5, 5, 0x30000}, {2, ~0u, 5, 0x20000},
      // An index past the mask's 32 bits is never remapped.
      {1, ~0u, 40, 0x10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.component << " mask " << c.mask << " tex " << c.texture);
    tex_fixture f;
    // The translation reads the mask from the key, so it has to be set before translate is called.
    f.key_as<pav_program_key>()->sampler.gather_component_remap_mask = c.mask;
    nir_tex_insn *t = f.tex(nir_texop_tg4, {{nir_tex_src_coord, f.reg_value(2)}});
    // For a gather, tex_flags carries the component to read.
    t->tex_flags = uint8_t(c.component);
    t->texture_index = c.texture;
    f.translate(t);
    EXPECT_EQ(f.sampler()->offset, c.header);
  }
}

// ---- Binding indices -------------------------------------------------------------------------

TEST(TexTranslate, DynamicIndicesAreMadeUniform) {
  // texture 3 + offset and sampler 1 + offset: add, then the sum made uniform.
  for (uint32_t kind : {uint32_t(nir_tex_src_texture_offset), uint32_t(nir_tex_src_sampler_offset)}) {
    SCOPED_TRACE(kind);
    const bool texture = kind == nir_tex_src_texture_offset;
    tex_fixture f;
    nir_value *off = f.reg_value();
    nir_tex_insn *t = f.tex(nir_texop_tex, {{nir_tex_src_coord, f.reg_value(2)}, {kind, off}});
    // Both indices are non-zero, so the offset can't be used alone and an add has to come first.
    // They also differ, which shows that each offset is added to the index of its own kind.
    t->texture_index = 3;
    t->sampler_index = 1;
    f.translate(t);
    const auto insns = f.tex_insns();
    ASSERT_GE(insns.size(), 3u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_ADD));
    EXPECT_EQ(insns[0]->src[0].hw.nr, f.reg_of(off).hw.nr);
    EXPECT_TRUE(is_imm(insns[0]->src[1], PAV_TYPE_UD, texture ? 3 : 1));
    EXPECT_EQ(insns[0]->dst.hw.type, unsigned(PAV_TYPE_UD));
    // The sum may differ between lanes, but the message takes one index. The pair picks a channel
    // that is enabled and copies its sum to a scalar; a fixed channel 0 could be disabled and hold
    // a stale value.
    EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
    EXPECT_EQ(insns[2]->opcode, unsigned(PAV_OPCODE_BROADCAST));
    EXPECT_EQ(insns[2]->src[0].hw.nr, insns[0]->dst.hw.nr);
    const pav_scalar_insn *s = f.sampler();
    const pav_scalar_reg &slot =
        s->src[texture ? PAV_TEX_LOGICAL_SRC_SURFACE : PAV_TEX_LOGICAL_SRC_SAMPLER];
    EXPECT_EQ(slot.hw.nr, insns[2]->dst.hw.nr);
    // Stride 0 makes all lanes read the same dword, which is how a uniform register is told from a
    // per-lane one in these tests.
    EXPECT_EQ(slot.stride, 0u);
    // The other index stays an immediate.
    EXPECT_TRUE(is_imm(s->src[texture ? PAV_TEX_LOGICAL_SRC_SAMPLER : PAV_TEX_LOGICAL_SRC_SURFACE],
                       PAV_TYPE_UD, texture ? 1 : 3));
  }
}

TEST(TexTranslate, ARebuiltResourceIndexIsReused) {
  // With index 0 a resource_korva offset reads the rebuilt register without an add; with index
  // 2, or a rebuild that gave up, the sum is made uniform. Handles reuse it the same way.
  const struct {
    // Reuse needs both a rebuilt register and, for an offset, an index of 0. With index 2 the
    // register holds only part of the sum, so using it directly would read the wrong binding.
    uint32_t kind;
    uint32_t index;
    bool rebuilt;
    bool reused;
    unsigned slot;
  } cases[] = {
      {nir_tex_src_texture_offset, 0, true, true, PAV_TEX_LOGICAL_SRC_SURFACE},
      {nir_tex_src_sampler_offset, 0, true, true, PAV_TEX_LOGICAL_SRC_SAMPLER},
      {nir_tex_src_texture_offset, 2, true, false, PAV_TEX_LOGICAL_SRC_SURFACE},
      {nir_tex_src_texture_offset, 0, false, false, PAV_TEX_LOGICAL_SRC_SURFACE},
      {nir_tex_src_texture_handle, 0, true, true, PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE},
      {nir_tex_src_sampler_handle, 0, false, false, PAV_TEX_LOGICAL_SRC_SAMPLER_HANDLE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " index " << c.index << " rebuilt " << c.rebuilt);
    tex_fixture f;
    // A pushed uniform is rebuilt; a per-lane value is not.
    nir_value *index =
        c.rebuilt ? &f.intrinsic(nir_intrinsic_load_uniform, {f.imm(0)})->def : f.reg_value();
    nir_intrinsic_insn *res = f.intrinsic(nir_intrinsic_resource_korva, {f.ints({0}), index});
    nir_tex_insn *t = f.tex(nir_texop_tex, {{nir_tex_src_coord, f.reg_value(2)}, {c.kind, &res->def}});
    t->texture_index = c.index;
    f.translate(t);
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    // Instructions that belong to the resource intrinsic are those of the rebuild, so an empty
    // list means that it gave up.
    const auto rebuild = f.insns_of(&res->insn);
    ASSERT_EQ(rebuild.empty(), !c.rebuilt);
    // The rebuilt index is component 0 of what the last of these instructions writes. Without a
    // rebuild there is nothing to reuse, and the bad register stands in for it.
    const pav_scalar_reg cached =
        c.rebuilt ? pav_scalar_reg_component(rebuild.back()->dst, 0) : pav_bad_reg;
    const pav_scalar_insn *s = f.sampler();
    const pav_scalar_reg &slot = s->src[c.slot];
    if (c.reused) {
      EXPECT_TRUE(pav_scalar_reg_equal(slot, cached));
      // With no add, find or broadcast in front, only two instructions may belong to the texture
      // instruction.
      EXPECT_EQ(f.tex_insns().size(), 2u); // the sampler and the gather
    } else {
      // Where the rebuild gave up, cached is the bad register, so this line then says that the
      // slot has been filled.
      EXPECT_FALSE(pav_scalar_reg_equal(slot, cached));
      EXPECT_EQ(slot.stride, 0u);
      // Some instruction must come before the sampler here, since the index still has to be summed
      // or made uniform.
      EXPECT_NE(f.opcodes()[0], s->opcode);
    }
    // A handle leaves the binding-table slot of its kind empty.
    if (c.kind == nir_tex_src_texture_handle) {
      // The texture is named either by a handle or by a binding-table index. With a handle the
      // index slot must not even hold the immediate 0.
      EXPECT_TRUE(is_bad(s->src[PAV_TEX_LOGICAL_SRC_SURFACE]));
    }
    if (c.kind == nir_tex_src_sampler_handle) {
      EXPECT_TRUE(is_bad(s->src[PAV_TEX_LOGICAL_SRC_SAMPLER]));
    }
  }
}

// ---- Multisampling ---------------------------------------------------------------------------

TEST(TexTranslate, MultisampleFetchesTakeTheirControlData) {
  // txf_ms without a control value: fetched from generation 7 on, 0 before.
  for (const char *device : {"gen60", "gen70", "gen80"}) {
    SCOPED_TRACE(device);
    tex_fixture f(device);
    nir_tex_insn *t = f.tex(nir_texop_txf_ms, {{nir_tex_src_coord, f.reg_value(2)},
                                              {nir_tex_src_ms_index, f.reg_value()}},
                            GLSL_SAMPLER_DIM_MS);
    t->texture_index = 6;
    f.translate(t);
    const auto insns = f.tex_insns();
    const pav_scalar_insn *s = f.sampler();
    const pav_scalar_reg &mcs = s->src[PAV_TEX_LOGICAL_SRC_MCS];
    // Here the control value is an immediate, so only the sampler and the gather remain.
    if (f.devinfo.ver <= 6) {
      EXPECT_TRUE(is_imm(mcs, PAV_TYPE_UD, 0));
      EXPECT_EQ(insns.size(), 2u);
      continue;
    }
    // The fetch of the control data, then the sampler that reads it, then the gather. The order
    // matters because the second uses the destination of the first.
    ASSERT_EQ(insns.size(), 3u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_TXF_MCS_LOGICAL));
    // The fetch has to address the same texture and the same coordinate as the sampler after it,
    // or the control data would describe another pixel.
    EXPECT_TRUE(is_imm(insns[0]->src[PAV_TEX_LOGICAL_SRC_SURFACE], PAV_TYPE_UD, 6));
    EXPECT_TRUE(pav_scalar_reg_equal(insns[0]->src[PAV_TEX_LOGICAL_SRC_COORDINATE],
                                     s->src[PAV_TEX_LOGICAL_SRC_COORDINATE]));
    EXPECT_EQ(mcs.hw.nr, insns[0]->dst.hw.nr);
    EXPECT_EQ(mcs.offset, 0u); // the first component
    EXPECT_EQ(mcs.hw.type, unsigned(PAV_TYPE_D));
  }
}

TEST(TexTranslate, SamplesIdenticalComparesTheControlDataWithZero) {
  // Generation 6 has no control data: false, without a sampler instruction. From 7 on the
  // fetched (or given) data is compared with 0.
  const struct {
    // No row ends in a gather: the MOV or the compare writes the result register itself.
    const char *device;
    bool given;
    std::vector<unsigned> opcodes;
  } cases[] = {
      {"gen60", false, {PAV_OPCODE_MOV}},
      {"gen70", false, {PAV_OPCODE_TXF_MCS_LOGICAL, PAV_OPCODE_CMP}},
      {"gen80", false, {PAV_OPCODE_TXF_MCS_LOGICAL, PAV_OPCODE_CMP}},
      {"gen80", true, {PAV_OPCODE_CMP}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << (c.given ? " given" : ""));
    tex_fixture f(c.device);
    std::vector<tex_src> srcs = {{nir_tex_src_coord, f.reg_value(2)}};
    if (c.given)
      srcs.push_back({nir_tex_src_ms_mcs_korva, f.reg_value()});
    nir_tex_insn *t = f.tex(nir_texop_samples_identical, srcs, GLSL_SAMPLER_DIM_MS, nir_type_uint32);
    f.translate(t);
    // This must stop the test when it fails, because the lines below take the last instruction and
    // choose its operand by opcode.
    ASSERT_EQ(f.opcodes(), c.opcodes);
    const pav_scalar_insn *last = f.tex_insns().back();
    EXPECT_EQ(last->dst.hw.nr, f.result_reg().hw.nr);
    EXPECT_EQ(last->dst.hw.type, unsigned(PAV_TYPE_D));
    // The zero is the only source of the MOV but the second source of the compare, whose first is
    // the control data.
    EXPECT_TRUE(is_imm(last->src[last->opcode == PAV_OPCODE_MOV ? 0 : 1], PAV_TYPE_UD, 0));
    if (last->opcode == PAV_OPCODE_CMP) {
      EXPECT_EQ(last->cond_mod, unsigned(PAV_CONDITIONAL_Z));
      EXPECT_EQ(last->src[0].hw.type, unsigned(PAV_TYPE_D));
      // Per channel: identical where the control data is zero.
      if (!c.given) {
        // The list mixes zeros with small values and one with all bits set. The compare writes all
        // ones where the data is zero, so channel 0 expects 0xffffffff and channel 1, which has 5,
        // expects 0.
        const std::vector<uint32_t> mcs = {0, 5, 0, 0xffffffffu, 1, 0, 0, 2};
        const scalar_interp_result r = run_after_sampler(f, mcs);
        ASSERT_TRUE(r.ok) << r.message;
        for (unsigned ch = 0; ch < 8; ch++)
          EXPECT_EQ(dword(r, last->dst.hw.nr, ch), mcs[ch] == 0 ? 0xffffffffu : 0u) << ch;
      }
    }
  }
}

// ---- Results ---------------------------------------------------------------------------------

TEST(TexTranslate, SparseResultsAddTheResidencyOfChannelZero) {
  for (unsigned width : {8u, 16u}) {
    SCOPED_TRACE(width);
    tex_fixture f("gen80", width);
    nir_tex_insn *t = f.tex(nir_texop_tex, {{nir_tex_src_coord, f.reg_value(2)}},
                            GLSL_SAMPLER_DIM_2D, nir_type_float32, true);
    f.translate(t);
    const pav_scalar_insn *s = f.sampler();
    EXPECT_TRUE(is_imm(s->src[PAV_TEX_LOGICAL_SRC_RESIDENCY], PAV_TYPE_UD, 1));
    // The residency adds one register of 32 bytes at either width: 160 bytes in all at SIMD8 and
    // 288 at SIMD16.
    EXPECT_EQ(s->size_written, 4u * 4 * width + 32);
    // The allocation counts a full fifth component, which is 10 registers or 320 bytes at SIMD16,
    // so there it is larger than the 288 bytes the message writes.
    EXPECT_EQ(f.v->alloc.sizes[s->dst.hw.nr], 5u * width / 8);
    const pav_scalar_insn *load = payload_of(f);
    ASSERT_EQ(load->sources, 5u);
    for (unsigned i = 0; i < 4; i++) {
      EXPECT_EQ(load->src[i].offset, i * 4 * width);
      EXPECT_EQ(load->src[i].stride, 1u);
    }
    EXPECT_EQ(load->src[4].offset, 4u * 4 * width);
    // Stride 0 repeats the first dword of the residency for all channels. With stride 1, a SIMD16
    // gather would read past the 32 bytes that were written.
    EXPECT_EQ(load->src[4].stride, 0u);
    EXPECT_EQ(load->size_written, 5u * 4 * width);
    // Channel 0 of the residency dword reaches every channel of the fifth component.
    std::vector<uint32_t> result(5 * width);
    // Every dword gets a value of its own, so a wrong offset shows. At SIMD8, channel 3 of
    // component 2 must read 100 + 16 + 3 = 119, while all channels of the fifth component must
    // read 132.
    for (unsigned i = 0; i < result.size(); i++)
      result[i] = 100 + i;
    const scalar_interp_result r = run_after_sampler(f, result);
    ASSERT_TRUE(r.ok) << r.message;
    const uint32_t def = f.result_reg().hw.nr;
    for (unsigned ch = 0; ch < width; ch++) {
      EXPECT_EQ(dword(r, def, 2 * width + ch), 100 + 2 * width + ch);
      EXPECT_EQ(dword(r, def, 4 * width + ch), 100 + 4 * width);
    }
  }
}

TEST(TexTranslate, SixteenBitResultsWriteHalfTheBytes) {
  tex_fixture f("gen80", 16);
  nir_tex_insn *t = f.tex(nir_texop_tex, {{nir_tex_src_coord, f.reg_value(2)}},
                          GLSL_SAMPLER_DIM_2D, nir_type_float16);
  f.translate(t);
  const pav_scalar_insn *s = f.sampler();
  EXPECT_EQ(s->dst.hw.type, unsigned(PAV_TYPE_HF));
  // Four components of 2 bytes and 16 lanes are 128 bytes, the same as a 32-bit result at SIMD8.
  EXPECT_EQ(s->size_written, 4u * 2 * 16);
  EXPECT_EQ(payload_of(f)->size_written, 4u * 2 * 16);
}

TEST(TexTranslate, QueryLevelsReadsZeroWhereTheWidthIsZero) {
  tex_fixture f;
  nir_tex_insn *t = f.tex(nir_texop_query_levels, {{nir_tex_src_coord, f.reg_value(2)}},
                          GLSL_SAMPLER_DIM_2D, nir_type_int32);
  f.translate(t);
  ASSERT_EQ(f.opcodes(), (std::vector<unsigned>{PAV_OPCODE_TXS_LOGICAL, PAV_OPCODE_MOV,
                                                 PAV_OPCODE_SEL, PAV_OPCODE_LOAD_PAYLOAD}));
  // Component 0 is the width, 3 the level count.
  std::vector<uint32_t> result(32);
  // Zero widths stand between others, so the choice has to be made per channel and not once for
  // the message.
  const uint32_t widths[8] = {0, 16, 1, 0, 4096, 0, 7, 2};
  for (unsigned ch = 0; ch < 8; ch++) {
    // Widths fill dwords 0 to 7 and level counts 24 to 31. Channel 3 has width 0 and count 8 and
    // must read 0; channel 4 has width 4096 and count 9 and must read 9.
    result[ch] = widths[ch];
    result[24 + ch] = 5 + ch;
  }
  const scalar_interp_result r = run_after_sampler(f, result);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < 8; ch++)
    EXPECT_EQ(dword(r, f.result_reg().hw.nr, ch), widths[ch] ? 5 + ch : 0u) << ch;
}

TEST(TexTranslate, SizeQueriesBeforeGenerationSevenReportDepthAtLeastOne) {
  // txs of a 3D texture: the third component is raised to 1 on generation 6 only; a 2D query
  // has no third component.
  const struct {
    const char *device;
    uint32_t dim;
    bool raised;
  } cases[] = {{"gen60", GLSL_SAMPLER_DIM_3D, true},
               {"gen70", GLSL_SAMPLER_DIM_3D, false},
               {"gen60", GLSL_SAMPLER_DIM_2D, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " dim " << c.dim);
    tex_fixture f(c.device);
    // The size query gets only a lod and no coordinate.
    nir_tex_insn *t = f.tex(nir_texop_txs, {{nir_tex_src_lod, f.reg_value()}}, c.dim, nir_type_int32);
    f.translate(t);
    const std::vector<unsigned> want =
        c.raised ? std::vector<unsigned>{PAV_OPCODE_TXS_LOGICAL, PAV_OPCODE_SEL, PAV_OPCODE_LOAD_PAYLOAD}
                 : std::vector<unsigned>{PAV_OPCODE_TXS_LOGICAL, PAV_OPCODE_LOAD_PAYLOAD};
    ASSERT_EQ(f.opcodes(), want);
    if (!c.raised)
      continue;
    // A select with the condition "greater or equal" gives the larger of its two operands, which
    // raises 0 to 1 and leaves larger depths alone.
    EXPECT_EQ(f.tex_insns()[1]->cond_mod, unsigned(PAV_CONDITIONAL_GE));
    std::vector<uint32_t> result(32);
    const uint32_t depths[8] = {0, 1, 6, 0, 2, 0, 9, 3};
    // The third component starts at dword 16, after two components of 8 lanes. Depths of 1 and
    // more are included to show that they come through unchanged.
    for (unsigned ch = 0; ch < 8; ch++)
      result[16 + ch] = depths[ch];
    const scalar_interp_result r = run_after_sampler(f, result);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(dword(r, f.result_reg().hw.nr, 16 + ch), depths[ch] ? depths[ch] : 1u);
  }
}

TEST(TexTranslate, CubeSamplesOnTheseGenerationsDropTrailingZeros) {
  // The three devices cover generations 7, 7.5 and 8 only; nothing is checked here for others.
  for (const char *device : {"gen70", "gen75", "gen80"}) {
    SCOPED_TRACE(device);
    tex_fixture f(device);
    f.translate(f.tex(nir_texop_tex, {{nir_tex_src_coord, f.reg_value(3)}}, GLSL_SAMPLER_DIM_CUBE));
    EXPECT_FALSE(f.sampler()->keep_trailing_zeros);
  }
}

TEST(TexTranslate, AnOperationThatNeverReachesTranslationFailsTheCompile) {
  tex_fixture f;
  // The error is expected as a flag on the shader that a caller can read. No sampler instruction
  // may have been emitted by then.
  f.translate(f.tex(nir_texop_txf_ms_fb, {{nir_tex_src_coord, f.reg_value(2)}}, GLSL_SAMPLER_DIM_MS));
  EXPECT_TRUE(f.v->failed);
  EXPECT_EQ(f.sampler(), nullptr);
}


// ---- Against the IR interpreter ----------------------------------------------------------------

// Textures of the fake texture unit: binding 0 a 4x3 2D texture of two levels, binding 1 a
// buffer of 6 texels, binding 2 a 2x2 multisampled texture of 8 samples, binding 3 a 2D array
// of 3 layers. Texel words hold (binding, level or sample, index, component) so that every
// read names what it read.
std::vector<interp_texture> test_textures() {
  // The binding starts at bit 24, the level or sample at 16 and the index at 4, with the component
  // in the low four bits. Component 3 of index 1 and sample 5 in binding 2 is 0x02050013. The
  // component can thus be read back with a mask of 0xf.
  auto word = [](uint32_t b, uint32_t l, uint32_t i, uint32_t c) {
    return b << 24 | l << 16 | i << 4 | c;
  };
  std::vector<interp_texture> out;
  interp_texture t;
  t.binding = 0;
  t.width = 4, t.height = 3, t.levels = 2;
  // Level 0 has 4 x 3 = 12 texels. Halving gives 2 x 1 for level 1, which is why n becomes 2 after
  // the first round.
  for (uint32_t l = 0, n = 12; l < 2; l++, n = 2)
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t c = 0; c < 4; c++)
        t.texels.push_back(word(0, l, i, c));
  out.push_back(t);
  interp_texture b;
  b.binding = 1;
  b.width = 6;
  for (uint32_t i = 0; i < 6; i++)
    for (uint32_t c = 0; c < 4; c++)
      b.texels.push_back(word(1, 0, i, c));
  out.push_back(b);
  interp_texture ms;
  ms.binding = 2;
  ms.width = 2, ms.height = 2;
  // One mask for each of the four pixels. Only the first is 0, so the samples_identical row gets
  // both answers.
  ms.fragment_masks = {0, 0x76543210u, 0x11111111u, 0x01234567u};
  // Pixels are the outer loop and samples the inner one, so the eight samples of a pixel lie next
  // to each other.
  for (uint32_t p = 0; p < 4; p++)
    for (uint32_t sample = 0; sample < 8; sample++)
      for (uint32_t c = 0; c < 4; c++)
        ms.texels.push_back(word(2, sample, p, c));
  out.push_back(ms);
  interp_texture a;
  a.binding = 3;
  a.width = 2, a.height = 2, a.layers = 3;
  // Three layers of 2 x 2 texels, numbered through without a break, so the index in a texel word
  // also tells the layer.
  for (uint32_t i = 0; i < 12; i++)
    for (uint32_t c = 0; c < 4; c++)
      a.texels.push_back(word(3, 0, i, c));
  out.push_back(a);
  return out;
}

TEST(TexTranslate, ResultsMatchTheIrInterpreter) {
  // Each case: the operation on a texture, with per-lane coordinates (input 0) and, where the
  // operation takes it, a per-lane second operand (input 1: lod, sample index).
  enum second { NONE, LOD, SAMPLE };
  // A row leaves a field at its default where it isn't needed. The constant offset and the
  // per-lane offsets both become the offset source, so a row fills at most one of them.
  struct row {
    const char *name;
    const char *device;
    uint32_t op;
    uint32_t dim;
    bool is_array;
    uint32_t texture;
    unsigned coords;
    second extra;
    bool int_coords;
    std::vector<std::vector<double>> lanes; // coordinates, then the second operand
    std::vector<int64_t> offset;
    bool sparse;
    uint8_t gather_component = 0;
    // A per-lane texel offset (input 2), which no header can hold.
    std::vector<std::array<int32_t, 2>> lane_offsets = {};
  };
  const std::vector<std::vector<double>> gather_lanes = {
      {0.1, 0.1}, {0.9, 0.9}, {0.4, 0.6}, {0.6, 0.2}, {-1, 2}, {0.3, 0.5}, {0.99, 0.01}, {0.5, 0.5}};
  // Some lanes read outside the texture on purpose of comparison, such as x = 4 in a level 4 wide
  // or index 9 in a buffer of 6, so both interpreters must agree there too. With the offset {1,
  // -2}, lane {0, 2} reads texel (1, 0), and lane {3, 1} ends up outside at (4, -1).
  const std::vector<row> rows = {
      {"txf", "gen80", nir_texop_txf, GLSL_SAMPLER_DIM_2D, false, 0, 2, LOD, true,
       {{0, 0, 0}, {3, 2, 0}, {1, 1, 1}, {0, 0, 1}, {4, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, -1, 0}},
       {}, false},
      {"txf with offset", "gen70", nir_texop_txf, GLSL_SAMPLER_DIM_2D, false, 0, 2, LOD, true,
       {{0, 2, 0}, {2, 2, 0}, {3, 1, 0}, {0, 0, 0}, {1, 3, 0}, {2, 3, 0}, {0, 1, 1}, {3, 2, 0}},
       {1, -2}, false},
      {"buffer txf", "gen80", nir_texop_txf, GLSL_SAMPLER_DIM_BUF, false, 1, 1, NONE, true,
       {{0}, {1}, {5}, {6}, {2}, {3}, {4}, {9}}, {}, false},
      {"array txf", "gen75", nir_texop_txf, GLSL_SAMPLER_DIM_2D, true, 3, 3, LOD, true,
       {{0, 0, 0, 0}, {1, 1, 2, 0}, {1, 0, 1, 0}, {0, 1, 3, 0}, {0, 0, 2, 0}, {1, 1, 0, 0},
        {0, 1, 1, 0}, {1, 0, 0, 0}},
       {}, false},
      {"txf_ms", "gen80", nir_texop_txf_ms, GLSL_SAMPLER_DIM_MS, false, 2, 2, SAMPLE, true,
       {{0, 0, 3}, {1, 0, 0}, {1, 0, 5}, {0, 1, 2}, {0, 1, 7}, {1, 1, 1}, {1, 1, 6}, {0, 0, 7}},
       {}, false},
      {"txf_ms", "gen70", nir_texop_txf_ms, GLSL_SAMPLER_DIM_MS, false, 2, 2, SAMPLE, true,
       {{1, 1, 3}, {1, 0, 2}, {1, 0, 7}, {0, 1, 2}, {0, 1, 0}, {1, 1, 0}, {0, 0, 6}, {0, 0, 1}},
       {}, false},
      {"txl", "gen80", nir_texop_txl, GLSL_SAMPLER_DIM_2D, false, 0, 2, LOD, false,
       {{0.1, 0.1, 0}, {0.9, 0.9, 0}, {0.4, 0.6, 1}, {0.6, 0.2, 1}, {-1, 2, 0}, {0.3, 0.5, 0},
        {0.99, 0.01, 1}, {0.5, 0.5, 0}},
       {}, false},
      {"sparse txl", "gen80", nir_texop_txl, GLSL_SAMPLER_DIM_2D, false, 0, 2, LOD, false,
       {{0.1, 0.1, 0}, {0.9, 0.9, 0}, {0.4, 0.6, 1}, {0.6, 0.2, 1}, {-1, 2, 0}, {0.3, 0.5, 0},
        {0.99, 0.01, 1}, {0.5, 0.5, 0}},
       {}, true},
      {"txs", "gen80", nir_texop_txs, GLSL_SAMPLER_DIM_2D, false, 0, 0, LOD, true,
       {{0}, {1}, {0}, {1}, {1}, {0}, {0}, {1}}, {}, false},
      {"array txs", "gen80", nir_texop_txs, GLSL_SAMPLER_DIM_2D, true, 3, 0, LOD, true,
       {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}, {}, false},
      {"query_levels", "gen80", nir_texop_query_levels, GLSL_SAMPLER_DIM_2D, false, 0, 0, NONE,
       true, {}, {}, false},
      {"texture_samples", "gen80", nir_texop_texture_samples, GLSL_SAMPLER_DIM_MS, false, 2, 0,
       NONE, true, {}, {}, false},
      {"samples_identical", "gen80", nir_texop_samples_identical, GLSL_SAMPLER_DIM_MS, false, 2,
       2, NONE, true, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}, {0, 1}}, {}, false},
      {"tg4", "gen80", nir_texop_tg4, GLSL_SAMPLER_DIM_2D, false, 0, 2, NONE, false, gather_lanes,
       {}, false, 0},
      {"tg4 of component 2 with offset", "gen75", nir_texop_tg4, GLSL_SAMPLER_DIM_2D, false, 0, 2,
       NONE, false, gather_lanes, {1, -2}, false, 2},
      {"tg4 of an array", "gen80", nir_texop_tg4, GLSL_SAMPLER_DIM_2D, true, 3, 2, NONE, false,
       {{0.1, 0.1, 0}, {0.9, 0.9, 2}, {0.4, 0.6, 1}, {0.6, 0.2, 5}, {0, 0, 1}, {0.3, 0.5, 0},
        {0.99, 0.01, 1}, {0.5, 0.5, 2}},
       {}, false, 3},
      {"tg4_offset", "gen80", nir_texop_tg4, GLSL_SAMPLER_DIM_2D, false, 0, 2, NONE, false,
       gather_lanes, {}, false, 1,
       {{0, 0}, {8, 0}, {-9, 1}, {1, 1}, {-1, -1}, {2, -3}, {0, 5}, {7, 7}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.name << " on " << r.device);
    tex_fixture f(r.device);
    std::vector<tex_src> srcs;
    nir_value *coord = r.coords ? f.input(0, r.coords + (r.is_array ? 1 : 0)) : nullptr;
    if (coord)
      srcs.push_back({nir_tex_src_coord, coord});
    if (r.extra != NONE)
      srcs.push_back({r.extra == LOD ? nir_tex_src_lod : nir_tex_src_ms_index, f.input(1, 1)});
    if (r.offset.size())
      srcs.push_back({nir_tex_src_offset, f.ints(r.offset)});
    if (!r.lane_offsets.empty())
      srcs.push_back({nir_tex_src_offset, f.input(2, 2)});
    // The queries get a signed result and the others an unsigned one. Texel words therefore come
    // back as they are, without a conversion to float that could change their bits.
    const bool int_result = r.op == nir_texop_txs || r.op == nir_texop_query_levels ||
                            r.op == nir_texop_texture_samples || r.op == nir_texop_samples_identical;
    nir_tex_insn *t = f.tex(r.op, srcs, r.dim, int_result ? nir_type_int32 : nir_type_uint32, r.sparse);
    t->is_array = r.is_array;
    t->texture_index = r.texture;
    t->tex_flags = r.gather_component;
    // The pure queries have no coordinate source, so the count has to say 0 as well.
    if (!coord)
      t->coord_components = 0;
    // is_array changes the size query's result size: set the definition up again.
    nir_value_setup(&t->insn, &t->def, nir_tex_instr_result_size(t) + (r.sparse ? 1 : 0), 32);
    // The output is made after the definition has its final size and before the IR run that reads
    // it. The later translate call sees output 0 and adds no second one.
    f.output(0, &t->def);

    // The per-lane inputs as 32-bit words (ints or floats by the row).
    interp_config ic;
    // Eight lanes, as many as the SIMD8 program has, so that the outputs can be compared lane by
    // lane.
    ic.workgroup_size[0] = 8;
    ic.textures = test_textures();
    ic.sparse_residency_code = 0xa5;
    for (unsigned lane = 0; lane < r.lanes.size(); lane++) {
      const auto &l = r.lanes[lane];
      for (unsigned k = 0; k < l.size(); k++) {
        // The last number of a lane is the second operand if the row has one. In txf_ms the lane
        // {1, 0, 5} puts 1 and 0 into input 0 and the sample index 5 into input 1. A txs lane has
        // a single number, which goes to input 1.
        const bool second_operand = r.extra != NONE && k + 1 == l.size();
        // A sample index is an integer in any case. A lod follows the coordinates: integer for txf
        // and txs, float for txl.
        const bool as_int = second_operand ? r.extra == SAMPLE || r.int_coords : r.int_coords;
        // A negative number passes through int32_t first, because converting a negative double
        // straight to an unsigned type is undefined. So -1 becomes 0xffffffff.
        const uint32_t w = as_int ? uint32_t(int32_t(l[k])) : fbits(float(l[k]));
        // Repeating the resize for each number is harmless, since it keeps the lanes that are
        // already filled.
        ic.divergent_inputs[second_operand ? 1 : 0].resize(8);
        ic.divergent_inputs[second_operand ? 1 : 0][lane].push_back(w);
      }
    }
    for (unsigned lane = 0; lane < r.lane_offsets.size(); lane++) {
      ic.divergent_inputs[2].resize(8);
      for (int32_t o : r.lane_offsets[lane])
        ic.divergent_inputs[2][lane].push_back(uint32_t(o));
    }
    // This run gives the reference values. If it fails, the assertion ends the whole test and not
    // just this row, before the outputs are read.
    const interp_result ir = interp_run(f.nir, ic);
    ASSERT_EQ(ir.status, interp_ok) << ir.message;

    f.translate(t);
    ASSERT_FALSE(f.v->failed);
    scalar_interp_memory mem;
    // Both runs get the same textures and the same residency code, so a difference in the results
    // has to come from the execution of the program and not from its data.
    mem.textures = ic.textures;
    mem.sparse_residency_code = ic.sparse_residency_code;
    scalar_interp_config cfg = f.scalar_config(ic, &mem);
    const scalar_interp_result sr = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(sr.ok) << sr.message;
    const auto &lanes = ir.unit_outputs.at(0);
    for (unsigned lane = 0; lane < 8; lane++)
      for (unsigned k = 0; k < t->def.num_components; k++) {
        const uint32_t want = uint32_t(lanes[lane][k]);
        const uint32_t got = uint32_t(f.scalar_output(sr, 0, lane, k));
        // The two interpreters may write "true" differently, since the scalar compare gives all
        // ones, so only zero against non-zero is compared.
        if (r.op == nir_texop_samples_identical) {
          EXPECT_EQ(got != 0, want != 0) << "lane " << lane;
        } else {
          EXPECT_EQ(got, want) << "lane " << lane << " component " << k;
        }
      }

    // Lowered into sampler sends (the interpreter reads each send's payload in its message
    // type's order), the program answers the same.
    pav_backend_shader_ensure_cfg(f.v);
    // The lowering changes the shader in place, so the next call of program() gives the lowered
    // code. Each row has a logical sampler instruction to lower; without this assertion, a pass
    // that did nothing would let the second comparison succeed on the same program.
    ASSERT_TRUE(pav_fs_lower_logical_sends(f.v));
    // A separate memory object keeps anything the first run may have left in its own from reaching
    // the second. The rest of the configuration, with the inputs, is used again.
    scalar_interp_memory lowered_mem;
    lowered_mem.textures = ic.textures;
    lowered_mem.sparse_residency_code = ic.sparse_residency_code;
    cfg.memory = &lowered_mem;
    const scalar_interp_result lr = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(lr.ok) << lr.message;
    // The lowered program is compared with the first scalar run, not with the IR, so
    // samples_identical has to match here bit for bit.
    for (unsigned lane = 0; lane < 8; lane++)
      for (unsigned k = 0; k < t->def.num_components; k++)
        EXPECT_EQ(f.scalar_output(lr, 0, lane, k), f.scalar_output(sr, 0, lane, k))
            << "lowered, lane " << lane << " component " << k;
  }
}


TEST(TexTranslate, SparseResidencyReachesChannelsWhenChannelZeroIsOff) {
  // The residency is the message's, not channel 0's: with channel 0 disabled, every enabled
  // channel still reads it.
  tex_fixture f;
  nir_tex_insn *t = f.tex(nir_texop_txf, {{nir_tex_src_coord, f.input(0, 2)}},
                          GLSL_SAMPLER_DIM_2D, nir_type_uint32, true);
  f.translate(t);
  scalar_interp_memory mem;
  mem.textures = test_textures();
  mem.sparse_residency_code = 0x3c;
  scalar_interp_config cfg = f.scalar_config({}, &mem); // coordinates (0, 0)
  // Bit 0 is clear and bits 1 to 7 are set, so channel 0 doesn't execute.
  cfg.exec_mask = 0xfe;
  const scalar_interp_result r = scalar_interp_run(f.program(), cfg);
  ASSERT_TRUE(r.ok) << r.message;
  // The residency is the fifth component and starts after 4 x 8 dwords. Channel 0 is left out
  // because a disabled channel writes nothing that could be expected.
  for (unsigned ch = 1; ch < 8; ch++)
    EXPECT_EQ(dword(r, f.result_reg().hw.nr, 4 * 8 + ch), 0x3cu) << ch;
}


TEST(TexTranslate, RemappedGatherReadsComponentTwo) {
  // The key names texture 0: a gather of component 1 reads the texels' component 2.
  for (bool remap : {false, true}) {
    SCOPED_TRACE(remap);
    tex_fixture f;
    // Mask 1 has only the bit of texture 0, and mask 0 turns the replacement off, so the two
    // rounds differ in nothing else.
    f.key_as<pav_program_key>()->sampler.gather_component_remap_mask = remap ? 1 : 0;
    nir_tex_insn *t = f.tex(nir_texop_tg4, {{nir_tex_src_coord, f.input(0, 2)}},
                            GLSL_SAMPLER_DIM_2D, nir_type_uint32);
    t->tex_flags = 1;
    f.translate(t);
    scalar_interp_memory mem;
    mem.textures = test_textures();
    interp_config ic;
    // All lanes sample the same point, so it is enough to look at lane 0 below.
    for (unsigned lane = 0; lane < 8; lane++)
      ic.divergent_inputs[0].push_back({fbits(0.5f), fbits(0.5f)});
    const scalar_interp_config cfg = f.scalar_config(ic, &mem);
    const scalar_interp_result r = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(r.ok) << r.message;
    // Each of the four gathered values comes from a different texel, but all must name the same
    // component in their low four bits. The step of 8 goes from one component of the result to the
    // next, in lane 0.
    for (unsigned k = 0; k < 4; k++)
      EXPECT_EQ(dword(r, f.result_reg().hw.nr, k * 8) & 0xf, remap ? 2u : 1u);
  }
}

} // namespace
