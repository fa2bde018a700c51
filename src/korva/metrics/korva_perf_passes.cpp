// Counter selection and pass planning: which loaded sets (one per pass) measure a list of
// counters, and which set and counter record each requested counter is read with.
#include <string.h>

#include "korva/metrics/korva_perf_internal.h"

static bool positions_valid(const korva_perf_config *perf, const uint32_t *counters, uint32_t count)
{
   if (count && !counters)
      return false;
   for (uint32_t i = 0; i < count; i++)
      if (counters[i] >= uint32_t(perf->counter_index_count))
         return false;
   return true;
}

static bool measured_by_selection(const korva_perf_counter_index_entry &e,
                                  const korva_perf_selection &sel)
{
   for (int w = 0; w < KORVA_PERF_SET_BITS_WORDS; w++)
      if (e.set_bits[w] & sel.words[w])
         return true;
   return false;
}

// The lowest-positioned set of `bits` that is also in `within` (all sets when null), or -1.
static int lowest_set(const uint32_t *bits, const korva_perf_selection *within)
{
   for (int w = 0; w < KORVA_PERF_SET_BITS_WORDS; w++) {
      uint32_t word = bits[w] & (within ? within->words[w] : ~0u);
      if (word)
         return w * 32 + __builtin_ctz(word);
   }
   return -1;
}

bool korva_perf_mark_queries_for_counters(const korva_perf_config *perf, const uint32_t *counters,
                                          uint32_t count, korva_perf_selection *selection)
{
   if (!positions_valid(perf, counters, count))
      return false;
   for (uint32_t i = 0; i < count; i++) {
      const korva_perf_counter_index_entry &e = perf->counter_index[counters[i]];
      if (measured_by_selection(e, *selection))
         continue;
      int set = lowest_set(e.set_bits, nullptr);
      if (set >= 0)
         selection->words[set / 32] |= 1u << (set % 32);
   }
   return true;
}

int korva_perf_count_passes(const korva_perf_config *perf, const uint32_t *counters, uint32_t count,
                            korva_perf_query_info **passes)
{
   korva_perf_selection sel = {};
   if (!korva_perf_mark_queries_for_counters(perf, counters, count, &sel))
      return -1;
   int n = 0;
   for (int i = 0; i < perf->query_count && i < KORVA_PERF_MAX_LOADED_SETS; i++) {
      if (!(sel.words[i / 32] & (1u << (i % 32))))
         continue;
      if (passes)
         passes[n] = &perf->queries[i];
      n++;
   }
   return n;
}

// The set's own record of the counter with this symbol; the index entry's record belongs to the
// set that sorts first by name, whose offsets and equations may differ.
static const korva_perf_query_counter *counter_in_set(const korva_perf_query_info *q,
                                                      const korva_perf_query_counter *like)
{
   for (int j = 0; j < q->counter_count; j++) {
      const korva_perf_query_counter &c = q->counters[j];
      if (c.symbol && like->symbol && strcmp(c.symbol, like->symbol) == 0)
         return &c;
   }
   return like;
}

bool korva_perf_assign_counter_passes(const korva_perf_config *perf, const uint32_t *counters,
                                      uint32_t count, korva_perf_counter_pass *out)
{
   korva_perf_selection sel = {};
   if (!korva_perf_mark_queries_for_counters(perf, counters, count, &sel))
      return false;
   for (uint32_t k = 0; k < count; k++) {
      const korva_perf_counter_index_entry &e = perf->counter_index[counters[k]];
      int set = lowest_set(e.set_bits, &sel);
      if (set < 0 || set >= perf->query_count) {
         out[k] = {nullptr, e.counter};
         continue;
      }
      korva_perf_query_info *q = &perf->queries[set];
      out[k] = {q, counter_in_set(q, e.counter)};
   }
   return true;
}
