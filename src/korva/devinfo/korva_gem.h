// Kernel GEM, context, engine and parameter helpers for both kernel GPU drivers. Every request is
// issued again for as long as it fails with EINTR or EAGAIN; functions that exist for both
// drivers use the older driver's form for kernel-driver type 1 (`vexa`) and the newer one's
// otherwise. None of them logs; failures are false (or null, or a negated errno).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "korva/devinfo/korva_device_info.h"
#include "util/threads/futex.h"

// Engine classes, numbered as both kernel drivers number their first five.
enum korva_engine_class : uint32_t {
  KORVA_ENGINE_CLASS_RENDER = 0,
  KORVA_ENGINE_CLASS_COPY = 1,
  KORVA_ENGINE_CLASS_VIDEO = 2,
  KORVA_ENGINE_CLASS_VIDEO_ENHANCE = 3,
  KORVA_ENGINE_CLASS_COMPUTE = 4,
  KORVA_ENGINE_CLASS_INVALID = 5,
};

struct korva_engine_info_entry {
  uint32_t engine_class; // the kernel's class; values above 5 are stored as 5
  uint16_t engine_instance;
  uint16_t gt_id; // always 0 from the older driver
};

// One allocation, freed by the caller with free().
struct korva_engine_info {
  uint32_t num_engines;
  korva_engine_info_entry engines[];
};

// Flags of korva_gem_create_context_with_engines.
#define KORVA_GEM_CREATE_CONTEXT_RECOVERABLE (1u << 0)
#define KORVA_GEM_CREATE_CONTEXT_PROTECTED (1u << 1)
#define KORVA_GEM_CREATE_CONTEXT_LOW_LATENCY (1u << 2)

// A 64-bit point counter beside a DRM sync object, behind a futex lock.
struct korva_bind_timeline {
  util_futex_mutex lock;
  uint32_t syncobj;
  uint64_t point;
};

// ioctl, repeated while it fails with EINTR or EAGAIN.
int korva_ioctl(int fd, unsigned long request, void *arg);

// Two-step query of the older driver: the zero-filled reply, whose length is stored in *length
// (a reply the kernel claims to be longer than it first said, or empty, is refused). Null on
// failure. Freed with free().
void *korva_vexa_query_alloc(int fd, uint64_t query_id, uint32_t item_flags, int32_t *length);
// Two-step device query of the newer driver; the reply's size is stored in *size when asked.
void *korva_zq_device_query(int fd, uint32_t query_id, uint32_t *size);

// A list reply: a header whose count field says how many Entry records follow it. Copies the
// header to *head; true when the reply holds the header and every record it counts, so that
// korva_reply_entry never reads past the reply. A null reply is false.
template <typename Entry, typename Head>
bool korva_reply_list(const void *reply, size_t size, Head *head, uint32_t Head::*count)
{
  if (!reply || size < sizeof(Head))
    return false;
  memcpy(head, reply, sizeof(Head));
  return head->*count <= (size - sizeof(Head)) / sizeof(Entry);
}

// Record i of a list reply that korva_reply_list accepted.
template <typename Entry, typename Head>
Entry korva_reply_entry(const void *reply, const Head &, uint32_t i)
{
  Entry e;
  memcpy(&e, static_cast<const uint8_t *>(reply) + sizeof(Head) + size_t(i) * sizeof(Entry), sizeof(Entry));
  return e;
}

bool korva_gem_get_param(int fd, int32_t param, int32_t *value);
bool korva_gem_create_context(int fd, uint32_t *ctx_id);
bool korva_gem_destroy_context(int fd, uint32_t ctx_id);
bool korva_gem_set_context_param(int fd, uint32_t ctx_id, uint32_t param, uint64_t value);
// A context with one engine per requested class, taken in turn among the engines of that class.
bool korva_gem_create_context_with_engines(int fd, uint32_t flags, const korva_engine_info *info,
                                           int num_engines, const uint32_t *engine_classes,
                                           uint32_t vm_id, uint32_t *ctx_id);

bool korva_gpu_read_timestamp(int fd, korva_kmd_type kmd, uint64_t *timestamp);
bool korva_kmd_responds(int fd, korva_kmd_type kmd);
korva_engine_info *korva_query_engine_info(int fd, korva_kmd_type kmd);
int korva_engines_count_class(const korva_engine_info *info, uint32_t engine_class);
const char *korva_engine_class_name(uint32_t engine_class);
bool korva_vexa_probe_dmabuf_sync_file(int fd);
// Creates a sync object and signals it from an empty execution; 0 or a negated errno.
int korva_zq_submit_with_syncobj(int fd, uint32_t exec_queue_id, uint32_t *syncobj);

uint32_t korva_bind_timeline_get_syncobj(korva_bind_timeline *tl);
// Returns the next point with the lock held; korva_bind_timeline_end_point releases it.
uint64_t korva_bind_timeline_begin_point(korva_bind_timeline *tl);
void korva_bind_timeline_end_point(korva_bind_timeline *tl);
uint64_t korva_bind_timeline_last_point(korva_bind_timeline *tl);
