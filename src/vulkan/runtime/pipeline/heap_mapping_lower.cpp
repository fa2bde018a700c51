// Descriptor-heap mapping lowering (see the header). Every mapping with its source is first
// read into one flat record (heap_place) for the half of the resource wanted (the image or
// buffer half, or the sampler half of a combined image-sampler); the IR is then built from that
// record alone.
#include "vulkan/runtime/pipeline/heap_mapping_lower.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "util/containers/hash_table.h"

namespace {

constexpr uint32_t COMBINED_IMAGE_SAMPLER = VK_SPIRV_RESOURCE_TYPE_COMBINED_SAMPLED_IMAGE_BIT_EXT;
constexpr uint32_t ACCELERATION_STRUCTURE = VK_SPIRV_RESOURCE_TYPE_ACCELERATION_STRUCTURE_BIT_EXT;

// One mapping read for one half of a resource.
struct heap_place {
   // Holds the numeric VkDescriptorMappingSourceEXT value, which the switches and range checks
   // further down compare with plain numbers.
   uint32_t source;
   // Only the offsets that the source uses are filled in. The rest stay 0 because place_of starts
   // from a zeroed record, and adding a 0 offset emits no instruction.
   uint32_t heap_offset, push_offset, address_offset, record_offset;
   uint32_t index_stride, array_stride;
   // The index carries both halves: bits 0-19 the image, bits 20-31 the sampler.
   bool split;
   // Set only for the sampler half of a combined image-sampler. A standalone sampler is described
   // by the plain members, so it reads as false here.
   bool sampler_half;
   // Borrowed from the caller's mapping info, not copied, so it is valid only while that info is.
   // Null means that the mapping embeds no sampler.
   const VkSamplerCreateInfo *embedded;
};

// The members the heap-index sources share, each read from the plain or the sampler member;
// members a source lacks stay 0.
template <typename S>
void take_indexed(heap_place &p, const S &s, uint32_t resource_type, bool sampler_members)
{
   // A combined index shares only the place where the index is read. The heap offset and the
   // strides below still come from the sampler members for the sampler half, since the two halves
   // lie at different heap positions.
   const bool combined = s.useCombinedImageSamplerIndex;
   // With a combined index both halves read the plain index from the same place.
   const bool own_index = sampler_members && !combined;
   p.heap_offset = sampler_members ? s.samplerHeapOffset : s.heapOffset;
   p.index_stride = sampler_members ? s.samplerHeapIndexStride : s.heapIndexStride;
   // The source structs do not all have the same members. The requires test drops the branch at
   // compile time for a struct without the member, so one template serves them all and the field
   // keeps its 0.
   if constexpr (requires { s.heapArrayStride; })
      p.array_stride = sampler_members ? s.samplerHeapArrayStride : s.heapArrayStride;
   if constexpr (requires { s.pushOffset; })
      p.push_offset = own_index ? s.samplerPushOffset : s.pushOffset;
   if constexpr (requires { s.addressOffset; })
      p.address_offset = own_index ? s.samplerAddressOffset : s.addressOffset;
   if constexpr (requires { s.shaderRecordOffset; })
      p.record_offset = own_index ? s.samplerShaderRecordOffset : s.shaderRecordOffset;
   // The flag alone does not split the index. A plain image or a standalone sampler mapped with it
   // still uses the full 32-bit value.
   p.split = combined && resource_type == COMBINED_IMAGE_SAMPLER;
   p.embedded = s.pEmbeddedSampler;
}

heap_place place_of(const VkDescriptorSetAndBindingMappingEXT &m, uint32_t resource_type,
                    bool sampler_half)
{
   heap_place p = {};
   p.source = (uint32_t)m.source;
   // Asking for the sampler half matters only for a combined image-sampler. For any other type the
   // request falls back to the plain members, which is why callers can pass true for a standalone
   // sampler.
   const bool sampler_members = sampler_half && resource_type == COMBINED_IMAGE_SAMPLER;
   p.sampler_half = sampler_members;
   const VkDescriptorMappingSourceDataEXT &d = m.sourceData;
   switch (m.source) {
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT: {
      const auto &s = d.constantOffset;
      p.heap_offset = sampler_members ? s.samplerHeapOffset : s.heapOffset;
      p.array_stride = sampler_members ? s.samplerHeapArrayStride : s.heapArrayStride;
      p.embedded = s.pEmbeddedSampler;
      break;
   }
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_PUSH_INDEX_EXT:
      take_indexed(p, d.pushIndex, resource_type, sampler_members);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_INDIRECT_INDEX_EXT:
      take_indexed(p, d.indirectIndex, resource_type, sampler_members);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_INDIRECT_INDEX_ARRAY_EXT:
      take_indexed(p, d.indirectIndexArray, resource_type, sampler_members);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_SHADER_RECORD_INDEX_EXT:
      take_indexed(p, d.shaderRecordIndex, resource_type, sampler_members);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_RESOURCE_HEAP_DATA_EXT:
      p.heap_offset = d.heapData.heapOffset;
      p.push_offset = d.heapData.pushOffset;
      p.sampler_half = false;
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_DATA_EXT:
      p.push_offset = d.pushDataOffset;
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_ADDRESS_EXT:
      p.push_offset = d.pushAddressOffset;
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_INDIRECT_ADDRESS_EXT:
      p.push_offset = d.indirectAddress.pushOffset;
      p.address_offset = d.indirectAddress.addressOffset;
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_SHADER_RECORD_DATA_EXT:
      p.record_offset = d.shaderRecordDataOffset;
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_SHADER_RECORD_ADDRESS_EXT:
      p.record_offset = d.shaderRecordAddressOffset;
      break;
   default:
      break;
   }
   return p;
}

// True for the sources that heap_mapping_offset can turn into a heap byte offset. The two must be
// kept in step: a source accepted here but not handled there would give a null offset.
bool has_heap_offset(uint32_t source)
{
   return source <= 4 || source == 8;
}

// True for the sources that heap_mapping_address handles. These yield a 64-bit memory address
// rather than a position in a heap, so the two groups never overlap, and source 5 (push data) is
// in neither.
bool has_address(uint32_t source)
{
   return source == 6 || source == 7 || source == 9 || source == 10;
}

// The heap sources that locate a descriptor. Source 4 is left out although it has a heap offset,
// because there the heap bytes are the buffer's data and not a descriptor.
bool is_heap_index_source(uint32_t source)
{
   return source <= 3 || source == 8;
}

// ---- Arithmetic with immediates ----------------------------------------------------------------

uint64_t cut_to(uint64_t imm, unsigned bits)
{
   // Shifting a 64-bit one by 64 is undefined in C++, so the full width is returned before the
   // mask is built.
   return bits >= 64 ? imm : imm & ((UINT64_C(1) << bits) - 1);
}

nir_value *mul_imm(nir_build_ctx *b, nir_value *x, uint64_t imm)
{
   const unsigned bits = x->bit_size;
   // Cutting comes first so that the tests for 0, 1 and a power of two see the value the hardware
   // width would see. At 32 bits, 0x100000001 becomes 1 and the multiplication disappears.
   imm = cut_to(imm, bits);
   if (imm == 0)
      return nir_builder_imm_int(b, 0, bits);
   if (imm == 1)
      return x;
   const nir_compiler_options *o = b->shader->options;
   const bool keep_multiplications = o && o->no_shift_multiply;
   // A power of two has a single bit set, so clearing its lowest bit leaves 0. A stride of 32
   // becomes a shift by 5, unless the compiler options ask for multiplications to stay. Zero would
   // pass this test too, but has already returned.
   if (!(imm & (imm - 1)) && !keep_multiplications)
      return nir_builder_alu_2src(b, nir_op_ishl, x,
                                  nir_builder_imm_int(b, (uint64_t)__builtin_ctzll(imm), 32));
   return nir_builder_alu_2src(b, nir_op_imul, x, nir_builder_imm_int(b, imm, bits));
}

nir_value *add_imm(nir_build_ctx *b, nir_value *x, uint64_t imm)
{
   // The cut makes the addition wrap at the operand's width, and a multiple of that width's range
   // adds nothing and returns the operand unchanged.
   imm = cut_to(imm, x->bit_size);
   if (imm == 0)
      return x;
   return nir_builder_alu_2src(b, nir_op_iadd, x, nir_builder_imm_int(b, imm, x->bit_size));
}

// ---- The three loads ---------------------------------------------------------------------------

nir_value *emit_load(nir_build_ctx *b, nir_intrinsic_insn *in, unsigned components, unsigned bits)
{
   // The three steps keep their order: the component count and the result are set up before the
   // instruction goes in at the cursor, so the caller must have filled in the sources and indices
   // beforehand.
   in->num_components = (uint8_t)components;
   nir_value_setup(&in->insn, &in->def, components, bits);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

nir_value *push_load(nir_build_ctx *b, uint32_t offset, unsigned bits)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_push_constant);
   in->src[0].value = nir_builder_imm_int(b, offset, 32);
   // The base stays 0 because the source already holds the full offset. The range therefore counts
   // from 0 to the end of the value: a 64-bit load at offset 16 has range 24.
   nir_intrinsic_set_base(in, 0);
   nir_intrinsic_set_range(in, offset + bits / 8);
   nir_intrinsic_set_align_mul(in, bits / 8);
   nir_intrinsic_set_align_offset(in, 0);
   return emit_load(b, in, 1, bits);
}

nir_value *global_load(nir_build_ctx *b, nir_value *address, uint32_t offset, unsigned bits)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_global_constant);
   in->src[0].value = add_imm(b, address, offset);
   nir_intrinsic_set_access(in, 0);
   // The address is promised to be aligned to the size of the value, 4 bytes for an index and 8
   // for an address. Table addresses and offsets in the mapping have to honour this.
   nir_intrinsic_set_align_mul(in, bits / 8);
   nir_intrinsic_set_align_offset(in, 0);
   return emit_load(b, in, 1, bits);
}

nir_value *shader_record_ptr(nir_build_ctx *b)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_shader_record_ptr);
   return emit_load(b, in, 1, 64);
}

nir_value *record_load(nir_build_ctx *b, uint32_t offset, unsigned bits)
{
   // Each call emits its own load of the record pointer. Nothing is cached between accesses, so no
   // value has to dominate a later use.
   return global_load(b, shader_record_ptr(b), offset, bits);
}

// ---- Offsets and addresses ---------------------------------------------------------------------

nir_value *split_index(nir_build_ctx *b, const heap_place &p, nir_value *index)
{
   // Without a split the index passes through untouched. With one, 0x00300005 gives image index 5
   // and sampler index 3.
   if (!p.split)
      return index;
   if (p.sampler_half)
      return nir_builder_alu_2src(b, nir_op_ushr, index, nir_builder_imm_int(b, 20, 32));
   return nir_builder_alu_2src(b, nir_op_iand, index, nir_builder_imm_int(b, 0xfffff, 32));
}

// index x index stride + heap offset + element x array stride.
nir_value *indexed_offset(nir_build_ctx *b, const heap_place &p, nir_value *index,
                          nir_value *element)
{
   // With index 3, index stride 64, heap offset 256, element 2 and array stride 32 the result is
   // 192 + 256 + 64 = 512. The index is split before scaling, since its upper bits would otherwise
   // be multiplied into the offset.
   nir_value *offset = add_imm(b, mul_imm(b, split_index(b, p, index), p.index_stride),
                               p.heap_offset);
   return nir_builder_alu_2src(b, nir_op_iadd, offset, mul_imm(b, element, p.array_stride));
}

// The heap byte offset of one element under a mapping (sources 0 to 4 and 8).
nir_value *heap_mapping_offset(nir_build_ctx *b, const heap_place &p, nir_value *element)
{
   switch (p.source) {
   case 0:
      // No index is read for a constant offset, so the element alone moves through the heap by the
      // array stride.
      return add_imm(b, mul_imm(b, element, p.array_stride), p.heap_offset);
   case 1:
      return indexed_offset(b, p, push_load(b, p.push_offset, 32), element);
   case 2: {
      // The push data holds the 64-bit address of a table, and one index is read from it for the
      // whole array. Elements then differ only by the array stride.
      nir_value *table = push_load(b, p.push_offset, 64);
      return indexed_offset(b, p, global_load(b, table, p.address_offset, 32), element);
   }
   case 3: {
      // Here the table holds a separate 32-bit index per element, so the element selects the table
      // entry and no array stride applies to the heap offset.
      nir_value *table = push_load(b, p.push_offset, 64);
      // The element is scaled by the 4-byte entry size at its own width and then zero-extended,
      // because the table address it is added to has 64 bits. Element 5 reads the entry 20 bytes
      // in.
      nir_value *entry = nir_builder_type_conversion(
         b, mul_imm(b, element, 4), (nir_alu_type_code)(nir_type_uint | element->bit_size),
         nir_type_uint64, 0);
      nir_value *index = global_load(b, nir_builder_alu_2src(b, nir_op_iadd, table, entry),
                                     p.address_offset, 32);
      return add_imm(b, mul_imm(b, split_index(b, p, index), p.index_stride), p.heap_offset);
   }
   case 4:
      // The pushed value is itself a byte offset, so it is added without a stride. The element is
      // not used, which lets lower_buffer_access pass null for it.
      return add_imm(b, push_load(b, p.push_offset, 32), p.heap_offset);
   case 8:
      return indexed_offset(b, p, record_load(b, p.record_offset, 32), element);
   default:
      return nullptr;
   }
}

// The 64-bit address of sources 6, 7, 9 and 10.
nir_value *heap_mapping_address(nir_build_ctx *b, const heap_place &p)
{
   switch (p.source) {
   case 6: return push_load(b, p.push_offset, 64);
   // Two steps: the push data gives the address of a block of memory, and the buffer's own address
   // is then read from that block at the address offset.
   case 7: return global_load(b, push_load(b, p.push_offset, 64), p.address_offset, 64);
   // The data lies in the shader record itself, so its address is computed and nothing is loaded.
   // Source 10 instead reads an address stored in the record.
   case 9: return add_imm(b, shader_record_ptr(b), p.record_offset);
   case 10: return record_load(b, p.record_offset, 64);
   default: return nullptr;
   }
}

// The element: the array index (0 when none) plus the binding's place in the mapping's range.
nir_value *element_of(nir_build_ctx *b, const VkDescriptorSetAndBindingMappingEXT &m,
                      uint32_t binding, nir_value *array_index)
{
   nir_value *index = array_index ? array_index : nir_builder_imm_int(b, 0, 32);
   // The subtraction cannot go below zero because vk_heap_find_mapping accepts only bindings from
   // firstBinding upwards. Array index 2 of binding 5, in a mapping that starts at binding 3, is
   // element 4.
   return add_imm(b, index, (uint64_t)(binding - m.firstBinding));
}

// ---- Derefs ------------------------------------------------------------------------------------

struct lower_state {
   // May be null. Then mapped bindings are left alone, while derefs that go into the heap
   // variables directly are still lowered.
   const VkShaderDescriptorSetAndBindingMappingInfoEXT *info;
   uint8_t options;
   // Maps each distinct embedded sampler state to its index, stored in the entry's data pointer.
   // The users of it test for null, in which case no sampler is embedded.
   util_hashmap *samplers;
   std::deque<vk_sampler_state> states; // the set's keys; a deque keeps them in place
};

// The variable of a variable deref or of an array element of one, with the element's index.
nir_variable *resource_var(nir_deref_insn *d, nir_value **array_index)
{
   *array_index = nullptr;
   // Only one array level is accepted. For an array of arrays the parent is another array deref,
   // so the answer is null and the access is left unlowered.
   if (d->deref_type == nir_deref_type_array) {
      nir_deref_insn *parent = nir_deref_parent(d);
      if (!parent || parent->deref_type != nir_deref_type_var)
         return nullptr;
      *array_index = d->arr.index.value;
      d = parent;
   }
   if (d->deref_type != nir_deref_type_var)
      return nullptr;
   // Callers may use the array index only when a variable comes back, since it can already be set
   // when this last test on the mode fails.
   const uint32_t mode = nir_var_mode(&d->var->data);
   return mode == nir_var_uniform || mode == nir_var_image ? d->var : nullptr;
}

// The heap variable a deref lies strictly below, or null.
nir_variable *heap_root(nir_deref_insn *d)
{
   // A bare variable deref stands for the whole heap and picks no place in it, so it gives null
   // even when its mode is a heap mode.
   if (d->deref_type == nir_deref_type_var)
      return nullptr;
   for (nir_deref_insn *p = d; p; p = nir_deref_parent(p)) {
      if (p->deref_type == nir_deref_type_var) {
         const uint32_t mode = nir_var_mode(&p->var->data);
         return mode == nir_var_resource_heap || mode == nir_var_sampler_heap ? p->var : nullptr;
      }
   }
   return nullptr;
}

// The offset of a deref below a root, each step through the explicit-layout address builder.
nir_value *deref_chain_address(nir_build_ctx *b, nir_deref_insn *d, nir_deref_insn *root,
                               nir_value *root_address, nir_addr_format format)
{
   // The root must be the deref itself or one of its ancestors, because only meeting it ends the
   // recursion. The parent's address is built first, as each step adds to the one above it. The
   // format must match the width of the root address: offset32 with 32 bits, global64 with 64.
   if (d == root)
      return root_address;
   nir_value *parent = deref_chain_address(b, nir_deref_parent(d), root, root_address, format);
   return nir_explicit_io_deref_address(b, d, parent, format);
}

nir_deref_insn *chain_root(nir_deref_insn *d)
{
   // Called once heap_root has found a heap variable above the deref, so the top reached here is
   // that variable's deref and its address can start at 0.
   while (nir_deref_insn *p = nir_deref_parent(d))
      d = p;
   return d;
}

// A null offset means the deref was not resolved, and the caller must then leave its instruction
// as it is.
struct heap_answer {
   nir_value *offset;
   bool non_uniform;
};

// The heap offset of a texture, sampler or image deref, or none.
heap_answer heap_deref_offset(nir_build_ctx *b, lower_state &st, nir_deref_insn *d,
                              bool sampler_half)
{
   nir_value *array_index;
   if (nir_variable *var = resource_var(d, &array_index)) {
      const uint32_t type = vk_heap_var_resource_type(var);
      if (type && st.info) {
         // The type is part of the lookup, so an image and a sampler that share a set and binding
         // can be placed by different mappings.
         const VkDescriptorSetAndBindingMappingEXT *m = vk_heap_find_mapping(
            st.info, (uint32_t)var->data.descriptor_set, var->data.binding, type);
         if (!m || !has_heap_offset((uint32_t)m->source))
            return {};
         const heap_place p = place_of(*m, type, sampler_half);
         nir_value *offset =
            heap_mapping_offset(b, p, element_of(b, *m, var->data.binding, array_index));
         const bool non_uniform = p.source == 8 && !array_index &&
                                  (st.options & VK_HEAP_LOWER_RECORD_INDEX_NON_UNIFORM);
         return {offset, non_uniform};
      }
   }
   if (heap_root(d)) {
      // The shader indexes the heap itself here, so no mapping takes part. The offset comes from
      // the explicit layout of the chain alone, starting from byte 0 of the heap.
      nir_deref_insn *root = chain_root(d);
      return {deref_chain_address(b, d, root, nir_builder_imm_int(b, 0, 32),
                                  nir_addr_format_offset32),
              false};
   }
   return {};
}

void set_tex_src(nir_tex_insn *tex, unsigned s, nir_value *value, uint32_t type)
{
   // The use is unlinked while the source still names the old value and linked again under the new
   // one. Overwriting the value in between without this would leave the old value with a use it no
   // longer has.
   nir_operand_unlink_use(&tex->src[s].src);
   tex->src[s].src.value = value;
   nir_operand_link_use(&tex->src[s].src);
   tex->src[s].src_type = type;
}

int find_tex_src(const nir_tex_insn *tex, uint32_t type)
{
   for (unsigned s = 0; s < tex->num_srcs; s++)
      if (tex->src[s].src_type == type)
         return (int)s;
   return -1;
}

uint32_t embedded_index(lower_state &st, const VkSamplerCreateInfo *info)
{
   // Equal sampler states share one index, even when they come from different create infos,
   // because the lookup goes by the converted state and not by the pointer.
   vk_sampler_state state;
   vk_sampler_state_from_info(&state, info);
   if (util_hashmap_entry *e = util_hashmap_search(st.samplers, &state))
      return (uint32_t)(uintptr_t)e->data;
   // The entry count before the insertion is the new index, so indices run 0, 1, 2 without gaps.
   // The final copy relies on this to size and fill its array.
   const uint32_t index = st.samplers->entries;
   st.states.push_back(state);
   // The key must point into the deque, as the local state is gone after the return while the
   // table keeps the pointer.
   util_hashmap_insert(st.samplers, &st.states.back(), (void *)(uintptr_t)index);
   return index;
}

// Step 4.1: a sampler the mapping embeds replaces the sampler source.
bool try_embedded_sampler(lower_state &st, nir_shader_ir *shader, nir_tex_insn *tex,
                          nir_deref_insn *d, int sampler_src)
{
   nir_value *array_index;
   // Without mapping info or a sampler table there is nothing to embed. The array index is not
   // used afterwards, since one embedded sampler serves all elements of the binding.
   nir_variable *var = st.info && st.samplers ? resource_var(d, &array_index) : nullptr;
   const uint32_t type = var ? vk_heap_var_resource_type(var) : 0;
   if (!type)
      return false;
   const VkDescriptorSetAndBindingMappingEXT *m = vk_heap_find_mapping(
      st.info, (uint32_t)var->data.descriptor_set, var->data.binding, type);
   // An unmapped binding breaks the API's rules; its sampler is left to the plain path.
   if (!m || !is_heap_index_source((uint32_t)m->source))
      return false;
   // The embedded pointer does not depend on the half, so asking for the sampler half reads the
   // same one for a standalone sampler and a combined one.
   const heap_place p = place_of(*m, type, true);
   if (!p.embedded)
      return false;
   // The source has to go, as the instruction now names its sampler by sampler_index. It is absent
   // when the texture deref also stood for the sampler.
   if (sampler_src >= 0)
      nir_tex_erase_src(tex, (unsigned)sampler_src);
   tex->tex_flags |= NIR_TEX_EMBEDDED_SAMPLER;
   tex->sampler_index = embedded_index(st, p.embedded);
   // Recorded on the shader as a whole, so that later stages can learn of embedded samplers
   // without searching the texture instructions.
   shader->info.uses_embedded_samplers = 1;
   return true;
}

bool lower_tex(nir_build_ctx *b, lower_state &st, nir_tex_insn *tex)
{
   const int texture_src = find_tex_src(tex, nir_tex_src_texture_deref);
   if (texture_src < 0)
      return false;
   // All offset arithmetic goes directly before the texture instruction, so its results dominate
   // the sources that are rewritten to use them.
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   bool progress = false;
   nir_deref_insn *texture = nir_value_deref(tex->src[texture_src].src.value);
   if (texture) {
      const heap_answer a = heap_deref_offset(b, st, texture, false);
      if (a.offset) {
         set_tex_src(tex, (unsigned)texture_src, a.offset, nir_tex_src_texture_heap_offset);
         // The flag is only ever added. A non-uniform mark that the shader already carried
         // survives the lowering.
         tex->texture_non_uniform |= a.non_uniform;
         progress = true;
      }
   }
   if (nir_tex_op_wants_sampler(tex)) {
      const int sampler_src = find_tex_src(tex, nir_tex_src_sampler_deref);
      // Without a separate sampler source the texture deref names a combined image-sampler, so it
      // is searched for the embedded sampler too. The deref was looked up before its source was
      // rewritten above, so it can still be used here.
      nir_deref_insn *sampler =
         sampler_src >= 0 ? nir_value_deref(tex->src[sampler_src].src.value) : texture;
      // Embedding comes before the heap offset: a mapping that embeds a sampler must not also give
      // the instruction a sampler offset.
      if (sampler && try_embedded_sampler(st, b->shader, tex, sampler, sampler_src)) {
         progress = true;
      } else if (sampler && sampler_src >= 0) {
         const heap_answer a = heap_deref_offset(b, st, sampler, true);
         if (a.offset) {
            set_tex_src(tex, (unsigned)sampler_src, a.offset, nir_tex_src_sampler_heap_offset);
            tex->sampler_non_uniform |= a.non_uniform;
            progress = true;
         }
      }
   }
   // An operation that takes no sampler may still carry a sampler deref. Once the texture is
   // lowered it is dropped, so that no reference to the old binding stays on the instruction.
   if (progress && !nir_tex_op_wants_sampler(tex)) {
      const int stale = find_tex_src(tex, nir_tex_src_sampler_deref);
      if (stale >= 0)
         nir_tex_erase_src(tex, (unsigned)stale);
   }
   return progress;
}

// ---- Intrinsics --------------------------------------------------------------------------------

bool is_image_deref_op(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_image_deref_atomic: case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_fragment_mask_load_amd: case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_load_raw_korva: case nir_intrinsic_image_deref_samples:
   case nir_intrinsic_image_deref_size: case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_image_deref_store: case nir_intrinsic_image_deref_store_raw_korva:
      return true;
   default:
      return false;
   }
}

bool is_image_heap_op(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_image_heap_atomic: case nir_intrinsic_image_heap_atomic_swap:
   case nir_intrinsic_image_heap_fragment_mask_load_amd: case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_load_raw_korva: case nir_intrinsic_image_heap_samples:
   case nir_intrinsic_image_heap_size: case nir_intrinsic_image_heap_sparse_load:
   case nir_intrinsic_image_heap_store: case nir_intrinsic_image_heap_store_raw_korva:
      return true;
   default:
      return false;
   }
}

void replace_value(nir_insn *old_insn, nir_value *old_value, nir_value *new_value)
{
   // The uses move before the instruction is detached, so no instruction is left reading a value
   // whose producer is gone.
   nir_value_move_all_uses(old_value, new_value);
   nir_instr_detach(old_insn);
}

nir_intrinsic_insn *intrinsic_of(nir_value *v)
{
   nir_insn *p = v ? nir_value_producer(v) : nullptr;
   return p && p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
}

// The vulkan_resource_index under a descriptor load, with the reindex deltas summed onto its
// index (32-bit); null when the chain is of another shape.
nir_intrinsic_insn *resource_index_of(nir_build_ctx *b, nir_value *v, nir_value **index)
{
   std::vector<nir_value *> deltas;
   nir_intrinsic_insn *in = intrinsic_of(v);
   // The walk goes from the last reindex back to the resource index and collects the deltas in
   // that order. Index 1 followed by steps of 2 and 3 gives deltas 3, 2, which the reversed loop
   // sums as 1 + 2 + 3 = 6.
   while (in && in->intrinsic == nir_intrinsic_vulkan_resource_reindex) {
      deltas.push_back(in->src[1].value);
      in = intrinsic_of(in->src[0].value);
   }
   if (!in || in->intrinsic != nir_intrinsic_vulkan_resource_index)
      return nullptr;
   // With a null index pointer no instruction is emitted, so such a call does not depend on the
   // builder's cursor. Asking for the sum needs the cursor set first.
   if (index) {
      nir_value *sum = in->src[0].value;
      for (auto it = deltas.rbegin(); it != deltas.rend(); ++it)
         sum = nir_builder_alu_2src(b, nir_op_iadd, sum, *it);
      *index = sum;
   }
   return in;
}

// The cast at the top of an access's deref chain, when its parent is a descriptor load.
nir_deref_insn *descriptor_cast(nir_deref_insn *d, nir_intrinsic_insn **load)
{
   // The first cast met on the way up decides. If it does not sit on a descriptor load the search
   // stops there, so a cast over some other pointer is never taken for a mapped buffer.
   for (; d; d = nir_deref_parent(d)) {
      if (d->deref_type != nir_deref_type_cast)
         continue;
      nir_intrinsic_insn *in = intrinsic_of(d->parent.value);
      if (in && in->intrinsic == nir_intrinsic_load_vulkan_descriptor) {
         *load = in;
         return d;
      }
      return nullptr;
   }
   return nullptr;
}

const VkDescriptorSetAndBindingMappingEXT *mapping_of_index(lower_state &st,
                                                            nir_intrinsic_insn *index)
{
   return vk_heap_find_mapping(st.info, nir_intrinsic_desc_set(index),
                               nir_intrinsic_binding(index), nir_intrinsic_resource_type(index));
}

uint32_t scalar_alignment(const nir_deref_insn *d, unsigned access_bits)
{
   const glsl_type *t = glsl_type_strip_arrays(d->type);
   const unsigned bits = glsl_base_kind_bit_size(glsl_get_base_kind(t));
   // Types whose base kind has fewer than 8 bits, or none, would give an alignment of 0, so the
   // width of the access is used for them instead. A 32-bit base type gives 4.
   return bits >= 8 ? bits / 8 : access_bits / 8;
}

bool is_read(uint32_t id)
{
   return id == nir_intrinsic_load_deref || id == nir_intrinsic_load_deref_block_korva;
}

// Loads, stores and atomics through a mapped buffer.
bool lower_buffer_access(nir_build_ctx *b, lower_state &st, nir_intrinsic_insn *in)
{
   if (!st.info)
      return false;
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   nir_intrinsic_insn *load = nullptr;
   nir_deref_insn *cast = d ? descriptor_cast(d, &load) : nullptr;
   if (!cast)
      return false;
   // Only the mapping has to be known at this point, so no index sum is requested and nothing is
   // emitted before the cursor is set.
   nir_intrinsic_insn *index = resource_index_of(b, load->src[0].value, nullptr);
   const VkDescriptorSetAndBindingMappingEXT *m = index ? mapping_of_index(st, index) : nullptr;
   if (!m)
      return false;
   const uint32_t type = nir_intrinsic_resource_type(index);
   const heap_place p = place_of(*m, type, false);
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   // Sources 4 and 5 hold the buffer's bytes themselves, in the resource heap or in push data.
   // There is no memory address to use, so the access becomes a special load at a 32-bit offset.
   if (p.source == 4 || p.source == 5) {
      // Read-only data: a write through it has no place to go. It is left as it stands rather
      // than turned into a load, which would drop the write without a trace.
      if (!is_read(in->intrinsic))
         return false;
      const unsigned components = in->def.num_components, bits = in->def.bit_size;
      nir_value *value;
      if (p.source == 4) {
         // The chain is measured from the cast, which stands for the start of the block, so member
         // offsets add onto the block's place in the heap.
         nir_value *offset = deref_chain_address(
            b, d, cast, heap_mapping_offset(b, p, nullptr), nir_addr_format_offset32);
         nir_intrinsic_insn *data =
            nir_intrinsic_alloc(b->shader, nir_intrinsic_load_resource_heap_data);
         data->src[0].value = offset;
         uint32_t align_mul, align_offset;
         // The alignment known from the deref chain is preferred. When there is none, the access
         // is taken to be aligned only to its scalar type.
         if (!nir_deref_explicit_alignment(d, false, &align_mul, &align_offset)) {
            align_mul = scalar_alignment(d, bits);
            align_offset = 0;
         }
         nir_intrinsic_set_align_mul(data, align_mul);
         nir_intrinsic_set_align_offset(data, align_offset);
         value = emit_load(b, data, components, bits);
      } else {
         nir_value *offset = deref_chain_address(b, d, cast, nir_builder_imm_int(b, p.push_offset, 32),
                                                 nir_addr_format_offset32);
         nir_intrinsic_insn *push = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_push_constant);
         push->src[0].value = offset;
         nir_intrinsic_set_base(push, 0);
         // The range covers the whole block and not just this member, because a dynamic index may
         // reach any part of it. A block of 48 bytes at push offset 16 gives range 64, counted
         // from base 0.
         nir_intrinsic_set_range(push, p.push_offset + glsl_type_explicit_size(cast->type, false));
         nir_intrinsic_set_align_mul(push, bits / 8);
         nir_intrinsic_set_align_offset(push, 0);
         value = emit_load(b, push, components, bits);
      }
      replace_value(&in->insn, &in->def, value);
      return true;
   }
   // Heap index sources end here unchanged. Their descriptor load is handled by
   // lower_descriptor_load, and the access keeps working through the descriptor.
   if (!has_address(p.source))
      return false;
   // Every other step matches a raw pointer access: the mapping gives the address of the block,
   // the chain adds the member offset in 64 bits, and the explicit IO lowering rewrites the load,
   // store or atomic.
   nir_value *address =
      deref_chain_address(b, d, cast, heap_mapping_address(b, p), nir_addr_format_global64);
   nir_explicit_io_lower_access(b, in, address, nir_addr_format_global64);
   return true;
}

bool lower_descriptor_load(nir_build_ctx *b, lower_state &st, nir_intrinsic_insn *in)
{
   if (!st.info)
      return false;
   // Set before resource_index_of, which may emit additions for the reindex deltas.
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   nir_value *array_index = nullptr;
   nir_intrinsic_insn *index = resource_index_of(b, in->src[0].value, &array_index);
   const VkDescriptorSetAndBindingMappingEXT *m = index ? mapping_of_index(st, index) : nullptr;
   if (!m)
      return false;
   const uint32_t type = nir_intrinsic_resource_type(index);
   const heap_place p = place_of(*m, type, false);
   // The descriptor is still needed as a value, so it is loaded from the heap at the computed
   // offset, with the same component count and bit size as the load it replaces.
   if (is_heap_index_source(p.source)) {
      nir_value *offset =
         heap_mapping_offset(b, p, element_of(b, *m, nir_intrinsic_binding(index), array_index));
      nir_intrinsic_insn *heap = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_heap_descriptor);
      heap->src[0].value = offset;
      nir_intrinsic_set_desc_type(heap, type);
      replace_value(&in->insn, &in->def,
                    emit_load(b, heap, in->def.num_components, in->def.bit_size));
      return true;
   }
   // An acceleration structure is used through its address, so the address itself replaces the
   // descriptor. Other types keep their load here, because lower_buffer_access recognises a mapped
   // buffer by a cast on top of exactly that load.
   if (has_address(p.source) && type == ACCELERATION_STRUCTURE) {
      replace_value(&in->insn, &in->def, heap_mapping_address(b, p));
      return true;
   }
   return false;
}

bool lower_intrinsic(nir_build_ctx *b, lower_state &st, nir_intrinsic_insn *in)
{
   const uint32_t id = in->intrinsic;
   if (is_image_deref_op(id) || is_image_heap_op(id)) {
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      // A heap operation whose source is no longer a deref, or whose deref is not below a heap
      // variable, is left alone. An operation lowered earlier therefore passes through unchanged.
      if (!d || (is_image_heap_op(id) && !heap_root(d)))
         return false;
      nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
      const heap_answer a = heap_deref_offset(b, st, d, false);
      if (!a.offset)
         return false;
      // The deref family has to change its opcode to the heap family along with the source. The
      // heap family already has the right opcode, so only its source is exchanged, with its use
      // links kept in order.
      if (is_image_deref_op(id)) {
         if (!nir_intrinsic_rewrite_image_deref(in, a.offset, NIR_IMAGE_FAMILY_HEAP))
            return false;
      } else {
         nir_operand_unlink_use(&in->src[0]);
         in->src[0].value = a.offset;
         nir_operand_link_use(&in->src[0]);
      }
      if (a.non_uniform)
         nir_intrinsic_set_access(in, nir_intrinsic_access(in) | ACCESS_NON_UNIFORM);
      return true;
   }
   switch (id) {
   case nir_intrinsic_load_deref: case nir_intrinsic_load_deref_block_korva:
   case nir_intrinsic_store_deref: case nir_intrinsic_store_deref_block_korva:
   case nir_intrinsic_deref_atomic: case nir_intrinsic_deref_atomic_swap:
      return lower_buffer_access(b, st, in);
   case nir_intrinsic_load_buffer_ptr_deref: {
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      if (!d || !heap_root(d))
         return false;
      nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
      // A buffer taken straight from the heap variable: the chain gives the byte offset, and the
      // descriptor type is carried over from the old instruction since there is no mapping to
      // supply it.
      nir_value *offset = deref_chain_address(b, d, chain_root(d), nir_builder_imm_int(b, 0, 32),
                                              nir_addr_format_offset32);
      nir_intrinsic_insn *heap = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_heap_descriptor);
      heap->src[0].value = offset;
      nir_intrinsic_set_desc_type(heap, nir_intrinsic_desc_type(in));
      replace_value(&in->insn, &in->def,
                    emit_load(b, heap, in->def.num_components, in->def.bit_size));
      return true;
   }
   case nir_intrinsic_load_vulkan_descriptor:
      return lower_descriptor_load(b, st, in);
   default:
      return false;
   }
}

bool lower_body(lower_state &st, nir_func_body *impl)
{
   // The instructions are gathered before any is changed, because lowering inserts and detaches
   // instructions in the blocks being walked. Newly emitted loads are not in the list and so are
   // not lowered again.
   std::vector<nir_insn *> insns;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_tex || i->kind == nir_insn_intrinsic)
         insns.push_back(i);
   });
   // The entry block is only a starting position. Each lowering function moves the cursor to its
   // own instruction before it emits anything.
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   bool progress = false;
   for (nir_insn *i : insns) {
      if (i->kind == nir_insn_tex)
         progress |= lower_tex(&b, st, nir_insn_as_tex(i));
      else
         progress |= lower_intrinsic(&b, st, nir_insn_as_intrinsic(i));
   }
   // nir_md_cfg_kept declares that the control flow is unchanged, so a lowering step that adds or
   // removes blocks could not be used under it.
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

} // namespace

// The hash and the comparison below both cover every byte of the struct, so keys that compare
// equal also hash equal. A change to one has to be made to both.
uint32_t vk_sampler_state_hash(const void *state)
{
   return util_xxh32_bytes(state, sizeof(vk_sampler_state));
}

bool vk_sampler_state_equal(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(vk_sampler_state)) == 0;
}

const VkDescriptorSetAndBindingMappingEXT *
vk_heap_find_mapping(const VkShaderDescriptorSetAndBindingMappingInfoEXT *info, uint32_t set,
                     uint32_t binding, uint32_t resource_type)
{
   // The first fitting mapping wins, so order matters where ranges and masks overlap. A null info
   // skips the loop and gives null.
   for (uint32_t i = 0; info && i < info->mappingCount; i++) {
      const VkDescriptorSetAndBindingMappingEXT &m = info->pMappings[i];
      // A count of 0 is skipped before the last binding is computed, since 0 + 0 - 1 would wrap to
      // the largest value and match every binding.
      if (m.descriptorSet != set || m.bindingCount == 0 || binding < m.firstBinding)
         continue;
      // The sum is made in 64 bits because the range may run past the largest binding. From
      // 0xfffffff0 with a count of 0x20, a 32-bit sum would wrap to 0xf and reject bindings that
      // belong to the range.
      const uint64_t last = (uint64_t)m.firstBinding + m.bindingCount - 1;
      if (binding > (last > 0xffffffffu ? 0xffffffffu : last))
         continue;
      if (m.resourceMask & resource_type)
         return &m;
   }
   return nullptr;
}

uint32_t vk_heap_var_resource_type(const nir_variable *var)
{
   const uint32_t mode = nir_var_mode(&var->data);
   if (mode != nir_var_uniform && mode != nir_var_image)
      return 0;
   // Arrays are stripped so that an array of textures is classed like a single one. The element is
   // dealt with separately, in element_of.
   const glsl_type *t = glsl_type_strip_arrays(var->type);
   switch (glsl_get_base_kind(t)) {
   case GLSL_TYPE_TEXTURE:
      return VK_SPIRV_RESOURCE_TYPE_SAMPLED_IMAGE_BIT_EXT;
   case GLSL_TYPE_IMAGE:
      // The variable's access flags decide between the two image bits, so a mapping whose mask has
      // only the read-only bit does not match an image that may be written.
      return (var->data.access & ACCESS_NON_WRITEABLE) ? VK_SPIRV_RESOURCE_TYPE_READ_ONLY_IMAGE_BIT_EXT
                                                       : VK_SPIRV_RESOURCE_TYPE_READ_WRITE_IMAGE_BIT_EXT;
   case GLSL_TYPE_SAMPLER:
      // The plain sampler type has no image part. Any other sampler type carries one and so counts
      // as a combined image-sampler.
      return t == glsl_plain_sampler_type() ? (uint32_t)VK_SPIRV_RESOURCE_TYPE_SAMPLER_BIT_EXT
                                            : COMBINED_IMAGE_SAMPLER;
   default:
      return 0;
   }
}

bool vk_lower_descriptor_heap_mappings(nir_shader_ir *shader,
                                       const VkShaderDescriptorSetAndBindingMappingInfoEXT *info,
                                       const uint8_t *options, vk_embedded_sampler_list *out)
{
   // One state serves all functions of the shader, so an embedded sampler index means the same
   // sampler in each of them.
   lower_state st;
   st.info = info;
   st.options = options ? *options : 0;
   st.samplers = util_hashmap_create(nullptr, vk_sampler_state_hash, vk_sampler_state_equal);
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= lower_body(st, impl);

   // The list is reset on every call, so the caller gets null and 0 when nothing is embedded.
   // Otherwise the array comes from malloc and passes to the caller, to be released with free.
   out->samplers = nullptr;
   out->count = 0;
   const uint32_t count = st.samplers ? st.samplers->entries : 0;
   if (count) {
      out->samplers = (vk_sampler_state *)malloc(sizeof(vk_sampler_state) * count);
      if (out->samplers) {
         out->count = count;
         // The table is walked in no particular order, so each state is written at its stored
         // index. This makes the position in the array equal to the sampler_index set on the
         // texture instructions.
         for (util_hashmap_entry *e = util_hashmap_next_entry(st.samplers, nullptr); e;
              e = util_hashmap_next_entry(st.samplers, e))
            out->samplers[(uintptr_t)e->data] = *(const vk_sampler_state *)e->key;
      }
   }
   // Destroyed only after the copy. The keys belong to the deque in the state, so no callback to
   // free them is passed.
   util_hashmap_destroy(st.samplers, nullptr);
   return progress;
}
