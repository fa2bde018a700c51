// The DRM sync-object provider: every operation is the libdrm call on the provider's descriptor.
#include "util/threads/syncobj_provider.h"

#include <stdlib.h>
#include <string.h>

#include <xf86drm.h>

static int op_create(util_syncobj_provider *p, uint32_t flags, uint32_t *handle)
{
  return drmSyncobjCreate(p->fd, flags, handle);
}

static int op_destroy(util_syncobj_provider *p, uint32_t handle)
{
  return drmSyncobjDestroy(p->fd, handle);
}

static int op_handle_to_fd(util_syncobj_provider *p, uint32_t handle, int *fd)
{
  return drmSyncobjHandleToFD(p->fd, handle, fd);
}

static int op_fd_to_handle(util_syncobj_provider *p, int fd, uint32_t *handle)
{
  return drmSyncobjFDToHandle(p->fd, fd, handle);
}

static int op_import_sync_file(util_syncobj_provider *p, uint32_t handle, int sync_file_fd)
{
  return drmSyncobjImportSyncFile(p->fd, handle, sync_file_fd);
}

static int op_export_sync_file(util_syncobj_provider *p, uint32_t handle, int *sync_file_fd)
{
  return drmSyncobjExportSyncFile(p->fd, handle, sync_file_fd);
}

// The timeout is an absolute CLOCK_MONOTONIC time in nanoseconds, not a duration, so a caller adds
// the current time to a relative wait.
static int op_wait(util_syncobj_provider *p, uint32_t *handles, uint32_t count, int64_t abs_timeout_ns,
                   uint32_t flags, uint32_t *first_signaled)
{
  return drmSyncobjWait(p->fd, handles, count, abs_timeout_ns, flags, first_signaled);
}

static int op_reset(util_syncobj_provider *p, const uint32_t *handles, uint32_t count)
{
  return drmSyncobjReset(p->fd, handles, count);
}

static int op_signal(util_syncobj_provider *p, const uint32_t *handles, uint32_t count)
{
  return drmSyncobjSignal(p->fd, handles, count);
}

// Points pair with handles by index, so both arrays hold count entries. Installed only when the
// capability query in util_syncobj_provider_init succeeds.
static int op_timeline_signal(util_syncobj_provider *p, const uint32_t *handles, uint64_t *points,
                              uint32_t count)
{
  return drmSyncobjTimelineSignal(p->fd, handles, points, count);
}

static int op_timeline_wait(util_syncobj_provider *p, uint32_t *handles, uint64_t *points, uint32_t count,
                            int64_t abs_timeout_ns, uint32_t flags, uint32_t *first_signaled)
{
  return drmSyncobjTimelineWait(p->fd, handles, points, count, abs_timeout_ns, flags, first_signaled);
}

// Uses the Query2 call because it is the libdrm variant that takes flags; one point per handle is
// written to points.
static int op_query(util_syncobj_provider *p, uint32_t *handles, uint64_t *points, uint32_t count,
                    uint32_t flags)
{
  return drmSyncobjQuery2(p->fd, handles, points, count, flags);
}

// A point of 0 addresses the binary payload of a sync object, so this also moves fences between
// binary and timeline objects.
static int op_transfer(util_syncobj_provider *p, uint32_t dst_handle, uint64_t dst_point,
                       uint32_t src_handle, uint64_t src_point, uint32_t flags)
{
  return drmSyncobjTransfer(p->fd, dst_handle, dst_point, src_handle, src_point, flags);
}

static void op_finalize(util_syncobj_provider *p)
{
  free(p);
}

// Does nothing because the record belongs to the caller, yet is installed so that finalize can be
// called on either kind of provider.
static void op_finalize_in_place(util_syncobj_provider *) {}

util_syncobj_provider *util_syncobj_provider_create(int fd)
{
  auto *p = static_cast<util_syncobj_provider *>(calloc(1, sizeof(util_syncobj_provider)));
  if (!p)
    return nullptr;
  util_syncobj_provider_init(p, fd);
  // Must follow the init call, which installs the finalize that frees nothing; in the other order
  // the heap record would leak.
  p->finalize = op_finalize;
  return p;
}

void util_syncobj_provider_init(util_syncobj_provider *p, int fd)
{
  // A caller's record may hold anything. Clearing it first makes the two timeline entries null
  // unless they are set below.
  memset(p, 0, sizeof(*p));
  p->create = op_create;
  p->destroy = op_destroy;
  p->handle_to_fd = op_handle_to_fd;
  p->fd_to_handle = op_fd_to_handle;
  p->import_sync_file = op_import_sync_file;
  p->export_sync_file = op_export_sync_file;
  p->wait = op_wait;
  p->reset = op_reset;
  p->signal = op_signal;
  p->query = op_query;
  p->transfer = op_transfer;
  p->finalize = op_finalize_in_place;
  p->clone = util_syncobj_provider_clone;
  p->fd = fd;

  // Stays 0 if the query fails, so a failed query and a kernel without timelines both leave the
  // timeline entries null.
  uint64_t timeline = 0;
  if (drmGetCap(fd, DRM_CAP_SYNCOBJ_TIMELINE, &timeline) == 0 && timeline) {
    p->timeline_signal = op_timeline_signal;
    p->timeline_wait = op_timeline_wait;
  }
}

// Only the descriptor is carried over: operations swapped in the source's table are not copied.
// The result is a heap record even when the source was set up in place, so it needs its own
// finalize. Both share one descriptor, which must stay open while either is used.
util_syncobj_provider *util_syncobj_provider_clone(util_syncobj_provider *p)
{
  return util_syncobj_provider_create(p->fd);
}
