// The printer: golden dumps of a corpus of small shaders, and the printing rules as cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_validate.h"
#include "nir_shader_corpus.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

#ifndef NIR_PRINT_GOLDEN_DIR
#error "NIR_PRINT_GOLDEN_DIR names the folder of the printer goldens"
#endif

namespace {

// Tests the shader printer in two ways: full dumps of the corpus shaders are compared with stored
// text files, and small hand-built shaders check single printing rules. The corpus test validates
// a shader first, then prints it to a stream and to a string and requires the same text from both.
// The fixture adds a builder placed in the entry block and a helper that prints one instruction;
// its tests mostly search the output for a fragment, so unrelated changes in a dump do not break
// them.
std::string print_to_string(nir_shader_ir *s)
{
   void *ctx = memctx_create(nullptr);
   // Copied into a std::string before the context is freed, so the result does not depend on its
   // lifetime.
   std::string out = nir_shader_print_to_string(s, ctx);
   memctx_free(ctx);
   return out;
}

// A file that cannot be opened yields an empty string, so a missing golden shows up as a text
// mismatch.
std::string read_file(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// Set NIR_PRINT_UPDATE_GOLDEN=1 to rewrite the goldens after a deliberate change.
TEST(NirPrintGolden, CorpusDumpsMatch)
{
   nir_compiler_options options = {};
   for (const nir_corpus_shader &c : nir_shader_corpus()) {
      SCOPED_TRACE(c.name);
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *s = c.build(ctx, &options);
      char *errors = nullptr;
      // The message is streamed only on failure, and errors may still be null then, hence the
      // fallback.
      EXPECT_EQ(nir_validate_shader(s, &errors), 0u) << (errors ? errors : "");
      if (errors)
         memctx_free(errors);
      char *buf = nullptr;
      size_t len = 0;
      FILE *f = open_memstream(&buf, &len);
      nir_shader_print_to_file(s, f);
      // buf and len are reliable only after the stream is flushed or closed, so this must come
      // before the string is built. The buffer belongs to the C library's malloc and is released
      // with free, unlike the memctx allocations.
      fclose(f);
      const std::string text(buf, len);
      free(buf);
      EXPECT_EQ(print_to_string(s), text);
      const std::string path = std::string(NIR_PRINT_GOLDEN_DIR) + "/" + c.name + ".txt";
      // Being set is enough, whatever the value. Validation and the comparison of both print paths
      // still run in this mode.
      if (getenv("NIR_PRINT_UPDATE_GOLDEN")) {
         std::ofstream(path) << text;
      } else {
         EXPECT_EQ(text, read_file(path));
      }
      memctx_free(ctx);
   }
}

class NirPrint : public NirTest {
 protected:
   void SetUp() override
   {
      // Must run first, because the builder position below depends on the function and entry block
      // it provides.
      NirTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }
   std::string one(nir_insn *insn)
   {
      char *buf = nullptr;
      size_t len = 0;
      FILE *f = open_memstream(&buf, &len);
      nir_print_one_instr(insn, f);
      fclose(f);
      std::string out(buf, len);
      free(buf);
      return out;
   }
   nir_build_ctx b;
};

TEST_F(NirPrint, ConstantsShowTheirInterpretations)
{
   // These constants have no uses, so nothing hints at a type and several readings are printed.
   // 0xfb shows both -5 and 251 because its sign bit is set. 0x4b189680 is 10000000.0, large
   // enough for exponent notation.
   struct const_case {
      uint64_t bits;
      unsigned size;
      const char *want;
   } cases[] = {
      {0x3f800000, 32, "(0x3f800000 = 1.000000 = 1065353216)"},
      {0, 32, "(0x00000000 = 0.000000)"},
      {0xfb, 8, "(0xfb = -5 = 251)"},
      {0x4b189680, 32, "(0x4b189680 = 1.000000e+07 = 1259902592)"},
      {1, 1, "(true)"},
   };
   for (const const_case &c : cases) {
      nir_value *v = nir_builder_imm_int(&b, c.bits, c.size);
      const std::string text = one(nir_value_producer(v));
      // "load_const " is 11 characters long. Taking the rest of the text makes the match exact to
      // the end.
      const std::string tail = text.substr(text.find("load_const ") + 11);
      EXPECT_EQ(tail, c.want) << text;
   }
   // Used only as a float: the float reading alone.
   nir_value *f = nir_builder_imm_int(&b, 0x3f800000, 32);
   nir_builder_alu_2src(&b, nir_op_fadd, f, f);
   std::string dump = print_to_string(shader);
   EXPECT_NE(dump.find("load_const (0x3f800000 = 1.000000)"), std::string::npos) << dump;
}

TEST_F(NirPrint, JumpsFloatControlsAndMissingTargets)
{
   nir_value *x = nir_builder_undef(&b, 1, 32);
   // Read from the builder when an instruction is built, so it has to be set before the fadd.
   b.fp_math_ctrl = 0x18;
   nir_value *s = nir_builder_alu_2src(&b, nir_op_fadd, x, x);
   EXPECT_NE(one(nir_value_producer(s)).find(" // no-contract"), std::string::npos);
   b.fp_math_ctrl = 0x3a;
   s = nir_builder_alu_2src(&b, nir_op_fadd, x, x);
   EXPECT_NE(one(nir_value_producer(s)).find(" // exact, preserve:inf"), std::string::npos);
   nir_jump_insn *g = nir_jump_alloc(shader, nir_jump_goto);
   // The jump has no target yet. The printer must cope with that and shows the largest 32-bit
   // number, 4294967295, as the block index.
   EXPECT_EQ(one(&g->insn), "goto b4294967295");
   // The jump was not inserted into a block, so the test releases it itself.
   nir_instr_free_storage(&g->insn);
}

TEST_F(NirPrint, NamesLocationsAndBlocks)
{
   // Creation order matters: the first "v" keeps its plain name, the second becomes "v#0", and the
   // nameless one takes the next number from the same counter, "#1".
   nir_variable *a = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_type(), "v");
   nir_variable *c = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_type(), "v");
   nir_variable *u = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_type(), nullptr);
   nir_variable *l = nir_impl_make_local_var(impl, glsl_uint_type(), "local");
   nir_variable *hi = nir_shader_make_variable(shader, nir_var_shader_in, glsl_float_type(), "hi");
   hi->data.location = 200;
   a->data.location = 1234;
   (void)c;
   (void)u;
   (void)l;
   const std::string dump = print_to_string(shader);
   EXPECT_NE(dump.find("uint v (1234, 0, 0)\n"), std::string::npos) << dump;
   EXPECT_NE(dump.find("uint v#0 ("), std::string::npos) << dump;
   EXPECT_NE(dump.find("uint #1 ("), std::string::npos) << dump;
   // The input at location 200 must not appear in the dump under its name.
   EXPECT_EQ(dump.find(" hi"), std::string::npos) << dump;
   EXPECT_NE(dump.find("    decl_var  INTERP_MODE_NONE none uint local\n"), std::string::npos)
      << dump;
   EXPECT_NE(dump.find("block b0:  // preds:, succs: b1\n"), std::string::npos) << dump;
}

TEST(NirPrintModes, ModeNames)
{
   EXPECT_STREQ(nir_var_mode_name(nir_var_mem_ssbo, false), "ssbo");
   // The second argument decides whether function_temp is spelled out or left empty.
   EXPECT_STREQ(nir_var_mode_name(nir_var_function_temp, false), "");
   EXPECT_STREQ(nir_var_mode_name(nir_var_function_temp, true), "function_temp");
   // Shared and global together have a name of their own; the other combination tried here, and an
   // empty mask, give an empty string, not null.
   EXPECT_STREQ(nir_var_mode_name(nir_var_mem_shared | nir_var_mem_global, false), "generic");
   EXPECT_STREQ(nir_var_mode_name(nir_var_mem_ssbo | nir_var_uniform, false), "");
   EXPECT_STREQ(nir_var_mode_name(0, false), "");
}

} // namespace
