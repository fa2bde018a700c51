// Prints every row of the pixel-format description table, one tab-separated line each, for the
// independent checker (check_format_table.py): format, name, short name, block width, height,
// depth and bits, layout, flags, the four channel descriptors, the four swizzle selectors,
// colour space, subsampling and counterpart.
#include <cstdio>

#include "util/format/format_desc.h"

int main() {
  for (uint32_t f = 0; f < PIPE_FORMAT_COUNT; f++) {
    const util_pixel_format_desc *d = util_format_lookup_desc(static_cast<pipe_format>(f));
    std::printf("%u\t%s\t%s\t%u\t%u\t%u\t%u\t%u\t%u", d->format, d->name, d->short_name, d->block.width,
                d->block.height, d->block.depth, d->block.bits, static_cast<unsigned>(d->layout), d->flags);
    for (uint32_t ch : d->channel)
      std::printf("\t%u", ch);
    for (uint8_t s : d->swizzle)
      std::printf("\t%u", s);
    std::printf("\t%u\t%u\t%u\n", static_cast<unsigned>(d->colorspace), static_cast<unsigned>(d->subsampling),
                d->srgb_counterpart);
  }
  return 0;
}
