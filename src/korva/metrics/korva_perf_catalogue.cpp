// The generic registration of the metric catalogues: every set of a catalogue is created with its
// room, takes its texts, picks its flex, boolean and multiplexer lists by its rules, appends its
// counters whose conditions hold at their fixed result offsets, and goes into sets_by_guid.
#include "korva/metrics/korva_perf_catalogue.h"

#include <string.h>

#include "korva/metrics/korva_perf_catalogue_ops.h"
#include "korva/metrics/korva_perf_equations.h"

namespace {

// A register list: rows [first, first + count) of catalogue_rows.
struct catalogue_list {
   uint32_t first;
   uint16_t count;
   uint16_t placeholders;
};

// TEST_NONE holds by itself, so an alternative with a single requirement fills its second test
// with it.
enum catalogue_test : uint8_t {
   TEST_NONE,
   TEST_SLICE_BIT,
   TEST_SUBSLICE_BIT,
   TEST_SLICE_BIT_CLEAR,
   TEST_SUBSLICE_BIT_CLEAR,
   TEST_REVISION_ABOVE, // the device's revision, compared signed
   TEST_REVISION_BELOW,
};

struct catalogue_test_arg {
   uint8_t test; // catalogue_test
   int32_t arg;
};

// One alternative of a list rule: when both tests hold, `list` replaces the choice so far.
struct catalogue_choice {
   catalogue_test_arg tests[2];
   uint16_t list;
};

// The list a set starts with (0: none) and the alternatives tested after it, in order.
struct catalogue_selector {
   uint16_t list;
   // Index into catalogue_choices; the set's choice_count alternatives lie there one after the
   // other.
   uint16_t first_choice;
   uint8_t choice_count;
};

struct catalogue_condition {
   uint8_t kind; // korva_perf_guard_kind
   uint64_t arg;
};

// The kinds split by data type. add_counter looks at MAX_EQUATION and MAX_HUNDRED for 64-bit
// counters and at MAX_PERCENT and MAX_RATIO for float ones; any other pairing adds the counter
// without a maximum.
enum catalogue_max_kind : uint8_t {
   MAX_NONE,
   MAX_EQUATION,
   MAX_PERCENT, // 100.0
   MAX_RATIO,   // 2.0
   MAX_HUNDRED, // the integer 100
};

struct catalogue_counter {
   uint16_t entry;   // counter-info entry
   uint16_t read;    // equation number
   uint16_t max;     // equation number when max_kind is MAX_EQUATION
   uint16_t offset;  // result offset
   uint8_t max_kind; // catalogue_max_kind
   // Index into catalogue_conditions, so counters with the same guard can share one row. Being 8
   // bits wide, it reaches 256 rows.
   uint8_t condition;
};

struct catalogue_set {
   uint32_t name, symbol, guid; // offsets into catalogue_strings
   uint16_t room;
   uint32_t first_counter;
   uint16_t counter_count;
   // register_set takes the three by position, so their order must match in the tables.
   catalogue_selector lists[3]; // flex, boolean, mux
   uint8_t flags;               // SET_GUID_PLACEHOLDER
};

enum catalogue_set_flag : uint8_t {
   SET_GUID_PLACEHOLDER = 1, // the data leaves the GUID open
};

// A range selects sets through catalogue_set_order rather than directly, so one set can belong to
// several catalogues and each catalogue keeps its own order.
struct catalogue_range {
   uint32_t name;  // offset into catalogue_strings
   uint16_t first; // into catalogue_set_order
   uint16_t count;
};

#include "korva_perf_catalogue_tables.inc"

// For the bit tests arg is a bit number, unlike the guards of korva_perf_guard_holds, whose arg is
// a mask. It must be at least 0 and below the width of the shifted value, or the shift is
// undefined. An unknown test fails, which leaves its alternative untaken.
bool test_holds(const korva_perf_config *perf, const catalogue_test_arg &t)
{
   // Without device information the revision counts as 0, so the revision tests still give an
   // answer.
   const int32_t revision = perf->device_info ? perf->device_info->revision : 0;
   switch (t.test) {
   case TEST_NONE: return true;
   case TEST_SLICE_BIT: return (perf->sys_vars.slice_mask >> t.arg) & 1;
   case TEST_SUBSLICE_BIT: return (perf->sys_vars.subslice_mask >> t.arg) & 1;
   case TEST_SLICE_BIT_CLEAR: return !((perf->sys_vars.slice_mask >> t.arg) & 1);
   case TEST_SUBSLICE_BIT_CLEAR: return !((perf->sys_vars.subslice_mask >> t.arg) & 1);
   case TEST_REVISION_ABOVE: return revision > t.arg;
   case TEST_REVISION_BELOW: return revision < t.arg;
   default: return false;
   }
}

const catalogue_list &select_list(const korva_perf_config *perf, const catalogue_selector &s)
{
   uint16_t list = s.list;
   // There is no early exit: the last alternative that holds wins. If a set starts with list 5 and
   // its alternatives for 7 and then 9 both hold, it gets 9, so general rules must come before the
   // specific ones that override them.
   for (uint32_t i = 0; i < s.choice_count; i++) {
      const catalogue_choice &c = catalogue_choices[s.first_choice + i];
      if (test_holds(perf, c.tests[0]) && test_holds(perf, c.tests[1]))
         list = c.list;
   }
   return catalogue_lists[list];
}

void set_list(const korva_perf_config *perf, const catalogue_selector &s,
              const korva_perf_register_prog **rows, uint32_t *count)
{
   // The record gets a pointer straight into catalogue_rows, not a copy.
   // korva_perf_register_row_is_placeholder recognises rows by that address. An empty list becomes
   // a null pointer with count 0.
   const catalogue_list &l = select_list(perf, s);
   *rows = l.count ? &catalogue_rows[l.first] : nullptr;
   *count = l.count;
}

bool condition_holds(const korva_perf_config *perf, uint8_t index)
{
   // This is evaluated while the set is being registered, so the slice and subslice masks and the
   // register-fields switch must be in place by then. Changing them later neither adds nor removes
   // counters.
   const catalogue_condition &c = catalogue_conditions[index];
   return korva_perf_guard_holds(perf, c.kind, c.arg);
}

// The read routine of a counter: its equation, or for equation 0 (open) the placeholder routine
// of the entry's data type.
korva_perf_equation read_of(const catalogue_counter &c, bool *u64)
{
   korva_perf_equation read{};
   // Number 0 is reserved for an open equation, so row 0 of the equation table is not consulted,
   // and the data type has to come from the counter-info entry instead.
   if (c.read == 0) {
      *u64 = info_entries[c.entry].data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
      if (*u64)
         read.u64 = korva_perf_read_placeholder;
      else
         read.f32 = korva_perf_read_placeholder_float;
      return read;
   }
   *u64 = korva_perf_equation_table[c.read].data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
   return korva_perf_equation_table[c.read].fn;
}

void add_counter(korva_perf_query_info *q, const catalogue_counter &c)
{
   bool u64 = false;
   const korva_perf_equation read = read_of(c, &u64);
   // The type found by read_of decides which member of read is valid, so the u64 and f32 members
   // must not be mixed past this point.
   if (u64) {
      korva_perf_u64_fn max = nullptr;
      if (c.max_kind == MAX_EQUATION)
         max = korva_perf_equation_table[c.max].fn.u64;
      else if (c.max_kind == MAX_HUNDRED)
         max = korva_perf_max_hundred;
      korva_perf_query_add_counter(q, c.entry, c.offset, max, read.u64);
      return;
   }
   switch (c.max_kind) {
   case MAX_PERCENT: korva_perf_query_add_percent_counter(q, c.entry, c.offset, read.f32); break;
   case MAX_RATIO: korva_perf_query_add_ratio_counter(q, c.entry, c.offset, read.f32); break;
   default: korva_perf_query_add_unbounded_counter(q, c.entry, c.offset, read.f32); break;
   }
}

void register_set(korva_perf_config *perf, const catalogue_set &s)
{
   // When no record can be created, this set is skipped and the caller's loop goes on with the
   // next one.
   korva_perf_query_info *q = korva_perf_query_create(perf, s.room);
   if (!q)
      return;
   q->name = catalogue_strings + s.name;
   q->symbol = catalogue_strings + s.symbol;
   // The GUID must stay a pointer into catalogue_strings, because set_of finds the set by its
   // offset there. A copy with the same text would not be found.
   q->guid = catalogue_strings + s.guid;
   set_list(perf, s.lists[0], &q->flex_reg_list, &q->flex_reg_count);
   set_list(perf, s.lists[1], &q->boolean_reg_list, &q->boolean_reg_count);
   set_list(perf, s.lists[2], &q->mux_reg_list, &q->mux_reg_count);
   for (uint32_t i = 0; i < s.counter_count; i++) {
      const catalogue_counter &c = catalogue_counters[s.first_counter + i];
      // A counter left out does not move the ones after it, because each carries its own offset.
      // The result then has a gap.
      if (condition_holds(perf, c.condition))
         add_counter(q, c);
   }
   // Registration comes last, once the texts, lists and counters are filled in.
   korva_perf_query_register(q);
}

// The generated set of a registered record, by its GUID (the tables' own string), or null.
const catalogue_set *set_of(const korva_perf_query_info *q)
{
   // The range test comes first because the subtraction below makes sense just for pointers into
   // this array. Records with a GUID stored elsewhere are not from these tables and give null.
   if (!q || q->guid < catalogue_strings || q->guid >= catalogue_strings + sizeof(catalogue_strings))
      return nullptr;
   const uint32_t guid = uint32_t(q->guid - catalogue_strings);
   for (const catalogue_set &s : catalogue_sets)
      if (s.guid == guid)
         return &s;
   return nullptr;
}

// The counter-info entry whose texts a counter record holds, or -1.
int64_t entry_of(const korva_perf_query_counter *c)
{
   // The texts are compared by address, not by content, so a counter matches if it points into the
   // shared info arrays. All three must agree. A null counter ends the loop at once and gives -1.
   for (uint32_t e = 0; c && e < sizeof(info_entries) / sizeof(info_entries[0]); e++)
      if (c->name == info_names + info_entries[e].name && c->symbol == info_symbols + info_entries[e].symbol &&
          c->description == info_descriptions + info_entries[e].description)
         return e;
   return -1;
}

uint32_t kind_if(bool holds, uint32_t kind)
{
   return holds ? kind : 0;
}

uint32_t list_placeholders(const korva_perf_register_prog *rows, uint32_t count)
{
   uint32_t kinds = 0;
   // The null test matters because set_list stores a null pointer for an empty list.
   for (uint32_t i = 0; rows && i < count; i++)
      kinds |= korva_perf_row_placeholders(&rows[i]);
   return kinds;
}

} // namespace

// Here index selects a row of catalogue_sets directly, without the detour through
// catalogue_set_order that whole catalogues take.
#define KORVA_PERF_DEFINE_SET_REGISTRATION(fn, index) \
   void fn(korva_perf_config *perf)                   \
   {                                                  \
      register_set(perf, catalogue_sets[index]);      \
   }
KORVA_PERF_GENERATED_SET_REGISTRATIONS(KORVA_PERF_DEFINE_SET_REGISTRATION)

#define KORVA_PERF_DEFINE_LATER_CATALOGUE(fn, slot)                                  \
   void fn(korva_perf_config *perf)                                                  \
   {                                                                                 \
      korva_perf_register_generated_catalogue(perf, korva_perf_generated_catalogue_find(slot)); \
   }
KORVA_PERF_LATER_CATALOGUES(KORVA_PERF_DEFINE_LATER_CATALOGUE)

bool korva_perf_catalogue_has_data(korva_perf_catalogue_id id)
{
   // The range is tested first, so korva_perf_catalogue_name is asked just for ids strictly
   // between NONE and COUNT.
   return id > KORVA_PERF_CATALOGUE_NONE && id < KORVA_PERF_CATALOGUE_COUNT &&
          korva_perf_generated_catalogue_find(korva_perf_catalogue_name(id)) >= 0;
}

uint64_t korva_perf_read_placeholder(const korva_perf_config *, const korva_perf_query_info *, const uint64_t *)
{
   return 0;
}

float korva_perf_read_placeholder_float(const korva_perf_config *, const korva_perf_query_info *,
                                        const uint64_t *)
{
   return 0.0f;
}

uint32_t korva_perf_row_placeholders(const korva_perf_register_prog *row)
{
   if (!korva_perf_register_row_is_placeholder(row))
      return KORVA_PERF_PLACEHOLDER_NONE;
   // The value is open for every marked row; a register of 0 adds the second kind. An unmarked row
   // with register 0 has already returned NONE.
   return KORVA_PERF_PLACEHOLDER_REGISTER_VALUE | kind_if(row->reg == 0, KORVA_PERF_PLACEHOLDER_REGISTER);
}

uint32_t korva_perf_info_entry_placeholders(uint32_t entry)
{
   // Using sizeof as the entry count relies on the array having one-byte elements. A wider element
   // type would let indexes past the end through.
   if (entry >= sizeof(info_placeholder_kinds))
      return KORVA_PERF_PLACEHOLDER_NONE;
   // Each low bit stands for one kind, and they combine: 5 gives TEXT and UNUSED_ENTRY together.
   const uint8_t k = info_placeholder_kinds[entry];
   return kind_if(k & 1, KORVA_PERF_PLACEHOLDER_TEXT) | kind_if(k & 2, KORVA_PERF_PLACEHOLDER_COUNTER) |
          kind_if(k & 4, KORVA_PERF_PLACEHOLDER_UNUSED_ENTRY);
}

// Whether a counter's name is its symbol with blanks for underscores, as every entry whose texts
// are derived (and every placeholder counter's) has it: only those need their entry found.
static bool name_may_be_derived(const korva_perf_query_counter *c)
{
   const char *n = c->name, *s = c->symbol;
   if (!n || !s)
      return false;
   // A name shorter than its symbol fails at its terminating zero, so the walk does not run past
   // it. A longer one fails at the final test. The symbol "Foo_Bar" matches the name "Foo Bar".
   for (; *s; n++, s++)
      if (*n != (*s == '_' ? ' ' : *s))
         return false;
   return *n == 0;
}

uint32_t korva_perf_counter_placeholders(const korva_perf_query_counter *counter)
{
   if (!counter)
      return KORVA_PERF_PLACEHOLDER_NONE;
   // The cheap text check spares most lookups the linear scan of the whole entry table in
   // entry_of.
   const int64_t e = name_may_be_derived(counter) ? entry_of(counter) : -1;
   uint32_t kinds = e < 0 ? 0 : korva_perf_info_entry_placeholders(uint32_t(e));
   // This is tested apart from the entry, since a counter with ordinary texts can still have an
   // open equation.
   if (counter->read_fn.u64 == korva_perf_read_placeholder || counter->read_fn.f32 == korva_perf_read_placeholder_float)
      kinds |= KORVA_PERF_PLACEHOLDER_READ;
   return kinds;
}

uint32_t korva_perf_set_placeholders(const korva_perf_query_info *query)
{
   const catalogue_set *s = set_of(query);
   if (!s)
      return KORVA_PERF_PLACEHOLDER_NONE;
   // The GUID mark comes from the table, but everything below is read from the record itself.
   // Lists that were not selected and counters whose condition failed therefore add no kinds.
   uint32_t kinds = kind_if(s->flags & SET_GUID_PLACEHOLDER, KORVA_PERF_PLACEHOLDER_GUID);
   kinds |= list_placeholders(query->flex_reg_list, query->flex_reg_count);
   kinds |= list_placeholders(query->boolean_reg_list, query->boolean_reg_count);
   kinds |= list_placeholders(query->mux_reg_list, query->mux_reg_count);
   for (int32_t i = 0; i < query->counter_count; i++)
      kinds |= korva_perf_counter_placeholders(&query->counters[i]);
   return kinds;
}

// Bit `bit` of byte `byte` of the device's subslice masks. A byte past the array counts as clear:
// a slice stride of 2 or more puts the later slices' bytes there.
static bool device_subslice_bit(const korva_device_info *d, uint64_t byte, uint64_t bit)
{
   return d && byte < KORVA_MAX_SUBSLICE_MASK_BYTES && bit < 8 && ((d->subslice_masks[byte] >> bit) & 1);
}

// The configuration must not be null, but its device may be: the three device guards then fail,
// while those on sys_vars and the register-fields switch still work.
bool korva_perf_guard_holds(const korva_perf_config *perf, uint8_t kind, uint64_t arg)
{
   const korva_device_info *d = perf->device_info;
   switch (kind) {
   case KORVA_PERF_GUARD_ALWAYS: return true;
   case KORVA_PERF_GUARD_SLICE_MASK: return (perf->sys_vars.slice_mask & arg) != 0;
   case KORVA_PERF_GUARD_SUBSLICE_MASK: return (perf->sys_vars.subslice_mask & arg) != 0;
   case KORVA_PERF_GUARD_REGISTER_FIELDS: return perf->register_fields_enabled != 0;
   case KORVA_PERF_GUARD_DEVICE_SLICE: return d && (d->slice_masks & arg) != 0;
   case KORVA_PERF_GUARD_DEVICE_SUBSLICE: {
      // For arg 0x10a the slice is 1 and the subslice 10. With a stride of 2 that is byte 1 * 2 +
      // 1 = 3, bit 2.
      const uint64_t slice = arg >> 8, subslice = arg & 0xff;
      const uint64_t stride = d ? d->subslice_slice_stride : 0;
      return device_subslice_bit(d, slice * stride + subslice / 8, subslice % 8);
   }
   case KORVA_PERF_GUARD_CORE_BY_STRIDE: {
      // The core's slice and subslice come from dividing its number by the stride; with no
      // bytes per slice there is no core.
      const uint64_t stride = d ? d->subslice_slice_stride : 0;
      // This must come before the division below, which is undefined for a stride of 0.
      if (stride == 0)
         return false;
      // Core 5 with a stride of 2 is slice 2, subslice 1, which reads byte 4, bit 1.
      const uint64_t slice = arg / stride, subslice = arg % stride;
      return device_subslice_bit(d, slice * stride + subslice / 8, subslice % 8);
   }
   default: return false;
   }
}

// These are the same arrays whose addresses entry_of compares. Counter texts taken through this
// table can be traced back to their entry.
const korva_perf_counter_info_table korva_perf_counter_info = {
   info_entries, sizeof(info_entries) / sizeof(info_entries[0]), info_names, info_descriptions,
   info_symbols, info_categories,
};

void korva_perf_register_generated_catalogue(korva_perf_config *perf, int index)
{
   // The lower bound matters in normal use: the later catalogues pass the result of
   // korva_perf_generated_catalogue_find unchecked, and its -1 ends here without registering
   // anything.
   if (index < 0 || index >= KORVA_PERF_GENERATED_CATALOGUE_COUNT)
      return;
   const catalogue_range &r = catalogue_ranges[index];
   for (uint32_t i = 0; i < r.count; i++)
      register_set(perf, catalogue_sets[catalogue_set_order[r.first + i]]);
}

int korva_perf_generated_catalogue_set_count(int index)
{
   if (index < 0 || index >= KORVA_PERF_GENERATED_CATALOGUE_COUNT)
      return 0;
   // This is the table's count, so it also includes sets for which register_set could not create a
   // record.
   return catalogue_ranges[index].count;
}

int korva_perf_generated_catalogue_find(const char *name)
{
   // A null name matches nothing and gives -1. The comparison is exact and the first match wins.
   for (int i = 0; i < KORVA_PERF_GENERATED_CATALOGUE_COUNT; i++)
      if (name && !strcmp(catalogue_strings + catalogue_ranges[i].name, name))
         return i;
   return -1;
}

const char *korva_perf_generated_catalogue_set_guid(int index, int i)
{
   if (index < 0 || index >= KORVA_PERF_GENERATED_CATALOGUE_COUNT || i < 0 ||
       i >= catalogue_ranges[index].count)
      return nullptr;
   // The index i goes through catalogue_set_order, so it follows registration order. The pointer
   // is the same one register_set stores in the record's guid.
   return catalogue_strings + catalogue_sets[catalogue_set_order[catalogue_ranges[index].first + i]].guid;
}

bool korva_perf_register_row_is_placeholder(const korva_perf_register_prog *row)
{
   const size_t rows = sizeof(catalogue_rows) / sizeof(catalogue_rows[0]);
   // Rows are recognised by address, so a copy of a catalogue row counts as foreign and gives
   // false.
   if (row < catalogue_rows || row >= catalogue_rows + rows)
      return false;
   const size_t i = size_t(row - catalogue_rows);
   // One bit per row, packed in 32-bit words: row 70 is word 2, bit 6. The bits must be kept in
   // step with the order of catalogue_rows.
   return (catalogue_placeholder_bits[i / 32] >> (i % 32)) & 1;
}

// The index is fixed in the generated list, whereas the later catalogues look theirs up by name on
// each call.
#define KORVA_PERF_DEFINE_CATALOGUE_OPERATION(id, index)                   \
   void korva_perf_register_catalogue_##id(korva_perf_config *perf)        \
   {                                                                       \
      korva_perf_register_generated_catalogue(perf, index);                \
   }
KORVA_PERF_GENERATED_CATALOGUE_OPERATIONS(KORVA_PERF_DEFINE_CATALOGUE_OPERATION)
