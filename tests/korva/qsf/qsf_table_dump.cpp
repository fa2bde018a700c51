// Prints the format tables as the library holds them, one tab-separated line per row, for the
// independent checker (check_qsf_tables.py):
//   layout <code> <name or -> <bpb> <block w> <h> <d> {<type> <start> <bits>} x7 <uniform> <space> <txc>
//   caps <code> <exists> <13 thresholds>
//   map <pixel format> <short name> <surface format>
#include <cstdio>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"
#include "util/format/format_desc.h"

int main() {
  for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++) {
    const qsf_format_layout *l = qsf_format_get_layout(f);
    std::printf("layout\t%u\t%s\t%u\t%u\t%u\t%u", f, qsf_format_is_known(f) ? qsf_format_get_name(f) : "-", l->bpb,
                l->block_w, l->block_h, l->block_d);
    for (const qsf_channel_layout &c : l->channels)
      std::printf("\t%u\t%u\t%u", c.type, c.start_bit, c.bits);
    std::printf("\t%u\t%u\t%u\n", l->uniform_type, l->colorspace, l->txc);
  }
  for (uint32_t f = 0; f < QSF_FORMAT_CAPS_ROWS; f++) {
    std::printf("caps\t%u\t%u", f, qsf_format_caps[f].exists);
    for (uint16_t t : qsf_format_caps[f].threshold)
      std::printf("\t%u", t);
    std::printf("\n");
  }
  for (uint32_t p = 0; p < PIPE_FORMAT_COUNT; p++)
    std::printf("map\t%u\t%s\t%u\n", p, util_format_lookup_desc(static_cast<pipe_format>(p))->short_name,
                qsf_format_from_util_format(p));
  return 0;
}
