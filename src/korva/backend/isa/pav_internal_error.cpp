// Internal compiler errors: raised as an exception inside a guarded compile, an abort outside.
#include "korva/backend/isa/pav_internal_error.h"

#include <cstdio>
#include <cstdlib>

#include "korva/backend/pav_program_info.h"
#include "util/mem/memctx.h"

namespace {

// Guarded compiles running on this thread (a compile entry may call another).
thread_local unsigned guard_depth = 0;

struct raised_error {
  char text[512];
};

struct guard_scope {
  guard_scope() { guard_depth++; }
  ~guard_scope() { guard_depth--; }
};

} // namespace

void pav_internal_verror(const char *format, va_list args) {
  raised_error e;
  const int n = snprintf(e.text, sizeof(e.text), "internal compiler error: ");
  vsnprintf(e.text + n, sizeof(e.text) - size_t(n), format, args);
  if (guard_depth == 0) {
    fprintf(stderr, "%s\n", e.text);
    abort();
  }
  throw e;
}

void pav_internal_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  pav_internal_verror(format, args);
}

const void *pav_compile_guarded(pav_compile_body body, const pav_compiler *compiler,
                                pav_compile_request *request) {
  try {
    guard_scope scope;
    return body(compiler, request);
  } catch (const raised_error &e) {
    request->error_str = memctx_strdup(request->mem_ctx, e.text);
    return nullptr;
  }
}
