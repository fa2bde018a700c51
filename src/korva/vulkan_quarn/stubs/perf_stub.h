// STAND-IN for the performance-counter core, which is not in the tree yet: the configuration
// fields the driver core reads and the load and release calls, with that core's signatures.
// It offers no metric set, so no device keeps a configuration. Remove when the core lands.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"

struct korva_perf_config {
   int n_metric_sets;
   bool kernel_supports_streams;
   // The query layout: per data item, whether it is a counter and its size in bytes.
   int n_query_items;
   struct item {
      bool is_counter;
      uint32_t size;
   } *query_items;
};

korva_perf_config *korva_perf_config_new(void *parent);
void korva_perf_load_metrics(korva_perf_config *config, const korva_device_info *info, int fd,
                             bool include_pipeline_statistics, bool use_register_snapshots);
void korva_perf_release(korva_perf_config *config);
