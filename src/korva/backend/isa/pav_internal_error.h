// Internal compiler errors: a state the back end was never meant to meet (an opcode no lowering
// removed, a malformed instruction list). Inside a compile entry the error ends that compile,
// which fails with the message as its error text, and the application goes on; outside one (a
// test driving a translation directly) the message goes to standard error and the process
// aborts.
#pragma once

#include <cstdarg>

struct pav_compiler;
struct pav_compile_request;

// Raises "internal compiler error: <format...>".
[[noreturn]] void pav_internal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void pav_internal_verror(const char *format, va_list args);

typedef const void *(*pav_compile_body)(const pav_compiler *compiler, pav_compile_request *request);

// Runs one compile; an internal error raised inside becomes the request's error text (allocated
// under its memory context) and the result is null.
const void *pav_compile_guarded(pav_compile_body body, const pav_compiler *compiler,
                                pav_compile_request *request);
