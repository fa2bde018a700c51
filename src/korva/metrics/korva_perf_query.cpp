// Metric-set records: creation with the accumulator-slot layout of the generation, the
// add-counter family, the constant maximum equations and registration by GUID.
#include <string.h>

#include "korva/metrics/korva_perf_internal.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

korva_perf_report_family korva_perf_report_family_of(int verx10)
{
   if (verx10 >= 200)
      return KORVA_PERF_REPORT_PEC64;
   if (verx10 >= 125)
      return KORVA_PERF_REPORT_A40_SPLIT;
   if (verx10 >= 80)
      return KORVA_PERF_REPORT_A40;
   return KORVA_PERF_REPORT_A32;
}

uint64_t korva_perf_pick_oa_format(const korva_perf_config *perf)
{
   const korva_device_info *d = perf->device_info;
   if (d->kmd_type == KORVA_KMD_TYPE_VEXA) {
      if (d->verx10 <= 75)
         return 5;
      if (d->verx10 > 120)
         return 12;
      return 10;
   }
   return d->verx10 <= 199 ? 0x500 : 0x10105;
}

void korva_perf_query_init_slots(korva_perf_query_info *q, int verx10)
{
   struct slots {
      int32_t time, clock, a, b, c, pc, count, pec;
   };
   static const slots rows[] = {
      {0, 0, 1, 46, 54, 62, 64, 0},  // A32: the clock is not set apart
      {0, 1, 2, 38, 46, 54, 56, 0},  // A40
      {0, 1, 2, 40, 48, 56, 58, 0},  // A40_SPLIT
      {0, 1, 0, 0, 0, 66, 68, 2},    // PEC64
   };
   const slots &r = rows[korva_perf_report_family_of(verx10)];
   q->gpu_time_slot = r.time;
   q->gpu_clock_slot = r.clock;
   q->a_counter_slot = r.a;
   q->b_counter_slot = r.b;
   q->c_counter_slot = r.c;
   q->perf_counter_slot = r.pc;
   q->slot_count = r.count;
   q->pec_slot = r.pec;
}

korva_perf_query_info *korva_perf_query_create(korva_perf_config *perf, int max_counters)
{
   if (max_counters < 0)
      return nullptr;
   auto *q = static_cast<korva_perf_query_info *>(memctx_zalloc(perf, sizeof(korva_perf_query_info)));
   if (!q) {
      perf->allocation_failed = 1;
      return nullptr;
   }
   q->perf = perf;
   q->counters = static_cast<korva_perf_query_counter *>(
      memctx_zalloc_array(q, sizeof(korva_perf_query_counter), uint32_t(max_counters)));
   if (!q->counters && max_counters) {
      memctx_free(q);
      perf->allocation_failed = 1;
      return nullptr;
   }
   q->counter_capacity = max_counters;
   q->report_format = korva_perf_pick_oa_format(perf);
   korva_perf_query_init_slots(q, perf->device_info->verx10);
   return q;
}

static bool append_counter(korva_perf_query_info *q, uint32_t index, uint32_t offset,
                           korva_perf_equation max_fn, korva_perf_equation read_fn)
{
   const korva_perf_counter_info_table *t = q->perf->counter_infos;
   if (q->counter_count >= q->counter_capacity || !t || index >= t->count)
      return false;
   const korva_perf_counter_info_entry &e = t->entries[index];
   korva_perf_query_counter *c = &q->counters[q->counter_count++];
   c->name = t->names + e.name;
   c->description = t->descriptions + e.description;
   c->symbol = t->symbols + e.symbol;
   c->category = t->categories + e.category;
   c->type = e.type;
   c->data_type = e.data_type;
   c->units = e.units;
   c->result_offset = offset;
   c->max_fn = max_fn;
   c->read_fn = read_fn;
   return true;
}

static korva_perf_equation u64_eq(korva_perf_u64_fn fn)
{
   korva_perf_equation e;
   e.u64 = fn;
   return e;
}

static korva_perf_equation f32_eq(korva_perf_float_fn fn)
{
   korva_perf_equation e;
   e.f32 = fn;
   return e;
}

bool korva_perf_query_add_counter(korva_perf_query_info *q, uint32_t index, uint32_t offset,
                                  korva_perf_u64_fn max_fn, korva_perf_u64_fn read_fn)
{
   return append_counter(q, index, offset, u64_eq(max_fn), u64_eq(read_fn));
}

bool korva_perf_query_add_unbounded_counter(korva_perf_query_info *q, uint32_t index,
                                            uint32_t offset, korva_perf_float_fn read_fn)
{
   return append_counter(q, index, offset, f32_eq(nullptr), f32_eq(read_fn));
}

bool korva_perf_query_add_percent_counter(korva_perf_query_info *q, uint32_t index,
                                          uint32_t offset, korva_perf_float_fn read_fn)
{
   return append_counter(q, index, offset, f32_eq(korva_perf_max_percent), f32_eq(read_fn));
}

bool korva_perf_query_add_ratio_counter(korva_perf_query_info *q, uint32_t index,
                                        uint32_t offset, korva_perf_float_fn read_fn)
{
   return append_counter(q, index, offset, f32_eq(korva_perf_max_two), f32_eq(read_fn));
}

float korva_perf_max_percent(const korva_perf_config *, const korva_perf_query_info *,
                             const uint64_t *)
{
   return 100.0f;
}

float korva_perf_max_two(const korva_perf_config *, const korva_perf_query_info *,
                         const uint64_t *)
{
   return 2.0f;
}

uint64_t korva_perf_max_hundred(const korva_perf_config *, const korva_perf_query_info *,
                                const uint64_t *)
{
   return 100;
}

uint32_t korva_perf_data_type_size(uint8_t data_type)
{
   switch (data_type) {
   case KORVA_PERF_COUNTER_DATA_TYPE_UINT64:
   case KORVA_PERF_COUNTER_DATA_TYPE_DOUBLE: return 8;
   default: return 4;
   }
}

bool korva_perf_query_register(korva_perf_query_info *q)
{
   if (q->counter_count > 0) {
      const korva_perf_query_counter &last = q->counters[q->counter_count - 1];
      q->value_size = last.result_offset + korva_perf_data_type_size(last.data_type);
   }
   if (!q->perf->sets_by_guid || !q->guid)
      return false;
   if (!util_hashmap_insert(q->perf->sets_by_guid, q->guid, q)) {
      q->perf->allocation_failed = 1;
      return false;
   }
   return true;
}
