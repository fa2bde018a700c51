// STAND-IN: the vec4 copy propagation, condition-modifier propagation, common-subexpression
// elimination and dead-code elimination are being written; until each lands here it reports no
// progress and changes nothing, so the pass driver and the compiles run without it. Remove each
// stand-in when its pass lands.
#include "korva/backend/vec4/pav_vec4_pass_driver.h"

bool pav_vec4_opt_copy_propagation(pav::vec4_visitor *, bool) { return false; }
bool pav_vec4_opt_cmod_propagation(pav::vec4_visitor *) { return false; }
bool pav_vec4_opt_cse(pav::vec4_visitor *) { return false; }
bool pav_vec4_dead_code_eliminate(pav::vec4_visitor *) { return false; }
