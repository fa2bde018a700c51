// Shader disk cache: front end, keys and the write queue.
#include "util/cache/disk_cache.h"

#include <blake3.h>
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/config/debug_options.h"
#include "util/cache/disk_cache_dir.h"
#include "util/os/env.h"
#include "util/os/exit_handler.h"
#include "util/threads/futex.h"
#include "util/containers/le_bytes.h"
#include "util/log/log.h"
#include "util/mem/memctx.h"
#include "util/os/xorshift.h"

// Decides whether and where shaders are cached on disk, opens the chosen back end, and moves items
// in and out of it. Opening resolves a directory, sets up the back end, starts a writer queue and
// builds a blob of driver data that goes into every key. Stores copy their input into a job that
// the queue writes later, whereas fetches read the back end directly on the calling thread.
// Running instances sit in a locked global list, so that their queues can be drained at process
// exit. Closing drains the queue before it releases the back ends that the jobs write to.
static constexpr uint64_t DISK_CACHE_DEFAULT_MAX_SIZE = 1ull << 30;

// ---------------------------------------------------------------------------------------------
// Configuration

bool disk_cache_is_enabled(void)
{
   // A process whose effective user or group differs from the real one gets no cache, because the
   // location is taken from the caller's environment and home directory.
   if (geteuid() != getuid() || getegid() != getgid())
      return false;
   const char *disable_var = "ZORN_SHADER_CACHE_DISABLE";
   // The old variable counts only when the new one is unset; if both are set, the old one is
   // ignored without a message.
   if (!util_env_get(disable_var) && util_env_get("ZORN_GLSL_CACHE_DISABLE")) {
      fprintf(stderr, "*** ZORN_GLSL_CACHE_DISABLE is deprecated; use "
                      "ZORN_SHADER_CACHE_DISABLE instead ***\n");
      disable_var = "ZORN_GLSL_CACHE_DISABLE";
   }
   if (util_debug_option_bool(disable_var, false))
      return false;
   return !util_debug_option_bool("ZORN_GLSL_DISABLE_IO_OPT", false);
}

// Reads leading digits and one unit letter. K and M select KiB and MiB; no letter, or a different
// one, means GiB, so "512M" gives 536870912 and "2" gives 2147483648. Null, text without a leading
// digit and a value of 0 all give the default of 1 GiB.
uint64_t disk_cache_parse_max_size(const char *text)
{
   if (!text)
      return DISK_CACHE_DEFAULT_MAX_SIZE;
   const char *s = text;
   uint64_t value = 0;
   while (*s >= '0' && *s <= '9') {
      value = value * 10 + (uint64_t)(*s - '0');
      if (value > UINT32_MAX)
         value = UINT32_MAX; // an unsigned 32-bit number, saturated as in every build
      s++;
   }
   if (s == text)
      return DISK_CACHE_DEFAULT_MAX_SIZE;
   uint64_t unit = 1073741824;
   if (*s == 'K' || *s == 'k')
      unit = 1024;
   else if (*s == 'M' || *s == 'm')
      unit = 1048576;
   // Cannot overflow: the value is below 2^32 and the largest unit is 2^30, so the product stays
   // below 2^62.
   const uint64_t size = value * unit;
   return size ? size : DISK_CACHE_DEFAULT_MAX_SIZE;
}

// Walks the path from the top and checks each prefix, creating missing levels when create is set:
// "/a/b" tests "/a", then "/a/b". Without create, a missing level fails silently. Returns 0 on
// success and -1 otherwise.
int disk_cache_mkdir_checked(const char *path, bool create)
{
   if (!path || !*path)
      return -1;
   char *copy = strdup(path);
   if (!copy)
      return -1;
   int result = 0;
   const size_t len = strlen(copy);
   // Starts at 1 so that the leading slash of an absolute path does not yield an empty prefix, and
   // runs to len so that the full path is checked too.
   for (size_t i = 1; i <= len && result == 0; i++) {
      if (i < len && copy[i] != '/')
         continue;
      const char saved = copy[i];
      // Cuts the copy off after the current level for the calls below; the saved character is put
      // back before the next round.
      copy[i] = '\0';
      struct stat st;
      if (stat(copy, &st) != 0) {
         if (!create) {
            result = -1;
         } else if (mkdir(copy, 0700) != 0 && errno != EEXIST) {
            fprintf(stderr, "Failed to create %s for shader cache (%s)---disabling.\n", copy,
                    strerror(errno));
            result = -1;
         }
      } else if (!S_ISDIR(st.st_mode)) {
         fprintf(stderr, "Cannot use %s for shader cache (not a directory)---disabling.\n", copy);
         result = -1;
      }
      copy[i] = saved;
   }
   free(copy);
   return result;
}

// Finds the home directory of the real user through the password database, for processes without
// HOME. Returns null if there is no entry or memory runs out.
static char *home_from_passwd(void *mem_ctx)
{
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   // The system may state no limit, so 512 is just a first guess that the loop doubles.
   if (size == -1)
      size = 512;
   char *buf = nullptr;
   struct passwd pwd, *result = nullptr;
   for (;;) {
      char *grown = (char *)realloc(buf, (size_t)size);
      if (!grown) {
         free(buf);
         return nullptr;
      }
      buf = grown;
      const int err = getpwuid_r(getuid(), &pwd, buf, (size_t)size, &result);
      // ERANGE means the buffer was too small. Growth stops once the size reaches 16 MiB, so a
      // lookup that keeps failing this way still ends.
      if (err == ERANGE && size < (1l << 24)) {
         size *= 2;
         continue;
      }
      break;
   }
   char *home = nullptr;
   if (result && result->pw_dir)
      home = memctx_asprintf(mem_ctx, "%s/%s", result->pw_dir, ".cache");
   // The strings in pwd point into buf, so it is freed only after the path has been formatted from
   // them.
   free(buf);
   return home;
}

// Takes the first location that is set: the two cache variables, XDG_CACHE_HOME, then .cache under
// the home directory. Only the last is checked and created here; the others are returned as given,
// and disk_cache_choose_dir creates their missing levels along with its own subdirectory.
char *disk_cache_base_dir(void *mem_ctx, bool create)
{
   if (const char *dir = util_env_get_secure("ZORN_SHADER_CACHE_DIR"))
      return memctx_strdup(mem_ctx, dir);
   if (const char *dir = util_env_get_secure("ZORN_GLSL_CACHE_DIR")) {
      fprintf(stderr, "*** ZORN_GLSL_CACHE_DIR is deprecated; use ZORN_SHADER_CACHE_DIR "
                      "instead ***\n");
      return memctx_strdup(mem_ctx, dir);
   }
   if (const char *dir = util_env_get_secure("XDG_CACHE_HOME"))
      return memctx_strdup(mem_ctx, dir);
   char *base = nullptr;
   if (const char *home = util_env_get("HOME"))
      base = memctx_asprintf(mem_ctx, "%s/%s", home, ".cache");
   else
      base = home_from_passwd(mem_ctx);
   if (!base || disk_cache_mkdir_checked(base, create) != 0)
      return nullptr;
   return base;
}

// A driver id or GPU name becomes one directory name of the path: it must not climb out of
// the cache directory or name more than one level.
static bool is_plain_component(const char *name)
{
   return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Builds the directory for one back end type under the base. The single-file type adds a level for
// the driver and one for the GPU. The other types share one directory between drivers, whose items
// stay apart because the driver data is part of each key. Strings live in mem_ctx, including the
// intermediate paths.
char *disk_cache_choose_dir(void *mem_ctx, const char *gpu_name, const char *driver_id,
                            const char *dir_name, uint32_t type, bool create)
{
   if (!dir_name) {
      dir_name = type == DISK_CACHE_SINGLE_FILE ? "zorn_shader_cache_sf"
                 : type == DISK_CACHE_DATABASE ? "zorn_shader_cache_db"
                                               : "zorn_shader_cache";
   }
   const char *base = disk_cache_base_dir(mem_ctx, create);
   if (!base)
      return nullptr;
   char *path = memctx_asprintf(mem_ctx, "%s/%s", base, dir_name);
   if (!path || disk_cache_mkdir_checked(path, create) != 0)
      return nullptr;
   if (type == DISK_CACHE_SINGLE_FILE) {
      if (!is_plain_component(driver_id) || !is_plain_component(gpu_name))
         return nullptr;
      path = memctx_asprintf(mem_ctx, "%s/%s", path, driver_id);
      if (!path || disk_cache_mkdir_checked(path, create) != 0)
         return nullptr;
      path = memctx_asprintf(mem_ctx, "%s/%s", path, gpu_name);
      if (!path || disk_cache_mkdir_checked(path, create) != 0)
         return nullptr;
   }
   return path;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

static bool build_driver_keys(disk_cache_instance *cache, const char *driver_id,
                              const char *gpu_name, uint64_t driver_flags)
{
   const size_t n = strlen(driver_id);
   const size_t m = strlen(gpu_name);
   const size_t size = n + m + 12;
   if (size > UINT32_MAX)
      return false;
   uint8_t *blob = (uint8_t *)memctx_alloc(cache, (uint32_t)size);
   if (!blob)
      return false;
   blob[0] = 1;
   // Both names are copied with their NUL, which keeps "ab" with "c" distinct from "a" with "bc".
   memcpy(blob + 1, driver_id, n + 1);
   memcpy(blob + n + 2, gpu_name, m + 1);
   blob[n + m + 3] = 4;
   util_put_le64(blob + n + m + 4, driver_flags);
   cache->driver_keys_blob = blob;
   cache->driver_keys_blob_size = (uint32_t)size;
   return true;
}

// The thread array doubles as the state flag: it is null in a zeroed instance and set once the
// queue has been initialised. Stores and closing both depend on this test.
static bool writer_queue_running(const disk_cache_instance *cache)
{
   return cache->writer_queue.threads != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Stores still queued at process exit
//
// A process may exit without closing its caches (without destroying its device). The job
// queues are stopped at exit and drop what they still hold, which would leave some of a
// pipeline's items on disk and not the others; so the stores queued before exit are finished
// first. Each item is written whole (to a temporary file renamed into place, or appended under
// the database's lock), so a process killed outright still leaves no partial item.

static util_futex_mutex live_caches_lock;
// Head of a doubly linked list threaded through the instances themselves, read and changed only
// under live_caches_lock.
static disk_cache_instance *live_caches;

static void finish_live_caches()
{
   // Held for the whole drain, so a concurrent disk_cache_close waits in remove_live_cache and
   // cannot destroy a queue that is being finished here. Write jobs must therefore never take this
   // lock.
   util_futex_mutex_lock(&live_caches_lock);
   for (disk_cache_instance *c = live_caches; c; c = c->live_next)
      util_jobqueue_finish(&c->writer_queue);
   util_futex_mutex_unlock(&live_caches_lock);
}

// Called once the cache's writer queue runs, so that the handler is registered after the job
// queues' own exit handler and runs before it.
static void add_live_cache(disk_cache_instance *cache)
{
   // A function-local static is initialised once even when threads race, so the handler is added a
   // single time however many caches open.
   static const bool registered = util_exit_handler_add(finish_live_caches);
   (void)registered;
   util_futex_mutex_lock(&live_caches_lock);
   cache->live_prev = nullptr;
   cache->live_next = live_caches;
   if (live_caches)
      live_caches->live_prev = cache;
   live_caches = cache;
   util_futex_mutex_unlock(&live_caches_lock);
}

static void remove_live_cache(disk_cache_instance *cache)
{
   util_futex_mutex_lock(&live_caches_lock);
   // Without a predecessor the instance should be the head; the comparison leaves the list head
   // alone if the instance was never linked.
   if (cache->live_prev)
      cache->live_prev->live_next = cache->live_next;
   else if (live_caches == cache)
      live_caches = cache->live_next;
   if (cache->live_next)
      cache->live_next->live_prev = cache->live_prev;
   cache->live_prev = cache->live_next = nullptr;
   util_futex_mutex_unlock(&live_caches_lock);
}

// Releases the back ends of an instance, whatever state creation left them in.
static void release_back_ends(disk_cache_instance *cache)
{
   // The companion is a full instance with its own queue, so it goes through disk_cache_close. The
   // recursion ends there, because only disk_cache_open attaches a companion and it does so to the
   // outer instance.
   if (cache->ro_companion) {
      disk_cache_close(cache->ro_companion);
      cache->ro_companion = nullptr;
   }
   disk_cache_foz_destroy(&cache->foz_db);
   disk_cache_dbparts_close(&cache->dbparts);
   disk_cache_unmap_index(cache);
}

// True when neither cache variable names a directory. The marker file and the removal of the old
// directory apply only then, so a directory the user chose is left out of both.
static bool default_location(void)
{
   return !util_env_get("ZORN_SHADER_CACHE_DIR") && !util_env_get("ZORN_GLSL_CACHE_DIR");
}

// Creates an instance of one type. If the cache is disabled or its location or back end cannot be
// set up, the caller still gets an instance: it can make keys, but it drops stores and has
// path_init_failed set. Null is returned only when memory, the writer queue or the driver blob
// fails.
disk_cache_instance *disk_cache_open_typed(const char *gpu_name, const char *driver_id,
                                           const char *dir_name, uint64_t driver_flags,
                                           uint32_t type, uint64_t max_size,
                                           const memctx_allocator *allocator)
{
   void *ctx = memctx_create(nullptr);
   if (!ctx)
      return nullptr;
   disk_cache_instance *cache =
      (disk_cache_instance *)memctx_zalloc_with(allocator, sizeof(disk_cache_instance));
   if (!cache) {
      memctx_free(ctx);
      return nullptr;
   }
   cache->allocator = allocator;
   // Assumed failed until the very end, so every jump to keys leaves the flag right without
   // setting it.
   cache->path_init_failed = true;
   cache->type = DISK_CACHE_NONE;

   if (disk_cache_is_enabled()) {
      const char *dir = disk_cache_choose_dir(ctx, gpu_name, driver_id, dir_name, type, true);
      if (!dir)
         goto keys;
      // Copied into the instance because ctx is freed on return, while the database parts keep a
      // pointer to this path instead of a copy.
      cache->path = memctx_strdup(cache, dir);
      if (!cache->path)
         goto keys;
      if (strcmp(driver_id, "make_check_uncompressed") == 0)
         cache->compression_disabled = true;
      if (type == DISK_CACHE_SINGLE_FILE && !disk_cache_foz_setup(ctx, cache))
         goto keys;
      if (type == DISK_CACHE_DATABASE && !disk_cache_db_setup(ctx, cache))
         goto keys;
      if (default_location())
         disk_cache_touch_marker(cache->path);
      // Set only after the back end is ready; until then the type is NONE, for which a fetch finds
      // nothing.
      cache->type = type;
      cache->stats_enabled = util_debug_option_bool("ZORN_SHADER_CACHE_SHOW_STATS", false);
      if (!disk_cache_map_index(ctx, cache))
         goto keys;
      cache->max_size = max_size;
      // Must follow disk_cache_db_setup, which sets the part count that the limit is divided by.
      if (type == DISK_CACHE_DATABASE)
         disk_cache_dbparts_set_max_size(&cache->dbparts, max_size);
      if (!writer_queue_running(cache) &&
          !util_jobqueue_init(&cache->writer_queue, "disk$", 32, 4,
                              UTIL_JOBQUEUE_FLAG_LOW_PRIORITY | UTIL_JOBQUEUE_FLAG_GROWABLE |
                                 UTIL_JOBQUEUE_FLAG_ALL_CPUS,
                              nullptr, allocator)) {
         release_back_ends(cache);
         memctx_free(cache);
         memctx_free(ctx);
         return nullptr;
      }
      // Linked only once the queue runs, since the exit handler drains the queue of every instance
      // in the list.
      add_live_cache(cache);
      cache->path_init_failed = false;
   }

keys:
   if (!build_driver_keys(cache, driver_id, gpu_name, driver_flags)) {
      // The writer queue may run by now: its threads stop before the record goes.
      disk_cache_close(cache);
      memctx_free(ctx);
      return nullptr;
   }
   util_xorshift_seed(cache->random_state, true);
   memctx_free(ctx);
   return cache;
}

// Picks the type from the options in a fixed order: single file, database, then multi-file, which
// is on by default. Turning multi-file off without choosing another type yields null, meaning no
// cache at all.
disk_cache_instance *disk_cache_open(const char *gpu_name, const char *driver_id,
                                     uint64_t driver_flags, const memctx_allocator *allocator)
{
   uint32_t type;
   if (util_debug_option_bool("ZORN_DISK_CACHE_SINGLE_FILE", false)) {
      type = DISK_CACHE_SINGLE_FILE;
   } else if (util_debug_option_bool("ZORN_DISK_CACHE_DATABASE", false)) {
      if (default_location() && disk_cache_is_enabled())
         disk_cache_remove_old_dir();
      type = DISK_CACHE_DATABASE;
   } else if (util_debug_option_bool("ZORN_DISK_CACHE_MULTI_FILE", true)) {
      type = DISK_CACHE_MULTI_FILE;
   } else {
      return nullptr;
   }

   const char *size_text = util_env_get("ZORN_SHADER_CACHE_MAX_SIZE");
   if (!size_text) {
      size_text = util_env_get("ZORN_GLSL_CACHE_MAX_SIZE");
      if (size_text)
         fprintf(stderr, "*** ZORN_GLSL_CACHE_MAX_SIZE is deprecated; use "
                         "ZORN_SHADER_CACHE_MAX_SIZE instead ***\n");
   }
   const uint64_t max_size = disk_cache_parse_max_size(size_text);

   disk_cache_instance *cache =
      disk_cache_open_typed(gpu_name, driver_id, nullptr, driver_flags, type, max_size, allocator);
   if (cache && type != DISK_CACHE_SINGLE_FILE && !cache->path_init_failed &&
       util_debug_option_bool("ZORN_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ", false)) {
      // A second, single-file instance that fetches consult first; stores to the main cache do not
      // reach it. Failure to open it is not an error, as a null companion is just skipped.
      cache->ro_companion = disk_cache_open_typed(gpu_name, driver_id, nullptr, driver_flags,
                                                  DISK_CACHE_SINGLE_FILE, max_size, allocator);
   }
   return cache;
}

// Accepts null and instances that were only partly set up. No thread may still be storing or
// fetching, as the record itself is freed.
void disk_cache_close(disk_cache_instance *cache)
{
   if (!cache)
      return;
   if (cache->stats_enabled) {
      util_log_emit(UTIL_LOG_INFO, "ZORN", "disk shader cache:  hits = %u, misses = %u\n",
                    __atomic_load_n(&cache->hits, __ATOMIC_RELAXED),
                    __atomic_load_n(&cache->misses, __ATOMIC_RELAXED));
   }
   if (writer_queue_running(cache)) {
      // The order matters: leave the exit list first so the handler cannot meet a dying queue,
      // then let the queued stores finish, then stop the threads. Only after that may the back
      // ends go, because the jobs write to them.
      remove_live_cache(cache);
      util_jobqueue_finish(&cache->writer_queue);
      util_jobqueue_destroy(&cache->writer_queue);
   }
   release_back_ends(cache);
   memctx_free(cache);
}

// ---------------------------------------------------------------------------------------------
// Keys, stores and fetches

void disk_cache_make_key(const disk_cache_instance *cache, const void *data, size_t size,
                         uint8_t key[DISK_CACHE_KEY_SIZE])
{
   blake3_hasher hasher;
   blake3_hasher_init(&hasher);
   blake3_hasher_update(&hasher, cache->driver_keys_blob, cache->driver_keys_blob_size);
   blake3_hasher_update(&hasher, data, size);
   blake3_hasher_finalize(&hasher, key, DISK_CACHE_KEY_SIZE);
}

bool disk_cache_takes_stores(const disk_cache_instance *cache)
{
   return writer_queue_running(cache);
}

// Queues a copy of the data and returns without waiting, so the caller may free its buffers at
// once. Nothing reports a failure: without a running queue, with oversized input or when memory
// runs out, the item is simply not stored. Until the job has run, a fetch of the same key can
// miss.
void disk_cache_store(disk_cache_instance *cache, const uint8_t key[DISK_CACHE_KEY_SIZE],
                      const void *data, size_t size, const disk_cache_item_metadata *metadata)
{
   // Sizes are kept in 32 bits, and the second bound keeps the job header plus the data from
   // wrapping where size_t is just as narrow.
   if (!writer_queue_running(cache) || size > UINT32_MAX || size > SIZE_MAX - sizeof(disk_cache_write_job))
      return;
   if (metadata && metadata->type == DISK_CACHE_ITEM_KEY_LIST &&
       metadata->num_keys > UINT32_MAX / DISK_CACHE_KEY_SIZE)
      return;
   disk_cache_write_job *job = (disk_cache_write_job *)memctx_allocator_realloc(
      cache->allocator, nullptr, sizeof(*job) + size);
   if (!job)
      return;
   job->cache = cache;
   memcpy(job->key, key, DISK_CACHE_KEY_SIZE);
   // The data sits directly behind the job in the same block, so a single free releases both.
   job->data = (uint8_t *)(job + 1);
   if (size)
      memcpy(job->data, data, size);
   job->size = (uint32_t)size;
   job->metadata_type = DISK_CACHE_ITEM_NONE;
   job->metadata_keys = nullptr;
   job->num_metadata_keys = 0;
   if (metadata) {
      job->metadata_type = metadata->type;
      if (metadata->type == DISK_CACHE_ITEM_KEY_LIST) {
         const size_t bytes = (size_t)metadata->num_keys * DISK_CACHE_KEY_SIZE;
         // An empty key list still asks for one byte, so that a null result can only mean that
         // memory ran out.
         job->metadata_keys =
            (uint8_t *)memctx_allocator_realloc(cache->allocator, nullptr, bytes ? bytes : 1);
         if (!job->metadata_keys) {
            memctx_allocator_free(cache->allocator, job);
            return;
         }
         if (bytes)
            memcpy(job->metadata_keys, metadata->keys, bytes);
         job->num_metadata_keys = metadata->num_keys;
      }
   }
   job->fence.value = 0;
   // From here the job belongs to the queue, which may run and free it at any moment; it must not
   // be touched after this call.
   util_jobqueue_add(&cache->writer_queue, job, &job->fence, disk_cache_put_job,
                     disk_cache_job_free, job->size);
}

// Runs on a writer thread and hands the job to the back end of the cache's type. The result is
// ignored, since a lost store only costs a later miss.
void disk_cache_put_job(void *data, void *, int)
{
   disk_cache_write_job *job = (disk_cache_write_job *)data;
   disk_cache_instance *cache = job->cache;
   switch (cache->type) {
   case DISK_CACHE_SINGLE_FILE:
      disk_cache_foz_store(job);
      break;
   case DISK_CACHE_DATABASE:
      disk_cache_db_store(job);
      break;
   case DISK_CACHE_MULTI_FILE: {
      char *path = disk_cache_item_path(cache, job->key);
      if (!path)
         break;
      // Makes room before writing, in at most 8 evictions; the item is written even if the cache
      // is still over its limit. With a limit of 1073741824, a counter of 1073741000 and a job of
      // 4096 bytes, the sum is 3272 too high and eviction starts. The check uses the job's size
      // before encoding.
      for (int i = 0; i < 8 && cache->size_counter &&
                      __atomic_load_n(cache->size_counter, __ATOMIC_RELAXED) + job->size >
                         cache->max_size;
           i++)
         disk_cache_evict_lru(cache);
      disk_cache_file_write_item(job, path);
      free(path);
      break;
   }
   default:
      break;
   }
}

void disk_cache_job_free(void *data, void *, int)
{
   disk_cache_write_job *job = (disk_cache_write_job *)data;
   // Read before the job is freed, and it needs the cache to be alive, which is why closing
   // finishes the queue first.
   const memctx_allocator *allocator = job->cache->allocator;
   memctx_allocator_free(allocator, job->metadata_keys);
   memctx_allocator_free(allocator, job);
}

static void count(disk_cache_instance *cache, bool hit)
{
   if (cache->stats_enabled)
      __atomic_fetch_add(hit ? &cache->hits : &cache->misses, 1, __ATOMIC_RELAXED);
}

// Looks in the read-only companion first, then in the cache's own back end. A miss returns null
// and leaves the size at 0; size itself may be null.
void *disk_cache_fetch(disk_cache_instance *cache, const uint8_t key[DISK_CACHE_KEY_SIZE],
                       uint32_t *size)
{
   if (size)
      *size = 0;
   if (cache->ro_companion) {
      if (void *value = disk_cache_foz_fetch(cache->ro_companion, key, size)) {
         // Counted on the outer cache. A companion miss is not counted, so each fetch adds exactly
         // one hit or one miss.
         count(cache, true);
         return value;
      }
   }
   void *value = nullptr;
   switch (cache->type) {
   case DISK_CACHE_SINGLE_FILE:
      value = disk_cache_foz_fetch(cache, key, size);
      break;
   case DISK_CACHE_DATABASE:
      value = disk_cache_db_fetch(cache, key, size);
      break;
   case DISK_CACHE_MULTI_FILE:
      if (char *path = disk_cache_item_path(cache, key))
         value = disk_cache_file_read_item(cache, path, size);
      break;
   default:
      break;
   }
   count(cache, value != nullptr);
   return value;
}
