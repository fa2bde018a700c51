// The module preamble: capabilities, extended instruction set imports, the memory model and
// the entry point's interface.
#include <gtest/gtest.h>

#include "spirv_test_util.h"

namespace {

// One row of a table for run_cases: a preamble, the stage to translate it for, and the outcome.
// The stage matters because the translator checks the addressing model against it, as the
// MemoryModels rows show.
struct preamble_case {
  const char *name;
  std::string text;  // after OpCapability Shader / Linkage
  unsigned stage;
  bool accepted;
  const char *message; // a message part that must appear, or null
};

// Translates each text as a library, so it needs no entry point, and compares the verdict and the
// message. OpCapability Linkage is the one line added here; a row that wants Shader, Kernel or
// Addresses has to declare it itself.
void run_cases(const preamble_case *cases, size_t n, const spirv_capabilities *caps = nullptr)
{
  for (size_t i = 0; i < n; i++) {
    const preamble_case &c = cases[i];
    // Id 900 stands for id 1 where the assembler would refuse a second definition.
    std::vector<uint32_t> words =
      spv_patch_ids(spv_assemble("OpCapability Linkage\n" + c.text), 900, 1);
    // ASSERT_FALSE returns from run_cases only: the rows after a text that did not assemble are
    // skipped, while the calling test goes on.
    ASSERT_FALSE(words.empty()) << c.name;
    spv_run run;
    run.options.create_library = true;
    run.options.capabilities = caps;
    run.translate(words, c.stage);
    EXPECT_EQ(run.accepted, c.accepted) << c.name << ": " << run.all_text();
    // Accepted rows may name a message too, since a warning does not refuse the module.
    if (c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
    }
  }
}

TEST(SpirvPreamble, Capabilities)
{
  const preamble_case cases[] = {
    {"unimplemented", "OpCapability Pipes\nOpMemoryModel Logical GLSL450\n", 5, false,
     "Unimplemented SPIR-V capability: SpvCapabilityPipes (17)"},
    {"not fully supported", "OpCapability SubgroupDispatch\nOpMemoryModel Logical GLSL450\n", 5,
     true, "SPIR-V WARNING:\n    Not fully supported capability: SpvCapabilitySubgroupDispatch"},
  };
  run_cases(cases, std::size(cases));

  // A device without Shader: one warning, and the module still translates.
  spirv_capabilities caps = *vtn_implemented_caps();
  // caps is a copy, so clearing Shader here leaves the set behind vtn_implemented_caps() unchanged
  // for the other tests.
  spirv_capabilities_set(&caps, SpvCapabilityShader, false);
  std::vector<uint32_t> words =
    spv_assemble("OpCapability Shader\nOpCapability Linkage\nOpMemoryModel Logical GLSL450\n");
  spv_run run;
  run.options.create_library = true;
  run.options.capabilities = &caps;
  EXPECT_TRUE(run.translate(words).accepted);
  // Asserted rather than expected, because messages[0] is read below.
  ASSERT_EQ(run.messages.size(), 1u) << run.all_text();
  EXPECT_TRUE(run.mentions("Unsupported SPIR-V capability: SpvCapabilityShader (1)"));
  EXPECT_EQ(run.messages[0].level, 1u);

  // The implemented set leaves out exactly the 118 the front end cannot translate.
  unsigned implemented = 0;
  for (bool has : vtn_implemented_caps()->has)
    implemented += has;
  // 292 - 118 = 174 entries must be true. Implementing one more capability makes it 175, and the
  // 118 here has to drop to 117 with it.
  EXPECT_EQ(implemented, 292u - 118u);
}

TEST(SpirvPreamble, ExtendedInstructionSets)
{
  const std::string mm = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n";
  // The first row puts an OpExtInst between two type declarations, so the section must carry on
  // after skipping it. In the last row %900 is patched to 1, which makes the second import write
  // an id that is already taken.
  const preamble_case cases[] = {
    {"non-semantic set skipped in the types section",
     "OpExtension \"SPV_KHR_non_semantic_info\"\n%1 = OpExtInstImport \"NonSemantic.Anything\"\n" +
       mm + "%2 = OpTypeVoid\n%3 = OpExtInst %2 %1 5 %2\n%4 = OpTypeInt 32 0\n",
     5, true, nullptr},
    {"AMD set without its option", "%1 = OpExtInstImport \"SPV_AMD_gcn_shader\"\n" + mm, 5, false,
     "Unsupported extension: SPV_AMD_gcn_shader"},
    {"printf set without the option is ignored",
     "%1 = OpExtInstImport \"NonSemantic.DebugPrintf\"\n" + mm, 5, true, nullptr},
    {"unknown set", "%1 = OpExtInstImport \"OpenCL.DebugInfo.100\"\n" + mm, 5, false,
     "Unsupported extension: OpenCL.DebugInfo.100"},
    {"result written twice",
     "%1 = OpExtInstImport \"GLSL.std.450\"\n%900 = OpExtInstImport \"GLSL.std.450\"\n" + mm, 5,
     false, "SPIR-V id 1 has already been written by another instruction"},
  };
  run_cases(cases, std::size(cases));
}

TEST(SpirvPreamble, MemoryModels)
{
  // Addressing model and stage have to agree: Logical is refused for stage 14 and Physical64 for
  // stage 5, while the last two rows show the matching pairs accepted.
  const preamble_case cases[] = {
    {"logical kernel", "OpCapability Kernel\nOpMemoryModel Logical OpenCL\n", 14, false,
     "AddressingModelLogical only supported for shaders"},
    {"physical shader", "OpCapability Addresses\nOpMemoryModel Physical64 GLSL450\n", 5, false,
     "AddressingModelPhysical64 only supported for kernels"},
    {"physical kernel", "OpCapability Kernel\nOpCapability Addresses\nOpMemoryModel Physical64 OpenCL\n",
     14, true, nullptr},
    {"vulkan model", "OpCapability Shader\nOpCapability VulkanMemoryModel\nOpMemoryModel Logical Vulkan\n",
     5, true, nullptr},
  };
  run_cases(cases, std::size(cases));

  std::vector<uint32_t> words = spv_assemble(
    "OpCapability Kernel\nOpCapability Addresses\nOpCapability Linkage\n"
    "OpMemoryModel Physical32 OpenCL\n");
  spv_run run;
  run.options.create_library = true;
  // The callback receives the translator itself, so state that no message reports can be checked.
  // Physical32 has to give 32-bit pointers.
  EXPECT_TRUE(spv_with_sections(run, words, 14, [](vtn_translator *b) {
    EXPECT_EQ(b->shader->info.cs.ptr_size, 32u);
    EXPECT_TRUE(b->physical_addressing);
    EXPECT_EQ(b->mem_model, SpvMemoryModelOpenCL);
  }));
}

TEST(SpirvPreamble, EntryPointInterfaceIsSorted)
{
  // Names of 4 and 8 characters take 2 and 3 words with their NUL.
  for (const char *name : {"main", "mainmain"}) {
    // The interface ids follow the name's words, so a name length wrong by one word would lose an
    // id or take name bytes for one. They are written 9, 3, 7 and expected back as 3, 7, 9.
    std::vector<uint32_t> words = spv_assemble(
      std::string("OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                  "OpEntryPoint Fragment %1 \"") + name + "\" %9 %3 %7\n"
      "%5 = OpString \"s.hlsl\"\nOpSource HLSL 600 %5\n%10 = OpTypeVoid\n");
    ASSERT_FALSE(words.empty());
    spv_run run;
    EXPECT_TRUE(spv_with_sections(run, words, 4, [](vtn_translator *b) {
      ASSERT_NE(b->entry_point, nullptr);
      // The count is asserted before the three ids are indexed; a failed ASSERT leaves just this
      // lambda.
      ASSERT_EQ(b->interface_count, 3u);
      EXPECT_EQ(b->interface_ids[0], 3u);
      EXPECT_EQ(b->interface_ids[1], 7u);
      EXPECT_EQ(b->interface_ids[2], 9u);
      // 5 is the SPIR-V number of HLSL, the language OpSource names above.
      EXPECT_EQ(b->source_lang, 5u);
    }, name)) << run.all_text();
    EXPECT_TRUE(run.mentions("Parsing SPIR-V from HLSL 600 source file s.hlsl"));
  }
}

// A caller whose callback drops information messages gets its warnings still, and no
// information message.
TEST(SpirvPreamble, InformationOnlyForCallbacksThatKeepIt)
{
  const std::vector<uint32_t> words = spv_assemble(
    "OpCapability SubgroupDispatch\nOpCapability Linkage\nOpMemoryModel Logical GLSL450\n"
    "%5 = OpString \"s.hlsl\"\nOpSource HLSL 600 %5\n");
  ASSERT_FALSE(words.empty());
  for (bool drops_info : {false, true}) {
    spv_run run;
    run.options.create_library = true;
    run.options.debug_callback_drops_info = drops_info;
    EXPECT_TRUE(run.translate(words).accepted) << run.all_text();
    EXPECT_TRUE(run.mentions("Not fully supported capability: SpvCapabilitySubgroupDispatch"));
    // The module causes both a warning and an information message. The warning is expected in both
    // rounds, this message only in the round that keeps information.
    EXPECT_EQ(run.mentions("Parsing SPIR-V from HLSL 600"), !drops_info) << run.all_text();
  }
}

} // namespace
