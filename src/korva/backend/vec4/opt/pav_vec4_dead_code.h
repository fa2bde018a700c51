// Dead-code elimination of the vec4 IR: per channel, from the live variables at each block's
// end backwards, write masks lose the channels nobody reads, results nobody reads become writes
// of the null register, and instructions left writing nothing are removed.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

bool pav_vec4_dead_code_eliminate(pav::vec4_visitor *v);
