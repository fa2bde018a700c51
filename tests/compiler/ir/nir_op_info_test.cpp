// The operation tables: numbering, the rows written out in full, and the invariants every row
// keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"

namespace {

// Checks the ALU opcode and intrinsic tables, the system value maps and the constant slot helpers
// against values written out here. The two lookups turn a name into its table index by a linear
// scan, so tests can refer to rows by name, and they give the NONE sentinel for an unknown name.
// Some tests compare chosen rows field by field, while others walk a whole table for rules that
// tie its fields together. Tests keep their working state in locals, so their order does not
// matter. The trace scopes put the row's name or number into a failure message.
uint32_t alu_op(const char *name)
{
   for (uint32_t i = 0; i < NIR_ALU_OP_COUNT; i++)
      if (strcmp(nir_alu_op_table[i].name, name) == 0)
         return i;
   return NIR_OP_NONE;
}

// Compares the text, not the pointers, and stops at the first match. The numbering test requires
// strictly rising names, so there can be no second match to miss.
uint32_t intrinsic(const char *name)
{
   for (uint32_t i = 0; i < NIR_INTRINSIC_COUNT; i++)
      if (strcmp(nir_intrinsic_table[i].name, name) == 0)
         return i;
   return NIR_INTRINSIC_NONE;
}

TEST(NirOpTables, NumberingIsByteOrderOfNames)
{
   // The counts are exact, so adding or dropping a row fails here until the number is changed too.
   // The last valid index is 500 for ALU operations and 489 for intrinsics.
   EXPECT_EQ(NIR_ALU_OP_COUNT, 501u);
   EXPECT_EQ(NIR_INTRINSIC_COUNT, 490u);
   // Strictly less, not less or equal, so a duplicate name fails as well as a misplaced one.
   // Comparing neighbours is enough because the order is transitive.
   for (uint32_t i = 1; i < NIR_ALU_OP_COUNT; i++)
      EXPECT_LT(strcmp(nir_alu_op_table[i - 1].name, nir_alu_op_table[i].name), 0) << i;
   for (uint32_t i = 1; i < NIR_INTRINSIC_COUNT; i++)
      EXPECT_LT(strcmp(nir_intrinsic_table[i - 1].name, nir_intrinsic_table[i].name), 0) << i;
   // Byte order puts vec16 before vec2, since '1' sorts before '2'. With 501 rows these names sit
   // at 495 to 500: i = 0 gives 501 - 6 + 0 = 495 for vec16, and i = 5 gives 500 for vec8.
   const char *last[] = {"vec16", "vec2", "vec3", "vec4", "vec5", "vec8"};
   for (unsigned i = 0; i < 6; i++) {
      EXPECT_STREQ(nir_alu_op_table[NIR_ALU_OP_COUNT - 6 + i].name, last[i]);
      EXPECT_TRUE(nir_op_is_vector_ctor(NIR_ALU_OP_COUNT - 6 + i));
   }
   // mov has the same untyped shape as a one-component constructor but must not count as one. The
   // sentinel is a legal argument and must give false, so a plain "index at or past vec16" test
   // would not do if the sentinel is a large number.
   EXPECT_FALSE(nir_op_is_vector_ctor(nir_op_mov));
   EXPECT_FALSE(nir_op_is_vector_ctor(NIR_OP_NONE));
   // Vector widths go from 5 straight to 8. These two lookups also exercise the not-found path
   // that the other tests rely on.
   EXPECT_EQ(alu_op("vec6"), NIR_OP_NONE);
   EXPECT_EQ(alu_op("vec7"), NIR_OP_NONE);
   // Ties the enumerators to the table: code that indexes with nir_op_fadd must land on the row
   // whose name is fadd.
   EXPECT_EQ(nir_op_fadd, alu_op("fadd"));
   EXPECT_EQ(nir_intrinsic_load_deref, intrinsic("load_deref"));
}

// The same names as the evaluator groups, each exactly once.
TEST(NirOpTables, NamesMatchTheConstantEvaluatorGroups)
{
   std::ifstream in(ALU_EVALUATOR_GROUPS);
   // Stops the test if the list cannot be opened; otherwise the loop would read nothing and report
   // just a total of 0.
   ASSERT_TRUE(in.good());
   // Lives outside the line loop so that a name repeated in a different group is caught, not just
   // one repeated within a line.
   std::set<std::string> names;
   size_t total = 0;
   for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#')
         continue;
      // A line holds a group name, the number of operations in the group, then that many names,
      // separated by whitespace. The count stays text until the comparison below, where std::stoul
      // throws if it does not start with a number.
      std::istringstream ls(line);
      std::string group, count_text, name;
      ls >> group >> count_text;
      size_t n = 0;
      while (ls >> name) {
         EXPECT_NE(alu_op(name.c_str()), NIR_OP_NONE) << name;
         // insert() reports false in second when the name is already in the set, which is how a
         // duplicate shows up.
         EXPECT_TRUE(names.insert(name).second) << name;
         n++;
      }
      EXPECT_EQ(n, std::stoul(count_text)) << group;
      total += n;
   }
   // Closes the argument: if each listed name is found in the table, none repeats and there are
   // 501 of them, then no table row can be absent from the groups.
   EXPECT_EQ(total, (size_t)NIR_ALU_OP_COUNT);
}

// Expected contents of one ALU row. A size of 0 marks an operand or result that follows the width
// of the operation, as in fadd; a fixed width is given as a number, as in fdot4, which reads two
// 4-component inputs and yields 1 component.
struct alu_row {
   const char *name;
   uint8_t inputs, out_size;
   nir_alu_type_code out_type;
   // Must hold at least as many entries as inputs says, as must in_types, because the comparison
   // loop indexes both up to that count without a bounds check.
   std::vector<uint8_t> in_sizes;
   std::vector<nir_alu_type_code> in_types;
   // Compared for equality, so a row must list the full set of property flags, not just the
   // interesting ones.
   uint32_t props;
   bool conversion;
   uint8_t fp_mask;
};

TEST(NirOpTables, AluRowsGivenInFull)
{
   const uint32_t C = NIR_OP_IS_2SRC_COMMUTATIVE, A = NIR_OP_IS_ASSOCIATIVE,
                  S = NIR_OP_IS_SELECTION, I = NIR_OP_IS_INEXACT_ASSOCIATIVE;
   const nir_alu_type_code u = nir_type_uint, i = nir_type_int, f = nir_type_float,
                           b = nir_type_bool;
   // The vec16 row builds its vectors with parentheses on purpose: std::vector<uint8_t>(16, 1) is
   // sixteen ones, whereas braces would make two elements, 16 and 1. A type without a width, such
   // as f, leaves the bit size open, while nir_type_float32 fixes it.
   const alu_row rows[] = {
      {"mov", 1, 0, u, {0}, {u}, 0, false, 0},
      {"vec2", 2, 2, u, {1, 1}, {u, u}, 0, false, 0},
      {"vec5", 5, 5, u, {1, 1, 1, 1, 1}, {u, u, u, u, u}, 0, false, 0},
      {"vec16", 16, 16, u, std::vector<uint8_t>(16, 1), std::vector<nir_alu_type_code>(16, u), 0,
       false, 0},
      {"fadd", 2, 0, f, {0, 0}, {f, f}, C | I, false, 0x3f},
      {"fmul", 2, 0, f, {0, 0}, {f, f}, C | I, false, 0x3f},
      {"ffma", 3, 0, f, {0, 0, 0}, {f, f, f}, C, false, 0x3f},
      {"iadd", 2, 0, i, {0, 0}, {i, i}, C | A, false, 0},
      {"imul", 2, 0, i, {0, 0}, {i, i}, C | A, false, 0},
      {"iand", 2, 0, u, {0, 0}, {u, u}, C | A, false, 0},
      {"ishl", 2, 0, i, {0, 0}, {i, nir_type_uint32}, 0, false, 0},
      {"fmin", 2, 0, f, {0, 0}, {f, f}, C | A, false, 0x07},
      {"umin", 2, 0, u, {0, 0}, {u, u}, C | A, false, 0},
      {"bcsel", 3, 0, u, {0, 0, 0}, {nir_type_bool1, u, u}, S, false, 0},
      {"b32csel", 3, 0, u, {0, 0, 0}, {nir_type_bool32, u, u}, S, false, 0},
      {"fcsel", 3, 0, nir_type_float32, {0, 0, 0},
       {nir_type_float32, nir_type_float32, nir_type_float32}, S, false, 0x07},
      {"flt", 2, 0, nir_type_bool1, {0, 0}, {f, f}, 0, false, 0x06},
      {"feq", 2, 0, nir_type_bool1, {0, 0}, {f, f}, C, false, 0x06},
      {"ieq", 2, 0, nir_type_bool1, {0, 0}, {i, i}, C, false, 0},
      {"ball_fequal4", 2, 1, nir_type_bool1, {4, 4}, {f, f}, C, false, 0x06},
      {"bany_inequal2", 2, 1, nir_type_bool1, {2, 2}, {i, i}, C, false, 0},
      {"fdot4", 2, 1, f, {4, 4}, {f, f}, C, false, 0x3f},
      {"fsat", 1, 0, f, {0}, {f}, 0, false, 0x3f},
      {"fneg", 1, 0, f, {0}, {f}, 0, false, 0x3f},
      {"f2i32", 1, 0, nir_type_int32, {0}, {f}, 0, true, 0x38},
      {"f2u32_sat", 1, 0, nir_type_uint32, {0}, {f}, 0, true, 0x3e},
      {"i2f32", 1, 0, nir_type_float32, {0}, {i}, 0, true, 0x3b},
      {"u2f32", 1, 0, nir_type_float32, {0}, {u}, 0, true, 0x3b},
      {"f2f16", 1, 0, nir_type_float16, {0}, {f}, 0, true, 0x3f},
      {"f2f16_rtne", 1, 0, nir_type_float16, {0}, {f}, 0, true, 0x3f},
      {"i2i8", 1, 0, nir_type_int8, {0}, {i}, 0, true, 0},
      {"u2u64", 1, 0, nir_type_uint64, {0}, {u}, 0, true, 0},
      {"b2f32", 1, 0, nir_type_float32, {0}, {b}, 0, true, 0x01},
      {"b2i32", 1, 0, nir_type_int32, {0}, {b}, 0, true, 0},
      {"b2b1", 1, 0, nir_type_bool1, {0}, {b}, 0, true, 0},
      {"extract_u8", 2, 0, u, {0, 0}, {u, u}, 0, false, 0},
      {"pack_half_2x16", 1, 1, nir_type_uint32, {2}, {nir_type_float32}, 0, false, 0x3f},
      {"unpack_half_2x16", 1, 2, nir_type_float32, {1}, {nir_type_uint32}, 0, false, 0x3f},
      {"pack_64_2x32_split", 2, 0, nir_type_uint64, {0, 0}, {nir_type_uint32, nir_type_uint32}, 0,
       false, 0},
      {"unpack_64_2x32_split_x", 1, 0, nir_type_uint32, {0}, {nir_type_uint64}, 0, false, 0},
      {"frexp_exp", 1, 0, nir_type_int32, {0}, {f}, 0, false, 0x3e},
      {"ldexp", 2, 0, f, {0, 0}, {f, nir_type_int32}, 0, false, 0x3f},
      {"uadd_carry", 2, 0, u, {0, 0}, {u, u}, C, false, 0},
      {"imul_2x32_64", 2, 0, nir_type_int64, {0, 0}, {nir_type_int32, nir_type_int32}, C, false,
       0},
      {"bitfield_insert", 4, 0, u, {0, 0, 0, 0}, {u, u, nir_type_int32, nir_type_int32}, 0, false,
       0},
      {"sdot_4x8_iadd", 3, 0, nir_type_int32, {0, 0, 0},
       {nir_type_uint32, nir_type_uint32, nir_type_int32}, C, false, 0},
   };
   for (const alu_row &r : rows) {
      SCOPED_TRACE(r.name);
      const uint32_t op = alu_op(r.name);
      // Must be fatal, because the sentinel is not a table index and the next statement would use
      // it as one. A misspelled name therefore also ends the checks for the rows after it.
      ASSERT_NE(op, NIR_OP_NONE);
      const nir_alu_op_info &info = nir_alu_op_table[op];
      EXPECT_EQ(info.num_inputs, r.inputs);
      EXPECT_EQ(info.output_size, r.out_size);
      EXPECT_EQ(info.output_type, r.out_type);
      // Covers the declared inputs; that the remaining slots are zero is checked for the whole
      // table in AluInvariants.
      for (unsigned k = 0; k < r.inputs; k++) {
         EXPECT_EQ(info.input_sizes[k], r.in_sizes[k]) << k;
         EXPECT_EQ(info.input_types[k], r.in_types[k]) << k;
      }
      EXPECT_EQ(info.algebraic_properties, r.props);
      EXPECT_EQ(info.is_conversion, r.conversion);
      EXPECT_EQ(info.fp_math_ctrl_mask, r.fp_mask);
   }
}

TEST(NirOpTables, AluInvariants)
{
   unsigned conversions = 0;
   // The float-control masks that occur in the table. Membership is tested per row, and the
   // comparison of seen with this set after the loop works the other way round, so a mask that no
   // row uses any more must be removed here.
   const std::set<unsigned> masks_in_use = {0x3f, 0x06, 0x07, 0x38, 0x3b, 0x3e, 0x39, 0x01, 0};
   std::set<unsigned> seen;
   for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++) {
      const nir_alu_op_info &info = nir_alu_op_table[op];
      SCOPED_TRACE(info.name);
      EXPECT_LE(info.num_inputs, 16);
      // Slots past num_inputs must stay zero. For fneg, with one input, that means slots 1 to 15
      // in both arrays.
      for (unsigned k = info.num_inputs; k < 16; k++) {
         EXPECT_EQ(info.input_sizes[k], 0);
         EXPECT_EQ(info.input_types[k], 0);
      }
      // A type code may leave out its width but not its base: a base of 0 here would mean an input
      // slot that was counted but not filled in.
      for (unsigned k = 0; k < info.num_inputs; k++)
         EXPECT_NE(nir_alu_type_base(info.input_types[k]), 0u);
      EXPECT_NE(nir_alu_type_base(info.output_type), 0u);
      EXPECT_TRUE(masks_in_use.count(info.fp_math_ctrl_mask));
      seen.insert(info.fp_math_ctrl_mask);
      if (info.is_conversion) {
         conversions++;
         const std::string n = info.name;
         // rfind(prefix, 0) == 0 is a starts-with test. "bf2f" needs its own entry because it
         // starts with "bf", not "b2". The rule runs one way: a conversion must have such a name,
         // but having the name does not require the flag.
         const bool family = n.rfind("b2", 0) == 0 || n.rfind("f2", 0) == 0 ||
                             n.rfind("i2", 0) == 0 || n.rfind("u2", 0) == 0 || n == "bf2f" ||
                             n == "e4m3fn2f" || n == "e5m22f";
         EXPECT_TRUE(family);
         EXPECT_EQ(info.num_inputs, 1);
      }
      // Commutative opcodes have two inputs of one shape.
      if (info.algebraic_properties & NIR_OP_IS_2SRC_COMMUTATIVE) {
         // At least two, not exactly two, so that ffma with its third operand passes. Swapping the
         // first two sources is valid only if they have the same size, hence the comparison of
         // slots 0 and 1.
         EXPECT_GE(info.num_inputs, 2);
         EXPECT_EQ(info.input_sizes[0], info.input_sizes[1]);
      }
      // Operations without float semantics never carry float-control bits.
      bool any_float = nir_alu_type_base(info.output_type) == nir_type_float;
      for (unsigned k = 0; k < info.num_inputs; k++)
         any_float |= nir_alu_type_base(info.input_types[k]) == nir_type_float;
      // Looks at the full mask 0x3f. An operation may carry it without a float-typed operand or
      // result if its name shows a small float format, whose values travel under a non-float type
      // code.
      if (info.fp_math_ctrl_mask == 0x3f && !any_float) {
         EXPECT_TRUE(strstr(info.name, "bf") || strstr(info.name, "e4m3") ||
                     strstr(info.name, "e5m2"));
      }
   }
   EXPECT_EQ(conversions, 68u);
   EXPECT_EQ(seen, masks_in_use);
}

// Expected contents of one intrinsic row. srcs gives the component count for each source, and its
// length is the source count. The component and bit size entries are signed because -1 is a value
// in its own right.
struct intrinsic_row {
   const char *name;
   std::vector<int8_t> srcs;
   bool has_dest;
   // bit_sizes is a mask made by OR-ing the allowed widths themselves: 0x20 is 32 bits alone, and
   // 0x30 for ddx is 16 | 32. A value of 0 sets no such limit.
   uint8_t dest_components, bit_sizes;
   // Index of the source whose bit size the result takes, or -1 for none. read_invocation has 0:
   // the result is as wide as the value being read, not as the invocation number in source 1.
   int8_t bit_size_src;
   std::vector<uint8_t> indices;
   // Storage words used by the indices, which can exceed their number: cmat_length has the one
   // index CMAT_DESC but takes 2 words.
   uint8_t words;
   uint32_t flags;
};

TEST(NirOpTables, IntrinsicRowsGivenInFull)
{
   const uint32_t E = NIR_INTRINSIC_CAN_ELIMINATE, R = NIR_INTRINSIC_CAN_REORDER,
                  G = NIR_INTRINSIC_SUBGROUP, Q = NIR_INTRINSIC_QUAD;
   const intrinsic_row rows[] = {
      {"load_deref", {-1}, true, 0, 0, -1, {NIR_INTRINSIC_ACCESS}, 1, E},
      {"store_deref", {-1, 0}, false, 0, 0, -1, {NIR_INTRINSIC_WRITE_MASK, NIR_INTRINSIC_ACCESS}, 2,
       0},
      {"copy_deref", {-1, -1}, false, 0, 0, -1,
       {NIR_INTRINSIC_DST_ACCESS, NIR_INTRINSIC_SRC_ACCESS}, 2, 0},
      {"deref_atomic", {-1, 1}, true, 1, 0, -1, {NIR_INTRINSIC_ACCESS, NIR_INTRINSIC_ATOMIC_OP}, 2,
       0},
      {"load_ubo", {-1, 1}, true, 0, 0, -1,
       {NIR_INTRINSIC_ACCESS, NIR_INTRINSIC_ALIGN_MUL, NIR_INTRINSIC_ALIGN_OFFSET,
        NIR_INTRINSIC_RANGE_BASE, NIR_INTRINSIC_RANGE},
       5, E | R},
      {"store_ssbo", {0, -1, 1}, false, 0, 0, -1,
       {NIR_INTRINSIC_WRITE_MASK, NIR_INTRINSIC_ACCESS, NIR_INTRINSIC_ALIGN_MUL,
        NIR_INTRINSIC_ALIGN_OFFSET, NIR_INTRINSIC_OFFSET_SHIFT},
       5, 0},
      {"load_input", {1}, true, 0, 0, -1,
       {NIR_INTRINSIC_BASE, NIR_INTRINSIC_RANGE, NIR_INTRINSIC_COMPONENT, NIR_INTRINSIC_DEST_TYPE,
        NIR_INTRINSIC_IO_SEMANTICS},
       6, E | R},
      {"load_interpolated_input", {2, 1}, true, 0, 0, -1,
       {NIR_INTRINSIC_BASE, NIR_INTRINSIC_COMPONENT, NIR_INTRINSIC_DEST_TYPE,
        NIR_INTRINSIC_IO_SEMANTICS},
       5, E | R},
      {"store_output", {0, 1}, false, 0, 0, -1,
       {NIR_INTRINSIC_BASE, NIR_INTRINSIC_RANGE, NIR_INTRINSIC_WRITE_MASK,
        NIR_INTRINSIC_COMPONENT, NIR_INTRINSIC_SRC_TYPE, NIR_INTRINSIC_IO_SEMANTICS,
        NIR_INTRINSIC_IO_XFB},
       9, 0},
      {"load_barycentric_pixel", {}, true, 2, 0, -1, {NIR_INTRINSIC_INTERP_MODE}, 1, E | R},
      {"barrier", {}, false, 0, 0, -1,
       {NIR_INTRINSIC_EXECUTION_SCOPE, NIR_INTRINSIC_MEMORY_SCOPE,
        NIR_INTRINSIC_MEMORY_SEMANTICS, NIR_INTRINSIC_MEMORY_MODES},
       4, 0},
      {"read_invocation", {0, 1}, true, 0, 0, 0, {}, 0, E | G},
      {"reduce", {0}, true, 0, 0, 0, {NIR_INTRINSIC_REDUCTION_OP, NIR_INTRINSIC_CLUSTER_SIZE}, 2,
       E | G},
      {"ddx", {0}, true, 0, 0x30, -1, {NIR_INTRINSIC_FP_MATH_CTRL}, 1, E | G | Q},
      {"image_deref_store", {-1, 4, 1, 0, 1}, false, 0, 0, -1,
       {NIR_INTRINSIC_IMAGE_DIM, NIR_INTRINSIC_IMAGE_ARRAY, NIR_INTRINSIC_FORMAT,
        NIR_INTRINSIC_ACCESS, NIR_INTRINSIC_SRC_TYPE},
       5, 0},
      {"load_frag_coord", {}, true, 4, 0x20, -1, {}, 0, E | R},
      {"load_workgroup_id", {}, true, 3, 0x20, -1, {}, 0, E | R},
      {"decl_reg", {}, true, 1, 0, -1,
       {NIR_INTRINSIC_NUM_COMPONENTS, NIR_INTRINSIC_NUM_ARRAY_ELEMS, NIR_INTRINSIC_BIT_SIZE,
        NIR_INTRINSIC_DIVERGENT},
       4, E},
      {"cmat_length", {}, true, 1, 0x20, -1, {NIR_INTRINSIC_CMAT_DESC}, 2, 0},
      {"trace_ray", {-1, 1, 1, 1, 1, 1, 3, 1, 3, 1, -1}, false, 0, 0, -1, {}, 0, 0},
      {"shuffle_korva", {1, 1}, true, 0, 0, 0, {}, 0, E | G},
      {"terminate_if", {1}, false, 0, 0, -1, {}, 0, 0},
   };
   for (const intrinsic_row &r : rows) {
      SCOPED_TRACE(r.name);
      const uint32_t id = intrinsic(r.name);
      ASSERT_NE(id, NIR_INTRINSIC_NONE);
      const nir_intrinsic_info &info = nir_intrinsic_table[id];
      // Fatal, because the loop below takes its bound from the expected list and would otherwise
      // compare slots that the row does not use.
      ASSERT_EQ(info.num_srcs, r.srcs.size());
      for (size_t k = 0; k < r.srcs.size(); k++)
         EXPECT_EQ(info.src_components[k], r.srcs[k]) << k;
      EXPECT_EQ(info.has_dest, r.has_dest);
      // Without a result the destination fields carry no meaning, so they are left out of the
      // comparison.
      if (r.has_dest) {
         EXPECT_EQ(info.dest_components, r.dest_components);
         EXPECT_EQ(info.dest_bit_sizes, r.bit_sizes);
      }
      EXPECT_EQ(info.bit_size_src, r.bit_size_src);
      ASSERT_EQ(info.num_indices, r.indices.size());
      for (size_t k = 0; k < r.indices.size(); k++)
         EXPECT_EQ(info.indices[k], r.indices[k]) << k;
      EXPECT_EQ(info.num_index_words, r.words);
      EXPECT_EQ(info.flags, r.flags);
   }
}

TEST(NirOpTables, IntrinsicInvariants)
{
   for (uint32_t id = 0; id < NIR_INTRINSIC_COUNT; id++) {
      const nir_intrinsic_info &info = nir_intrinsic_table[id];
      SCOPED_TRACE(info.name);
      // These limits are reached by real rows: trace_ray has 11 sources, and store_output has 7
      // indices in 9 words.
      EXPECT_LE(info.num_srcs, 11);
      EXPECT_LE(info.num_indices, 7);
      EXPECT_LE(info.num_index_words, 9);
      // Running offset of the next index. index_map stores it plus one, so that 0 can mean "this
      // intrinsic lacks that kind". For store_deref, WRITE_MASK maps to 1 and, being one word
      // wide, is followed by ACCESS at 2.
      unsigned words = 0;
      for (unsigned k = 0; k < info.num_indices; k++) {
         const unsigned kind = info.indices[k];
         // Fatal, since kind is about to index two arrays of that length.
         ASSERT_LT(kind, NIR_INTRINSIC_INDEX_KIND_COUNT);
         EXPECT_EQ(info.index_map[kind], words + 1);
         words += nir_intrinsic_index_kind_words[kind];
      }
      EXPECT_EQ(words, info.num_index_words);
      // Counts the nonzero map entries, which catches a stray entry for a kind not in the list. A
      // kind listed twice fails too, as it has a single map entry for two offsets.
      unsigned present = 0;
      for (unsigned kind = 0; kind < NIR_INTRINSIC_INDEX_KIND_COUNT; kind++)
         present += info.index_map[kind] != 0;
      EXPECT_EQ(present, info.num_indices);
      // Quad operations are a subset of subgroup operations, so code that tests just the subgroup
      // flag also catches them.
      if (info.flags & NIR_INTRINSIC_QUAD) {
         EXPECT_TRUE(info.flags & NIR_INTRINSIC_SUBGROUP);
      }
      if (info.bit_size_src >= 0) {
         EXPECT_LT(info.bit_size_src, info.num_srcs);
      }
      // An intrinsic without a result exists for its effect; marking it removable would let dead
      // code elimination drop a store or a barrier.
      if (!info.has_dest) {
         EXPECT_EQ(info.flags & NIR_INTRINSIC_CAN_ELIMINATE, 0u);
      }
   }
   // Five kinds take two words.
   unsigned wide = 0;
   for (unsigned kind = 0; kind < NIR_INTRINSIC_INDEX_KIND_COUNT; kind++)
      wide += nir_intrinsic_index_kind_words[kind] == 2;
   EXPECT_EQ(wide, 5u);
   EXPECT_STREQ(nir_intrinsic_index_kind_names[NIR_INTRINSIC_IO_SEMANTICS], "io_semantics");
   EXPECT_STREQ(nir_intrinsic_index_kind_names[NIR_INTRINSIC_FP_MATH_CTRL], "fp_math_ctrl");
}

TEST(NirOpTables, SystemValueLoads)
{
   // Pairs a system value with the intrinsic that loads it. Values are given by enumerator or by
   // plain number, so the numbering itself is pinned for the latter.
   struct row {
      unsigned value;
      const char *intrinsic; // null: none
   } rows[] = {
      {SYSTEM_VALUE_SUBGROUP_SIZE, "load_subgroup_size"},
      {SYSTEM_VALUE_FRAG_COORD, "load_frag_coord"},
      {SYSTEM_VALUE_VERTICES_IN, "load_patch_vertices_in"},
      {SYSTEM_VALUE_GLOBAL_GROUP_SIZE, "load_global_size"},
      {31, "load_sample_pos_or_center"},
      {49, "load_workgroup_index"},
      {82, "load_ray_instance_custom_index"},
      {SYSTEM_VALUE_INSTANCE_INDEX, nullptr},
      {SYSTEM_VALUE_DEVICE_INDEX, nullptr},
      {SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, nullptr},
      {SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL, nullptr},
      {SYSTEM_VALUE_MESH_VIEW_INDICES, nullptr},
      {SYSTEM_VALUE_CORE_ID, "load_core_id"},
      {SYSTEM_VALUE_TESS_COORD, "load_tess_coord"},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.value);
      const uint32_t want = r.intrinsic ? intrinsic(r.intrinsic) : NIR_INTRINSIC_NONE;
      EXPECT_EQ(nir_system_value_load_ops[r.value], want);
      // Checks the reverse map for values that have a load. That array starts at the first system
      // value load, so the intrinsic number has to be rebased before indexing.
      if (r.intrinsic) {
         EXPECT_EQ(nir_intrinsic_system_values[want - NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD],
                   r.value);
      }
   }
   // The two maps are not exact inverses: load_tess_coord_xy leads back to TESS_COORD, while
   // TESS_COORD leads forward to load_tess_coord.
   const uint32_t xy = intrinsic("load_tess_coord_xy");
   EXPECT_EQ(nir_intrinsic_system_values[xy - NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD],
             SYSTEM_VALUE_TESS_COORD);
   // Every named value except the listed ones has a load intrinsic.
   unsigned loads = 0;
   for (unsigned v = 0; v < SYSTEM_VALUE_COUNT; v++)
      loads += nir_system_value_load_ops[v] != NIR_INTRINSIC_NONE;
   // A lower bound, so new loads can be added without touching this number.
   EXPECT_GE(loads, 70u);
}

TEST(NirConst, FloatSlots)
{
   // 1.5 as a half is exponent 15 (0x3c00) plus the top mantissa bit (0x200), giving 0x3e00.
   // Comparing the full 64-bit slot also proves that the bits above the value are zero.
   nir_const_slot h = nir_const_value_make_float(1.5, 16);
   EXPECT_EQ(h.u64, 0x3e00u);
   EXPECT_EQ(nir_const_value_to_double(h, 16), 1.5);
   nir_const_slot s = nir_const_value_make_float(-2.0, 32);
   EXPECT_EQ(s.u64, 0xc0000000u);
   EXPECT_EQ(nir_const_value_to_double(s, 32), -2.0);
   // 0.1 has no exact binary form, so the equality holds only if no step goes through a narrower
   // float.
   nir_const_slot d = nir_const_value_make_float(0.1, 64);
   EXPECT_EQ(nir_const_value_to_double(d, 64), 0.1);
   nir_const_slot snan;
   // A signalling NaN: exponent all ones, top mantissa bit clear, payload 1. Reading it must set
   // the quiet bit, 0x0008000000000000, and keep the payload.
   snan.u64 = 0x7ff0000000000001ull;
   const double q = nir_const_value_to_double(snan, 64);
   uint64_t bits;
   // Compares bit patterns because a NaN is unequal even to itself.
   memcpy(&bits, &q, 8);
   EXPECT_EQ(bits, 0x7ff8000000000001ull);
}

} // namespace
