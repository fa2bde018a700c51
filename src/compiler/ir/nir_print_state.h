// The state of one print call, shared by the shader-level and the instruction-level printer.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "compiler/ir/nir.h"

struct nir_print_state {
   FILE *fp = nullptr;
   nir_shader_ir *shader = nullptr;
   const char *def_prefix = "%";
   // Unique names of variables and types; absent when printing one instruction.
   std::unordered_map<const void *, std::string> *names = nullptr;
   std::unordered_set<std::string> *used_names = nullptr;
   unsigned name_counter = 0;
   const uint32_t *float_bits = nullptr;
   const uint32_t *int_bits = nullptr;
   unsigned max_value_index = 0;
   unsigned result_column = 0;
   bool print_divergence = false;
   nir_bblock **preds = nullptr;
   unsigned num_preds = 0;
   nir_debug_prefix last_debug = {};
};

void nir_print_instr_text(nir_print_state *st, nir_insn *insn, unsigned depth);
void nir_print_debug_line(nir_print_state *st, nir_insn *insn, unsigned depth);
const char *nir_print_unique_name(nir_print_state *st, const void *object, const char *own,
                                  const char *fallback);
const char *nir_print_type_name(nir_print_state *st, const glsl_type *type);
// The name of an I/O location for the state's shader stage and a variable mode.
std::string nir_print_location_name(const nir_print_state *st, int32_t location, uint32_t mode);
void nir_print_indent(nir_print_state *st, unsigned depth);
unsigned nir_print_digits(unsigned v);
const char *nir_print_image_format_name(uint32_t format);
