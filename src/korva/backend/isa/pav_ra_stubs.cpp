// Placeholder register-set builders: the scalar and vec4 register allocators build and store
// their sets here once they exist. Until then the compiler carries no register sets.
#include "korva/backend/pav_compiler.h"

void pav_fs_ra_build_reg_sets(pav_compiler *compiler) {
  for (void *&set : compiler->scalar_reg_sets)
    set = nullptr;
}

void pav_vec4_ra_build_reg_set(pav_compiler *compiler) {
  compiler->vec4_reg_set = nullptr;
  compiler->vec4_reg_class_table = nullptr;
}
