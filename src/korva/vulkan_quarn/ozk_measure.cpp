// KORVA_MEASURE hooks of the driver: the physical device's measurement state and results ring.

#include "korva/devinfo/korva_measure.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "vulkan/runtime/instance.h"
#include "vulkan/runtime/object.h"

// Sets up the measurement state and allocates the results ring only when set-up yields a config.
// Destruction tests the same config before freeing the ring, so it must still be set as it was at
// initialisation; the mutex is destroyed either way.
void ozk_measure_physdev_init(ozk_physdev *pdev)
{
   pdev->measure.device_type = 0;
   korva_measure_setup(&pdev->measure);
   if (!pdev->measure.config)
      return;
   pdev->measure.ring = (korva_measure_ring *)vk_zalloc(
      &pdev->vk.instance->alloc, korva_measure_ring_bytes(pdev->measure.config->buffer_size), 8,
      VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
}

void ozk_measure_physdev_destroy(ozk_physdev *pdev)
{
   if (pdev->measure.config)
      vk_free(&pdev->vk.instance->alloc, pdev->measure.ring);
   pdev->measure.ring = nullptr;
   mtx_destroy(&pdev->measure.mutex);
}
