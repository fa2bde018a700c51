// The enumerant-name tables and the opcode queries generated from the grammar, checked
// against the grammar file itself and against the names the messages rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "compiler/spirv/spirv_grammar.h"

namespace {

// Per enumeration, the count of distinct values the grammar file holds, read by an independent
// reader (python) of the registry.
std::map<std::string, unsigned> grammar_counts()
{
  // The shell sees the program inside double quotes, so the Python text uses only single quotes,
  // and the \n escapes become the line breaks Python needs. Values go into sets, so aliases that
  // share a number count once. Base 0 lets int read both decimal and 0x forms. The grammar's path
  // is joined on as a string literal and arrives as sys.argv[1].
  const char *script =
    "python3 -c \"import json,sys\n"
    "g=json.load(open(sys.argv[1]))\n"
    "print('Op', len({i['opcode'] for i in g['instructions']}))\n"
    "print('Result', sum(1 for i in g['instructions'] if [o['kind'] for o in "
    "i.get('operands',[])][:2]==['IdResultType','IdResult']))\n"
    "for k in g['operand_kinds']:\n"
    "  if 'enumerants' in k: print(k['kind'], len({int(str(e['value']),0) for e in "
    "k['enumerants']}))\n\" " ZORN_SPIRV_GRAMMAR;
  std::map<std::string, unsigned> counts;
  FILE *p = popen(script, "r");
  char name[128];
  unsigned n;
  // The width of 127 leaves room for the terminator in name. The loop ends at the end of the
  // output or at the first line that is not a name and a number. If the program could not be
  // started the map stays empty, which the caller asserts against.
  while (p && fscanf(p, "%127s %u", name, &n) == 2)
    counts[name] = n;
  if (p)
    pclose(p);
  return counts;
}

TEST(SpirvNames, CountsMatchTheGrammar)
{
  const std::map<std::string, unsigned> counts = grammar_counts();
  ASSERT_FALSE(counts.empty());
  // The left column is the key the script prints and the right one the constant generated for the
  // same table.
  const std::pair<const char *, unsigned> tables[] = {
    {"Op", SPIRV_OPCODE_COUNT},
    {"Result", SPIRV_RESULT_OPCODE_COUNT},
    {"AddressingModel", SPIRV_ADDRESSINGMODEL_NAME_COUNT},
    {"BuiltIn", SPIRV_BUILTIN_NAME_COUNT},
    {"Capability", SPIRV_CAPABILITY_NAME_COUNT},
    {"Decoration", SPIRV_DECORATION_NAME_COUNT},
    {"Dim", SPIRV_DIM_NAME_COUNT},
    {"ExecutionMode", SPIRV_EXECUTIONMODE_NAME_COUNT},
    {"ExecutionModel", SPIRV_EXECUTIONMODEL_NAME_COUNT},
    {"FPRoundingMode", SPIRV_FPROUNDINGMODE_NAME_COUNT},
    {"FunctionParameterAttribute", SPIRV_FUNCTIONPARAMETERATTRIBUTE_NAME_COUNT},
    {"ImageFormat", SPIRV_IMAGEFORMAT_NAME_COUNT},
    {"ImageOperands", SPIRV_IMAGEOPERANDS_NAME_COUNT},
    {"MemoryModel", SPIRV_MEMORYMODEL_NAME_COUNT},
    {"StorageClass", SPIRV_STORAGECLASS_NAME_COUNT},
  };
  // at throws for a key the script never printed, so a missing enumeration fails the test and is
  // not taken for a count of 0.
  for (const auto &[name, count] : tables)
    EXPECT_EQ(counts.at(name), count) << name;
  // The grammar revision the front end is written against.
  EXPECT_EQ(SPIRV_OPCODE_COUNT, 873u);
  // With 292 capabilities the dense indices run from 0 to 291, which the index checks at the end
  // of the file rely on.
  EXPECT_EQ(SPIRV_CAPABILITY_COUNT, 292u);
  EXPECT_EQ(SPIRV_RESULT_OPCODE_COUNT, 665u);
}

TEST(SpirvNames, CanonicalNamesAndUnknownValues)
{
  struct name_case {
    const char *(*fn)(uint32_t);
    uint32_t value;
    const char *name;
  };
  // Numbers the grammar leaves free, such as opcode 47 or capability 16, give "unknown" and not a
  // null pointer. Image operands are a bit mask of which only single bits and zero have names: 2
  // is Lod, but 3 combines two bits and is unknown.
  const name_case cases[] = {
    {spirv_opcode_name, 0, "SpvOpNop"},
    {spirv_opcode_name, 47, "unknown"},
    {spirv_opcode_name, 5334, "SpvOpReportIntersectionKHR"},
    {spirv_opcode_name, 5571, "SpvOpSubgroupShuffleKORVA"},
    {spirv_opcode_name, 6918, "SpvOpFDot4MixAcc32VALVE"},
    {spirv_capability_name, 1, "SpvCapabilityShader"},
    {spirv_capability_name, 16, "unknown"},
    {spirv_capability_name, 4433, "SpvCapabilityStorageBuffer16BitAccess"},
    {spirv_capability_name, 6915, "SpvCapabilityDotProductFloat8AccFloat32VALVE"},
    {spirv_decoration_name, 5300, "SpvDecorationNonUniform"},
    {spirv_decoration_name, 5634, "SpvDecorationCounterBuffer"},
    {spirv_builtin_name, 4416, "SpvBuiltInSubgroupEqMask"},
    {spirv_builtin_name, 6021, "SpvBuiltInCullMaskKHR"},
    {spirv_execution_mode_name, 17, "SpvExecutionModeLocalSize"},
    {spirv_storage_class_name, 5349, "SpvStorageClassPhysicalStorageBuffer"},
    {spirv_image_operands_name, 0, "SpvImageOperandsNone"},
    {spirv_image_operands_name, 2, "SpvImageOperandsLod"},
    {spirv_image_operands_name, 3, "unknown"},
    {spirv_image_operands_name, 0x10000, "SpvImageOperandsOffsets"},
    {spirv_dim_name, 0, "SpvDim1D"},
    {spirv_dim_name, 7, "unknown"},
    {spirv_addressing_model_name, 5348, "SpvAddressingModelPhysicalStorageBuffer64"},
    {spirv_memory_model_name, 3, "SpvMemoryModelVulkan"},
    {spirv_execution_model_name, 5365, "SpvExecutionModelMeshEXT"},
    {spirv_fp_rounding_mode_name, 3, "SpvFPRoundingModeRTN"},
    {spirv_image_format_name, 41, "SpvImageFormatR64i"},
    {spirv_image_format_name, 42, "unknown"},
    {spirv_function_parameter_attribute_name, 0, "SpvFunctionParameterAttributeZext"},
  };
  for (const name_case &c : cases)
    EXPECT_STREQ(c.fn(c.value), c.name) << c.value;
}

TEST(SpirvNames, ResultPositionsAndMinimumLengths)
{
  // True needs both a result type and a result id. OpTypeInt, OpLabel and OpString have an id but
  // no type, and OpStore has neither. The last values probe just past a known opcode and far
  // beyond the 16 bits an opcode can fill.
  const std::pair<uint32_t, bool> results[] = {
    {SpvOpStore, false}, {SpvOpTypeInt, false}, {SpvOpLabel, false}, {SpvOpString, false},
    {SpvOpUndef, true},  {SpvOpConstant, true}, {SpvOpVariable, true}, {SpvOpFunction, true},
    {SpvOpPhi, true},    {SpvOpExtInst, true},  {47, false},
    {6918, true}, {6919, false}, {0xffff, false}, {0xffffffffu, false},
  };
  for (const auto &[op, has] : results)
    EXPECT_EQ(spirv_opcode_has_result_and_type(op), has) << spirv_opcode_name(op);

  // The minimum counts the opcode word and leaves out optional operands. OpEntryPoint needs 4:
  // opcode, model, id and at least one word of name, with the interface optional. OpTypeStruct
  // needs 2, as it may have no members. Unknown opcodes give 1, the shortest length an instruction
  // can have.
  const std::pair<uint32_t, uint32_t> lengths[] = {
    {SpvOpNop, 1}, {SpvOpTypeInt, 4}, {SpvOpDecorate, 3}, {SpvOpMemberDecorate, 4},
    {SpvOpEntryPoint, 4}, {SpvOpTypeStruct, 2}, {SpvOpTypeImage, 9}, {SpvOpLine, 4},
    {SpvOpGroupMemberDecorate, 2}, {47, 1}, {6919, 1}, {0xffffffffu, 1},
  };
  for (const auto &[op, n] : lengths)
    EXPECT_EQ(spirv_opcode_min_words(op), n) << spirv_opcode_name(op);

  // Capability values are sparse, so each known one is mapped to a dense index. Value 6915 takes
  // the last, 291, and values with no capability give -1.
  EXPECT_EQ(spirv_capability_index(0), 0);
  EXPECT_EQ(spirv_capability_index(6915), 291);
  EXPECT_EQ(spirv_capability_index(16), -1);
  EXPECT_EQ(spirv_capability_at(291), 6915u);
  EXPECT_EQ(spirv_capability_index(6916), -1);
  EXPECT_EQ(spirv_capability_index(0xffffffffu), -1);
  // Going from index to value and back must return the same index, which also shows that no two
  // indices share a value.
  for (uint32_t i = 0; i < SPIRV_CAPABILITY_COUNT; i++)
    EXPECT_EQ(spirv_capability_index(spirv_capability_at(i)), (int32_t)i);
}

} // namespace
