/*
 * Drives the SPIR-V front end for tests: external tools turn text into module words, the words go
 * through the translator, and the outcome comes back as messages, printed IR or plain lists of
 * instructions. The tool helpers exchange data through temporary files and report failure as an
 * empty vector or false. A translation takes one of two paths: spirv_to_nir for a finished shader,
 * or a translator driven step by step, which a callback inspects while it is alive. Both clear the
 * run's messages first and fill them through the debug callback, which finds the run by the
 * pointer its constructor stored.
 */
#include "spirv_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_print.h"
#include "util/mem/memctx.h"

namespace {

void collect(void *data, uint32_t level, uint32_t offset, const char *text)
{
  // The text is copied into the message, so it stays readable after the translator has released
  // its own string.
  static_cast<spv_run *>(data)->messages.push_back({level, offset, text});
}

// The process id keeps test processes that run side by side apart, the counter keeps the files of
// one process apart. Only a name is made here; the file appears when somebody writes to it.
std::string temp_file(const char *suffix)
{
  static int counter;
  const char *dir = getenv("TEST_TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/spv_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + suffix;
}

// The words of a file made by a command that exited with 0, else none; both files go.
std::vector<uint32_t> run_and_read(const std::string &cmd, const std::string &src,
                                   const std::string &bin)
{
  std::vector<uint32_t> words;
  if (system(cmd.c_str()) == 0) {
    std::ifstream in(bin, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole words only: a file of 10 bytes gives 2 words and its last 2 bytes are dropped.
    words.resize(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
  }
  // Reached on failure too. Removing a file the command never wrote just returns false, so a
  // refused text needs no special case.
  std::filesystem::remove(src);
  std::filesystem::remove(bin);
  return words;
}

} // namespace

std::vector<uint32_t> spv_assemble(const std::string &text, const std::string &target)
{
  const std::string src = temp_file(".spvasm"), bin = temp_file(".spv");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(src) << text;
  const std::string cmd = "spirv-as --preserve-numeric-ids --target-env " + target + " " + src +
                          " -o " + bin + " 2>/dev/null";
  return run_and_read(cmd, src, bin);
}

std::vector<uint32_t> spv_write(const std::string &text, const std::string &version)
{
  const std::string src = temp_file(".spvasm"), bin = temp_file(".spv");
  std::ofstream(src) << text;
  const std::string cmd = "python3 " ZORN_SPIRV_TEST_DIR "/spirv_writer.py --grammar " ZORN_SPIRV_GRAMMAR
                          " --version " + version + " " + src + " " + bin;
  return run_and_read(cmd, src, bin);
}

// Steps from instruction to instruction by the word count in the upper half of each first word.
// The first word itself is never compared, but literals are: with from 32, an OpTypeInt of words
// 0x00040015, 7, 32, 0 has its width replaced as well, so from should be a number the module uses
// for nothing else.
std::vector<uint32_t> spv_patch_ids(std::vector<uint32_t> words, uint32_t from, uint32_t to,
                                    uint32_t bound)
{
  // The first five words are the module header; instructions start at index 5.
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16;
    for (size_t k = i + 1; k < i + n && k < words.size(); k++) {
      if (words[k] == from)
        words[k] = to;
    }
    // A word count of 0 advances by one word, otherwise the loop would never end.
    i += n ? n : 1;
  }
  if (bound && words.size() > 3)
    words[3] = bound;
  return words;
}

void spv_write_words(const std::string &path, const std::vector<uint32_t> &words, size_t bytes)
{
  // The smaller of the two sizes is written, so the default SIZE_MAX means all words. A limit may
  // fall inside a word: 3 words with bytes 10 give two and a half words.
  std::ofstream(path, std::ios::binary)
    .write(reinterpret_cast<const char *>(words.data()),
           (std::streamsize)std::min(bytes, words.size() * 4));
}

bool spv_validate(const std::vector<uint32_t> &words, const std::string &target)
{
  const std::string bin = temp_file(".spv");
  spv_write_words(bin, words);
  const std::string cmd = "spirv-val --target-env " + target + " " + bin + " >/dev/null 2>&1";
  // Only the exit status matters, so the tool's output is discarded.
  const bool ok = system(cmd.c_str()) == 0;
  std::filesystem::remove(bin);
  return ok;
}

// The callback data is the address of this object. Messages therefore go to this very run, and a
// copy of it would still report to the one it was copied from.
spv_run::spv_run()
{
  options.temp_addr_format = nir_addr_format_logical;
  options.debug_callback = collect;
  options.debug_callback_data = this;
}

spv_run &spv_run::translate(const std::vector<uint32_t> &words, unsigned stage, const char *entry)
{
  // The shader is of interest only for whether it exists, which translate_shader has already noted
  // in accepted. Returning the run lets a test chain its checks.
  memctx_free(translate_shader(words, stage, entry));
  return *this;
}

nir_shader_ir *spv_run::translate_shader(const std::vector<uint32_t> &words, unsigned stage,
                                         const char *entry)
{
  // A run can be used again: only the messages of the latest translation remain, while the options
  // carry over.
  messages.clear();
  // Static because the shader may refer to its compiler options for as long as it lives, which is
  // beyond this call.
  static const nir_compiler_options defaults = {};
  nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), spec_list, stage,
                                       entry, &options, nir_options ? nir_options : &defaults);
  accepted = shader != nullptr;
  return shader;
}

// Changes the options in place, so it has an effect only on translations started afterwards.
void spv_run::use_buffer_formats()
{
  vtn_options_use_plain_formats(&options);
}

std::vector<uint32_t> spv_compile_glsl(const std::string &source, const std::string &stage,
                                       const std::string &target)
{
  // glslangValidator picks the shader stage from the file extension, so the stage name becomes the
  // suffix, as in ".comp".
  const std::string src = temp_file(("." + stage).c_str()), bin = temp_file(".spv");
  std::ofstream(src) << source;
  const std::string cmd = "glslangValidator -V --target-env " + target + " -o " + bin + " " +
                          src + " >/dev/null 2>&1";
  return run_and_read(cmd, src, bin);
}

std::string spv_print_shader(nir_shader_ir *shader)
{
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  nir_shader_print_to_file(shader, f);
  // Closing the stream brings buf and size up to date, so the text may be read only after this.
  // The buffer comes from malloc and belongs to the caller, hence the free below.
  fclose(f);
  std::string text(buf, size);
  free(buf);
  return text;
}

std::string spv_run::all_text() const
{
  std::string all;
  for (const spv_message &m : messages)
    all += m.text + "\n";
  return all;
}

bool spv_run::mentions(const std::string &part) const
{
  return all_text().find(part) != std::string::npos;
}

namespace {

bool with_translator(spv_run &run, const std::vector<uint32_t> &words, unsigned stage,
                     const std::function<void(vtn_translator *)> &inspect, const char *entry,
                     bool bodies)
{
  run.messages.clear();
  vtn_debug_flags_init_once();
  vtn_translator *b =
    vtn_create_translator(words.data(), (uint32_t)words.size(), stage, entry, &run.options);
  if (!b)
    return false;
  static nir_compiler_options nir_options = {};
  // A fatal error in the translator jumps back here with a nonzero value. The jump target must be
  // set before the first step that can fail, and it also covers errors raised inside inspect.
  if (setjmp(b->jmp)) {
    memctx_free(b);
    return false;
  }
  vtn_create_shader(b, &nir_options);
  // The returned position is where the function section starts, and the bodies are translated from
  // there.
  const uint32_t *functions = vtn_parse_module_sections(b, run.spec_list);
  if (bodies)
    vtn_translate_bodies(b, functions);
  inspect(b);
  memctx_free(b);
  return true;
}

} // namespace

bool spv_with_sections(spv_run &run, const std::vector<uint32_t> &words, unsigned stage,
                       const std::function<void(vtn_translator *)> &inspect,
                       const char *entry)
{
  return with_translator(run, words, stage, inspect, entry, false);
}

bool spv_with_bodies(spv_run &run, const std::vector<uint32_t> &words, unsigned stage,
                     const std::function<void(vtn_translator *)> &inspect, const char *entry)
{
  return with_translator(run, words, stage, inspect, entry, true);
}

std::string spv_ir_type_name(vtn_translator *b, uint32_t id)
{
  // The order of the tests matters: the bound guards the array access, and the value kind must be
  // a type before its type pointer is read. A type may also have no IR type, which gives the empty
  // name.
  if (id >= b->value_id_bound || b->values[id].value_type != vtn_value_type_type ||
      !b->values[id].type->type)
    return "";
  return glsl_type_name(b->values[id].type->type);
}

std::string spv_scratch_dir(const std::string &name)
{
  const char *dir = getenv("TEST_TMPDIR");
  const std::string path = std::string(dir ? dir : "/tmp") + "/" + name + "_" +
                           std::to_string(getpid());
  // Starts empty even when an earlier process with the same id left files behind. Two calls with
  // the same name in one process share the folder, and the second one wipes it.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

std::vector<spv_insn_seen> spv_list_insns(nir_shader_ir *shader, bool all)
{
  std::vector<spv_insn_seen> out;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *fn = nir_link_owner<nir_func_record>(l);
    // Functions without a body have no blocks to walk.
    if (!fn->impl || (!all && !fn->is_entrypoint))
      continue;
    for (nir_bblock *bl = nir_impl_entry_block(fn->impl); bl; bl = nir_block_walk_next(bl)) {
      for (nir_seq_link *il = nir_seq_list_first(&bl->instrs); il; il = nir_seq_link_next(il)) {
        nir_insn *insn = nir_link_owner<nir_insn>(il);
        spv_insn_seen seen;
        if (insn->kind == nir_insn_alu) {
          nir_alu_insn *alu = nir_insn_as_alu(insn);
          seen.name = nir_alu_op_table[alu->op].name;
          seen.fp_math = nir_alu_fp_math_ctrl(alu);
          seen.bit_size = alu->def.bit_size;
          seen.components = alu->def.num_components;
          // Only the two wrap flags are kept, so other flag bits cannot disturb a comparison.
          seen.flags = alu->flags & (NIR_ALU_NO_SIGNED_WRAP | NIR_ALU_NO_UNSIGNED_WRAP);
        } else if (insn->kind == nir_insn_intrinsic) {
          nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
          seen.name = std::string("@") + nir_intrinsic_table[in->intrinsic].name;
          const nir_intrinsic_info &info = nir_intrinsic_table[in->intrinsic];
          seen.num_components = in->num_components;
          for (unsigned k = 0; k < NIR_INTRINSIC_INDEX_KIND_COUNT; k++) {
            // The map holds the position plus one, with 0 for an index the intrinsic lacks: a map
            // value of 2 reads const_index[1].
            if (info.index_map[k])
              seen.indices[nir_intrinsic_index_kind_names[k]] = in->const_index[info.index_map[k] - 1];
          }
          if (nir_intrinsic_table[in->intrinsic].has_dest) {
            seen.bit_size = in->def.bit_size;
            seen.components = in->def.num_components;
          }
        } else {
          // Other kinds, texture instructions among them, are left out of the list.
          continue;
        }
        out.push_back(seen);
      }
    }
  }
  return out;
}

unsigned spv_count(const std::vector<spv_insn_seen> &insns, const std::string &name)
{
  unsigned n = 0;
  for (const spv_insn_seen &s : insns)
    n += s.name == name;
  return n;
}

std::vector<spv_insn_seen> spv_translate_insns(spv_run &run, const std::string &text,
                                               unsigned stage, const std::string &target)
{
  const std::vector<uint32_t> words = spv_assemble(text, target);
  EXPECT_FALSE(words.empty()) << text;
  // EXPECT_FALSE only records the failure and goes on, so the function has to leave by itself.
  if (words.empty())
    return {};
  nir_shader_ir *shader = run.translate_shader(words, stage);
  if (!shader)
    return {};
  std::vector<spv_insn_seen> out = spv_list_insns(shader, true);
  memctx_free(shader);
  return out;
}

std::vector<spv_insn_seen> spv_insns_as_translated(spv_run &run,
                                                   const std::vector<uint32_t> &words,
                                                   unsigned stage,
                                                   const std::function<void(vtn_translator *)> &more)
{
  std::vector<spv_insn_seen> insns;
  run.accepted = spv_with_bodies(run, words, stage, [&](vtn_translator *b) {
    // The list is taken before more runs, so whatever more changes in the shader does not show in
    // it.
    insns = spv_list_insns(b->shader);
    if (more)
      more(b);
  });
  return insns;
}

std::ostream &operator<<(std::ostream &os, const spv_barrier_seen &b)
{
  // std::hex stays set on a stream, so it is switched back to decimal for whatever is printed
  // next.
  return os << "{exec " << b.exec << ", mem " << b.mem << ", sem " << b.sem << ", modes 0x"
            << std::hex << b.modes << std::dec << "}";
}

spv_barrier_seen spv_barrier_of(const spv_insn_seen &insn)
{
  // An index the instruction lacks comes back as -1.
  return {insn.index("execution_scope"), insn.index("memory_scope"),
          insn.index("memory_semantics"), insn.index("memory_modes")};
}

std::vector<spv_barrier_seen> spv_barriers_of(const std::vector<spv_insn_seen> &insns)
{
  std::vector<spv_barrier_seen> out;
  for (const spv_insn_seen &s : insns)
    if (s.name == "@barrier")
      out.push_back(spv_barrier_of(s));
  return out;
}

std::vector<uint32_t> spv_drop_last_word(std::vector<uint32_t> words, uint32_t opcode)
{
  // A word count of 0 ends the walk, since there would be no way to find the next instruction.
  for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16) {
    if ((words[i] & 0xffff) != opcode)
      continue;
    const uint32_t n = words[i] >> 16;
    // Later words move down by one and the count shrinks with them, so the following instructions
    // are still found. For example 0x00040015 with three operands becomes 0x00030015 with two.
    words.erase(words.begin() + (long)(i + n - 1));
    words[i] = (n - 1) << 16 | opcode;
    break;
  }
  return words;
}
