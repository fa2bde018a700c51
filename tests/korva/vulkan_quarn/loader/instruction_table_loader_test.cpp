// Every instruction of the instruction table (instruction_table.h) in every shader stage, through
// the real Vulkan loader on one generation (the scenario ctest gives): the rows are batched into
// one pipeline per batch and stage, whose shader loops over the operand sets in a storage
// buffer, computes every row of the batch and stores its results after the operands; the host
// checks each result against the row's model. The SPIR-V is written here from the table as
// assembly and assembled with spirv-as. A batch the driver refuses is retried row by row, so
// that the failure names the rows the driver cannot create. ITABLE_ROW=<text> runs only the rows
// whose names hold the text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "arithmetic_kernel.h"
#include "instruction_table.h"
#include "loader_kit.h"

namespace {

using namespace itable;

// place() writes this number into word 0 of the storage buffer and each shader loop reads its
// bound from there, so the host's layout and the device's loop count come from this one constant.
constexpr uint32_t SETS = 8;          // operand sets per row
constexpr uint32_t BATCH_ROWS = 48;   // rows per pipeline
// With the 16-byte stride this makes a uniform buffer of 8192 * 16 = 131072 bytes. place() copies
// a word there only when its index is below this limit, so operands read through the uniform views
// have to lie among the first 8192 words.
constexpr uint32_t UBO_WORDS = 8192;  // words the uniform buffer mirrors, one per 16 bytes
// The size of the storage buffer in words, 65536 or 262144 bytes. place() compares the end of a
// batch's layout with it, so raising SETS or BATCH_ROWS uses up this room.
constexpr uint32_t BUFFER_WORDS = 1 << 16;

// The values index stage_names, so both lists must keep the same order.
enum stage_kind { VERT, TESC, TESE, GEOM, FRAG, COMP };
const char *const stage_names[] = {"vertex", "tessellation control", "tessellation evaluation", "geometry",
                                   "fragment", "compute"};

// Where a row's operands and results are in the buffer (in words).
struct placed {
   // Points into the table that instruction_rows() returns by reference, so the table must stay in
   // place while a batch is in use.
   const row *r;
   // The in_at and out_at fields are absolute word indices of set 0, and the two sizes are per
   // set. Set k starts at in_at + k * in_words: with in_at 1 and in_words 2, set 3 starts at word
   // 7. The shader, place() and check() all compute this same sum.
   uint32_t in_at, in_words, out_at, out_words;
};

// The SPIR-V assembly of one module, declaring types and constants as they are first used.
class module_text {
 public:
   // SPIR-V fixes the order of a module's sections, while the code for a row finds out what it
   // needs piecemeal. Each section therefore gathers in its own string and module_for() joins them
   // at the end. The entry_vars string is apart from body because function variables must open the
   // function's first block.
   std::string caps, exts, decorations, globals, entry_vars, body;
   std::set<std::string> declared;
   uint32_t next = 0;

   // Numbered ids start with %x, a prefix none of the named types, constants or variables use, so
   // the two kinds cannot collide.
   std::string fresh() { return "%x" + std::to_string(next++); }

   // Repeated calls with one name write one line, which matters because SPIR-V does not allow the
   // same scalar or vector type to be declared twice. Lines land in globals in order of first use,
   // so a caller must declare the parts of a type or constant before the thing itself, as the
   // helpers below do.
   void declare(const std::string &name, const std::string &text)
   {
      if (declared.insert(name).second)
         globals += name + " = " + text + "\n";
   }

   // Declares the type on first use and returns its id. The other type helpers build their names
   // from this id without its leading percent sign.
   std::string scalar(base b)
   {
      switch (b) {
      case F32: declare("%f32", "OpTypeFloat 32"); return "%f32";
      case I32: declare("%i32", "OpTypeInt 32 1"); return "%i32";
      case U32: declare("%u32", "OpTypeInt 32 0"); return "%u32";
      case BOOL: declare("%bool", "OpTypeBool"); return "%bool";
      case F16: declare("%f16", "OpTypeFloat 16"); return "%f16";
      case I16: declare("%i16", "OpTypeInt 16 1"); return "%i16";
      case U16: declare("%u16", "OpTypeInt 16 0"); return "%u16";
      case F64: declare("%f64", "OpTypeFloat 64"); return "%f64";
      case I64: declare("%i64", "OpTypeInt 64 1"); return "%i64";
      case U64: declare("%u64", "OpTypeInt 64 0"); return "%u64";
      // Both signs share one unsigned type. The byte views load elements of this type, and the
      // instruction applied to the value decides whether it is read as signed.
      case I8: case U8: declare("%u8", "OpTypeInt 8 0"); return "%u8";
      }
      return "";
   }

   // A count of 1 returns the scalar itself, since a SPIR-V vector has at least two components.
   // Three F32 components give the name %v3f32.
   std::string vec(base b, unsigned n)
   {
      const std::string s = scalar(b);
      if (n == 1)
         return s;
      const std::string name = "%v" + std::to_string(n) + s.substr(1);
      declare(name, "OpTypeVector " + s + " " + std::to_string(n));
      return name;
   }

   // Names a matrix after its column type: 3 columns of 2 floats become %m3v2f32. Zero columns
   // mean a scalar or vector, which is how the table marks anything that is not a matrix.
   std::string ty(const type &t)
   {
      const std::string v = vec(t.b, t.comps);
      if (!t.cols)
         return v;
      const std::string name = "%m" + std::to_string(t.cols) + v.substr(1);
      declare(name, "OpTypeMatrix " + v + " " + std::to_string(t.cols));
      return name;
   }

   // The struct type for instructions that return two values at once. Both member types are
   // declared before the struct's own line, and the name is built from them, so rows with the same
   // two members share one struct.
   std::string pair(const type &a, const type &b)
   {
      const std::string ta = ty(a), tb = ty(b);
      const std::string name = "%s_" + ta.substr(1) + "_" + tb.substr(1);
      declare(name, "OpTypeStruct " + ta + " " + tb);
      return name;
   }

   // The storage class is part of the name, so pointers to one type in different classes stay
   // distinct, such as %pStorageBuffer_u32 and %pFunction_u32.
   std::string ptr(const char *storage, const std::string &t)
   {
      const std::string name = "%p" + std::string(storage) + "_" + t.substr(1);
      declare(name, "OpTypePointer " + std::string(storage) + " " + t);
      return name;
   }

   std::string u32c(uint32_t v)
   {
      const std::string u = scalar(U32);
      const std::string name = "%c" + std::to_string(v);
      declare(name, "OpConstant " + u + " " + std::to_string(v));
      return name;
   }

   // The id is made from the bits of the float, because a minus sign or a decimal point from its
   // text would not fit in an id; it also keeps 0 and -0 apart. Nine significant digits are enough
   // for any finite 32-bit float to be read back unchanged.
   std::string f32c(float f)
   {
      const std::string t = scalar(F32);
      const std::string name = "%cf" + std::to_string(fw(f));
      char text[64];
      snprintf(text, sizeof(text), "OpConstant %s %.9g", t.c_str(), f);
      declare(name, text);
      return name;
   }

   // Adds an instruction to the body and returns the id of its result. When calls are nested, the
   // inner call runs before the outer one appends its line, so an operand is always defined ahead
   // of its use.
   std::string op(const std::string &text)
   {
      const std::string id = fresh();
      body += id + " = " + text + "\n";
      return id;
   }
};

// The buffers every module may read: words (binding 0), bytes and half-words of the same buffer
// (1, 2, and 5 for half floats) and of the uniform buffer's mirror (3, 4).
struct buffer_views {
   module_text &m;
   // Bindings already declared in this module. A module declares just the views its rows touch, so
   // one without small operands needs no 8- or 16-bit types for its buffers.
   std::set<int> used;

   // Declares the view on first use: array, block struct, pointer and variable. The early return
   // also keeps the decorations from being written twice, as they are appended directly and not
   // through declare().
   std::string var(int binding)
   {
      const std::string name = "%buf" + std::to_string(binding);
      if (used.count(binding))
         return name;
      used.insert(binding);
      const bool uniform = binding == 3 || binding == 4;
      const base element = binding == 0 ? U32 : binding == 1 || binding == 3 ? U8 : binding == 5 ? F16 : U16;
      const std::string e = m.scalar(element);
      const std::string arr = "%arr" + std::to_string(binding), blk = "%blk" + std::to_string(binding);
      // Uniform blocks need array strides that are multiples of 16 bytes, so a byte or half-word
      // there stands alone at the start of its 16-byte slot. Storage views are tightly packed with
      // the size of their element.
      const unsigned stride = uniform ? 16 : binding == 0 ? 4 : binding == 1 ? 1 : 2;
      // A runtime-sized array is allowed in a storage buffer but not in a uniform block, which
      // therefore gets a fixed length.
      if (uniform)
         m.declare(arr, "OpTypeArray " + e + " " + m.u32c(UBO_WORDS));
      else
         m.declare(arr, "OpTypeRuntimeArray " + e);
      m.declare(blk, "OpTypeStruct " + arr);
      const char *storage = uniform ? "Uniform" : "StorageBuffer";
      m.declare(name, "OpVariable " + m.ptr(storage, blk) + " " + storage);
      m.decorations += "OpDecorate " + arr + " ArrayStride " + std::to_string(stride) + "\n";
      m.decorations += "OpMemberDecorate " + blk + " 0 Offset 0\n";
      m.decorations += "OpDecorate " + blk + " Block\n";
      m.decorations += "OpDecorate " + name + " DescriptorSet 0\nOpDecorate " + name + " Binding " +
                       std::to_string(binding) + "\n";
      return name;
   }

   // The index counts elements of the chosen view and not bytes or words: 36 means byte 36 through
   // binding 1 and word 36 through binding 0. The constant 0 in the access chain selects the
   // block's one member, the array.
   std::string load(int binding, const std::string &index)
   {
      const bool uniform = binding == 3 || binding == 4;
      const base element = binding == 0 ? U32 : binding == 1 || binding == 3 ? U8 : binding == 5 ? F16 : U16;
      const std::string v = var(binding), e = m.scalar(element);
      const std::string p =
         m.op("OpAccessChain " + m.ptr(uniform ? "Uniform" : "StorageBuffer", e) + " " + v + " " + m.u32c(0) + " " + index);
      return m.op("OpLoad " + e + " " + p);
   }

   // Results go out as 32-bit words through binding 0 whatever their type, so the caller has to
   // convert a value to %u32 first.
   void store(const std::string &index, const std::string &value)
   {
      const std::string p = m.op("OpAccessChain " + m.ptr("StorageBuffer", m.scalar(U32)) + " " + var(0) + " " +
                                 m.u32c(0) + " " + index);
      m.body += "OpStore " + p + " " + value + "\n";
   }
};

// The loop body's code for one row: loads, the instruction, stores.
void emit_row(module_text &m, buffer_views &views, const placed &p, const std::string &k)
{
   const row &r = *p.r;
   auto word_index = [&](uint32_t per_set, uint32_t at) {
      // Computes k * per_set + at in the shader, where `at` is the absolute word for set 0. With 2
      // words per set, an offset of 1 and k = 3 it yields word 7, the index place() used for the
      // same operand.
      return m.op("OpIAdd " + m.scalar(U32) + " " + m.op("OpIMul " + m.scalar(U32) + " " + k + " " + m.u32c(per_set)) +
                  " " + m.u32c(at));
   };
   // A scalar operand from the word at `index`.
   auto scalar_from_word = [&](base b, const std::string &index) -> std::string {
      // Kinds that fit in one word are handled here; 64-bit operands take two words and are put
      // together by the caller.
      const std::string w = views.load(0, index);
      switch (b) {
      case U32: return w;
      case F32: case I32: return m.op("OpBitcast " + m.scalar(b) + " " + w);
      // Any nonzero word counts as true, so a pool may hold values other than 0 and 1, and the
      // host model has to treat them the same way.
      case BOOL: return m.op("OpINotEqual " + m.scalar(BOOL) + " " + w + " " + m.u32c(0));
      case U16: return m.op("OpUConvert " + m.scalar(U16) + " " + w);
      // OpUConvert must have an unsigned result type, hence the narrowing to %u16 first and a
      // bitcast to the signed type after it.
      case I16: return m.op("OpBitcast " + m.scalar(I16) + " " + m.op("OpUConvert " + m.scalar(U16) + " " + w));
      // The pool word of a half-float operand holds 32-bit float bits, which the shader narrows.
      // The host model receives the same 32-bit word.
      case F16: return m.op("OpFConvert " + m.scalar(F16) + " " + m.op("OpBitcast " + m.scalar(F32) + " " + w));
      default: return "";
      }
   };
   std::vector<std::string> operands;
   // Words of the current set consumed so far. It must advance exactly as place() counts them, or
   // every later operand of the row would be read from the wrong place.
   uint32_t at = 0;
   for (const type &t : r.operands) {
      if (r.from != FROM_WORD) {
         // A byte or half-word of word w is byte 4w / half-word 2w of the storage buffer, and
         // element w of the uniform buffer's mirror.
         const std::string w = word_index(p.in_words, p.in_at + at);
         // A small operand is the low end of its word in little-endian order. For word 9 the
         // storage views read byte 36 or half-word 18, while the uniform views read element 9, as
         // their stride already spans a whole slot.
         const bool byte = bits_of(t.b) == 8;
         if (r.from == FROM_UBO_SMALL)
            operands.push_back(views.load(byte ? 3 : 4, w));
         else
            operands.push_back(views.load(byte ? 1 : t.b == F16 ? 5 : 2,
                                          m.op("OpIMul " + m.scalar(U32) + " " + w + " " + m.u32c(byte ? 4 : 2))));
         // A small operand still uses up a full word in the layout, matching the one word place()
         // gives it.
         at += 1;
         continue;
      }
      std::vector<std::string> columns;
      for (unsigned c = 0; c < (t.cols ? t.cols : 1u); c++) {
         std::vector<std::string> comps;
         for (unsigned i = 0; i < t.comps; i++) {
            if (bits_of(t.b) == 64) {
               // Component 0 of a bitcast vector becomes the low half of the 64-bit value, so the
               // low word has to come first here, and also when results are split further down.
               const std::string lo = views.load(0, word_index(p.in_words, p.in_at + at));
               const std::string hi = views.load(0, word_index(p.in_words, p.in_at + at + 1));
               const std::string v2 = m.op("OpCompositeConstruct " + m.vec(U32, 2) + " " + lo + " " + hi);
               comps.push_back(m.op("OpBitcast " + m.scalar(t.b) + " " + v2));
               at += 2;
            } else {
               comps.push_back(scalar_from_word(t.b, word_index(p.in_words, p.in_at + at)));
               at += 1;
            }
         }
         // A single component is used as it is, because OpCompositeConstruct builds composites and
         // there is no one-component vector to build.
         if (t.comps == 1) {
            columns.push_back(comps[0]);
         } else {
            std::string text = "OpCompositeConstruct " + m.vec(t.b, t.comps);
            for (const std::string &c : comps)
               text += " " + c;
            columns.push_back(m.op(text));
         }
      }
      if (!t.cols) {
         operands.push_back(columns[0]);
      } else {
         std::string text = "OpCompositeConstruct " + m.ty(t);
         for (const std::string &c : columns)
            text += " " + c;
         operands.push_back(m.op(text));
      }
   }

   // A `second` type with zero components, the default in the table, means the row has a single
   // result.
   const bool two = r.second.comps != 0;
   // With two results and no out pointer the instruction itself returns a struct, so the result
   // type is the pair and the members are extracted afterwards. With EXT_OUT it returns the first
   // result alone.
   const std::string rt = two && r.f != EXT_OUT ? m.pair(r.result, r.second) : m.ty(r.result);
   std::string args;
   for (const std::string &o : operands)
      args += " " + o;
   std::string out_var;
   if (r.f == EXT_OUT) {
      // The number from the shared counter keeps the name unique when several rows of a batch need
      // such a variable. Its declaration goes to entry_vars, since this code sits inside the loop,
      // where a function variable may not be declared.
      out_var = "%out" + std::to_string(m.next++);
      m.entry_vars += out_var + " = OpVariable " + m.ptr("Function", m.ty(r.second)) + " Function\n";
      args += " " + out_var;
   }
   // A core row puts its opcode name at the front of the line. An extended one is written as
   // OpExtInst with the row's name, so that name must be one spirv-as knows from GLSL.std.450;
   // r.opcode is not used for it.
   const std::string v = r.f == CORE ? m.op(std::string(r.opcode) + " " + rt + args)
                                     : m.op("OpExtInst " + rt + " %glsl " + r.name + args);
   std::vector<std::pair<std::string, type>> results;
   if (r.f == EXT_OUT) {
      results.push_back({v, r.result});
      // The load is emitted after the instruction that writes through the pointer, so it sees the
      // value of the present loop pass.
      results.push_back({m.op("OpLoad " + m.ty(r.second) + " " + out_var), r.second});
   } else if (two) {
      results.push_back({m.op("OpCompositeExtract " + m.ty(r.result) + " " + v + " 0"), r.result});
      results.push_back({m.op("OpCompositeExtract " + m.ty(r.second) + " " + v + " 1"), r.second});
   } else {
      results.push_back({v, r.result});
   }

   // Counts words across both results, giving the same order as result_kinds(): the first result
   // column by column, then the second.
   uint32_t out = 0;
   for (const auto &[value, t] : results) {
      for (unsigned c = 0; c < (t.cols ? t.cols : 1u); c++) {
         for (unsigned i = 0; i < t.comps; i++) {
            std::string s = value;
            if (t.cols)
               s = m.op("OpCompositeExtract " + m.scalar(t.b) + " " + value + " " + std::to_string(c) + " " +
                        std::to_string(i));
            else if (t.comps > 1)
               s = m.op("OpCompositeExtract " + m.scalar(t.b) + " " + value + " " + std::to_string(i));
            const std::string u = m.scalar(U32);
            std::vector<std::string> words;
            switch (t.b) {
            case U32: words = {s}; break;
            case F32: case I32: words = {m.op("OpBitcast " + u + " " + s)}; break;
            // Booleans have no defined bit pattern in SPIR-V, so they are stored as 1 or 0, and a
            // host model must give exactly those words.
            case BOOL: words = {m.op("OpSelect " + u + " " + s + " " + m.u32c(1) + " " + m.u32c(0))}; break;
            // Half-float results are widened and stored as 32-bit float bits, so check() compares
            // them as floats and the model must return 32-bit float bits as well.
            case F16: words = {m.op("OpBitcast " + u + " " + m.op("OpFConvert " + m.scalar(F32) + " " + s))}; break;
            // Sign extension: a result of -1 is stored as 0xffffffff, and the model has to widen
            // its value in the same way. The unsigned case below fills with zeros, so there 0xffff
            // stays 0x0000ffff.
            case I16: words = {m.op("OpSConvert " + u + " " + s)}; break;
            case U16: words = {m.op("OpUConvert " + u + " " + s)}; break;
            // Splits a 64-bit value into two words, low word first, the order in which check()
            // joins them.
            default: {
               const std::string v2 = m.op("OpBitcast " + m.vec(U32, 2) + " " + s);
               words = {m.op("OpCompositeExtract " + u + " " + v2 + " 0"), m.op("OpCompositeExtract " + u + " " + v2 + " 1")};
               break;
            }
            }
            for (const std::string &w : words)
               views.store(word_index(p.out_words, p.out_at + out++), w);
         }
      }
   }
}

// The whole module of one stage: the loop over the operand sets around the rows (none for a
// partner stage), and what the stage must write besides.
std::string module_for(stage_kind stage, const std::vector<placed> &rows, uint32_t needs, bool vertex_positions)
{
   // The two helpers build up text while the code below runs, and nothing is joined until the end,
   // because a late row can still add a type, a decoration or a function variable.
   module_text m;
   buffer_views views{m};
   m.caps = "OpCapability Shader\n";
   if (stage == TESC || stage == TESE)
      m.caps += "OpCapability Tessellation\n";
   if (stage == GEOM)
      m.caps += "OpCapability Geometry\n";
   // Capabilities follow the needs of the batch, so a module asks for an optional feature only
   // when one of its rows does. Partner stages receive the same needs although they hold no rows.
   if (needs & NEED_INT64)
      m.caps += "OpCapability Int64\n";
   if (needs & NEED_FLOAT64)
      m.caps += "OpCapability Float64\n";
   if (needs & NEED_INT16)
      m.caps += "OpCapability Int16\n";
   if (needs & NEED_FLOAT16)
      m.caps += "OpCapability Float16\n";
   // Both the storage and the uniform form are declared, as rows may read bytes through either
   // view. That is why device_features() sets this need only when the device has both features.
   if (needs & NEED_STORAGE8) {
      m.caps += "OpCapability StorageBuffer8BitAccess\nOpCapability UniformAndStorageBuffer8BitAccess\n";
      m.exts += "OpExtension \"SPV_KHR_8bit_storage\"\n";
   }
   if (needs & NEED_STORAGE16) {
      m.caps += "OpCapability StorageBuffer16BitAccess\nOpCapability UniformAndStorageBuffer16BitAccess\n";
      m.exts += "OpExtension \"SPV_KHR_16bit_storage\"\n";
   }
   std::string interface, modes;
   const char *model = "";
   switch (stage) {
   case VERT: model = "Vertex"; break;
   // One output vertex means one invocation per patch, so a single invocation computes the rows.
   case TESC: model = "TessellationControl"; modes = "OpExecutionMode %main OutputVertices 1\n"; break;
   case TESE:
      model = "TessellationEvaluation";
      // With all levels at 1 the patch becomes one triangle, and this stage runs for its corners.
      // Each invocation reads the same operands and writes its results to the same words.
      modes = "OpExecutionMode %main Triangles\nOpExecutionMode %main SpacingEqual\nOpExecutionMode %main VertexOrderCcw\n";
      break;
   case GEOM:
      model = "Geometry";
      // Takes the single point of the draw and declares room for one vertex, but emits none: the
      // results leave through the storage buffer.
      modes = "OpExecutionMode %main InputPoints\nOpExecutionMode %main OutputPoints\n"
              "OpExecutionMode %main Invocations 1\nOpExecutionMode %main OutputVertices 1\n";
      break;
   case FRAG: model = "Fragment"; modes = "OpExecutionMode %main OriginUpperLeft\n"; break;
   // Together with the 1 by 1 by 1 dispatch in draw() this gives exactly one invocation.
   case COMP: model = "GLCompute"; modes = "OpExecutionMode %main LocalSize 1 1 1\n"; break;
   }
   m.declare("%void", "OpTypeVoid");
   m.declare("%fn", "OpTypeFunction %void");

   if (!rows.empty()) {
      // k counts the operand sets; word 0 of the buffer holds their number, so that the loop is
      // not unrolled and the operands not folded.
      const std::string u = m.scalar(U32);
      // The counter lives in memory, which lets the loop be written without phi instructions.
      m.entry_vars += "%kvar = OpVariable " + m.ptr("Function", u) + " Function\n";
      // The structured form of a loop: %head holds nothing but the merge instruction and a branch,
      // the test sits in %check, and %cont is the one block that branches back. The labels are
      // fixed names, so a module can hold one such loop.
      m.body += "OpStore %kvar " + m.u32c(0) + "\nOpBranch %head\n%head = OpLabel\nOpLoopMerge %merge %cont None\n"
                "OpBranch %check\n%check = OpLabel\n";
      const std::string kk = m.op("OpLoad " + u + " %kvar");
      // The bound is read again on every pass, from a word that lies outside all the result ranges
      // the loop writes.
      const std::string n = views.load(0, m.u32c(0));
      const std::string lt = m.op("OpULessThan " + m.scalar(BOOL) + " " + kk + " " + n);
      m.body += "OpBranchConditional " + lt + " %body %merge\n%body = OpLabel\n";
      // All rows share the %body block and the counter value loaded in %check. Code emitted for a
      // row must therefore stay free of labels and branches.
      for (const placed &p : rows)
         emit_row(m, views, p, kk);
      m.body += "OpBranch %cont\n%cont = OpLabel\n";
      // The increment's own line enters the body first, because the argument is evaluated before
      // the append. The %merge label ends the loop, and whatever the stage adds below, up to
      // OpReturn, belongs to that block.
      m.body += "OpStore %kvar " + m.op("OpIAdd " + u + " " + kk + " " + m.u32c(1)) + "\nOpBranch %head\n%merge = OpLabel\n";
   }
   // Written whether this stage is under test or just a partner. The levels have to be positive,
   // because a patch with an outer level of 0 is discarded and the evaluation stage would never
   // run. The array sizes 4 and 2 are those the built-ins require.
   if (stage == TESC) {
      const std::string f = m.scalar(F32);
      m.declare("%outer_t", "OpTypeArray " + f + " " + m.u32c(4));
      m.declare("%inner_t", "OpTypeArray " + f + " " + m.u32c(2));
      m.declare("%outer", "OpVariable " + m.ptr("Output", "%outer_t") + " Output");
      m.declare("%inner", "OpVariable " + m.ptr("Output", "%inner_t") + " Output");
      m.decorations += "OpDecorate %outer BuiltIn TessLevelOuter\nOpDecorate %outer Patch\n"
                       "OpDecorate %inner BuiltIn TessLevelInner\nOpDecorate %inner Patch\n";
      // For the SPIR-V version of this target the entry point lists its input and output
      // variables, but not its buffers, which is why buffer_views adds nothing here.
      interface += " %outer %inner";
      for (unsigned i = 0; i < 4; i++)
         m.body += "OpStore " + m.op("OpAccessChain " + m.ptr("Output", f) + " %outer " + m.u32c(i)) + " " +
                   m.f32c(1.0f) + "\n";
      for (unsigned i = 0; i < 2; i++)
         m.body += "OpStore " + m.op("OpAccessChain " + m.ptr("Output", f) + " %inner " + m.u32c(i)) + " " +
                   m.f32c(1.0f) + "\n";
   }
   // Needed only when a fragment shader is under test. The other pipelines discard primitives
   // before rasterisation, so their vertex shader can leave the position unwritten.
   if (stage == VERT && vertex_positions) {
      // A triangle over the whole target: (-1, -1), (3, -1), (-1, 3).
      const std::string f = m.scalar(F32), v4 = m.vec(F32, 4), i = m.scalar(I32);
      m.declare("%pos", "OpVariable " + m.ptr("Output", v4) + " Output");
      m.declare("%vid", "OpVariable " + m.ptr("Input", i) + " Input");
      m.decorations += "OpDecorate %pos BuiltIn Position\nOpDecorate %vid BuiltIn VertexIndex\n";
      interface += " %pos %vid";
      m.declare("%i1", "OpConstant " + i + " 1");
      m.declare("%i2", "OpConstant " + i + " 2");
      const std::string id = m.op("OpLoad " + i + " %vid");
      const std::string b = m.scalar(BOOL);
      // Vertex 1 gets x = 3 and the other two x = -1; the next selection does the same for y with
      // vertex 2. The one pixel of the target is well inside the triangle and is covered once.
      const std::string x = m.op("OpSelect " + f + " " + m.op("OpIEqual " + b + " " + id + " %i1") + " " + m.f32c(3) +
                                 " " + m.f32c(-1));
      const std::string y = m.op("OpSelect " + f + " " + m.op("OpIEqual " + b + " " + id + " %i2") + " " + m.f32c(3) +
                                 " " + m.f32c(-1));
      m.body += "OpStore %pos " + m.op("OpCompositeConstruct " + v4 + " " + x + " " + y + " " + m.f32c(0) + " " +
                                       m.f32c(1)) + "\n";
   }
   // The fixed section order of a SPIR-V module: capabilities, extensions, imports, memory model,
   // entry point, execution modes, decorations, then types, constants and global variables, and
   // functions last.
   std::string text = m.caps + m.exts + "%glsl = OpExtInstImport \"GLSL.std.450\"\nOpMemoryModel Logical GLSL450\n";
   text += std::string("OpEntryPoint ") + model + " %main \"main\"" + interface + "\n" + modes + m.decorations + m.globals;
   text += "%main = OpFunction %void None %fn\n%entry = OpLabel\n" + m.entry_vars + m.body + "OpReturn\nOpFunctionEnd\n";
   return text;
}

// Words of SPIR-V assembled from the text with spirv-as (and checked with spirv-val); empty,
// with the tools' messages in *why, when they refuse it.
std::vector<uint32_t> assemble(const std::string &text, std::string *why)
{
   // Each call works in a folder of its own, so test processes running at the same time do not
   // overwrite each other's files. mkdtemp replaces the X characters in place, which needs a
   // writable array.
   char dir[] = "/tmp/itable.XXXXXX";
   if (!mkdtemp(dir)) {
      *why = "no temporary folder";
      return {};
   }
   const std::string src = std::string(dir) + "/m.spvasm", bin = std::string(dir) + "/m.spv",
                     log = std::string(dir) + "/log";
   FILE *f = fopen(src.c_str(), "w");
   fwrite(text.data(), 1, text.size(), f);
   fclose(f);
   // The validator runs only if the assembler succeeded, and the log gathers the messages of both.
   // The shell's status is 0 only when both tools accept the module.
   const std::string cmd = std::string(ZORN_SPIRV_AS) + " --target-env vulkan1.1 -o " + bin + " " + src + " > " + log +
                           " 2>&1 && " + ZORN_SPIRV_VAL + " --target-env vulkan1.1 " + bin + " >> " + log + " 2>&1";
   const int status = system(cmd.c_str());
   std::vector<uint32_t> words;
   if (status == 0) {
      FILE *b = fopen(bin.c_str(), "rb");
      uint32_t w;
      while (b && fread(&w, 4, 1, b) == 1)
         words.push_back(w);
      if (b)
         fclose(b);
   } else {
      FILE *l = fopen(log.c_str(), "r");
      char line[512];
      while (l && fgets(line, sizeof(line), l))
         *why += line;
      if (l)
         fclose(l);
   }
   // The files are removed before the folder, since rmdir works only on an empty one. After a
   // refused module the binary may not exist, and its unlink then just fails.
   for (const std::string &p : {src, bin, log})
      unlink(p.c_str());
   rmdir(dir);
   return words;
}

// Whether a device result word (or pair of words) stands for the host's.
bool close_enough(const row &r, base b, uint64_t got, uint64_t want)
{
   // Integers and booleans must match bit for bit; the row's tolerance applies to float kinds
   // alone.
   if (b != F32 && b != F16 && b != F64)
      return got == want;
   // F16 takes the 32-bit path, because the shader widens such results before storing them.
   const double g = b == F64 ? wd(got) : wf((uint32_t)got), w = b == F64 ? wd(want) : wf((uint32_t)want);
   // Equal bits cover matching infinities, which no error measure could. Two NaNs agree whatever
   // their payload.
   if (got == want || (std::isnan(g) && std::isnan(w)))
      return true;
   // A denormal result may be flushed to a zero.
   if (std::fpclassify((float)w) == FP_SUBNORMAL && g == 0)
      return true;
   // From here on a NaN or infinity on one side only, or infinities of opposite sign, is a
   // mismatch under every tolerance.
   if (std::isnan(g) || std::isnan(w) || std::isinf(g) || std::isinf(w))
      return false;
   const double err = std::fabs(g - w);
   switch (r.tol.k) {
   // Values with equal bits have already passed, so whatever arrives here differs. That includes
   // +0 against -0, which EXACT keeps apart while the other kinds accept it with an error of 0.
   case tolerance::EXACT: return false;
   // The unit is the gap from the host's value to the next 32-bit float above it: for 1.0 and an
   // amount of 2, about 2 * 1.19e-7. It is the same unit for F16 and F64 rows; a half float's own
   // step at 1.0 is 8192 times larger, so such a row's amount has to allow for that.
   case tolerance::ULP: return err <= r.tol.amount * std::fabs(std::nextafter((float)w, INFINITY) - (float)w) || err == 0;
   case tolerance::ABS: return err <= r.tol.amount;
   // The small constant leaves a little room when the host's result is 0 and the relative part
   // vanishes.
   case tolerance::REL: return err <= r.tol.amount * std::fabs(w) + 1e-30;
   }
   return false;
}

// The scalar kinds of a row's result words in order.
std::vector<base> result_kinds(const row &r)
{
   // Gives one entry per component, so a 64-bit component is one entry but two words. A `second`
   // type with zero components adds nothing. The order must stay that of the stores in emit_row().
   std::vector<base> k;
   for (const type &t : {r.result, r.second}) {
      const unsigned n = t.comps * (t.cols ? t.cols : 1u);
      for (unsigned i = 0; i < n; i++)
         k.push_back(t.b);
   }
   return k;
}

class InstructionTable : public arithmetic_device {
 protected:
   // These are members because device_features() returns a pointer into them, so they must outlive
   // that call. The tests also read `want` later to decide whether to skip.
   VkPhysicalDeviceVulkan11Features want11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
   VkPhysicalDeviceVulkan12Features want12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceFeatures2 want = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   // A mask of `need` bits, filled by device_features(); run_stage() leaves out any row whose
   // needs are not all in it.
   uint32_t offered = 0; // the needs the device meets

   const void *device_features() override
   {
      // One query fills a chain of three structs with what the device has. Only the features the
      // table or the stages use are then copied to the request, and the rest stay off.
      VkPhysicalDeviceVulkan11Features has11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
      VkPhysicalDeviceVulkan12Features has12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      has12.pNext = &has11;
      VkPhysicalDeviceFeatures2 has = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      has.pNext = &has12;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &has);
      want.pNext = &want12;
      want12.pNext = &want11;
      want.features.tessellationShader = has.features.tessellationShader;
      want.features.geometryShader = has.features.geometryShader;
      want.features.vertexPipelineStoresAndAtomics = has.features.vertexPipelineStoresAndAtomics;
      want.features.fragmentStoresAndAtomics = has.features.fragmentStoresAndAtomics;
      want.features.shaderInt64 = has.features.shaderInt64;
      want.features.shaderFloat64 = has.features.shaderFloat64;
      want.features.shaderInt16 = has.features.shaderInt16;
      want12.shaderFloat16 = has12.shaderFloat16;
      want12.storageBuffer8BitAccess = has12.storageBuffer8BitAccess;
      want12.uniformAndStorageBuffer8BitAccess = has12.uniformAndStorageBuffer8BitAccess;
      want11.storageBuffer16BitAccess = has11.storageBuffer16BitAccess;
      want11.uniformAndStorageBuffer16BitAccess = has11.uniformAndStorageBuffer16BitAccess;
      // Turns a feature flag into its need bit or 0, so that the mask can be joined with bitwise
      // or.
      const auto need_if = [](VkBool32 has_it, need n) { return has_it ? (uint32_t)n : 0u; };
      // The small storage needs take two features each, because module_for() declares both the
      // storage and the uniform capability for them. A device with just one of the two skips those
      // rows.
      offered = need_if(has.features.shaderInt64, NEED_INT64) | need_if(has.features.shaderFloat64, NEED_FLOAT64) |
                need_if(has.features.shaderInt16, NEED_INT16) | need_if(has12.shaderFloat16, NEED_FLOAT16) |
                need_if(has12.storageBuffer8BitAccess && has12.uniformAndStorageBuffer8BitAccess, NEED_STORAGE8) |
                need_if(has11.storageBuffer16BitAccess && has11.uniformAndStorageBuffer16BitAccess, NEED_STORAGE16);
      return &want;
   }

   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkDescriptorPool descriptors = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkBuffer data = VK_NULL_HANDLE, mirror = VK_NULL_HANDLE;

   void SetUp() override
   {
      // The vec4 stages of generations 7 and 7.5 store to buffers only when asked to: the
      // results of every stage come back through the storage buffer.
      setenv("QUARN_FORCE_VERTEX_STORES", "1", 1);
      // This comes after the variable is set, so that whatever the base set-up starts already
      // finds it in the environment.
      arithmetic_device::SetUp();
      // A fatal assertion returns only from the function it is in, so a failure in the base has to
      // be checked for here before the device is used.
      if (HasFatalFailure())
         return;
      // The binding numbers and types must agree with buffer_views::var(): 3 and 4 are uniform,
      // the rest storage. Making them visible to all stages lets one layout and one set serve
      // every pipeline.
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (uint32_t b = 0; b < 6; b++)
         bindings.push_back({b, b == 3 || b == 4 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                             1, VK_SHADER_STAGE_ALL, nullptr});
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = (uint32_t)bindings.size();
      li.pBindings = bindings.data();
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &set_layout),
                VK_SUCCESS);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      // Four storage descriptors for bindings 0, 1, 2 and 5, and two uniform ones for 3 and 4.
      const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = 2;
      pi.pPoolSizes = sizes;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &descriptors), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, descriptors, set_layout, &set), VK_SUCCESS);
      data = buffer(4 * BUFFER_WORDS, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      mirror = buffer(16 * UBO_WORDS, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      // The writes point into this array, so it has to stay alive until the update call below.
      VkDescriptorBufferInfo infos[6];
      VkWriteDescriptorSet writes[6];
      for (uint32_t b = 0; b < 6; b++) {
         const bool uniform = b == 3 || b == 4;
         // Four bindings look at the same storage buffer and two at the mirror, each as a
         // different element type. The set is written once; batches change only the contents of
         // the buffers.
         infos[b] = {uniform ? mirror : data, 0, VK_WHOLE_SIZE};
         writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
         writes[b].dstSet = set;
         writes[b].dstBinding = b;
         writes[b].descriptorCount = 1;
         writes[b].descriptorType = uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
         writes[b].pBufferInfo = &infos[b];
      }
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 6, writes, 0, nullptr);

      // Every graphics pipeline uses this one-pixel target, but nothing reads its colour, so its
      // earlier contents need not be loaded.
      const loader_kit::colour_pass_state rp(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      const VkImage target = image(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {1, 1, 1}, 1, 1,
                                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      const VkImageViewCreateInfo vi = loader_kit::colour_view(target, VK_FORMAT_R8G8B8A8_UNORM);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = pass;
      fi.attachmentCount = 1;
      fi.pAttachments = &view;
      fi.width = fi.height = fi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fi, nullptr, &framebuffer), VK_SUCCESS);
   }

   void TearDown() override
   {
      // The device is null when the base set-up did not get that far. If this class's own set-up
      // stopped halfway, the handles not yet made are still VK_NULL_HANDLE, which the destroy
      // calls accept.
      if (device) {
         // Objects may not be destroyed while the device still uses them, so the wait comes first.
         // The descriptor set needs no call of its own, as it goes with its pool.
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, descriptors, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
      }
      arithmetic_device::TearDown();
   }

   VkShaderModule module_of(const std::string &text, std::string *why)
   {
      const std::vector<uint32_t> words = assemble(text, why);
      // An empty result means the tools refused the text. The null handle tells create() so, and
      // the reason is already in *why.
      if (words.empty())
         return VK_NULL_HANDLE;
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words.data(), 4 * words.size(), &m), VK_SUCCESS);
      return m;
   }

   // The pipeline computing the rows in `stage`, with the partner stages it needs; the driver's
   // result, and the modules made, in `modules`.
   VkResult create(stage_kind stage, const std::vector<placed> &rows, uint32_t needs, VkPipeline *out,
                   std::vector<VkShaderModule> *modules, std::string *why)
   {
      const bool graphics = stage != COMP;
      // Only the stage under test receives the rows; its partners get an empty list and so just
      // the fixed parts of their stage. The last argument asks for vertex positions when the
      // pipeline is for fragments.
      auto stage_module = [&](stage_kind s) {
         const VkShaderModule m =
            module_of(module_for(s, s == stage ? rows : std::vector<placed>{}, needs, stage == FRAG), why);
         // Null handles are recorded too, and destroy() skips them. Modules are listed even when a
         // later one fails, so the caller can release them on every path.
         modules->push_back(m);
         return m;
      };
      if (!graphics) {
         const VkShaderModule m = stage_module(COMP);
         // Stands for a module the tools refused. run_batch() handles it like a refusal by the
         // driver, so the rows are then tried one at a time.
         if (!m)
            return VK_ERROR_UNKNOWN;
         const VkComputePipelineCreateInfo ci = loader_kit::compute_info(m, layout);
         return dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci, nullptr,
                                                                              out);
      }
      std::vector<VkPipelineShaderStageCreateInfo> stages;
      auto add = [&](stage_kind s, VkShaderStageFlagBits bit) {
         VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
         si.stage = bit;
         si.module = stage_module(s);
         si.pName = "main";
         stages.push_back(si);
         return si.module != VK_NULL_HANDLE;
      };
      bool ok = add(VERT, VK_SHADER_STAGE_VERTEX_BIT);
      const bool tess = stage == TESC || stage == TESE;
      if (tess) {
         // The &= operator does not short-circuit, so every module is still attempted after one
         // fails and *why collects the messages of them all. Both tessellation stages are needed
         // whichever one is under test.
         ok &= add(TESC, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT);
         ok &= add(TESE, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT);
      }
      if (stage == GEOM)
         ok &= add(GEOM, VK_SHADER_STAGE_GEOMETRY_BIT);
      if (stage == FRAG)
         ok &= add(FRAG, VK_SHADER_STAGE_FRAGMENT_BIT);
      if (!ok)
         return VK_ERROR_UNKNOWN;
      loader_kit::target_64_state state;
      state.viewport = {0, 0, 1, 1, 0, 1};
      state.scissor = {{0, 0}, {1, 1}};
      // Only the fragment stage's pipeline rasterises.
      state.rasterization.rasterizerDiscardEnable = stage == FRAG ? VK_FALSE : VK_TRUE;
      // Left empty, as no shader reads vertex buffers: operands come from the storage buffer and
      // positions from the vertex index.
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      // Has to fit the shaders: patches for tessellation, a triangle for the positions the vertex
      // shader makes, and points for the vertex stage and for a geometry shader declared with
      // InputPoints.
      ia.topology = tess            ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST
                    : stage == FRAG ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                    : VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
      // One control point per patch, so the single vertex that draw() issues is a complete patch.
      ts.patchControlPoints = 1;
      VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      gi.stageCount = (uint32_t)stages.size();
      gi.pStages = stages.data();
      gi.pVertexInputState = &vi;
      gi.pInputAssemblyState = &ia;
      gi.pTessellationState = tess ? &ts : nullptr;
      state.apply(&gi);
      gi.layout = layout;
      gi.renderPass = pass;
      return dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &gi, nullptr,
                                                                            out);
   }

   void destroy(VkPipeline p, const std::vector<VkShaderModule> &modules)
   {
      // Accepts a null pipeline, because run_batch() also calls this after a failed creation.
      if (p)
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
      for (VkShaderModule m : modules)
         if (m)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }

   // Lays the rows out in the buffer and fills their operands (and the uniform mirror).
   std::vector<placed> place(const std::vector<const row *> &rows)
   {
      std::vector<placed> out;
      // Word 0 is kept for the number of operand sets. For a batch of one row with two float
      // operands and one float result, the operands take words 1 to 16, the results start at word
      // 17 and the end is 25.
      uint32_t at = 1;
      for (const row *r : rows) {
         placed p = {r, at, 0, 0, 0};
         for (const type &t : r->operands)
            p.in_words += r->from != FROM_WORD ? 1 : words_of(t);
         at += SETS * p.in_words;
         out.push_back(p);
      }
      // Results are placed in a second pass, after the operands of all rows. This keeps the
      // operands together at the low indices that the uniform mirror covers.
      for (placed &p : out) {
         p.out_at = at;
         for (base b : result_kinds(*p.r))
            p.out_words += bits_of(b) == 64 ? 2 : 1;
         at += SETS * p.out_words;
      }
      EXPECT_LE(at, BUFFER_WORDS);
      uint32_t *w = (uint32_t *)host(data);
      uint8_t *mirrored = host(mirror);
      memset(w, 0, 4 * at);
      memset(mirrored, 0, 16 * UBO_WORDS);
      // The loop bound that the shader reads on every pass.
      w[0] = SETS;
      for (size_t ri = 0; ri < out.size(); ri++) {
         const placed &p = out[ri];
         for (uint32_t k = 0; k < SETS; k++) {
            uint32_t word = 0, component = 0;
            for (size_t j = 0; j < p.r->operands.size(); j++) {
               const type &t = p.r->operands[j];
               const unsigned n = p.r->from != FROM_WORD ? 1 : t.comps * (t.cols ? t.cols : 1u);
               for (unsigned c = 0; c < n; c++, component++) {
                  // The pool is chosen by the component's number counted across all operands of
                  // the row, and the last pool serves every component beyond the list. A row with
                  // one pool therefore draws all its components from it.
                  const itable::pool &values = p.r->pools[component < p.r->pools.size() ? component : p.r->pools.size() - 1];
                  // Equals k * (3 + component) + 5 * component + ri, so component 0 moves 3
                  // entries per set, component 1 moves 4, and operands do not step in unison. For
                  // k = 2, component 1 and row 0 the sum is 13, entry 3 of a pool of five. A pool
                  // must not be empty, or the remainder would divide by zero.
                  const uint32_t v = values[(k * 3 + component * 5 + k * component + ri) % values.size()];
                  // The same sum that word_index builds in the shader. Changing one without the
                  // other makes the device read different operands from those the host model is
                  // given.
                  const uint32_t dst = p.in_at + k * p.in_words + word;
                  if (bits_of(t.b) == 64 && p.r->from == FROM_WORD) {
                     // A double's pool word is its high word (sign, exponent and the top of the
                     // mantissa), an integer's its low word.
                     if (t.b == F64)
                        w[dst] = 0, w[dst + 1] = v;
                     else
                        w[dst] = v, w[dst + 1] = 0;
                     word += 2;
                  } else {
                     w[dst] = v;
                     word += 1;
                  }
                  // Copies the word to the start of its own 16-byte slot, where the uniform views
                  // find element dst. Words beyond the mirror's length are left out.
                  if (dst < UBO_WORDS)
                     memcpy(mirrored + 16 * dst, &v, 4);
               }
            }
         }
      }
      // Fills the result area with a pattern, so that a word the shader never wrote shows up as
      // 0xeeeeeeee and cannot pass as a zero or as the result of an earlier batch.
      for (const placed &p : out)
         memset(w + p.out_at, 0xee, 4 * SETS * p.out_words);
      return out;
   }

   void draw(stage_kind stage, VkPipeline p)
   {
      const VkCommandBuffer cb = begin();
      const VkPipelineBindPoint point = stage == COMP ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
      if (stage == COMP) {
         dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, point, p);
         dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, point, layout, 0, 1, &set, 0, nullptr);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      } else {
         VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
         bi.renderPass = pass;
         bi.framebuffer = framebuffer;
         bi.renderArea = {{0, 0}, {1, 1}};
         dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
         dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, point, p);
         dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, point, layout, 0, 1, &set, 0, nullptr);
         // Three vertices make the triangle that covers the pixel. Elsewhere one vertex is one
         // point or one patch.
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, stage == FRAG ? 3 : 1, 1, 0, 0);
         dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      }
      // Makes the shader's writes visible to the host reads in check(). It is recorded after the
      // render pass has ended, and the ALL_COMMANDS source covers whichever stage did the writing.
      VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                            VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                                                            nullptr);
      run(cb);
   }

   void check(stage_kind stage, const std::vector<placed> &rows)
   {
      const uint32_t *w = (const uint32_t *)host(data);
      for (const placed &p : rows) {
         std::vector<uint32_t> want(p.out_words + 2);
         // After three failing sets a row stops being checked, so one broken instruction does not
         // flood the log.
         int reported = 0;
         for (uint32_t k = 0; k < SETS && reported < 3; k++) {
            const uint32_t *in = w + p.in_at + k * p.in_words;
            const uint32_t *got = w + p.out_at + k * p.out_words;
            // Clears the results of the previous set, so a word the model does not write is
            // expected to be 0.
            std::fill(want.begin(), want.end(), 0);
            // The model works on the operand words as they stand in the buffer the shader read,
            // not on a separate copy that could drift from it.
            p.r->host(in, want.data());
            uint32_t at = 0;
            for (base b : result_kinds(*p.r)) {
               const bool wide = bits_of(b) == 64;
               const uint64_t g = wide ? got[at] | (uint64_t)got[at + 1] << 32 : got[at];
               const uint64_t x = wide ? want[at] | (uint64_t)want[at + 1] << 32 : want[at];
               // For a 64-bit result the low word alone decides: if it equals 0x1a11a11a, the low
               // half of ANY_VALUE, the component is not checked. Narrower results use the same
               // word, so a model must not return it for a value it wants compared.
               const bool open = wide ? x == (ANY_VALUE & 0xffffffffu) * 0x100000001ull ||
                                           want[at] == (uint32_t)ANY_VALUE
                                      : want[at] == (uint32_t)ANY_VALUE;
               if (!open && !close_enough(*p.r, b, g, x)) {
                  std::ostringstream ops;
                  for (uint32_t i = 0; i < p.in_words; i++)
                     ops << (i ? " " : "") << "0x" << std::hex << in[i];
                  ADD_FAILURE() << p.r->name << " in the " << stage_names[stage] << " stage, operand words " << ops.str()
                                << ": result word " << at << " is 0x" << std::hex << g << ", the host says 0x" << x;
                  reported++;
                  // Reports the first wrong word of a set and goes on to the next set.
                  break;
               }
               at += wide ? 2 : 1;
            }
         }
      }
   }

   // Creates, runs and checks one batch; a batch the driver refuses is tried row by row.
   void run_batch(stage_kind stage, const std::vector<const row *> &rows, uint32_t needs)
   {
      // Placing comes first, because the shader text has the word positions built into it as
      // constants.
      const std::vector<placed> placed_rows = place(rows);
      VkPipeline p = VK_NULL_HANDLE;
      std::vector<VkShaderModule> modules;
      std::string why;
      // Cleared so that a failure below reports just the messages of this attempt.
      arithmetic_messages().clear();
      const VkResult r = create(stage, placed_rows, needs, &p, &modules, &why);
      if (r == VK_SUCCESS) {
         draw(stage, p);
         // The pipeline can go before the check, which needs nothing but the buffer's contents and
         // the layout.
         destroy(p, modules);
         check(stage, placed_rows);
         return;
      }
      destroy(p, modules);
      if (rows.size() > 1) {
         // Each row is placed and built afresh with its own needs, not those of the batch, so a
         // capability wanted by a neighbour cannot make it fail. The recursion goes one level
         // deep, as a batch of one row ends in the report below.
         for (const row *one : rows)
            run_batch(stage, {one}, one->needs);
         return;
      }
      ADD_FAILURE() << rows[0]->name << " in the " << stage_names[stage] << " stage: pipeline creation gives " << r
                    << "\n" << why << messages();
   }

   void run_stage(stage_kind stage)
   {
      // Batches hold pointers to the table's rows and collect their combined needs, which must be
      // reset along with the batch; otherwise later modules would declare capabilities their rows
      // do not use.
      std::vector<const row *> batch;
      uint32_t needs = 0;
      for (const row &r : instruction_rows()) {
         // A row runs only if the device meets all its needs; one that wants two features is left
         // out when either is missing.
         if ((r.needs & offered) != r.needs)
            continue;
         if (getenv("ITABLE_ROW") && !strstr(r.name, getenv("ITABLE_ROW")))
            continue;
         batch.push_back(&r);
         needs |= r.needs;
         if (batch.size() == BATCH_ROWS) {
            run_batch(stage, batch, needs);
            batch.clear();
            needs = 0;
         }
      }
      // The rows left over after the last full batch.
      if (!batch.empty())
         run_batch(stage, batch, needs);
   }
};

// Has no feature check, as storing to buffers from compute shaders is not an optional feature in
// Vulkan.
TEST_F(InstructionTable, Compute) { run_stage(COMP); }

TEST_F(InstructionTable, Fragment)
{
   // `want` holds the device's own answer for this feature, copied in device_features(). Without
   // it the fragment shader could not store its results.
   if (!want.features.fragmentStoresAndAtomics)
      GTEST_SKIP() << "the device has no fragment-stage stores";
   run_stage(FRAG);
}

TEST_F(InstructionTable, Vertex)
{
   // This one feature governs buffer stores in the vertex, tessellation and geometry stages, so
   // the three tests that follow check it too.
   if (!want.features.vertexPipelineStoresAndAtomics)
      GTEST_SKIP() << "the device has no vertex-pipeline stores";
   run_stage(VERT);
}

TEST_F(InstructionTable, Geometry)
{
   if (!want.features.vertexPipelineStoresAndAtomics || !want.features.geometryShader)
      GTEST_SKIP() << "the device has no geometry shaders or no vertex-pipeline stores";
   run_stage(GEOM);
}

TEST_F(InstructionTable, TessellationControl)
{
   if (!want.features.vertexPipelineStoresAndAtomics || !want.features.tessellationShader)
      GTEST_SKIP() << "the device has no tessellation or no vertex-pipeline stores";
   run_stage(TESC);
}

TEST_F(InstructionTable, TessellationEvaluation)
{
   if (!want.features.vertexPipelineStoresAndAtomics || !want.features.tessellationShader)
      GTEST_SKIP() << "the device has no tessellation or no vertex-pipeline stores";
   run_stage(TESE);
}

} // namespace
