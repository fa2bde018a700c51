#include "late_loop_test_util.h"

#include "compiler/ir/nir_print.h"
#include "nir_random_program.h"
#include "util/mem/memctx.h"

std::string late_loop_print(nir_shader_ir *shader)
{
   char *text = nir_shader_print_to_string(shader, nullptr);
   std::string out = text ? text : "";
   memctx_free(text);
   return out;
}

std::string late_loop_random_check(const std::function<bool(nir_shader_ir *)> &pass,
                                   unsigned programs, uint64_t seed, unsigned *changed,
                                   const nir_compiler_options *options)
{
   const nir_compiler_options defaults = {};
   if (!options)
      options = &defaults;
   const interp_config config = nir_random_program_config();
   *changed = 0;
   for (unsigned p = 0; p < programs; p++) {
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *shader = nir_random_program_build(ctx, options, seed + p, {});
      bool progress = false;
      std::string before, after;
      const interp_differential d = interp_check_transform(
         shader, ctx,
         [&](nir_shader_ir *s) {
            before = late_loop_print(s);
            progress = pass(s);
            after = late_loop_print(s);
         },
         config, 3, (seed + p) * 7919);
      memctx_free(ctx);
      const std::string where = " (program " + std::to_string(seed + p) + ")";
      if (!d.difference.empty() || !d.validation.empty())
         return d.difference + d.validation + where + "\nbefore:\n" + before + "\nafter:\n" + after;
      if (progress != (before != after))
         return (progress ? "progress without a change" : "a change without progress") + where +
                "\n" + before + "\n" + after;
      *changed += progress;
   }
   return "";
}

int LateLoopTest::position(nir_value *v)
{
   int n = 0;
   for (nir_insn *i = nir_block_first_insn(block_of(v)); i; i = nir_insn_next(i), n++)
      if (i == nir_value_producer(v))
         return n;
   return -1;
}
