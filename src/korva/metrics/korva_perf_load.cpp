// Metric loading: the snapshot layout, the system variables from the device information and
// sysfs, the platform's catalogue, the matching of its sets with the kernel's configurations,
// the counter index and the measurement-API sets.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "korva/devinfo/korva_debug.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/config/debug_options.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

// Loads the metrics of one device into a configuration: first the snapshot layout, then the
// optional statistics set, then the catalogue sets that the kernel holds or accepts. The catalogue
// routine runs with a new map, sets_by_guid, and matching copies accepted entries of that map into
// the query array. Finally the array is sorted and its counters are indexed. The order matters:
// with a device, the system variables are filled before the catalogue runs, and the index follows
// the sorting because it stores set positions and counter pointers.
static uint32_t align_up(uint32_t v, uint32_t a)
{
   // Rounds up to a multiple of a, which need not be a power of two: 300 with 64 gives 363 / 64 *
   // 64 = 320. An exact multiple stays as it is.
   return (v + a - 1) / a * a;
}

// ---- snapshot layout ------------------------------------------------------------------------

static void add_field(korva_perf_config *p, uint32_t reg, uint32_t kind, uint8_t index,
                      uint16_t size, uint64_t mask)
{
   // A full array drops the field and leaves layout_size alone, so the capacity chosen in
   // build_layout must cover the longest field list.
   if (p->layout_field_count >= p->layout_field_capacity)
      return;
   korva_perf_layout_field &f = p->layout_fields[p->layout_field_count++];
   f.reg = reg;
   // The field starts where the layout ends so far. No padding is added here; callers align first
   // where a field needs it.
   f.location = uint16_t(p->layout_size);
   f.field_kind = kind;
   f.index = index;
   f.size = size;
   f.mask = mask;
   p->layout_size += size;
}

// Adds sixteen 4-byte fields from consecutive registers, eight B and then eight C. B3 is 0xda94 +
// 12 = 0xdaa0.
static void add_b_c_fields(korva_perf_config *p)
{
   for (uint8_t i = 0; i < 8; i++)
      add_field(p, 0xda94 + 4u * i, KORVA_PERF_FIELD_B_COUNTER, i, 4, 0);
   for (uint8_t i = 0; i < 8; i++)
      add_field(p, 0xdab4 + 4u * i, KORVA_PERF_FIELD_C_COUNTER, i, 4, 0);
}

static void add_register_fields(korva_perf_config *p, const korva_device_info *d)
{
   if (d->ver <= 11) {
      // The next two fields are 8 bytes wide, so they start on an 8-byte boundary. Their mask
      // covers the low 44 bits.
      p->layout_size = align_up(p->layout_size, 8);
      add_field(p, 0x91b8, KORVA_PERF_FIELD_PERF_COUNTER, 0, 8, 0x00000fffffffffffull);
      add_field(p, 0x91c0, KORVA_PERF_FIELD_PERF_COUNTER, 1, 8, 0x00000fffffffffffull);
      if (d->ver >= 8 && !(d->ver == 8 && d->platform == KORVA_PLATFORM_SMR))
         add_field(p, 0xa01c, KORVA_PERF_FIELD_FREQUENCY_STATUS, 0, 4, 0);
      return;
   }
   add_field(p, 0xa01c, KORVA_PERF_FIELD_FREQUENCY_STATUS, 0, 4, 0);
   if (d->verx10 == 120) {
      add_b_c_fields(p);
   } else if (d->verx10 == 125) {
      // With a 256-byte report at offset 0, the frequency field is at 256, these two at 260 and
      // 264, the B counters from 268 and the C counters from 300. The size of 332 is then rounded
      // up to 384.
      add_field(p, 0xdb20, KORVA_PERF_FIELD_A_COUNTER, 36, 4, 0);
      add_field(p, 0xdb28, KORVA_PERF_FIELD_A_COUNTER, 37, 4, 0);
      add_b_c_fields(p);
   }
}

static bool build_layout(korva_perf_config *p, const korva_device_info *d, bool register_fields)
{
   const bool wide = d->verx10 >= 200;
   p->layout_alignment = 64;
   p->oa_report_size = wide ? 576 : 256;
   // The longest narrow list is that of 12.5, with 1 + 1 + 2 + 16 = 20 fields. A new field has to
   // be counted here.
   p->layout_field_capacity = wide ? 66 : 21;
   p->layout_fields = static_cast<korva_perf_layout_field *>(
      memctx_zalloc_array(p, sizeof(korva_perf_layout_field), p->layout_field_capacity));
   if (!p->layout_fields) {
      // With a capacity of zero, add_field returns before it would write through the null array.
      p->layout_field_capacity = 0;
      p->allocation_failed = 1;
      return false;
   }
   p->layout_size = align_up(p->layout_size, 64);
   add_field(p, 0, KORVA_PERF_FIELD_OA_REPORT, 0, uint16_t(p->oa_report_size), 0);
   if (register_fields)
      add_register_fields(p, d);
   p->layout_size = align_up(p->layout_size, 64);
   return true;
}

// ---- sysfs ----------------------------------------------------------------------------------

static bool find_sysfs_card(korva_perf_config *p, int fd)
{
   struct stat sb;
   if (fstat(fd, &sb) != 0) {
      korva_perf_dbg("Failed to stat DRM fd\n");
      return false;
   }
   // st_rdev identifies a device just for device nodes, so the file type is checked before the
   // numbers are taken.
   if (!S_ISCHR(sb.st_mode)) {
      korva_perf_dbg("DRM fd is not a character device as expected\n");
      return false;
   }
   const int maj = int(major(sb.st_rdev)), min = int(minor(sb.st_rdev));
   char drm_dir[KORVA_PERF_SYSFS_PATH_SIZE];
   snprintf(drm_dir, sizeof(drm_dir), "/sys/dev/char/%d:%d/device/drm", maj, min);
   DIR *dir = opendir(drm_dir);
   if (!dir) {
      korva_perf_dbg("Failed to open %s: %s\n", drm_dir, strerror(errno));
      return false;
   }
   bool matched = false, fits = false;
   while (struct dirent *e = readdir(dir)) {
      // The first entry whose name starts with "card" is used, which gives a path such as
      // /sys/dev/char/226:0/device/drm/card0. Other entries are passed over.
      if ((e->d_type != DT_DIR && e->d_type != DT_LNK) || strncmp(e->d_name, "card", 4) != 0)
         continue;
      matched = true;
      int n = snprintf(p->sysfs_dev_path, sizeof(p->sysfs_dev_path), "%s/%s", drm_dir, e->d_name);
      fits = n >= 0 && size_t(n) < sizeof(p->sysfs_dev_path);
      break;
   }
   closedir(dir);
   if (!matched)
      korva_perf_dbg("Failed to find cardX directory under /sys/dev/char/%d:%d/device/drm\n", maj, min);
   // Covers both a missing match and a truncated path, so no partial path is left for later reads.
   if (!fits)
      p->sysfs_dev_path[0] = '\0';
   return fits;
}

// The files hold megahertz, so 300 becomes 300000000. Both must be readable; otherwise the outputs
// keep the caller's values.
static bool read_frequencies(korva_perf_config *p, uint64_t *min_hz, uint64_t *max_hz)
{
   const bool vexa = p->device_info->kmd_type == KORVA_KMD_TYPE_VEXA;
   uint64_t lo, hi;
   if (!korva_perf_read_sysfs_u64(p, vexa ? "gt_min_freq_mhz" : "device/tile0/gt0/freq0/min_freq", &lo) ||
       !korva_perf_read_sysfs_u64(p, vexa ? "gt_max_freq_mhz" : "device/tile0/gt0/freq0/max_freq", &hi))
      return false;
   *min_hz = lo * 1000000;
   *max_hz = hi * 1000000;
   return true;
}

// ---- system variables -----------------------------------------------------------------------

static bool bit_of(const uint8_t *bytes, size_t size, size_t at, unsigned bit)
{
   // bit may reach past the first byte: at 4 with bit 10 selects byte 5, bit 2. A byte beyond the
   // array counts as clear.
   const size_t byte = at + bit / 8;
   return byte < size && (bytes[byte] >> (bit % 8)) & 1u;
}

// Looks at no more than the first four slices and skips slices and subslices whose mask bit is
// clear. eu_count in fill_system_vars, by contrast, counts the set bits of the whole eu_masks
// array.
static uint64_t eu_count_first_slices(const korva_device_info *d)
{
   uint64_t n = 0;
   const int slices = std::min(d->max_slices, 4);
   for (int s = 0; s < slices; s++) {
      if (!(d->slice_masks & (1u << s)))
         continue;
      for (int j = 0; j < d->max_subslices_per_slice; j++) {
         if (!bit_of(d->subslice_masks, sizeof(d->subslice_masks), size_t(s) * d->subslice_slice_stride,
                     unsigned(j)))
            continue;
         // Both strides are in bytes. With a slice stride of 8 and a subslice stride of 2, slice
         // 1, subslice 3 starts at byte 8 + 6 = 14.
         const size_t at = size_t(s) * d->eu_slice_stride + size_t(j) * d->eu_subslice_stride;
         for (int k = 0; k < d->max_eus_per_subslice; k++)
            n += bit_of(d->eu_masks, sizeof(d->eu_masks), at, unsigned(k));
      }
   }
   return n;
}

static uint64_t packed_subslice_mask(const korva_device_info *d)
{
   // __builtin_clz is undefined for 0, so an empty slice mask has to return before it is used.
   if (!d->slice_masks)
      return 0;
   // w is the distance in bits between slices in the packed result. Slice 2, subslice 1 lands on
   // bit 2 * 3 + 1 = 7 before generation 11 and on bit 2 * 8 + 1 = 17 from then on.
   const unsigned w = d->ver >= 11 ? 8 : 3;
   // The highest slice present: a slice mask of binary 101 has 29 leading zeros, so top is 2.
   const int top = 31 - __builtin_clz(uint32_t(d->slice_masks));
   const unsigned stride_bits = 8u * d->subslice_slice_stride;
   uint64_t mask = 0;
   for (int s = 0; s <= top; s++) {
      for (unsigned j = 0; j < stride_bits; j++) {
         const unsigned bit = unsigned(s) * w + j;
         // Bits from 64 up do not fit the result, and shifting a 64-bit value that far is
         // undefined.
         if (bit < 64 &&
             bit_of(d->subslice_masks, sizeof(d->subslice_masks), size_t(s) * d->subslice_slice_stride, j))
            mask |= 1ull << bit;
      }
   }
   return mask;
}

static void fill_system_vars(korva_perf_config *p, const korva_device_info *d, uint64_t min_hz,
                             uint64_t max_hz, bool register_fields)
{
   korva_perf_system_vars &v = p->sys_vars;
   memset(&v, 0, sizeof(v));
   v.min_frequency_hz = min_hz;
   v.max_frequency_hz = max_hz;
   p->register_fields_enabled = register_fields;
   for (uint8_t b : d->eu_masks)
      v.eu_count += unsigned(__builtin_popcount(b));
   for (uint8_t b : d->subslice_masks)
      v.subslice_count += unsigned(__builtin_popcount(b));
   v.slice_count = uint64_t(d->num_slices);
   v.enabled_slice_count = uint64_t(d->num_slices);
   v.eu_count_first_slices = eu_count_first_slices(d);
   v.l3_bank_count = uint64_t(d->l3_banks);
   // The shift drops the remainder, so 6 banks give 1.
   v.l3_bank_count_div4 = uint64_t(d->l3_banks) >> 2;
   v.color_pipe_total = uint64_t(d->num_color_pipes);
   v.geom_pipe_count = uint64_t(d->num_geom_pipes);
   v.color_pipe_count = uint64_t(d->num_color_pipes);
   v.slice_mask = d->slice_masks;
   v.subslice_mask = packed_subslice_mask(d);
}

// ---- kernel matching ------------------------------------------------------------------------

static void remember_upload(korva_perf_config *p, int fd, uint64_t id)
{
   if (p->added_config_fd < 0) {
      // The duplicate lets the destructor reach the device even after the caller has closed fd.
      // The lower bound of 3 keeps it clear of the standard streams.
      p->added_config_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (p->added_config_fd < 0)
         return;
   }
   // Plain heap memory: the configuration's destructor reads it after its children are gone.
   auto *ids = static_cast<uint64_t *>(
      realloc(p->added_config_ids, sizeof(uint64_t) * (size_t(p->added_config_count) + 1)));
   // A failed realloc leaves the old block valid. The member is replaced after this check, so ids
   // recorded earlier can still be removed.
   if (!ids) {
      p->allocation_failed = 1;
      return;
   }
   p->added_config_ids = ids;
   ids[p->added_config_count++] = id;
}

// An id of 0 means that the driver did not take the set; it is returned but not recorded for
// removal.
static uint64_t upload(korva_perf_config *p, int fd, const korva_perf_query_info *q)
{
   const bool vexa = p->device_info->kmd_type == KORVA_KMD_TYPE_VEXA;
   uint64_t id = vexa ? korva_perf_vexa_add_config(p, fd, q, q->guid)
                      : korva_perf_zq_add_config(p, fd, q, q->guid);
   if (id)
      remember_upload(p, fd, id);
   return id;
}

static void match_with_kernel(korva_perf_config *p, int fd)
{
   const bool vexa = p->device_info->kmd_type == KORVA_KMD_TYPE_VEXA;
   // With this flag the sets are accepted with id 0 without asking the kernel, so the branch comes
   // before the descriptor test and works without a device too.
   if (korva_perf_debug(KORVA_DEBUG_NO_OACONFIG)) {
      util_hashmap_foreach(p->sets_by_guid, e)
         korva_perf_register_kernel_set(p, static_cast<const korva_perf_query_info *>(e->data), 0);
      return;
   }
   if (fd < 0)
      return;
   // Without upload support the choice is limited to sets the kernel lists itself, so the walk
   // starts from sysfs and not from the map.
   if (vexa && !korva_perf_vexa_config_loading_supported(p, fd)) {
      korva_perf_load_sets_from_sysfs(p);
      return;
   }
   util_hashmap_foreach(p->sets_by_guid, e) {
      const auto *q = static_cast<const korva_perf_query_info *>(e->data);
      // A set that would not be accepted is not uploaded either.
      if (!p->extended_metrics && q->name && strncmp(q->name, "Ext", 3) == 0)
         continue;
      uint64_t id = 0;
      // The lookup comes before the upload. A set that the kernel already has is used under its
      // existing id and is not recorded for removal, since this configuration did not add it.
      if (korva_perf_sysfs_set_id(p, q->guid, &id)) {
         korva_perf_dbg("metric set: %s (already loaded)\n", q->guid);
         korva_perf_register_kernel_set(p, q, id);
         continue;
      }
      id = upload(p, fd, q);
      if (id) {
         korva_perf_register_kernel_set(p, q, id);
         korva_perf_dbg("metric set: %s (added)\n", q->guid);
      } else {
         korva_perf_dbg("Failed to load \"%s\" (%s) metrics set in kernel: %s\n", q->name, q->guid,
                        strerror(errno));
      }
   }
}

static bool register_and_match(korva_perf_config *p, int fd, korva_perf_register_all_fn catalogue)
{
   p->sets_by_guid = util_hashmap_create(p, util_xxh32_string, util_string_key_equal);
   if (!p->sets_by_guid) {
      p->allocation_failed = 1;
      return false;
   }
   if (catalogue)
      catalogue(p);
   // Sets before this position were added ahead of the catalogue; the two loops below leave them
   // alone.
   const int first = p->query_count;
   match_with_kernel(p, fd);
   // Counters must be in their final order before build_counter_index takes pointers to them.
   for (int i = first; i < p->query_count; i++)
      korva_perf_sort_counters(&p->queries[i]);
   for (int i = first; i < p->query_count; i++) {
      const korva_perf_query_info &q = p->queries[i];
      if (q.symbol && strcmp(q.symbol, "TestOa") == 0) {
         p->fallback_config_id = q.kernel_config_id;
         break;
      }
   }
   // Applies when no set has the symbol "TestOa" or when its id is 0. The last set is the last one
   // registered, since finish has not sorted the array yet.
   if (p->fallback_config_id == 0 && p->query_count > 0)
      p->fallback_config_id = p->queries[p->query_count - 1].kernel_config_id;
   return true;
}

// ---- counter index --------------------------------------------------------------------------

static int compare_text(const char *a, const char *b)
{
   // strcmp must not get a null pointer. A null text sorts before any other (0 - 1 = -1), and two
   // nulls compare equal.
   if (!a || !b)
      return (a != nullptr) - (b != nullptr);
   return strcmp(a, b);
}

// Builds one entry per distinct counter symbol, with a bit for each set that contains it. With no
// counters the index stays empty.
static void build_counter_index(korva_perf_config *p)
{
   // Repeated symbols are counted again, so the total is an upper bound. The array therefore needs
   // no growth, and the entry pointers held in seen stay valid while it is filled.
   uint64_t total = 0;
   for (int i = 0; i < p->query_count; i++)
      total += uint64_t(std::max(p->queries[i].counter_count, 0));
   p->counter_index_count = 0;
   if (total == 0 || total > UINT32_MAX)
      return;
   p->counter_index = static_cast<korva_perf_counter_index_entry *>(
      memctx_zalloc_array(p, sizeof(korva_perf_counter_index_entry), uint32_t(total)));
   util_hashmap *seen = util_hashmap_create(nullptr, util_xxh32_string, util_string_key_equal);
   if (!p->counter_index || !seen) {
      util_hashmap_destroy(seen, nullptr);
      p->allocation_failed = 1;
      return;
   }
   for (int i = 0; i < p->query_count; i++) {
      const korva_perf_query_info &q = p->queries[i];
      for (int j = 0; j < q.counter_count; j++) {
         const korva_perf_query_counter *c = &q.counters[j];
         if (!c->symbol)
            continue;
         util_hashmap_entry *hit = util_hashmap_search(seen, c->symbol);
         korva_perf_counter_index_entry *e =
            hit ? static_cast<korva_perf_counter_index_entry *>(hit->data)
                : &p->counter_index[p->counter_index_count];
         if (!hit) {
            // The count grows after the insertion has succeeded, so a failed insertion leaves the
            // slot to the next new symbol.
            if (!util_hashmap_insert(seen, c->symbol, e)) {
               p->allocation_failed = 1;
               continue;
            }
            p->counter_index_count++;
            // The first set in name order supplies the counter, because finish has sorted the sets
            // by now.
            e->counter = c;
            e->first_set_index = i;
            e->first_counter_index = j;
         }
         // Set 37 is bit 5 of word 1. A symbol that occurs twice in one set sets the same bit
         // again.
         e->set_bits[i / 32] |= 1u << (i % 32);
      }
   }
   // The map's values point into the array that is sorted next, so the map goes first.
   util_hashmap_destroy(seen, nullptr);
   std::stable_sort(p->counter_index, p->counter_index + p->counter_index_count,
                    [](const korva_perf_counter_index_entry &a, const korva_perf_counter_index_entry &b) {
                       int c = compare_text(a.counter->category, b.counter->category);
                       return c ? c < 0 : strcmp(a.counter->name, b.counter->name) < 0;
                    });
}

static void finish(korva_perf_config *p)
{
   // Must come before the index, which records set positions. Sets of equal name keep their order
   // of registration.
   std::stable_sort(p->queries, p->queries + p->query_count,
                    [](const korva_perf_query_info &a, const korva_perf_query_info &b) {
                       return compare_text(a.name, b.name) < 0;
                    });
   build_counter_index(p);
}

// ---- the load -------------------------------------------------------------------------------

void korva_perf_load_metrics_with(korva_perf_config *p, const korva_device_info *d, int fd,
                                  bool pipeline_statistics, bool register_fields,
                                  korva_perf_register_all_fn catalogue)
{
   // The pointer is kept and the data is not copied. The destructor still reads the driver type
   // through it, so d must stay valid as long as p.
   p->device_info = d;
   if (!p->counter_infos)
      p->counter_infos = &korva_perf_counter_info;
   if (!build_layout(p, d, register_fields))
      return;
   if (pipeline_statistics && korva_perf_add_pipeline_statistics_query(p)) {
      // The set just appended is the last one. It is sorted here because register_and_match sorts
      // just the sets that it adds itself.
      korva_perf_sort_counters(&p->queries[p->query_count - 1]);
      korva_perf_add_measurement_api_pipeline_stats_query(p, d);
   }
   // The timestamp mask holds on every path: GPU times are taken modulo it.
   p->report_timestamp_shift = d->verx10 == 125 ? 1 : 0;
   // On 12.5 the mask is 0xffffffff >> 1 = 0x7fffffff; otherwise it keeps 32 bits.
   p->report_timestamp_mask = 0xffffffffu >> p->report_timestamp_shift;

   bool loaded = false;
   // Without a device there is no probe, no sysfs read and no filling of system variables. The
   // catalogue still runs, but match_with_kernel then accepts its sets just under the
   // KORVA_DEBUG_NO_OACONFIG flag.
   if (fd < 0) {
      loaded = register_and_match(p, fd, catalogue);
   } else {
      p->extended_metrics = util_debug_option_bool("KORVA_EXTENDED_METRICS", false);
      const bool vexa = d->kmd_type == KORVA_KMD_TYPE_VEXA;
      const bool probed = vexa ? korva_perf_vexa_probe(p, fd) : korva_perf_zq_probe(p, fd);
      if (probed && catalogue) {
         p->sysfs_dev_path[0] = '\0';
         // These bounds, 300 MHz and 1 GHz, are used when the flag skips the sysfs reads. Without
         // the flag, a missing card or frequency file leaves the catalogue unloaded.
         uint64_t min_hz = 300000000, max_hz = 1000000000;
         bool ok = true;
         if (!korva_perf_debug(KORVA_DEBUG_NO_OACONFIG))
            ok = find_sysfs_card(p, fd) && read_frequencies(p, &min_hz, &max_hz);
         if (ok) {
            fill_system_vars(p, d, min_hz, max_hz, register_fields);
            loaded = register_and_match(p, fd, catalogue);
         }
      }
   }
   // Also runs when the catalogue was not loaded, so that a statistics set added above still gets
   // indexed.
   finish(p);
   // Follows finish, because a set appended at the end leaves the positions recorded in the
   // counter index unchanged.
   if (loaded)
      korva_perf_add_measurement_api_raw_counters_query(p, d);
}

void korva_perf_load_metrics(korva_perf_config *p, const korva_device_info *d, int fd,
                             bool pipeline_statistics, bool register_fields)
{
   const korva_perf_catalogue_id id = korva_perf_catalogue_for_device(d);
   // This just explains a missing set list; the load below still runs the selected routine.
   if (id != KORVA_PERF_CATALOGUE_NONE && !korva_perf_catalogue_has_data(id))
      korva_perf_dbg("the metric catalogue %s has no data yet\n", korva_perf_catalogue_name(id));
   korva_perf_load_metrics_with(p, d, fd, pipeline_statistics, register_fields,
                                korva_perf_select_catalogue(d));
}
