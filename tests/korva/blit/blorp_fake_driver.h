// A small driver for the blit engine's tests: a device description and surface-layout device of
// a chosen generation, a context with the fake's four callbacks, a kernel cache keyed by key size
// and raw key bytes, a resolve_address that the test chooses, and an exec that keeps a deep copy
// of every operation record it receives.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korva/blit/blorp.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"

struct blorp_fake_driver {
   // One executed operation: the record as exec saw it and the batch it came in.
   struct executed_op {
      blorp_params params;
      uint32_t batch_flags;
      void *driver_batch;
   };

   // One stored kernel: copies of what the engine uploaded.
   struct kernel {
      uint32_t stage;
      uint32_t offset; // in the fake instruction heap
      std::vector<uint8_t> code;
      std::vector<uint8_t> prog_data;
   };

   korva_device_info info;
   qsf_device dev;
   blorp_context ctx;

   std::map<std::string, kernel> kernels; // by key size and key bytes
   uint32_t next_kernel_offset = 0x1000;
   uint32_t lookups = 0, hits = 0, uploads = 0;
   bool upload_result = true; // what upload_kernel answers after storing

   std::function<uint64_t(const blorp_address &)> resolve; // unset: every address is 0
   std::vector<blorp_address> resolved;                   // what resolve_address was asked

   std::vector<executed_op> executed;

   explicit blorp_fake_driver(int ver = 8, int verx10 = 80, uint32_t mem_alignment = 4096,
                              const blorp_config *config = nullptr)
   {
      memset(&info, 0, sizeof(info));
      info.ver = ver;
      info.verx10 = verx10;
      info.mem_alignment = mem_alignment;
      memset(&dev, 0, sizeof(dev));
      qsf_device_setup_for_gpu(&dev, &info);
      if (!blorp_context_setup(&ctx, this, &dev, config))
         abort();
      install_callbacks();
   }
   ~blorp_fake_driver() { blorp_context_teardown(&ctx); }

   // Sets the context up again through the back-end set-up, with a compiler and its table.
   void use_backend(const pav_compiler *compiler, const blorp_pav_backend *backend)
   {
      blorp_context_teardown(&ctx);
      if (!blorp_context_setup_pav(&ctx, this, &dev, compiler, backend, nullptr))
         abort();
      install_callbacks();
   }
   blorp_fake_driver(const blorp_fake_driver &) = delete;
   blorp_fake_driver &operator=(const blorp_fake_driver &) = delete;

   blorp_batch open_batch(uint32_t flags = 0, void *driver_batch = nullptr)
   {
      blorp_batch batch;
      blorp_batch_open(&ctx, &batch, driver_batch, flags);
      return batch;
   }

   static std::string cache_key(const void *key, uint32_t key_size)
   {
      std::string k(reinterpret_cast<const char *>(&key_size), sizeof(key_size));
      k.append(static_cast<const char *>(key), key_size);
      return k;
   }

   const kernel *find(const void *key, uint32_t key_size) const
   {
      auto it = kernels.find(cache_key(key, key_size));
      return it == kernels.end() ? nullptr : &it->second;
   }

private:
   void install_callbacks()
   {
      ctx.lookup_kernel = lookup_kernel;
      ctx.upload_kernel = upload_kernel;
      ctx.resolve_address = resolve_address;
      ctx.exec = exec;
   }

   static blorp_fake_driver *of(const blorp_batch *batch)
   {
      return static_cast<blorp_fake_driver *>(batch->context->driver);
   }

   static bool lookup_kernel(blorp_batch *batch, const void *key, uint32_t key_size,
                             uint32_t *kernel_out, void *prog_data_out)
   {
      blorp_fake_driver *self = of(batch);
      self->lookups++;
      const kernel *k = self->find(key, key_size);
      if (!k)
         return false;
      self->hits++;
      *kernel_out = k->offset;
      *static_cast<const void **>(prog_data_out) = k->prog_data.data();
      return true;
   }

   static bool upload_kernel(blorp_batch *batch, uint32_t stage, const void *key,
                             uint32_t key_size, const void *code, uint32_t code_size,
                             const void *prog_data, uint32_t prog_data_size,
                             uint32_t *kernel_out, void *prog_data_out)
   {
      blorp_fake_driver *self = of(batch);
      self->uploads++;
      kernel &k = self->kernels[cache_key(key, key_size)];
      k.stage = stage;
      k.offset = self->next_kernel_offset;
      self->next_kernel_offset += (code_size + 63) / 64 * 64 + 64;
      const uint8_t *c = static_cast<const uint8_t *>(code);
      const uint8_t *p = static_cast<const uint8_t *>(prog_data);
      k.code.assign(c, c + code_size);
      k.prog_data.assign(p, p + prog_data_size);
      *kernel_out = k.offset;
      *static_cast<const void **>(prog_data_out) = k.prog_data.data();
      return self->upload_result;
   }

   static uint64_t resolve_address(blorp_batch *batch, blorp_address address)
   {
      blorp_fake_driver *self = of(batch);
      self->resolved.push_back(address);
      return self->resolve ? self->resolve(address) : 0;
   }

   static void exec(blorp_batch *batch, const blorp_params *params)
   {
      of(batch)->executed.push_back({*params, batch->flags, batch->driver_batch});
   }
};
