#include "util/mem/alloc_fail.h"

#include <cstdio>
#include <cstdlib>

void util_alloc_abort(const char *what)
{
   fprintf(stderr, "%s: out of memory\n", what ? what : "allocation");
   fflush(stderr);
   abort();
}
