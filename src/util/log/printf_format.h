// Small printf helpers shared by the formatting allocators and the printf-format registry.
#pragma once

#include <cstdarg>

// Offset of the conversion character of the next conversion of format at or after start, or -1
// when there is none or format is null. Escaped percent signs ("%%") are skipped; flags, width,
// precision and length modifiers are passed over without being interpreted.
int util_printf_next_conversion(const char *format, int start);

// Number of characters format would produce with args (negative on an output error, as
// vsnprintf reports it). The list is consumed: callers that print afterwards measure a copy.
int util_vformat_length(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
