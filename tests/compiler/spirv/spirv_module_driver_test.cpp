// The module driver: the header check, the instruction walk's bounds, message layout, the
// dump and replacement hooks, entry-point selection and the sections the driver refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Linkage is the capability SPIR-V asks for in a module with no OpEntryPoint, so the cases can
// append a type or two and need no function.
const char *const library_head = R"(
  OpCapability Shader
  OpCapability Linkage
  OpMemoryModel Logical GLSL450
)";

std::vector<uint32_t> library_module(const std::string &body)
{
  return spv_assemble(library_head + body);
}

spv_run library_run()
{
  // With create_library set the driver accepts a module that has no entry point; with the default
  // options the same module would be refused for lacking "main".
  spv_run run;
  run.options.create_library = true;
  return run;
}

std::vector<char> file_bytes(const std::string &path)
{
  // A file that can't be opened reads as an empty vector, not as an error, so callers must compare
  // the size to notice a missing file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The BLAKE3 digest of the words in hexadecimal, as the b3sum tool prints it.
std::string b3sum_of(const std::vector<uint32_t> &words)
{
  const std::string path = spv_scratch_dir("b3") + "/m.spv";
  spv_write_words(path, words);
  FILE *p = popen(("b3sum --no-names " + path).c_str(), "r");
  // A 32-byte digest prints as 64 hexadecimal digits. The buffer has room for those, the newline
  // and the terminator.
  char buf[80] = {};
  EXPECT_NE(fgets(buf, sizeof(buf), p), nullptr);
  pclose(p);
  // Taking exactly 64 characters drops the newline, because the result goes straight into a file
  // name.
  return std::string(buf, 64);
}

TEST(SpirvModuleDriver, HeaderFaults)
{
  // Each case starts from this accepted module and spoils one header word, so the refusal can have
  // only that cause.
  const std::vector<uint32_t> good = library_module("%1 = OpTypeVoid\n");
  ASSERT_FALSE(good.empty());

  struct header_case {
    const char *name;
    // Index into the five header words: 0 magic, 1 version, 2 generator, 3 id bound, 4 schema.
    unsigned word;
    uint32_t value;
    const char *message; // null: refused without a message
  };
  // Version 1.0 is encoded as 0x10000, so 0xff00 lies just below it. The largest allowed bound is
  // 4194303 (0x3fffff), which makes 0x400000 the first value refused.
  const header_case cases[] = {
    {"byte-swapped magic", 0, 0x03022307u, "words[0] was 0x3022307, want 0x7230203"},
    {"version below 1.0", 1, 0x0000ff00u, "version was 0xff00, want >= 0x10000"},
    {"schema", 4, 7, "words[4] was 7, want 0"},
    // The bound sizes allocations before any instruction is read.
    {"id bound past the universal limit", 3, 0x400000u, "id bound was 4194304, want at most 4194303"},
    {"id bound whose reservation needs gigabytes", 3, 0xae0f4f39u, "want at most 4194303"},
  };
  for (const header_case &c : cases) {
    std::vector<uint32_t> words = good;
    words[c.word] = c.value;
    spv_run run = library_run();
    run.translate(words);
    EXPECT_FALSE(run.accepted) << c.name;
    // This has to be an assertion, since the lines below index messages[0]. It also pins that a
    // header fault is reported once and the walk does not go on to report more.
    ASSERT_EQ(run.messages.size(), 1u) << c.name;
    EXPECT_EQ(run.messages[0].level, 2u);
    // rfind with a start position of 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(run.messages[0].text.rfind("SPIR-V ERROR:\n    ", 0), 0u) << run.messages[0].text;
    EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
  }

  // Five words (a header alone) or fewer: null, silently. Six reach the preamble.
  for (uint32_t n = 0; n <= 5; n++) {
    // At n = 5 the header is whole and valid, so the length alone causes the refusal. At n = 0 the
    // driver gets no words at all.
    spv_run run = library_run();
    run.translate(std::vector<uint32_t>(good.begin(), good.begin() + n));
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.messages.empty()) << n;
  }
  std::vector<uint32_t> six(good.begin(), good.begin() + 5);
  // The first word of an instruction holds its word count in the high 16 bits and the opcode in
  // the low 16. OpNop is one word long and has opcode 0, which gives 0x10000.
  six.push_back((1u << 16) | SpvOpNop);
  spv_run run = library_run();
  EXPECT_TRUE(run.translate(six).accepted) << run.all_text();
}

TEST(SpirvModuleDriver, InstructionBoundsAreCheckedBeforeAnyRead)
{
  // OpTypeInt takes four words (opcode and count, result id, width, signedness) and comes last in
  // the module. The cases below depend on both facts.
  const std::vector<uint32_t> good = library_module("%1 = OpTypeInt 32 0\n");
  ASSERT_FALSE(good.empty());

  struct bound_case {
    const char *name;
    // Signed, because two of the cases shrink the count.
    int32_t count_delta; // added to the last instruction's word count
    size_t drop_words;   // words cut from the end of the module
    const char *message;
  };
  // The true count is 4. The first case claims 5 with 4 words left, the second claims 4 with 3
  // left. The third claims 0, on which a walk that steps by the count would never advance. The
  // last claims 3 and has exactly 3 left, so it passes the end check and only the grammar's
  // minimum can refuse it.
  const bound_case cases[] = {
    {"count past the end", 1, 0, "runs past the end of the module"},
    {"truncated tail", 0, 1, "runs past the end of the module"},
    {"count zero", -4, 0, "has a word count of 0"},
    {"below the grammar's minimum", -1, 1, "fewer than the 4 it needs"},
  };
  for (const bound_case &c : cases) {
    // The words live in a buffer of exactly their size, so any read past it trips ASan.
    std::vector<uint32_t> words = good;
    const size_t last = words.size() - 4;
    // The opcode in the low half is kept. The sum is unsigned and wraps, so a count of 4 with a
    // delta of -4 comes out as 0.
    words[last] = (uint32_t)(((words[last] >> 16) + c.count_delta) << 16) | (words[last] & 0xffff);
    words.resize(words.size() - c.drop_words);
    // Shrinking a vector with resize keeps its old capacity, so the cut words would still lie in
    // the allocation and a stray read of them would go unnoticed. Building a new vector from the
    // range leaves them out.
    std::vector<uint32_t> exact(words.begin(), words.end());
    exact.shrink_to_fit();
    spv_run run = library_run();
    run.translate(exact);
    EXPECT_FALSE(run.accepted) << c.name;
    EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
  }
}

TEST(SpirvModuleDriver, MessageLayoutFollowsOpLine)
{
  // The invalid int width fails with the position of the latest OpLine, if any.
  const char *const cases[][2] = {
    {"", nullptr},
    {"OpLine %9 7 3\n", "\n    in SPIR-V source file a.comp, line 7, col 3"},
    {"OpLine %9 7 3\nOpNoLine\n", nullptr},
  };
  for (const auto &c : cases) {
    // The OpLine text goes between the string it refers to and the failing type, so OpTypeInt
    // stays the last instruction in all three cases.
    std::vector<uint32_t> words = spv_assemble(std::string(library_head) +
                                               "%9 = OpString \"a.comp\"\n" + c[0] +
                                               "%1 = OpTypeInt 12 0\n");
    ASSERT_FALSE(words.empty());
    spv_run run = library_run();
    run.translate(words);
    ASSERT_FALSE(run.accepted);
    ASSERT_EQ(run.messages.size(), 1u) << run.all_text();
    const spv_message &m = run.messages[0];
    // The message gives the byte position of the failing instruction's first word: four words
    // before the end, times four bytes per word.
    const uint32_t offset = (uint32_t)((words.size() - 4) * 4);
    std::string want = "SPIR-V parsing FAILED:\n    Invalid int bit size: 12\n    " +
                       std::to_string(offset) + " bytes into the SPIR-V binary";
    // A null entry means that no source position may be printed, either because no OpLine came
    // before or because OpNoLine cancelled it.
    if (c[1])
      want += c[1];
    // The whole text is compared, not a part of it, so a source position that should not be there
    // also fails the test.
    EXPECT_EQ(m.text, want);
    EXPECT_EQ(m.level, 2u);
    EXPECT_EQ(m.offset, offset);
  }
}

TEST(SpirvModuleDriver, EntryPointSelectionAndTheFunctionSection)
{
  // There is no Linkage here, and the runs below keep the default options, so the driver must find
  // an entry point.
  const std::string head = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n";
  struct entry_case {
    const char *name;
    std::string body;
    // The stage number passed to the driver: 5 is compute and 4 is fragment.
    unsigned stage;
    const char *message;
  };
  // The default entry name is "main", so "other" is not found. Id 900 lies past the bound of 10
  // set below, while ids 1 to 3 fit. In the last case the entry point's id is never defined as a
  // function, which shows only after the preamble has been read.
  const entry_case cases[] = {
    {"not found", "OpEntryPoint GLCompute %1 \"other\"\n%1 = OpTypeVoid\n", 5,
     "Entry point not found for compute shader \"main\""},
    {"twice", "OpEntryPoint GLCompute %1 \"main\"\nOpEntryPoint GLCompute %2 \"main\"\n", 5,
     "b->entry_point == NULL"},
    {"out of bounds id", "OpEntryPoint GLCompute %1 \"main\"\nOpName %900 \"x\"\n", 5,
     "SPIR-V id 900 is out-of-bounds"},
    {"entry point without a function", "OpEntryPoint GLCompute %3 \"main\"\n"
                                       "OpExecutionMode %3 LocalSize 1 1 1\n%1 = OpTypeVoid\n",
     5, "The entry point must be a function"},
  };
  for (const entry_case &c : cases) {
    // Ids are kept below 10, which the header's bound then says.
    std::vector<uint32_t> words = spv_patch_ids(spv_assemble(head + c.body), 0, 0, 10);
    // At least one instruction must follow the five header words, or the module would be refused
    // for its length and the case would prove nothing.
    ASSERT_GT(words.size(), 5u) << c.name;
    spv_run run;
    run.translate(words, c.stage);
    EXPECT_FALSE(run.accepted) << c.name;
    if (c.message) {
      EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
    }
  }
  // An execution model the front end does not know rejects the module even when another
  // entry point is the requested one.
  std::vector<uint32_t> unknown = spv_assemble(head + "OpEntryPoint GLCompute %1 \"main\"\n"
                                                      "OpEntryPoint Vertex %2 \"v\"\n");
  ASSERT_FALSE(unknown.empty());
  // Instructions start at word 5, after the header, and the high half of each first word says how
  // far the next one is. Only the Vertex entry point gets the model 77; the compute "main" stays
  // intact.
  for (size_t i = 5; i < unknown.size(); i += unknown[i] >> 16) {
    if ((unknown[i] & 0xffff) == SpvOpEntryPoint && unknown[i + 1] == SpvExecutionModelVertex)
      unknown[i + 1] = 77;
  }
  spv_run bad;
  bad.translate(unknown);
  EXPECT_TRUE(bad.mentions("Unsupported execution model: unknown (77)")) << bad.all_text();

  // The same name under two models selects the requested stage.
  std::vector<uint32_t> two = spv_assemble(head + "OpEntryPoint GLCompute %1 \"main\"\n"
                                                  "OpEntryPoint Fragment %2 \"main\"\n"
                                                  "%1 = OpTypeVoid\n");
  spv_run run;
  EXPECT_TRUE(spv_with_sections(run, two, 4, [](vtn_translator *b) {
    // Values are indexed by id. Stage 4 picks id 2, the fragment entry, while the compute entry at
    // id 1 keeps its flag and name without being selected.
    EXPECT_EQ(b->entry_point, &b->values[2]);
    EXPECT_TRUE(b->values[1].flags & VTN_VALUE_IS_ENTRY_POINT);
    EXPECT_STREQ(b->values[1].name, "main");
  }));

  // Without an entry point a library translates.
  spv_run lib = library_run();
  EXPECT_TRUE(lib.translate(library_module("%1 = OpTypeVoid\n")).accepted) << lib.all_text();
}

std::string dump_to_string(const std::function<void(FILE *)> &dump)
{
  char *text = nullptr;
  size_t size = 0;
  // The stream writes to a heap buffer that grows as needed.
  FILE *f = open_memstream(&text, &size);
  dump(f);
  // The text and size are final only after the stream is closed, so the string must be built after
  // this line. The buffer then belongs to the caller, who releases it with free.
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

TEST(SpirvModuleDriver, ValueTableAndAssemblyDumps)
{
  const std::vector<uint32_t> words = library_module(
    "%1 = OpTypeInt 32 0\n%2 = OpConstant %1 7\n%3 = OpTypePointer StorageBuffer %1\n"
    "%4 = OpConstantNull %1\n");
  spv_run run = library_run();
  std::string table;
  EXPECT_TRUE(spv_with_sections(run, words, 5, [&](vtn_translator *b) {
    table = dump_to_string([&](FILE *f) { vtn_dump_value_table(b, f); });
  }));
  // A constant's line gives the id of its type and not its value, so the 7 does not appear. For a
  // pointer, deref is the id of the pointee, and glsl_type names the pointee's type as well.
  EXPECT_EQ(table, "=== SPIR-V values\n"
                   "       1 = type scalar glsl_type=uint\n"
                   "       2 = constant type=1\n"
                   "       3 = type pointer deref=1 SpvStorageClassStorageBuffer glsl_type=uint\n"
                   "       4 = constant type=1 null\n"
                   "===\n");

  // The assembly dump needs SPIRV-Tools, which the x86-64 build links.
  const std::string text =
    dump_to_string([&](FILE *f) { vtn_dump_spirv_assembly(f, words.data(), (uint32_t)words.size()); });
  // Pointer size stands in for the build: where it is not 8 bytes, the dump is expected to report
  // failure in place of the listing.
  if (sizeof(void *) == 8) {
    EXPECT_EQ(text.rfind("SPIR-V assembly:\n", 0), 0u) << text;
    EXPECT_NE(text.find("OpTypePointer StorageBuffer"), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.rfind("Failed to disassemble SPIR-V:\n", 0), 0u) << text;
  }
  // The header is valid, with version 1.0 and a bound of 1. The single word after it claims 65535
  // words and opcode 65535, so disassembly fails at the instruction and not at the header.
  const uint32_t garbage[] = {0x07230203, 0x10000, 0, 1, 0, 0xffffffff};
  EXPECT_EQ(dump_to_string([&](FILE *f) { vtn_dump_spirv_assembly(f, garbage, 6); })
              .rfind("Failed to disassemble SPIR-V:\n", 0),
            0u);
}

// The hooks are switched on by environment variables, which belong to the whole process. Clearing
// them in TearDown works even when an ASSERT leaves the test early, so a hook can't stay on for
// the tests that follow.
class SpirvDumpHooks : public ::testing::Test {
protected:
  void TearDown() override
  {
    unsetenv("ZORN_SPIRV_DUMP_PATH");
    unsetenv("ZORN_SPIRV_READ_PATH");
    unsetenv("ZORN_SPIRV_FAIL_DUMP_PATH");
  }
};

TEST_F(SpirvDumpHooks, DumpIsNamedByTheModuleDigest)
{
  const std::string dir = spv_scratch_dir("spv_dump");
  setenv("ZORN_SPIRV_DUMP_PATH", dir.c_str(), 1);
  const std::vector<uint32_t> words = library_module("%1 = OpTypeVoid\n");
  spv_run run = library_run();
  ASSERT_TRUE(run.translate(words, 4).accepted);
  // The file name is "0x", the digest of the module's words and an extension chosen by the stage,
  // here 4 for fragment.
  const std::string path = dir + "/0x" + b3sum_of(words) + ".frag";
  const std::vector<char> bytes = file_bytes(path);
  // A missing file reads as empty and stops the test here. The sizes must agree before memcmp,
  // which would otherwise read past the shorter buffer.
  ASSERT_EQ(bytes.size(), words.size() * 4) << path;
  EXPECT_EQ(memcmp(bytes.data(), words.data(), bytes.size()), 0);
  EXPECT_TRUE(run.mentions("SPIR-V shader dumped to " + path));
  // Nothing but the dump is left in the folder (no temporary name).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()), 1);
}

TEST_F(SpirvDumpHooks, FailDumpOfAFailingModule)
{
  const std::string dir = spv_scratch_dir("spv_fail");
  setenv("ZORN_SPIRV_FAIL_DUMP_PATH", dir.c_str(), 1);
  // An integer width of 3 is invalid, so the parse fails after the header has been accepted.
  const std::vector<uint32_t> words = library_module("%1 = OpTypeInt 3 0\n");
  spv_run run = library_run();
  EXPECT_FALSE(run.translate(words, 4).accepted);
  EXPECT_TRUE(run.mentions("SPIR-V parsing FAILED:"));
  // The failure dump has the fixed name "0xfail" in place of a digest, with the same extension by
  // stage.
  EXPECT_EQ(file_bytes(dir + "/0xfail.frag").size(), words.size() * 4);
}

TEST_F(SpirvDumpHooks, ReplacementModules)
{
  const std::string dir = spv_scratch_dir("spv_read");
  setenv("ZORN_SPIRV_READ_PATH", dir.c_str(), 1);
  // The caller's module fails; a replacement of it translates.
  const std::vector<uint32_t> failing = library_module("%1 = OpTypeInt 3 0\n");
  const std::vector<uint32_t> good = library_module("%1 = OpTypeVoid\n");
  // The replacement is looked up by the digest of the caller's module, not of the module that
  // takes its place. Stage 5 gives the .comp extension.
  const std::string path = dir + "/0x" + b3sum_of(failing) + ".comp";

  struct replacement_case {
    const char *name;
    // SIZE_MAX means that no file is written at all, as opposed to an empty file.
    size_t bytes; // of the good module written as the replacement
    bool accepted;
    const char *message;
  };
  // The caller's module can't be accepted itself, so a run succeeds only if the replacement was
  // translated. Twelve bytes are three words, fewer than the header's five.
  const replacement_case cases[] = {
    {"missing", SIZE_MAX, false, "not found"},
    {"empty", 0, false, "is empty"},
    {"shorter than a module", 12, false, "too short"},
    {"whole", good.size() * 4, true, "Replacing shader 0x"},
  };
  for (const replacement_case &c : cases) {
    // This clears the file of the case before, so that a later case never finds it. Removing a
    // file that does not exist is no error.
    std::filesystem::remove(path);
    if (c.bytes != SIZE_MAX)
      spv_write_words(path, good, c.bytes);
    spv_run run = library_run();
    run.translate(failing, 5);
    EXPECT_EQ(run.accepted, c.accepted) << c.name << ": " << run.all_text();
    EXPECT_TRUE(run.mentions(c.message)) << c.name << ": " << run.all_text();
  }

  // A replacement module is never itself replaced.
  spv_write_words(dir + "/0x" + b3sum_of(good) + ".comp", failing);
  // The accepted module from the "whole" case still stands in for the failing one. Its own digest
  // now names the failing module, so a second lookup would swap that back in and the run would be
  // refused.
  spv_run run = library_run();
  run.translate(failing, 5);
  EXPECT_TRUE(run.accepted) << run.all_text();
}

// ---- The clean-ups before the shader is returned ------------------------------------------

bool has_variable(nir_shader_ir *shader, const char *name)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    const nir_variable *var = nir_link_owner<nir_variable>(l);
    // A variable's name may be null, so it is checked before strcmp.
    if (var->name && strcmp(var->name, name) == 0)
      return true;
  }
  return false;
}

// A compute module that copies a uniform-buffer word into a storage buffer (both reached
// through resource indices only) and declares a Private variable nothing touches. Before 1.4
// the interface lists no such variables, so every one is created.
const char *const unused_private_module = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %ubo "ubo"
OpName %ssbo "ssbo"
OpName %priv "priv"
OpDecorate %Ubo Block
OpMemberDecorate %Ubo 0 Offset 0
OpDecorate %ubo DescriptorSet 0
OpDecorate %ubo Binding 0
OpDecorate %Ssbo BufferBlock
OpMemberDecorate %Ssbo 0 Offset 0
OpDecorate %ssbo DescriptorSet 0
OpDecorate %ssbo Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%i0 = OpConstant %int 0
%Ubo = OpTypeStruct %uint
%Ssbo = OpTypeStruct %uint
%pubo = OpTypePointer Uniform %Ubo
%pssbo = OpTypePointer Uniform %Ssbo
%pu = OpTypePointer Uniform %uint
%ppriv = OpTypePointer Private %uint
%ubo = OpVariable %pubo Uniform
%ssbo = OpVariable %pssbo Uniform
%priv = OpVariable %ppriv Private
%main = OpFunction %void None %fn
%l = OpLabel
%a = OpAccessChain %pu %ubo %i0
%v = OpLoad %uint %a
%b = OpAccessChain %pu %ssbo %i0
OpStore %b %v
OpReturn
OpFunctionEnd
)";

TEST(SpirvModuleDriver, UnusedVariablesGoBeforeVersion14)
{
  const std::vector<uint32_t> words = spv_assemble(unused_private_module, "spv1.3");
  ASSERT_FALSE(words.empty());
  // The empty interface list is legal only before 1.4. Validating first shows that the
  // expectations below rest on a legal module.
  ASSERT_TRUE(spv_validate(words, "vulkan1.1"));
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words);
  ASSERT_TRUE(shader) << run.all_text();
  // The buffers are read and written through resource indices, which the unused-variable pass
  // does not count as uses: they stay all the same.
  EXPECT_TRUE(has_variable(shader, "ubo"));
  EXPECT_TRUE(has_variable(shader, "ssbo"));
  EXPECT_FALSE(has_variable(shader, "priv"));
  // Both variables are in the Uniform storage class. The decoration on their struct tells them
  // apart: Block makes a uniform buffer, BufferBlock a storage buffer.
  EXPECT_EQ(shader->info.num_ubos, 1u);
  EXPECT_EQ(shader->info.num_ssbos, 1u);
  // The test owns the returned shader. The checks above are EXPECTs, so this line is reached even
  // when one of them fails.
  memctx_free(shader);
}

TEST(SpirvModuleDriver, FragmentShadersRunPerSampleWhenTheyAskForIt)
{
  struct sample_case {
    const char *name;
    const char *declarations;
    // A vec4 expression pasted into main as "o = ...;". The declarations must supply whatever
    // names it uses.
    const char *value;
    bool per_sample;
  };
  // Per-sample shading can be asked for by the sample qualifier, on a variable or on a block
  // member, or by reading the sample index or position. The plain input and gl_FragCoord are the
  // counterexamples that must leave the flag off.
  const sample_case cases[] = {
    {"plain input", "layout(location = 0) in vec4 c;", "c", false},
    {"sample input", "layout(location = 0) sample in vec4 c;", "c", true},
    {"sample member", "layout(location = 0) in Block { sample vec4 c; } blk;", "blk.c", true},
    {"sample index", "", "vec4(float(gl_SampleID))", true},
    {"sample position", "", "vec4(gl_SamplePosition, 0.0, 1.0)", true},
    {"fragment position", "", "gl_FragCoord", false},
  };
  for (const sample_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string glsl = std::string("#version 450\n") + c.declarations +
                             "\nlayout(location = 0) out vec4 o;\nvoid main() { o = " + c.value + "; }\n";
    const std::vector<uint32_t> words = spv_compile_glsl(glsl, "frag");
    ASSERT_FALSE(words.empty()) << glsl;
    spv_run run;
    nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(shader) << run.all_text();
    EXPECT_EQ(shader->info.fs.uses_sample_shading, c.per_sample);
    memctx_free(shader);
  }
}

// Searches the control-flow tree depth first, through both branches of each if and through loop
// bodies. A continue list needs no search of its own: if it holds anything, the answer is already
// true.
bool has_continue_construct(nir_seq_list *list)
{
  for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
    nir_cf_item *node = nir_cf_from_link(l);
    if (node->kind == nir_cf_if &&
        (has_continue_construct(&nir_cf_as_if(node)->then_list) ||
         has_continue_construct(&nir_cf_as_if(node)->else_list)))
      return true;
    if (node->kind == nir_cf_loop) {
      nir_loop_node *loop = nir_cf_as_loop(node);
      if (!nir_seq_list_is_empty(&loop->continue_list) || has_continue_construct(&loop->body))
        return true;
    }
  }
  return false;
}

// The loops come back without continue constructs: a continue reaches the end of the body,
// whose code the continue skipped runs under a flag, and the results stay.
TEST(SpirvModuleDriver, ContinueConstructsAreFoldedIntoLoopBodies)
{
  // The i++ of the for loop sits in the continue construct, and i = 0 takes the continue straight
  // away. If folding lost the increment on that path, the loop would never get past 0.
  const std::vector<uint32_t> words = spv_compile_glsl(R"(#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer B { uint v[4]; } b;
void main()
{
  uint s = 0u;
  for (uint i = 0u; i < 8u; i++) {
    if ((i & 1u) == 0u)
      continue;
    s += i;
    if (s > b.v[1])
      break;
  }
  b.v[0] = s;
}
)", "comp");
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  ASSERT_TRUE(shader) << run.all_text();
  EXPECT_EQ(spv_cfg_validate(shader), "");
  bool folded = true;
  // Functions without a body are skipped, and one leftover continue construct in any of the others
  // clears the flag.
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
    if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
      folded &= !has_continue_construct(&impl->body);
  EXPECT_TRUE(folded) << spv_print_shader(shader);
  // 1 + 3 + 5 + 7 = 16 with a high limit; 1 + 3 = 4 stops past a limit of 3.
  for (auto [limit, sum] : {std::pair<uint32_t, uint32_t>{100, 16}, {3, 4}}) {
    interp_config config;
    interp_buffer buf;
    buf.binding = 0;
    // Sixteen bytes hold the four words of v. The buffer is made anew for each limit, so the first
    // run can't affect the second.
    buf.bytes.assign(16, 0);
    // Byte 4 is v[1], the limit the shader compares with. With 3, the sum is 1 after i = 1 and 4
    // after i = 3, which breaks the loop. With 100 the loop runs to its end.
    memcpy(buf.bytes.data() + 4, &limit, 4);
    config.ssbos.push_back(buf);
    const interp_result r = interp_run(shader, config);
    ASSERT_EQ(r.status, interp_ok) << r.message;
    uint32_t got = 0;
    // The sum is in v[0] at byte 0. It is read from the result's buffers, because buf was copied
    // into the configuration and still holds the input.
    memcpy(&got, r.ssbos[0].bytes.data(), 4);
    EXPECT_EQ(got, sum) << limit;
  }
  memctx_free(shader);
}

} // namespace
