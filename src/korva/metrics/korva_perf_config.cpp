// The performance configuration: creation and release, the catalogue registry and selection,
// the loaded-set array and the pipeline-statistics set.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "korva/devinfo/korva_debug.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/mem/memctx.h"

// ---- creation and release -------------------------------------------------------------------

// Runs when the configuration's memory context is freed: the configurations this process
// uploaded leave the kernel with it.
static void remove_added_configs(void *block)
{
   // The block is the configuration itself, since korva_perf_config_create sets this routine as
   // the destructor of that allocation.
   auto *perf = static_cast<korva_perf_config *>(block);
   // A negative descriptor means that no duplicate of the device descriptor is held, so there is
   // nothing to send removal requests through. The id array is released even so; free accepts
   // null.
   if (perf->added_config_fd < 0) {
      free(perf->added_config_ids);
      return;
   }
   for (uint32_t i = 0; i < perf->added_config_count; i++) {
      // device_info is null until a load stores it, so it is tested before kmd_type is read. A
      // null device_info takes the other branch.
      if (perf->device_info && perf->device_info->kmd_type == KORVA_KMD_TYPE_VEXA)
         korva_perf_vexa_remove_config(perf, perf->added_config_fd, perf->added_config_ids[i]);
      else
         korva_perf_zq_remove_config(perf, perf->added_config_fd, perf->added_config_ids[i]);
   }
   // Closing comes after the loop because the removal requests go through this descriptor. It is
   // the duplicate made by remember_upload, so the caller's own descriptor stays open.
   close(perf->added_config_fd);
   perf->added_config_fd = -1;
   free(perf->added_config_ids);
   perf->added_config_ids = nullptr;
}

// Returns a zero-filled configuration, or null when out of memory. The counts, pointers and layout
// size that a load builds on therefore start at zero.
korva_perf_config *korva_perf_config_create(void *mem_ctx)
{
   auto *perf = static_cast<korva_perf_config *>(memctx_zalloc(mem_ctx, sizeof(korva_perf_config)));
   if (!perf)
      return nullptr;
   // Descriptor 0 is a valid one, so the zero fill cannot stand for "none": with 0 left here, the
   // destructor would close descriptor 0.
   perf->added_config_fd = -1;
   perf->counter_infos = &korva_perf_counter_info;
   memctx_set_destructor(perf, remove_added_configs);
   return perf;
}

// Freeing the block runs remove_added_configs. Sets, counters and the counter index are allocated
// under the configuration, so pointers to them must not be used afterwards.
void korva_perf_release(korva_perf_config *perf)
{
   memctx_free(perf);
}

// ---- diagnostics and requests ---------------------------------------------------------------

bool korva_perf_debug(uint64_t bit)
{
   korva_debug_init_once();
   return korva_debug_flag_test(bit);
}

void korva_perf_dbg(const char *format, ...)
{
   // The flag is tested before any formatting, so a disabled message costs little more than the
   // test. No newline is appended; the format has to bring its own.
   if (!korva_perf_debug(KORVA_DEBUG_PERFMON))
      return;
   va_list ap;
   va_start(ap, format);
   vfprintf(stderr, format, ap);
   va_end(ap);
}

int korva_perf_ioctl(int fd, unsigned long request, void *arg)
{
   // Counts EAGAIN failures over the whole call; EINTR does not touch it.
   int again = 0;
   for (;;) {
      int ret = ioctl(fd, request, arg);
      if (ret != -1)
         return ret;
      if (errno == EINTR)
         continue;
      // The increment comes first, so it includes the failure just seen. With the limit at 64,
      // failures 1 to 63 lead to another attempt and the 64th returns -1 with errno still set by
      // ioctl.
      if (errno == EAGAIN && ++again < KORVA_PERF_EAGAIN_RETRIES)
         continue;
      return -1;
   }
}

bool korva_perf_file_exists(const char *path)
{
   // The test is an actual open, so a file that exists but is not readable by this process gives
   // false.
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return false;
   close(fd);
   return true;
}

// ---- the loaded-set array -------------------------------------------------------------------

korva_perf_query_info *korva_perf_append_query(korva_perf_config *perf)
{
   // Reaching the limit is not a memory failure, so allocation_failed is left alone here, unlike
   // in the branch below.
   if (perf->query_count >= KORVA_PERF_MAX_LOADED_SETS)
      return nullptr;
   // The array grows by one record and may move, so record pointers taken before this call must
   // not be used after it. perf->queries and the count change after the null check, so a failure
   // leaves both as they were.
   auto *grown = static_cast<korva_perf_query_info *>(memctx_realloc_array(
      perf, perf->queries, sizeof(korva_perf_query_info), uint32_t(perf->query_count) + 1));
   if (!grown) {
      perf->allocation_failed = 1;
      return nullptr;
   }
   perf->queries = grown;
   korva_perf_query_info *q = &grown[perf->query_count++];
   // Fields that a caller does not set then read as zero or null.
   memset(q, 0, sizeof(*q));
   q->perf = perf;
   return q;
}

void korva_perf_sort_counters(korva_perf_query_info *query)
{
   if (!query->counters || query->counter_count < 2)
      return;
   // The sort works in place, so a pointer to a counter taken earlier may refer to a different one
   // afterwards. Stored values are not affected, because result_offset moves along with its
   // counter. The comparison needs a non-null name in both counters.
   std::stable_sort(query->counters, query->counters + query->counter_count,
                    [](const korva_perf_query_counter &a, const korva_perf_query_counter &b) {
                       return strcmp(a.name, b.name) < 0;
                    });
}

// ---- catalogues -----------------------------------------------------------------------------

struct catalogue_slot {
   const char *name;
   // Null in the "none" slot; a load treats a null routine as having no catalogue.
   korva_perf_register_all_fn register_all;
};

// The registry: one slot per catalogue, in korva_perf_catalogue_id order, each with the
// register-all routine of its catalogue. A routine whose catalogue data has not landed registers
// nothing (korva_perf_catalogue_has_data).
static const catalogue_slot catalogue_slots[KORVA_PERF_CATALOGUE_COUNT] = {
   {"none", nullptr},
   {"p8", korva_perf_register_catalogue_p8},
   {"p9", korva_perf_register_catalogue_p9},
   {"p10", korva_perf_register_catalogue_p10},
   {"p11_t2", korva_perf_register_catalogue_p11_t2},
   {"p11_t3", korva_perf_register_catalogue_p11_t3},
   {"p11_t4", korva_perf_register_catalogue_p11_t4},
   {"p12", korva_perf_register_catalogue_p12},
   {"p13_t2", korva_perf_register_catalogue_p13_t2},
   {"p13_t3", korva_perf_register_catalogue_p13_t3},
   {"p14", korva_perf_register_catalogue_p14},
   {"p15_t2", korva_perf_register_catalogue_p15_t2},
   {"p15_t3", korva_perf_register_catalogue_p15_t3},
   {"p16", korva_perf_register_platform16},
   {"p17", korva_perf_register_platform17},
   {"p18_t1", korva_perf_register_platform18_gt1},
   {"p18_t2", korva_perf_register_platform18_gt2},
   {"p19", korva_perf_register_platform19},
   {"p20", korva_perf_register_platform20},
   {"p21_22", korva_perf_register_platform21},
   {"p23", korva_perf_register_platform23_metric_sets},
   {"p24", korva_perf_register_platform24},
   {"p25", korva_perf_register_platform25_sets},
   {"p28_29_small", korva_perf_register_all_p28_eu64},
   {"p28_29_large", korva_perf_register_all_p28_eu128},
   {"p30_31_small", korva_perf_register_all_p30_eu64},
   {"p30_31_large", korva_perf_register_all_p30_eu128},
   {"p32", korva_perf_register_platform32},
   {"p33", korva_perf_register_platform33},
   {"p34", korva_perf_register_platform34},
};

// Counts the set bits of the whole mask array: bytes 0xff, 0xff and 0x0f give 8 + 8 + 4 = 20.
static int eu_mask_bits(const korva_device_info *devinfo)
{
   int n = 0;
   for (uint8_t b : devinfo->eu_masks)
      n += __builtin_popcount(b);
   return n;
}

// A catalogue of a platform split by tier: tiers first..first+count-1 map to consecutive ids.
static korva_perf_catalogue_id by_tier(int tier, int first, int count, korva_perf_catalogue_id id)
{
   // With first 2 and count 3, tiers 2, 3 and 4 give id, id + 1 and id + 2, while tiers 1 and 5
   // give NONE. The ids of a split platform must stay consecutive for the sum below to hold.
   if (tier < first || tier >= first + count)
      return KORVA_PERF_CATALOGUE_NONE;
   return korva_perf_catalogue_id(id + (tier - first));
}

// The large catalogue must directly follow the small one in the enum. A total of 64 units gives
// small, 65 and 128 give small + 1, and 129 gives NONE. A total of zero also gives small.
static korva_perf_catalogue_id by_eu_count(const korva_device_info *devinfo,
                                           korva_perf_catalogue_id small)
{
   const int eus = eu_mask_bits(devinfo);
   if (eus < 65)
      return small;
   if (eus <= 128)
      return korva_perf_catalogue_id(small + 1);
   return KORVA_PERF_CATALOGUE_NONE;
}

// A platform that the switch does not list, or a tier or unit count outside its range, gives NONE.
// The lookup below turns that into a null routine, so a load can go on without catalogue sets.
korva_perf_catalogue_id korva_perf_catalogue_for_device(const korva_device_info *devinfo)
{
   const int tier = devinfo->gt;
   switch (devinfo->platform) {
   case 8: return KORVA_PERF_CATALOGUE_P8;
   case 9: return KORVA_PERF_CATALOGUE_P9;
   case 10: return KORVA_PERF_CATALOGUE_P10;
   case 11: return by_tier(tier, 2, 3, KORVA_PERF_CATALOGUE_P11_T2);
   case 12: return KORVA_PERF_CATALOGUE_P12;
   case 13: return by_tier(tier, 2, 2, KORVA_PERF_CATALOGUE_P13_T2);
   case 14: return KORVA_PERF_CATALOGUE_P14;
   case 15: return by_tier(tier, 2, 2, KORVA_PERF_CATALOGUE_P15_T2);
   case 16: return KORVA_PERF_CATALOGUE_P16;
   case 17: return KORVA_PERF_CATALOGUE_P17;
   case 18: return by_tier(tier, 1, 2, KORVA_PERF_CATALOGUE_P18_T1);
   case 19: return KORVA_PERF_CATALOGUE_P19;
   case 20: return KORVA_PERF_CATALOGUE_P20;
   case 21:
   case 22: return KORVA_PERF_CATALOGUE_P21_22;
   case 23: return KORVA_PERF_CATALOGUE_P23;
   case 24: return KORVA_PERF_CATALOGUE_P24;
   case 25: return KORVA_PERF_CATALOGUE_P25;
   case 28:
   case 29: return by_eu_count(devinfo, KORVA_PERF_CATALOGUE_P28_29_SMALL);
   case 30:
   case 31: return by_eu_count(devinfo, KORVA_PERF_CATALOGUE_P30_31_SMALL);
   case 32: return KORVA_PERF_CATALOGUE_P32;
   case 33: return KORVA_PERF_CATALOGUE_P33;
   case 34: return KORVA_PERF_CATALOGUE_P34;
   default: return KORVA_PERF_CATALOGUE_NONE;
   }
}

korva_perf_register_all_fn korva_perf_catalogue_operation(korva_perf_catalogue_id id)
{
   // The range check guards the array index. NONE is refused as well, which matches the null
   // routine in its slot.
   if (id <= KORVA_PERF_CATALOGUE_NONE || id >= KORVA_PERF_CATALOGUE_COUNT)
      return nullptr;
   return catalogue_slots[id].register_all;
}

korva_perf_register_all_fn korva_perf_select_catalogue(const korva_device_info *devinfo)
{
   return korva_perf_catalogue_operation(korva_perf_catalogue_for_device(devinfo));
}

const char *korva_perf_catalogue_name(korva_perf_catalogue_id id)
{
   // NONE is accepted here, unlike in korva_perf_catalogue_operation, because its slot carries a
   // printable name. The result is non-null for any id, so it can go straight into a %s.
   if (id < KORVA_PERF_CATALOGUE_NONE || id >= KORVA_PERF_CATALOGUE_COUNT)
      return "none";
   return catalogue_slots[id].name;
}

// ---- the pipeline-statistics set ------------------------------------------------------------

struct pipeline_stat {
   // add_stat uses this text as both the name and the symbol of the counter.
   const char *name;
   const char *description; // null: the name
   uint32_t reg;
};

// stats_head and stats_tail go into the set on any generation, with one of the two stream-out
// tables between them. The order of the entries fixes the result offsets.
static const pipeline_stat stats_head[] = {
   {"N vertices submitted", nullptr, 0x2310},
   {"N primitives submitted", nullptr, 0x2318},
   {"N vertex shader invocations", nullptr, 0x2320},
};

static const pipeline_stat stats_gfx6_streamout[] = {
   {"SO_PRIM_STORAGE_NEEDED", "N geometry shader stream-out primitives (total)", 0x2280},
   {"SO_NUM_PRIMS_WRITTEN", "N geometry shader stream-out primitives (written)", 0x2288},
};

// Each stream has its own 8-byte register: stream 2 is at 0x5240 + 2 * 8 = 0x5250 for the totals
// and at 0x5200 + 2 * 8 = 0x5210 for the written counts.
static const pipeline_stat stats_streamout[] = {
   {"SO_PRIM_STORAGE_NEEDED (Stream 0)", "N stream-out (stream 0) primitives (total)", 0x5240},
   {"SO_PRIM_STORAGE_NEEDED (Stream 1)", "N stream-out (stream 1) primitives (total)", 0x5248},
   {"SO_PRIM_STORAGE_NEEDED (Stream 2)", "N stream-out (stream 2) primitives (total)", 0x5250},
   {"SO_PRIM_STORAGE_NEEDED (Stream 3)", "N stream-out (stream 3) primitives (total)", 0x5258},
   {"SO_NUM_PRIMS_WRITTEN (Stream 0)", "N stream-out (stream 0) primitives (written)", 0x5200},
   {"SO_NUM_PRIMS_WRITTEN (Stream 1)", "N stream-out (stream 1) primitives (written)", 0x5208},
   {"SO_NUM_PRIMS_WRITTEN (Stream 2)", "N stream-out (stream 2) primitives (written)", 0x5210},
   {"SO_NUM_PRIMS_WRITTEN (Stream 3)", "N stream-out (stream 3) primitives (written)", 0x5218},
};

static const pipeline_stat stats_tail[] = {
   {"N TCS shader invocations", nullptr, 0x2300},
   {"N TES shader invocations", nullptr, 0x2308},
   {"N geometry shader invocations", nullptr, 0x2328},
   {"N geometry shader primitives emitted", nullptr, 0x2330},
   {"N primitives entering clipping", nullptr, 0x2338},
   {"N primitives leaving clipping", nullptr, 0x2340},
   {"N fragment shader invocations", nullptr, 0x2348},
   {"N z-pass fragments", nullptr, 0x2350},
};

// Kept apart from stats_tail because it is added from generation 7 on.
static const pipeline_stat stat_compute = {"N compute shader invocations", nullptr, 0x2290};

static void add_stat(korva_perf_query_info *q, const pipeline_stat &s, uint32_t denominator)
{
   // A full array drops the statistic silently, so the caller must set counter_capacity before the
   // first call.
   if (q->counter_count >= q->counter_capacity)
      return;
   korva_perf_query_counter *c = &q->counters[q->counter_count];
   c->name = s.name;
   c->symbol = s.name;
   c->description = s.description ? s.description : s.name;
   c->category = nullptr;
   c->type = KORVA_PERF_COUNTER_TYPE_DURATION;
   c->data_type = KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
   c->units = KORVA_PERF_COUNTER_UNITS_BYTES;
   // Values are packed as 64-bit words in the order of registration: the first counter is at byte
   // 0 and the fourth at byte 24. The count must grow after this line.
   c->result_offset = 8u * uint32_t(q->counter_count);
   c->read_fn.reg = s.reg;
   c->numerator = 1;
   c->denominator = denominator;
   q->counter_count++;
}

// Fragment-shader invocations count in fours on generation 7.5 and 8.
uint32_t korva_perf_fs_invocation_denominator(const korva_device_info *devinfo)
{
   // Both tests together choose 4, since || binds tighter than the conditional. Generation 7.5
   // needs verx10, because ver alone would not tell it from 7.
   return devinfo->verx10 == 75 || devinfo->ver == 8 ? 4 : 1;
}

// On generation 6 the set holds 3 + 2 + 8 = 13 counters and value_size is 104; from generation 7
// on it holds 3 + 8 + 8 + 1 = 20 and value_size is 160. False means that the array was full or
// memory ran out, and query_count is then as before.
bool korva_perf_add_pipeline_statistics_query(korva_perf_config *perf)
{
   const korva_device_info *devinfo = perf->device_info;
   korva_perf_query_info *q = korva_perf_append_query(perf);
   if (!q)
      return false;
   q->kind = KORVA_PERF_QUERY_KIND_PIPELINE_STATS;
   q->name = "Pipeline Statistics Registers";
   // Must equal the length allocated below, since add_stat checks the capacity alone.
   q->counter_capacity = 256;
   q->counters = static_cast<korva_perf_query_counter *>(
      memctx_zalloc_array(perf, sizeof(korva_perf_query_counter), 256));
   if (!q->counters) {
      // Takes back the record just appended, so that no set without counters stays in the list.
      perf->query_count--;
      perf->allocation_failed = 1;
      return false;
   }
   for (const pipeline_stat &s : stats_head)
      add_stat(q, s, 1);
   if (devinfo->ver == 6) {
      for (const pipeline_stat &s : stats_gfx6_streamout)
         add_stat(q, s, 1);
   } else {
      for (const pipeline_stat &s : stats_streamout)
         add_stat(q, s, 1);
   }
   // 0x2348 is the fragment shader invocation register, the one entry here whose denominator
   // depends on the generation.
   for (const pipeline_stat &s : stats_tail)
      add_stat(q, s, s.reg == 0x2348 ? korva_perf_fs_invocation_denominator(devinfo) : 1);
   if (devinfo->ver >= 7)
      add_stat(q, stat_compute, 1);
   q->value_size = 8u * uint32_t(q->counter_count);
   return true;
}
