// Group printing: an instance as the decoder's standard dump, one line per dword and one per
// field with its name and value, descending into struct fields.
#include "korva/decode/korva_decode.h"

namespace {

// Only fields lying wholly in the first dword can match, since the comparison is made on a 32-bit
// mask. A field from bit 16 to bit 23 has width 8 and gives the mask 0x00ff0000.
bool overlaps_opcode(const korva_field *f, const korva_group *g)
{
   if (f->start > 31 || f->end > 31)
      return false;
   const uint32_t width = (uint32_t)(f->end - f->start + 1);
   // A field filling the dword needs its own case, because shifting a 32-bit value by 32 is
   // undefined in C++.
   const uint32_t mask = (width >= 32 ? ~0u : (1u << width) - 1) << f->start;
   return (mask & g->opcode_mask) != 0;
}

} // namespace

void korva_print_group_bounded(FILE *fp, korva_group *group, uint64_t offset, const uint32_t *p,
                               const uint32_t *end, int p_bit, bool color,
                               const char *field_prefix, const char *dword_prefix)
{
   // A null group prints nothing.
   if (!group)
      return;
   korva_field_iter it;
   korva_field_iter_init(&it, group, p, p_bit, color);
   if (end)
      korva_field_iter_limit(&it, end);
   int last_dword = -1;
   while (korva_field_iter_next(&it)) {
      // The dword is taken from the field's last bit, so a wide field has all its dwords printed
      // before its own line. With last_dword 0 and end_bit 95, d is 2 and dwords 1 and 2 are
      // printed.
      const int d = it.end_bit / 32;
      if (d != last_dword) {
         for (int i = last_dword + 1; i <= d; i++) {
            // Dwords past the data known are not read (a wide field's high half).
            if (it.p_end && p + i >= it.p_end)
               break;
            fprintf(fp, "%s0x%08llx:  0x%08x : Dword %d\n", dword_prefix,
                    (unsigned long long)(offset + 4ull * (uint64_t)i), p[i], i);
         }
         last_dword = d;
      }
      if (overlaps_opcode(it.field, it.group))
         continue;
      fprintf(fp, "%s%s: %s\n", field_prefix, it.name, it.value);
      if (it.struct_desc) {
         const int sd = it.start_bit / 32;
         // The nested group restarts its numbering at the dword holding the struct. A struct at
         // bit 40 gives sd 1 and starting bit 8, and the same end pointer still bounds it.
         korva_print_group_bounded(fp, it.struct_desc, offset + 4ull * (uint64_t)sd, p + sd,
                                   it.p_end, it.start_bit % 32, color, "    ", "");
      }
   }
}

void korva_print_group_prefixed(FILE *fp, korva_group *group, uint64_t offset, const uint32_t *p,
                                int p_bit, bool color, const char *field_prefix,
                                const char *dword_prefix)
{
   korva_print_group_bounded(fp, group, offset, p, nullptr, p_bit, color, field_prefix, dword_prefix);
}

void korva_print_group(FILE *fp, korva_group *group, uint64_t offset, const uint32_t *p, int p_bit,
                       bool color)
{
   korva_print_group_prefixed(fp, group, offset, p, p_bit, color, "    ", "");
}
