// Performance-query glue: the physical device's counter configuration.

#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/ozk_physdev.h"

// Loads the counter metrics and publishes them in pdev->perf, which stays null, with a command
// count of 1, on every early return.
void ozk_perf_physdev_init(ozk_physdev *pdev, int fd)
{
   pdev->perf = nullptr;
   pdev->n_perf_query_commands = 1;
   if (pdev->info.ver < 8)
      return;
   korva_perf_config *perf = korva_perf_config_new(nullptr);
   if (!perf)
      return;
   korva_perf_load_metrics(perf, &pdev->info, fd, false, true);
   if (perf->n_metric_sets == 0 ||
       (!korva_debug_flag_test(KORVA_DEBUG_NO_OACONFIG) && !perf->kernel_supports_streams)) {
      korva_perf_release(perf);
      return;
   }
   pdev->perf = perf;
   uint32_t commands = 0;
   for (int i = 0; i < perf->n_query_items; i++)
      commands += perf->query_items[i].is_counter ? perf->query_items[i].size / 4 : 1;
   // A counter item takes one command per 4 bytes, others take one: two 8-byte counters and one
   // other item make 5, giving 11.
   pdev->n_perf_query_commands = 2 * commands + 1;
}
