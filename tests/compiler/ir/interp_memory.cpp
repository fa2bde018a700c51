// The interpreter's memory: regions of bytes behind buffers, shared memory, push constants,
// inputs, outputs, scratch and variables; deref addresses; loads, stores and atomics.
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

// ---- Regions ---------------------------------------------------------------------------------

uint32_t interp_add_region(interp_machine *m, std::vector<uint8_t> *bytes, const char *what,
                           bool read_only, const nir_variable *var)
{
   // A region's index becomes part of each address into it, which find_memory splits again, so the
   // number of regions is capped: 2^22 are accepted and the next one stops the run.
   if (m->regions.size() >= (1u << 22))
      interp_fail("too many memory regions");
   // The region keeps the pointer, not a copy of the bytes. The vector object must therefore stay
   // at its address for as long as the region is used; its size is read anew at each access.
   m->regions.push_back({bytes, what, read_only, var});
   // The index is the position in m->regions. interp_var_region counts on regions added one after
   // another getting consecutive indices.
   return (uint32_t)m->regions.size() - 1;
}

uint32_t interp_new_region(interp_machine *m, size_t size, const char *what,
                           const nir_variable *var)
{
   // Memory is set aside whole and zeroed: a variable of gigabytes (a legal array type) stops
   // the run instead of exhausting the machine.
   constexpr size_t max_region_bytes = size_t(256) << 20;
   // The limit itself is allowed: a request of exactly 256 MiB goes through, one byte more fails
   // before anything is allocated.
   if (size > max_region_bytes)
      interp_fail("a %s of %llu bytes, more than the interpreter sets aside", what,
                  (unsigned long long)size);
   // Each vector sits behind its own unique_ptr, so growing m->owned moves the pointers but not
   // the vectors, and the region's raw pointer stays valid.
   m->owned.push_back(std::make_unique<std::vector<uint8_t>>(size, 0));
   return interp_add_region(m, m->owned.back().get(), what, false, var);
}

// Turns an address into a byte vector and an offset in it, and is the one place where bounds and
// write permission are checked. A tagged address holds a region index and an offset; an untagged
// one is looked up among the global regions by its numeric value. It relies on interp_fail not
// returning, since the last path has no return value.
static std::vector<uint8_t> *find_memory(interp_machine *m, uint64_t address, size_t size,
                                         bool write, size_t *offset)
{
   if (address & INTERP_REGION_TAG) {
      const uint64_t region = (address & ~INTERP_REGION_TAG) >> INTERP_REGION_SHIFT;
      const uint64_t off = address & INTERP_OFFSET_MASK;
      // Addresses come from arithmetic in the interpreted shader, so the index may be anything and
      // is checked before it is used on the vector.
      if (region >= m->regions.size())
         interp_fail("access to an address of no memory (0x%llx)", (unsigned long long)address);
      interp_region &r = m->regions[region];
      // The offset is tested first, so the subtraction cannot wrap. With 16 bytes, an access of 4
      // at offset 12 passes (4 <= 4), one of 8 fails (8 > 4), and offset 20 fails at the first
      // test.
      if (off > r.bytes->size() || size > r.bytes->size() - off)
         interp_fail("%s access of %zu bytes at offset %llu is out of bounds (%zu bytes)",
                     r.what, size, (unsigned long long)off, r.bytes->size());
      if (write && r.read_only)
         interp_fail("store to read-only %s memory", r.what);
      *offset = off;
      return r.bytes;
   }
   // Global memory is searched linearly in the result's copy of the regions, so stores land
   // directly in what the run hands back. The first region that holds the whole access wins; one
   // access cannot span two regions.
   for (interp_global_region &g : m->result->globals) {
      // The same order of tests as above: the address is known to be at or past the region's start
      // before the subtraction, and the distance to be within its size before the second one.
      if (address >= g.address && address - g.address <= g.bytes.size() &&
          size <= g.bytes.size() - (address - g.address)) {
         *offset = address - g.address;
         return &g.bytes;
      }
   }
   interp_fail("global access of %zu bytes at 0x%llx is outside every global region", size,
               (unsigned long long)address);
}

// Copies raw bytes out of memory; a failed lookup stops the run before out is touched.
void interp_mem_read(interp_machine *m, uint64_t address, void *out, size_t size)
{
   size_t off;
   std::vector<uint8_t> *bytes = find_memory(m, address, size, false, &off);
   memcpy(out, bytes->data() + off, size);
}

// The counterpart of interp_mem_read. It asks find_memory for write access, so a store to a region
// marked read-only stops the run.
void interp_mem_write(interp_machine *m, uint64_t address, const void *in, size_t size)
{
   size_t off;
   std::vector<uint8_t> *bytes = find_memory(m, address, size, true, &off);
   memcpy(bytes->data() + off, in, size);
}

// The bytes one component takes in memory. A 1-bit boolean is held as a 32-bit word, as 1 / 8
// would give no storage at all.
static unsigned value_bytes(unsigned bit_size)
{
   return bit_size == 1 ? 4 : bit_size / 8;
}

// Loads components packed one after another, each through its own checked read. Three 16-bit
// components at address A come from A, A + 2 and A + 4.
void interp_load_values(interp_machine *m, uint64_t address, nir_const_slot *out,
                        unsigned num_components, unsigned bit_size)
{
   const unsigned b = value_bytes(bit_size);
   for (unsigned c = 0; c < num_components; c++) {
      // The read fills only the first b bytes of the word, so the rest must be zero beforehand.
      // Taking those bytes as the low bits of the value assumes a little-endian host.
      uint64_t bits = 0;
      interp_mem_read(m, address + c * b, &bits, b);
      // Any nonzero word in memory reads as true, so a boolean written as 1 and one written as
      // 0xffffffff load alike.
      out[c] = interp_slot_of_bits(bit_size == 1 ? bits != 0 : bits, bit_size);
   }
}

// Stores the components whose bit is set in write_mask. A masked-off component keeps its place but
// is neither written nor bounds-checked: mask 0b101 on three 32-bit components writes bytes 0-3
// and 8-11.
void interp_store_values(interp_machine *m, uint64_t address, const nir_const_slot *in,
                         unsigned num_components, unsigned bit_size, uint32_t write_mask)
{
   const unsigned b = value_bytes(bit_size);
   for (unsigned c = 0; c < num_components; c++) {
      if (!(write_mask >> c & 1))
         continue;
      const uint64_t bits = interp_slot_bits(in[c], bit_size);
      interp_mem_write(m, address + c * b, &bits, b);
   }
}

// ---- Type layout -------------------------------------------------------------------------------

static uint64_t round_to_slots(uint64_t size)
{
   // Rounds up to whole IO slots: one byte gives a full slot, an exact multiple stays as it is,
   // and 0 stays 0.
   return (size + INTERP_IO_SLOT_BYTES - 1) / INTERP_IO_SLOT_BYTES * INTERP_IO_SLOT_BYTES;
}

// Opaque types and atomic counters count as 8-byte values, the same size interp_type_size gives
// them; the other kinds take their bit size.
static uint64_t component_bytes(const glsl_type *type)
{
   const unsigned kind = glsl_get_base_kind(type);
   if (glsl_base_kind_is_opaque(kind) || kind == GLSL_TYPE_ATOMIC_UINT)
      return 8;
   return glsl_base_kind_bit_size(kind) / 8;
}

// The distance between two columns of a matrix. A stride given by the type wins in both layouts;
// without one, columns are packed in the plain layout and each starts a new slot in the IO layout.
static uint64_t column_stride(const glsl_type *type, bool io)
{
   if (type->explicit_stride)
      return type->explicit_stride;
   const uint64_t size = component_bytes(type) * type->vector_elements;
   return io ? round_to_slots(size) : size;
}

// The byte offset of a struct member. An explicit offset wins in both layouts; a negative one
// means none was given, and the sizes of the members before it are added up without alignment
// padding. For a float followed by a vec2, the vec2 is at byte 4 in the plain layout and at the
// second slot in the IO layout.
static uint64_t member_offset(const glsl_type *type, uint32_t index, bool io)
{
   const glsl_member_desc *desc = glsl_type_member_desc(type, index);
   if (desc->offset >= 0)
      return (uint64_t)desc->offset;
   uint64_t off = 0;
   for (uint32_t i = 0; i < index; i++)
      off += interp_type_size(glsl_type_member_type(type, i), io);
   return off;
}

// The distance between two array elements: the type's explicit stride, else the element's size in
// the chosen layout. Deref addresses, copies and initializers all take it from here, so they agree
// on where an element lies.
static uint64_t array_stride(const glsl_type *type, bool io)
{
   if (type->explicit_stride)
      return type->explicit_stride;
   return interp_type_size(type->fields.array, io);
}

// The size of a type in the plain or the IO layout, found by recursion together with member_offset
// and array_stride. A float[3] without explicit stride takes 12 bytes plain and three slots as IO.
// Variables are allocated with this size, so it has to cover each address the deref code can form
// for a valid index.
uint64_t interp_type_size(const glsl_type *type, bool io)
{
   const unsigned kind = glsl_get_base_kind(type);
   // An explicit stride counts for the last element too, so padding after it is part of the size.
   // An array of length 0 has size 0.
   if (kind == GLSL_TYPE_ARRAY)
      return array_stride(type, io) * type->length;
   if (kind == GLSL_TYPE_STRUCT || kind == GLSL_TYPE_INTERFACE) {
      // The end of a struct is the furthest end of any member, not the end of the last one, as
      // explicit offsets need not rise with the index. A struct without members has size 0, and no
      // padding is added at the end.
      uint64_t end = 0;
      for (uint32_t i = 0; i < type->length; i++)
         end = std::max(end, member_offset(type, i, io) +
                                interp_type_size(glsl_type_member_type(type, i), io));
      return end;
   }
   if (glsl_base_kind_is_opaque(kind) || kind == GLSL_TYPE_ATOMIC_UINT)
      return 8;
   if (kind == GLSL_TYPE_COOP_MATRIX)
      return interp_cmat_size(type);
   // The kinds left here that hold no number take no memory.
   if (!glsl_base_kind_is_numeric(kind))
      return 0;
   if (type->matrix_columns > 1)
      return column_stride(type, io) * type->matrix_columns;
   const uint64_t size = component_bytes(type) * type->vector_elements;
   return io ? round_to_slots(size) : size;
}

// Copies a value of a type between two layouts (IO slots or plain), leaf by leaf.
static void copy_typed(interp_machine *m, uint64_t dst, bool dst_io, uint64_t src, bool src_io,
                       const glsl_type *type)
{
   // The recursion is needed because the same element can lie at different offsets on the two
   // sides. Copying a float[2] from IO to plain reads element 1 one slot after the start and
   // writes it 4 bytes after the start. One type describes both sides.
   const unsigned kind = glsl_get_base_kind(type);
   if (kind == GLSL_TYPE_ARRAY) {
      for (uint32_t i = 0; i < type->length; i++)
         copy_typed(m, dst + i * array_stride(type, dst_io), dst_io,
                    src + i * array_stride(type, src_io), src_io, type->fields.array);
   } else if (kind == GLSL_TYPE_STRUCT || kind == GLSL_TYPE_INTERFACE) {
      for (uint32_t i = 0; i < type->length; i++)
         copy_typed(m, dst + member_offset(type, i, dst_io), dst_io,
                    src + member_offset(type, i, src_io), src_io, glsl_type_member_type(type, i));
   } else if (glsl_base_kind_is_numeric(kind) && type->matrix_columns > 1) {
      for (uint32_t i = 0; i < type->matrix_columns; i++)
         copy_typed(m, dst + i * column_stride(type, dst_io), dst_io,
                    src + i * column_stride(type, src_io), src_io, glsl_type_column_type(type));
   } else {
      // An opaque value may have no vector elements, so the count is raised to at least one. A
      // kind that is neither numeric nor opaque moves no bytes, though both of its addresses are
      // still looked up.
      const uint64_t size = glsl_base_kind_is_numeric(kind) || glsl_base_kind_is_opaque(kind)
                               ? component_bytes(type) * std::max<unsigned>(type->vector_elements, 1)
                               : 0;
      // The leaf is read whole before any of it is written, so source and destination may overlap
      // within a leaf.
      std::vector<uint8_t> tmp(size);
      interp_mem_read(m, src, tmp.data(), size);
      interp_mem_write(m, dst, tmp.data(), size);
   }
}

// Writes a constant initializer of a type at an address.
static void write_initializer(interp_machine *m, uint64_t address, const glsl_type *type,
                              const nir_const_init *init)
{
   // A missing or null initializer writes nothing and leaves what is there. interp_var_region
   // calls this on freshly zeroed regions, so such a variable starts as zeros.
   if (!init || init->is_null)
      return;
   const unsigned kind = glsl_get_base_kind(type);
   if (kind == GLSL_TYPE_ARRAY) {
      // The shorter of the initializer and the type ends the loop, so surplus elements are ignored
      // and elements without an initializer keep their zeros. Offsets are those of the plain
      // layout throughout.
      for (uint32_t i = 0; i < init->num_elements && i < type->length; i++)
         write_initializer(m, address + i * array_stride(type, false), type->fields.array,
                           init->elements[i]);
   } else if (kind == GLSL_TYPE_STRUCT || kind == GLSL_TYPE_INTERFACE) {
      for (uint32_t i = 0; i < init->num_elements && i < type->length; i++)
         write_initializer(m, address + member_offset(type, i, false),
                           glsl_type_member_type(type, i), init->elements[i]);
   } else if (glsl_base_kind_is_numeric(kind) && type->matrix_columns > 1) {
      for (uint32_t i = 0; i < init->num_elements && i < type->matrix_columns; i++)
         write_initializer(m, address + i * column_stride(type, false),
                           glsl_type_column_type(type), init->elements[i]);
   } else if (glsl_base_kind_is_numeric(kind)) {
      // Booleans go through as 1-bit values, which interp_store_values widens to the 32-bit word
      // that loads expect.
      const unsigned bits = kind == GLSL_TYPE_BOOL ? 1 : glsl_base_kind_bit_size(kind);
      // The mask has a bit for up to 16 components, so every component of the vector is written.
      interp_store_values(m, address, init->values, type->vector_elements, bits, 0xffff);
   }
}

// ---- Set-up and collection -------------------------------------------------------------------

static bool per_lane_mode(uint32_t mode)
{
   // In these modes each lane has its own copy of a variable; in the others all lanes share one.
   return mode & (nir_var_shader_temp | nir_var_function_temp | nir_var_shader_in |
                  nir_var_shader_out);
}

void interp_memory_setup(interp_machine *m)
{
   const interp_config &cfg = *m->config;
   interp_result &res = *m->result;
   // The run works on copies held by the result: stores change these, and the configuration keeps
   // its initial contents. The copies have to be made before the regions below take pointers into
   // them.
   res.ssbos = cfg.ssbos;
   res.globals = cfg.globals;
   res.shared = cfg.shared;
   res.images = cfg.images;
   // The regions point at the byte vectors inside res.ssbos, so that vector must not grow or be
   // reassigned during the run. If two entries have the same set, binding and element, the later
   // one takes the place in the map.
   for (interp_buffer &b : res.ssbos)
      m->ssbo_regions[{b.set, b.binding, b.element}] =
         interp_add_region(m, &b.bytes, "ssbo", false);
   m->owned.push_back(std::make_unique<std::vector<uint8_t>>());
   std::vector<uint8_t> *ubo_copy = m->owned.back().get();
   (void)ubo_copy;
   for (const interp_buffer &b : cfg.ubos) {
      // Uniform buffers are not part of the result, so their copies belong to the machine; the
      // region is read-only and a store through it stops the run.
      m->owned.push_back(std::make_unique<std::vector<uint8_t>>(b.bytes));
      m->ubo_regions[{b.set, b.binding, b.element}] =
         interp_add_region(m, m->owned.back().get(), "ubo", true);
   }
   m->shared_region = interp_add_region(m, &res.shared, "shared", false);
   m->owned.push_back(std::make_unique<std::vector<uint8_t>>(cfg.push_constants));
   m->push_region = interp_add_region(m, m->owned.back().get(), "push constant", true);
   // A size without data (laid out, not yet filled) reads as zeros.
   const uint8_t *constants = (const uint8_t *)m->shader->constant_data;
   // The constant data is copied, too, so the region does not depend on the shader's own
   // allocation.
   m->owned.push_back(
      constants ? std::make_unique<std::vector<uint8_t>>(constants,
                                                         constants + m->shader->constant_data_size)
                : std::make_unique<std::vector<uint8_t>>(m->shader->constant_data_size, 0));
   m->constant_region = interp_add_region(m, m->owned.back().get(), "constant data", true);
   // All outputs are created at their full size before the loop takes pointers to them; adding
   // them one by one could move the vectors under regions already made.
   res.outputs.assign(m->lanes, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0));
   // A nonzero scratch size in the configuration overrides the one the shader declares.
   const uint32_t scratch = cfg.scratch_size ? cfg.scratch_size : m->shader->scratch_size;
   for (unsigned lane = 0; lane < m->lanes; lane++) {
      std::vector<uint8_t> in(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
      // Lanes without configured input read zeros. Shorter data is padded with zeros and longer
      // data is cut at the size of the input region.
      if (lane < cfg.inputs.size())
         memcpy(in.data(), cfg.inputs[lane].data(), std::min(in.size(), cfg.inputs[lane].size()));
      m->owned.push_back(std::make_unique<std::vector<uint8_t>>(std::move(in)));
      // Each turn adds an input, an output and a scratch region, so the regions of one kind are
      // not consecutive: if lane 0 has input region 5, lane 1 has 8. That is why they are kept in
      // tables by lane instead of being computed from the first one.
      m->input_regions.push_back(interp_add_region(m, m->owned.back().get(), "input", true));
      m->output_regions.push_back(interp_add_region(m, &res.outputs[lane], "output", false));
      m->scratch_regions.push_back(interp_new_region(m, scratch, "scratch"));
   }
}

// Nothing is left to copy: storage buffers, global memory, shared memory and outputs are written
// in place in the result while the shader runs.
void interp_memory_collect(interp_machine *) {}

// The region of a variable in a lane; made the first time it is asked for.
uint32_t interp_var_region(interp_machine *m, interp_frame *f, const nir_variable *var,
                           unsigned lane)
{
   // The table remembers only the first lane's region of a variable. Input and output variables
   // have no storage of their own but name the lane's whole input or output region, to which the
   // deref adds the variable's slot.
   const uint32_t mode = nir_var_mode(&var->data);
   const bool per_lane = per_lane_mode(mode);
   // Function variables are recorded in the frame, so each call, a recursive one included, gets
   // fresh storage; all others are recorded once for the machine.
   auto &table = mode == nir_var_function_temp ? f->local_regions : m->var_regions;
   auto it = table.find(var);
   if (it == table.end()) {
      uint32_t first;
      const uint64_t size = interp_type_size(var->type, false);
      switch (mode) {
      case nir_var_shader_in:
      case nir_var_shader_out:
         first = mode == nir_var_shader_in ? m->input_regions[0] : m->output_regions[0];
         break;
      case nir_var_mem_push_const: first = m->push_region; break;
      case nir_var_mem_ssbo:
      case nir_var_mem_ubo:
         first = UINT32_MAX; // resolved through the binding by the deref
         break;
      case nir_var_mem_global:
      case nir_var_system_value:
         interp_fail("a variable of mode 0x%x has no storage of its own", mode);
      default: {
         // The index is taken before the loop, which adds one region per lane and nothing else.
         // With 10 regions present and 4 lanes, the variable gets regions 10 to 13 and lane 2 uses
         // 10 + 2 = 12. Adding another region inside the loop would break this sum.
         first = (uint32_t)m->regions.size();
         for (unsigned l = 0; l < (per_lane ? m->lanes : 1); l++) {
            const uint32_t r = interp_new_region(m, size, "variable", var);
            // The size came from the plain layout, the same one the initializer is written in.
            write_initializer(m, interp_region_address(r, 0), var->type,
                              var->constant_initializer);
         }
         // Constant variables become read-only only now, since the initializer above is itself
         // written through the checked store and would be refused. Uniform variables stay
         // writable.
         if (mode == nir_var_mem_constant || mode == nir_var_uniform)
            for (unsigned l = 0; l < 1; l++)
               m->regions[first].read_only = mode == nir_var_mem_constant;
         break;
      }
      }
      it = table.emplace(var, first).first;
   }
   // Input and output regions are not consecutive, so these two modes return from the lane tables;
   // the index kept in the table serves only to mark the variable as seen.
   if (mode == nir_var_shader_in)
      return m->input_regions[lane];
   if (mode == nir_var_shader_out)
      return m->output_regions[lane];
   // Shared variables give the same region to every lane.
   return it->second + (per_lane ? lane : 0);
}

// ---- Buffers -----------------------------------------------------------------------------------

// Resource handles made by vulkan_resource_index: bit 31, the set in bits 26-30, the binding in
// bits 16-25 and the array element in bits 0-15. A handle without bit 31 is a plain binding
// number in set 0.
static uint32_t buffer_region(interp_machine *m, uint64_t handle, bool ssbo)
{
   uint32_t set = 0, binding = (uint32_t)handle, element = 0;
   // The handle 0x84020003 has bit 31 set and splits into set 1, binding 2 and element 3.
   if (handle & 0x80000000u) {
      set = (handle >> 26) & 0x1f;
      binding = (handle >> 16) & 0x3ff;
      element = handle & 0xffff;
   } else if (handle < m->config->binding_table.size()) {
      // A plain number below the size of the configured binding table is an index into it, and the
      // table names the set, binding and element. Only a number past the end of the table is taken
      // as a binding in set 0, element 0.
      const interp_table_slot &slot = m->config->binding_table[handle];
      set = slot.set;
      binding = slot.binding;
      element = slot.element;
   }
   auto &table = ssbo ? m->ssbo_regions : m->ubo_regions;
   // find is used rather than the subscript operator, which would quietly add an entry with region
   // 0 for a buffer that is not bound.
   auto it = table.find({set, binding, element});
   if (it == table.end())
      interp_fail("no %s is bound at set %u, binding %u, element %u", ssbo ? "ssbo" : "ubo", set,
                  binding, element);
   return it->second;
}

uint64_t interp_buffer_address(interp_machine *m, uint64_t handle, bool ssbo)
{
   // The address is that of the buffer's first byte; callers add their offset, and the bounds are
   // checked when memory is accessed.
   return interp_region_address(buffer_region(m, handle, ssbo), 0);
}

// The address of a buffer descriptor value of the configured format: the buffer's memory plus
// the descriptor's offset.
static uint64_t buffer_pointer(interp_machine *m, interp_frame *f, const nir_value *v,
                               unsigned lane, bool ssbo)
{
   const nir_const_slot *c = interp_read(f, v, lane);
   auto word = [&](unsigned i) { return interp_slot_bits(c[i], v->bit_size); };
   // Formats 1 to 4 carry a finished address, the others a handle that is looked up here. In
   // format 6 one 64-bit value holds the handle above and the offset below: 0x8402000300000010 is
   // byte 16 of the buffer with handle 0x84020003. The cases must match what buffer_descriptor
   // writes.
   switch (m->config->buffer_address_format) {
   case 1: return c[0].u64;
   case 2: return word(0) | word(1) << 32;
   case 3:
   // Word 2 holds the buffer's size and is not read here; the bounds come from the region when
   // memory is accessed.
   case 4: return (word(0) | word(1) << 32) + word(3);
   case 6: return interp_buffer_address(m, c[0].u64 >> 32, ssbo) + (uint32_t)c[0].u64;
   case 7: return interp_buffer_address(m, word(0), ssbo) + word(2);
   default: return interp_buffer_address(m, word(0), ssbo) + word(1);
   }
}

// Variables of explicitly laid-out modes live at their driver location.
static uint64_t explicit_var_address(interp_machine *m, const nir_variable *var, unsigned lane)
{
   // Here the driver location is a byte offset into the memory of the mode, while for input and
   // output variables it counts slots. Scratch memory differs by lane; shared memory and constant
   // data do not.
   const uint32_t mode = nir_var_mode(&var->data);
   uint32_t region;
   if (mode == nir_var_mem_shared)
      region = m->shared_region;
   else if (mode & (nir_var_shader_temp | nir_var_function_temp))
      region = m->scratch_regions[lane];
   else if (mode == nir_var_mem_constant)
      region = m->constant_region;
   else
      interp_fail("variables of mode 0x%x have no memory of their mode", mode);
   return interp_region_address(region, var->data.driver_location);
}

// A descriptor of the configured format for a buffer handle.
static void buffer_descriptor(interp_machine *m, uint64_t handle, bool ssbo, nir_const_slot *out,
                              unsigned n, unsigned bit_size)
{
   // Components the format does not set read as zero, among them the offset, so a new descriptor
   // points at the start of its buffer.
   for (unsigned c = 0; c < n; c++)
      out[c].u64 = 0;
   const uint32_t format = m->config->buffer_address_format;
   // Only the formats that hold an address look the buffer up now. With the others a buffer that
   // is not bound goes unnoticed until the descriptor is turned into a pointer.
   const uint64_t address =
      format >= 1 && format <= 4 ? interp_buffer_address(m, handle, ssbo) : 0;
   // Components beyond the destination's size are dropped, so a case can name all its words
   // without looking at n.
   auto set = [&](unsigned c, uint64_t v) {
      if (c < n)
         out[c] = interp_slot_of_bits(v, bit_size);
   };
   switch (format) {
   case 1: set(0, address); break;
   case 2: set(0, (uint32_t)address); set(1, address >> 32); break;
   case 3:
   case 4: {
      // Splits the address as find_memory does, to get from the address back to the region and its
      // size. Word 3, the offset, stays zero.
      const uint32_t region = (uint32_t)((address & ~INTERP_REGION_TAG) >> INTERP_REGION_SHIFT);
      set(0, (uint32_t)address);
      set(1, address >> 32);
      set(2, m->regions[region].bytes->size());
      break;
   }
   case 6: set(0, handle << 32); break;
   default: set(0, handle); break;
   }
}

// ---- Derefs ------------------------------------------------------------------------------------

static const nir_deref_insn *deref_of(const nir_value *v)
{
   // Gives null for a value that no deref instruction made, such as a descriptor or an integer.
   // Callers use this to tell where a deref chain ends.
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

static bool io_mode(uint32_t modes)
{
   return modes & (nir_var_shader_in | nir_var_shader_out);
}

// The bytes one index step covers, chosen by what is indexed: an array, the columns of a matrix or
// the components of a vector. Indexing a vector of 32-bit components moves 4 bytes per step.
static uint64_t array_step_stride(const nir_deref_insn *d)
{
   const nir_deref_insn *parent = deref_of(d->parent.value);
   const bool io = io_mode(d->modes);
   if (d->deref_type == nir_deref_type_ptr_as_array) {
      // Pointer arithmetic steps over whole objects of the parent's type. A cast may name a stride
      // of its own, which then wins over the size: with ptr_stride 32, index 3 lies 96 bytes
      // further on.
      if (parent && parent->deref_type == nir_deref_type_cast && parent->cast.ptr_stride)
         return parent->cast.ptr_stride;
      return parent ? interp_type_size(parent->type, io) : interp_type_size(d->type, io);
   }
   // An ordinary array deref must have a deref as its parent, whose type tells what is being
   // indexed; this path reads it without a test for null.
   const glsl_type *pt = parent->type;
   if (glsl_type_is_array(pt))
      return array_stride(pt, io);
   if (glsl_base_kind_is_numeric(glsl_get_base_kind(pt)) && pt->matrix_columns > 1)
      return column_stride(pt, io);
   return component_bytes(pt);
}

// A block variable (an ubo or ssbo, or an array of them) is reached through its binding.
static bool is_block_var(const nir_variable *var)
{
   return nir_var_mode(&var->data) & (nir_var_mem_ssbo | nir_var_mem_ubo);
}

void interp_exec_deref(interp_machine *m, interp_frame *f, nir_deref_insn *d, interp_mask mask)
{
   // The result of a deref is a 64-bit address for each active lane. No memory is read or written
   // here; loads, stores and atomics later take the address from the first slot and have it
   // checked.
   INTERP_FOREACH_LANE(lane, mask)
   {
      uint64_t address = 0;
      switch (d->deref_type) {
      case nir_deref_type_var: {
         const nir_variable *var = d->var;
         if (nir_var_mode(&var->data) == nir_var_system_value)
            address = 0; // loads compute the system value
         else if (is_block_var(var)) {
            // An array of blocks has no single address, as each element is a buffer of its own.
            // The address stays 0 here, and the array deref that follows picks the buffer.
            if (!glsl_type_is_array(var->type))
               address = interp_region_address(
                  buffer_region(m, 0x80000000u | var->data.descriptor_set << 26 |
                                      var->data.binding << 16,
                                nir_var_mode(&var->data) == nir_var_mem_ssbo),
                  0);
         } else if (nir_var_mode(&var->data) & m->config->explicit_var_modes) {
            // The configuration decides by mode which variables live at their laid-out offset and
            // which get a region each. Both sides of a chain follow from this first address.
            address = explicit_var_address(m, var, lane);
         } else {
            address = interp_region_address(interp_var_region(m, f, var, lane), 0);
            if (io_mode(nir_var_mode(&var->data))) {
               // Input and output variables start at their slot within the lane's region. With
               // driver location 2 and a first component of 1, the address is two slots plus 4
               // bytes, the component being added only if the configuration asks for it.
               address += (uint64_t)var->data.driver_location * INTERP_IO_SLOT_BYTES;
               if (m->config->io_first_component)
                  address += 4u * (var->data.location_frac());
            }
         }
         break;
      }
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array: {
         const nir_deref_insn *parent = deref_of(d->parent.value);
         const uint64_t raw = interp_read_u64(f, d->arr.index.value, lane, 0);
         // Indices are signed.
         int64_t index = (int64_t)raw;
         // Moves the sign bit to the top and shifts it back down, which copies it into the upper
         // bits: the 32-bit index 0xffffffff becomes -1, not 4294967295.
         if (d->arr.index.value->bit_size < 64)
            index = (int64_t)(raw << (64 - d->arr.index.value->bit_size)) >>
                    (64 - d->arr.index.value->bit_size);
         // Stepping along an array of blocks selects another binding element and so another
         // region. Adding a stride to an address would stay within one buffer.
         if (parent && parent->deref_type == nir_deref_type_var && is_block_var(parent->var) &&
             glsl_type_is_array(parent->var->type)) {
            // The element has 16 bits in the handle; a larger or negative index would spill into
            // the binding and set bits.
            if (index < 0 || index > 0xffff)
               interp_fail("block array index %lld", (long long)index);
            address = interp_region_address(
               buffer_region(m, 0x80000000u | parent->var->data.descriptor_set << 26 |
                                   parent->var->data.binding << 16 | (uint32_t)index,
                             nir_var_mode(&parent->var->data) == nir_var_mem_ssbo),
               0);
            break;
         }
         const uint64_t base = interp_read(f, d->parent.value, lane)[0].u64;
         // The product is signed and the sum wraps in 64 bits, so a negative index steps
         // backwards: -1 with stride 16 gives base - 16. Nothing is checked against the array's
         // length; the bounds that count are those of the region, at the access.
         address = base + (uint64_t)(index * (int64_t)array_step_stride(d));
         break;
      }
      case nir_deref_type_struct: {
         const nir_deref_insn *parent = deref_of(d->parent.value);
         // Uses the same member offsets as interp_type_size and the copies. The parent must be a
         // deref of a struct type.
         address = interp_read(f, d->parent.value, lane)[0].u64 +
                   member_offset(parent->type, d->strct_index, io_mode(d->modes));
         break;
      }
      case nir_deref_type_cast: {
         nir_insn *producer = nir_value_producer(d->parent.value);
         const bool param = producer->kind == nir_insn_intrinsic &&
                            nir_insn_as_intrinsic(producer)->intrinsic == nir_intrinsic_load_param;
         // A deref passed as a call parameter keeps its address.
         if (deref_of(d->parent.value) || param)
            address = interp_read(f, d->parent.value, lane)[0].u64;
         else if (d->modes & (nir_var_mem_ssbo | nir_var_mem_ubo))
            address = buffer_pointer(m, f, d->parent.value, lane,
                                     (d->modes & nir_var_mem_ssbo) != 0);
         else {
            const uint64_t v = interp_read_u64(f, d->parent.value, lane, 0);
            // For global memory the integer is the address itself, for shared memory a byte offset
            // into the shared region. Other modes give no meaning to an integer, so the run stops.
            if (d->modes & nir_var_mem_global)
               address = v;
            else if (d->modes == nir_var_mem_shared)
               address = interp_region_address(m->shared_region, v);
            else
               interp_fail("cast of an integer to a pointer of modes 0x%x", d->modes);
         }
         break;
      }
      default: interp_fail("array-wildcard deref outside a copy");
      }
      // The full 64-bit address is kept in the first slot whatever the bit size of the deref's
      // value, and the readers of addresses take the u64 from there.
      nir_const_slot *out = interp_slots(f, &d->def, lane);
      out[0].u64 = address;
   }
   interp_define(m, f, &d->def, mask);
}

// The variable at the root of a deref chain.
static const nir_variable *root_var(const nir_value *v)
{
   // The walk ends at a variable, or with null where the chain starts from something that is no
   // deref, such as a cast of a descriptor.
   for (const nir_deref_insn *d = deref_of(v); d; d = deref_of(d->parent.value))
      if (d->deref_type == nir_deref_type_var)
         return d->var;
   return nullptr;
}

// ---- Memory intrinsics ---------------------------------------------------------------------------

void interp_system_value(interp_machine *m, uint32_t intrinsic, unsigned lane, nir_const_slot *out,
                         unsigned num_components, unsigned bit_size);

// Sign-extends an offset from its own bit size, so the 32-bit value 0xfffffffc means -4. Callers
// add it as an unsigned 64-bit number, where the wrap-around gives the right sum.
static int64_t signed_offset(uint64_t raw, unsigned bit_size)
{
   if (bit_size >= 64)
      return (int64_t)raw;
   return (int64_t)(raw << (64 - bit_size)) >> (64 - bit_size);
}

// Computes the value an atomic operation leaves behind, without touching memory. compare is used
// only with swap; data is the operand, or the new value of an exchange.
nir_const_slot interp_atomic_result(interp_machine *m, unsigned atomic_op, unsigned bit_size,
                                    nir_const_slot old, nir_const_slot data,
                                    nir_const_slot compare, bool swap)
{
   nir_const_slot now = data;
   const nir_const_slot *srcs[2] = {&old, &data};
   if (swap) {
      // cmpxchg compares bits, fcmpxchg compares as floats.
      bool equal;
      if (atomic_op == 14) {
         nir_const_slot r;
         r.u64 = 0;
         const nir_const_slot *cmp[2] = {&old, &compare};
         // As a float comparison, a NaN in memory matches nothing, not even the same bits, and
         // -0.0 matches +0.0. The bitwise branch below decides both cases the other way.
         interp_eval_alu(m, nir_op_feq, &r, 1, bit_size, cmp);
         equal = r.u8 & 1;
      } else {
         equal = interp_slot_bits(old, bit_size) == interp_slot_bits(compare, bit_size);
      }
      // On a mismatch the old value is the result, so storing it leaves memory as it was.
      now = equal ? data : old;
   } else if (atomic_op == 9) {
      now = data; // xchg
   } else if (atomic_op == 15 || atomic_op == 16) {
      // inc_wrap: old >= data ? 0 : old + 1; dec_wrap: old == 0 || old > data ? data : old - 1.
      nir_const_slot one = interp_slot_of_bits(1, bit_size), r, zero;
      zero.u64 = 0;
      r.u64 = 0;
      const nir_const_slot *step[2] = {&old, &one};
      // The step is computed first and thrown away if the operation wraps. With data 5, inc_wrap
      // turns 4 into 5 and 5 into 0; dec_wrap turns 3 into 2, and both 0 and 9 into 5.
      interp_eval_alu(m, atomic_op == 15 ? nir_op_iadd : nir_op_isub, &r, 1, bit_size, step);
      nir_const_slot wrap;
      wrap.u64 = 0;
      if (atomic_op == 15) {
         interp_eval_alu(m, nir_op_uge, &wrap, 1, bit_size, srcs);
         now = (wrap.u8 & 1) ? zero : r;
      } else {
         // There is no greater-than opcode in use here, so old > data is asked as data < old with
         // the operands exchanged.
         const nir_const_slot *gt[2] = {&data, &old};
         interp_eval_alu(m, nir_op_ult, &wrap, 1, bit_size, gt);
         const bool wraps = (wrap.u8 & 1) || interp_slot_bits(old, bit_size) == 0;
         now = wraps ? data : r;
      }
   } else {
      // The remaining operations are plain ALU operations on the old value and the operand, in
      // that order. One without an ALU opcode stops the run.
      const uint32_t op = nir_atomic_op_alu_opcode(atomic_op);
      if (op == NIR_OP_NONE)
         interp_fail("atomic operation %u", atomic_op);
      // Cleared so that nothing of data, which it was set to at the start, remains in the slot.
      now.u64 = 0;
      interp_eval_alu(m, op, &now, 1, bit_size, srcs);
   }
   return now;
}

// One atomic operation at an address; returns the old value.
static nir_const_slot atomic_at(interp_machine *m, uint64_t address, unsigned atomic_op,
                                unsigned bit_size, nir_const_slot data, nir_const_slot compare,
                                bool swap)
{
   nir_const_slot old;
   interp_load_values(m, address, &old, 1, bit_size);
   // Load, compute and store follow each other with nothing in between, and callers take the lanes
   // in turn, so each lane sees the effect of those before it. If three lanes add 1 to a counter
   // at 0, they get 0, 1 and 2 back.
   const nir_const_slot now = interp_atomic_result(m, atomic_op, bit_size, old, data, compare, swap);
   // The store happens even if a compare-and-swap found no match, so the memory has to be writable
   // in any case.
   interp_store_values(m, address, &now, 1, bit_size, 1);
   return old;
}

static uint32_t write_mask_of(const nir_intrinsic_insn *in, unsigned num_components)
{
   if (nir_intrinsic_has_write_mask(in))
      return nir_intrinsic_write_mask(in);
   // An intrinsic without a write mask stores all components: four of them give the mask 0b1111.
   return (1u << num_components) - 1;
}

bool interp_exec_memory_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                  interp_mask mask)
{
   const uint32_t id = in->intrinsic;
   // Null for intrinsics without a result; the load and atomic helpers below use it and must be
   // called only for intrinsics that have one.
   nir_value *def = nir_intrinsic_table[id].has_dest ? &in->def : nullptr;
   // Stores by helper lanes have no effect on memory other invocations or the API can see; a
   // helper's own variables and scratch still change, so that its loops still count.
   const nir_deref_insn *store_dst = id == nir_intrinsic_store_deref || id == nir_intrinsic_copy_deref
                                        ? deref_of(in->src[0].value)
                                        : nullptr;
   // A destination counts as private only if no mode beyond the two temporary ones is possible for
   // it. A deref that may also point to a buffer, or a destination that is no deref, keeps the
   // helper lanes out.
   const bool lane_private = id == nir_intrinsic_store_scratch ||
                             (store_dst && !(store_dst->modes & ~(uint32_t)(nir_var_function_temp |
                                                                           nir_var_shader_temp)));
   const interp_mask writers = lane_private ? mask : mask & ~m->helpers;
   auto src_u64 = [&](unsigned s, unsigned lane) {
      return interp_read_u64(f, in->src[s].value, lane, 0);
   };
   auto src_offset = [&](unsigned s, unsigned lane) {
      return (uint64_t)signed_offset(src_u64(s, lane), in->src[s].value->bit_size);
   };
   // Offsets of accesses that name a shift count units of 2^shift bytes.
   const unsigned shift = nir_intrinsic_has_offset_shift(in) ? nir_intrinsic_offset_shift(in) : 0;
   // The base is a signed 32-bit number and is extended as such, so a base of -4 lowers the
   // address instead of adding almost 4 GiB.
   auto base_index = [&]() -> uint64_t {
      return nir_intrinsic_has_base(in) ? (uint64_t)(int64_t)(int32_t)nir_intrinsic_base(in) : 0;
   };
   // A load of the result's shape at an address computed per lane.
   auto load = [&](auto address_of) {
      // Helper lanes load like the others, since their values may feed results the active lanes
      // need.
      INTERP_FOREACH_LANE(lane, mask)
      interp_load_values(m, address_of(lane), interp_slots(f, def, lane), def->num_components,
                         def->bit_size);
      interp_define(m, f, def, mask);
   };
   auto store = [&](unsigned value_src, auto address_of) {
      const nir_value *v = in->src[value_src].value;
      const uint32_t wm = write_mask_of(in, v->num_components);
      INTERP_FOREACH_LANE(lane, writers)
      interp_store_values(m, address_of(lane), interp_read(f, v, lane), v->num_components,
                          v->bit_size, wm);
   };
   auto atomic = [&](unsigned data_src, auto address_of) {
      const unsigned atomic_op = nir_intrinsic_atomic_op(in);
      // The swap form has one source more than the plain one, directly after the data source. With
      // the data at source 1, two sources mean a plain atomic and three a swap.
      const bool swap = nir_intrinsic_table[id].num_srcs == data_src + 2;
      INTERP_FOREACH_LANE(lane, mask)
      {
         const nir_const_slot data = interp_read(f, in->src[data_src].value, lane)[0];
         nir_const_slot compare = data;
         nir_const_slot value = data;
         if (swap) {
            // In the swap form the first of the two sources is the value to compare with and the
            // second the new value.
            compare = data;
            value = interp_read(f, in->src[data_src + 1].value, lane)[0];
         }
         nir_const_slot old;
         // A helper lane gets the current value as its result but changes nothing, so its atomics
         // stay invisible to the other lanes.
         if (m->helpers >> lane & 1)
            interp_load_values(m, address_of(lane), &old, 1, def->bit_size);
         else
            old = atomic_at(m, address_of(lane), atomic_op, def->bit_size, value, compare, swap);
         interp_slots(f, def, lane)[0] = old;
      }
      interp_define(m, f, def, mask);
   };
   // IO intrinsics address slot base + offset (+ the vertex index times the slots of one
   // vertex, the intrinsic's range, for arrayed IO whose base and offset do not hold it
   // already), then the component's 32-bit word: the layout variables of the same shape have.
   auto io_address = [&](const nir_intrinsic_insn *io, unsigned lane, bool store) {
      const unsigned nsrc = nir_intrinsic_table[io->intrinsic].num_srcs;
      // The offset is the last source. A store has the value as its first source, so the vertex
      // index, if there is one, comes after it.
      const unsigned first = store ? 1 : 0;
      uint64_t slot = base_index() + src_offset(nsrc - 1, lane);
      // Two sources besides the value mean a vertex index and an offset. An interpolated load has
      // two as well, but its first one is no vertex index, so it is left out by name.
      const bool arrayed = nsrc - first == 2 && io->intrinsic != nir_intrinsic_load_interpolated_input &&
                           !m->config->vertex_in_io_offset;
      // With base 1, offset 0, vertex 2 and a range of 4 slots per vertex, the slot is 1 + 2 * 4 =
      // 9.
      if (arrayed)
         slot += src_offset(first, lane) * (uint64_t)nir_intrinsic_range(io);
      const bool input = io->intrinsic == nir_intrinsic_load_input ||
                         io->intrinsic == nir_intrinsic_load_interpolated_input ||
                         io->intrinsic == nir_intrinsic_load_per_vertex_input;
      return interp_region_address(input ? m->input_regions[lane] : m->output_regions[lane],
                                   slot * INTERP_IO_SLOT_BYTES + nir_intrinsic_component(io) * 4);
   };
   auto deref_address = [&](unsigned s) {
      // The inner function outlives the call that makes it, so it takes s by value; a reference to
      // the parameter would dangle.
      return [&, s](unsigned lane) { return interp_read(f, in->src[s].value, lane)[0].u64; };
   };

   switch (id) {
   case nir_intrinsic_load_deref: {
      // A system value has no memory, and its deref gave address 0. The load must be caught here,
      // before that address is used, and computed from the variable's location.
      const nir_variable *var = root_var(in->src[0].value);
      if (var && nir_var_mode(&var->data) == nir_var_system_value) {
         const uint32_t op = nir_system_value_load_op((uint32_t)var->data.location);
         if (op == NIR_INTRINSIC_NONE)
            interp_fail("system value %d has no load", var->data.location);
         INTERP_FOREACH_LANE(lane, mask)
         interp_system_value(m, op, lane, interp_slots(f, def, lane), def->num_components,
                             def->bit_size);
         interp_define(m, f, def, mask);
         return true;
      }
      load(deref_address(0));
      return true;
   }
   case nir_intrinsic_store_deref: store(1, deref_address(0)); return true;
   case nir_intrinsic_copy_deref: {
      const nir_deref_insn *dst = deref_of(in->src[0].value);
      if (!dst)
         interp_fail("copy_deref to a value that is no deref");
      const nir_deref_insn *src = deref_of(in->src[1].value);
      // The two sides may differ in layout, for example when an input is copied to a temporary. If
      // the source is no deref, its layout is taken to be the destination's.
      const bool src_io = src ? io_mode(src->modes) : io_mode(dst->modes);
      INTERP_FOREACH_LANE(lane, writers)
      copy_typed(m, interp_read(f, in->src[0].value, lane)[0].u64, io_mode(dst->modes),
                 interp_read(f, in->src[1].value, lane)[0].u64, src_io, dst->type);
      return true;
   }
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap: atomic(1, deref_address(0)); return true;
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_load_ubo: {
      const bool ssbo = id == nir_intrinsic_load_ssbo;
      // The handle is resolved for each lane, so lanes may read different buffers. The offset is
      // shifted after sign extension: offset 3 with a shift of 2 means 12 bytes.
      load([&](unsigned lane) {
         return interp_buffer_address(m, src_u64(0, lane), ssbo) + (src_offset(1, lane) << shift);
      });
      return true;
   }
   case nir_intrinsic_store_ssbo:
      // The stored value comes first among the sources, which moves handle and offset one place up
      // compared with the load.
      store(0, [&](unsigned lane) {
         return interp_buffer_address(m, src_u64(1, lane), true) + (src_offset(2, lane) << shift);
      });
      return true;
   case nir_intrinsic_ssbo_atomic:
   case nir_intrinsic_ssbo_atomic_swap:
      atomic(2, [&](unsigned lane) {
         return interp_buffer_address(m, src_u64(0, lane), true) + (src_offset(1, lane) << shift);
      });
      return true;
   case nir_intrinsic_get_ssbo_size:
   case nir_intrinsic_get_ubo_size: {
      INTERP_FOREACH_LANE(lane, mask)
      {
         const uint32_t r =
            buffer_region(m, src_u64(0, lane), id == nir_intrinsic_get_ssbo_size);
         interp_slots(f, def, lane)[0] =
            interp_slot_of_bits(m->regions[r].bytes->size(), def->bit_size);
      }
      interp_define(m, f, def, mask);
      return true;
   }
   case nir_intrinsic_deref_buffer_array_length: {
      // The elements of the buffer's trailing array that fit between its offset and the end
      // of the bound buffer.
      const nir_deref_insn *d = deref_of(in->src[0].value);
      if (!d || !glsl_type_is_array(d->type))
         interp_fail("deref_buffer_array_length of something other than an array deref");
      const uint64_t stride = array_stride(d->type, false);
      INTERP_FOREACH_LANE(lane, mask)
      {
         const uint64_t address = interp_read(f, in->src[0].value, lane)[0].u64;
         const uint64_t region = (address & ~INTERP_REGION_TAG) >> INTERP_REGION_SHIFT;
         // The region is looked up directly here, not through find_memory, so tag and index need
         // their own check. An untagged global address has no region whose size could be asked.
         if (!(address & INTERP_REGION_TAG) || region >= m->regions.size())
            interp_fail("deref_buffer_array_length of an address outside every buffer");
         const uint64_t size = m->regions[region].bytes->size();
         const uint64_t offset = address & INTERP_OFFSET_MASK;
         // With 100 bytes bound, the array at offset 16 and a stride of 16, 84 / 16 gives 5 whole
         // elements. An offset at or past the end gives 0, as does a stride of 0, which could not
         // be divided by.
         const uint64_t n = offset < size && stride ? (size - offset) / stride : 0;
         interp_slots(f, def, lane)[0] = interp_slot_of_bits(n, def->bit_size);
      }
      interp_define(m, f, def, mask);
      return true;
   }
   case nir_intrinsic_load_shared:
      load([&](unsigned lane) {
         return interp_region_address(m->shared_region, base_index() + src_offset(0, lane));
      });
      return true;
   case nir_intrinsic_store_shared:
      store(0, [&](unsigned lane) {
         return interp_region_address(m->shared_region, base_index() + src_offset(1, lane));
      });
      return true;
   case nir_intrinsic_load_shared2_amd:
   case nir_intrinsic_store_shared2_amd: {
      // Two elements at offset + offset0 x unit and offset + offset1 x unit, the unit being
      // the element size, times 64 with st64.
      const bool is_store = id == nir_intrinsic_store_shared2_amd;
      // The element size comes from the stored value or the loaded result, whichever the intrinsic
      // has.
      const nir_value *v = is_store ? in->src[0].value : def;
      // For 32-bit elements with offsets 1 and 3, the accesses are at bytes 4 and 12 past the
      // offset; with st64 they are at 256 and 768.
      const uint64_t unit = (uint64_t)(v->bit_size / 8) * (nir_intrinsic_st64(in) ? 64 : 1);
      const uint64_t at[2] = {nir_intrinsic_offset0(in) * unit, nir_intrinsic_offset1(in) * unit};
      const unsigned off_src = is_store ? 1 : 0;
      INTERP_FOREACH_LANE(lane, is_store ? writers : mask)
      {
         // The two elements are separate one-component accesses, each checked on its own, and
         // component k of the value belongs to address k.
         for (unsigned k = 0; k < 2; k++) {
            const uint64_t address = interp_region_address(m->shared_region, src_offset(off_src, lane) + at[k]);
            if (is_store)
               interp_store_values(m, address, interp_read(f, v, lane) + k, 1, v->bit_size, 1);
            else
               interp_load_values(m, address, interp_slots(f, def, lane) + k, 1, v->bit_size);
         }
      }
      if (!is_store)
         interp_define(m, f, def, mask);
      return true;
   }
   case nir_intrinsic_shared_atomic:
   case nir_intrinsic_shared_atomic_swap:
      atomic(1, [&](unsigned lane) {
         return interp_region_address(m->shared_region, base_index() + src_offset(0, lane));
      });
      return true;
   // Uniforms lowered to byte offsets are the push constants, as the back end lays them out.
   case nir_intrinsic_load_uniform:
   case nir_intrinsic_load_push_constant:
      load([&](unsigned lane) {
         return interp_region_address(m->push_region, base_index() + src_offset(0, lane));
      });
      return true;
   case nir_intrinsic_load_constant:
      load([&](unsigned lane) {
         return interp_region_address(m->constant_region, base_index() + src_offset(0, lane));
      });
      return true;
   case nir_intrinsic_load_global:
   case nir_intrinsic_load_global_constant:
   case nir_intrinsic_load_global_constant_uniform_block_korva:
      // The address is used as it is. An untagged one is found among the global regions, while a
      // tagged one, such as a base pointer made further down, reaches its region by the same path.
      load([&](unsigned lane) { return src_u64(0, lane); });
      return true;
   case nir_intrinsic_store_global: store(0, [&](unsigned lane) { return src_u64(1, lane); });
      return true;
   case nir_intrinsic_global_atomic:
   case nir_intrinsic_global_atomic_swap: atomic(1, [&](unsigned lane) { return src_u64(0, lane); });
      return true;
   case nir_intrinsic_load_scratch:
      // Each lane has its own scratch region, so equal offsets in two lanes are different memory.
      load([&](unsigned lane) {
         return interp_region_address(m->scratch_regions[lane], src_offset(0, lane));
      });
      return true;
   case nir_intrinsic_store_scratch:
      store(0, [&](unsigned lane) {
         return interp_region_address(m->scratch_regions[lane], src_offset(1, lane));
      });
      return true;
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_load_per_view_output:
   case nir_intrinsic_load_per_primitive_output: {
      load([&](unsigned lane) { return io_address(in, lane, false); });
      return true;
   }
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_view_output:
   case nir_intrinsic_store_per_primitive_output:
      store(0, [&](unsigned lane) { return io_address(in, lane, true); });
      return true;
   case nir_intrinsic_vulkan_resource_index:
      INTERP_FOREACH_LANE(lane, mask)
      {
         nir_const_slot *out = interp_slots(f, def, lane);
         const uint64_t element = src_u64(0, lane);
         // The element has 16 bits in the handle; a larger one would change the binding.
         if (element > 0xffff)
            interp_fail("resource index %llu", (unsigned long long)element);
         for (unsigned c = 0; c < def->num_components; c++)
            out[c].u64 = 0;
         // Set 0, binding 3 and element 1 give 0x80030001, the form buffer_region takes apart
         // again. Components after the first stay zero.
         out[0] = interp_slot_of_bits(0x80000000u | nir_intrinsic_desc_set(in) << 26 |
                                         nir_intrinsic_binding(in) << 16 | (uint32_t)element,
                                      def->bit_size);
      }
      interp_define(m, f, def, mask);
      return true;
   case nir_intrinsic_vulkan_resource_reindex:
      INTERP_FOREACH_LANE(lane, mask)
      {
         nir_const_slot *out = interp_slots(f, def, lane);
         const nir_const_slot *h = interp_read(f, in->src[0].value, lane);
         for (unsigned c = 0; c < def->num_components; c++)
            out[c] = h[c];
         // The element occupies the lowest bits of the handle, so adding moves along the binding's
         // array: 0x80030001 plus 2 is 0x80030003. The other components are carried over
         // unchanged.
         out[0] = interp_slot_of_bits(interp_slot_bits(h[0], def->bit_size) + src_u64(1, lane),
                                      def->bit_size);
      }
      interp_define(m, f, def, mask);
      return true;
   case nir_intrinsic_load_vulkan_descriptor:
      INTERP_FOREACH_LANE(lane, mask)
      {
         const nir_value *index = in->src[0].value;
         const uint64_t handle = m->config->buffer_address_format == 6
                                    ? interp_read(f, index, lane)[0].u64
                                    : interp_read_u64(f, index, lane, 0);
         // The descriptor kind: 0 uniform buffer, 1 storage buffer.
         buffer_descriptor(m, handle, nir_intrinsic_desc_type(in) == 1, interp_slots(f, def, lane),
                           def->num_components, def->bit_size);
      }
      interp_define(m, f, def, mask);
      return true;
   case nir_intrinsic_load_global_2x32:
      load([&](unsigned lane) {
         // The address comes as two 32-bit halves in one source, component 0 being the low one.
         return src_u64(0, lane) | interp_read_u64(f, in->src[0].value, lane, 1) << 32;
      });
      return true;
   case nir_intrinsic_store_global_2x32:
      store(0, [&](unsigned lane) {
         return src_u64(1, lane) | interp_read_u64(f, in->src[1].value, lane, 1) << 32;
      });
      return true;
   case nir_intrinsic_global_atomic_2x32:
   case nir_intrinsic_global_atomic_swap_2x32:
      atomic(1, [&](unsigned lane) {
         return src_u64(0, lane) | interp_read_u64(f, in->src[0].value, lane, 1) << 32;
      });
      return true;
   case nir_intrinsic_load_global_constant_offset:
      // This offset is unsigned, unlike the others in this function: it is cut to 32 bits and
      // added without sign extension.
      load([&](unsigned lane) { return src_u64(0, lane) + (uint32_t)src_u64(1, lane); });
      return true;
   case nir_intrinsic_load_global_bounded:
   case nir_intrinsic_load_global_constant_bounded: {
      // In bounds when the whole read lies below the bound (computed in 64 bits, so it cannot
      // wrap); reads past it read zero.
      const unsigned bytes = def->num_components * (def->bit_size / 8);
      INTERP_FOREACH_LANE(lane, mask)
      {
         const uint64_t offset = (uint32_t)src_u64(1, lane), size = (uint32_t)src_u64(2, lane);
         nir_const_slot *out = interp_slots(f, def, lane);
         // A vec2 of 32-bit components at offset 12 with a bound of 16 needs 20 bytes, so all of
         // it reads as zero, including the first component that would have fitted. No memory is
         // accessed then, so the address need not be valid.
         if (offset + bytes > size) {
            for (unsigned c = 0; c < def->num_components; c++)
               out[c].u64 = 0;
         } else {
            interp_load_values(m, src_u64(0, lane) + offset, out, def->num_components,
                               def->bit_size);
         }
      }
      interp_define(m, f, def, mask);
      return true;
   }
   case nir_intrinsic_load_shared_base_ptr:
   case nir_intrinsic_load_scratch_base_ptr:
   case nir_intrinsic_load_constant_base_ptr:
      INTERP_FOREACH_LANE(lane, mask)
      {
         // The result is a tagged address like any other, so the shader can add offsets to it and
         // use it in global loads and stores. The scratch pointer differs from lane to lane.
         const uint32_t region = id == nir_intrinsic_load_shared_base_ptr ? m->shared_region
                                 : id == nir_intrinsic_load_constant_base_ptr
                                    ? m->constant_region
                                    : m->scratch_regions[lane];
         interp_slots(f, def, lane)[0] =
            interp_slot_of_bits(interp_region_address(region, 0), def->bit_size);
      }
      interp_define(m, f, def, mask);
      return true;
   // Tells the caller that the intrinsic is none of the memory ones; no slot or memory has been
   // changed by then.
   default: return false;
   }
}
