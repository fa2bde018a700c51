// The decoders that follow a command's pointers into state memory: interface descriptors,
// binding tables and surface states, samplers, dynamic state, constant, vertex and index
// buffers, and the unit state tables of early generations. Every read stays inside the buffer
// the lookup returned; a struct that does not fit in it is reported as cut.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "korva/decode/korva_decode_internal.h"

namespace {

// State memory at an address, read as dwords: an address that is not dword-aligned names no
// state the hardware could read, so nothing is available there (and no misaligned read happens).
korva_decode_bo lookup(korva_decode_ctx *ctx, uint64_t addr)
{
   // The empty result has a null map, so callers handle a misaligned address in the same branch as
   // one that is not found.
   if (addr & 3)
      return korva_decode_bo{};
   return korva_decode_get_bo(ctx, true, addr);
}

const uint32_t *dwords(const korva_decode_bo &bo)
{
   return static_cast<const uint32_t *>(bo.map);
}

const uint32_t *end_of(const korva_decode_bo &bo)
{
   // The division rounds down, so a buffer of 10 bytes ends after 2 dwords and its trailing bytes
   // are never read as part of a third.
   return dwords(bo) + bo.size / 4;
}

// The result is in bytes, while dw_length counts dwords. A null group gives 0, so code that
// divides by this or steps by it has to rule out 0 first.
uint32_t struct_size(const korva_group *g)
{
   return g ? 4 * g->dw_length : 0;
}

bool color(const korva_decode_ctx *ctx)
{
   return ctx->flags & KORVA_DECODE_COLOR;
}

// Prints one struct instance when the buffer holds all of it.
bool print_struct(korva_decode_ctx *ctx, korva_group *g, uint64_t addr, const void *map, uint32_t avail)
{
   // The caller must pass in avail the bytes left from map onward, not the size of the whole
   // buffer. A struct that ends exactly at the end of the buffer is still printed.
   if (struct_size(g) > avail) {
      fprintf(ctx->fp, "  cut: %s needs %u bytes, %u left in the buffer\n", korva_group_name(g),
              struct_size(g), avail);
      // The false result lets a caller walking an array stop at the first instance that doesn't
      // fit.
      return false;
   }
   const uint32_t *p = static_cast<const uint32_t *>(map);
   korva_print_group_bounded(ctx->fp, g, addr, p, p + avail / 4, 0, color(ctx), "    ", "");
   return true;
}

// Reads the number back from the field's printed text instead of its raw bits. Base 16 accepts an
// optional 0x prefix, parsing stops at the first character that is no digit, and text without a
// number gives 0.
uint64_t text_hex(const korva_field_iter &it)
{
   return strtoull(it.value, nullptr, 16);
}

// Parses the leading decimal digits only, so a value printed as a number followed by a description
// still gives the number.
uint64_t text_dec(const korva_field_iter &it)
{
   return strtoull(it.value, nullptr, 10);
}

// The dword at index i of the command, when the command holds it.
bool command_dword(const korva_decode_ctx *ctx, const uint32_t *p, int i, uint32_t *v)
{
   // The limit applies only when cmd_end is set. On failure *v is left untouched, so callers must
   // test the result before using it.
   if (ctx->cmd_end && p + i >= ctx->cmd_end)
      return false;
   *v = p[i];
   return true;
}

// Finds the state offset by field name, so one routine serves commands whose layouts differ. If no
// field matches, the offset stays 0 and the state at the dynamic base is dumped.
void dynamic_state_pointer(korva_decode_ctx *ctx, const char *struct_name, const uint32_t *p, int count)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint32_t offset = 0;
   while (korva_field_iter_next(&it)) {
      const size_t len = strlen(it.name);
      // The name must end or begin with "Pointer". "Color Calc State Pointer" and "Pointer to
      // BLEND_STATE" match, while "Color Calc State Pointer Valid" does not, so a valid bit is not
      // taken for the offset.
      if ((len >= 7 && strcmp(it.name + len - 7, "Pointer") == 0) || strncmp(it.name, "Pointer", 7) == 0) {
         offset = (uint32_t)it.raw_value;
         // The first match wins; a later pointer field in the same command is not looked at.
         break;
      }
   }
   korva_decode_dump_dynamic_state(ctx, struct_name, offset, count);
}

// 3DSTATE_CC_STATE_POINTERS and 3DSTATE_VIEWPORT_STATE_POINTERS of generation 6: each pointer
// is dumped when its change flag was seen set before it.
void flagged_pointers(korva_decode_ctx *ctx, const uint32_t *p, const char *const flags[3],
                      const char *const pointers[3], const char *const structs[3])
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   // Flags start as false, so a pointer met before its flag in iteration order is not dumped.
   bool set[3] = {false, false, false};
   while (korva_field_iter_next(&it)) {
      for (int i = 0; i < 3; i++) {
         if (strcmp(it.name, flags[i]) == 0)
            set[i] = it.raw_value != 0;
         else if (strcmp(it.name, pointers[i]) == 0 && set[i])
            korva_decode_dump_dynamic_state(ctx, structs[i], (uint32_t)it.raw_value, 1);
      }
   }
}

// The read length counts units of 32 bytes, so a value of 2 asks for 64 bytes. The buffer's real
// size goes along with it to the dump, as the request may be larger than what was found.
void dump_buffer_constants(korva_decode_ctx *ctx, int index, uint64_t addr, uint32_t read_length)
{
   korva_decode_bo bo = lookup(ctx, addr);
   if (!bo.map) {
      fprintf(ctx->fp, "constant buffer %d unavailable\n", index);
      return;
   }
   fprintf(ctx->fp, "constant buffer %d, size %u\n", index, 32 * read_length);
   korva_decode_dump_data(ctx, bo.size, bo.map, 32 * read_length, 0, -1);
}

} // namespace

void korva_decode_compute_walker(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   // The end pointer is saved first because the iterator is initialised again inside the loop.
   const uint32_t *end = it.p_end;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "body") == 0 && it.struct_desc) {
         // The address of the body is worked out from the old iterator position and the old p,
         // both of which are replaced below.
         const uint32_t *body = p + it.start_bit / 32;
         // The same iterator now walks the body, so fields of the outer command after it are not
         // visited.
         korva_field_iter_init(&it, it.struct_desc, body, 0, false);
         if (end)
            korva_field_iter_limit(&it, end);
         // Bit positions now count from the start of the body, so p must move with them; otherwise
         // the interface descriptor below would be looked up at the wrong dword.
         p = body;
      } else if (strcmp(it.name, "Interface Descriptor") == 0 && it.struct_desc) {
         korva_decode_interface_descriptor(ctx, it.struct_desc, p + it.start_bit / 32, end);
      }
   }
}

void korva_decode_interface_descriptor(korva_decode_ctx *ctx, korva_group *desc, const uint32_t *p,
                                       const uint32_t *end)
{
   // One pass gathers the values and the output follows after it, so the result does not depend on
   // the order of the fields in the descriptor.
   korva_field_iter it;
   korva_field_iter_init(&it, desc, p, 0, false);
   if (end)
      korva_field_iter_limit(&it, end);
   uint64_t ksp = 0, sampler_offset = 0, sampler_count = 0, bt_offset = 0, bt_count = 0;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Kernel Start Pointer") == 0)
         ksp = text_hex(it);
      else if (strcmp(it.name, "Sampler State Pointer") == 0)
         sampler_offset = text_hex(it);
      else if (strcmp(it.name, "Sampler Count") == 0)
         sampler_count = text_dec(it);
      else if (strcmp(it.name, "Binding Table Pointer") == 0)
         bt_offset = text_hex(it);
      else if (strcmp(it.name, "Binding Table Entry Count") == 0)
         bt_count = text_dec(it);
   }
   // The disassembler is an optional callback, and it receives the low 32 bits of the kernel
   // pointer.
   if (ctx->disassemble) {
      ctx->disassemble(ctx, (uint32_t)ksp, "CS", "compute shader");
      fprintf(ctx->fp, "\n");
   }
   if (sampler_count > 0) {
      korva_group *sampler = korva_spec_find_struct(ctx->spec, "SAMPLER_STATE");
      korva_decode_bo bo = lookup(ctx, ctx->dynamic_base + sampler_offset);
      // The order of these tests matters: struct_size gives 0 for a missing struct, which would
      // let any count pass the size test further down.
      if (!sampler) {
         fprintf(ctx->fp, "did not find SAMPLER_STATE info\n");
      } else if (!bo.map) {
         fprintf(ctx->fp, "  samplers unavailable\n");
      } else if (sampler_offset % 32) {
         fprintf(ctx->fp, "  invalid sampler state pointer\n");
      } else if (sampler_count * struct_size(sampler) > bo.size) {
         // An exact fit is fine: only samplers that run past the buffer are refused.
         fprintf(ctx->fp, "  sampler state ends after bo ends\n");
      } else {
         for (uint64_t i = 0; i < sampler_count; i++) {
            // The index line is printed for each sampler, but the fields only with
            // KORVA_DECODE_SAMPLERS set.
            fprintf(ctx->fp, "sampler state %d\n", (int)i);
            if (ctx->flags & KORVA_DECODE_SAMPLERS) {
               const uint32_t at = (uint32_t)i * struct_size(sampler);
               // Address, pointer and remaining size advance together. With a 16-byte sampler, i =
               // 2 gives at = 32, which is 8 dwords into the map.
               print_struct(ctx, sampler, bo.addr + at, dwords(bo) + at / 4, bo.size - at);
            }
         }
      }
   }
   // The clamp keeps a large count from turning negative in the cast to int, which the callee
   // would take as an unknown count.
   if (bt_count != 0)
      korva_decode_dump_binding_table(ctx, (uint32_t)bt_offset, (int)std::min<uint64_t>(bt_count, 0x7fffffff));
}

void korva_decode_media_curbe_load(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t start = 0, length = 0;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "CURBE Data Start Address") == 0)
         start = it.raw_value;
      else if (strcmp(it.name, "CURBE Total Data Length") == 0)
         length = it.raw_value;
   }
   // With nothing to load, the start address is not looked up at all.
   if (length == 0)
      return;
   korva_decode_bo bo = lookup(ctx, ctx->dynamic_base + start);
   if (!bo.map)
      return;
   korva_decode_dump_data(ctx, bo.size, bo.map, (uint32_t)length, 0, -1);
}

void korva_decode_interface_descriptor_load(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_group *idd = korva_spec_find_struct(ctx->spec, "INTERFACE_DESCRIPTOR_DATA");
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   // A zero-sized descriptor is refused here because its size is the divisor of the count below.
   if (!it.group || !idd || struct_size(idd) == 0)
      return;
   uint64_t start = 0, total = 0;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Interface Descriptor Data Start Address") == 0)
         start = text_hex(it);
      else if (strcmp(it.name, "Interface Descriptor Total Length") == 0)
         total = it.raw_value;
   }
   // The total length is in bytes and the division drops a partial descriptor at the end: 100
   // bytes with a 32-byte struct gives 3.
   const uint64_t count = total / struct_size(idd);
   korva_decode_bo bo = lookup(ctx, ctx->dynamic_base + start);
   if (!bo.map) {
      fprintf(ctx->fp, "  interface descriptors unavailable\n");
      return;
   }
   uint64_t addr = bo.addr;
   uint32_t at = 0;
   for (uint64_t i = 0; i < count; i++) {
      // The whole descriptor must fit before any of it is read. The message names the full range
      // that is left out, and the loop ends because later descriptors lie further on.
      if (at + struct_size(idd) > bo.size) {
         fprintf(ctx->fp, "  cut: descriptors %d to %d lie past the end of the buffer\n", (int)i, (int)count - 1);
         break;
      }
      fprintf(ctx->fp, "descriptor %d: %08x\n", (int)i, (uint32_t)start);
      const uint32_t *d = dwords(bo) + at / 4;
      korva_print_group_bounded(ctx->fp, idd, addr, d, end_of(bo), 0, color(ctx), "    ", "");
      // The same dwords are walked a second time, now to follow the descriptor's kernel, sampler
      // and binding table pointers.
      korva_decode_interface_descriptor(ctx, idd, d, end_of(bo));
      addr += struct_size(idd);
      at += struct_size(idd);
   }
}

// Checks the table's offset first, then looks up the table, then each surface state it names. A
// bad entry is marked in the output and the walk goes on, so one stale pointer does not hide the
// rest.
void korva_decode_dump_binding_table(korva_decode_ctx *ctx, uint32_t offset, int count)
{
   korva_group *rss = korva_spec_find_struct(ctx->spec, "RENDER_SURFACE_STATE");
   if (!rss) {
      fprintf(ctx->fp, "did not find RENDER_SURFACE_STATE info\n");
      return;
   }
   uint32_t limit = 0x10000, align = 32;
   // The offset is widened to 64 bits before the scaling below, which could overflow 32 bits.
   uint64_t off = offset;
   if (ctx->devinfo.verx10 > 124) {
      limit = 0x200000;
   } else if (ctx->use_256B_binding_tables) {
      // In this mode the offset is stored divided by 8. A value of 0x40 becomes 0x200, which
      // passes the 256-byte alignment test; 0x10 becomes 0x80 and is refused.
      off *= 8;
      limit = 0x80000;
      align = 256;
   }
   // Only the table itself can come from the pool. The surface states its entries point at are
   // resolved from surface_base below.
   const uint64_t base = ctx->bt_pool_base ? ctx->bt_pool_base : ctx->surface_base;
   // For an unknown count, 32 entries are assumed unless the callback reports a size. Entries are
   // 4 bytes each, so a reported size of 64 gives 16.
   if (count < 0) {
      count = 32;
      if (ctx->get_state_size) {
         const unsigned size = ctx->get_state_size(ctx->user_data, base + off, base);
         if (size)
            count = (int)(size / 4);
      }
   }
   // Both limits apply to the scaled offset, before the base is added.
   if (off % align || off >= limit) {
      fprintf(ctx->fp, "  invalid binding table pointer\n");
      return;
   }
   korva_decode_bo bo = lookup(ctx, base + off);
   if (!bo.map) {
      fprintf(ctx->fp, "  binding table unavailable\n");
      return;
   }
   const uint32_t *entries = dwords(bo);
   // The loop ends at the count or at the last entry wholly inside the buffer, whichever comes
   // first. This makes a guessed count of 32 harmless for a short table.
   for (int i = 0; i < count && (uint64_t)(i + 1) * 4 <= bo.size; i++) {
      const uint32_t entry = entries[i];
      // An entry that is no multiple of 32 skips the lookup and is reported like one whose surface
      // state is unavailable or too short.
      korva_decode_bo ss = entry % 32 == 0 ? lookup(ctx, ctx->surface_base + entry) : korva_decode_bo{};
      if (!ss.map || ss.size < struct_size(rss)) {
         fprintf(ctx->fp, "pointer %u: 0x%08x <not valid>\n", i, entry);
         continue;
      }
      fprintf(ctx->fp, "pointer %u: 0x%08x\n", i, entry);
      if (ctx->flags & KORVA_DECODE_SURFACES)
         print_struct(ctx, rss, ss.addr, ss.map, ss.size);
   }
}

// The command carries no entry count, so -1 leaves it to be worked out from the state size.
void korva_decode_binding_table_pointers_stage(korva_decode_ctx *ctx, const uint32_t *p)
{
   uint32_t v;
   if (command_dword(ctx, p, 1, &v))
      korva_decode_dump_binding_table(ctx, v, -1);
}

void korva_decode_binding_table_pointers_all(korva_decode_ctx *ctx, const uint32_t *p)
{
   static const char *const late[] = {"VS Binding Table:\n", "GS Binding Table:\n", "PS Binding Table:\n"};
   static const char *const early[] = {"VS Binding Table:\n", "GS Binding Table:\n", "CLIP Binding Table:\n",
                                       "SF Binding Table:\n", "PS Binding Table:\n"};
   // The version decides how many pointers the command holds: three after version 5, and five up
   // to it, with clip and SF placed between GS and PS. Using the wrong list would print tables
   // under the wrong heading.
   const bool is_late = ctx->devinfo.ver > 5;
   const char *const *names = is_late ? late : early;
   const int n = is_late ? 3 : 5;
   for (int i = 0; i < n; i++) {
      uint32_t v;
      // Tested before the heading is printed, so a short command leaves no heading without a
      // table.
      if (!command_dword(ctx, p, 1 + i, &v))
         break;
      fprintf(ctx->fp, "%s", names[i]);
      korva_decode_dump_binding_table(ctx, v, -1);
   }
}

// Prints a single sampler, number 0, since neither the offset nor the pointer commands that call
// this give a count.
void korva_decode_dump_samplers(korva_decode_ctx *ctx, uint32_t offset)
{
   korva_group *sampler = korva_spec_find_struct(ctx->spec, "SAMPLER_STATE");
   korva_decode_bo bo = lookup(ctx, ctx->dynamic_base + offset);
   if (!sampler) {
      fprintf(ctx->fp, "did not find SAMPLER_STATE info\n");
   } else if (!bo.map) {
      fprintf(ctx->fp, "  samplers unavailable\n");
   } else if (offset % 32) {
      fprintf(ctx->fp, "  invalid sampler state pointer\n");
   } else if (struct_size(sampler) > bo.size) {
      fprintf(ctx->fp, "  sampler state ends after bo ends\n");
   } else {
      fprintf(ctx->fp, "sampler state %d\n", 0);
      if (ctx->flags & KORVA_DECODE_SAMPLERS)
         print_struct(ctx, sampler, bo.addr, bo.map, bo.size);
   }
}

void korva_decode_sampler_pointers_stage(korva_decode_ctx *ctx, const uint32_t *p)
{
   uint32_t v;
   if (command_dword(ctx, p, 1, &v))
      korva_decode_dump_samplers(ctx, v);
}

void korva_decode_sampler_pointers_all(korva_decode_ctx *ctx, const uint32_t *p)
{
   // The pointers sit in dwords 1 to 3, and those past the end of the command are skipped.
   for (int i = 1; i <= 3; i++) {
      uint32_t v;
      if (command_dword(ctx, p, i, &v))
         korva_decode_dump_samplers(ctx, v);
   }
}

// Looks the struct up by name, finds the state at the dynamic base plus offset, and prints
// consecutive instances until the count is reached or one no longer fits.
void korva_decode_dump_dynamic_state(korva_decode_ctx *ctx, const char *struct_name, uint32_t offset, int count)
{
   korva_group *g = korva_spec_find_struct(ctx->spec, struct_name);
   if (!g) {
      fprintf(ctx->fp, "did not find %s info\n", struct_name);
      return;
   }
   korva_decode_bo bo = lookup(ctx, ctx->dynamic_base + offset);
   if (!bo.map) {
      fprintf(ctx->fp, "  dynamic %s state unavailable\n", struct_name);
      return;
   }
   uint64_t addr = bo.addr;
   uint32_t at = 0;
   std::string name = struct_name;
   // Blend state is a header followed by an array of a different struct. The header is printed
   // here, then addr, at and g move on so that the common loop below prints the entries.
   if (name == "BLEND_STATE") {
      fprintf(ctx->fp, "%s\n", name.c_str());
      if (!print_struct(ctx, g, addr, bo.map, bo.size))
         return;
      addr += struct_size(g);
      at += struct_size(g);
      name = "BLEND_STATE_ENTRY";
      g = korva_spec_find_struct(ctx->spec, "BLEND_STATE_ENTRY");
      if (!g) {
         fprintf(ctx->fp, "did not find BLEND_STATE_ENTRY info\n");
         return;
      }
   }
   // A zero-sized struct would divide by zero below, and in the loop it would print the same
   // address over and over.
   if (struct_size(g) == 0)
      return;
   if (ctx->get_state_size) {
      const unsigned size = ctx->get_state_size(ctx->user_data, ctx->dynamic_base + offset, ctx->dynamic_base);
      if (size) {
         // A known size too small for one instance prints nothing, not even the caller's count.
         if (size < struct_size(g))
            return;
         // The reported size overrides the caller's count: 64 bytes of a 16-byte struct gives 4
         // instances.
         count = (int)(size / struct_size(g));
      }
   }
   for (int i = 0; i < count; i++) {
      fprintf(ctx->fp, "%s %d\n", name.c_str(), i);
      // The offset at never passes bo.size, since it grows only after an instance was found to
      // fit, so the unsigned subtraction cannot wrap.
      if (!print_struct(ctx, g, addr, dwords(bo) + at / 4, bo.size - at))
         return;
      addr += struct_size(g);
      at += struct_size(g);
   }
}

void korva_decode_cps_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "CPS_STATE", p, 1);
}

void korva_decode_slice_table_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "SLICE_HASH_TABLE", p, 1);
}

void korva_decode_scissor_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "SCISSOR_RECT", p, 1);
}

void korva_decode_depth_stencil_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "DEPTH_STENCIL_STATE", p, 1);
}

// The 8 is the number of entries printed after the blend header when no state size is known. Fewer
// appear if the buffer ends sooner.
void korva_decode_blend_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "BLEND_STATE", p, 8);
}

// Up to 4 viewports are tried when no state size is known.
void korva_decode_sf_clip_viewport_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "SF_CLIP_VIEWPORT", p, 4);
}

void korva_decode_cc_viewport_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   dynamic_state_pointer(ctx, "CC_VIEWPORT", p, 4);
}

void korva_decode_cc_state_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   // Version 6 packs three pointers into one command, each with its own flag, while the other
   // versions go through the single-pointer path.
   if (ctx->devinfo.ver == 6) {
      static const char *const flags[3] = {"DEPTH_STENCIL_STATE Change", "BLEND_STATE Change",
                                           "Color Calc State Pointer Valid"};
      static const char *const pointers[3] = {"Pointer to DEPTH_STENCIL_STATE", "Pointer to BLEND_STATE",
                                              "Color Calc State Pointer"};
      static const char *const structs[3] = {"DEPTH_STENCIL_STATE", "BLEND_STATE", "COLOR_CALC_STATE"};
      flagged_pointers(ctx, p, flags, pointers, structs);
      return;
   }
   dynamic_state_pointer(ctx, "COLOR_CALC_STATE", p, 1);
}

// The flag and pointer strings must match the field names in the spec exactly, as they are
// compared with strcmp. A name that differs is silently passed over.
void korva_decode_viewport_pointers_gfx6(korva_decode_ctx *ctx, const uint32_t *p)
{
   static const char *const flags[3] = {"CLIP Viewport State Change", "SF Viewport State Change",
                                        "CC Viewport State Change"};
   static const char *const pointers[3] = {"Pointer to CLIP_VIEWPORT", "Pointer to SF_VIEWPORT",
                                           "Pointer to CC_VIEWPORT"};
   static const char *const structs[3] = {"CLIP_VIEWPORT", "SF_VIEWPORT", "CC_VIEWPORT"};
   flagged_pointers(ctx, p, flags, pointers, structs);
}

// Walks the command for embedded VERTEX_BUFFER_STATE structs and runs a second iterator over each.
// The values collect in variables declared outside both loops until a field that gives the size
// arrives.
void korva_decode_vertex_buffers(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_group *vbs = korva_spec_find_struct(ctx->spec, "VERTEX_BUFFER_STATE");
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!vbs || !it.group)
      return;
   int index = -1, pitch = -1;
   uint64_t address = 0;
   korva_decode_bo bo = {};
   uint32_t size = 0;
   bool ready = false;
   while (korva_field_iter_next(&it)) {
      if (it.struct_desc != vbs)
         continue;
      korva_field_iter vb;
      // The struct may start inside a dword, so its position is split into a dword offset and a
      // remaining bit offset: bit 32 gives dword 1, bit 0.
      korva_field_iter_init(&vb, vbs, p + it.start_bit / 32, it.start_bit % 32, false);
      korva_field_iter_limit(&vb, it.p_end);
      while (korva_field_iter_next(&vb)) {
         if (strcmp(vb.name, "Vertex Buffer Index") == 0) {
            index = (int)vb.raw_value;
         } else if (strcmp(vb.name, "Buffer Pitch") == 0) {
            pitch = (int)vb.raw_value;
         } else if (strcmp(vb.name, "Buffer Starting Address") == 0) {
            address = vb.raw_value;
            bo = lookup(ctx, address);
         } else if (strcmp(vb.name, "Buffer Size") == 0) {
            size = (uint32_t)vb.raw_value;
            ready = true;
         } else if (strcmp(vb.name, "End Address") == 0) {
            // The end address is inclusive, hence the added 1: 0x1000 to 0x10ff is 256 bytes. This
            // relies on the starting address having been met earlier. An unresolved buffer or an
            // end below the start gives 0.
            size = bo.map && vb.raw_value >= address ? (uint32_t)(vb.raw_value - address + 1) : 0;
            ready = true;
         }
         // Nothing is printed until a size or an end address has been seen, so index and pitch
         // have to come before it to show up.
         if (!ready)
            continue;
         fprintf(ctx->fp, "vertex buffer %d, size %d\n", index, (int)size);
         if (!bo.map) {
            fprintf(ctx->fp, "  buffer contents unavailable\n");
            continue;
         }
         if (size == 0)
            continue;
         if (ctx->flags & KORVA_DECODE_VB_DATA)
            korva_decode_dump_data(ctx, bo.size, bo.map, size, pitch, ctx->max_vbo_decoded_lines);
         // The mapping, size, index and pitch are cleared after a dump so that the next buffer
         // does not inherit them.
         bo = {};
         size = 0;
         index = pitch = -1;
         ready = false;
      }
   }
}

void korva_decode_index_buffer(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t format = 0, size = 0;
   korva_decode_bo bo = {};
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Index Format") == 0)
         format = it.raw_value;
      else if (strcmp(it.name, "Buffer Starting Address") == 0)
         bo = lookup(ctx, it.raw_value);
      else if (strcmp(it.name, "Buffer Size") == 0)
         size = it.raw_value;
   }
   if (!bo.map) {
      fprintf(ctx->fp, "  buffer contents unavailable\n");
      return;
   }
   // The read is bounded by the smaller of the size in the command and the size of the buffer
   // found.
   const uint32_t n = (uint32_t)std::min<uint64_t>(bo.size, size);
   const uint8_t *data = static_cast<const uint8_t *>(bo.map);
   if (format <= 2) {
      const uint32_t width = format == 0 ? 1 : format == 1 ? 2 : 4;
      // Only whole indices count: 7 bytes with format 1, which is 2 bytes wide, give 3 indices.
      const uint32_t count = n / width;
      for (uint32_t i = 0; i < count && i < 10; i++) {
         uint32_t v = 0;
         // The copy avoids a misaligned read. Zeroing v first matters because a 1 or 2 byte index
         // fills only part of it.
         memcpy(&v, data + i * width, width);
         fprintf(ctx->fp, "%3d ", (int)v);
      }
      // At most ten indices are printed, and the dots show that more follow. A format above 2 has
      // no known width here and prints the dots alone.
      if (count > 10)
         fprintf(ctx->fp, "...");
   } else {
      fprintf(ctx->fp, "...");
   }
   fprintf(ctx->fp, "\n");
}

void korva_decode_constant_buffer(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t length = 0, valid = 0, address = 0;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Buffer Length") == 0)
         length = it.raw_value;
      else if (strcmp(it.name, "Valid") == 0)
         valid = it.raw_value;
      else if (strcmp(it.name, "Buffer Starting Address") == 0)
         address = it.raw_value;
   }
   // An invalid buffer is skipped without output, whatever its address and length fields hold.
   if (!valid)
      return;
   korva_decode_bo bo = lookup(ctx, address);
   if (!bo.map) {
      fprintf(ctx->fp, "constant buffer unavailable\n");
      return;
   }
   // The length field holds one less than the number of 64-byte blocks, so 0 means 64 bytes and 3
   // means 256.
   const uint32_t size = (uint32_t)((length + 1) * 64);
   fprintf(ctx->fp, "constant buffer size %u\n", size);
   korva_decode_dump_data(ctx, bo.size, bo.map, size, 0, -1);
}

// Addresses and lengths are separate fields of the body, so both are collected by index first and
// paired only after the walk.
void korva_decode_constant_stage(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_group *body = korva_spec_find_struct(ctx->spec, "3DSTATE_CONSTANT_BODY");
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!body || !it.group)
      return;
   uint32_t read_length[4] = {0, 0, 0, 0};
   uint64_t buffer[4] = {0, 0, 0, 0};
   while (korva_field_iter_next(&it)) {
      if (it.struct_desc != body)
         continue;
      korva_field_iter b;
      korva_field_iter_init(&b, body, p + it.start_bit / 32, it.start_bit % 32, false);
      korva_field_iter_limit(&b, it.p_end);
      while (korva_field_iter_next(&b)) {
         int i;
         char tail;
         // The %c catches text after the closing bracket: "Read Length[2]" converts one item and
         // is accepted, while a longer name converts two and is refused. The range test keeps the
         // index inside the arrays.
         if (sscanf(b.name, "Read Length[%d]%c", &i, &tail) == 1 && i >= 0 && i < 4)
            read_length[i] = (uint32_t)b.raw_value;
         else if (sscanf(b.name, "Buffer[%d]%c", &i, &tail) == 1 && i >= 0 && i < 4)
            buffer[i] = b.raw_value;
      }
   }
   for (int i = 0; i < 4; i++) {
      // A read length of 0 marks an unused slot, so its address is never looked up.
      if (read_length[i])
         dump_buffer_constants(ctx, i, buffer[i], read_length[i]);
   }
}

void korva_decode_constant_all(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_group *data = korva_spec_find_struct(ctx->spec, "3DSTATE_CONSTANT_ALL_DATA");
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!data || !it.group)
      return;
   uint64_t address[4] = {0, 0, 0, 0};
   uint32_t length[4] = {0, 0, 0, 0};
   int n = 0;
   // At most 4 structs are taken, which is what the arrays can hold.
   while (korva_field_iter_next(&it) && n < 4) {
      if (it.struct_desc != data)
         continue;
      korva_field_iter d;
      korva_field_iter_init(&d, data, p + it.start_bit / 32, it.start_bit % 32, false);
      korva_field_iter_limit(&d, it.p_end);
      while (korva_field_iter_next(&d)) {
         if (strcmp(d.name, "Pointer To Constant Buffer") == 0)
            address[n] = d.raw_value;
         else if (strcmp(d.name, "Constant Buffer Read Length") == 0)
            length[n] = (uint32_t)d.raw_value;
      }
      // The slot number advances for an empty entry too, so the printed index stays the position
      // in the command.
      n++;
   }
   for (int i = 0; i < n; i++) {
      korva_decode_bo bo = lookup(ctx, address[i]);
      // Unused and unresolved slots are passed over without a message, unlike in the per-stage
      // command.
      if (!length[i] || !bo.map)
         continue;
      fprintf(ctx->fp, "constant buffer %d, size %u\n", i, 32 * length[i]);
      korva_decode_dump_data(ctx, bo.size, bo.map, 32 * length[i], 0, -1);
   }
}

// Goes through the unit states in table order. For each it prints the state, then the kernel it
// names, then the viewport it points to, and a failure at one unit moves on to the next.
void korva_decode_pipelined_pointers(korva_decode_ctx *ctx, const uint32_t *p)
{
   // Here dword is the pointer's position in the command, while vp_dword is a position inside the
   // unit state. A null short_name means no single-kernel decoder is run, and a null vp means
   // there is no viewport to follow.
   struct unit {
      const char *heading, *state, *missing, *unavailable;
      int dword;
      bool optional;
      const char *short_name, *name;
      const char *vp, *vp_missing, *vp_unavailable;
      int vp_dword;
   };
   static const unit units[] = {
      {"VS State Table:\n", "VS_STATE", "did not find VS_STATE info\n", " vs state unavailable\n", 1, false, "VS", "vertex shader", nullptr, nullptr, nullptr, 0},
      {"GS State Table:\n", "GS_STATE", "did not find GS_STATE info\n", " gs state unavailable\n", 2, true, "GS", "geometry shader", nullptr, nullptr, nullptr, 0},
      {"Clip State Table:\n", "CLIP_STATE", "did not find CLIP_STATE info\n", " clip state unavailable\n", 3, false, "CL", "clip shader", "CLIP_VIEWPORT", "did not find CLIP_VIEWPORT info\n", " clip vp state unavailable\n", 6},
      {"SF State Table:\n", "SF_STATE", "did not find SF_STATE info\n", " sf state unavailable\n", 4, false, "SF", "strips and fans shader", "SF_VIEWPORT", "did not find SF_VIEWPORT info\n", " sf vp state unavailable\n", 5},
      {"WM State Table:\n", "WM_STATE", "did not find WM_STATE info\n", " wm state unavailable\n", 5, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
      {"CC State Table:\n", "COLOR_CALC_STATE", "did not find COLOR_CALC_STATE info\n", " cc state unavailable\n", 6, false, nullptr, nullptr, "CC_VIEWPORT", "did not find CC_VIEWPORT info\n", " cc vp state unavailable\n", 4},
   };
   for (const unit &u : units) {
      uint32_t v;
      // The rows are in rising dword order, so once one is missing the later ones are too and the
      // walk can end.
      if (!command_dword(ctx, p, u.dword, &v))
         return;
      // Bit 0 of an optional unit's pointer acts as its enable, and a disabled unit prints not
      // even a heading.
      if (u.optional && !(v & 1))
         continue;
      // Bit 0 is a flag in these two dwords, not part of the address. Left set, it would make the
      // lookup refuse the address as misaligned: 0x1001 has to become 0x1000.
      if (u.dword == 2 || u.dword == 3)
         v &= ~1u;
      fprintf(ctx->fp, "%s", u.heading);
      korva_group *g = korva_spec_find_struct(ctx->spec, u.state);
      if (!g) {
         fprintf(ctx->fp, "%s", u.missing);
         continue;
      }
      // The pointer is used as a full address, with no base added.
      korva_decode_bo bo = lookup(ctx, v);
      if (!bo.map) {
         fprintf(ctx->fp, "%s", u.unavailable);
         continue;
      }
      // A state that was cut is not searched for a kernel or a viewport.
      if (!print_struct(ctx, g, bo.addr, bo.map, bo.size))
         continue;
      if (u.short_name)
         korva_decode_unit_state_kernel(ctx, g, dwords(bo), end_of(bo), u.short_name, u.name);
      else if (strcmp(u.state, "WM_STATE") == 0)
         korva_decode_ps_kernels(ctx, g, dwords(bo), end_of(bo));
      if (!u.vp)
         continue;
      korva_group *vp = korva_spec_find_struct(ctx->spec, u.vp);
      if (!vp) {
         fprintf(ctx->fp, "%s", u.vp_missing);
         continue;
      }
      // The viewport pointer is read straight from the mapped state, so its index is checked
      // against the whole dwords in the buffer.
      if ((uint32_t)u.vp_dword >= bo.size / 4)
         continue;
      // The low two bits are cleared to give the dword-aligned address that the lookup requires.
      korva_decode_bo vbo = lookup(ctx, dwords(bo)[u.vp_dword] & ~3u);
      if (!vbo.map) {
         fprintf(ctx->fp, "%s", u.vp_unavailable);
         continue;
      }
      print_struct(ctx, vp, vbo.addr, vbo.map, vbo.size);
   }
}
