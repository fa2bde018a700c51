// The vec4 instruction scheduler: after register allocation, each block of a vec4 program is
// reordered by the back end's list scheduler to hide latency (no register-pressure tracking).
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// Schedules every block; the visitor's instruction analyses are dropped afterwards.
void pav_vec4_schedule(pav::vec4_visitor *v);
