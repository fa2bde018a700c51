// Translation support: IR values as registers (register loads, undefined values, stores, 64-bit
// types, the refusal of indirect register accesses), the register views by file, allocation and
// undef; the region tests and integer immediates; 64-bit float immediates read back by the
// scalar-IR interpreter, reduction identities; and the component shuffle.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/nir_opcodes.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "translation_state_fixture.h"

namespace {

// A shared declared register drives the whole test: loads from it, an undefined value, a value
// stored once and a value stored twice. All the IR is built before f.start(), and value_regs is
// filled and queried only after it.
TEST(TranslateSupport, RegisterLoadsUndefinedValuesAndStores) {
  translation_state_fixture f;
  nir_value *reg = nir_build_decl_reg(&f.nb, 1, 32, 0, false);
  nir_value *l1 = nir_build_load_reg(&f.nb, reg);
  nir_value *l2 = nir_build_load_reg(&f.nb, reg);
  nir_value *u = nir_builder_undef(&f.nb, 2, 32);
  nir_value *sum = nir_builder_alu_2src(&f.nb, nir_op_iadd, l1, l2);
  nir_value *uses_undef = nir_builder_alu_2src(&f.nb, nir_op_iadd, u, u);
  nir_value *stored = nir_builder_alu_2src(&f.nb, nir_op_iadd, sum, uses_undef);
  nir_build_store_reg(&f.nb, stored, reg);
  nir_value *twice = nir_builder_alu_2src(&f.nb, nir_op_iadd, sum, sum);
  nir_build_store_reg(&f.nb, twice, reg);
  nir_build_store_reg(&f.nb, twice, reg);
  f.start();
  // The declaration's register is recorded by hand at reg->index, since this test calls the
  // lookups directly and they need an entry to find. Its type is F so that the D seen on the loads
  // below must come from the lookup and not from the declaration.
  const pav_scalar_reg declared = f.vgrf(1, PAV_TYPE_F);
  f.ts.value_regs[reg->index] = declared;

  // Both operands of sum are results of register loads. The lookup goes through the load to the
  // declared register, so l1 and l2 share one number and need no copy.
  const pav_scalar_reg a = pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(sum, 0));
  const pav_scalar_reg b = pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(sum, 1));
  EXPECT_EQ(a.hw.file, unsigned(PAV_VGRF));
  EXPECT_EQ(a.hw.nr, declared.hw.nr);
  EXPECT_EQ(b.hw.nr, declared.hw.nr);
  EXPECT_EQ(a.hw.type, unsigned(PAV_TYPE_D)); // retyped by the source's bit size

  // Undefined values are not cached: each read of u gives a fresh register, even for two operands
  // of one instruction, so the count rises by 2.
  const uint32_t before = f.v->alloc.count;
  const pav_scalar_reg u1 = pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(uses_undef, 0));
  const pav_scalar_reg u2 = pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(uses_undef, 1));
  EXPECT_NE(u1.hw.nr, u2.hw.nr);
  EXPECT_EQ(f.v->alloc.count, before + 2);
  // Two components x 8 channels x 4 bytes is 64 bytes, which is two 32-byte registers.
  EXPECT_EQ(f.v->alloc.sizes[u1.hw.nr], 2u); // two components at width 8
  EXPECT_EQ(u1.hw.type, unsigned(PAV_TYPE_D));

  // A single use as the stored value writes straight into the declared register.
  const uint32_t count = f.v->alloc.count;
  // The only use of stored is the store into reg, so the definition can be the declared register
  // itself. No register is allocated and no instruction is emitted, which makes the later store
  // redundant as a copy.
  const pav_scalar_reg into = pav_fs_nir_def_reg(&f.ts, stored);
  EXPECT_EQ(into.hw.nr, declared.hw.nr);
  EXPECT_EQ(f.v->alloc.count, count);
  EXPECT_EQ(f.insn_count(), 0u);

  // Two uses (two stores) get a register of their own, marked undefined.
  const pav_scalar_reg own = pav_fs_nir_def_reg(&f.ts, twice);
  // With two stores the shortcut no longer applies, although both go to the same register. The new
  // register is also entered in value_regs, which is how later reads of the value find it.
  EXPECT_NE(own.hw.nr, declared.hw.nr);
  EXPECT_EQ(own.hw.type, unsigned(PAV_TYPE_F));
  EXPECT_EQ(f.ts.value_regs[twice->index].hw.nr, own.hw.nr);
  const auto insns = f.program().insns;
  // The size is asserted, not just expected, because insns[0] is read next.
  ASSERT_EQ(insns.size(), 1u);
  EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_UNDEF));
  EXPECT_EQ(insns[0]->dst.hw.nr, own.hw.nr);

  // A plain value reads the register recorded for it.
  f.ts.value_regs[sum->index] = f.vgrf(1, PAV_TYPE_F);
  // Operand 0 of twice is sum, an ordinary ALU result, so the lookup is a plain read of
  // value_regs. The entry has to be written first because this test never asked for a definition
  // of sum.
  const pav_scalar_reg s = pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(twice, 0));
  EXPECT_EQ(s.hw.nr, f.ts.value_regs[sum->index].hw.nr);
  // Nothing here set up a system value, so slot 0 still holds the bad-register marker.
  EXPECT_TRUE(pav_scalar_reg_equal(f.ts.system_value_regs[0], pav_bad_reg));
}

// Definitions take a float type of the value's size and sources an integer type. The exceptions in
// the table are 64-bit sources on gen70 and gen75, which stay DF, and 8-bit definitions, which are
// B.
TEST(TranslateSupport, SixtyFourBitSourcesAndDefinitions) {
  struct type_case {
    const char *device;
    unsigned bits, src, def;
  };
  const type_case cases[] = {
    {"gen70", 64, PAV_TYPE_DF, PAV_TYPE_DF}, {"gen75", 64, PAV_TYPE_DF, PAV_TYPE_DF},
    {"gen80", 64, PAV_TYPE_Q, PAV_TYPE_DF},  {"gen80", 32, PAV_TYPE_D, PAV_TYPE_F},
    {"gen80", 16, PAV_TYPE_W, PAV_TYPE_HF},  {"gen80", 8, PAV_TYPE_B, PAV_TYPE_B},
  };
  for (const type_case &t : cases) {
    SCOPED_TRACE(std::string(t.device) + " " + std::to_string(t.bits));
    translation_state_fixture f(t.device);
    nir_value *a = nir_builder_imm_int(&f.nb, 1, t.bits);
    nir_value *x = nir_builder_alu_2src(&f.nb, nir_op_iadd, a, a);
    nir_value *y = nir_builder_alu_2src(&f.nb, nir_op_iadd, x, x);
    f.start();
    // The definition has to come first: it allocates the register and records it for x, and the
    // source lookup through y then finds that same register and only changes the type.
    const pav_scalar_reg def = pav_fs_nir_def_reg(&f.ts, x);
    EXPECT_EQ(def.hw.type, t.def);
    const pav_scalar_reg src = pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(y, 0));
    EXPECT_EQ(src.hw.nr, def.hw.nr);
    EXPECT_EQ(src.hw.type, t.src);
  }
}

TEST(TranslateSupport, ConstantsBecomeImmediates) {
  // as_uint is the constant zero-extended from its bit size, and as_d is what the D immediate
  // holds, sign-extended. For example 16-bit 0xfffe reads as 65534 and as -2, and a 1-bit true
  // reads as 1 and as -1. A 64-bit constant keeps only its low 32 bits in the immediate:
  // 0x1234567890 gives 0x34567890.
  struct const_case {
    unsigned bits;
    uint64_t value;
    uint64_t as_uint;
    int32_t as_d;
  };
  const const_case cases[] = {
    {16, 0xfffe, 0xfffe, -2},      {8, 0x80, 0x80, -128},   {1, 1, 1, -1},
    {32, 0x80000000, 0x80000000, INT32_MIN}, {64, 0x1234567890ull, 0x1234567890ull, 0x34567890},
  };
  for (const const_case &t : cases) {
    SCOPED_TRACE(t.bits);
    translation_state_fixture f;
    nir_value *k = nir_builder_imm_int(&f.nb, t.value, t.bits);
    // The test only needs some instruction with k as source 0. One-bit values use iand in place of
    // iadd.
    nir_value *use = nir_builder_alu_2src(&f.nb, t.bits == 1 ? nir_op_iand : nir_op_iadd, k, k);
    f.start();
    EXPECT_EQ(pav_nir_const_uint(nir_insn_as_load_const(nir_value_producer(k))), t.as_uint);
    const pav_scalar_reg imm = pav_fs_nir_src_reg_or_imm(&f.ts, translation_state_fixture::operand(use, 0));
    EXPECT_EQ(imm.hw.file, unsigned(PAV_IMMEDIATE_VALUE));
    EXPECT_EQ(imm.hw.type, unsigned(PAV_TYPE_D));
    EXPECT_EQ(imm.hw.d, t.as_d);
  }
}

// Late lowering leaves no indirect register access on the scalar path; meeting one is an
// internal error, never a direct access of the declared register.
TEST(TranslateSupport, IndirectRegisterAccessIsAnInternalError) {
  // Builds the indirect load field by field: source 0 is the declaration of a four-element
  // register array and source 1 the element index. The returned iadd reads the load's result, so
  // that looking up its operand 0 reaches the indirect load.
  auto load_indirect = [](translation_state_fixture &f) {
    nir_value *reg = nir_build_decl_reg(&f.nb, 1, 32, 4, false);
    nir_value *index = nir_builder_imm_int(&f.nb, 2, 32);
    nir_intrinsic_insn *ld = nir_intrinsic_alloc(f.nb.shader, nir_intrinsic_load_reg_indirect);
    ld->num_components = 1;
    ld->src[0].value = reg;
    ld->src[1].value = index;
    nir_intrinsic_set_base(ld, 0);
    nir_intrinsic_set_legacy_fabs(ld, 0);
    nir_intrinsic_set_legacy_fneg(ld, 0);
    nir_value_setup(&ld->insn, &ld->def, 1, 32);
    nir_builder_emit_instr(&f.nb, &ld->insn);
    return nir_builder_alu_2src(&f.nb, nir_op_iadd, &ld->def, &ld->def);
  };
  // EXPECT_DEATH runs its block in a child process and matches the text against what that process
  // prints to stderr. The fixture is therefore built inside the block, and nothing it does is
  // visible to the parent.
  EXPECT_DEATH(
    {
      translation_state_fixture f;
      nir_value *use = load_indirect(f);
      f.start();
      pav_fs_nir_src_reg(&f.ts, translation_state_fixture::operand(use, 0));
    },
    "internal compiler error: an indirect register load");
  // The store side is met through the definition: asking where value should live looks at its
  // single use, which is the indirect store. The sources of the store are the value, the register
  // and then the index, unlike the load, where the register comes first.
  EXPECT_DEATH(
    {
      translation_state_fixture f;
      nir_value *reg = nir_build_decl_reg(&f.nb, 1, 32, 4, false);
      nir_value *value = nir_builder_alu_2src(&f.nb, nir_op_iadd, nir_builder_imm_int(&f.nb, 1, 32),
                                             nir_builder_imm_int(&f.nb, 2, 32));
      nir_intrinsic_insn *st = nir_intrinsic_alloc(f.nb.shader, nir_intrinsic_store_reg_indirect);
      st->num_components = 1;
      st->src[0].value = value;
      st->src[1].value = reg;
      st->src[2].value = nir_builder_imm_int(&f.nb, 1, 32);
      nir_intrinsic_set_base(st, 0);
      nir_intrinsic_set_write_mask(st, 1);
      nir_intrinsic_set_legacy_fsat(st, 0);
      nir_builder_emit_instr(&f.nb, &st->insn);
      f.start();
      pav_fs_nir_def_reg(&f.ts, value);
    },
    "internal compiler error: an indirect register store");
}

// An <8;8,1> UD view of a fixed register. The sub-register is in bytes: fixed_ud(2, 16) starts at
// byte 2 x 32 + 16 = 80 of the file.
pav_scalar_reg fixed_ud(unsigned nr, unsigned subnr = 0) {
  return hw_reg(pav_retype(pav_vec8_grf(nr, subnr), PAV_TYPE_UD));
}

pav_scalar_reg of_file(unsigned file, unsigned nr, unsigned type, unsigned offset = 0) {
  // The stride is left as the init call sets it, which the cases below show to be 1 for a VGRF and
  // 0 for a uniform. The offset is in bytes and is narrowed to 16 bits.
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, file, nr, type);
  r.offset = uint16_t(offset);
  return r;
}

// Where a view lands: register number, sub-register byte, offset, stride and type.
struct view {
  unsigned nr, subnr, offset, stride, type;
};

// The stride here is the register's own field and not the hardware region, so the vertical stride,
// width and horizontal stride of fixed registers have to be checked separately.
view view_of(const pav_scalar_reg &r) {
  return {r.hw.nr, r.hw.subnr, r.offset, r.stride, r.hw.type};
}

// EXPECT_EQ needs this comparison, and the stream operator below lets a failing case print its
// fields by name. Both sit in the same namespace as view so that argument-dependent lookup finds
// them.
bool operator==(const view &a, const view &b) {
  return a.nr == b.nr && a.subnr == b.subnr && a.offset == b.offset && a.stride == b.stride &&
         a.type == b.type;
}

std::ostream &operator<<(std::ostream &o, const view &v) {
  return o << "{nr " << v.nr << ", subnr " << v.subnr << ", offset " << v.offset << ", stride "
           << v.stride << ", type " << v.type << "}";
}

TEST(TranslateSupport, RegisterViewsByFile) {
  const pav_scalar_reg null = pav_scalar_reg_null_ud();
  const pav_scalar_reg imm = imm_ud(7);
  const pav_scalar_reg uni = of_file(PAV_UNIFORM, 3, PAV_TYPE_F);
  // Starts 24 bytes into m2, so that small steps cross a register boundary. For this file the
  // whole registers move into the number: 24 + 16 = 40 bytes is m3 at offset 8, and 3 channels of
  // 4 bytes give 36, which is m3 at offset 4.
  const pav_scalar_reg mrf = of_file(PAV_MESSAGE_REGISTER_FILE, 2, PAV_TYPE_UD, 24);
  // A VGRF number names an allocation, so steps only grow the offset and never change the number:
  // 8 + 40 gives offset 48, still in register 5.
  const pav_scalar_reg vg = of_file(PAV_VGRF, 5, PAV_TYPE_UD, 8);
  struct view_case {
    const char *what;
    pav_scalar_reg got;
    view want;
  };
  // A channel step leaves null, immediate and uniform operands alone, as they hold the same value
  // for each channel. Fixed registers carry bytes into the number: r4.28 + 40 is byte 196, or
  // r6.4. A component step is width x stride x size, so two at width 16 add 128 bytes to a VGRF (8
  // + 128 = 136), while a stride-0 uniform moves 4 bytes each. A narrower view multiplies the
  // stride by the size ratio: piece 3 of a UD as UB has offset 8 + 3 = 11 and stride 4.
  const view_case cases[] = {
    {"null + 5 channels", pav_scalar_reg_horiz_offset(null, 5), view_of(null)},
    {"imm + 5 channels", pav_scalar_reg_horiz_offset(imm, 5), view_of(imm)},
    {"uniform + 5 channels", pav_scalar_reg_horiz_offset(uni, 5), view_of(uni)},
    {"<8;8,1> + 5 channels", pav_scalar_reg_horiz_offset(fixed_ud(4), 5), {4, 20, 0, 1, PAV_TYPE_UD}},
    {"<8;8,1> + 8 channels", pav_scalar_reg_horiz_offset(fixed_ud(4), 8), {5, 0, 0, 1, PAV_TYPE_UD}},
    {"<8;8,1> + 13 channels", pav_scalar_reg_horiz_offset(fixed_ud(4, 8), 13), {5, 28, 0, 1, PAV_TYPE_UD}},
    {"fixed + 40 bytes", pav_scalar_reg_byte_offset(fixed_ud(4, 28), 40), {6, 4, 0, 1, PAV_TYPE_UD}},
    {"mrf + 16 bytes", pav_scalar_reg_byte_offset(mrf, 16), {3, 0, 8, 1, PAV_TYPE_UD}},
    {"mrf + 3 channels", pav_scalar_reg_horiz_offset(mrf, 3), {3, 0, 4, 1, PAV_TYPE_UD}},
    {"vgrf + 40 bytes", pav_scalar_reg_byte_offset(vg, 40), {5, 0, 48, 1, PAV_TYPE_UD}},
    {"vgrf + 2 components", pav_scalar_reg_offset(vg, 16, 2), {5, 0, 136, 1, PAV_TYPE_UD}},
    {"imm + 2 components", pav_scalar_reg_offset(imm, 16, 2), view_of(imm)},
    {"uniform + 2 components", pav_scalar_reg_offset(uni, 8, 2), {3, 0, 8, 0, PAV_TYPE_F}},
    {"vgrf channel 3", pav_scalar_reg_component(vg, 3), {5, 0, 20, 0, PAV_TYPE_UD}},
    {"uniform channel 3", pav_scalar_reg_component(uni, 3), {3, 0, 0, 0, PAV_TYPE_F}},
    {"fixed channel 9", pav_scalar_reg_component(fixed_ud(4), 9), {5, 4, 0, 0, PAV_TYPE_UD}},
    {"DF vgrf as UD piece 1", pav_scalar_reg_subscript(of_file(PAV_VGRF, 5, PAV_TYPE_DF), PAV_TYPE_UD, 1),
     {5, 0, 4, 2, PAV_TYPE_UD}},
    {"UD vgrf as UB piece 3", pav_scalar_reg_subscript(vg, PAV_TYPE_UB, 3), {5, 0, 11, 4, PAV_TYPE_UB}},
    {"mrf subscript", pav_scalar_reg_subscript(mrf, PAV_TYPE_UW, 1), {2, 0, 26, 2, PAV_TYPE_UW}},
  };
  for (const view_case &t : cases)
    EXPECT_EQ(view_of(t.got), t.want) << t.what;

  // Fixed registers: the channel region of the narrower view and the scalar region of a channel.
  const pav_scalar_reg piece = pav_scalar_reg_subscript(fixed_ud(4), PAV_TYPE_UW, 1);
  // The region counts elements, and a UW is half a UD, so both strides double to keep the same
  // byte distance between channels: <8;8,1> becomes <16;8,2>. Piece 1 begins 2 bytes in.
  EXPECT_EQ(piece.hw.hstride, unsigned(PAV_HSTRIDE_2));
  EXPECT_EQ(piece.hw.vstride, unsigned(PAV_VSTRIDE_16));
  EXPECT_EQ(piece.hw.subnr, 2u);
  const pav_scalar_reg chan = pav_scalar_reg_component(fixed_ud(4), 1);
  // These fields hold encodings. All three at zero is the region <0;1,0>, where every channel
  // reads the same element.
  EXPECT_EQ(chan.hw.vstride, 0u);
  EXPECT_EQ(chan.hw.width, 0u);
  EXPECT_EQ(chan.hw.hstride, 0u);

  // Immediates: the selected bits, 16-bit and narrower pieces in both halves.
  pav_scalar_reg uq;
  // Piece 1 of a 64-bit immediate is its upper half and piece 0 its lower half, in little-endian
  // order as for a register.
  pav_scalar_reg_from_hw(&uq, pav_imm_uq(0x1122334455667788ull));
  EXPECT_EQ(pav_scalar_reg_subscript(uq, PAV_TYPE_UD, 1).hw.ud, 0x11223344u);
  EXPECT_EQ(pav_scalar_reg_subscript(uq, PAV_TYPE_UD, 0).hw.ud, 0x55667788u);
  // A 16-bit piece is repeated in both halves of the 32-bit field: piece 0 of 0x12345678 is
  // 0x5678, stored as 0x56785678. A byte piece is first widened to 16 bits, so byte 2, 0x34,
  // becomes 0x0034 and then 0x00340034.
  EXPECT_EQ(pav_scalar_reg_subscript(imm_ud(0x12345678), PAV_TYPE_UW, 0).hw.ud, 0x56785678u);
  EXPECT_EQ(pav_scalar_reg_subscript(imm_ud(0x12345678), PAV_TYPE_UW, 1).hw.ud, 0x12341234u);
  EXPECT_EQ(pav_scalar_reg_subscript(imm_ud(0x12345678), PAV_TYPE_UB, 2).hw.ud, 0x00340034u);
  EXPECT_EQ(pav_scalar_reg_subscript_ud(uq, 1).hw.type, unsigned(PAV_TYPE_UD));

  // The last argument counts UW elements and may pass the end of the register: element 17 is byte
  // 34 from r1, which is r2 at byte 2.
  const pav_hw_reg uw1 = pav_scalar_reg_fixed_uw1(PAV_GENERAL_REGISTER_FILE, 1, 17);
  EXPECT_EQ(uw1.nr, 2u);
  EXPECT_EQ(uw1.subnr, 2u);
  EXPECT_EQ(uw1.type, unsigned(PAV_TYPE_UW));
  EXPECT_EQ(uw1.vstride, 0u);
  EXPECT_EQ(uw1.swizzle, PAV_SWIZZLE_XXXX);
  EXPECT_EQ(uw1.writemask, unsigned(PAV_WRITEMASK_X));
  EXPECT_EQ(pav_scalar_reg_null_d().hw.type, unsigned(PAV_TYPE_D));
  EXPECT_TRUE(pav_reg_is_null_arf(pav_scalar_reg_null_d().hw));
  EXPECT_EQ(pav_scalar_reg_null_d().hw.vstride, unsigned(PAV_VSTRIDE_8));
}

TEST(TranslateSupport, TypesOfABitSize) {
  struct bits_case {
    unsigned type, bits, want;
  };
  // The result keeps the class of the given type (signed, unsigned or float) and changes the size.
  // Sizes without a type of their own still get an answer: 1 and 4 bits give a 16-bit type and 48
  // bits a 64-bit one. Floats have nothing below HF, so F at 8 bits is HF, and the packed type V
  // counts as float here.
  const bits_case cases[] = {
    {PAV_TYPE_D, 8, PAV_TYPE_B},    {PAV_TYPE_Q, 16, PAV_TYPE_W},   {PAV_TYPE_W, 32, PAV_TYPE_D},
    {PAV_TYPE_B, 64, PAV_TYPE_Q},   {PAV_TYPE_D, 1, PAV_TYPE_W},    {PAV_TYPE_D, 48, PAV_TYPE_Q},
    {PAV_TYPE_UD, 8, PAV_TYPE_UB},  {PAV_TYPE_UQ, 16, PAV_TYPE_UW}, {PAV_TYPE_UB, 32, PAV_TYPE_UD},
    {PAV_TYPE_UW, 64, PAV_TYPE_UQ}, {PAV_TYPE_UD, 4, PAV_TYPE_UW},  {PAV_TYPE_F, 8, PAV_TYPE_HF},
    {PAV_TYPE_DF, 16, PAV_TYPE_HF}, {PAV_TYPE_HF, 32, PAV_TYPE_F},  {PAV_TYPE_F, 64, PAV_TYPE_DF},
    {PAV_TYPE_V, 32, PAV_TYPE_F},
  };
  for (const bits_case &t : cases)
    EXPECT_EQ(pav_reg_type_for_bit_size(t.bits, t.type), t.want) << t.type << " " << t.bits;
}

TEST(TranslateSupport, AllocationUndefAndNullRegisters) {
  interp_fixture f("gen80", 16);
  const pav_scalar_builder b = f.builder();
  const pav_scalar_reg four = pav_scalar_builder_vgrf_ud(f.v, 16, 2); // 2 x 16 x 4 = 4 registers
  EXPECT_EQ(f.v->alloc.sizes[four.hw.nr], 4u);
  EXPECT_EQ(four.stride, 1);
  // The builder is 16 wide, so one DF component is 16 x 8 = 128 bytes, or 4 registers.
  EXPECT_EQ(f.v->alloc.sizes[pav_scalar_builder_vgrf(&b, PAV_TYPE_DF).hw.nr], 4u);
  // Sizes round up to whole registers: 8 channels x 2 bytes x 3 components is 48 bytes, which
  // takes 2.
  EXPECT_EQ(f.v->alloc.sizes[pav_scalar_builder_vgrf_typed(f.v, 8, PAV_TYPE_UW, 3).hw.nr], 2u);
  pav_scalar_reg slot = pav_bad_reg;
  // The new temporary is both returned and written to slot, so the caller's copy and the result
  // must name the same register.
  const pav_scalar_reg temp = pav_fs_alloc_float_temp(f.v, 16, 1, &slot);
  EXPECT_EQ(temp.hw.type, unsigned(PAV_TYPE_F));
  EXPECT_TRUE(pav_scalar_reg_equal(temp, slot));

  // Zero components is a valid request. It gives the null register in the asked type and allocates
  // nothing, hence the unchanged count at the end.
  const uint32_t count = f.v->alloc.count;
  for (unsigned type : {unsigned(PAV_TYPE_F), unsigned(PAV_TYPE_UD)}) {
    const pav_scalar_reg none = pav_scalar_builder_vgrf_typed(f.v, 16, type, 0);
    EXPECT_TRUE(pav_reg_is_null_arf(none.hw));
    EXPECT_EQ(none.hw.type, type);
  }
  EXPECT_TRUE(pav_reg_is_null_arf(pav_scalar_builder_vgrf_f(f.v, 16, 0).hw));
  EXPECT_EQ(f.v->alloc.count, count);

  // undef from byte 32 of a four-register register covers the 96 bytes to its end.
  pav_scalar_insn *undef = pav_scalar_builder_undef(&b, with_offset(four, 32));
  // The size comes from the allocation, 128 - 32 = 96, and not from the execution size, which
  // would give only 16 x 4 = 64 bytes.
  EXPECT_EQ(undef->size_written, 96u);
  EXPECT_EQ(undef->dst.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(undef->exec_size, 16);
  const pav_scalar_reg probe = f.vgrf(2, PAV_TYPE_UD);
  // Reads the dword at bytes 124 to 127, the last of the register. With only 64 bytes marked from
  // byte 32, the marked range would end at 95 and this read would touch bytes nothing had written.
  pav_scalar_builder_mov(&b, probe, pav_scalar_reg_component(with_offset(four, 124), 0));
  const scalar_interp_result r = f.run(f.config());
  ASSERT_TRUE(r.ok) << r.message; // the last byte counts as written
}

TEST(TranslateSupport, BuilderCopies) {
  interp_fixture f("gen80", 16);
  pav_scalar_builder b = f.builder();
  b.group = 16;
  b.dispatch_width = 16;
  // The builder helpers return changed copies. The original must stay as it was, since callers go
  // on using it for ordinary masked instructions.
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&b);
  EXPECT_TRUE(all.force_writemask_all);
  EXPECT_FALSE(b.force_writemask_all);
  // Group 1 of width 8 inside a builder that starts at channel 16 begins at 16 + 1 x 8 = 24.
  const pav_scalar_builder second = pav_scalar_builder_group(&b, 8, 1);
  EXPECT_EQ(second.dispatch_width, 8u);
  EXPECT_EQ(second.group, 24u);
  // Channels 16 to 23 relative to the builder lie past its 16, so the group falls back to 0 and
  // does not become 16 + 16 = 32. A width above the builder's own does the same.
  EXPECT_EQ(pav_scalar_builder_group(&b, 8, 2).group, 0u);  // outside the width
  EXPECT_EQ(pav_scalar_builder_group(&b, 32, 0).group, 0u); // wider
  EXPECT_STREQ(pav_scalar_builder_annotate(&b, "compute sample id").annotation,
               "compute sample id");
}

TEST(TranslateSupport, RegionOverlapAndPeriodicity) {
  const pav_scalar_reg v1 = of_file(PAV_VGRF, 1, PAV_TYPE_F), v2 = of_file(PAV_VGRF, 2, PAV_TYPE_F);
  EXPECT_FALSE(pav_scalar_regions_overlap(v1, 64, v2, 64));
  // Ranges are half-open byte intervals: 32 to 63 and 60 to 67 share bytes 60 to 63. The next case
  // has 32 to 63 against 0 to 31, which touch without overlapping.
  EXPECT_TRUE(pav_scalar_regions_overlap(with_offset(v1, 32), 32, with_offset(v1, 60), 8));
  EXPECT_FALSE(pav_scalar_regions_overlap(with_offset(v1, 32), 32, v1, 32));
  EXPECT_TRUE(pav_scalar_regions_overlap(attr(1, 16), 32, attr(7, 40), 4)); // by offset alone
  EXPECT_FALSE(pav_scalar_regions_overlap(v1, 32, attr(1, 0), 32));
  const pav_scalar_reg u3 = of_file(PAV_UNIFORM, 3, PAV_TYPE_F);
  // Uniforms are placed by 4-byte slots, so number 3 and number 0 at offset 12 are the same byte,
  // 12.
  EXPECT_TRUE(pav_scalar_regions_overlap(u3, 4, of_file(PAV_UNIFORM, 0, PAV_TYPE_F, 12), 4));
  EXPECT_FALSE(pav_scalar_regions_overlap(u3, 4, of_file(PAV_UNIFORM, 4, PAV_TYPE_F), 4));
  // r2.16 for 16 bytes covers bytes 80 to 95 and ends just before r3 at byte 96. Four bytes more
  // reach into r3.
  EXPECT_FALSE(pav_scalar_regions_overlap(fixed_ud(2, 16), 16, fixed_ud(3), 4));
  EXPECT_TRUE(pav_scalar_regions_overlap(fixed_ud(2, 16), 20, fixed_ud(3), 4));
  EXPECT_EQ(pav_scalar_reg_byte_position(fixed_ud(2, 16)), 80u);
  EXPECT_EQ(pav_scalar_reg_byte_position(u3), 12u);
  // A VGRF position is counted within its own allocation, so the register number 2 adds nothing to
  // it.
  EXPECT_EQ(pav_scalar_reg_byte_position(with_offset(v2, 8)), 8u);

  // Paired halves: 64 bytes at m2 are 32 at m2 and 32 at m6.
  const pav_scalar_reg paired = of_file(PAV_MESSAGE_REGISTER_FILE, 2 | PAV_MRF_PAIRED_HALVES, PAV_TYPE_F);
  const pav_scalar_reg m4 = of_file(PAV_MESSAGE_REGISTER_FILE, 4, PAV_TYPE_F);
  const pav_scalar_reg m6 = of_file(PAV_MESSAGE_REGISTER_FILE, 6, PAV_TYPE_F);
  // The overlap must be found whichever argument is the paired one, so each case is asked in both
  // orders. m4 lies in the gap between the halves and must not count.
  EXPECT_TRUE(pav_scalar_regions_overlap(paired, 64, m6, 32));
  EXPECT_TRUE(pav_scalar_regions_overlap(m6, 32, paired, 64));
  EXPECT_FALSE(pav_scalar_regions_overlap(paired, 64, m4, 32));
  EXPECT_FALSE(pav_scalar_regions_overlap(m4, 32, paired, 64));
  // With both sides paired, the first covers m2 and m6 and the second m6 and m10, so they meet in
  // m6.
  EXPECT_TRUE(pav_scalar_regions_overlap(paired, 64,
                                         of_file(PAV_MESSAGE_REGISTER_FILE, 6 | PAV_MRF_PAIRED_HALVES, PAV_TYPE_F), 64));

  struct periodic_case {
    const char *what;
    pav_scalar_reg r;
    unsigned n;
    bool want;
  };
  pav_scalar_reg vf, v, scalar_grf, rows;
  pav_scalar_reg_from_hw(&vf, pav_imm_vf(0x30303030));
  pav_scalar_reg_from_hw(&v, pav_imm_v(0x76543210));
  pav_scalar_reg_from_hw(&scalar_grf, pav_vec1_grf(3, 0));
  pav_scalar_reg_from_hw(&rows, pav_reg(PAV_GENERAL_REGISTER_FILE, 3, 0, PAV_TYPE_F, PAV_VSTRIDE_0,
                                        PAV_WIDTH_4, PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
  pav_scalar_reg u_strided = u3;
  u_strided.stride = 1;
  // A region is periodic in n when its values repeat every n channels. <8;8,1> is not periodic
  // even for 8, because the next row moves on, while <0;4,1> returns to the same row every 4. VF
  // has 4 elements and V has 8, and the answer follows from the type and not the contents: vf
  // holds four equal bytes and still fails for n 2. A count of 0 is accepted as periodic.
  const periodic_case cases[] = {
    {"<8;8,1> n 1", fixed_ud(3), 1, false}, {"<8;8,1> n 8", fixed_ud(3), 8, false},
    {"<8;8,1> n 0", fixed_ud(3), 0, true},  {"<0;1,0> n 1", scalar_grf, 1, true},
    {"<0;4,1> n 4", rows, 4, true},         {"<0;4,1> n 2", rows, 2, false},
    {"VF n 4", vf, 4, true},                {"VF n 2", vf, 2, false},
    {"V n 8", v, 8, true},                  {"V n 4", v, 4, false},
    {"UD imm n 1", imm_ud(3), 1, true},     {"uniform n 1", u3, 1, true},
    {"uniform stride 1", u_strided, 1, false}, {"vgrf n 1", v1, 1, false},
    {"BAD", pav_bad_reg, 1, true},           {"null", pav_scalar_reg_null_ud(), 1, true},
  };
  for (const periodic_case &t : cases)
    EXPECT_EQ(pav_scalar_reg_is_periodic(t.r, t.n), t.want) << t.what;
}

TEST(TranslateSupport, IntegerImmediates) {
  // Widening follows the type's sign: W -1 stays -1, whereas UW 0xffff and UD 0xffffffff become
  // positive.
  EXPECT_EQ(pav_scalar_imm_as_int64(reg_of(pav_imm_w(-1))), -1);
  EXPECT_EQ(pav_scalar_imm_as_int64(reg_of(pav_imm_uw(0xffff))), 65535);
  EXPECT_EQ(pav_scalar_imm_as_int64(imm_ud(0xffffffff)), 0xffffffffll);
  EXPECT_EQ(pav_scalar_imm_as_int64(reg_of(pav_imm_d(-7))), -7);
  EXPECT_EQ(pav_scalar_imm_as_int64(reg_of(pav_imm_q(-1ll << 40))), -1ll << 40);
  // An all-ones UQ does not fit a signed result, so it is compared after a cast back to unsigned.
  EXPECT_EQ(uint64_t(pav_scalar_imm_as_int64(reg_of(pav_imm_uq(~0ull)))), ~0ull);

  // The value is cut to the type's size, and a 16-bit result fills both halves of the field: the
  // low 16 bits of 0x123456789abc are 0x9abc, stored as 0x9abc9abc.
  const pav_scalar_reg w = pav_scalar_imm_for_type(0x123456789abcull, PAV_TYPE_W);
  EXPECT_EQ(w.hw.type, unsigned(PAV_TYPE_W));
  EXPECT_EQ(w.hw.ud, 0x9abc9abcu);
  EXPECT_EQ(w.hw.file, unsigned(PAV_IMMEDIATE_VALUE));
  EXPECT_EQ(w.stride, 0);
  EXPECT_EQ(pav_scalar_imm_for_type(0x123456789abcull, PAV_TYPE_UW).hw.type, unsigned(PAV_TYPE_UW));
  EXPECT_EQ(pav_hw_reg_imm64(pav_scalar_imm_for_type(0x123456789abcull, PAV_TYPE_UQ).hw),
            0x123456789abcull);
  const pav_scalar_reg ud = pav_scalar_imm_for_type(0x123456789abcull, PAV_TYPE_UD);
  EXPECT_EQ(ud.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(ud.hw.ud, 0x56789abcu);
  const pav_scalar_reg q = pav_scalar_imm_for_type(0x123456789abcull, PAV_TYPE_Q);
  EXPECT_EQ(q.hw.type, unsigned(PAV_TYPE_D));
  EXPECT_EQ(q.hw.ud, 0x56789abcu);
}

// The branch gives the graph several blocks, so the restore must put each instruction back in its
// own block and not just in one list.
TEST(TranslateSupport, SavedInstructionOrderIsRestoredIntoTheGraph) {
  interp_fixture f;
  f.assemble(R"(
mov(8) vgrf0:UD, 1u
mov(8) vgrf1:UD, 2u
(+f0.0) if(8)
mov(8) vgrf2:UD, 3u
mov(8) vgrf3:UD, 4u
else(8)
mov(8) vgrf4:UD, 5u
endif(8)
mov(8) vgrf5:UD, 6u
)");
  pav_backend_shader_ensure_cfg(f.v);
  pav_cfg *cfg = f.v->cfg;
  // The saved order is a flat array of instruction pointers in program order. It belongs to the
  // caller, who releases it with free() at the end, and it must outlive the restore.
  pav_ir_insn **order = pav_cfg_save_insn_order(cfg);
  const std::vector<const pav_scalar_insn *> before = f.program().insns;
  ASSERT_EQ(before.size(), 9u);
  for (unsigned k = 0; k < before.size(); k++)
    EXPECT_EQ(order[k], before[k]) << k;
  // Scramble every block (as a scheduling attempt would), then put the order back.
  for (int b = 0; b < cfg->num_blocks; b++) {
    nir_seq_list *list = &cfg->blocks[b]->instructions;
    // The links are gathered before the list is reset, because pushing a node rewrites its
    // neighbours and would break a walk still in progress.
    std::vector<nir_seq_link *> nodes;
    for (nir_seq_link *n = nir_seq_list_first(list); n; n = nir_seq_link_next(n))
      nodes.push_back(n);
    nir_seq_list_init(list);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
      nir_seq_list_push_tail(list, *it);
  }
  // Proves that the scramble took effect. Without it, a restore that did nothing would pass the
  // check that follows.
  EXPECT_NE(f.program().insns, before);
  pav_cfg_restore_insn_order(cfg, order);
  EXPECT_EQ(f.program().insns, before);
  free(order);
}

// The double 1.0: an immediate on generation 8, one dim on 7.5, two moves on 7; each read back
// by the interpreter in every channel.
TEST(TranslateSupport, DoubleImmediatesPerGeneration) {
  struct df_case {
    const char *device;
    std::vector<unsigned> opcodes;
  };
  const df_case cases[] = {
    {"gen80", {}},
    {"gen75", {PAV_OPCODE_DIM}},
    {"gen70", {PAV_OPCODE_MOV, PAV_OPCODE_MOV}},
  };
  for (const df_case &t : cases) {
    SCOPED_TRACE(t.device);
    interp_fixture f(t.device);
    pav_scalar_builder b = f.builder();
    b.group = 8; // the set-up keeps the builder's group
    const pav_scalar_reg one = pav_fs_setup_imm_df(&b, dbits(1.0));
    const auto insns = f.program().insns;
    ASSERT_EQ(insns.size(), t.opcodes.size());
    for (unsigned k = 0; k < insns.size(); k++) {
      EXPECT_EQ(insns[k]->opcode, t.opcodes[k]);
      // The constant is written once, for a single channel and with the mask off, so it is present
      // whichever channels happen to be enabled.
      EXPECT_EQ(insns[k]->exec_size, 1);
      EXPECT_TRUE(insns[k]->no_mask);
      EXPECT_EQ(insns[k]->group, 8);
    }
    if (t.opcodes.empty()) {
      EXPECT_EQ(one.hw.file, unsigned(PAV_IMMEDIATE_VALUE));
      EXPECT_EQ(one.hw.type, unsigned(PAV_TYPE_DF));
      EXPECT_EQ(pav_hw_reg_imm64(one.hw), dbits(1.0));
    }
    if (t.opcodes.size() == 2) {
      // The double 1.0 is 0x3ff0000000000000. The first move writes the low dword, 0, and the
      // second the high dword, 0x3ff00000.
      EXPECT_EQ(insns[0]->src[0].hw.ud, 0u);
      EXPECT_EQ(insns[1]->src[0].hw.ud, 0x3ff00000u);
    }
    const pav_scalar_reg out = f.vgrf(2, PAV_TYPE_DF);
    // A new builder is taken because b now stands at group 8, and the read-back is meant for
    // channels 0 to 7. The move spreads the single value over all eight.
    const pav_scalar_builder group0 = f.builder();
    pav_scalar_builder_mov(&group0, out, one);
    const scalar_interp_result r = f.run(f.config());
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(df_of(r, out.hw.nr, ch), 1.0) << ch;
  }
}

TEST(TranslateSupport, ReductionIdentityValues) {
  // want holds the raw immediate bits, so 16-bit types show their value twice: the largest W is
  // 0x7fff7fff. Byte types come back as 16-bit ones with the byte's own limit: imax on B starts
  // from -128, which as a W is 0xff80, and umin on UB from 0x00ff.
  struct identity_case {
    unsigned nir_op, type, want_type;
    uint64_t want;
  };
  const identity_case cases[] = {
    {nir_op_imin, PAV_TYPE_W, PAV_TYPE_W, 0x7fff7fff},
    {nir_op_iand, PAV_TYPE_B, PAV_TYPE_W, 0xffffffff},
    {nir_op_umin, PAV_TYPE_UB, PAV_TYPE_UW, 0x00ff00ff},
    {nir_op_imax, PAV_TYPE_B, PAV_TYPE_W, 0xff80ff80},
    {nir_op_fmax, PAV_TYPE_F, PAV_TYPE_F, 0xff800000},
    {nir_op_fadd, PAV_TYPE_F, PAV_TYPE_F, 0},
    {nir_op_imul, PAV_TYPE_D, PAV_TYPE_D, 1},
    {nir_op_umin, PAV_TYPE_UD, PAV_TYPE_UD, 0xffffffff},
    {nir_op_imax, PAV_TYPE_Q, PAV_TYPE_Q, 0x8000000000000000ull},
    {nir_op_umin, PAV_TYPE_UQ, PAV_TYPE_UQ, ~0ull},
    {nir_op_fmul, PAV_TYPE_DF, PAV_TYPE_DF, 0x3ff0000000000000ull},
  };
  for (const identity_case &t : cases) {
    SCOPED_TRACE(std::to_string(t.nir_op) + " " + std::to_string(t.type));
    interp_fixture f("gen80");
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg r = pav_fs_reduction_identity_imm(&b, t.nir_op, t.type);
    EXPECT_EQ(r.hw.file, unsigned(PAV_IMMEDIATE_VALUE));
    EXPECT_EQ(r.hw.type, t.want_type);
    // Only 8-byte types use the full 64-bit field. For the others the 32-bit field is compared,
    // with want cut to match.
    if (pav_reg_type_byte_size(t.type) == 8)
      EXPECT_EQ(pav_hw_reg_imm64(r.hw), t.want);
    else
      EXPECT_EQ(r.hw.ud, uint32_t(t.want));
  }
  // A DF identity before generation 8 goes through a register.
  interp_fixture g("gen70");
  const pav_scalar_builder b = g.builder();
  // The identity of fmin is positive infinity, and here it arrives in a VGRF. The move and the
  // interpreter run show that the register holds it for a channel other than the first.
  const pav_scalar_reg r = pav_fs_reduction_identity_imm(&b, nir_op_fmin, PAV_TYPE_DF);
  EXPECT_EQ(r.hw.file, unsigned(PAV_VGRF));
  const pav_scalar_reg out = g.vgrf(2, PAV_TYPE_DF);
  pav_scalar_builder_mov(&b, out, r);
  const scalar_interp_result res = g.run(g.config());
  ASSERT_TRUE(res.ok) << res.message;
  EXPECT_EQ(df_of(res, out.hw.nr, 5), INFINITY);
}

// A run of 32-bit components per channel (component k of channel c is 0x100 k + c).
std::vector<uint32_t> component_run(unsigned components, unsigned width = 8) {
  std::vector<uint32_t> v(components * width);
  // Components are laid out one after another, each with all its channels. Component 2 of channel
  // 3 is element 2 x 8 + 3 = 19 with value 0x203, so a misplaced element shows where it came from.
  for (unsigned k = 0; k < components; k++)
    for (unsigned c = 0; c < width; c++)
      v[k * width + c] = 0x100 * k + c;
  return v;
}

TEST(TranslateSupport, ComponentShuffles) {
  // 64-bit destination of 2 components from component 1: source components 2-3 and 4-5.
  {
    interp_fixture f;
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg src = f.vgrf(6, PAV_TYPE_UD), dst = f.vgrf(4, PAV_TYPE_DF);
    // The first component and the count are in units of the destination type. Component 1 of 64
    // bits is therefore 32-bit components 2 and 3, and each of the two results takes two moves,
    // one per half, which makes four.
    pav_fs_shuffle_from_32bit_read(&b, dst, src, 1, 2);
    EXPECT_EQ(f.program().insns.size(), 4u);
    scalar_interp_config c = f.config();
    c.vgrf_init[src.hw.nr] = bytes_of(component_run(6));
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    // Of each pair, the lower-numbered source component is the low half: channel 0 gets 0x200
    // below and 0x300 above.
    for (unsigned ch = 0; ch < 8; ch++) {
      EXPECT_EQ(scalar_interp_vgrf_element(r.state, dst.hw.nr, 8, ch),
                uint64_t(0x300 + ch) << 32 | (0x200 + ch));
      EXPECT_EQ(scalar_interp_vgrf_element(r.state, dst.hw.nr, 8, 8 + ch),
                uint64_t(0x500 + ch) << 32 | (0x400 + ch));
    }
  }
  // 16-bit destination of 3 components from 16-bit element 1: the high half of component 0,
  // then both halves of component 1, moved as W pieces.
  {
    interp_fixture f;
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg src = f.vgrf(2, PAV_TYPE_UD), dst = f.vgrf(2, PAV_TYPE_HF);
    pav_fs_shuffle_from_32bit_read(&b, dst, src, 1, 3);
    const auto insns = f.program().insns;
    ASSERT_EQ(insns.size(), 3u);
    // The pieces are moved as W although the destination is HF, so that bits are copied as
    // integers with no float handling.
    for (const pav_scalar_insn *i : insns) {
      EXPECT_EQ(i->dst.hw.type, unsigned(PAV_TYPE_W));
      EXPECT_EQ(i->src[0].hw.type, unsigned(PAV_TYPE_W));
    }
    // Each dword carries two 16-bit elements, low half first, so per channel the elements 0 to 3
    // start with a, b, c and d. Skipping one and taking three leaves b, c and d.
    std::vector<uint32_t> in(16);
    for (unsigned c = 0; c < 8; c++) {
      in[c] = (0xa000u + c) | (0xb000u + c) << 16;
      in[8 + c] = (0xc000u + c) | (0xd000u + c) << 16;
    }
    scalar_interp_config cfg = f.config();
    cfg.vgrf_init[src.hw.nr] = bytes_of(in);
    const scalar_interp_result r = f.run(cfg);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      EXPECT_EQ(scalar_interp_vgrf_element(r.state, dst.hw.nr, 2, ch), 0xb000u + ch);
      EXPECT_EQ(scalar_interp_vgrf_element(r.state, dst.hw.nr, 2, 8 + ch), 0xc000u + ch);
      EXPECT_EQ(scalar_interp_vgrf_element(r.state, dst.hw.nr, 2, 16 + ch), 0xd000u + ch);
    }
  }
  // 32-bit destination: plain moves of components f to f + n - 1.
  {
    interp_fixture f;
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg src = f.vgrf(4, PAV_TYPE_UD), dst = f.vgrf(2, PAV_TYPE_F);
    pav_fs_shuffle_from_32bit_read(&b, dst, src, 2, 2);
    const auto insns = f.program().insns;
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_MOV));
    // The F destination is written as UD for the same raw copy.
    EXPECT_EQ(insns[0]->dst.hw.type, unsigned(PAV_TYPE_UD));
    scalar_interp_config c = f.config();
    c.vgrf_init[src.hw.nr] = bytes_of(component_run(4));
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(dword(r, dst.hw.nr, 3), 0x203u);
    EXPECT_EQ(dword(r, dst.hw.nr, 8 + 3), 0x303u);
  }
  // A wide destination from narrow pieces, and an immediate source's selected bits.
  {
    interp_fixture f;
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg src = f.vgrf(1, PAV_TYPE_UW), dst = f.vgrf(1, PAV_TYPE_UD);
    // This helper counts in the narrower of the two types. Two UW components fill one UD, the
    // first in the low half: channel 2 joins elements 2 and 10 to 0x100a1002.
    pav_fs_shuffle_src_to_dst(&b, dst, src, 0, 2);
    const pav_scalar_reg narrow = f.vgrf(1, PAV_TYPE_UW);
    // In the other direction the index picks a UW piece of the immediate, and piece 1 of
    // 0x12345678 is 0x1234 for every channel.
    pav_fs_shuffle_src_to_dst(&b, narrow, imm_ud(0x12345678), 1, 1);
    std::vector<uint16_t> in(16);
    for (unsigned k = 0; k < 16; k++)
      in[k] = uint16_t(0x1000 + k);
    scalar_interp_config c = f.config();
    c.vgrf_init[src.hw.nr] = bytes_of(in);
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(dword(r, dst.hw.nr, 2), 0x100a1002u);
    EXPECT_EQ(scalar_interp_vgrf_element(r.state, narrow.hw.nr, 2, 4), 0x1234u);
  }
  // A count of 0 emits nothing.
  interp_fixture f;
  const pav_scalar_builder b = f.builder();
  // Allocating the operands emits no instructions, so anything in the program would come from the
  // shuffles themselves.
  pav_fs_shuffle_from_32bit_read(&b, f.vgrf(2, PAV_TYPE_DF), f.vgrf(2, PAV_TYPE_UD), 0, 0);
  pav_fs_shuffle_src_to_dst(&b, f.vgrf(1), f.vgrf(1), 0, 0);
  EXPECT_TRUE(f.program().insns.empty());
}

} // namespace
