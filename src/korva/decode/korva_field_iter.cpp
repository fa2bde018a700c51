// Field iteration over one instance of a described group.
#include "korva/decode/korva_field_iter.h"

#include <stdio.h>
#include <string.h>

namespace {

// Makes f the current field and, if it stands for a nested group, goes down to that group's first
// field. Outer levels keep their own entry in fields, which is where advance resumes after leaving
// the group.
void iter_enter(korva_field_iter *it, korva_field *f)
{
   it->field = f;
   it->fields[it->level] = f;
   while (f && f->group && f->group->fields && it->level + 1 < KORVA_FIELD_ITER_LEVELS) {
      it->level++;
      it->groups[it->level] = f->group;
      it->group_iter[it->level] = 0;
      it->group = f->group;
      f = f->group->fields;
      it->field = f;
      it->fields[it->level] = f;
   }
   // Sums the position of the current element over the nested levels. With group_offset 32,
   // group_size 64 and element 2 the base is 160, so a field starting at bit 5 lands on bit 165,
   // which is bit 5 of dword 5.
   int32_t base = 0;
   for (int l = 1; l <= it->level; l++)
      base += (int32_t)(it->groups[l]->group_offset + it->groups[l]->group_size * (uint32_t)it->group_iter[l]);
   if (it->field) {
      it->start_bit = base + it->field->start;
      it->end_bit = base + it->field->end;
   }
   // Cleared on each move so that a description found for an earlier struct field does not stay
   // attached to this one.
   it->struct_desc = nullptr;
}

// Whether the nested group of the current level has another element after the current one.
bool has_next_element(const korva_field_iter *it)
{
   // Element 0 is entered without this check; for a variable group lying wholly past the end,
   // decode stops the iteration instead.
   const korva_group *g = it->groups[it->level];
   if (g->variable) {
      int64_t base = 0;
      for (int l = 1; l <= it->level; l++)
         base += it->groups[l]->group_offset + (int64_t)it->groups[l]->group_size * it->group_iter[l];
      // The element after this one starts group_size bits later; it exists while it starts
      // inside the instance (as long as its header says, and no further than the data known).
      const int64_t next = base + g->group_size;
      // For a 5-dword instance (160 bits) with offset 32 and size 64, element 1 starts at 96 and
      // exists, while element 2 would start at 160 and does not. Known data shorter than the
      // header's length wins, and a size of 0 is refused because it would repeat forever.
      int len = korva_group_length(it->groups[0], it->p);
      if (it->p_end && (len < 0 || it->p + len > it->p_end))
         len = (int)(it->p_end - it->p);
      return g->group_size > 0 && len >= 0 && next < 32 * len;
   }
   return (uint32_t)it->group_iter[it->level] + 1 < g->group_count;
}

// A field that stands for a group which cannot be entered (empty, or nested deeper than the
// iterator follows) has no bits of its own and is passed over.
bool plain(const korva_field_iter *it)
{
   return it->field && !it->field->group;
}

// Moves to the next field that has bits of its own, trying the next sibling, then the next element
// of the group, then the level above. Fields A, a group of B and C with two elements, and D are
// visited as A, B, C, B, C, D.
bool advance(korva_field_iter *it)
{
   // A null field marks an iterator that has not started yet, as left by korva_field_iter_init.
   if (!it->field) {
      if (it->level != 0 || !it->groups[0]->fields)
         return false;
      iter_enter(it, it->groups[0]->fields);
      if (plain(it))
         return true;
   }
   for (;;) {
      korva_field *cur = it->fields[it->level];
      if (cur && cur->next) {
         iter_enter(it, cur->next);
         if (plain(it))
            return true;
         continue;
      }
      if (it->level == 0)
         return false;
      if (has_next_element(it)) {
         it->group_iter[it->level]++;
         iter_enter(it, it->groups[it->level]->fields);
         if (plain(it))
            return true;
         continue;
      }
      // The restored field is the one that stands for the finished group, so the next round goes
      // on with its sibling.
      it->level--;
      it->group = it->groups[it->level];
      it->field = it->fields[it->level];
   }
}

void append(char *buf, size_t cap, const char *fmt, const char *arg)
{
   size_t len = strlen(buf);
   if (len + 1 < cap)
      snprintf(buf + len, cap - len, fmt, arg);
}

// Adds the name of the first value equal to raw_value, which must be set beforehand. Without a
// match the bare number stays.
void lookup_value(korva_field_iter *it, korva_value **values, int n)
{
   for (int i = 0; i < n; i++) {
      if (values[i]->value == it->raw_value) {
         append(it->value, sizeof(it->value), " (%s)", values[i]->name);
         return;
      }
   }
}

uint32_t load_dword(const uint32_t *p)
{
   uint32_t v;
   memcpy(&v, p, sizeof(v));
   return v;
}

bool decode(korva_field_iter *it)
{
   korva_field *f = it->field;
   snprintf(it->name, sizeof(it->name), "%s", f->name ? f->name : "");
   const uint32_t *first = it->p + it->start_bit / 32;
   // Returning false here ends the iteration for callers that stop at the first false, so fields
   // described after this one are not visited.
   if (it->p_end && first >= it->p_end)
      return false;
   const int s = (it->start_bit + it->p_bit) % 32;
   const int width = f->end - f->start + 1;
   if (width <= 0)
      return false;
   // The dwords are read byte-wise: a pointer the batch gives need not be 4-byte aligned.
   uint64_t q = load_dword(first);
   if (f->end - f->start > 32)
      q |= (uint64_t)(it->p_end && first + 1 >= it->p_end ? 0 : load_dword(first + 1)) << 32;
   uint64_t v = q >> s;
   // Shifting by 64 is undefined, so a full-width value skips the mask. A width of 5 gives the
   // mask 31.
   if (width < 64)
      v &= (1ull << width) - 1;
   it->raw_value = v;
   it->value[0] = 0;
   switch (f->type.kind) {
   case KORVA_FIELD_NONE:
   case KORVA_FIELD_INT:
      snprintf(it->value, sizeof(it->value), "%lld", (long long)v);
      lookup_value(it, f->values, f->n_values);
      break;
   case KORVA_FIELD_UINT:
   case KORVA_FIELD_MBZ:
      snprintf(it->value, sizeof(it->value), "%llu", (unsigned long long)v);
      lookup_value(it, f->values, f->n_values);
      break;
   // Code that compares the text with "true" must initialise the iterator without colours.
   case KORVA_FIELD_BOOL:
      snprintf(it->value, sizeof(it->value), "%s",
               v == 0 ? "false" : it->print_colors ? "\033[0;35mtrue\033[0m" : "true");
      break;
   case KORVA_FIELD_FLOAT: {
      uint32_t u = (uint32_t)v;
      float fl;
      memcpy(&fl, &u, sizeof(fl));
      snprintf(it->value, sizeof(it->value), "%f", (double)fl);
      break;
   }
   case KORVA_FIELD_ADDRESS:
   case KORVA_FIELD_OFFSET:
      // Puts the bits back at their position in the dword, so the result is a usable address and
      // not the bare field. A field starting at bit 12 that holds 0x12 gives 0x12000.
      it->raw_value = v << s;
      snprintf(it->value, sizeof(it->value), "0x%08llx", (unsigned long long)it->raw_value);
      break;
   case KORVA_FIELD_STRUCT: {
      const char *sname = f->type.struct_desc ? f->type.struct_desc->name : "";
      snprintf(it->value, sizeof(it->value), "<struct %s>", sname);
      it->struct_desc = korva_spec_find_struct(it->groups[0]->spec, sname);
      break;
   }
   // The value is divided by 2^f: 24 with 4 fraction bits reads as 1.5.
   case KORVA_FIELD_UFIXED:
      snprintf(it->value, sizeof(it->value), "%f",
               (double)((float)v / (float)(1ull << f->type.f)));
      break;
   case KORVA_FIELD_SFIXED: {
      // One sign bit plus the integer and fraction bits. With i = 3 and f = 4 the width is 8, so
      // 0xf0 has its sign bit set, extends to -16 and reads as -1.0.
      const uint32_t w = f->type.i + f->type.f + 1;
      int64_t sv = (int64_t)v;
      if (w < 64 && (v >> (w - 1)) & 1)
         sv = (int64_t)(v | ~((1ull << w) - 1));
      snprintf(it->value, sizeof(it->value), "%f", (double)((float)sv / (float)(1ull << f->type.f)));
      break;
   }
   case KORVA_FIELD_ENUM:
      snprintf(it->value, sizeof(it->value), "%lld", (long long)v);
      if (f->type.enum_desc)
         lookup_value(it, f->type.enum_desc->values, f->type.enum_desc->n_values);
      break;
   case KORVA_FIELD_MBO:
      break;
   }
   // Elements of an unnamed group share field names, so an index per nested level is added, such
   // as "[1]" or "[0][2]". A name looked up by exact comparison must include that suffix.
   if (it->group->name[0] == 0 && it->level > 0) {
      for (int l = 1; l <= it->level; l++) {
         size_t len = strlen(it->name);
         if (len + 1 < sizeof(it->name))
            snprintf(it->name + len, sizeof(it->name) - len, "[%i]", (int)it->group_iter[l]);
      }
   }
   return true;
}

} // namespace

// Reads the instance's header through p to find its length. A negative length leaves p_end null,
// which means no bound until korva_field_iter_limit sets one.
void korva_field_iter_init(korva_field_iter *iter, korva_group *group, const uint32_t *p,
                           int32_t p_bit, bool print_colors)
{
   memset(iter, 0, sizeof(*iter));
   iter->group = group;
   iter->groups[0] = group;
   iter->p = p;
   iter->p_bit = p_bit;
   int len = korva_group_length(group, p);
   iter->p_end = len >= 0 ? p + len : nullptr;
   iter->print_colors = print_colors;
}

// Shortens the range but does not extend it, and must follow korva_field_iter_init, which resets
// the end.
void korva_field_iter_limit(korva_field_iter *iter, const uint32_t *end)
{
   if (!iter->p_end || end < iter->p_end)
      iter->p_end = end;
}

// Fills name, value and raw_value for the next field; the following call overwrites them, so
// callers copy what they need.
bool korva_field_iter_next(korva_field_iter *iter)
{
   if (!advance(iter))
      return false;
   return decode(iter);
}
