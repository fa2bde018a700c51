// The value table, decorations and types: every OpType to its IR type or its exact error,
// decoration order and groups, forward pointers, nested blocks and type compatibility.
#include <gtest/gtest.h>

#include <vector>

#include "spirv_test_util.h"

namespace {

// Checks how a module's types, constants, undefs and decorations land in the translator's value
// table, and which message stops a bad one. Each test joins a snippet to head, assembles it and
// runs its sections; a callback then reads b->values, or the test expects false and a message
// fragment. Tables of cases take a new spv_run per row, so one row's messages cannot satisfy the
// next. Because head ends with OpMemoryModel, a snippet may open with names and decorations, which
// SPIR-V places before types. The last test also gives the builder a function body, since reading
// SSA values emits into one.
const char *const head = "OpCapability Shader\nOpCapability Linkage\n"
                         "OpCapability Float16\nOpCapability Int64\n"
                         "OpCapability PhysicalStorageBufferAddresses\n"
                         "OpMemoryModel PhysicalStorageBuffer64 GLSL450\n";

// Runs the sections of head + text in library mode; inspect runs when they pass.
bool with_types(spv_run &run, const std::string &text,
                const std::function<void(vtn_translator *)> &inspect, unsigned stage = 5)
{
  // Id 900 stands for id 3 and id 901 for id 10 where the assembler would refuse a second
  // definition; the bound stays what the assembler counted.
  std::vector<uint32_t> words = spv_patch_ids(spv_patch_ids(spv_assemble(head + text), 900, 3),
                                              901, 10);
  // This has to be the non-fatal check: the ASSERT forms of gtest return without a value and so do
  // not compile in a function that returns bool.
  EXPECT_FALSE(words.empty()) << text;
  // None of the snippets has an OpEntryPoint, which SPIR-V permits only with the Linkage
  // capability declared in head.
  run.options.create_library = true;
  return spv_with_sections(run, words, stage, inspect);
}

// One row of a table: a snippet and the outcome expected of it. The meaning of result depends on
// accepted, so the two have to be changed together.
struct type_case {
  const char *text;
  // The refusal tables in the later tests put 0 here, as their loops never read it.
  uint32_t id;        // the type to look at when accepted
  // A refusal is matched with mentions(), so a distinctive part of the message is enough; a type
  // name is compared whole.
  const char *result; // its IR type name, or a message part of the refusal
  bool accepted;
};

TEST(SpirvTypes, EveryTypeToItsIrTypeOrItsError)
{
  // These go in front of each row, so ids 1 to 6 are taken and rows number their own from 10. As
  // they are type declarations, a row here cannot add decorations, which would come too late in
  // the module's layout.
  const std::string scalars = "%1 = OpTypeVoid\n%2 = OpTypeBool\n%3 = OpTypeInt 32 0\n"
                              "%4 = OpTypeFloat 32\n%5 = OpTypeFloat 16\n%6 = OpTypeInt 64 1\n";
  // Rows sit on both sides of a limit: vectors of 4, 8 and 16 components pass while 1 and 5 fail,
  // and 4 matrix columns pass while 5 fail. The length 4294967296 is 2^32, the first that needs 33
  // bits, so its constant uses the 64-bit %6. Id 99 is used but not defined; it still lies below
  // the bound, so the error is about its kind 'invalid' and not about its range.
  const type_case cases[] = {
    {"", 1, "void", true},
    {"", 2, "bool", true},
    {"", 3, "uint", true},
    {"", 6, "int64_t", true},
    {"", 5, "float16_t", true},
    {"%10 = OpTypeVector %4 4\n", 10, "vec4", true},
    {"%10 = OpTypeVector %2 3\n", 10, "bvec3", true},
    {"%10 = OpTypeVector %4 8\n", 10, "vec8", true},
    {"%10 = OpTypeVector %4 16\n", 10, "vec16", true},
    {"%10 = OpTypeVector %4 5\n", 10, "Invalid component count for OpTypeVector", false},
    {"%10 = OpTypeVector %4 1\n", 10, "Invalid component count for OpTypeVector", false},
    {"%10 = OpTypeVector %1 2\n", 10, "Base type for OpTypeVector must be a scalar", false},
    {"%10 = OpTypeVector %4 3\n%11 = OpTypeMatrix %10 4\n", 11, "mat4x3", true},
    {"%10 = OpTypeMatrix %4 4\n", 10, "Base type for OpTypeMatrix must be a vector", false},
    {"%10 = OpTypeVector %4 3\n%11 = OpTypeMatrix %10 5\n", 11,
     "Invalid column count for OpTypeMatrix", false},
    {"%10 = OpTypeVector %3 3\n%11 = OpTypeMatrix %10 3\n", 11,
     "Unsupported base type for OpTypeMatrix", false},
    {"%10 = OpConstant %3 3\n%11 = OpTypeArray %4 %10\n", 11, "float[3]", true},
    {"%11 = OpTypeRuntimeArray %4\n", 11, "float[]", true},
    {"%10 = OpConstant %3 0\n%11 = OpTypeArray %4 %10\n", 11,
     "OpTypeArray length must be at least 1", false},
    {"%10 = OpConstant %6 4294967296\n%11 = OpTypeArray %4 %10\n", 11,
     "OpTypeArray length 4294967296 does not fit 32 bits", false},
    {"%10 = OpConstant %4 2\n%11 = OpTypeArray %4 %10\n", 11,
     "Expected id 10 to be an integer constant", false},
    {"%11 = OpTypeInt 12 0\n", 11, "Invalid int bit size: 12", false},
    {"%11 = OpTypeFloat 8\n", 11, "Invalid float bit size: 8", false},
    {"%11 = OpTypeOpaque \"thing\"\n", 11, "thing", true},
    {"%11 = OpTypeSampler\n", 11, "uint", true},
    {"%11 = OpTypeImage %4 2D 0 0 0 1 Unknown\n", 11, "uint", true},
    {"%11 = OpTypeImage %4 2D 0 0 0 0 Unknown\n", 11,
     "We need to know if the image will be sampled", false},
    {"%11 = OpTypeImage %6 2D 0 0 0 1 Unknown\n", 11,
     "Sampled type of OpTypeImage must be a 32 or 64-bit scalar", true},
    {"%11 = OpTypeImage %5 2D 0 0 0 1 Unknown\n", 11,
     "Sampled type of OpTypeImage must be a 32 or 64-bit scalar", false},
    {"%11 = OpTypeImage %4 3D 0 0 1 1 Unknown\n", 11, "Unsupported multisampled image type",
     false},
    {"%11 = OpTypeImage %4 SubpassData 0 0 0 2 Unknown\n%12 = OpTypeSampledImage %11\n", 12,
     "Image Type operand of OpTypeSampledImage must not have a Dim of SubpassData.", false},
    {"%11 = OpTypeImage %4 2D 0 0 0 1 Unknown\n%12 = OpTypeSampledImage %11\n", 12, "uvec2",
     true},
    {"%11 = OpTypeFunction %1 %3 %4\n", 11, "", true},
    {"%11 = OpTypeEvent\n", 11, "int", true},
    {"%11 = OpTypeAccelerationStructureKHR\n", 11, "uint64_t", true},
    {"%11 = OpTypeRayQueryKHR\n", 11, "uint64_t", true},
    {"%11 = OpTypePipe ReadOnly\n", 11, "Unhandled opcode: SpvOpTypePipe (38)", false},
    {"%11 = OpTypeStruct %4 %3\n", 11, "struct", true},
    {"%11 = OpTypePointer StorageBuffer %4\n", 11, "uvec2", true},
    {"%900 = OpTypeInt 16 0\n", 3, "SPIR-V id 3 has already been written by another instruction",
     false},
    {"%11 = OpTypeVector %99 2\n", 11, "SPIR-V id 99 is the wrong kind of value: expected 'type' but got 'invalid'", false},
    {"%11 = OpConstant %3 1\n%12 = OpTypeVector %11 2\n", 12,
     "SPIR-V id 11 is the wrong kind of value: expected 'type' but got 'constant'", false},
  };
  for (const type_case &c : cases) {
    spv_run run;
    // The SSBO address format for pointers, and 64-bit image support for one case.
    run.options.ssbo_addr_format = nir_addr_format_global64_2x32;
    std::string got;
    // The callback runs only when the sections pass, so got stays empty for a refused row and must
    // not be compared then.
    const bool ok = with_types(run, scalars + c.text,
                               [&](vtn_translator *b) { got = spv_ir_type_name(b, c.id); });
    if (c.accepted && ok) {
      // An accepted row whose result starts with "Sampled" carries message text instead of a type
      // name, so for it only the acceptance counts. The comparison is case-sensitive and covers
      // exactly those 7 characters.
      if (strncmp(c.result, "Sampled", 7) != 0) {
        EXPECT_EQ(got, c.result) << c.text;
      }
    } else {
      // Reached for each refusal, expected or not. A row marked accepted that was refused fails
      // here, and the printed run text tells why.
      EXPECT_EQ(ok, c.accepted) << c.text << run.all_text();
      EXPECT_TRUE(run.mentions(c.result)) << c.text << ": " << run.all_text();
    }
  }
}

TEST(SpirvTypes, VectorStridesAndStructLayout)
{
  spv_run run;
  // The decorations name ids 13, 20 and 21 before their types exist, so the translator has to keep
  // them until the type instruction arrives. %20 has nine members with a name for index 8 only.
  EXPECT_TRUE(with_types(run,
    "OpName %20 \"Big\"\nOpMemberName %20 8 \"last\"\n"
    "OpMemberDecorate %21 0 Offset 0\nOpMemberDecorate %21 1 Offset 16\n"
    "OpMemberDecorate %21 1 RowMajor\nOpMemberDecorate %21 1 MatrixStride 16\n"
    "OpDecorate %13 ArrayStride 64\nOpDecorate %21 Block\n"
    "%2 = OpTypeBool\n%4 = OpTypeFloat 32\n%5 = OpTypeFloat 16\n%3 = OpTypeInt 32 0\n"
    "%10 = OpTypeVector %2 3\n%11 = OpTypeVector %5 3\n%12 = OpTypeVector %4 4\n"
    "%14 = OpTypeMatrix %12 4\n%15 = OpConstant %3 2\n%13 = OpTypeArray %14 %15\n"
    "%20 = OpTypeStruct %4 %4 %4 %4 %4 %4 %4 %4 %4\n"
    "%21 = OpTypeStruct %12 %13\n",
    [](vtn_translator *b) {
      // Strides are in bytes per component: a bool takes 4, like a 32-bit value, and a 16-bit
      // float takes 2.
      EXPECT_EQ(b->values[10].type->stride, 4u);
      EXPECT_EQ(b->values[11].type->stride, 2u);
      const glsl_type *big = b->values[20].type->type;
      EXPECT_STREQ(glsl_type_name(big), "Big");
      // A member without an OpMemberName is called "field" plus its index; naming member 8 must
      // not disturb the eight before it.
      EXPECT_STREQ(glsl_type_member_desc(big, 0)->name, "field0");
      EXPECT_STREQ(glsl_type_member_desc(big, 7)->name, "field7");
      EXPECT_STREQ(glsl_type_member_desc(big, 8)->name, "last");
      const vtn_type *blk = b->values[21].type;
      EXPECT_TRUE(blk->block);
      // Block has two effects to keep in step: the flag on the vtn_type and an interface type, not
      // a plain struct, on the IR side.
      EXPECT_TRUE(glsl_type_is_interface(blk->type));
      EXPECT_EQ(blk->offsets[1], 16u);
      // The member's array of row-major matrices keeps its strides; the array type itself is
      // left alone.
      const glsl_type *arr = glsl_type_member_desc(blk->type, 1)->type;
      // Fatal because the lines below follow fields.array, which has meaning only for an array
      // type. It leaves just this callback, which returns void.
      ASSERT_TRUE(glsl_type_is_array(arr));
      EXPECT_EQ(arr->explicit_stride, 64u);
      // RowMajor and MatrixStride were put on the struct member, whose type is an array, so they
      // have to pass through the array to the matrix inside. The numbers agree: 4 vectors of 16
      // bytes give the ArrayStride of 64.
      EXPECT_TRUE(glsl_type_is_row_major(arr->fields.array));
      EXPECT_EQ(arr->fields.array->explicit_stride, 16u);
      // %13 may serve other structs with another layout, so the member's layout must go on a copy.
      // Writing it into the shared type would change each user of %13.
      EXPECT_FALSE(b->values[13].type->array_element->row_major);
    }))
    << run.all_text();
}

TEST(SpirvTypes, DecorationOrderAndGroups)
{
  spv_run run;
  // No instruction defines %30, yet it can hold decorations, since they attach to the id's slot in
  // the table. Block is put on %40 before %40 becomes a group, and the group reaches both structs
  // before they are declared.
  EXPECT_TRUE(with_types(run,
    "OpDecorate %30 Location 1\nOpDecorate %30 Location 2\n"
    "OpDecorate %40 Block\n%40 = OpDecorationGroup\n"
    "OpGroupDecorate %40 %21 %22\n"
    "%4 = OpTypeFloat 32\n%21 = OpTypeStruct %4\n%22 = OpTypeStruct %4 %4\n",
    [](vtn_translator *b) {
      std::vector<uint32_t> seen;
      // The callback captures nothing, so the result vector travels through the data pointer and
      // is cast back inside.
      vtn_for_each_decoration(b, &b->values[30], [](vtn_translator *, vtn_value *, int,
                                                      const vtn_decoration *dec, void *data) {
        static_cast<std::vector<uint32_t> *>(data)->push_back(dec->operands[0]);
      }, &seen);
      // Decorations are visited newest first: Location 1 was written before Location 2 and comes
      // out after it. Code that lets the last visit win therefore ends with the first one written.
      EXPECT_EQ(seen, (std::vector<uint32_t>{2, 1}));
      EXPECT_TRUE(b->values[21].type->block);
      EXPECT_TRUE(b->values[22].type->block);
      // %22 has no decoration of its own, so the query has to look through the group to find
      // Block.
      EXPECT_TRUE(vtn_has_decoration(b, &b->values[22], SpvDecorationBlock));
      EXPECT_FALSE(vtn_has_decoration(b, &b->values[22], SpvDecorationBufferBlock));
    }))
    << run.all_text();

  // Groups may not target groups, which rules out both the self-reference and the cycle of %40 and
  // %41; the cycle stops at its first half, hence %41 in the message. Member 2147483648 is 2^31,
  // one more than a signed 32-bit int holds, and the decoration callback receives the member as an
  // int. In the last row an array stands between the two Block structs, so the nesting check must
  // see through arrays.
  const type_case refusals[] = {
    {"%40 = OpDecorationGroup\nOpGroupDecorate %40 %40\n", 0,
     "OpGroupDecorate cannot target a decoration group (%40)", false},
    {"%40 = OpDecorationGroup\n%41 = OpDecorationGroup\nOpGroupDecorate %40 %41\n"
     "OpGroupDecorate %41 %40\n",
     0, "OpGroupDecorate cannot target a decoration group (%41)", false},
    {"%40 = OpDecorationGroup\nOpGroupMemberDecorate %40 %40 0\n", 0,
     "OpGroupMemberDecorate cannot target a decoration group (%40)", false},
    {"OpMemberDecorate %21 2147483648 Offset 0\n%4 = OpTypeFloat 32\n%21 = OpTypeStruct %4\n", 0,
     "Member argument of OpMemberDecorate too large", false},
    {"OpMemberDecorate %21 5 Offset 0\n%4 = OpTypeFloat 32\n%21 = OpTypeStruct %4 %4 %4\n", 0,
     "OpMemberDecorate specifies member 5 but the OpTypeStruct has only 3 members", false},
    {"OpMemberName %21 4294967293 \"x\"\n", 0, "Member argument of OpMemberName too large",
     false},
    {"OpMemberDecorate %4 0 Offset 0\n%4 = OpTypeFloat 32\n", 0,
     "OpMemberDecorate and OpGroupMemberDecorate are only allowed on OpTypeStruct", false},
    {"OpDecorate %4 NonUniform\n%4 = OpTypeFloat 32\n", 0,
     "Unhandled decoration: SpvDecorationNonUniform (5300)", false},
    {"OpDecorate %11 ArrayStride 0\n%3 = OpTypeInt 32 0\n%4 = OpTypeFloat 32\n"
     "%10 = OpConstant %3 2\n%11 = OpTypeArray %4 %10\n",
     0, "ArrayStride must be non-zero", false},
    {"OpMemberDecorate %21 0 MatrixStride 0\n%4 = OpTypeFloat 32\n%12 = OpTypeVector %4 4\n"
     "%14 = OpTypeMatrix %12 4\n%21 = OpTypeStruct %14\n",
     0, "MatrixStride must be non-zero", false},
    {"OpDecorate %21 Block\nOpDecorate %22 Block\n%3 = OpTypeInt 32 0\n%4 = OpTypeFloat 32\n"
     "%10 = OpConstant %3 2\n%21 = OpTypeStruct %4\n%11 = OpTypeArray %21 %10\n"
     "%22 = OpTypeStruct %11\n",
     0, "nested at any level inside another structure type decorated with Block", false},
  };
  for (const type_case &c : refusals) {
    spv_run r;
    // The callback is empty because a refused module has nothing to inspect; the return value and
    // the messages are the whole result.
    EXPECT_FALSE(with_types(r, c.text, [](vtn_translator *) {})) << c.text;
    EXPECT_TRUE(r.mentions(c.result)) << c.text << ": " << r.all_text();
  }

  // Warnings leave the module standing.
  spv_run warn;
  // CPacked is reported but still applied, as the packed flag shows, while Binding on a type only
  // gives a message.
  EXPECT_TRUE(with_types(warn, "OpDecorate %21 CPacked\nOpDecorate %4 Binding 1\n"
                               "%4 = OpTypeFloat 32\n%21 = OpTypeStruct %4\n",
                         [](vtn_translator *b) { EXPECT_TRUE(b->values[21].type->packed); }));
  EXPECT_TRUE(warn.mentions("Decoration only allowed for CL-style kernels: SpvDecorationCPacked"));
  EXPECT_TRUE(warn.mentions("Decoration not allowed on types: SpvDecorationBinding"));
}

TEST(SpirvTypes, ForwardPointersAndCyclicTypes)
{
  // Two self-referential physical-storage-buffer structs: compatible, and the comparison ends.
  const std::string cyclic =
    "OpTypeForwardPointer %10 PhysicalStorageBuffer\n"
    "OpTypeForwardPointer %20 PhysicalStorageBuffer\n"
    "%4 = OpTypeFloat 32\n"
    "%11 = OpTypeStruct %4 %10\n%10 = OpTypePointer PhysicalStorageBuffer %11\n"
    "%21 = OpTypeStruct %4 %20\n%20 = OpTypePointer PhysicalStorageBuffer %21\n";
  spv_run run;
  EXPECT_TRUE(with_types(run, cyclic, [](vtn_translator *b) {
    const vtn_type *p = b->values[10].type;
    EXPECT_EQ(p->pointed, b->values[11].type);
    // Pointer equality matters here: the member taken while 10 was only declared must be the very
    // type that OpTypePointer later completed, or the struct would keep a pointer type that leads
    // nowhere.
    EXPECT_EQ(b->values[11].type->members[1], p);
    // The structs have different ids but the same shape. A plain recursive comparison would go
    // from 11 and 21 to 10 and 20 and back without end.
    EXPECT_TRUE(vtn_types_compatible(b, b->values[11].type, b->values[21].type));
    EXPECT_TRUE(vtn_types_compatible(b, p, b->values[20].type));
    EXPECT_FALSE(vtn_types_compatible(b, b->values[11].type, b->values[4].type));
  }))
    << run.all_text();

  // In the first row %901 becomes a second %10 after patching. A forward-declared id is
  // legitimately written by a later OpTypePointer, so a repeat needs its own message instead of
  // the general "already been written" one.
  const type_case refusals[] = {
    {"OpTypeForwardPointer %10 PhysicalStorageBuffer\n%4 = OpTypeFloat 32\n"
     "%11 = OpTypeStruct %4\n%10 = OpTypePointer PhysicalStorageBuffer %11\n"
     "%901 = OpTypePointer PhysicalStorageBuffer %11\n",
     0, "OpTypePointer can only be used once for a given id.", false},
    {"OpTypeForwardPointer %10 PhysicalStorageBuffer\n%4 = OpTypeFloat 32\n"
     "%10 = OpTypePointer PhysicalStorageBuffer %4\n",
     0, "must declare Pointer Type to be a pointer to an OpTypeStruct.", false},
    {"OpTypeForwardPointer %10 PhysicalStorageBuffer\n%4 = OpTypeFloat 32\n"
     "%11 = OpTypeStruct %4\n%10 = OpTypePointer StorageBuffer %11\n",
     0, "The storage classes of an OpTypePointer and any OpTypeForwardPointers", false},
    {"OpTypeForwardPointer %10 StorageBuffer\n", 0,
     "OpTypeForwardPointer is only allowed in Vulkan with the PhysicalStorageBuffer", false},
  };
  for (const type_case &c : refusals) {
    spv_run r;
    EXPECT_FALSE(with_types(r, c.text, [](vtn_translator *) {})) << c.text;
    EXPECT_TRUE(r.mentions(c.result)) << c.text << ": " << r.all_text();
  }
}

TEST(SpirvValues, TableRules)
{
  spv_run run;
  EXPECT_TRUE(with_types(run,
    "%3 = OpTypeInt 16 0\n%4 = OpTypeFloat 32\n%5 = OpConstant %3 65535\n"
    "%6 = OpConstant %4 1.5\n%7 = OpUndef %4\n",
    [](vtn_translator *b) {
      // The 16-bit constant has all bits set, so it must be widened with zeros; sign extension
      // would give 4294967295.
      EXPECT_EQ(vtn_constant_as_uint(b, 5), 65535u);
      EXPECT_EQ(b->values[7].value_type, (uint32_t)vtn_value_type_undef);
      // An undef shares the type object of its type id, and the test compares the pointers, not
      // just the contents.
      EXPECT_EQ(b->values[7].type, b->values[4].type);
      // The last id below the bound is accepted.
      EXPECT_EQ(vtn_value_at(b, b->value_id_bound - 1), &b->values[b->value_id_bound - 1]);
    }))
    << run.all_text();

  // Each of these accessors ends the translation with its message.
  struct access_case {
    // A plain function pointer suffices because the lambdas capture nothing; it converts to the
    // std::function that with_types takes.
    void (*access)(vtn_translator *);
    const char *message;
  };
  // The ids are chosen by kind: 3 and 4 are types, 5 is an integer constant, 6 a float constant,
  // and 1 is below the bound but undefined. Id 5 thus serves both as the wrong kind for a type and
  // as a slot that is already written.
  const access_case cases[] = {
    {[](vtn_translator *b) { vtn_constant_as_uint(b, 6); }, "Expected id 6 to be an integer constant"},
    {[](vtn_translator *b) { vtn_value_at(b, b->value_id_bound); }, "is out-of-bounds"},
    {[](vtn_translator *b) { vtn_abort_wrong_value_kind(b, b->value_id_bound, 4); },
     "is out-of-bounds"},
    {[](vtn_translator *b) { vtn_value_of_kind(b, 5, vtn_value_type_type); },
     "SPIR-V id 5 is the wrong kind of value: expected 'type' but got 'constant'"},
    {[](vtn_translator *b) { vtn_push_value(b, 5, vtn_value_type_ssa); },
     "SPIR-V id 5 has already been written by another instruction"},
    {[](vtn_translator *b) { vtn_get_value_type(b, 1); }, "Value 1 does not have a type"},
    {[](vtn_translator *b) { vtn_get_ssa_value(b, 4); }, "Invalid type for an SSA value"},
  };
  for (const access_case &c : cases) {
    spv_run r;
    // The module itself is valid, so the false result comes from the accessor. The error is raised
    // inside the callback, and with_types still has to report it as a failed translation.
    EXPECT_FALSE(with_types(r,
      "%3 = OpTypeInt 16 0\n%4 = OpTypeFloat 32\n%5 = OpConstant %3 65535\n"
      "%6 = OpConstant %4 1.5\n", c.access));
    EXPECT_TRUE(r.mentions(c.message)) << c.message << ": " << r.all_text();
  }
}

TEST(SpirvValues, SsaTreesOnABody)
{
  spv_run run;
  // %14 has three columns of two components, a shape that is not square, so a transpose that
  // swapped nothing would show in the type name and in the column size.
  std::vector<uint32_t> words = spv_assemble(std::string(head) +
    "%3 = OpTypeInt 32 0\n%4 = OpTypeFloat 32\n%12 = OpTypeVector %4 2\n"
    "%14 = OpTypeMatrix %12 3\n%5 = OpConstant %4 1\n%6 = OpConstant %4 2\n"
    "%7 = OpConstantComposite %12 %5 %6\n%8 = OpConstantComposite %14 %7 %7 %7\n"
    "%9 = OpUndef %12\n");
  run.options.create_library = true;
  EXPECT_TRUE(spv_with_sections(run, words, 5, [](vtn_translator *b) {
    // A body for the builder to emit into.
    nir_func_record *fn = nir_shader_add_function(b->shader, "f");
    nir_func_body *impl = nir_function_make_impl(fn);
    // Must come before the first vtn_get_ssa_value: constants and undefs are emitted at the
    // builder's cursor, and these sections contain no function that would have set one.
    b->nb = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
    b->nb.shader = b->shader;

    vtn_ssa_tree *c1 = vtn_get_ssa_value(b, 7), *c2 = vtn_get_ssa_value(b, 7);
    // Two reads of one id therefore cannot be recognised as the same value by comparing their
    // defs.
    EXPECT_NE(c1->def, c2->def); // a new constant at every read
    EXPECT_EQ(c1->def->num_components, 2u);
    vtn_ssa_tree *u1 = vtn_get_ssa_value(b, 9), *u2 = vtn_get_ssa_value(b, 9);
    EXPECT_NE(u1->def, u2->def);

    vtn_ssa_tree *m = vtn_get_ssa_value(b, 8);
    vtn_ssa_tree *t = vtn_transpose_ssa_matrix(b, m);
    EXPECT_STREQ(glsl_type_name(t->type), "mat2x3");
    // Transposing back yields the original tree itself, not an equal copy, so a double transpose
    // does not build a third matrix.
    EXPECT_EQ(vtn_transpose_ssa_matrix(b, t), m);
    // The transpose has two columns, and each takes one component from each of the three source
    // columns.
    EXPECT_EQ(t->elems[0]->def->num_components, 3u);

    // A one-component vector transposes to itself.
    vtn_ssa_tree *s = vtn_alloc_ssa_value_tree(b, glsl_float_type());
    s->def = c1->def;
    s->def = vtn_get_scalar_or_vector_def(b, 5);
    // Only the defs are compared, so the transpose may return another tree as long as it carries
    // the same def.
    EXPECT_EQ(vtn_transpose_ssa_matrix(b, s)->def, s->def);
  })) << run.all_text();
}

} // namespace
