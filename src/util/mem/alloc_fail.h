// The one way the utility layer reports running out of memory where a function has no result
// that could carry the failure: print "<what>: out of memory" to standard error and abort.
//
// Functions that return a pointer or a bool report exhaustion by null or false instead, and
// their callers check.
#pragma once

[[noreturn]] void util_alloc_abort(const char *what);
