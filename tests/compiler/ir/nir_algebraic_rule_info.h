// What the generator says about each rule of a table, for the tests: the rule's text, where it
// stands in its rule file, the nodes of its patterns, its condition, the bit sizes at which it
// is checked and how its two sides are compared.
#pragma once

#include <cstdint>

struct nir_algebraic_rule_desc {
   const char *text;
   uint32_t line;
   uint16_t search;
   uint16_t replace;
   uint32_t condition;
   uint8_t bit_sizes; // bits 8, 16, 32, 64 (and 1) as their own values OR-ed
   const char *check; // "", "exact", "nsz", "real" or "interp"
   const char *family;
};

struct nir_algebraic_table_info {
   const char *name;
   const nir_algebraic_rule_desc *rules;
   uint32_t num_rules;
   uint32_t num_transforms; // distinct transform records
   uint32_t num_states;
   uint32_t num_nodes;
   uint32_t num_rows; // transition rows with entries
   uint32_t num_expr_conds;
   uint32_t num_var_conds;
};

extern const nir_algebraic_table_info nir_algebraic_info_main;
extern const nir_algebraic_table_info nir_algebraic_info_pre;
extern const nir_algebraic_table_info nir_algebraic_info_late;
extern const nir_algebraic_table_info nir_algebraic_info_final;
