// A recording wrapper around a device's blit-engine callbacks: every operation record the
// engine hands to `exec` is copied (with the batch flags, the command buffer's pending pipe-flush
// bits at the call and the keys of the kernels looked up for it) before the device's own
// execution runs it, and every kernel lookup key is kept. Tests read what the engine made of a
// driver command from these records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "korva/blit/blorp.h"
#include "korva/blit/blorp_clear.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

struct blit_exec_op {
   blorp_params params;
   uint32_t batch_flags;
   uint32_t pending;            // the command buffer's pending pipe-flush bits at the call
   // The kernel keys looked up since the previous operation (its kernels' keys).
   std::vector<std::vector<uint8_t>> keys;

   uint32_t op() const { return params.op; }
   bool compute() const { return params.shader_pipeline == BLORP_SHADER_PIPELINE_COMPUTE; }
   // The layers drawn: the destination view's first layer (or the clear's layer input) and count.
   uint32_t first_layer() const { return params.dst.view.base_array_layer; }
   uint32_t layer_count() const { return params.num_layers; }
   // A clear's colour, the first 16 bytes of its inputs.
   qsf_color_value color() const
   {
      qsf_color_value c;
      memcpy(&c, params.inputs, sizeof(c));
      return c;
   }
   // A blit's or copy's inputs.
   blorp_blit_inputs blit_inputs() const
   {
      blorp_blit_inputs in;
      memcpy(&in, params.inputs, sizeof(in));
      return in;
   }
   // The blit key of a blit or copy kernel (zero when the last key was not one).
   blorp_blit_key blit_key() const
   {
      blorp_blit_key k;
      memset(&k, 0, sizeof(k));
      for (const std::vector<uint8_t> &key : keys)
         if (key.size() == sizeof(k))
            memcpy(&k, key.data(), sizeof(k));
      return k;
   }
   uint32_t rect(int i) const
   {
      const uint32_t r[4] = {params.x0, params.y0, params.x1, params.y1};
      return r[i];
   }
};

class blit_exec_recorder {
 public:
   std::vector<blit_exec_op> ops;              // since the last clear
   std::vector<std::vector<uint8_t>> lookups;  // every kernel lookup key, in order
   bool execute = true; // false: operations are recorded and not executed

   blit_exec_recorder() = default;
   blit_exec_recorder(const blit_exec_recorder &) = delete;
   blit_exec_recorder &operator=(const blit_exec_recorder &) = delete;
   ~blit_exec_recorder() { uninstall(); }

   void install(ozk_logical_device *device)
   {
      uninstall();
      device_ = device;
      exec_ = device->blorp.exec;
      lookup_ = device->blorp.lookup_kernel;
      device->blorp.exec = exec_cb;
      device->blorp.lookup_kernel = lookup_cb;
      current() = this;
   }

   void uninstall()
   {
      if (!device_)
         return;
      device_->blorp.exec = exec_;
      device_->blorp.lookup_kernel = lookup_;
      device_ = nullptr;
      if (current() == this)
         current() = nullptr;
   }

   void clear()
   {
      ops.clear();
      lookups.clear();
      keys_.clear();
   }

   std::vector<blit_exec_op> of_op(uint32_t op) const
   {
      std::vector<blit_exec_op> out;
      for (const blit_exec_op &o : ops)
         if (o.params.op == op)
            out.push_back(o);
      return out;
   }

   // The operations' names, rectangles, layers and pipelines, for failure messages.
   std::string describe() const
   {
      std::string out;
      for (const blit_exec_op &o : ops) {
         const char *name = blorp_op_name(o.params.op);
         out += std::string(name ? name : "?") + " (" + std::to_string(o.params.x0) + ", " +
                std::to_string(o.params.y0) + ")-(" + std::to_string(o.params.x1) + ", " +
                std::to_string(o.params.y1) + ") layer " + std::to_string(o.first_layer()) +
                " x" + std::to_string(o.params.num_layers) + " dst+" +
                std::to_string(o.params.dst.addr.offset) + (o.compute() ? " compute" : " render") +
                "; ";
      }
      return out;
   }

   std::vector<uint32_t> op_list() const
   {
      std::vector<uint32_t> out;
      for (const blit_exec_op &o : ops)
         out.push_back(o.params.op);
      return out;
   }

 private:
   ozk_logical_device *device_ = nullptr;
   blorp_exec_fn exec_ = nullptr;
   blorp_lookup_kernel_fn lookup_ = nullptr;
   std::vector<std::vector<uint8_t>> keys_; // looked up since the last operation

   static blit_exec_recorder *&current()
   {
      static blit_exec_recorder *r = nullptr;
      return r;
   }

   static void exec_cb(blorp_batch *batch, const blorp_params *params)
   {
      blit_exec_recorder *self = current();
      const auto *cmd = static_cast<const ozk_cmdbuf *>(batch->driver_batch);
      self->ops.push_back({*params, batch->flags, cmd ? cmd->state.pending_pipe_bits : 0,
                           std::move(self->keys_)});
      self->keys_.clear();
      if (self->execute)
         self->exec_(batch, params);
   }

   static bool lookup_cb(blorp_batch *batch, const void *key, uint32_t key_size,
                         uint32_t *kernel_out, void *prog_data_out)
   {
      blit_exec_recorder *self = current();
      const auto *bytes = static_cast<const uint8_t *>(key);
      self->keys_.emplace_back(bytes, bytes + key_size);
      self->lookups.push_back(self->keys_.back());
      return self->lookup_(batch, key, key_size, kernel_out, prog_data_out);
   }
};
