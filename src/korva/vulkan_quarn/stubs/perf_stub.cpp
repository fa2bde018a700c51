// STAND-IN for the performance-counter core; see perf_stub.h.

#include "korva/vulkan_quarn/stubs/perf_stub.h"

#include "util/memctx.h"

korva_perf_config *korva_perf_config_new(void *parent)
{
   return (korva_perf_config *)memctx_zalloc(parent, sizeof(korva_perf_config));
}

void korva_perf_load_metrics(korva_perf_config *, const korva_device_info *, int, bool, bool)
{
   // PLACEHOLDER: no metric set is registered until the counter catalogue exists.
}

void korva_perf_release(korva_perf_config *config)
{
   memctx_free(config);
}
