// Fuzz entry point: shader-binary blobs handed to vkCreateShadersEXT on a test device, as they
// come and resealed (this device's magic, driver, UUID and size, a recomputed checksum) so that
// the device's deserialize sees the body.
#include <cstdint>
#include <cstring>
#include <vector>

#include "blake3.h"
#include "mock_shader_ops.h"
#include "runtime_fixture.h"

namespace {

void create(VkDevice dev, const uint8_t *data, size_t size)
{
   VkShaderCreateInfoEXT info = {VK_STRUCTURE_TYPE_SHADER_CREATE_INFO_EXT};
   info.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   info.codeType = VK_SHADER_CODE_TYPE_BINARY_EXT;
   info.codeSize = size;
   info.pCode = data;
   info.pName = "main";
   VkShaderEXT shader = VK_NULL_HANDLE;
   if (vk_generic_CreateShadersEXT(dev, 1, &info, nullptr, &shader) == VK_SUCCESS) {
      // The shader's bytes go out again as they came (trailing bytes the device did not read
      // aside).
      size_t n = 0;
      vk_generic_GetShaderBinaryDataEXT(dev, shader, &n, nullptr);
      std::vector<uint8_t> out(n);
      if (vk_generic_GetShaderBinaryDataEXT(dev, shader, &n, out.data()) != VK_SUCCESS || n > size ||
          n < 80 || memcmp(out.data() + 80, data + 80, n - 80) != 0)
         __builtin_trap();
      vk_generic_DestroyShaderEXT(dev, shader, nullptr);
   }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static mock_shader_log log;
   static test_runtime *rt = [] {
      auto *r = new test_runtime();
      r->device->shader_ops = &mock_device_shader_ops;
      r->pdev->properties.driverID = (VkDriverId)77;
      for (uint32_t i = 0; i < VK_UUID_SIZE; i++)
         r->pdev->properties.shaderBinaryUUID[i] = (uint8_t)(0xa0 + i);
      r->pdev->properties.shaderBinaryVersion = 3;
      return r;
   }();
   mock_log = &log;
   VkDevice dev = vk_device_to_handle(rt->device.get());
   create(dev, data, size);
   if (size >= VK_SHADER_BINARY_HEADER_SIZE) {
      std::vector<uint8_t> sealed(data, data + size);
      vk_shader_binary_header h;
      memcpy(&h, sealed.data(), sizeof(h));
      memcpy(h.magic, VK_SHADER_BINARY_MAGIC, sizeof(h.magic));
      h.driver_id = 77;
      memcpy(h.uuid, rt->pdev->properties.shaderBinaryUUID, VK_UUID_SIZE);
      h.version %= 4;
      h.size = size;
      memset(h.checksum, 0, sizeof(h.checksum));
      blake3_hasher hasher;
      blake3_hasher_init(&hasher);
      blake3_hasher_update(&hasher, &h, sizeof(h));
      blake3_hasher_update(&hasher, sealed.data() + 80, size - 80);
      blake3_hasher_finalize(&hasher, h.checksum, 32);
      memcpy(sealed.data(), &h, sizeof(h));
      create(dev, sealed.data(), sealed.size());
   }
   return 0;
}
