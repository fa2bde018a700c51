// The vec4 pass driver's pieces that the stage compiles and the tests reach: the listed
// optimisation loop with its bound, the push-constant budget, the scratch size and the
// optimizer dumps. pav_vec4_run_passes itself is declared with the visitor.
#pragma once

#include <cstdint>

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// One pass of a repeated list: its printed name and the pass.
struct pav_vec4_listed_pass {
  const char *name;
  bool (*run)(pav::vec4_visitor *v);
};

// Repeats the list, iterations numbered from *iteration + 1 and passes from 1, dumping after
// every pass that made progress, until an iteration changes nothing. Passes that undo each
// other would repeat forever: at the round limit of the back end's loops the loop stops, the
// performance log names the passes that still reported progress, and the result is false; the
// program is correct after every round, so the visitor is not failed and the compile goes on.
bool pav_vec4_repeat_pass_list(pav::vec4_visitor *v, const pav_vec4_listed_pass *passes,
                               unsigned count, int *iteration);
// push_reg_count from the parameters (at most 32 registers), then the four pushed ranges cut,
// in order, to what is left of the 32.
void pav_vec4_apply_push_budget(pav::vec4_visitor *v);
// Bytes of scratch per thread for regs registers: a power of two, at least 1024.
uint32_t pav_vec4_scratch_size(uint32_t regs);
// "<stage>-<name>-<iteration>-<pass number>-<pass>" (two digits each number), in mem_ctx. The
// shader's name is the application's: separators, ".." and a leading '.' become '_' so that the
// file stays in the dump folder; long names are kept whole.
char *pav_vec4_dump_file_name(void *mem_ctx, unsigned stage, const char *shader_name,
                              const char *pass_name, int iteration, int pass_num);
// With KORVA_DEBUG=optimizer, the program into that file in KORVA_SHADER_OPTIMIZER_PATH (the
// working directory by default); shaders the driver built itself are not dumped.
void pav_vec4_pass_dump(pav::vec4_visitor *v, const char *pass_name, int iteration, int pass_num);
