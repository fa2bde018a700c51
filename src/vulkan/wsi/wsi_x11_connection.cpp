// The X11 back-end's set-up and teardown, its driver-configuration options, and the probe of
// what an X connection offers (DRI3, Present, XFIXES, MIT-SHM, Xwayland, other vendors' X
// drivers), cached per connection.

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <xcb/dri3.h>
#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "util/config/driconf.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_x11.h"

namespace {

// Hashes the raw bytes of the whole key struct, padding included, so a key must come from
// wsi_x11_connection_key_of, which zeroes it before filling it in. A key built field by field on
// the stack could hash differently from an equal one.
uint32_t key_hash(const void *key)
{
   return util_xxh32_bytes(key, sizeof(wsi_x11_connection_key));
}

// Must cover the same bytes as key_hash: two keys that compare equal here have to produce equal
// hashes, or a cached record would not be found.
bool key_equal(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(wsi_x11_connection_key)) == 0;
}

} // namespace

wsi_x11_connection_key wsi_x11_connection_key_of(xcb_connection_t *conn)
{
   wsi_x11_connection_key key;
   memset(&key, 0, sizeof(key)); // hashed as bytes: no stray padding
   key.connection = (uintptr_t)conn;
   struct stat st;
   const int fd = xcb_get_file_descriptor(conn);
   // When there is no descriptor or fstat fails, the socket fields stay zero and the key rests on
   // the connection's address alone.
   if (fd >= 0 && fstat(fd, &st) == 0) {
      key.socket_dev = st.st_dev;
      key.socket_ino = st.st_ino;
   }
   return key;
}

namespace {

// The table entry points at the backend's operations member, and the cast back works only while
// operations is the first field of wsi_x11_backend. The XLIB entry holds the same pointer, so
// asking for the XCB one serves both platforms.
wsi_x11_backend *backend_of(const wsi_device_state *wsi)
{
   return (wsi_x11_backend *)wsi->backends[WSI_PLATFORM_XCB];
}

// The pointer may be used after the lock is dropped because records are neither changed nor
// removed once inserted, until wsi_x11_finish frees them all.
const wsi_x11_connection *lookup(wsi_x11_backend *backend, const wsi_x11_connection_key &key)
{
   mtx_lock(&backend->connections_lock);
   const util_hashmap_entry *e = util_hashmap_search(backend->connections, &key);
   const auto *found = e ? (const wsi_x11_connection *)e->data : nullptr;
   mtx_unlock(&backend->connections_lock);
   return found;
}

// An option that is absent leaves its field as it was, and without an option cache no field is
// touched.
void read_options(wsi_device_state *wsi, const driconf_option_cache *driconf)
{
   if (!driconf)
      return;
   const auto read_bool = [&](const char *name, bool *out) {
      if (driconf_has_option(driconf, name, DRICONF_BOOL))
         *out = driconf_get_bool(driconf, name);
   };
   if (driconf_has_option(driconf, "vk_x11_override_min_image_count", DRICONF_INT))
      wsi->x11_override_min_image_count =
         (uint32_t)driconf_get_int(driconf, "vk_x11_override_min_image_count");
   read_bool("vk_x11_strict_image_count", &wsi->x11_strict_image_count);
   read_bool("vk_x11_ensure_min_image_count", &wsi->x11_ensure_min_image_count);
   // This option is on by default, so the default is stored first and the read below replaces it
   // only when the option exists.
   wsi->x11_xwayland_wait_ready = true;
   read_bool("vk_xwayland_wait_ready", &wsi->x11_xwayland_wait_ready);
   read_bool("vk_x11_ignore_suboptimal", &wsi->x11_ignore_suboptimal);
}

bool extension_present(const xcb_query_extension_reply_t *reply)
{
   return reply && reply->present;
}

// Xwayland without its own extension: the first RandR output of the first screen is named
// "XWAYLAND<n>".
bool randr_says_xwayland(xcb_connection_t *conn)
{
   xcb_randr_query_version_reply_t *version = xcb_randr_query_version_reply(
      conn, xcb_randr_query_version_unchecked(conn, 1, 3), nullptr);
   // The request for the current screen resources exists from RandR 1.3 on. Version 1.2 is
   // therefore refused, while 1.3 or any higher major version passes.
   const bool usable = version && (version->major_version > 1 || version->minor_version > 2);
   free(version);
   if (!usable)
      return false;
   const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
   if (!screens.rem)
      return false;
   xcb_randr_get_screen_resources_current_reply_t *res =
      xcb_randr_get_screen_resources_current_reply(
         conn, xcb_randr_get_screen_resources_current(conn, screens.data->root), nullptr);
   if (!res)
      return false;
   bool xwayland = false;
   if (xcb_randr_get_screen_resources_current_outputs_length(res) > 0) {
      const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(res)[0];
      xcb_randr_get_output_info_reply_t *info = xcb_randr_get_output_info_reply(
         conn, xcb_randr_get_output_info(conn, output, res->config_timestamp), nullptr);
      if (info) {
         // The name in the reply is not null-terminated, so its length is checked before the
         // compare. "XWAYLAND0" has 9 bytes and matches on its first 8; "HDMI-1" has 6 and is
         // refused without reading past its end.
         const int len = xcb_randr_get_output_info_name_length(info);
         const uint8_t *name = xcb_randr_get_output_info_name(info);
         xwayland = len >= 8 && memcmp(name, "XWAYLAND", 8) == 0;
      }
      free(info);
   }
   free(res);
   return xwayland;
}

// The version flags of DRI3 and Present: modifiers from 1.2, explicit sync from 1.4.
void probe_versions(xcb_connection_t *conn, wsi_x11_connection *c)
{
   bool modifiers = false, explicit_sync = false;
   if (c->has_dri3) {
      xcb_dri3_query_version_reply_t *v =
         xcb_dri3_query_version_reply(conn, xcb_dri3_query_version(conn, 1, 4), nullptr);
      if (v) {
         modifiers = explicit_sync = true;
         // Minor versions are compared only up to major version 1; a higher major version keeps
         // both flags set whatever its minor number.
         if (v->major_version <= 1) {
            modifiers = v->minor_version >= 2;
            explicit_sync = v->minor_version >= 4;
         }
      }
      free(v);
   }
   if (c->has_present) {
      xcb_present_query_version_reply_t *v =
         xcb_present_query_version_reply(conn, xcb_present_query_version(conn, 1, 4), nullptr);
      // A missing reply counts as a version below every threshold.
      const uint32_t major = v ? v->major_version : 0, minor = v ? v->minor_version : 0;
      // Both extensions must be new enough, so Present can only clear what DRI3 granted. DRI3 1.4
      // with Present 1.2 leaves modifiers true and explicit sync false.
      if (major <= 1) {
         modifiers = modifiers && minor >= 2;
         explicit_sync = explicit_sync && minor >= 4;
      }
      free(v);
   } else {
      modifiers = explicit_sync = false;
   }
   c->has_dri3_modifiers = modifiers;
   c->has_dri3_explicit_sync = explicit_sync;
}

bool probe_xfixes(xcb_connection_t *conn)
{
   xcb_xfixes_query_version_reply_t *v =
      xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 6, 0), nullptr);
   // Needs XFIXES 2 or later, the version that brought region objects. A missing reply counts as
   // no support.
   const bool ok = v && v->major_version > 1;
   free(v);
   return ok;
}

// The values index the names, cookies, sent and replies arrays of probe, so a new entry needs its
// name at the same position in the names table.
enum probe_ext { EXT_SYNC, EXT_DRI3, EXT_PRESENT, EXT_RANDR, EXT_XFIXES, EXT_XWAYLAND, EXT_SHM,
                 EXT_ATI, EXT_NV, EXT_COUNT };

// Fills the record from the server; false when DRI3, Present or XFIXES gave no reply.
bool probe(xcb_connection_t *conn, bool want_shm, wsi_x11_connection *c)
{
   static const char *const names[EXT_COUNT] = {"SYNC",    "DRI3",       "Present",
                                                "RANDR",   "XFIXES",     "XWAYLAND",
                                                "MIT-SHM", "ATIFGLRXDRI", "NV-CONTROL"};
   xcb_query_extension_cookie_t cookies[EXT_COUNT] = {};
   bool sent[EXT_COUNT] = {};
   // All queries go out before any reply is awaited, so the whole set costs about one round trip
   // instead of one for each extension.
   for (uint32_t i = 0; i < EXT_COUNT; i++) {
      if (i == EXT_SHM && !want_shm)
         continue;
      cookies[i] = xcb_query_extension(conn, (uint16_t)strlen(names[i]), names[i]);
      sent[i] = true;
   }
   xcb_query_extension_reply_t *replies[EXT_COUNT] = {};
   for (uint32_t i = 0; i < EXT_COUNT; i++) {
      if (!sent[i])
         continue;
      // Nothing reads the SYNC answer. Discarding it lets XCB drop the reply when it arrives
      // instead of keeping it queued.
      if (i == EXT_SYNC)
         xcb_discard_reply(conn, cookies[i].sequence);
      else
         replies[i] = xcb_query_extension_reply(conn, cookies[i], nullptr);
   }
   // This asks whether replies arrived, not whether the extensions exist: a server that answers
   // "not present" still gives a complete record with false flags. The other extensions may lack a
   // reply and then count as absent.
   const bool complete = replies[EXT_DRI3] && replies[EXT_PRESENT] && replies[EXT_XFIXES];
   if (complete) {
      c->has_dri3 = extension_present(replies[EXT_DRI3]);
      c->has_present = extension_present(replies[EXT_PRESENT]);
      probe_versions(conn, c);
      c->has_xfixes = extension_present(replies[EXT_XFIXES]) && probe_xfixes(conn);
      // RandR is asked only when the XWAYLAND extension is absent, which spares the extra round
      // trips. It must be known to be present first, since XCB shuts a connection down when a
      // request is sent for an extension the server lacks.
      c->is_xwayland = extension_present(replies[EXT_XWAYLAND]) ||
                       (extension_present(replies[EXT_RANDR]) && randr_says_xwayland(conn));
      c->is_proprietary_x11 =
         extension_present(replies[EXT_ATI]) || extension_present(replies[EXT_NV]);
      c->has_mit_shm = c->has_dri3 && c->has_present && want_shm && wsi_x11_probe_mit_shm(conn);
   }
   for (xcb_query_extension_reply_t *r : replies)
      free(r);
   return complete;
}

} // namespace

// An override replaces the base count but not the floor of 4: an override of 2 gives 2 for FIFO
// and 4 for MAILBOX. Without an override, one extra Xwayland image gives 3 + 1 = 4 on Xwayland and
// 3 elsewhere.
uint32_t wsi_x11_min_image_count(const wsi_device_state *wsi, bool xwayland, VkPresentModeKHR mode)
{
   uint32_t count = wsi->x11_override_min_image_count;
   if (!count)
      count = 3 + (xwayland ? (uint32_t)wsi->x11_extra_xwayland_images : 0);
   const bool mailbox_count =
      mode == VK_PRESENT_MODE_MAILBOX_KHR ||
      (xwayland && wsi->x11_xwayland_wait_ready && mode == VK_PRESENT_MODE_IMMEDIATE_KHR);
   if (mailbox_count && count < 4)
      count = 4;
   return count;
}

VkResult wsi_x11_init(wsi_device_state *wsi, const VkAllocationCallbacks *alloc,
                      const driconf_option_cache *driconf)
{
   auto *backend = (wsi_x11_backend *)vk_zalloc(alloc, sizeof(wsi_x11_backend), 8,
                                                VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!backend)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   if (mtx_init(&backend->connections_lock, mtx_plain) != thrd_success) {
      vk_free(alloc, backend);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   vk_memctx_allocator_init(&backend->connections_alloc, alloc,
                            VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   backend->connections_ctx = memctx_create_with(&backend->connections_alloc.base);
   backend->connections = backend->connections_ctx
                             ? util_hashmap_create(backend->connections_ctx, key_hash, key_equal)
                             : nullptr;
   if (!backend->connections) {
      memctx_free(backend->connections_ctx);
      mtx_destroy(&backend->connections_lock);
      vk_free(alloc, backend);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   // The initialiser is positional, so the functions must stay in the field order of
   // wsi_surface_backend.
   backend->operations = {wsi_x11_surface_get_support,       wsi_x11_surface_get_capabilities2,
                          wsi_x11_surface_get_formats,       wsi_x11_surface_get_formats2,
                          wsi_x11_surface_get_present_modes, wsi_x11_surface_get_present_rectangles,
                          wsi_x11_create_swapchain};
   read_options(wsi, driconf);
   // The back-end is published only after every step that can fail, so an error return leaves both
   // platform entries untouched.
   wsi->backends[WSI_PLATFORM_XCB] = &backend->operations;
   wsi->backends[WSI_PLATFORM_XLIB] = &backend->operations;
   return VK_SUCCESS;
}

void wsi_x11_finish(wsi_device_state *wsi, const VkAllocationCallbacks *alloc)
{
   wsi_x11_backend *backend = backend_of(wsi);
   if (!backend)
      return;
   // The records came from wsi->alloc in wsi_x11_connection_info, whereas the backend itself came
   // from the alloc passed to wsi_x11_init; each goes back to its own allocator.
   for (util_hashmap_entry *e = util_hashmap_next_entry(backend->connections, nullptr); e;
        e = util_hashmap_next_entry(backend->connections, e))
      vk_free(&wsi->alloc, e->data);
   util_hashmap_destroy(backend->connections, nullptr);
   memctx_free(backend->connections_ctx);
   mtx_destroy(&backend->connections_lock);
   vk_free(alloc, backend);
   // Cleared entries make a second call return at the null check above.
   wsi->backends[WSI_PLATFORM_XCB] = nullptr;
   wsi->backends[WSI_PLATFORM_XLIB] = nullptr;
}

// The cache owns the returned record, which stays valid until wsi_x11_finish; callers must not
// free it. A failed probe is not cached, so the next call asks the server again.
const wsi_x11_connection *wsi_x11_connection_info(wsi_device_state *wsi, xcb_connection_t *conn)
{
   wsi_x11_backend *backend = backend_of(wsi);
   const wsi_x11_connection_key key = wsi_x11_connection_key_of(conn);
   if (const wsi_x11_connection *hit = lookup(backend, key))
      return hit;

   // Shared memory is probed only for software presentation with host memory import, unless the
   // debug flag turns it off. The answer is stored in the record and is not revisited for that
   // connection.
   const bool want_shm = wsi->sw && !(wsi_debug_flags.load() & WSI_DEBUG_NOSHM) &&
                         wsi->has_host_memory_import;
   auto *c = (wsi_x11_connection *)vk_zalloc(&wsi->alloc, sizeof(wsi_x11_connection), 8,
                                             VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!c)
      return nullptr;
   // The probe waits on the server, so it runs without the lock and other threads can still look
   // up their connections.
   if (!probe(conn, want_shm, c)) {
      vk_free(&wsi->alloc, c);
      return nullptr;
   }
   c->key = key;

   // Another thread may have probed the same connection meanwhile: the first record stays.
   mtx_lock(&backend->connections_lock);
   const wsi_x11_connection *out = c;
   // The map keeps a pointer to the key inside the record, so an entry must not outlive its
   // record. If another thread's record is found, or the insert fails, the new record is freed
   // below; a failed insert returns null.
   if (const util_hashmap_entry *e = util_hashmap_search(backend->connections, &c->key))
      out = (const wsi_x11_connection *)e->data;
   else if (!util_hashmap_insert(backend->connections, &c->key, c))
      out = nullptr;
   mtx_unlock(&backend->connections_lock);
   if (out != c)
      vk_free(&wsi->alloc, c);
   return out;
}

bool wsi_x11_probe_mit_shm(xcb_connection_t *conn)
{
   // Presence is checked before any MIT-SHM request, because sending one to a server without the
   // extension would make XCB close the application's connection.
   xcb_query_extension_reply_t *ext =
      xcb_query_extension_reply(conn, xcb_query_extension(conn, 7, "MIT-SHM"), nullptr);
   const bool present = extension_present(ext);
   free(ext);
   if (!present)
      return false;
   // A server that answers a detach of segment 0 with BadRequest has no usable MIT-SHM (for
   // example a remote one); BadValue or no error both mean the request is understood.
   if (xcb_generic_error_t *err = xcb_request_check(conn, xcb_shm_detach_checked(conn, 0))) {
      const bool bad_request = err->error_code == 1;
      free(err);
      if (bad_request)
         return false;
   }
   // From here on a real one-page segment tests whether the server can reach this machine's shared
   // memory; a remote server may know the extension and still fail to attach.
   const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
   if (id < 0)
      return false;
   bool ok = false;
   void *addr = shmat(id, nullptr, 0);
   if (addr != (void *)-1) {
      const xcb_shm_seg_t seg = xcb_generate_id(conn);
      // The checked request waits for the server's verdict, so the attach has finished before the
      // local mapping and the segment id are given up.
      xcb_generic_error_t *err =
         xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, (uint32_t)id, 0));
      if (err) {
         free(err);
      } else {
         xcb_shm_detach(conn, seg);
         ok = true;
      }
      shmdt(addr);
   }
   // Runs on each path after shmget succeeded. System V segments outlive their process unless
   // removed; the kernel frees this one once the last attachment, the server's included, is gone.
   shmctl(id, IPC_RMID, nullptr);
   return ok;
}
