// Placeholder register-set builder of the vec4 register allocator: it builds and stores its set
// here once it exists. Until then the compiler carries no vec4 register set.
#include "korva/backend/pav_compiler.h"

void pav_vec4_ra_build_reg_set(pav_compiler *compiler) {
  compiler->vec4_reg_set = nullptr;
  compiler->vec4_reg_class_table = nullptr;
}
