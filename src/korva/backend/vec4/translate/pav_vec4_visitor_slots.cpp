// The visitor's virtual operations that the stage translation fills in. Until a translation
// exists for a slot, reaching it stops the compile with an internal error naming the slot; the
// geometry slots stay so for every other stage, which never calls them.
#include <cstdio>
#include <cstdlib>

#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace {

[[noreturn]] void unreachable_slot(const pav::vec4_visitor *v, const char *slot) {
  pav_internal_error("the %s vec4 visitor reached %s", glsl_stage_short_name(v->stage), slot);
}

} // namespace

namespace pav {

void vec4_visitor::gs_output_vertex(unsigned) { unreachable_slot(this, "gs_output_vertex"); }
void vec4_visitor::gs_finish_primitive(unsigned) { unreachable_slot(this, "gs_finish_primitive"); }

} // namespace pav
