// The newer kernel driver's perf-stream back end: the observation request for stream open,
// configuration upload and removal, property-extension chains and the stream's reconfiguration.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "korva/devinfo/korva_gem.h"
#include "korva/metrics/korva_perf_internal.h"
#include "korva/metrics/korva_perf_uapi.h"

static const char zq_paranoid_path[] = "/proc/sys/dev/zq/observation_paranoid";

static uint64_t read_u64_at(const uint8_t *p)
{
   uint64_t v;
   memcpy(&v, p, sizeof(v));
   return v;
}

void korva_perf_zq_scan_oa_units(korva_perf_config *perf, const void *reply, size_t size)
{
   const uint8_t *bytes = static_cast<const uint8_t *>(reply);
   if (!reply || size < KORVA_ZQ_OA_UNITS_HEADER)
      return;
   uint32_t units;
   memcpy(&units, bytes + 8, sizeof(units));
   size_t at = KORVA_ZQ_OA_UNITS_HEADER;
   for (uint32_t u = 0; u < units; u++) {
      if (size - at < KORVA_ZQ_OA_UNIT_FIXED)
         return; // the kernel counted more units than it returned
      const uint8_t *unit = bytes + at;
      const uint64_t engines = read_u64_at(unit + KORVA_ZQ_OA_UNIT_ENGINES_AT);
      if (engines == 0)
         return;
      if (engines > (size - at - KORVA_ZQ_OA_UNIT_FIXED) / 8)
         return;
      bool render = false;
      for (uint64_t e = 0; e < engines; e++) {
         uint16_t cls;
         memcpy(&cls, unit + KORVA_ZQ_OA_UNIT_FIXED + 8 * e, sizeof(cls));
         render |= cls == KORVA_ENGINE_CLASS_RENDER;
      }
      if (render && (read_u64_at(unit + KORVA_ZQ_OA_UNIT_CAPS_AT) & KORVA_ZQ_OA_CAP_OA_BUF_SIZE)) {
         perf->feature_flags |= KORVA_PERF_FEATURE_OA_BUFFER_SIZE;
         return;
      }
      at += KORVA_ZQ_OA_UNIT_FIXED + 8 * size_t(engines);
   }
}

bool korva_perf_zq_probe(korva_perf_config *perf, int drm_fd)
{
   if (!korva_perf_file_exists(zq_paranoid_path))
      return false;
   if (korva_perf_access_refused(perf, zq_paranoid_path))
      return false;
   perf->feature_flags |= KORVA_PERF_FEATURE_KERNEL_USABLE;
   uint32_t size = 0;
   void *reply = korva_zq_device_query(drm_fd, KORVA_ZQ_DEVICE_QUERY_OA_UNITS, &size);
   if (!reply)
      return true;
   korva_perf_zq_scan_oa_units(perf, reply, size);
   free(reply);
   return true;
}

static int observation(int drm_fd, uint64_t op, const void *param)
{
   korva_zq_observation_param p = {};
   p.observation_type = 0;
   p.observation_op = op;
   p.param = uint64_t(uintptr_t(param));
   return korva_perf_ioctl(drm_fd, KORVA_ZQ_IOCTL_OBSERVATION, &p);
}

uint64_t korva_perf_zq_add_config(korva_perf_config *perf, int drm_fd,
                                  const korva_perf_query_info *q, const char *guid)
{
   korva_zq_oa_config c = {};
   if (!guid || strlen(guid) != sizeof(c.uuid))
      return 0;
   const uint64_t total = uint64_t(q->mux_reg_count) + q->boolean_reg_count + q->flex_reg_count;
   if (total > UINT32_MAX / sizeof(korva_perf_register_prog))
      return 0;
   auto *regs = static_cast<korva_perf_register_prog *>(
      malloc(total ? size_t(total) * sizeof(korva_perf_register_prog) : 1));
   if (!regs) {
      perf->allocation_failed = 1;
      return 0;
   }
   size_t at = 0;
   auto copy = [&](const korva_perf_register_prog *list, uint32_t count) {
      if (count)
         memcpy(regs + at, list, count * sizeof(*list));
      at += count;
   };
   copy(q->mux_reg_list, q->mux_reg_count);
   copy(q->boolean_reg_list, q->boolean_reg_count);
   copy(q->flex_reg_list, q->flex_reg_count);
   memcpy(c.uuid, guid, sizeof(c.uuid));
   c.n_regs = uint32_t(total);
   c.regs_ptr = uint64_t(uintptr_t(regs));
   int ret = observation(drm_fd, KORVA_ZQ_OBSERVATION_OP_ADD_CONFIG, &c);
   free(regs);
   return ret >= 0 ? uint64_t(ret) : 0;
}

int korva_perf_zq_remove_config(const korva_perf_config *, int drm_fd, uint64_t id)
{
   return observation(drm_fd, KORVA_ZQ_OBSERVATION_OP_REMOVE_CONFIG, &id);
}

// A property chain built in place: each link points at the next.
struct property_chain {
   korva_zq_ext_set_property links[10];
   uint32_t count = 0;

   void add(uint32_t property, uint64_t value)
   {
      korva_zq_ext_set_property &l = links[count];
      memset(&l, 0, sizeof(l));
      l.property = property;
      l.value = value;
      if (count)
         links[count - 1].next_extension = uint64_t(uintptr_t(&l));
      count++;
   }
   const void *head() const { return count ? &links[0] : nullptr; }
};

// Non-blocking and close-on-exec: the status flag through F_SETFL, the descriptor flag through
// F_SETFD (F_SETFL ignores close-on-exec).
static bool set_stream_flags(int fd)
{
   int fl = fcntl(fd, F_GETFL);
   if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
      return false;
   int fdfl = fcntl(fd, F_GETFD);
   return fdfl >= 0 && fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) >= 0;
}

int korva_perf_zq_open_stream(korva_perf_config *perf, int drm_fd, uint32_t exec_queue,
                              uint64_t config_id, uint64_t exponent, bool hold_preemption,
                              bool enabled, korva_bind_timeline *timeline)
{
   property_chain chain;
   if (exec_queue != 0)
      chain.add(KORVA_ZQ_OA_PROP_EXEC_QUEUE_ID, exec_queue);
   chain.add(KORVA_ZQ_OA_PROP_OA_DISABLED, enabled ? 0 : 1);
   chain.add(KORVA_ZQ_OA_PROP_SAMPLE_OA, 1);
   chain.add(KORVA_ZQ_OA_PROP_OA_METRIC_SET, config_id);
   chain.add(KORVA_ZQ_OA_PROP_OA_FORMAT, korva_perf_pick_oa_format(perf));
   chain.add(KORVA_ZQ_OA_PROP_OA_PERIOD_EXPONENT, exponent);
   if (hold_preemption)
      chain.add(KORVA_ZQ_OA_PROP_NO_PREEMPT, 1);
   korva_zq_sync sync = {};
   const bool with_timeline = timeline && korva_bind_timeline_get_syncobj(timeline);
   if (with_timeline) {
      sync.type = KORVA_ZQ_SYNC_TIMELINE_SYNCOBJ;
      sync.flags = KORVA_ZQ_SYNC_FLAG_SIGNAL;
      sync.handle = korva_bind_timeline_get_syncobj(timeline);
      sync.timeline_value = korva_bind_timeline_begin_point(timeline);
      chain.add(KORVA_ZQ_OA_PROP_NUM_SYNCS, 1);
      chain.add(KORVA_ZQ_OA_PROP_SYNCS, uint64_t(uintptr_t(&sync)));
   }
   int fd = observation(drm_fd, KORVA_ZQ_OBSERVATION_OP_STREAM_OPEN, chain.head());
   if (with_timeline)
      korva_bind_timeline_end_point(timeline);
   if (fd < 0)
      return -1;
   if (!set_stream_flags(fd)) {
      close(fd);
      return -1;
   }
   return fd;
}

int korva_perf_zq_switch_metric_set(korva_perf_config *, int drm_fd, int stream_fd,
                                    uint32_t exec_queue_id, uint64_t config_id,
                                    korva_bind_timeline *timeline)
{
   property_chain chain;
   chain.add(KORVA_ZQ_OA_PROP_OA_METRIC_SET, config_id);
   if (!timeline || !korva_bind_timeline_get_syncobj(timeline))
      return korva_perf_ioctl(stream_fd, KORVA_PERF_IOCTL_CONFIG, const_cast<void *>(chain.head()));

   uint32_t syncobj = 0;
   int ret = korva_zq_submit_with_syncobj(drm_fd, exec_queue_id, &syncobj);
   if (ret < 0)
      return ret;
   korva_zq_sync syncs[3] = {};
   syncs[0].type = KORVA_ZQ_SYNC_SYNCOBJ;
   syncs[0].handle = syncobj;
   syncs[1].type = KORVA_ZQ_SYNC_TIMELINE_SYNCOBJ;
   syncs[1].handle = korva_bind_timeline_get_syncobj(timeline);
   syncs[1].timeline_value = korva_bind_timeline_last_point(timeline);
   syncs[2].type = KORVA_ZQ_SYNC_TIMELINE_SYNCOBJ;
   syncs[2].flags = KORVA_ZQ_SYNC_FLAG_SIGNAL;
   syncs[2].handle = syncs[1].handle;
   syncs[2].timeline_value = korva_bind_timeline_begin_point(timeline);
   chain.add(KORVA_ZQ_OA_PROP_NUM_SYNCS, 3);
   chain.add(KORVA_ZQ_OA_PROP_SYNCS, uint64_t(uintptr_t(syncs)));
   ret = korva_perf_ioctl(stream_fd, KORVA_PERF_IOCTL_CONFIG, const_cast<void *>(chain.head()));
   korva_bind_timeline_end_point(timeline);
   drm_syncobj_destroy destroy = {syncobj, 0};
   korva_perf_ioctl(drm_fd, DRM_IOCTL_SYNCOBJ_DESTROY, &destroy);
   return ret;
}
