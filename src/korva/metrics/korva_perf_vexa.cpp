// The older kernel driver's perf-stream back end: probe, configuration upload and removal,
// stream open and reconfiguration; and the choice of back end for the stream calls.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "korva/devinfo/korva_gem.h"
#include "korva/metrics/korva_perf_internal.h"
#include "korva/metrics/korva_perf_uapi.h"
#include "util/mem/memctx.h"

static const char vexa_paranoid_path[] = "/proc/sys/dev/vexa/perf_stream_paranoid";

// Context parameter 7 of the default context. Null when the kernel does not answer it with a
// whole 32-byte record: the stream open then leaves the slice configuration out rather than
// hand the kernel an empty one.
static void *read_context_slice_config(korva_perf_config *perf, int drm_fd)
{
   void *buf = memctx_zalloc(perf, sizeof(korva_vexa_context_param_sseu));
   if (!buf) {
      perf->allocation_failed = 1;
      return nullptr;
   }
   korva_vexa_context_param p = {};
   p.ctx_id = 0;
   p.size = sizeof(korva_vexa_context_param_sseu);
   p.param = KORVA_VEXA_CONTEXT_PARAM_SSEU;
   p.value = uint64_t(uintptr_t(buf));
   if (korva_perf_ioctl(drm_fd, KORVA_VEXA_IOCTL_CONTEXT_GETPARAM, &p) != 0 ||
       p.size != sizeof(korva_vexa_context_param_sseu)) {
      memctx_free(buf);
      return nullptr;
   }
   return buf;
}

bool korva_perf_access_refused(korva_perf_config *perf, const char *path)
{
   uint64_t paranoid = 1;
   if (!korva_perf_read_u64_file(path, &paranoid))
      paranoid = 1;
   if (paranoid != 0 && geteuid() != 0) {
      perf->feature_flags |= KORVA_PERF_FEATURE_ACCESS_REFUSED;
      return true;
   }
   return false;
}

bool korva_perf_vexa_probe(korva_perf_config *perf, int drm_fd)
{
   int32_t revision = 0;
   if (!korva_gem_get_param(drm_fd, 54, &revision))
      revision = 0;
   if (revision > 3)
      perf->feature_flags |= KORVA_PERF_FEATURE_KERNEL_USABLE | KORVA_PERF_FEATURE_GLOBAL_SSEU;
   else if (revision == 3)
      perf->feature_flags |= KORVA_PERF_FEATURE_KERNEL_USABLE;

   perf->context_slice_config = read_context_slice_config(perf, drm_fd);
   if (perf->allocation_failed)
      return false;
   if (!korva_perf_file_exists(vexa_paranoid_path))
      return false;
   if (perf->device_info->platform == KORVA_PLATFORM_TFL)
      return true;
   return !korva_perf_access_refused(perf, vexa_paranoid_path);
}

bool korva_perf_vexa_config_loading_supported(korva_perf_config *, int drm_fd)
{
   uint64_t id = UINT64_MAX;
   if (korva_perf_ioctl(drm_fd, KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG, &id) == 0)
      return false;
   return errno == ENOENT;
}

uint64_t korva_perf_vexa_add_config(korva_perf_config *, int drm_fd,
                                    const korva_perf_query_info *q, const char *guid)
{
   korva_vexa_perf_oa_config c = {};
   if (!guid || strlen(guid) != sizeof(c.uuid))
      return 0;
   memcpy(c.uuid, guid, sizeof(c.uuid));
   c.n_mux_regs = q->mux_reg_count;
   c.n_boolean_regs = q->boolean_reg_count;
   c.n_flex_regs = q->flex_reg_count;
   c.mux_regs_ptr = uint64_t(uintptr_t(q->mux_reg_list));
   c.boolean_regs_ptr = uint64_t(uintptr_t(q->boolean_reg_list));
   c.flex_regs_ptr = uint64_t(uintptr_t(q->flex_reg_list));
   int ret = korva_perf_ioctl(drm_fd, KORVA_VEXA_IOCTL_PERF_ADD_CONFIG, &c);
   return ret >= 0 ? uint64_t(ret) : 0;
}

int korva_perf_vexa_remove_config(const korva_perf_config *, int drm_fd, uint64_t id)
{
   return korva_perf_ioctl(drm_fd, KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG, &id);
}

static int vexa_open_stream(korva_perf_config *perf, int drm_fd, uint32_t ctx_handle,
                            uint64_t config_id, uint64_t exponent, bool hold_preemption,
                            bool enabled)
{
   uint64_t props[7][2];
   uint32_t n = 0;
   auto add = [&](uint64_t id, uint64_t value) {
      props[n][0] = id;
      props[n][1] = value;
      n++;
   };
   if (ctx_handle != UINT32_MAX)
      add(KORVA_VEXA_PERF_PROP_CTX_HANDLE, ctx_handle);
   add(KORVA_VEXA_PERF_PROP_SAMPLE_OA, 1);
   add(KORVA_VEXA_PERF_PROP_OA_METRICS_SET, config_id);
   add(KORVA_VEXA_PERF_PROP_OA_FORMAT, korva_perf_pick_oa_format(perf));
   add(KORVA_VEXA_PERF_PROP_OA_EXPONENT, exponent);
   if (hold_preemption)
      add(KORVA_VEXA_PERF_PROP_HOLD_PREEMPTION, 1);
   if ((perf->feature_flags & KORVA_PERF_FEATURE_GLOBAL_SSEU) && perf->device_info->verx10 < 125 &&
       perf->context_slice_config)
      add(KORVA_VEXA_PERF_PROP_GLOBAL_SSEU, uint64_t(uintptr_t(perf->context_slice_config)));

   korva_vexa_perf_open_param p = {};
   p.flags = KORVA_VEXA_PERF_FLAG_FD_CLOEXEC | KORVA_VEXA_PERF_FLAG_FD_NONBLOCK |
             (enabled ? 0u : KORVA_VEXA_PERF_FLAG_DISABLED);
   p.num_properties = n;
   p.properties_ptr = uint64_t(uintptr_t(props));
   int fd = korva_perf_ioctl(drm_fd, KORVA_VEXA_IOCTL_PERF_OPEN, &p);
   return fd >= 0 ? fd : -1;
}

int korva_perf_open_oa_stream(korva_perf_config *perf, int drm_fd, uint32_t ctx_handle,
                              uint64_t config_id, uint64_t period_exponent, bool hold_preemption,
                              bool enabled, korva_bind_timeline *timeline)
{
   if (perf->device_info->kmd_type == KORVA_KMD_TYPE_VEXA)
      return vexa_open_stream(perf, drm_fd, ctx_handle, config_id, period_exponent,
                              hold_preemption, enabled);
   return korva_perf_zq_open_stream(perf, drm_fd, ctx_handle, config_id, period_exponent,
                                    hold_preemption, enabled, timeline);
}

int korva_perf_stream_switch_metric_set(korva_perf_config *perf, int drm_fd, int stream_fd,
                                        uint32_t exec_queue_id, uint64_t config_id,
                                        korva_bind_timeline *timeline)
{
   if (perf->device_info->kmd_type == KORVA_KMD_TYPE_VEXA)
      return korva_perf_ioctl(stream_fd, KORVA_PERF_IOCTL_CONFIG,
                              reinterpret_cast<void *>(uintptr_t(uint32_t(config_id))));
   return korva_perf_zq_switch_metric_set(perf, drm_fd, stream_fd, exec_queue_id, config_id,
                                          timeline);
}
