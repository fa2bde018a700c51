// Kernel metric-set registration: the kernel's metric-set ids in sysfs, accepting a catalogue set
// with its id, the sysfs walk and the lookup of one set's id.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/containers/hash_table.h"
#include "util/log/log.h"

// Reads metric-set ids from the kernel's sysfs tree and turns catalogue sets into loaded ones. A
// path goes through one bounded read into a strict number parser, and the id lookups build on that
// chain. An accepted set is copied into the configuration's query array together with its kernel
// id. sysfs_dev_path must be filled before the lookups, sets_by_guid before the directory walk and
// device_info before a set is unloaded.
static const char concat_failed[] = "Failed to concatenate sys filename to read u64 from\n";

bool korva_perf_parse_u64_text(const char *text, uint64_t *value)
{
   const char *p = text;
   while (*p == ' ' || *p == '\t')
      p++;
   // The prefix picks the base: "0x1F" gives 31 and "017" gives 15. A lone zero gives 0 in either
   // base.
   int base = 10;
   if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
   } else if (p[0] == '0' && p[1]) {
      base = 8;
   }
   uint64_t v = 0;
   const char *digits = p;
   for (; *p; p++) {
      int d;
      if (*p >= '0' && *p <= '9')
         d = *p - '0';
      else if (*p >= 'a' && *p <= 'f')
         d = *p - 'a' + 10;
      else if (*p >= 'A' && *p <= 'F')
         d = *p - 'A' + 10;
      else
         break;
      // A digit too large for the base refuses the whole text instead of ending the number, so
      // "08" and "1f" both fail.
      if (d >= base)
         return false;
      // Tested before the multiplication, which would wrap. At the last digit of
      // 18446744073709551616, v is 1844674407370955161 and the limit is (2^64 - 1 - 6) / 10 =
      // 1844674407370955160, so the text is refused.
      if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base))
         return false; // does not fit 64 bits
      v = v * uint64_t(base) + uint64_t(d);
   }
   // Catches an empty text and a bare "0x".
   if (p == digits)
      return false;
   while (*p == '\n' || *p == ' ' || *p == '\t')
      p++;
   // The output is written after this last check, so a caller's value survives a failed parse.
   if (*p)
      return false;
   *value = v;
   return true;
}

bool korva_perf_read_u64_file(const char *path, uint64_t *value)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return false;
   // One byte is kept for the terminator that the parser relies on. The largest 64-bit decimal has
   // 20 digits, so it fits with its newline.
   char buf[32];
   ssize_t n;
   do {
      n = read(fd, buf, sizeof(buf) - 1);
   } while (n < 0 && errno == EINTR);
   close(fd);
   if (n < 0)
      return false;
   buf[n] = '\0';
   return korva_perf_parse_u64_text(buf, value);
}

bool korva_perf_read_sysfs_u64(const korva_perf_config *perf, const char *name, uint64_t *value)
{
   char path[512];
   int n = snprintf(path, sizeof(path), "%s/%s", perf->sysfs_dev_path, name);
   if (n < 0 || size_t(n) >= sizeof(path)) {
      korva_perf_dbg(concat_failed);
      return false;
   }
   return korva_perf_read_u64_file(path, value);
}

// "%s/metrics/%s/id"; false when it does not fit.
static bool set_id_path(const korva_perf_config *perf, const char *guid, char (&path)[280])
{
   int n = snprintf(path, sizeof(path), "%s/metrics/%s/id", perf->sysfs_dev_path, guid);
   return n >= 0 && size_t(n) < sizeof(path);
}

bool korva_perf_sysfs_set_id(const korva_perf_config *perf, const char *guid, uint64_t *id)
{
   char path[280];
   return set_id_path(perf, guid, path) && korva_perf_read_u64_file(path, id);
}

bool korva_perf_register_kernel_set(korva_perf_config *perf, const korva_perf_query_info *query,
                                    uint64_t kernel_id)
{
   // match_with_kernel makes the same test before it uploads, so the two conditions must stay
   // alike.
   if (!perf->extended_metrics && query->name && strncmp(query->name, "Ext", 3) == 0)
      return false;
   // The append may move perf->queries, so query must point outside that array. The assignment
   // below is shallow: the copy shares its counters with the catalogue's record.
   korva_perf_query_info *copy = korva_perf_append_query(perf);
   if (!copy)
      return false;
   *copy = *query;
   copy->kernel_config_id = kernel_id;
   korva_perf_dbg("metric set registered: id = %llu, guid = %s\n", (unsigned long long)kernel_id,
                  query->guid);
   return true;
}

void korva_perf_load_sets_from_sysfs(korva_perf_config *perf)
{
   char metrics[256];
   int n = snprintf(metrics, sizeof(metrics), "%s/metrics", perf->sysfs_dev_path);
   if (n < 0 || size_t(n) >= sizeof(metrics)) {
      util_log_emit(UTIL_LOG_WARNING, "ZORN",
                    "korva_perf: failed to concatenate path to sysfs metrics/ directory\n");
      return;
   }
   DIR *dir = opendir(metrics);
   if (!dir) {
      util_log_emit(UTIL_LOG_WARNING, "ZORN", "korva_perf: failed to open OA metrics directory %s: %s\n",
                    metrics, strerror(errno));
      return;
   }
   while (struct dirent *e = readdir(dir)) {
      if ((e->d_type != DT_DIR && e->d_type != DT_LNK) || e->d_name[0] == '.')
         continue;
      korva_perf_dbg("metric set: %s\n", e->d_name);
      // The directory name is the set's guid, which is also the key of the map.
      util_hashmap_entry *entry = util_hashmap_search(perf->sets_by_guid, e->d_name);
      if (!entry) {
         korva_perf_dbg("metric set not known by zorn (skipping)\n");
         continue;
      }
      uint64_t id;
      if (korva_perf_sysfs_set_id(perf, e->d_name, &id))
         korva_perf_register_kernel_set(perf, static_cast<const korva_perf_query_info *>(entry->data), id);
      else
         korva_perf_dbg("Failed to read metric set id from %s: %s", metrics, strerror(errno));
   }
   closedir(dir);
}

uint64_t korva_perf_kernel_config_id(const korva_perf_config *perf, const char *guid)
{
   char rel[512];
   int n = snprintf(rel, sizeof(rel), "metrics/%s/id", guid);
   if (n < 0 || size_t(n) >= sizeof(rel)) {
      korva_perf_dbg(concat_failed);
      return 0;
   }
   uint64_t id = 0;
   // 0 stands for "no id", so callers cannot tell a missing file from one that holds 0.
   return korva_perf_read_sysfs_u64(perf, rel, &id) ? id : 0;
}

void korva_perf_unload_config(const korva_perf_config *perf, int drm_fd, uint64_t kernel_id)
{
   if (perf->device_info->kmd_type == KORVA_KMD_TYPE_VEXA)
      korva_perf_vexa_remove_config(perf, drm_fd, kernel_id);
   else
      korva_perf_zq_remove_config(perf, drm_fd, kernel_id);
}
