// Prints every decision the conditional-modifier rules take from types and modifiers, one per
// line, for tools/backend/prove_cmod_rules.py to prove:
//   sat <cond> <type> <folds>
//   main <mov|cmp> <cond> <c_dst> <src0> <s_dst> <allowed>
//   add <cond> <finite_imm> <src> <s_dst> <allowed>
//   not <folds>
// Conditions and types by their printed names (z nz g ge l le; HF F DF W UW D UD).
#include <cstdio>

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/opt/pav_fs_cmod_propagation.h"

namespace {

struct named {
  unsigned value;
  const char *name;
};

const named conds[] = {{PAV_CONDITIONAL_Z, "z"},  {PAV_CONDITIONAL_NZ, "nz"},
                       {PAV_CONDITIONAL_G, "g"},  {PAV_CONDITIONAL_GE, "ge"},
                       {PAV_CONDITIONAL_L, "l"},  {PAV_CONDITIONAL_LE, "le"}};
const named types[] = {{PAV_TYPE_HF, "HF"}, {PAV_TYPE_F, "F"},   {PAV_TYPE_DF, "DF"},
                       {PAV_TYPE_W, "W"},   {PAV_TYPE_UW, "UW"}, {PAV_TYPE_D, "D"},
                       {PAV_TYPE_UD, "UD"}};
const named ops[] = {{PAV_OPCODE_MOV, "mov"}, {PAV_OPCODE_CMP, "cmp"}};

} // namespace

int main() {
  for (const named &c : conds)
    for (const named &t : types)
      std::printf("sat %s %s %d\n", c.name, t.name,
                  int(pav_cmod_saturated_producer_folds(c.value, t.value)));
  for (const named &op : ops)
    for (const named &c : conds)
      for (const named &cd : types)
        for (const named &s0 : types)
          for (const named &sd : types)
            std::printf("main %s %s %s %s %s %d\n", op.name, c.name, cd.name, s0.name, sd.name,
                        int(pav_cmod_main_rule_types_allow(op.value, c.value, cd.value, s0.value,
                                                           sd.value)));
  for (const named &c : conds)
    for (int finite = 0; finite < 2; finite++)
      for (const named &s : types)
        for (const named &sd : types)
          std::printf("add %s %d %s %s %d\n", c.name, finite, s.name, sd.name,
                      int(pav_cmod_add_rule_allows(c.value, finite, s.value, sd.value)));
  std::printf("not %d\n", int(pav_cmod_not_rule_folds()));
  return 0;
}
