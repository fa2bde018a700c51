// Shader disk cache: the multi-file directory back end.
#include "util/cache/disk_cache_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include "util/os/blake3_digest.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"
#include "util/mem/memctx.h"
#include "util/os/xorshift.h"

// Keeps each cached value in a file of its own below the cache directory and a running total of
// disk use in a shared mapping of the index file. A store fills a locked temporary file, renames
// it into place and adds its allocated size to the total; eviction deletes files picked by access
// time and subtracts the same measure. The counter calls do nothing until disk_cache_map_index has
// set size_counter, and again after the unmapping. Separately, the marker file's modification time
// records recent use, and an old marker lets a whole cache tree be deleted.
static constexpr int DISK_CACHE_REMOVE_TREE_MAX_DEPTH = 64;

// The first two hex digits of the key name a subdirectory and the rest name the file, so a key
// starting ab12 gives <path>/ab/12 and so on. The string comes from asprintf, so the caller owns
// it and releases it with free.
char *disk_cache_item_path(const disk_cache_instance *cache, const uint8_t key[32])
{
   if (cache->path_init_failed || !cache->path)
      return nullptr;
   char hex[UTIL_HASH32_HEX_SIZE];
   util_hash32_to_hex(hex, key);
   char *path = nullptr;
   if (asprintf(&path, "%s/%c%c/%s", cache->path, hex[0], hex[1], hex + 2) < 0)
      return nullptr;
   return path;
}

// ---------------------------------------------------------------------------------------------
// The size counter

void disk_cache_size_counter_add(disk_cache_instance *cache, uint64_t bytes)
{
   uint64_t *counter = cache->size_counter;
   if (!counter)
      return;
   // The loop needs no reload of its own: a failed exchange writes the current counter value into
   // old, and the sum is recomputed from it. The weak form may also fail without a real change,
   // which just costs another turn.
   uint64_t old = __atomic_load_n(counter, __ATOMIC_RELAXED);
   while (!__atomic_compare_exchange_n(counter, &old, old + bytes, true, __ATOMIC_SEQ_CST,
                                       __ATOMIC_RELAXED))
      ;
}

void disk_cache_size_counter_sub(disk_cache_instance *cache, uint64_t bytes)
{
   // The counter is an estimate (a recreated index file starts at 0 while items remain); it
   // must not wrap below 0, or every later store would find the cache full.
   uint64_t *counter = cache->size_counter;
   if (!counter)
      return;
   uint64_t old = __atomic_load_n(counter, __ATOMIC_RELAXED);
   // With 4096 in the counter and 8192 to subtract, the result is 0. The clamp is recomputed on
   // each retry, because another process may have changed the value in between.
   while (!__atomic_compare_exchange_n(counter, &old, old > bytes ? old - bytes : 0, true,
                                       __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      ;
}

// ---------------------------------------------------------------------------------------------
// Items

// True when fd is still the file named path: another writer may have renamed or removed the
// temporary file between our open and our lock.
static bool fd_is_path(int fd, const char *path)
{
   struct stat a, b;
   return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
          a.st_ino == b.st_ino;
}

void disk_cache_file_write_item(disk_cache_write_job *job, const char *path)
{
   disk_cache_instance *cache = job->cache;
   char *temp = nullptr;
   if (asprintf(&temp, "%s.tmp", path) < 0)
      return;

   // The temporary file is opened without truncation: another process may hold it locked and
   // be writing it. It is emptied only once this writer holds the lock.
   int fd = open(temp, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
   // Subdirectories are created on demand: only a missing one leads here, and after creating it
   // the open is tried once more.
   if (fd < 0 && errno == ENOENT) {
      char hex[UTIL_HASH32_HEX_SIZE];
      util_hash32_to_hex(hex, job->key);
      char *subdir = nullptr;
      if (asprintf(&subdir, "%s/%c%c", cache->path, hex[0], hex[1]) >= 0) {
         if (disk_cache_mkdir_checked(subdir, true) == 0)
            fd = open(temp, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         free(subdir);
      }
   }
   if (fd < 0) {
      free(temp);
      return;
   }

   // Initialised before the first goto, because the cleanup at out_close frees item.data on each
   // path.
   blob_buffer item;
   blob_buffer_init(&item);
   bool placed = false;
   // A second writer can open the temporary file, then get the lock only after the first has
   // renamed it to the final path. Its descriptor then refers to the finished item, and the
   // truncation below would empty it. Comparing the descriptor with the name catches this, and
   // jumping to out_close leaves alone a temporary file that belongs to someone else.
   if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !fd_is_path(fd, temp))
      goto out_close; // another writer of the same item is at work
   {
      // An item that already exists is kept as it is, and only the temporary file is dropped. The
      // braces end the scope of the constant, since a goto may not jump past an initialisation
      // into its scope.
      const int existing = open(path, O_RDONLY | O_CLOEXEC);
      if (existing >= 0) {
         close(existing);
         goto out_unlink;
      }
   }
   if (ftruncate(fd, 0) != 0) // a writer that died may have left a partial file
      goto out_unlink;
   if (!disk_cache_item_encode(cache, job, &item))
      goto out_unlink;
   if (!disk_cache_write_all(fd, item.data, item.size))
      goto out_unlink;
   // Readers open only the final path, so the rename shows them either no item or a completely
   // written one.
   if (rename(temp, path) != 0)
      goto out_unlink;
   placed = true;
   {
      // The counter takes allocated blocks, not the file length: a 5000-byte item occupying 16
      // blocks of 512 bytes adds 8192. An item whose size can't be read is removed, so that it
      // does not stay on disk uncounted.
      struct stat st;
      if (stat(path, &st) != 0)
         unlink(path);
      else
         disk_cache_size_counter_add(cache, (uint64_t)st.st_blocks * 512u);
   }
out_unlink:
   // Runs while the lock is still held; closing the descriptor afterwards is what releases it.
   if (!placed)
      unlink(temp);
out_close:
   close(fd);
   free(temp);
   free(item.data);
}

// Takes ownership of path and frees it on success and failure alike, so the caller must not use it
// afterwards. The result is null when the file is missing, empty, not regular, too large for a
// 32-bit size, unreadable or rejected by the decoder.
void *disk_cache_file_read_item(disk_cache_instance *cache, char *path, uint32_t *size)
{
   void *value = nullptr;
   uint8_t *bytes = nullptr;
   const int fd = open(path, O_RDONLY | O_CLOEXEC);
   free(path);
   if (fd < 0)
      return nullptr;
   struct stat st;
   if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
       (uint64_t)st.st_size <= UINT32_MAX) {
      const size_t n = (size_t)st.st_size;
      bytes = (uint8_t *)malloc(n);
      if (bytes && disk_cache_pread_all(fd, bytes, n, 0))
         value = disk_cache_item_decode(cache, bytes, n, size);
   }
   free(bytes);
   close(fd);
   return value;
}

// ---------------------------------------------------------------------------------------------
// Index and marker

bool disk_cache_map_index(void *mem_ctx, disk_cache_instance *cache)
{
   char *path = memctx_asprintf(mem_ctx, "%s/index", cache->path);
   if (!path)
      return false;
   const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
   if (fd < 0)
      return false;
   bool ok = false;
   struct stat st;
   if (fstat(fd, &st) == 0) {
      ok = true;
      if (st.st_size != (off_t)DISK_CACHE_INDEX_FILE_SIZE) {
         // Reserving real blocks keeps a later write through the mapping from faulting on a full
         // disk. The call returns its error number instead of setting errno. Where the file system
         // can't reserve, ftruncate sets the length alone. Bytes added either way read as zero, so
         // a new counter starts at 0.
         const int err = posix_fallocate(fd, 0, DISK_CACHE_INDEX_FILE_SIZE);
         if (err == EOPNOTSUPP)
            ok = ftruncate(fd, DISK_CACHE_INDEX_FILE_SIZE) == 0;
         else
            ok = err == 0;
      }
   }
   if (ok) {
      void *map = mmap(nullptr, DISK_CACHE_INDEX_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                       fd, 0);
      if (map == MAP_FAILED) {
         ok = false;
      } else {
         cache->index_mmap = map;
         cache->index_mmap_size = DISK_CACHE_INDEX_FILE_SIZE;
         // The first 8 bytes of the file are the counter and the key area follows at offset 8.
         // Because the mapping is shared, atomic updates of the counter are seen by each process
         // that maps the file.
         cache->size_counter = (uint64_t *)map;
         cache->index_keys = (uint8_t *)map + sizeof(uint64_t);
      }
   }
   // The mapping stays valid after its descriptor is closed.
   close(fd);
   return ok;
}

// Can be called repeatedly or without a mapping. Clearing the pointers turns later counter updates
// into no-ops instead of writes to unmapped memory.
void disk_cache_unmap_index(disk_cache_instance *cache)
{
   if (cache->index_mmap)
      munmap(cache->index_mmap, cache->index_mmap_size);
   cache->index_mmap = nullptr;
   cache->index_mmap_size = 0;
   cache->size_counter = nullptr;
   cache->index_keys = nullptr;
}

// Refreshes the marker only once it is more than a day old, which spares a metadata write on each
// call. That is well inside the seven days disk_cache_remove_old_dir waits.
void disk_cache_touch_marker(const char *cache_path)
{
   char *path = nullptr;
   if (asprintf(&path, "%s/marker", cache_path) < 0)
      return;
   struct stat st;
   if (stat(path, &st) != 0) {
      const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0)
         close(fd);
   } else if (time(nullptr) - st.st_mtime > 86400) {
      utime(path, nullptr);
   }
   free(path);
}

// ---------------------------------------------------------------------------------------------
// Removal of an abandoned tree

// Removes the directory name inside parent_fd with everything below it. Symbolic links are
// removed as links and never followed, so nothing outside the tree is touched.
static void remove_tree_at(int parent_fd, const char *name, int depth)
{
   // Each level keeps a directory descriptor open during the recursion, so the limit bounds
   // descriptors as well as stack. A directory below the limit is left in place, and its parents
   // then stay too, because removing a non-empty directory fails.
   if (depth > DISK_CACHE_REMOVE_TREE_MAX_DEPTH)
      return;
   const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return;
   // On success the stream owns fd and closedir closes it; only the failure path closes it
   // directly.
   DIR *dir = fdopendir(fd);
   if (!dir) {
      close(fd);
      return;
   }
   while (struct dirent *entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
         continue;
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
         continue;
      if (S_ISDIR(st.st_mode))
         remove_tree_at(fd, entry->d_name, depth + 1);
      else
         unlinkat(fd, entry->d_name, 0);
   }
   closedir(dir);
   unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// Splits the path into parent and last component, so that removal works relative to an open
// parent. "/a/b//" becomes "/a" and "b", "/x" becomes "/" and "x", and a bare "x" is looked up in
// the current directory. "/" leaves an empty name, so nothing is removed, as with "." and "..".
void disk_cache_remove_tree(const char *path)
{
   char *copy = strdup(path);
   if (!copy)
      return;
   size_t len = strlen(copy);
   while (len > 1 && copy[len - 1] == '/')
      copy[--len] = '\0';
   char *slash = strrchr(copy, '/');
   const char *parent = ".";
   const char *name = copy;
   if (slash) {
      *slash = '\0';
      parent = slash == copy ? "/" : copy;
      name = slash + 1;
   }
   if (*name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
      const int parent_fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parent_fd >= 0) {
         remove_tree_at(parent_fd, name, 0);
         close(parent_fd);
      }
   }
   free(copy);
}

void disk_cache_remove_old_dir(void)
{
   void *ctx = memctx_create(nullptr);
   if (!ctx)
      return;
   const char *base = disk_cache_base_dir(ctx, false);
   char *dir = base ? memctx_asprintf(ctx, "%s/%s", base, "zorn_shader_cache") : nullptr;
   char *marker = dir ? memctx_asprintf(ctx, "%s/marker", dir) : nullptr;
   struct stat st;
   // A directory without a marker is never removed here. The test of dir must come first, as the
   // second lstat overwrites st with the marker's data. In whole seconds, more than 604799 means
   // seven days or longer.
   if (marker && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && lstat(marker, &st) == 0 &&
       time(nullptr) - st.st_mtime > 604799)
      disk_cache_remove_tree(dir);
   memctx_free(ctx);
}

// ---------------------------------------------------------------------------------------------
// Eviction

struct evict_pick {
   // Owned copy, since the text in a dirent may be overwritten by the next readdir; free_picks
   // releases it.
   char *name;
   struct timespec atime;
   uint64_t size;
};

static bool earlier(const struct timespec &a, const struct timespec &b)
{
   return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

typedef bool (*evict_candidate_fn)(int dir_fd, const char *name, const struct stat *st);

// Temporary files are passed over because a writer may be filling them. The length test keeps the
// suffix pointer from starting before the name.
static bool is_evictable_file(int, const char *name, const struct stat *st)
{
   if (!S_ISREG(st->st_mode))
      return false;
   const size_t len = strlen(name);
   return len < 4 || strcmp(name + len - 4, ".tmp") != 0;
}

static bool is_item_subdir(int dir_fd, const char *name, const struct stat *st)
{
   if (!S_ISDIR(st->st_mode) || strlen(name) != 2 || strcmp(name, "..") == 0)
      return false;
   const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return false;
   DIR *dir = fdopendir(fd);
   if (!dir) {
      close(fd);
      return false;
   }
   int entries = 0;
   // "." and ".." account for two entries, so a third proves that the directory holds something,
   // and reading stops there.
   while (entries < 3 && readdir(dir))
      entries++;
   closedir(dir);
   return entries >= 3;
}

// One pass over an open directory picking the least recently accessed candidates: at most a
// tenth of its regular files (at least one). Returns the number of picks.
static uint32_t evict_select(DIR *dir, evict_candidate_fn candidate, evict_pick **out)
{
   const int fd = dirfd(dir);
   uint32_t regular = 0;
   while (struct dirent *entry = readdir(dir)) {
      if (entry->d_type == DT_REG)
         regular++;
   }
   // 25 regular files give a quota of 2, while 0 to 19 give 1. Entries whose type the file system
   // does not report as regular are not counted.
   const uint32_t quota = regular > 10 ? regular / 10 : 1;
   evict_pick *picks = (evict_pick *)calloc(quota, sizeof(evict_pick));
   if (!picks)
      return 0;
   uint32_t taken = 0;
   rewinddir(dir);
   while (struct dirent *entry = readdir(dir)) {
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
         continue;
      // The cheap time comparison precedes the callback, because is_item_subdir has to open and
      // read a directory.
      if (taken > 0 && !earlier(st.st_atim, picks[0].atime))
         continue;
      if (!candidate(fd, entry->d_name, &st))
         continue;
      evict_pick *pick = taken < quota ? &picks[taken] : &picks[0];
      char *name = strdup(entry->d_name);
      if (!name)
         continue;
      // Frees the name being replaced; in an unused slot it is null from calloc, and free does
      // nothing.
      free(pick->name);
      pick->name = name;
      pick->atime = st.st_atim;
      pick->size = (uint64_t)st.st_blocks * 512u;
      taken++;
   }
   // taken also counts replacements, so it can exceed the number of slots.
   const uint32_t count = taken < quota ? taken : quota;
   if (count == 0) {
      free(picks);
      picks = nullptr;
   }
   *out = picks;
   return count;
}

static void free_picks(evict_pick *picks, uint32_t count)
{
   for (uint32_t i = 0; i < count; i++)
      free(picks[i].name);
   free(picks);
}

static DIR *open_dir_nofollow(int parent_fd, const char *path)
{
   const int fd = openat(parent_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return nullptr;
   DIR *dir = fdopendir(fd);
   if (!dir)
      close(fd);
   return dir;
}

// Deletes the oldest item files of one directory; returns the bytes freed.
static uint64_t delete_oldest(DIR *dir)
{
   evict_pick *picks = nullptr;
   const uint32_t count = evict_select(dir, is_evictable_file, &picks);
   uint64_t freed = 0;
   for (uint32_t i = 0; i < count; i++) {
      // A file that another process has already deleted makes the call fail and adds nothing, so
      // its bytes are not subtracted twice.
      if (unlinkat(dirfd(dir), picks[i].name, 0) == 0)
         freed += picks[i].size;
   }
   free_picks(picks, count);
   return freed;
}

void disk_cache_evict_lru(disk_cache_instance *cache)
{
   const uint64_t r = util_xorshift_next(cache->random_state);
   char name[3];
   // The low byte of the random value becomes two hex digits, the form of the subdirectory names
   // in disk_cache_item_path: 0x1234 selects "34". The third byte of name holds the terminator.
   snprintf(name, sizeof(name), "%02llx", (unsigned long long)(r & 0xff));

   const int cache_fd = open(cache->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (cache_fd < 0)
      return;
   uint64_t freed = 0;
   if (DIR *dir = open_dir_nofollow(cache_fd, name)) {
      freed = delete_oldest(dir);
      closedir(dir);
   }
   if (freed == 0) {
      // The random subdirectory held nothing to delete: fall back to the least recently
      // accessed subdirectory that holds something.
      if (DIR *top = open_dir_nofollow(cache_fd, ".")) {
         evict_pick *picks = nullptr;
         const uint32_t count = evict_select(top, is_item_subdir, &picks);
         if (count > 0) {
            // Only the first pick is used, though the quota may allow more; free_picks still
            // releases them all.
            if (DIR *dir = open_dir_nofollow(dirfd(top), picks[0].name)) {
               freed = delete_oldest(dir);
               closedir(dir);
            }
         }
         free_picks(picks, count);
         closedir(top);
      }
   }
   close(cache_fd);
   if (freed)
      disk_cache_size_counter_sub(cache, freed);
}
