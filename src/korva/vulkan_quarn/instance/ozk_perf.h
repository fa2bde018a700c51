// Performance-query glue: the observation-architecture counters of generation 8 behind
// VK_KORVA_performance_query and VK_KHR_performance_query, over the performance-counter core.
#pragma once

#include <cstdint>

#include "korva/metrics/korva_perf.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;
struct ozk_physdev;

// The GUID of the metric set that VK_KORVA_performance_query configurations select.
inline constexpr const char OZK_PERF_CONFIGURATION_GUID[] = "2f01b241-7014-42a7-9eb6-a925cad3daba";
// The OA sampling period exponent of every stream the driver opens (the longest period).
inline constexpr uint64_t OZK_PERF_PERIOD_EXPONENT = 31;

// A performance configuration of VK_KORVA_performance_query: the kernel's id of its metric set.
struct ozk_perf_configuration_obj {
   vk_obj_header base;
   uint64_t config_id;
};

// How a query of the extension kind spreads its counters over passes: for each requested counter
// (in request order) the metric set that measures it and that set's own counter, and the set of
// each pass.
struct ozk_perf_pass_plan {
   uint32_t counter_count;
   const korva_perf_counter_pass *counter_passes;
   uint32_t pass_count;
   korva_perf_query_info *const *pass_queries;
};

// Whether the kernel lets this process open performance streams with the configuration.
inline bool ozk_perf_kernel_supported(const korva_perf_config *perf)
{
   return perf && (perf->feature_flags & KORVA_PERF_FEATURE_KERNEL_USABLE);
}

// Loads the counter configuration of a generation-8 device (nothing below) and the number of
// batch commands one performance query's snapshots take.
void ozk_perf_physdev_init(ozk_physdev *pdev, int fd);
// Releases the metrics and their tree (nothing when there are none).
void ozk_perf_physdev_finish(ozk_physdev *pdev);
// Batch commands of the snapshots: two per snapshot word, one more for availability.
uint32_t ozk_perf_query_command_count(const korva_perf_config *perf);
void ozk_perf_device_init(ozk_logical_device *device);
// Closes the device's performance stream when one is open.
void ozk_perf_device_finish(ozk_logical_device *device);

// Writes the results of the counters that pass `pass` measured into results[i] (i in request
// order), from the pass's accumulated result; the elements of other passes' counters are left
// untouched.
void ozk_perf_write_counter_results(const korva_perf_config *perf, const ozk_perf_pass_plan *plan,
                                    uint32_t pass, const korva_perf_query_result *result,
                                    VkPerformanceCounterResultKHR *results);

VKAPI_ATTR VkResult VKAPI_CALL ozk_InitializePerformanceApiKORVA(
   VkDevice device, const VkInitializePerformanceApiInfoKORVA *pInitializeInfo);
VKAPI_ATTR void VKAPI_CALL ozk_UninitializePerformanceApiKORVA(VkDevice device);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPerformanceParameterKORVA(
   VkDevice device, VkPerformanceParameterTypeKORVA parameter, VkPerformanceValueKORVA *pValue);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CmdSetPerformanceMarkerKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceMarkerInfoKORVA *pMarkerInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CmdSetPerformanceStreamMarkerKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceStreamMarkerInfoKORVA *pMarkerInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CmdSetPerformanceOverrideKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceOverrideInfoKORVA *pOverrideInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquirePerformanceConfigurationKORVA(
   VkDevice device, const VkPerformanceConfigurationAcquireInfoKORVA *pAcquireInfo,
   VkPerformanceConfigurationKORVA *pConfiguration);
VKAPI_ATTR VkResult VKAPI_CALL ozk_ReleasePerformanceConfigurationKORVA(
   VkDevice device, VkPerformanceConfigurationKORVA configuration);
VKAPI_ATTR VkResult VKAPI_CALL ozk_QueueSetPerformanceConfigurationKORVA(
   VkQueue queue, VkPerformanceConfigurationKORVA configuration);

VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, uint32_t *pCounterCount,
   VkPerformanceCounterKHR *pCounters, VkPerformanceCounterDescriptionKHR *pCounterDescriptions);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceQueueFamilyPerformanceQueryPassesKHR(
   VkPhysicalDevice physicalDevice,
   const VkQueryPoolPerformanceCreateInfoKHR *pPerformanceQueryCreateInfo, uint32_t *pNumPasses);
VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquireProfilingLockKHR(
   VkDevice device, const VkAcquireProfilingLockInfoKHR *pInfo);
VKAPI_ATTR void VKAPI_CALL ozk_ReleaseProfilingLockKHR(VkDevice device);
