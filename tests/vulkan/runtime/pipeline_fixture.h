// A test device with the mock shader operations for the generic pipelines: shaders made
// directly with a stage and key, a pipeline cache to use as the device's default or an
// application's, and a command buffer.
#pragma once

#include <cstring>

#include "mock_shader_ops.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/pipeline_cache.h"
#include "vulkan/runtime/pipeline_precomp.h"

struct pipeline_device {
   test_runtime rt{VK_API_VERSION_1_3};
   mock_shader_log log;
   vk_pipeline_cache_obj *default_cache = nullptr;

   pipeline_device()
   {
      mock_log = &log;
      rt.device->shader_ops = &mock_device_shader_ops;
      rt.pdev->properties.shaderBinaryVersion = 1;
      rt.pdev->properties.shaderGroupHandleSize = 32;
      rt.pdev->properties.shaderGroupHandleCaptureReplaySize = 16;
      for (uint32_t i = 0; i < VK_UUID_SIZE; i++)
         rt.pdev->properties.pipelineCacheUUID[i] = (uint8_t)(0x30 + i);
   }
   ~pipeline_device()
   {
      if (default_cache)
         vk_pipeline_cache_dispose(default_cache, nullptr);
      rt.device->default_pipeline_cache = nullptr;
      mock_log = nullptr;
   }
   vk_device_obj *dev() { return rt.device.get(); }
   VkDevice handle() { return vk_device_to_handle(rt.device.get()); }

   // A cache with its object table, outside the disk cache.
   vk_pipeline_cache_obj *new_cache()
   {
      vk_cache_create_params params = {};
      params.force_object_table = true;
      params.skip_disk_cache = true;
      return vk_pipeline_cache_new(dev(), &params, nullptr);
   }
   void use_default_cache()
   {
      default_cache = new_cache();
      rt.device->default_pipeline_cache = default_cache;
   }

   // A compiled shader of the stage with its cache entry keyed by key_byte repeated.
   vk_shader_obj *shader(int32_t stage, uint8_t key_byte, uint32_t executables = 1)
   {
      mock_shader *m = mock_new(dev(), stage);
      m->executables = executables;
      m->payload_size = 3;
      memcpy(m->payload, "xyz", 3);
      uint8_t key[32];
      memset(key, key_byte, sizeof(key));
      vk_shader_cache_entry_setup(&m->base, key);
      return &m->base;
   }
};
