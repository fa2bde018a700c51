// The back end fills the shader IR's per-stage compiler-options record.
#pragma once

#include "compiler/ir/nir.h"
