/*
 * Steps through a printf format conversion by conversion and measures the text that a format would
 * produce, without printing it.
 */
#include "util/log/printf_format.h"

#include <cstdio>
#include <cstring>

int util_printf_next_conversion(const char *format, int start)
{
   if (!format || start < 0)
      return -1;

   size_t len = strlen(format);
   size_t pos = (size_t)start;
   while (pos < len) {
      const char *pct = (const char *)memchr(format + pos, '%', len - pos);
      if (!pct)
         return -1;
      size_t at = (size_t)(pct - format);
      if (format[at + 1] == '%') {
         pos = at + 2;
         continue;
      }
      // Find the conversion character; a '%' met on the way starts a new conversion.
      size_t span = strcspn(format + at + 1, "cdieEfFgGaAosuxXp%");
      size_t conv = at + 1 + span;
      if (conv >= len)
         return -1;
      if (format[conv] == '%') {
         // In "%5%d" the search stops at offset 2, starts again there and returns 3.
         pos = conv;
         continue;
      }
      return (int)conv;
   }
   return -1;
}

int util_vformat_length(const char *format, va_list args)
{
   char byte;
   // The one byte holds just the terminator, yet the full length is counted.
   return vsnprintf(&byte, 1, format, args);
}
