// The IR's node constructors return null when their memory context runs out. Code that builds IR
// where no failure can be returned (cloning, construction, SSA repair) reports it through
// util_alloc_abort: inside a compile that can report running out of memory the compile ends with
// that result, elsewhere the process stops rather than go on with a null node.
#pragma once

#include "util/mem/alloc_fail.h"

template <typename T>
T *nir_checked(T *p)
{
   if (!p)
      util_alloc_abort("shader IR");
   return p;
}
