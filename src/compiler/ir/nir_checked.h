// The IR's node constructors return null when their memory context runs out. Code that builds IR
// where no failure can be reported (cloning, construction, SSA repair) stops the process there
// rather than go on with a null node.
#pragma once

#include <cstdlib>

template <typename T>
T *nir_checked(T *p)
{
   if (!p)
      abort();
   return p;
}
