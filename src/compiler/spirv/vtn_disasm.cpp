// The SPIR-V assembly dump of ZORN_SPIRV_DEBUG=asm, through SPIRV-Tools' binary-to-text
// conversion. Builds without SPIRV-Tools for the target (Debian ships it for the native
// architecture only) print the failure form of the dump.
#include <cstdio>

#include "compiler/spirv/vtn_private.h"

#if ZORN_HAVE_SPIRV_TOOLS
#include <spirv-tools/libspirv.h>

void vtn_dump_spirv_assembly(FILE *stream, const uint32_t *words, uint32_t word_count)
{
  // SPIR-V 1.6 as the target environment (SPV_ENV_UNIVERSAL_1_6).
  spv_context ctx = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
  uint32_t options = SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES | SPV_BINARY_TO_TEXT_OPTION_INDENT;
  if (vtn_debug_flags & VTN_DEBUG_COLOR)
    options |= SPV_BINARY_TO_TEXT_OPTION_COLOR;
  if (vtn_debug_flags & VTN_DEBUG_OFFSETS)
    options |= SPV_BINARY_TO_TEXT_OPTION_SHOW_BYTE_OFFSET;
  spv_text text = nullptr;
  spv_diagnostic diag = nullptr;
  const spv_result_t res = spvBinaryToText(ctx, words, word_count, options, &text, &diag);
  if (res == SPV_SUCCESS) {
    fprintf(stream, "SPIR-V assembly:\n%.*s", (int)text->length, text->str);
  } else {
    fprintf(stream, "Failed to disassemble SPIR-V:\n%s\n", diag && diag->error ? diag->error : "");
  }
  spvTextDestroy(text);
  spvDiagnosticDestroy(diag);
  spvContextDestroy(ctx);
}
#else
void vtn_dump_spirv_assembly(FILE *stream, const uint32_t *, uint32_t)
{
  fprintf(stream, "Failed to disassemble SPIR-V:\nthis build has no SPIRV-Tools library\n");
}
#endif
