// The stub-GPU request: the simulator stands in for the stub, reading the description file that
// KORVA_STUB_GPU_JSON names and writing the device description it holds. The file is a JSON
// object keyed by the description's field names (README.md gives the format).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

namespace {

// A small JSON reader: objects, arrays, numbers, strings, booleans and null.
struct json {
   // null is the starting kind, which is why the reader can accept the word null without touching
   // the value.
   enum kind_t { null, boolean, number, string, array, object } kind = null;
   double num = 0;
   long long integer = 0;
   // Set when integer holds the exact value. A number such as 1.5 or 1e3 leaves it false, and
   // as_integer then refuses it.
   bool is_integer = false;
   std::string str;
   std::vector<json> items;
   // A vector keeps the file's order and any duplicate keys. Members are applied in turn, so for a
   // plain field given twice the later value stays.
   std::vector<std::pair<std::string, json>> members;
   // Declared so that the member vectors are instantiated only once json is complete.
   json() = default;
};

// A recursive descent reader over text it does not own: p moves towards end, and the buffer has to
// outlive the reader. Its methods return false on failure, and the failure passes up through every
// level of value().
struct json_reader {
   const char *p;
   const char *end;
   std::string error;

   void ws()
   {
      while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
         p++;
   }
   // Keeps the first message, which is the one closest to the cause, and returns false so that
   // callers can write "return fail(...)".
   bool fail(const char *what)
   {
      if (error.empty())
         error = what;
      return false;
   }
   bool literal(const char *word)
   {
      // The remaining length is compared first, so a text that ends in the middle of a word is not
      // read past its end.
      size_t n = strlen(word);
      if (size_t(end - p) < n || strncmp(p, word, n))
         return false;
      p += n;
      return true;
   }
   // Appends to *out, so callers pass an empty string. After a backslash, n and t become newline
   // and tab and other characters stand for themselves, which covers \" and \\.
   bool parse_string(std::string *out)
   {
      if (p >= end || *p != '"')
         return fail("expected a string");
      p++;
      while (p < end && *p != '"') {
         if (*p == '\\') {
            // A backslash as the last character leaves p at end, and the check after the loop
            // reports the string as unterminated.
            if (++p >= end)
               break;
            char c = *p;
            out->push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
            p++;
         } else {
            out->push_back(*p++);
         }
      }
      if (p >= end)
         return fail("unterminated string");
      p++;
      return true;
   }
   // Reads one value and leaves p just behind it. *v has to be freshly constructed, since just the
   // members that belong to the kind found are written. Objects and arrays call back into this
   // method with depth + 1.
   bool value(json *v, int depth)
   {
      // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
      // stack. The root is at depth 0 and depth 16 is still accepted.
      if (depth > 16)
         return fail("nested too deeply");
      ws();
      if (p >= end)
         return fail("unexpected end");
      if (*p == '{') {
         v->kind = json::object;
         p++;
         ws();
         // An empty object is handled here because the loop below demands a key. For the same
         // reason a comma before the closing brace is an error.
         if (p < end && *p == '}')
            return ++p, true;
         for (;;) {
            std::string key;
            ws();
            if (!parse_string(&key))
               return false;
            ws();
            if (p >= end || *p != ':')
               return fail("expected ':'");
            p++;
            json item;
            if (!value(&item, depth + 1))
               return false;
            v->members.emplace_back(key, std::move(item));
            ws();
            if (p < end && *p == ',') {
               p++;
               continue;
            }
            if (p < end && *p == '}')
               return ++p, true;
            return fail("expected ',' or '}'");
         }
      }
      if (*p == '[') {
         v->kind = json::array;
         p++;
         ws();
         if (p < end && *p == ']')
            return ++p, true;
         for (;;) {
            json item;
            if (!value(&item, depth + 1))
               return false;
            v->items.push_back(std::move(item));
            ws();
            if (p < end && *p == ',') {
               p++;
               continue;
            }
            if (p < end && *p == ']')
               return ++p, true;
            return fail("expected ',' or ']'");
         }
      }
      if (*p == '"') {
         v->kind = json::string;
         return parse_string(&v->str);
      }
      if (literal("true")) {
         v->kind = json::boolean;
         v->integer = 1;
         v->is_integer = true;
         return true;
      }
      if (literal("false")) {
         v->kind = json::boolean;
         v->is_integer = true;
         return true;
      }
      if (literal("null"))
         return true;
      std::string num;
      // Gathers every character that can occur in a number and leaves the checking to strtoll. An
      // empty result means that the character starts no JSON value at all.
      while (p < end && strchr("0123456789+-.eE", *p))
         num.push_back(*p++);
      if (num.empty())
         return fail("unexpected character");
      v->kind = json::number;
      char *e;
      errno = 0;
      // "42" is consumed whole and counts as an integer. "1e3" stops at the 'e', so is_integer
      // stays false and just num holds 1000. Overflow is caught through errno.
      v->integer = strtoll(num.c_str(), &e, 10);
      v->is_integer = !*e && !errno;
      v->num = strtod(num.c_str(), nullptr);
      return true;
   }
};

// Integer of a JSON value: a number or a string holding one ("0x7111").
bool as_integer(const json &v, long long *out)
{
   // true and false count as 1 and 0, so a one-byte switch in the description can be written
   // either way.
   if ((v.kind == json::number || v.kind == json::boolean) && v.is_integer) {
      *out = v.integer;
      return true;
   }
   if (v.kind == json::string) {
      char *e;
      errno = 0;
      // Base 0 accepts hexadecimal in strings, since JSON numbers have no such notation: "0x7111"
      // gives 28945. An empty string has to be refused separately, because strtoll consumes
      // nothing and *e is already the terminator.
      long long x = strtoll(v.str.c_str(), &e, 0);
      if (!*e && !errno && !v.str.empty()) {
         *out = x;
         return true;
      }
   }
   return false;
}

// Says where a JSON key lands in korva_device_info: byte offset, size of one element and number of
// elements. A count of 1 makes apply_member expect a single value instead of an array.
struct field {
   const char *name;
   size_t offset;
   size_t elem;
   size_t count;
};

// #f turns the member's name into the JSON key, so renaming a member of korva_device_info also
// changes the file format. offsetof and sizeof keep the table right when the layout moves.
#define KSIM_FIELD(f)                                                                          \
   {#f, offsetof(korva_device_info, f), sizeof(korva_device_info::f), 1}
#define KSIM_ARRAY(f)                                                                          \
   {#f, offsetof(korva_device_info, f), sizeof(korva_device_info::f[0]),                      \
    sizeof(korva_device_info::f) / sizeof(korva_device_info::f[0])}

const field fields[] = {
   KSIM_FIELD(kmd_type), KSIM_FIELD(ver), KSIM_FIELD(verx10), KSIM_FIELD(gfx_ip_version),
   KSIM_FIELD(revision), KSIM_FIELD(gt), KSIM_FIELD(pci_domain), KSIM_FIELD(pci_bus),
   KSIM_FIELD(pci_dev), KSIM_FIELD(pci_func), KSIM_FIELD(pci_device_id),
   KSIM_FIELD(pci_revision_id), KSIM_FIELD(platform), KSIM_FIELD(num_slices),
   KSIM_FIELD(max_slices), KSIM_ARRAY(num_subslices), KSIM_FIELD(max_subslices_per_slice),
   KSIM_ARRAY(ppipe_subslices), KSIM_FIELD(max_eus_per_subslice), KSIM_FIELD(num_thread_per_eu),
   KSIM_FIELD(grf_size), KSIM_FIELD(slice_masks), KSIM_ARRAY(subslice_masks),
   KSIM_FIELD(subslice_total), KSIM_ARRAY(eu_masks), KSIM_FIELD(subslice_slice_stride),
   KSIM_FIELD(eu_slice_stride), KSIM_FIELD(eu_subslice_stride), KSIM_FIELD(l3_banks),
   KSIM_FIELD(max_vs_threads), KSIM_FIELD(max_tcs_threads), KSIM_FIELD(max_tes_threads),
   KSIM_FIELD(max_gs_threads), KSIM_FIELD(max_fs_threads), KSIM_FIELD(max_threads_per_psd),
   KSIM_FIELD(max_cs_threads), KSIM_FIELD(num_geom_pipes), KSIM_FIELD(max_pixel_pipes),
   KSIM_FIELD(num_color_pipes), KSIM_FIELD(max_cs_workgroup_threads),
   KSIM_ARRAY(max_scratch_ids), KSIM_FIELD(size_limit_bytes),
   KSIM_FIELD(push_constant_urb_kb), KSIM_FIELD(mesh_push_constant_urb_kb),
   KSIM_ARRAY(per_class_sizes), KSIM_FIELD(mem_alignment), KSIM_FIELD(timestamp_frequency),
   KSIM_FIELD(aperture_size), KSIM_FIELD(gtt_size), KSIM_FIELD(platform_number),
   KSIM_FIELD(no_hw), KSIM_FIELD(probe_forced), KSIM_ARRAY(workarounds),
};

// Flags are written as one byte with the value 1, so a member listed here has to be one byte wide.
#define KSIM_FLAG(f) {#f, offsetof(korva_device_info, f), 1, 1}
const field flags[] = {
   KSIM_FLAG(flag_since_gfx6), KSIM_FLAG(table_flag_1), KSIM_FLAG(bit6_swizzle),
   KSIM_FLAG(has_llc), KSIM_FLAG(flag_gfx45_to_gfx9), KSIM_FLAG(has_64bit_float),
   KSIM_FLAG(table_flag_2), KSIM_FLAG(has_64bit_int), KSIM_FLAG(table_flag_3),
   KSIM_FLAG(reserved_flag_1), KSIM_FLAG(has_integer_dword_mul), KSIM_FLAG(table_flag_4),
   KSIM_FLAG(flag_since_gfx75), KSIM_FLAG(table_flag_5), KSIM_FLAG(table_flag_6),
   KSIM_FLAG(table_flag_7), KSIM_FLAG(caching_uapi), KSIM_FLAG(tiling_uapi),
   KSIM_FLAG(table_flag_8), KSIM_FLAG(reserved_flag_2), KSIM_FLAG(has_local_mem),
   KSIM_FLAG(table_flag_9), KSIM_FLAG(table_flag_10), KSIM_FLAG(mmap_offset),
   KSIM_FLAG(partial_mmap_offset), KSIM_FLAG(userptr_probe), KSIM_FLAG(context_isolation),
   KSIM_FLAG(pat_uapi), KSIM_FLAG(table_flag_11), KSIM_FLAG(config_bit1_flag),
   KSIM_FLAG(config_bit3_flag), KSIM_FLAG(config_bit4_flag), KSIM_FLAG(config_bit5_flag),
   KSIM_FLAG(empty_userptr_rejected), KSIM_FLAG(table_flag_12), KSIM_FLAG(urb_partition_flag),
   KSIM_FLAG(table_flag_13),
};

// The position is the index into min_entries and max_entries, so the order has to match the stage
// numbering of korva_device_info. The lookup runs to KORVA_URB_STAGE_COUNT, and this list must not
// be shorter than that.
const char *const stages[] = {"vs", "tcs", "tes", "gs", "fs", "cs", "task", "mesh"};

// Writes the low elem bytes of v, so elem may be at most 8. With elem 2, 0x7111 is stored as 11
// 71, and a negative number keeps its two's complement form. The constant true lets callers return
// or assign the result directly.
bool store(uint8_t *base, size_t offset, size_t elem, long long v)
{
   memcpy(base + offset, &v, elem); // little-endian: the low bytes
   return true;
}

// offset is the region's position within the whole device description, not within its memory part,
// because base points at the start of korva_device_info.
bool apply_region(uint8_t *base, size_t offset, const json &v, std::string *error)
{
   for (auto &m : v.members) {
      long long x;
      if (m.first == "mem_class" || m.first == "instance") {
         if (!as_integer(m.second, &x))
            return *error = "bad " + m.first, false;
         store(base, offset + (m.first == "mem_class" ? offsetof(korva_memory_region, mem_class)
                                                      : offsetof(korva_memory_region, instance)),
               4, x);
         continue;
      }
      if (m.first != "mappable" && m.first != "unmappable")
         return *error = "unknown memory field " + m.first, false;
      size_t at = offset + (m.first == "mappable" ? offsetof(korva_memory_region, mappable)
                                                  : offsetof(korva_memory_region, unmappable));
      for (auto &a : m.second.members) {
         if ((a.first != "size" && a.first != "free") || !as_integer(a.second, &x))
            return *error = "bad memory amount " + a.first, false;
         // free is written 8 bytes after size, so both mappable and unmappable have to begin with
         // two adjacent 64-bit amounts in that order.
         store(base, at + (a.first == "size" ? 0 : 8), 8, x);
      }
   }
   return true;
}

// Applies one top-level member of the description. The keys with a shape of their own come first
// and everything else goes through the fields table. Values are written as they are read, so a
// failure can leave *info partly filled.
bool apply_member(korva_device_info *info, const std::string &key, const json &v, std::string *error)
{
   auto *base = reinterpret_cast<uint8_t *>(info);
   long long x;
   // Lists the flags that are on. Those not named stay 0 from the memset in
   // stub_description_from_json.
   if (key == "flags") {
      for (auto &item : v.items) {
         bool found = false;
         for (auto &f : flags)
            if (item.str == f.name)
               found = store(base, f.offset, 1, 1);
         if (!found)
            return *error = "unknown flag " + item.str, false;
      }
      return true;
   }
   if (key == "name") {
      // A name as long as the buffer is refused because the terminator needs a byte too; the copy
      // below takes size() + 1 bytes for that reason.
      if (v.kind != json::string || v.str.size() >= sizeof(info->name))
         return *error = "bad name", false;
      memcpy(info->name, v.str.c_str(), v.str.size() + 1);
      return true;
   }
   if (key == "urb") {
      for (auto &m : v.members) {
         if (m.first == "size") {
            if (!as_integer(m.second, &x))
               return *error = "bad urb.size", false;
            info->urb.size = int32_t(x);
            continue;
         }
         // Picks the array once, so the stage loop below serves both limits. A null pointer marks
         // a key that is neither of them.
         int32_t *arr = m.first == "min_entries" ? info->urb.min_entries
                        : m.first == "max_entries" ? info->urb.max_entries
                                                   : nullptr;
         if (!arr)
            return *error = "unknown urb field " + m.first, false;
         for (auto &s : m.second.members) {
            int stage = -1;
            for (int i = 0; i < KORVA_URB_STAGE_COUNT; i++)
               if (s.first == stages[i])
                  stage = i;
            if (stage < 0 || !as_integer(s.second, &x))
               return *error = "bad urb stage " + s.first, false;
            arr[stage] = int32_t(x);
         }
      }
      return true;
   }
   if (key == "mem") {
      for (auto &m : v.members) {
         if (m.first == "regions_valid") {
            if (!as_integer(m.second, &x))
               return *error = "bad regions_valid", false;
            info->mem.regions_valid = uint8_t(x);
         } else if (m.first == "sysmem" || m.first == "vram") {
            size_t off = offsetof(korva_device_info, mem) +
                         (m.first == "sysmem" ? offsetof(korva_device_memory, sysmem)
                                              : offsetof(korva_device_memory, vram));
            if (!apply_region(base, off, m.second, error))
               return false;
         } else {
            return *error = "unknown mem field " + m.first, false;
         }
      }
      return true;
   }
   for (auto &f : fields) {
      if (key != f.name)
         continue;
      if (f.count == 1) {
         if (!as_integer(v, &x))
            return *error = "bad value for " + key, false;
         return store(base, f.offset, f.elem, x);
      }
      // An array may be shorter than the member, and the remaining elements stay 0. A longer one
      // is refused, since it would write over the members that follow.
      if (v.kind != json::array || v.items.size() > f.count)
         return *error = "bad array for " + key, false;
      for (size_t i = 0; i < v.items.size(); i++) {
         if (!as_integer(v.items[i], &x))
            return *error = "bad element of " + key, false;
         store(base, f.offset + i * f.elem, f.elem, x);
      }
      return true;
   }
   return *error = "unknown field " + key, false;
}

} // namespace

// Parses the whole text before touching *info, so a syntax error leaves it unchanged. An unknown
// key is an error rather than being skipped, which brings spelling mistakes to light.
bool stub_description_from_json(const std::string &text, korva_device_info *info, std::string *error)
{
   json_reader r{text.data(), text.data() + text.size(), {}};
   json root;
   if (!r.value(&root, 0)) {
      *error = r.error;
      return false;
   }
   if (root.kind != json::object)
      return *error = "the description is not an object", false;
   // Members the file does not mention have to read as zero, and the caller passes an
   // uninitialised structure.
   memset(info, 0, sizeof(*info));
   for (auto &m : root.members)
      if (!apply_member(info, m.first, m.second, error))
         return false;
   return true;
}

// Returns 0 or a positive errno code and leaves errno itself for the caller to deal with. The file
// is read again on every request, so an edited description takes effect with the next one.
int stub_gpu_request(void *arg)
{
   auto *req = static_cast<korva_stub_gpu_request *>(arg);
   const char *path = getenv("KORVA_STUB_GPU_JSON");
   if (!path || !*path)
      return ENOTTY; // no stub here
   // The reply is a raw copy of the structure, so the caller's idea of its size has to match
   // exactly. This is checked before the file is opened.
   if (req->size != sizeof(korva_device_info) || !req->addr)
      return EINVAL;
   std::ifstream in(path);
   if (!in)
      return ENOENT;
   std::stringstream text;
   text << in.rdbuf();
   // Filled locally and copied out at the end, so the caller's buffer is not touched when the
   // description turns out to be bad.
   korva_device_info info;
   std::string error;
   if (!stub_description_from_json(text.str(), &info, &error)) {
      fprintf(stderr, "korva-sim: stub GPU description %s: %s\n", path, error.c_str());
      return EINVAL;
   }
   // The request carries the address as an integer; going through uintptr_t gives it the width of
   // a pointer before the cast.
   memcpy(reinterpret_cast<void *>(uintptr_t(req->addr)), &info, sizeof(info));
   return 0;
}

} // namespace ksim
