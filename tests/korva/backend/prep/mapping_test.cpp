// The mapping helpers as tables: conditional modifiers, atomic codes, register types and float
// modes; and the boolean-resolve statuses of comparisons used in different ways.
#include "backend_devices.h"
#include "compiler/ir/nir_info.h"
#include "interp_test_build.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Calls the prep mapping helpers directly and checks what they return against tables, then builds
// small shaders to check the boolean-resolve analysis. The mapping tests walk a table of inputs
// and expected codes; where a failed value alone would not show its row, the operation name or a
// trace names it. The resolve tests share one order: build the comparisons and all their uses, run
// the analysis once over the shader, then read the status it left on each producing instruction.
class PrepMapping : public InterpTest {
 protected:
   // The analysis leaves its answer in the low two bits of the producer's pass_flags, so the mask
   // drops whatever else is kept there. The value means something only after
   // pav_nir_analyze_boolean_resolves has run.
   uint8_t status(nir_value *v) { return nir_value_producer(v)->pass_flags & 3; }
   // Every call uses the same operands, so comparisons within a test differ only in how they are
   // used, and a difference in status comes from the use.
   nir_value *compare(nir_bblock *where)
   {
      return op(where, nir_op_flt32, {divergent_input(where, 0), imm(where, 0)});
   }
};

TEST_F(PrepMapping, ConditionalModifierPerComparison)
{
   // The vector forms reduce to one condition: all-equal maps like equality to Z, and
   // any-not-equal like inequality to NZ. The last row, an addition, holds the answer for an
   // operation that is no comparison.
   const struct {
      uint32_t op;
      uint8_t cmod;
   } cases[] = {
      {nir_op_feq, PAV_CONDITIONAL_Z},         {nir_op_ieq32, PAV_CONDITIONAL_Z},
      {nir_op_b32all_fequal3, PAV_CONDITIONAL_Z}, {nir_op_b32all_iequal4, PAV_CONDITIONAL_Z},
      {nir_op_fneu32, PAV_CONDITIONAL_NZ},     {nir_op_ine, PAV_CONDITIONAL_NZ},
      {nir_op_b32any_inequal2, PAV_CONDITIONAL_NZ}, {nir_op_b32any_fnequal4, PAV_CONDITIONAL_NZ},
      {nir_op_fge, PAV_CONDITIONAL_GE},        {nir_op_ige32, PAV_CONDITIONAL_GE},
      {nir_op_uge, PAV_CONDITIONAL_GE},        {nir_op_flt32, PAV_CONDITIONAL_L},
      {nir_op_ilt, PAV_CONDITIONAL_L},         {nir_op_ult32, PAV_CONDITIONAL_L},
      {nir_op_fadd, PAV_CONDITIONAL_NONE},
   };
   for (const auto &c : cases)
      EXPECT_EQ(pav_cmod_for_nir_compare(c.op), c.cmod) << nir_alu_op_table[c.op].name;
}

TEST_F(PrepMapping, RegisterTypePerIrType)
{
   const korva_device_info gen7 = backend_devinfo(70), gen75 = backend_devinfo(75),
                           gen8 = backend_devinfo(80);
   // The generations differ only in the last rows: 64-bit integers are DF on 7 and Q or UQ on 8.
   // The 1-bit boolean and the invalid type share the answers of the unsigned 64-bit row.
   const struct {
      nir_alu_type_code type;
      uint8_t gen7, gen8;
   } cases[] = {
      {nir_type_float, PAV_TYPE_F, PAV_TYPE_F},     {nir_type_float32, PAV_TYPE_F, PAV_TYPE_F},
      {nir_type_float16, PAV_TYPE_HF, PAV_TYPE_HF}, {nir_type_float64, PAV_TYPE_DF, PAV_TYPE_DF},
      {nir_type_int, PAV_TYPE_D, PAV_TYPE_D},       {nir_type_int32, PAV_TYPE_D, PAV_TYPE_D},
      {nir_type_bool, PAV_TYPE_D, PAV_TYPE_D},      {nir_type_bool32, PAV_TYPE_D, PAV_TYPE_D},
      {nir_type_uint, PAV_TYPE_UD, PAV_TYPE_UD},    {nir_type_uint32, PAV_TYPE_UD, PAV_TYPE_UD},
      {nir_type_int16, PAV_TYPE_W, PAV_TYPE_W},     {nir_type_uint16, PAV_TYPE_UW, PAV_TYPE_UW},
      {nir_type_int8, PAV_TYPE_B, PAV_TYPE_B},      {nir_type_uint8, PAV_TYPE_UB, PAV_TYPE_UB},
      {nir_type_int64, PAV_TYPE_DF, PAV_TYPE_Q},    {nir_type_uint64, PAV_TYPE_DF, PAV_TYPE_UQ},
      {nir_type_bool1, PAV_TYPE_DF, PAV_TYPE_UQ},   {nir_type_invalid, PAV_TYPE_DF, PAV_TYPE_UQ},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.type);
      EXPECT_EQ(pav_reg_type_for_nir_alu_type(&gen7, c.type), c.gen7);
      // Generation 7.5 has no column because it must agree with generation 7 on each row.
      EXPECT_EQ(pav_reg_type_for_nir_alu_type(&gen75, c.type), c.gen7);
      EXPECT_EQ(pav_reg_type_for_nir_alu_type(&gen8, c.type), c.gen8);
   }
}

TEST_F(PrepMapping, FloatModeAndMask)
{
   // The mask says which fields are written and the mode what goes into them, so a mask bit with a
   // zero mode bit clears that field. Control 0x10 gives mode 0 with mask 0x80, while 0x2 gives
   // 0x80 in both. Controls for different fields add up: 0x8, 0x10, 0x20 and 0x100 together give
   // the mask 0x400 | 0x80 | 0x40 | 0x30 = 0x4f0.
   const struct {
      uint32_t controls, mode, mask;
   } cases[] = {
      {0x0, 0x0, 0x4f0},          // empty: every field written with its default
      {0x10, 0x0, 0x80},          // flush 32-bit denormals only
      {0x80, 0x0, 0x30},          // nearest even for 32-bit floats alone
      {0x400, 0x30, 0x30},        // toward zero
      {0x80 | 0x200, 0x30, 0x30}, // both kinds: toward zero is the start mode
      {0x1, 0x400, 0x400},        {0x2, 0x80, 0x80},   {0x4, 0x40, 0x40},
      {0x8, 0x0, 0x400},          {0x20, 0x0, 0x40},
      {0x1 | 0x2 | 0x4 | 0x800, 0x4f0, 0x4f0},
      {0x8 | 0x10 | 0x20 | 0x100, 0x0, 0x4f0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.controls);
      // No row expects this start value, and it has bits outside every expected mask, so a helper
      // that left the mask alone or merely OR-ed into it would fail.
      uint32_t mask = 0xdead;
      EXPECT_EQ(pav_float_controls_mode_bits(c.controls, &mask), c.mode);
      EXPECT_EQ(mask, c.mask);
   }
}

TEST_F(PrepMapping, AtomicCodes)
{
   // iadd of the constants 1, -1 and 2 and of a non-constant value, then the one-to-one codes.
   const struct {
      uint32_t atomic_op;
      int64_t data; // INT64_MIN: a non-constant value
      // The width decides what a constant means: -1 at 16 bits has the bits 0xffff and must give
      // the decrement code 9, while 0xffff at 32 bits is 65535 and must give the general add code
      // 12.
      unsigned bit_size;
      unsigned code;
   } cases[] = {
      {nir_atomic_op_iadd, 1, 32, 8},          {nir_atomic_op_iadd, -1, 32, 9},
      {nir_atomic_op_iadd, -1, 16, 9},         {nir_atomic_op_iadd, -1, 64, 9},
      {nir_atomic_op_iadd, 0xffff, 32, 12},    {nir_atomic_op_iadd, 2, 32, 12},
      {nir_atomic_op_iadd, INT64_MIN, 32, 12}, {nir_atomic_op_imin, 1, 32, 14},
      {nir_atomic_op_umin, 1, 32, 16},         {nir_atomic_op_imax, 1, 32, 15},
      {nir_atomic_op_umax, 1, 32, 17},         {nir_atomic_op_iand, 1, 32, 24},
      {nir_atomic_op_ior, 1, 32, 25},          {nir_atomic_op_ixor, 1, 32, 26},
      {nir_atomic_op_xchg, 1, 32, 11},         {nir_atomic_op_fadd, 1, 32, 19},
      {nir_atomic_op_fmin, 1, 32, 21},         {nir_atomic_op_fmax, 1, 32, 22},
      {nir_atomic_op_cmpxchg, 1, 32, 18},      {nir_atomic_op_fcmpxchg, 1, 32, 23},
   };
   // The data operand of each atomic intrinsic: the others read another value.
   const struct {
      uint32_t intrinsic;
      unsigned srcs, data;
   } intrinsics[] = {
      {nir_intrinsic_image_atomic, 4, 3},
      {nir_intrinsic_bindless_image_atomic, 4, 3},
      {nir_intrinsic_shared_atomic, 2, 1},
      {nir_intrinsic_global_atomic, 2, 1},
      {nir_intrinsic_ssbo_atomic, 3, 2},
   };
   for (const auto &in : intrinsics) {
      for (const auto &c : cases) {
         SCOPED_TRACE(std::string(nir_intrinsic_table[in.intrinsic].name) + " " +
                      std::to_string(c.atomic_op) + " " + std::to_string(c.data));
         nir_intrinsic_insn *a = nir_intrinsic_alloc(shader, in.intrinsic);
         for (unsigned i = 0; i < in.srcs; i++) {
            // Every operand but the data is the constant 1, so that reading the wrong one
            // gives an increment.
            nir_value *v = imm(entry(), 1, c.bit_size);
            // Rows whose data is 1 cannot expose a wrong operand index; the iadd rows with other
            // data do. With data 2, for example, reading another operand would give 8 instead of
            // 12.
            if (i == in.data)
               v = c.data == INT64_MIN ? divergent_input(entry(), 0, 1, c.bit_size)
                                       : imm(entry(), (uint64_t)c.data, c.bit_size);
            a->src[i].value = v;
         }
         nir_intrinsic_set_atomic_op(a, c.atomic_op);
         EXPECT_EQ(pav_hw_atomic_op_for_intrinsic(a), c.code);
         // The intrinsic is never inserted into a block, so each round releases it itself.
         nir_instr_free_storage(&a->insn);
      }
   }
}

TEST_F(PrepMapping, BooleanResolveComparisonAsIfCondition)
{
   nir_value *c = compare(entry());
   nir_if_node *nif = add_if(entry(), c);
   output(then_block(nif), 0, imm(then_block(nif), 1));
   pav_nir_analyze_boolean_resolves(shader);
   EXPECT_EQ(status(c), PAV_BOOL_NEEDS_RESOLVE);
}

TEST_F(PrepMapping, BooleanResolveLogicOfTwoComparisonsStaysUnresolved)
{
   // No branch or output reads these values, so the test sees only how the status passes through
   // logic: the and takes it from its two comparisons, and the not from the and.
   nir_value *a = compare(entry()), *b = compare(entry());
   nir_value *both = op(entry(), nir_op_iand, {a, b});
   nir_value *neither = op(entry(), nir_op_inot, {both});
   pav_nir_analyze_boolean_resolves(shader);
   EXPECT_EQ(status(a), PAV_BOOL_UNRESOLVED);
   EXPECT_EQ(status(b), PAV_BOOL_UNRESOLVED);
   EXPECT_EQ(status(both), PAV_BOOL_UNRESOLVED);
   EXPECT_EQ(status(neither), PAV_BOOL_UNRESOLVED);
}

TEST_F(PrepMapping, BooleanResolveStatusesByUse)
{
   nir_value *a = compare(entry()), *b = compare(entry()), *c = compare(entry());
   nir_value *all = op(entry(), nir_op_b32all_iequal2,
                       {imm(entry(), 1, 32, 2), imm(entry(), 2, 32, 2)});
   // A logic operation of a comparison and a resolved value needs no resolve of its own and
   // resolves the comparison.
   nir_value *mixed = op(entry(), nir_op_ior, {b, all});
   // Arithmetic on a comparison resolves it.
   nir_value *sum = op(entry(), nir_op_iadd, {c, imm(entry(), 1)});
   // A select resolves its condition, and its result follows the two values.
   nir_value *sel = op(entry(), nir_op_b32csel, {a, imm(entry(), 0), imm(entry(), ~0ull)});
   // A constant is not boolean merely by being 32 bits wide. The select's 0 and ~0 are the two
   // boolean values and leave its result resolved, whereas 7 is neither.
   nir_value *seven = imm(entry(), 7);
   output(entry(), 0, sum);
   output(entry(), 1, mixed);
   output(entry(), 2, sel);
   output(entry(), 3, seven);
   // This has to follow the last use: the same kind of comparison that stays unresolved under pure
   // logic is marked as needing a resolve here because of the instructions that read it.
   pav_nir_analyze_boolean_resolves(shader);
   EXPECT_EQ(status(all), PAV_BOOL_NO_RESOLVE);
   EXPECT_EQ(status(mixed), PAV_BOOL_NO_RESOLVE);
   EXPECT_EQ(status(b), PAV_BOOL_NEEDS_RESOLVE);
   EXPECT_EQ(status(c), PAV_BOOL_NEEDS_RESOLVE);
   EXPECT_EQ(status(sum), PAV_BOOL_NOT_BOOLEAN);
   EXPECT_EQ(status(a), PAV_BOOL_NEEDS_RESOLVE);
   EXPECT_EQ(status(sel), PAV_BOOL_NO_RESOLVE);
   EXPECT_EQ(status(seven), PAV_BOOL_NOT_BOOLEAN);
}

} // namespace
