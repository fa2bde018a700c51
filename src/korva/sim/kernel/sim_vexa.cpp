// Requests of the older kernel driver, `vexa`: parameters, queries, aperture, contexts and their
// parameters, register reads and reset statistics. Answers come from the scenario's device.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

// Counts the set bits of the execution unit masks, skipping slices and subslices that their masks
// leave out even if unit masks are given for them.
int eu_total(const device_config &d)
{
   int total = 0;
   for (int s = 0; s < d.max_slices; s++) {
      if (!(d.slice_mask & (1u << s)))
         continue;
      for (int ss = 0; ss < d.max_subslices; ss++)
         if (d.subslice_masks[s] & (1u << ss))
            total += __builtin_popcountll(d.eu_masks[size_t(s * d.max_subslices + ss)]);
   }
   return total;
}

bool engine_exists(const device_config &d, uint16_t cls, uint16_t inst)
{
   for (auto &e : d.engines)
      if (e.engine_class == cls && e.engine_instance == inst)
         return true;
   return false;
}

// The scenario gives the free size at the start, and allocations made since are taken off. The
// result stops at 0, as the unsigned subtraction would otherwise wrap to a huge size.
uint64_t sysmem_free(const device_config &d)
{
   uint64_t used = st().allocated[0];
   return d.sysmem_free > used ? d.sysmem_free - used : 0;
}

// Works as sysmem_free() does, with the second allocation counter, which stands for video memory.
uint64_t vram_free(const device_config &d)
{
   uint64_t used = st().allocated[1];
   return d.vram_free > used ? d.vram_free - used : 0;
}

uint64_t gpu_timestamp(const device_config &d)
{
   return korva_sim_gpu_clock(d.timestamp_frequency, d.timestamp_offset);
}

// Follows the two-step size protocol: a capacity of 0 asks for the length, a second call fetches
// the data. The scenario's fault rule can make the claimed length differ from the real size, so
// the two are kept apart throughout. Returns 0 or a positive error code, and sets reported only on
// success.
int size_reply(const std::vector<uint8_t> &reply, int64_t capacity, void *dst, int64_t *reported)
{
   const fault_rule *fault = st().reply_fault;
   const int64_t size = int64_t(reply.size());
   int64_t length = size;
   if (fault) {
      switch (fault->action) {
      // A reply shortened by more than its size is claimed as 0 bytes, not as a negative length.
      case fault_action::reply_short: length = size > fault->value ? size - fault->value : 0; break;
      case fault_action::reply_oversize: length = size + fault->value; break;
      case fault_action::reply_length: length = fault->value; break;
      case fault_action::error: break;
      }
   }
   // The claimed length is reported here too, so a caller sizes its buffer by the faulty value,
   // and dst is not touched.
   if (capacity == 0) {
      *reported = length;
      return 0;
   }
   // A buffer is too small only if it is below both lengths. For a 100-byte reply claimed as 80, a
   // buffer of 80 is accepted; for one claimed as 120, a buffer of 100 is accepted and filled, and
   // 120 is reported.
   if (capacity < size && capacity < length)
      return EINVAL;
   // Never write past the caller's buffer, whatever length is claimed.
   int64_t n = length < capacity ? length : capacity;
   if (n > 0) {
      // Reading stops at the real reply's end and the rest of the claimed length is zeroed. With
      // 100 real bytes, 120 claimed and room for 160, 100 are copied and 20 cleared.
      int64_t copy = n < size ? n : size;
      memcpy(dst, reply.data(), size_t(copy));
      if (n > copy)
         memset(static_cast<uint8_t *>(dst) + copy, 0, size_t(n - copy));
   }
   *reported = length;
   return 0;
}

// The reply is a header followed by three packed bit arrays: slices, subslices per slice, units
// per subslice. The offsets in the header count from the end of the header, not from the start of
// the reply.
static std::vector<uint8_t> topology_reply(const device_config &d)
{
   korva_vexa_topology_info h = {};
   h.max_slices = uint16_t(d.max_slices);
   h.max_subslices = uint16_t(d.max_subslices);
   h.max_eus_per_subslice = uint16_t(d.max_eus);
   // Each mask is rounded up to whole bytes. One slice, six subslices and 16 units give subslice
   // offset 1 and stride 1, unit offset 2 and stride 2, and so 2 + 6 * 2 = 14 bytes of data.
   h.subslice_offset = uint16_t((d.max_slices + 7) / 8);
   h.subslice_stride = uint16_t((d.max_subslices + 7) / 8);
   h.eu_offset = uint16_t(h.subslice_offset + d.max_slices * h.subslice_stride);
   h.eu_stride = uint16_t((d.max_eus + 7) / 8);
   std::vector<uint8_t> v;
   append(v, h);
   std::vector<uint8_t> data(h.eu_offset + size_t(d.max_slices * d.max_subslices) * h.eu_stride);
   for (int b = 0; b < h.subslice_offset; b++)
      data[size_t(b)] = uint8_t(d.slice_mask >> (8 * b));
   // Every possible slice and subslice gets its place, whether present or not, as readers find
   // entries by multiplying the index with the stride.
   for (int s = 0; s < d.max_slices; s++) {
      for (int b = 0; b < h.subslice_stride; b++)
         data[size_t(h.subslice_offset + s * h.subslice_stride + b)] = uint8_t(d.subslice_masks[size_t(s)] >> (8 * b));
      for (int ss = 0; ss < d.max_subslices; ss++) {
         uint64_t eus = d.eu_masks[size_t(s * d.max_subslices + ss)];
         size_t at = h.eu_offset + size_t(s * d.max_subslices + ss) * h.eu_stride;
         for (int b = 0; b < h.eu_stride; b++)
            data[at + size_t(b)] = uint8_t(eus >> (8 * b));
      }
   }
   v.insert(v.end(), data.begin(), data.end());
   return v;
}

static std::vector<uint8_t> engine_info_reply(const device_config &d)
{
   std::vector<uint8_t> v;
   korva_vexa_engine_info_list h = {};
   // The count must equal the number of entries appended below, since the reader walks the list by
   // it.
   h.num_engines = uint32_t(d.engines.size());
   append(v, h);
   for (auto &e : d.engines) {
      korva_vexa_engine_info info = {};
      info.engine_class = e.engine_class;
      info.engine_instance = e.engine_instance;
      append(v, info);
   }
   return v;
}

static std::vector<uint8_t> memory_regions_reply(const device_config &d)
{
   std::vector<uint8_t> v;
   korva_vexa_memory_region_list h = {};
   // This count has to match the records appended: system memory comes first, and video memory
   // follows only on devices that have it.
   h.num_regions = d.has_vram ? 2 : 1;
   append(v, h);
   korva_vexa_memory_region sys = {};
   sys.memory_class = 0;
   sys.probed_size = d.sysmem_size;
   // Worked out at each query, so a caller sees free memory fall as buffers are allocated.
   sys.unallocated_size = sysmem_free(d);
   sys.probed_cpu_visible_size = d.sysmem_size;
   sys.unallocated_cpu_visible_size = sys.unallocated_size;
   append(v, sys);
   if (d.has_vram) {
      korva_vexa_memory_region vram = {};
      vram.memory_class = 1;
      vram.probed_size = d.vram_size;
      vram.unallocated_size = vram_free(d);
      vram.probed_cpu_visible_size = d.vram_cpu_visible;
      vram.unallocated_cpu_visible_size = d.vram_cpu_visible_free;
      append(v, vram);
   }
   return v;
}

// Returns true with the reply in out, or false with a positive code in error.
static bool query_reply(const device_config &d, uint64_t id, std::vector<uint8_t> *out, int *error)
{
   // An entry in the scenario goes before the built-in answers, and also serves ids the switch
   // below does not know. Its bytes are given out unchanged unless it carries an error.
   auto ov = d.queries.find(id);
   if (ov != d.queries.end()) {
      *error = ov->second.error;
      *out = ov->second.bytes;
      return !*error;
   }
   switch (id) {
   case KORVA_VEXA_QUERY_TOPOLOGY:
   case KORVA_VEXA_QUERY_GEOMETRY_SUBSLICES:
      // Both ids share one reply, but the geometry variant exists only from version 12.5 on,
      // stored as 125.
      if (!d.topology_query || (id == KORVA_VEXA_QUERY_GEOMETRY_SUBSLICES && d.verx10 < 125)) {
         *error = ENODEV;
         return false;
      }
      *out = topology_reply(d);
      return true;
   case KORVA_VEXA_QUERY_ENGINE_INFO: *out = engine_info_reply(d); return true;
   case KORVA_VEXA_QUERY_MEMORY_REGIONS: *out = memory_regions_reply(d); return true;
   case KORVA_VEXA_QUERY_HWCONFIG_BLOB:
      if (d.hwconfig.empty()) {
         *error = ENODEV;
         return false;
      }
      // The table is kept as 32-bit words, while the reply is counted in bytes.
      out->resize(d.hwconfig.size() * 4);
      memcpy(out->data(), d.hwconfig.data(), out->size());
      return true;
   default: *error = EINVAL; return false;
   }
}

// The return value covers the call as a whole. A failing item gets its negative error code in its
// length field, and the items after it are still answered, so callers must check each length.
static int query(render_file *f, korva_vexa_query *q)
{
   if (q->flags || (q->num_items && !q->items_ptr))
      return EINVAL;
   auto *items = reinterpret_cast<korva_vexa_query_item *>(uintptr_t(q->items_ptr));
   for (uint32_t i = 0; i < q->num_items; i++) {
      korva_vexa_query_item &it = items[i];
      std::vector<uint8_t> reply;
      int error = 0;
      if (it.flags && it.query_id != KORVA_VEXA_QUERY_GEOMETRY_SUBSLICES) {
         it.length = -EINVAL;
         continue;
      }
      if (!query_reply(dev_of(f), it.query_id, &reply, &error)) {
         it.length = -error;
         continue;
      }
      // Checked after the query itself, so an unsupported id reports its own error even if the
      // length passed in is negative.
      if (it.length < 0) {
         it.length = -EINVAL;
         continue;
      }
      int64_t reported = 0;
      // The item's length serves as the capacity on the way in, and is then overwritten with the
      // reported length or the error.
      error = size_reply(reply, it.length, reinterpret_cast<void *>(uintptr_t(it.data_ptr)), &reported);
      it.length = error ? -error : int32_t(reported);
   }
   return 0;
}

static int getparam(render_file *f, korva_vexa_getparam *a)
{
   const device_config &d = dev_of(f);
   if (!a->value)
      return EFAULT;
   int64_t v;
   // A scenario entry replaces the device's own value, and can supply or refuse a parameter
   // whatever the switch below would do with it.
   auto ov = d.params.find(a->param);
   if (ov != d.params.end()) {
      if (ov->second.error)
         return ov->second.error;
      int32_t raw = 0;
      // At most four bytes are taken. As raw starts at zero, an entry of two bytes leaves the
      // other two zero.
      memcpy(&raw, ov->second.bytes.data(), ov->second.bytes.size() < 4 ? ov->second.bytes.size() : 4);
      *a->value = raw;
      return 0;
   }
   switch (a->param) {
   case KORVA_VEXA_PARAM_DEVICE_ID: v = d.pci_id; break;
   case KORVA_VEXA_PARAM_REVISION: v = d.revision; break;
   case KORVA_VEXA_PARAM_EU_TOTAL: v = eu_total(d); break;
   case KORVA_VEXA_PARAM_MMAP_GTT_VERSION: v = d.mmap_gtt_version; break;
   case KORVA_VEXA_PARAM_SLICE_MASK: v = d.slice_mask; break;
   // Only slice 0 is described by this parameter; the topology query covers the others.
   case KORVA_VEXA_PARAM_SUBSLICE_MASK: v = d.subslice_masks.empty() ? 0 : d.subslice_masks[0]; break;
   case KORVA_VEXA_PARAM_CONTEXT_ISOLATION: v = d.context_isolation; break;
   case KORVA_VEXA_PARAM_CS_TIMESTAMP_FREQUENCY: v = int64_t(d.timestamp_frequency); break;
   case KORVA_VEXA_PARAM_USERPTR_PROBE: v = d.userptr_probe; break;
   case 54: // perf revision
      // A negative revision marks the interface as absent, and the parameter then fails like an
      // unknown one. The command parser version below works the same way.
      if (d.perf.revision < 0)
         return EINVAL;
      v = d.perf.revision;
      break;
   case KORVA_VEXA_PARAM_CMD_PARSER_VERSION:
      if (d.cmd_parser_version < 0)
         return EINVAL;
      v = d.cmd_parser_version;
      break;
   // The kernel features a Vulkan driver asks for are all there unless the scenario says
   // otherwise (param.N).
   case KORVA_VEXA_PARAM_HAS_EXECBUF2:
   case KORVA_VEXA_PARAM_HAS_WAIT_TIMEOUT:
   case KORVA_VEXA_PARAM_HAS_EXEC_SOFTPIN:
   case KORVA_VEXA_PARAM_HAS_EXEC_ASYNC:
   case KORVA_VEXA_PARAM_HAS_EXEC_CAPTURE:
   case KORVA_VEXA_PARAM_HAS_EXEC_FENCE_ARRAY:
   case KORVA_VEXA_PARAM_HAS_EXEC_TIMELINE_FENCES: v = 1; break;
   case KORVA_VEXA_PARAM_MMAP_VERSION: v = 4; break;
   default: return EINVAL;
   }
   *a->value = int32_t(v);
   return 0;
}

// Shared by the set-parameter request and the extensions of context creation. Each case checks its
// input in full before it writes, so a refused parameter leaves the context as it was.
static int set_context_param(const device_config &d, context *c, const korva_vexa_context_param &p)
{
   switch (p.param) {
   case KORVA_VEXA_CONTEXT_PARAM_PRIORITY: {
      // The unsigned field carries a signed number: the largest 64-bit value reads as -1 and is
      // accepted, while 1024 is refused.
      int64_t prio = int64_t(p.value);
      if (p.size || prio < -1023 || prio > 1023)
         return EINVAL;
      c->priority = p.value;
      return 0;
   }
   case KORVA_VEXA_CONTEXT_PARAM_RECOVERABLE:
      if (p.size || p.value > 1)
         return EINVAL;
      c->recoverable = p.value;
      return 0;
   case KORVA_VEXA_CONTEXT_PARAM_VM:
      // Zero is refused, as is any size, since the id is passed in the value field itself.
      if (p.size || !p.value)
         return EINVAL;
      c->vm = p.value;
      return 0;
   case KORVA_VEXA_CONTEXT_PARAM_ENGINES: {
      // Here the value is a pointer and the size covers a header plus whole entries. The first
      // test keeps the subtraction in the second from wrapping; a header alone is valid and gives
      // an empty engine list.
      if (p.size < sizeof(korva_vexa_context_engines) ||
          (p.size - sizeof(korva_vexa_context_engines)) % sizeof(korva_vexa_engine_class_instance))
         return EINVAL;
      auto *hdr = reinterpret_cast<const korva_vexa_context_engines *>(uintptr_t(p.value));
      if (!hdr)
         return EFAULT;
      if (hdr->extensions)
         return EINVAL;
      size_t n = (p.size - sizeof(*hdr)) / sizeof(korva_vexa_engine_class_instance);
      auto *list = reinterpret_cast<const korva_vexa_engine_class_instance *>(hdr + 1);
      std::vector<engine_desc> engines;
      for (size_t i = 0; i < n; i++) {
         // Entries marked invalid are kept as placeholders, so the engines after them keep their
         // index in the list.
         bool invalid = list[i].engine_class == KORVA_VEXA_ENGINE_CLASS_INVALID;
         if (!invalid && !engine_exists(d, list[i].engine_class, list[i].engine_instance))
            return EINVAL;
         engines.push_back({list[i].engine_class, list[i].engine_instance});
      }
      c->engines = engines;
      return 0;
   }
   case KORVA_VEXA_CONTEXT_PARAM_PROTECTED_CONTENT:
      // Protection can be turned on but not off again: a value of 0 is refused.
      if (p.size || !p.value)
         return EINVAL;
      c->protected_content = true;
      return 0;
   case KORVA_VEXA_CONTEXT_PARAM_LOW_LATENCY:
      // The value is accepted but not stored, so it changes nothing in the context.
      return p.size ? EINVAL : 0;
   default:
      return EINVAL;
   }
}

// The reset figures are copied from the scenario when the context is made, and the reset
// statistics request reads this copy.
context new_context(const device_config &d)
{
   context c;
   c.reset_count = d.reset_count;
   c.reset_active = d.reset_active;
   c.reset_pending = d.reset_pending;
   return c;
}

static int create_context_ext(render_file *f, korva_vexa_context_create_ext *a)
{
   if (a->flags & ~KORVA_VEXA_CONTEXT_CREATE_USE_EXTENSIONS)
      return EINVAL;
   const device_config &d = dev_of(f);
   // The context is built as a local copy, so an extension that fails leaves neither a
   // half-configured context nor a used-up id behind.
   context c = new_context(d);
   // Without the flag the extension pointer is ignored, whatever it holds.
   uint64_t next = (a->flags & KORVA_VEXA_CONTEXT_CREATE_USE_EXTENSIONS) ? a->extensions : 0;
   for (int n = 0; next; n++) {
      // The limit ends a chain that loops back on itself. Exactly 64 extensions are accepted; a
      // 65th gives E2BIG.
      if (n == 64)
         return E2BIG;
      auto *ext = reinterpret_cast<const korva_vexa_context_create_ext_setparam *>(uintptr_t(next));
      // The parameter's context id must be 0, because the new context has no id until all
      // extensions have been applied.
      if (ext->name != 0 || ext->flags || ext->rsvd[0] || ext->rsvd[1] || ext->rsvd[2] ||
          ext->rsvd[3] || ext->param.ctx_id)
         return EINVAL;
      // Extensions apply in chain order, so when two set the same parameter the later one wins.
      if (int err = set_context_param(d, &c, ext->param))
         return err;
      next = ext->next_extension;
   }
   a->ctx_id = f->next_context++;
   f->contexts[a->ctx_id] = c;
   return 0;
}

// Returns 0 or a positive error code. Requests not listed here clear handled and return 0, so the
// result means something only while handled is true.
int vexa_ioctl(render_file *f, unsigned long request, void *arg, bool *handled)
{
   const device_config &d = dev_of(f);
   *handled = true;
   switch (request) {
   case KORVA_VEXA_IOCTL_GETPARAM: return getparam(f, static_cast<korva_vexa_getparam *>(arg));
   case KORVA_VEXA_IOCTL_QUERY: return query(f, static_cast<korva_vexa_query *>(arg));
   case KORVA_VEXA_IOCTL_GET_APERTURE: {
      auto *a = static_cast<korva_vexa_get_aperture *>(arg);
      a->aper_size = d.aperture_size;
      a->aper_available_size = d.aperture_available;
      return 0;
   }
   case KORVA_VEXA_IOCTL_CONTEXT_CREATE: {
      auto *a = static_cast<korva_vexa_context_create *>(arg);
      a->ctx_id = f->next_context++;
      f->contexts[a->ctx_id] = new_context(d);
      return 0;
   }
   case KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT:
      return create_context_ext(f, static_cast<korva_vexa_context_create_ext *>(arg));
   case KORVA_VEXA_IOCTL_CONTEXT_DESTROY: {
      auto *a = static_cast<korva_vexa_context_destroy *>(arg);
      if (a->pad)
         return EINVAL;
      // Context 0 cannot be destroyed, and gives the same error as an unknown id.
      if (a->ctx_id == 0 || !f->contexts.erase(a->ctx_id))
         return ENOENT;
      return 0;
   }
   case KORVA_VEXA_IOCTL_CONTEXT_GETPARAM: {
      auto *a = static_cast<korva_vexa_context_param *>(arg);
      auto it = f->contexts.find(a->ctx_id);
      if (it == f->contexts.end())
         return ENOENT;
      const context &c = it->second;
      // Passed on before the size is cleared below, since this parameter is a record with a size
      // of its own and not a plain value.
      if (a->param == 7) // the slice configuration, a 32-byte record
         return perf_context_sseu(d, a);
      a->size = 0;
      switch (a->param) {
      case KORVA_VEXA_CONTEXT_PARAM_GTT_SIZE: a->value = d.gtt_size; return 0;
      case KORVA_VEXA_CONTEXT_PARAM_PRIORITY: a->value = c.priority; return 0;
      case KORVA_VEXA_CONTEXT_PARAM_RECOVERABLE: a->value = c.recoverable; return 0;
      case KORVA_VEXA_CONTEXT_PARAM_VM: a->value = c.vm; return 0;
      case KORVA_VEXA_CONTEXT_PARAM_PROTECTED_CONTENT: a->value = c.protected_content; return 0;
      default: return EINVAL;
      }
   }
   case KORVA_VEXA_IOCTL_CONTEXT_SETPARAM: {
      auto *a = static_cast<korva_vexa_context_param *>(arg);
      auto it = f->contexts.find(a->ctx_id);
      if (it == f->contexts.end())
         return ENOENT;
      return set_context_param(d, &it->second, *a);
   }
   case KORVA_VEXA_IOCTL_REG_READ: {
      auto *a = static_cast<korva_vexa_reg_read *>(arg);
      // With the flag the full 64-bit clock is returned; without it only the low 32 bits, which
      // wrap: a clock of 0x100000005 then reads as 5.
      if (a->offset == (KORVA_VEXA_TIMESTAMP_REGISTER | KORVA_VEXA_REG_READ_8B_WA))
         a->val = gpu_timestamp(d);
      else if (a->offset == KORVA_VEXA_TIMESTAMP_REGISTER)
         a->val = uint32_t(gpu_timestamp(d));
      else
         return EINVAL;
      return 0;
   }
   case KORVA_VEXA_IOCTL_RESET_STATS: {
      auto *a = static_cast<korva_vexa_reset_stats *>(arg);
      if (a->flags || a->pad)
         return EINVAL;
      auto it = f->contexts.find(a->ctx_id);
      if (it == f->contexts.end())
         return ENOENT;
      a->reset_count = it->second.reset_count;
      a->batch_active = it->second.reset_active;
      a->batch_pending = it->second.reset_pending;
      return 0;
   }
   default:
      *handled = false;
      return 0;
   }
}

} // namespace ksim
