// Classification of a format by its first non-void channel.
#include "util/format/format_desc.h"

namespace {

// The first channel descriptor whose type is not void, or 0 (a void descriptor) when all are.
uint32_t first_live_channel(const util_pixel_format_desc *desc) {
  for (uint32_t ch : desc->channel)
    if (util_format_channel_type(ch) != UTIL_FORMAT_TYPE_VOID)
      return ch;
  return 0;
}

}  // namespace

bool util_format_desc_is_float(pipe_format format) {
  return util_format_channel_type(first_live_channel(util_format_lookup_desc(format))) == UTIL_FORMAT_TYPE_FLOAT;
}

bool util_format_desc_is_pure_int(pipe_format format) {
  const util_pixel_format_desc *desc = util_format_lookup_desc(format);
  if (desc->colorspace == UTIL_FORMAT_COLORSPACE_ZS)
    return desc->swizzle[0] == UTIL_FORMAT_SWIZZLE_NONE;
  return util_format_channel_pure_integer(first_live_channel(desc));
}

bool util_format_desc_is_pure_sint(pipe_format format) {
  uint32_t ch = first_live_channel(util_format_lookup_desc(format));
  return util_format_channel_type(ch) == UTIL_FORMAT_TYPE_SIGNED && util_format_channel_pure_integer(ch);
}

bool util_format_desc_is_pure_uint(pipe_format format) {
  uint32_t ch = first_live_channel(util_format_lookup_desc(format));
  return util_format_channel_type(ch) == UTIL_FORMAT_TYPE_UNSIGNED && util_format_channel_pure_integer(ch);
}
