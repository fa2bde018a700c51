// What the front-end tests share: assembling SPIR-V text with spirv-as, running a translation
// while collecting its messages, and inspecting a translator after its module sections.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/spirv/nir_spirv.h"
#include "compiler/spirv/vtn_private.h"

// The head of a compute module: Shader, Logical GLSL450, the entry point %main "main" with a
// workgroup of one invocation.
inline constexpr const char *spv_compute_head = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
)";

// The bits of a float and the float of bits, for inputs and results of 32-bit float code.
inline uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
inline float ffrom(uint32_t u) { return std::bit_cast<float>(u); }

// The module words spirv-as makes of the text (numeric ids are kept); an empty vector when the
// assembler refuses the text. target is a spirv-as --target-env value.
std::vector<uint32_t> spv_assemble(const std::string &text,
                                   const std::string &target = "spv1.5");
// The module words the project's grammar-driven writer (spirv_writer.py) makes of the text, for
// instructions spirv-as does not know yet (numeric ids are kept); empty when it refuses the
// text. version is "major.minor".
std::vector<uint32_t> spv_write(const std::string &text, const std::string &version = "1.6");
// The words with every operand word equal to from (ids spirv-as would refuse to repeat)
// replaced by to; the header's id bound set to bound when bound is not 0.
std::vector<uint32_t> spv_patch_ids(std::vector<uint32_t> words, uint32_t from, uint32_t to,
                                    uint32_t bound = 0);
// The words with the last operand word of the first instruction of the opcode removed (an
// instruction shorter than its operands announce, which the assembler would refuse).
std::vector<uint32_t> spv_drop_last_word(std::vector<uint32_t> words, uint32_t opcode);
// Writes the first bytes of the words (all of them by default) to a file.
void spv_write_words(const std::string &path, const std::vector<uint32_t> &words,
                     size_t bytes = SIZE_MAX);
// The module glslangValidator makes of GLSL source of a stage ("comp", "frag", ...); empty
// when it refuses the source.
std::vector<uint32_t> spv_compile_glsl(const std::string &source, const std::string &stage,
                                       const std::string &target = "vulkan1.2");
// The IR printer's text of a shader.
std::string spv_print_shader(nir_shader_ir *shader);
// Whether spirv-val accepts the words for the target.
bool spv_validate(const std::vector<uint32_t> &words, const std::string &target = "vulkan1.2");

struct spv_message {
  uint32_t level;
  uint32_t offset;
  std::string text;
};

// One translation with its messages.
struct spv_run {
  spirv_to_nir_options options = {};
  const spirv_spec_list *spec_list = nullptr;
  // The IR compiler options of the shader (null: all clear); they must outlive it.
  const nir_compiler_options *nir_options = nullptr;
  std::vector<spv_message> messages;
  bool accepted = false;

  spv_run();
  // Translates the words; accepted tells whether a shader came back (it is freed here).
  spv_run &translate(const std::vector<uint32_t> &words, unsigned stage = 5,
                     const char *entry = "main");
  // The same, keeping the shader (the caller frees it with memctx_free; null when refused).
  nir_shader_ir *translate_shader(const std::vector<uint32_t> &words, unsigned stage = 5,
                                  const char *entry = "main");
  // The address formats a driver gives buffers, push constants, shared and global memory.
  void use_buffer_formats();
  // The text of every message, joined by newlines.
  std::string all_text() const;
  bool mentions(const std::string &part) const;
};

// Runs the header check and the module sections up to the function section, then calls
// inspect on the translator (which may end the translation by a fatal error). Returns false
// when the module was refused before or during inspect.
bool spv_with_sections(spv_run &run, const std::vector<uint32_t> &words, unsigned stage,
                       const std::function<void(vtn_translator *)> &inspect,
                       const char *entry = "main");

// The same, then translates the function section (the bodies of the referenced functions and
// the entry point) and calls inspect before the translation's clean-up passes would run.
bool spv_with_bodies(spv_run &run, const std::vector<uint32_t> &words, unsigned stage,
                     const std::function<void(vtn_translator *)> &inspect,
                     const char *entry = "main");

// The IR type name of the type value of an id (empty when the id holds no type).
std::string spv_ir_type_name(vtn_translator *b, uint32_t id);
// A scratch folder of its own under the build's test folder.
std::string spv_scratch_dir(const std::string &name);

// One ALU instruction or intrinsic of a shader, in the order of its blocks: the opcode or
// intrinsic name (intrinsics with a leading '@'), the float controls of an ALU instruction, the
// result's bit size and components (0 for none).
struct spv_insn_seen {
  std::string name;
  unsigned fp_math = 0;
  unsigned bit_size = 0;
  unsigned components = 0;
  uint8_t flags = 0; // the ALU instruction's wrap flags
  // An intrinsic's own component count.
  unsigned num_components = 0;
  // An intrinsic's named indices.
  std::map<std::string, int64_t> indices;
  // The named index (-1 when the intrinsic has none of that name).
  int64_t index(const std::string &kind) const
  {
    auto it = indices.find(kind);
    return it == indices.end() ? -1 : it->second;
  }
};
// The instructions of the entry function's body (every function's when all is set).
std::vector<spv_insn_seen> spv_list_insns(nir_shader_ir *shader, bool all = false);
// How many of them have the name.
unsigned spv_count(const std::vector<spv_insn_seen> &insns, const std::string &name);
// The instructions of a module text assembled with spirv-as and translated for the stage;
// empty (with the messages in run) when the text or the module is refused.
std::vector<spv_insn_seen> spv_translate_insns(spv_run &run, const std::string &text,
                                               unsigned stage = 5,
                                               const std::string &target = "spv1.5");

// The entry's instructions as its body was translated, before the clean-up passes remove
// unused results; `more` may look at the translator too. run.accepted tells whether the
// module came through.
std::vector<spv_insn_seen> spv_insns_as_translated(spv_run &run,
                                                   const std::vector<uint32_t> &words,
                                                   unsigned stage = 5,
                                                   const std::function<void(vtn_translator *)> &more = {});

// The scopes, semantics and modes of a barrier intrinsic.
struct spv_barrier_seen {
  int64_t exec, mem, sem, modes;
  bool operator==(const spv_barrier_seen &o) const
  {
    return exec == o.exec && mem == o.mem && sem == o.sem && modes == o.modes;
  }
};
std::ostream &operator<<(std::ostream &os, const spv_barrier_seen &b);
spv_barrier_seen spv_barrier_of(const spv_insn_seen &insn);
// The barriers among the instructions, in order.
std::vector<spv_barrier_seen> spv_barriers_of(const std::vector<spv_insn_seen> &insns);
