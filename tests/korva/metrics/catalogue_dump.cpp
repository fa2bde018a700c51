// Prints what the library registers, for the independent checkers:
//
//   catalogue_dump sets CATALOGUE [--device SLICES STRIDE BYTES] (SLICE_MASK SUBSLICE_MASK
//       REGISTER_FIELDS REVISION)...
//       registers one catalogue of the registry ("p9", "p28_29_small", ...) into a fresh
//       configuration with each group of values and prints, in the catalogue's order, each set
//       and its counters (symbol, name, data type, offset, read, max) and their categories as
//       JSON lines, then the number of sets registered. --device gives the device's slice bits, subslice
//       stride and subslice bytes (hex, colon-separated; every unit present otherwise);
//   catalogue_dump snapshot
//       loads platform 9 on the simulated kernel, accumulates a synthetic snapshot pair and prints
//       the accumulator slots and system variables (one line of hex fields, as the equation
//       oracle reads them), then for every counter of every loaded set its GUID, symbol, read
//       equation and value;
//   catalogue_dump snapshot CATALOGUE [verx10=N] [slices=M] [stride=S] [subslices=B:B:...]
//                                     [eus=N] [threads=N]
//       the same without a kernel for any catalogue of the registry: the catalogue registers on
//       its platform's device with that version (and so that report layout: PEC reports from
//       version 20 on) and topology, and every registered set takes the snapshot pair; eus and
//       threads replace the configuration's EU count and the device's threads per EU (0 for
//       the divisions by them).
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue_devices.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_equations.h"
#include "korva/metrics/korva_perf_internal.h"
#include "korva/sim/korva_sim.h"
#include "util/containers/hash_table.h"

namespace {

// The device topology of a --device group or of snapshot options: slice bits, stride and the
// subslice bytes ("ff:0f:..."); false when a field does not parse.
bool parse_bytes(const char *text, korva_device_info *dev)
{
   memset(dev->subslice_masks, 0, sizeof(dev->subslice_masks));
   size_t i = 0;
   for (const char *p = text; *p && i < sizeof(dev->subslice_masks); i++) {
      char *end = nullptr;
      dev->subslice_masks[i] = uint8_t(strtoul(p, &end, 16));
      if (end == p)
         return false;
      p = *end == ':' ? end + 1 : end;
   }
   return true;
}

int equation_number(const void *fn)
{
   for (int n = 1; n <= KORVA_PERF_EQUATION_COUNT; n++)
      if (korva_perf_equation_table[n].fn.any == fn)
         return n;
   return 0;
}

// "none", "100.0", "2.0", "100" or "E<n>".
const char *max_text(const korva_perf_query_counter &c, char *buf, size_t size)
{
   if (!c.max_fn.any)
      return "none";
   if (c.max_fn.f32 == korva_perf_max_percent)
      return "100.0";
   if (c.max_fn.f32 == korva_perf_max_two)
      return "2.0";
   if (c.max_fn.u64 == korva_perf_max_hundred)
      return "100";
   snprintf(buf, size, "E%d", equation_number(c.max_fn.any));
   return buf;
}

void print_json_text(const char *s)
{
   putchar('"');
   for (; s && *s; s++) {
      if (*s == '"' || *s == '\\')
         putchar('\\');
      putchar(*s);
   }
   putchar('"');
}

void print_list(const char *kind, const korva_perf_register_prog *rows, uint32_t count)
{
   printf(", \"%s\": [", kind);
   for (uint32_t i = 0; i < count; i++)
      printf("%s[%u, %u, %d]", i ? ", " : "", rows[i].reg, rows[i].val,
             korva_perf_register_row_is_placeholder(&rows[i]) ? 1 : 0);
   printf("]");
}

void print_set(const korva_perf_query_info *q)
{
   printf("{\"guid\": ");
   print_json_text(q->guid);
   printf(", \"symbol\": ");
   print_json_text(q->symbol);
   printf(", \"name\": ");
   print_json_text(q->name);
   printf(", \"room\": %d, \"value_size\": %u", q->counter_capacity, q->value_size);
   print_list("flex", q->flex_reg_list, q->flex_reg_count);
   print_list("boolean", q->boolean_reg_list, q->boolean_reg_count);
   print_list("mux", q->mux_reg_list, q->mux_reg_count);
   printf(", \"counters\": [");
   for (int i = 0; i < q->counter_count; i++) {
      const korva_perf_query_counter &c = q->counters[i];
      printf("%s[", i ? ", " : "");
      print_json_text(c.symbol);
      printf(", ");
      print_json_text(c.name);
      char buf[16];
      printf(", \"%s\", %u, \"E%d\", \"%s\"]",
             c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64 ? "u64" : "float", c.result_offset,
             equation_number(c.read_fn.any), max_text(c, buf, sizeof(buf)));
   }
   printf("], \"categories\": [");
   for (int i = 0; i < q->counter_count; i++) {
      printf("%s", i ? ", " : "");
      print_json_text(q->counters[i].category);
   }
   printf("], \"descriptions\": [");
   for (int i = 0; i < q->counter_count; i++) {
      printf("%s", i ? ", " : "");
      print_json_text(q->counters[i].description);
   }
   printf("], \"codes\": [");
   for (int i = 0; i < q->counter_count; i++)
      printf("%s[%u, %u]", i ? ", " : "", unsigned(q->counters[i].type), unsigned(q->counters[i].units));
   printf("]}\n");
}

// One registration of the catalogue with the given masks, flag and revision.
int dump_one(const catalogue_device *cat, const korva_device_info &topology, char **arg)
{
   korva_device_info dev = topology;
   dev.revision = int32_t(strtol(arg[3], nullptr, 0));
   korva_perf_config *perf = korva_perf_config_create();
   perf->device_info = &dev;
   perf->sys_vars.slice_mask = strtoull(arg[0], nullptr, 0);
   perf->sys_vars.subslice_mask = strtoull(arg[1], nullptr, 0);
   perf->register_fields_enabled = uint8_t(atoi(arg[2]));
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   korva_perf_register_all_fn op = korva_perf_catalogue_operation(cat->id);
   if (!op || korva_perf_select_catalogue(&dev) != op)
      return 1;
   op(perf);
   // In the catalogue's order: the registration appends one set per GUID, and the generated
   // tables name the order.
   const int index = korva_perf_generated_catalogue_find(korva_perf_catalogue_name(cat->id));
   const int n = korva_perf_generated_catalogue_set_count(index);
   for (int i = 0; i < n; i++) {
      const char *guid = korva_perf_generated_catalogue_set_guid(index, i);
      util_hashmap_entry *e = util_hashmap_search(perf->sets_by_guid, guid);
      if (!e) {
         fprintf(stderr, "set %s not registered\n", guid);
         return 1;
      }
      print_set(static_cast<const korva_perf_query_info *>(e->data));
   }
   int registered = 0;
   for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
        e = util_hashmap_next_entry(perf->sets_by_guid, e))
      registered++;
   printf("{\"registered\": %d}\n", registered);
   korva_perf_release(perf);
   return 0;
}

int dump_sets(int argc, char **argv)
{
   if (argc < 3)
      return 2;
   const catalogue_device *cat = catalogue_device_named(argv[2]);
   if (!cat)
      return 2;
   korva_device_info dev;
   catalogue_device_fill(*cat, &dev);
   int at = 3;
   if (at < argc && !strcmp(argv[at], "--device")) {
      if (at + 3 >= argc || !parse_bytes(argv[at + 3], &dev))
         return 2;
      dev.slice_masks = uint8_t(strtoul(argv[at + 1], nullptr, 0));
      dev.subslice_slice_stride = uint16_t(strtoul(argv[at + 2], nullptr, 0));
      at += 4;
   }
   if (at >= argc || (argc - at) % 4)
      return 2;
   for (; at < argc; at += 4)
      if (int rc = dump_one(cat, dev, argv + at))
         return rc;
   return 0;
}

// The accumulator slots, system variables and layout of the first set, then every counter's
// value, of the sets a configuration holds, for one synthetic report pair.
void print_snapshot(korva_perf_config *perf, const korva_device_info &dev,
                    const std::vector<const korva_perf_query_info *> &sets, const uint8_t *begin,
                    const uint8_t *end, bool fields)
{
   printf("sets %d\n", int(sets.size()));
   bool header = false;
   for (const korva_perf_query_info *q : sets) {
      korva_perf_query_result r;
      korva_perf_result_reset(&r);
      if (fields)
         korva_perf_result_accumulate_fields(&r, q, begin, end, false);
      else
         korva_perf_result_accumulate_oa_report(&r, q, begin, end);
      if (!header) {
         for (uint64_t s : r.slots)
            printf("%" PRIx64 " ", s);
         const uint64_t *vars = &perf->sys_vars.eu_count;
         for (int v = 0; v < 14; v++)
            printf("%" PRIx64 " ", vars[v]);
         printf("%" PRIx64 " %x ", dev.timestamp_frequency, unsigned(dev.num_thread_per_eu));
         for (uint8_t b : dev.subslice_masks)
            printf("%x ", b);
         printf("%x %x %x %x %x %x %x %x\n", dev.subslice_slice_stride, q->gpu_time_slot,
                q->gpu_clock_slot, q->a_counter_slot, q->b_counter_slot, q->c_counter_slot,
                q->perf_counter_slot, q->pec_slot);
         header = true;
      }
      for (int j = 0; j < q->counter_count; j++) {
         const korva_perf_query_counter &c = q->counters[j];
         if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64) {
            printf("%s %s E%d %016" PRIx64 "\n", q->guid, c.symbol, equation_number(c.read_fn.any),
                   c.read_fn.u64(perf, q, r.slots));
         } else {
            const float v = c.read_fn.f32(perf, q, r.slots);
            uint32_t bits;
            memcpy(&bits, &v, 4);
            printf("%s %s E%d %08" PRIx32 "\n", q->guid, c.symbol, equation_number(c.read_fn.any), bits);
         }
      }
   }
}

// Two snapshots of `size` bytes with pseudo-random counters and one context id at `ctx_dword`.
void synthetic_pair(std::vector<uint8_t> *begin, std::vector<uint8_t> *end, size_t size, int ctx_dword)
{
   begin->assign(size, 0);
   end->assign(size, 0);
   uint64_t x = 0x9e3779b97f4a7c15ull;
   for (size_t i = 0; i < size; i++) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      (*begin)[i] = uint8_t(x);
      (*end)[i] = uint8_t(x >> 8);
   }
   const uint32_t ctx = 7;
   memcpy(&(*begin)[4 * ctx_dword], &ctx, 4);
   memcpy(&(*end)[4 * ctx_dword], &ctx, 4);
}

// The snapshot without a kernel: any catalogue, version and topology.
int dump_offline_snapshot(int argc, char **argv)
{
   const catalogue_device *cat = catalogue_device_named(argv[2]);
   if (!cat)
      return 2;
   korva_device_info dev;
   catalogue_device_fill(*cat, &dev);
   long long eus = -1, threads = 7;
   for (int i = 3; i < argc; i++) {
      const char *eq = strchr(argv[i], '=');
      if (!eq)
         return 2;
      const std::string key(argv[i], eq - argv[i]);
      const char *value = eq + 1;
      if (key == "verx10")
         dev.verx10 = int(strtol(value, nullptr, 0)), dev.ver = dev.verx10 / 10;
      else if (key == "slices")
         dev.slice_masks = uint8_t(strtoul(value, nullptr, 0));
      else if (key == "stride")
         dev.subslice_slice_stride = uint16_t(strtoul(value, nullptr, 0));
      else if (key == "eus")
         eus = strtoll(value, nullptr, 0);
      else if (key == "threads")
         threads = strtoll(value, nullptr, 0);
      else if (key != "subslices" || !parse_bytes(value, &dev))
         return 2;
   }
   dev.timestamp_frequency = 12000000;
   dev.num_thread_per_eu = uint32_t(threads);
   korva_perf_config *perf = korva_perf_config_create();
   perf->device_info = &dev;
   // System variables with distinct values, so that every division and scale shows.
   uint64_t *vars = &perf->sys_vars.eu_count;
   for (int v = 0; v < 14; v++)
      vars[v] = 3 + 5 * uint64_t(v);
   if (eus >= 0)
      perf->sys_vars.eu_count = uint64_t(eus);
   perf->sys_vars.slice_mask = dev.slice_masks;
   perf->sys_vars.subslice_mask = 0x3f;
   perf->report_timestamp_mask = 0xffffffffu;
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   korva_perf_catalogue_operation(cat->id)(perf);
   std::vector<const korva_perf_query_info *> sets;
   const int index = korva_perf_generated_catalogue_find(korva_perf_catalogue_name(cat->id));
   for (int i = 0; i < korva_perf_generated_catalogue_set_count(index); i++) {
      util_hashmap_entry *e = util_hashmap_search(perf->sets_by_guid, korva_perf_generated_catalogue_set_guid(index, i));
      if (e)
         sets.push_back(static_cast<const korva_perf_query_info *>(e->data));
   }
   std::vector<uint8_t> begin, end;
   const bool pec = korva_perf_report_family_of(dev.verx10) == KORVA_PERF_REPORT_PEC64;
   synthetic_pair(&begin, &end, 1024, pec ? 4 : 2);
   print_snapshot(perf, dev, sets, begin.data(), end.data(), false);
   korva_perf_release(perf);
   return 0;
}

int dump_snapshot()
{
   std::string error;
   if (!korva_sim_load_scenario("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n", &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
   }
   const int fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
   korva_device_info dev;
   if (fd < 0 || !korva_device_info_from_fd(fd, &dev, 7, 12))
      return 1;
   korva_perf_config *perf = korva_perf_config_create();
   korva_perf_load_metrics(perf, &dev, fd, false, true);
   // Two reports as a generation-8 GPU writes them (format 10), with pseudo-random counters.
   std::vector<uint8_t> begin, end;
   synthetic_pair(&begin, &end, perf->layout_size, 2);
   std::vector<const korva_perf_query_info *> sets;
   for (int i = 0; i < perf->query_count; i++)
      if (perf->queries[i].kind == KORVA_PERF_QUERY_KIND_OA && perf->queries[i].guid)
         sets.push_back(&perf->queries[i]);
   print_snapshot(perf, dev, sets, begin.data(), end.data(), true);
   korva_perf_release(perf);
   close(fd);
   return 0;
}

} // namespace

int main(int argc, char **argv)
{
   if (argc >= 2 && !strcmp(argv[1], "sets"))
      return dump_sets(argc, argv);
   if (argc == 2 && !strcmp(argv[1], "snapshot"))
      return dump_snapshot();
   if (argc >= 3 && !strcmp(argv[1], "snapshot"))
      return dump_offline_snapshot(argc, argv);
   fprintf(stderr, "usage: catalogue_dump sets CATALOGUE [--device SLICES STRIDE BYTES] (SLICES SUBSLICES "
                   "REGFIELDS REVISION)... | snapshot [CATALOGUE [KEY=VALUE]...]\n");
   return 2;
}
