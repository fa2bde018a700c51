// Lookup of the generated pixel-format description table.
#include "util/format/format_desc.h"

const util_pixel_format_desc *util_format_lookup_desc(pipe_format format) {
  return &util_format_desc_table[format];
}
