// The SPIR-V reader of korva-compile: one bounded walk over the instructions collects entry
// points, execution modes, decorations, types, constants and variables; the descriptors and
// interface locations are then resolved from them.

#include "spirv_shader_info.h"

#include <algorithm>
#include <unordered_map>

namespace korva_compile {
namespace {

// Turns a SPIR-V word stream into a shader_info in two passes. The walk in read_shader_info hands
// instructions one at a time to read_instruction, which puts entry points and their modes straight
// into the result and keeps types, constants, decorations and variables in a module_reader, keyed
// by id. Once the walk has ended, resolve_variables goes through the kept variables and follows
// their ids through those tables to produce descriptors, interface locations and the push-constant
// flag. The module is untrusted in shape: lengths are checked before words are read, and lookups
// of unknown ids give null or 0. The numbers in the enums are SPIR-V's own and must match it.
enum : uint32_t {
   OP_ENTRY_POINT = 15,
   OP_EXECUTION_MODE = 16,
   OP_TYPE_BOOL = 20,
   OP_TYPE_INT = 21,
   OP_TYPE_FLOAT = 22,
   OP_TYPE_VECTOR = 23,
   OP_TYPE_MATRIX = 24,
   OP_TYPE_IMAGE = 25,
   OP_TYPE_SAMPLER = 26,
   OP_TYPE_SAMPLED_IMAGE = 27,
   OP_TYPE_ARRAY = 28,
   OP_TYPE_RUNTIME_ARRAY = 29,
   OP_TYPE_STRUCT = 30,
   OP_TYPE_POINTER = 32,
   OP_CONSTANT = 43,
   OP_SPEC_CONSTANT = 50,
   OP_VARIABLE = 59,
   OP_DECORATE = 71,
   OP_EXECUTION_MODE_ID = 331,
   OP_TYPE_ACCELERATION_STRUCTURE = 5341,
};

enum : uint32_t {
   DEC_BLOCK = 2,
   DEC_BUFFER_BLOCK = 3,
   DEC_BUILTIN = 11,
   DEC_PATCH = 15,
   DEC_LOCATION = 30,
   DEC_BINDING = 33,
   DEC_DESCRIPTOR_SET = 34,
};

enum : uint32_t {
   SC_UNIFORM_CONSTANT = 0,
   SC_INPUT = 1,
   SC_UNIFORM = 2,
   SC_OUTPUT = 3,
   SC_PUSH_CONSTANT = 9,
   SC_STORAGE_BUFFER = 12,
};

// Descriptor arrays of no fixed length get this many descriptors in the layout.
constexpr uint32_t RUNTIME_ARRAY_COUNT = 16;
// Deeper type nests than this are refused (they are not shaders anyone writes).
constexpr int MAX_TYPE_DEPTH = 32;

// For a pointer the kept operands are storage class and pointee, so operand 1 is the pointee; for
// arrays, vectors and matrices operand 0 is the element type and operand 1 the length or count.
struct type_record {
   uint32_t opcode = 0;
   std::vector<uint32_t> operands; // the instruction's words after the result id
};

// Keyed by the decorated id, which may be a variable (set, binding, location) or a struct type
// (the block kinds). The has_ flags are needed because 0 is a valid set, binding and location.
struct decorations {
   bool block = false, buffer_block = false, builtin = false, patch = false;
   bool has_set = false, has_binding = false, has_location = false;
   uint32_t set = 0, binding = 0, location = 0;
};

struct variable {
   uint32_t id, pointer_type, storage;
};

// What the walk gathers and the resolving functions later read through a const reference. The
// error is set just before read_instruction returns false.
struct module_reader {
   std::unordered_map<uint32_t, type_record> types;
   std::unordered_map<uint32_t, uint32_t> constants; // low word of integer constants
   std::unordered_map<uint32_t, decorations> decos;
   std::vector<variable> variables;
   std::string error;

   // Null for an id that no recorded type instruction declared; callers test for it or pass it on
   // to operand().
   const type_record *type(uint32_t id) const
   {
      auto it = types.find(id);
      return it == types.end() ? nullptr : &it->second;
   }
   // Gives 0 both for a null type and for an operand the instruction was too short to hold, so
   // lookups can be chained without a check between them.
   uint32_t operand(const type_record *t, size_t i) const
   {
      return t && i < t->operands.size() ? t->operands[i] : 0;
   }
};

// The literal string starting at word `at` of an instruction of `len` words; the number of
// words it took is added to `at`. False when it has no terminating NUL inside the instruction.
bool read_string(const uint32_t *inst, uint32_t len, uint32_t *at, std::string *out)
{
   out->clear();
   for (; *at < len; (*at)++) {
      // Characters are packed lowest byte first: the word 0x6e69616d gives 'm', 'a', 'i', 'n'.
      // Those four fill the word, so the NUL sits in the next one and the string takes two words.
      const uint32_t w = inst[*at];
      for (int b = 0; b < 4; b++) {
         const char c = (char)((w >> (8 * b)) & 0xff);
         if (!c) {
            (*at)++;
            return true;
         }
         out->push_back(c);
      }
   }
   return false;
}

void record_decoration(module_reader &r, const uint32_t *inst, uint32_t len)
{
   if (len < 3)
      return;
   // The subscript creates an empty record at the first decoration of an id; later ones add to the
   // same record, in whatever order they come.
   decorations &d = r.decos[inst[1]];
   // Decorations without an operand, such as Block or Patch, are three words long, so the fourth
   // may be read only after this length test.
   const uint32_t value = len > 3 ? inst[3] : 0;
   switch (inst[2]) {
   case DEC_BLOCK: d.block = true; break;
   case DEC_BUFFER_BLOCK: d.buffer_block = true; break;
   case DEC_BUILTIN: d.builtin = true; break;
   case DEC_PATCH: d.patch = true; break;
   case DEC_LOCATION: d.has_location = true, d.location = value; break;
   case DEC_BINDING: d.has_binding = true, d.binding = value; break;
   case DEC_DESCRIPTOR_SET: d.has_set = true, d.set = value; break;
   default: break;
   }
}

bool read_entry_point(const uint32_t *inst, uint32_t len, shader_info *out)
{
   if (len < 4)
      return false;
   entry_point ep;
   ep.model = inst[1];
   ep.function = inst[2];
   // Words 1 and 2 are the execution model and function id, so the name starts at word 3. The
   // interface ids after the name are not kept.
   uint32_t at = 3;
   if (!read_string(inst, len, &at, &ep.name))
      return false;
   out->entry_points.push_back(std::move(ep));
   return true;
}

void read_execution_mode(const uint32_t *inst, uint32_t len, shader_info *out)
{
   if (len < 3)
      return;
   // Modes name a function, not an entry point, so entry points sharing one function all get the
   // mode. This works on the entry points read so far and relies on SPIR-V's layout, which puts
   // them before the execution modes. One operand is kept, 0 if there is none; in the id form that
   // operand is an id, not a value.
   for (entry_point &ep : out->entry_points)
      if (ep.function == inst[1])
         ep.modes.push_back({inst[2], len > 3 ? inst[3] : 0});
}

// One instruction of the walk; false ends it with r.error set.
bool read_instruction(module_reader &r, const uint32_t *inst, uint32_t len, shader_info *out)
{
   // The low half of the first word is the opcode, the high half the length in words including
   // this one: 0x0004003b is a four-word instruction with opcode 59, a variable.
   const uint32_t opcode = inst[0] & 0xffff;
   switch (opcode) {
   case OP_ENTRY_POINT:
      if (!read_entry_point(inst, len, out)) {
         r.error = "an entry point's name runs past its instruction";
         return false;
      }
      return true;
   case OP_EXECUTION_MODE:
   case OP_EXECUTION_MODE_ID:
      read_execution_mode(inst, len, out);
      return true;
   case OP_DECORATE:
      record_decoration(r, inst, len);
      return true;
   // The value follows the result type and result id. A specialization constant is recorded with
   // its default, so array lengths built on one use that default.
   case OP_CONSTANT:
   case OP_SPEC_CONSTANT:
      if (len >= 4)
         r.constants[inst[2]] = inst[3];
      return true;
   case OP_VARIABLE:
      // The instruction has the result type before the result id, while the record puts the id
      // first, hence the swapped indices.
      if (len >= 4)
         r.variables.push_back({inst[2], inst[1], inst[3]});
      return true;
   case OP_TYPE_BOOL:
   case OP_TYPE_INT:
   case OP_TYPE_FLOAT:
   case OP_TYPE_VECTOR:
   case OP_TYPE_MATRIX:
   case OP_TYPE_IMAGE:
   case OP_TYPE_SAMPLER:
   case OP_TYPE_SAMPLED_IMAGE:
   case OP_TYPE_ARRAY:
   case OP_TYPE_RUNTIME_ARRAY:
   case OP_TYPE_STRUCT:
   case OP_TYPE_POINTER:
   case OP_TYPE_ACCELERATION_STRUCTURE:
      // Type instructions have no result type, so their id is word 1. The length test also keeps
      // the copied range from ending before it starts.
      if (len >= 2)
         r.types[inst[1]] = {opcode, std::vector<uint32_t>(inst + 2, inst + len)};
      return true;
   default:
      return true;
   }
}

// The descriptor type of a variable's pointee (arrays already taken off), or false when it is
// not a descriptor.
bool descriptor_type(const module_reader &r, uint32_t storage, uint32_t type_id, VkDescriptorType *out)
{
   const type_record *t = r.type(type_id);
   if (!t)
      return false;
   // For the two buffer storage classes the class decides, not the type's opcode; the type has
   // only to be known.
   if (storage == SC_STORAGE_BUFFER) {
      *out = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      return true;
   }
   if (storage == SC_UNIFORM) {
      // The older form of a storage buffer is a struct in Uniform storage decorated BufferBlock;
      // the decoration is on the struct's id, so the lookup uses type_id and not the variable.
      auto d = r.decos.find(type_id);
      const bool buffer_block = d != r.decos.end() && d->second.buffer_block;
      *out = buffer_block ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      return true;
   }
   if (storage != SC_UNIFORM_CONSTANT)
      return false;
   switch (t->opcode) {
   case OP_TYPE_SAMPLER:
      *out = VK_DESCRIPTOR_TYPE_SAMPLER;
      return true;
   case OP_TYPE_SAMPLED_IMAGE: {
      // A sampled buffer image (GLSL's samplerBuffer) is a texel buffer.
      const type_record *image = r.type(r.operand(t, 0));
      *out = r.operand(image, 1) == 5 ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                       : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      return true;
   }
   case OP_TYPE_ACCELERATION_STRUCTURE:
      *out = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
      return true;
   case OP_TYPE_IMAGE: {
      // Operand 1 is the image's dimensionality and operand 5 its Sampled word, where 2 means it
      // is used without a sampler, as a storage image.
      const uint32_t dim = r.operand(t, 1), sampled = r.operand(t, 5);
      if (dim == 6) // SubpassData
         *out = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
      else if (dim == 5) // Buffer
         *out = sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
      else
         *out = sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      return true;
   }
   default:
      return false;
   }
}

void resolve_descriptor(const module_reader &r, const variable &v, const decorations &d, shader_info *out)
{
   const type_record *ptr = r.type(v.pointer_type);
   if (!ptr || ptr->opcode != OP_TYPE_POINTER)
      return;
   uint32_t type_id = r.operand(ptr, 1);
   uint32_t count = 1;
   // Takes off nested arrays, multiplying their lengths: an array of 4 runtime arrays gives 4 * 16
   // = 64 descriptors. The depth limit ends the loop even if an array type names itself as its
   // element.
   for (int depth = 0; depth < MAX_TYPE_DEPTH; depth++) {
      const type_record *t = r.type(type_id);
      if (!t || (t->opcode != OP_TYPE_ARRAY && t->opcode != OP_TYPE_RUNTIME_ARRAY))
         break;
      uint32_t n = RUNTIME_ARRAY_COUNT;
      if (t->opcode == OP_TYPE_ARRAY) {
         auto c = r.constants.find(r.operand(t, 1));
         // An array's length is the id of a constant, not a number. A length that was not
         // recorded, or is 0, counts as 1, so the product never becomes 0.
         n = c == r.constants.end() || c->second == 0 ? 1 : c->second;
      }
      // Multiplied in 64 bits and capped at 65536, so a huge declared length cannot wrap round to
      // a small count.
      count = (uint32_t)std::min<uint64_t>((uint64_t)count * n, 1u << 16);
      type_id = r.operand(t, 0);
   }
   descriptor desc;
   if (!descriptor_type(r, v.storage, type_id, &desc.type))
      return;
   // The caller requires a set or a binding, not both; the one that is absent stays 0.
   desc.set = d.set;
   desc.binding = d.binding;
   desc.count = count;
   out->descriptors.push_back(desc);
}

// The slots, components and scalar kind of an interface type; false for types no location
// can hold (which the module's own validity rules out).
bool interface_shape(const module_reader &r, uint32_t type_id, location *out, int depth = 0)
{
   const type_record *t = r.type(type_id);
   if (!t || depth > MAX_TYPE_DEPTH)
      return false;
   switch (t->opcode) {
   case OP_TYPE_FLOAT:
      out->kind = r.operand(t, 0) == 64 ? scalar_kind::float64 : scalar_kind::float32;
      out->components = 1;
      out->slots = 1;
      return true;
   case OP_TYPE_INT:
   case OP_TYPE_BOOL:
      // Operand 1 of an integer type is its signedness. A bool has no operands, so it reads as 0
      // and becomes uint.
      out->kind = r.operand(t, 1) ? scalar_kind::sint : scalar_kind::uint;
      out->components = 1;
      out->slots = 1;
      return true;
   case OP_TYPE_VECTOR: {
      if (!interface_shape(r, r.operand(t, 0), out, depth + 1))
         return false;
      out->components = std::clamp(r.operand(t, 1), 1u, 4u);
      // A location holds four 32-bit components, so a 64-bit vector of three or four takes two
      // slots, while one of two still fits in one.
      out->slots = out->kind == scalar_kind::float64 && out->components > 2 ? 2 : 1;
      return true;
   }
   case OP_TYPE_MATRIX:
   case OP_TYPE_ARRAY: {
      if (!interface_shape(r, r.operand(t, 0), out, depth + 1))
         return false;
      // A matrix stores its column count directly, whereas an array stores a constant's id that
      // must be looked up. Slots multiply on the way out of the recursion: a matrix of 3 columns
      // of 64-bit three-component vectors takes 3 * 2 = 6.
      uint32_t n = r.operand(t, 1);
      if (t->opcode == OP_TYPE_ARRAY) {
         auto c = r.constants.find(n);
         n = c == r.constants.end() ? 1 : c->second;
      }
      out->slots = (uint32_t)std::min<uint64_t>((uint64_t)out->slots * std::max(n, 1u), 64);
      return true;
   }
   default:
      return false;
   }
}

// Tessellation and geometry inputs (and tessellation-control outputs) are arrays of one
// element per vertex: their locations are those of one element.
bool per_vertex(const shader_info &info, uint32_t storage, bool patch)
{
   // Patch variables are shared by the whole patch, so an array among them is a real array and
   // keeps its full length. The stage is taken from the module's first entry point.
   if (patch || info.entry_points.empty())
      return false;
   const uint32_t model = info.entry_points[0].model;
   return storage == SC_INPUT ? model >= 1 && model <= 3 : model == 1;
}

void resolve_interface(const module_reader &r, const variable &v, const decorations &d, shader_info *out)
{
   if (d.builtin || !d.has_location)
      return;
   const type_record *ptr = r.type(v.pointer_type);
   if (!ptr || ptr->opcode != OP_TYPE_POINTER)
      return;
   uint32_t type_id = r.operand(ptr, 1);
   const type_record *t = r.type(type_id);
   // Removes just the outermost array. A geometry input declared as 3 vertices of a 2-element vec4
   // array thus takes 2 slots, not 6.
   if (t && t->opcode == OP_TYPE_ARRAY && per_vertex(*out, v.storage, d.patch))
      type_id = r.operand(t, 0);
   std::vector<location> &list = v.storage == SC_INPUT ? out->inputs : out->outputs;
   t = r.type(type_id);
   if (t && t->opcode == OP_TYPE_STRUCT) {
      // A block: its members take the locations after the variable's, one after the other.
      uint32_t at = d.location;
      for (uint32_t member : t->operands) {
         location loc;
         // A member's location depends on the slots of those before it, so a member without a
         // shape ends the block; members already added stay in the list.
         if (!interface_shape(r, member, &loc))
            return;
         loc.location = at;
         at += loc.slots;
         list.push_back(loc);
      }
      return;
   }
   location loc;
   if (!interface_shape(r, type_id, &loc))
      return;
   loc.location = d.location;
   list.push_back(loc);
}

void resolve_variables(const module_reader &r, shader_info *out)
{
   // Stands in for variables without decorations, so the resolvers get a valid reference and the
   // const map need not grow.
   static const decorations none;
   for (const variable &v : r.variables) {
      auto it = r.decos.find(v.id);
      const decorations &d = it == r.decos.end() ? none : it->second;
      if (v.storage == SC_PUSH_CONSTANT)
         out->push_constants = true;
      else if (v.storage == SC_INPUT || v.storage == SC_OUTPUT)
         resolve_interface(r, v, d, out);
      else if (d.has_binding || d.has_set)
         resolve_descriptor(r, v, d, out);
   }
}

} // namespace

VkShaderStageFlagBits stage_of_model(uint32_t model)
{
   // Indexed by execution model, so the order must follow SPIR-V's numbering from 0 (vertex) to 5
   // (compute). Other models give 0, which is no stage.
   static const VkShaderStageFlagBits stages[] = {
      VK_SHADER_STAGE_VERTEX_BIT,   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
      VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
      VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
   };
   return model < 6 ? stages[model] : (VkShaderStageFlagBits)0;
}

// Expects a single stage bit; 0 or a mask of several gives "?".
const char *stage_short_name(VkShaderStageFlagBits stage)
{
   switch (stage) {
   case VK_SHADER_STAGE_VERTEX_BIT: return "vert";
   case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT: return "tesc";
   case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT: return "tese";
   case VK_SHADER_STAGE_GEOMETRY_BIT: return "geom";
   case VK_SHADER_STAGE_FRAGMENT_BIT: return "frag";
   case VK_SHADER_STAGE_COMPUTE_BIT: return "comp";
   default: return "?";
   }
}

// Clears the result first. On failure the error is set, and the result may still hold entry points
// read before the bad instruction. On success there is at least one entry point.
bool read_shader_info(const uint32_t *words, size_t count, shader_info *out, std::string *error)
{
   *out = shader_info{};
   if (count < 5 || words[0] != 0x07230203) {
      *error = "not a SPIR-V module (no magic number)";
      return false;
   }
   module_reader r;
   // The five header words are skipped. A length of 0 would keep the walk in place forever, and
   // one beyond the remaining words would let the readers run off the buffer; comparing with count
   // - at cannot overflow, as at is below count here.
   for (size_t at = 5; at < count;) {
      const uint32_t len = words[at] >> 16;
      if (len == 0 || len > count - at) {
         *error = "an instruction runs past the end of the module";
         return false;
      }
      if (!read_instruction(r, words + at, len, out)) {
         *error = r.error;
         return false;
      }
      at += len;
   }
   if (out->entry_points.empty()) {
      *error = "the module has no entry point";
      return false;
   }
   // Must follow the walk: the variables refer to types, constants and decorations by id, and
   // per_vertex needs the entry points.
   resolve_variables(r, out);
   return true;
}

// The first match wins. A mode that is present but has no operand gives 0, not `missing`, so
// has_mode is the test for mere presence.
uint32_t mode_operand(const entry_point &ep, uint32_t mode, uint32_t missing)
{
   for (const auto &m : ep.modes)
      if (m.first == mode)
         return m.second;
   return missing;
}

bool has_mode(const entry_point &ep, uint32_t mode)
{
   for (const auto &m : ep.modes)
      if (m.first == mode)
         return true;
   return false;
}

} // namespace korva_compile
