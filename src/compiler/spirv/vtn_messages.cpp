// Messages of the front end (information, warning, error, fatal error), the debug flags read
// from ZORN_SPIRV_DEBUG, the value-table dump and the module dumps on disk.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compiler/ir/nir_print.h"
#include "compiler/spirv/vtn_private.h"
#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/mem/memctx.h"
#include "util/threads/threads.h"

// Sends formatted messages to the callback in the translator's options and writes debug dumps to a
// stream or to disk. Warnings and errors share one formatter that adds the position in the module;
// plain information goes out with the offset its caller supplies. A fatal error dumps what the
// settings ask for, reports, and then leaves by longjmp, so b->jmp must have been set by a setjmp
// whose frame is still active. The two globals are process-wide and are filled in from the
// environment through a once guard, which has to run before they are tested.
uint32_t vtn_debug_flags;
bool vtn_force_unstructured;

namespace {

// The entry with a null name ends the table, so new flags must go before it.
const util_debug_flag_entry vtn_debug_flag_table[] = {
  {"structured", VTN_DEBUG_STRUCTURED,
   "Print information of the SPIR-V structured control flow parsing"},
  {"values", VTN_DEBUG_VALUES, "Print information of the SPIR-V values"},
  {"asm", VTN_DEBUG_ASM, "Print the SPIR-V assembly"},
  {"offsets", VTN_DEBUG_OFFSETS, "Print the SPIR-V assembly with offsets"},
  {"color", VTN_DEBUG_COLOR, "Debug in color, if available"},
  {nullptr, 0, nullptr},
};

once_flag vtn_debug_once = ONCE_FLAG_INIT;

// Builds "<heading>\n    <message>\n    N bytes into the SPIR-V binary[\n    in SPIR-V source
// file F, line L, col C]" and hands it to the callback.
void report_with_position(vtn_translator *b, uint32_t level, const char *heading,
                          const char *fmt, va_list args)
{
  // Without a callback nothing is formatted. This also covers a translator whose options are not
  // set yet.
  if (!b->options || !b->options->debug_callback)
    return;
  char *text = memctx_asprintf(nullptr, "%s\n    ", heading);
  if (!text)
    return;
  memctx_vasprintf_append(&text, fmt, args);
  memctx_asprintf_append(&text, "\n    %zu bytes into the SPIR-V binary", (size_t)b->spirv_offset);
  if (b->file)
    memctx_asprintf_append(&text, "\n    in SPIR-V source file %s, line %d, col %d", b->file,
                           b->line, b->col);
  // The text is freed right after the call, so a callback that wants to keep it must take its own
  // copy.
  b->options->debug_callback(b->options->debug_callback_data, level, b->spirv_offset, text);
  memctx_free(text);
}

// The id of the first type value whose payload is this very type record, 0 when none.
uint32_t type_value_id(vtn_translator *b, const vtn_type *type)
{
  for (uint32_t i = 0; i < b->value_id_bound; i++) {
    if (b->values[i].value_type == vtn_value_type_type && b->values[i].type == type)
      return i;
  }
  return 0;
}

} // namespace

void vtn_read_debug_flags(void)
{
  const char *text = util_debug_option_string_cached("ZORN_SPIRV_DEBUG", nullptr);
  vtn_debug_flags =
    (uint32_t)debug_parse_flags_option("ZORN_SPIRV_DEBUG", text, vtn_debug_flag_table, 0);
  vtn_force_unstructured = util_debug_option_bool("ZORN_SPIRV_FORCE_UNSTRUCTURED", false);
}

// The once guard lets several threads start translations at the same time without writing the
// globals concurrently. Later calls do not read the environment again.
void vtn_debug_flags_init_once(void)
{
  call_once(&vtn_debug_once, vtn_read_debug_flags);
}

void vtn_report_info(vtn_translator *b, uint32_t level, uint32_t offset, const char *fmt, ...)
{
  // Checked before formatting, so a callback that drops information messages costs nothing for
  // them. Other levels still get through.
  if (!b->options || !b->options->debug_callback ||
      (level == NIR_SPIRV_DEBUG_LEVEL_INFO && b->options->debug_callback_drops_info))
    return;
  va_list args;
  va_start(args, fmt);
  char *text = memctx_vasprintf(nullptr, fmt, args);
  va_end(args);
  if (!text)
    return;
  b->options->debug_callback(b->options->debug_callback_data, level, offset, text);
  memctx_free(text);
}

void vtn_report_warning(vtn_translator *b, const char *, int, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  report_with_position(b, NIR_SPIRV_DEBUG_LEVEL_WARNING, "SPIR-V WARNING:", fmt, args);
  va_end(args);
}

void vtn_report_error(vtn_translator *b, const char *, int, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  report_with_position(b, NIR_SPIRV_DEBUG_LEVEL_ERROR, "SPIR-V ERROR:", fmt, args);
  va_end(args);
}

// Does not return. The value table and the message come first because they need the translator as
// it was at the failure. The longjmp skips the frames in between without running C++ destructors,
// so code that can fail must not rely on them to release anything.
void vtn_abort_parse(vtn_translator *b, const char *, int, const char *fmt, ...)
{
  if (vtn_debug_flags & VTN_DEBUG_VALUES)
    vtn_dump_value_table(b, stderr);

  va_list args;
  va_start(args, fmt);
  report_with_position(b, NIR_SPIRV_DEBUG_LEVEL_ERROR, "SPIR-V parsing FAILED:", fmt, args);
  va_end(args);

  const char *dir = util_env_get_secure("ZORN_SPIRV_FAIL_DUMP_PATH");
  if (dir)
    vtn_dump_module(b, dir, "fail");

  longjmp(b->jmp, 1);
}

void vtn_abort_wrong_value_kind(vtn_translator *b, uint32_t id, uint32_t expected)
{
  // The bound has to be checked first, since the message below reads the value at this id. Both
  // calls fail, so control does not come back to the caller.
  vtn_fail_if(b, id >= b->value_id_bound, "SPIR-V id %u is out-of-bounds", id);
  vtn_fail(b, "SPIR-V id %u is the wrong kind of value: expected '%s' but got '%s'", id,
           vtn_value_kind_name(expected), vtn_value_kind_name(b->values[id].value_type));
}

const char *vtn_value_kind_name(uint32_t kind)
{
  // Indexed by the enum value, so the strings must stay in enum order. An unknown kind gives a
  // fixed text, which keeps the dump usable on a damaged value. The base type names work the same
  // way.
  static const char *const names[VTN_VALUE_KIND_COUNT] = {
    "invalid", "undef",    "string", "decoration_group", "type",      "constant",
    "pointer", "function", "block",  "ssa",              "extension", "image_pointer",
  };
  return kind < VTN_VALUE_KIND_COUNT ? names[kind] : "unknown";
}

const char *vtn_base_type_name(uint32_t base_type)
{
  static const char *const names[VTN_BASE_TYPE_COUNT] = {
    "void",          "scalar",       "vector",   "matrix",       "array",
    "struct",        "pointer",      "image",    "sampler",      "sampled_image",
    "accel_struct",  "ray_query",    "function", "event",        "cooperative_matrix",
    "buffer",
  };
  return base_type < VTN_BASE_TYPE_COUNT ? names[base_type] : "unknown";
}

// Prints the kind, then details that depend on it, then ends the line. Missing types print as id
// 0, because a dump made during a failure can meet values that are only partly filled in.
void vtn_print_value_entry(vtn_translator *b, const vtn_value *val, FILE *stream)
{
  fprintf(stream, "%s", vtn_value_kind_name(val->value_type));
  switch (val->value_type) {
  case vtn_value_type_type: {
    const vtn_type *t = val->type;
    fprintf(stream, " %s", vtn_base_type_name(t->base_type));
    if (t->base_type == vtn_base_type_pointer) {
      fprintf(stream, " deref=%d", t->pointed ? (int)type_value_id(b, t->pointed) : 0);
      fprintf(stream, " %s", spirv_storage_class_name(t->storage_class));
    }
    if (t->type)
      fprintf(stream, " glsl_type=%s", glsl_type_name(t->type));
    break;
  }
  case vtn_value_type_constant:
    fprintf(stream, " type=%d", val->type ? (int)type_value_id(b, val->type) : 0);
    if (val->flags & VTN_VALUE_IS_NULL_CONSTANT)
      fprintf(stream, " null");
    else if (val->flags & VTN_VALUE_IS_UNDEF_CONSTANT)
      fprintf(stream, " undef");
    break;
  case vtn_value_type_pointer: {
    const vtn_type *t = val->type;
    fprintf(stream, " ptr_type=%u", t ? type_value_id(b, t) : 0u);
    fprintf(stream, " (pointed-)type=%u", t && t->pointed ? type_value_id(b, t->pointed) : 0u);
    break;
  }
  case vtn_value_type_ssa:
    if (val->ssa && val->ssa->type)
      fprintf(stream, " glsl_type=%s", glsl_type_name(val->ssa->type));
    break;
  default:
    break;
  }
  fprintf(stream, "\n");
}

void vtn_dump_value_table(vtn_translator *b, FILE *stream)
{
  fprintf(stream, "=== SPIR-V values\n");
  // Starts at 1 because 0 is not a valid SPIR-V id.
  for (uint32_t id = 1; id < b->value_id_bound; id++) {
    fprintf(stream, "%8d = ", (int)id);
    vtn_print_value_entry(b, &b->values[id], stream);
  }
  fprintf(stream, "===\n");
}

void vtn_dump_module(vtn_translator *b, const char *directory, const char *name)
{
  char path[4096];
  const int n = snprintf(path, sizeof(path), "%s/0x%s.%s", directory, name,
                         vtn_stage_file_extension(b->stage));
  // snprintf returns the length the full path needs, so 4096 or more means it was cut off. The
  // dump is then dropped instead of being written under a wrong name.
  if (n < 0 || (size_t)n >= sizeof(path))
    return;

  // Written under a name of this process and thread first, then renamed into place, so that
  // two translations dumping the same name at once never leave interleaved contents.
  char tmp[4096 + 64];
  snprintf(tmp, sizeof(tmp), "%s.tmp.%ld.%p", path, (long)getpid(), (void *)b);
  FILE *f = fopen(tmp, "wb");
  if (!f)
    return;
  const size_t bytes = (size_t)b->spirv_word_count * 4;
  const bool written = fwrite(b->spirv, 1, bytes, f) == bytes;
  // fclose is tested first so that the file is closed even after a short write, and because
  // buffered data may fail to reach the disk only then. Any failure removes the temporary file,
  // and nothing appears under the final name.
  if (fclose(f) != 0 || !written || rename(tmp, path) != 0) {
    unlink(tmp);
    return;
  }
  vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0, "SPIR-V shader dumped to %s", path);
}

// Only sets found and does not clear it, so the caller must initialise it to false. One match is
// enough, whatever decorations come after it.
void vtn_find_decoration_cb(vtn_translator *, vtn_value *, int, const vtn_decoration *dec,
                            void *data)
{
  auto *find = (vtn_find_decoration_data *)data;
  if (dec->decoration == find->wanted)
    find->found = true;
}
