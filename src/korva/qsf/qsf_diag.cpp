// The FINISHME warning and the layout trace.
#include "korva/qsf/qsf_diag.h"

#include <cstdarg>
#include <cstdio>

#include "korva/devinfo/korva_debug.h"
#include "korva/qsf/qsf_surf.h"
#include "util/log/log.h"

namespace {

// Size of the stack buffers of both the warning and the trace, terminator included.
constexpr size_t kMessageSize = 512;

// Usage bits with a trace token, in the order the trace lists them.
struct usage_token {
  uint64_t bit;
  const char *token;
};

// A usage bit without a row, such as QSF_USAGE_STORAGE, does not show up in the trace.
constexpr usage_token kUsageTokens[] = {
    {QSF_USAGE_RT, "+rt"},       {QSF_USAGE_DEPTH, "+depth"},   {QSF_USAGE_STENC, "+stenc"},
    {QSF_USAGE_TEX, "+tex"},     {QSF_USAGE_CUBE, "+cube"},     {QSF_USAGE_NOAUX, "+noaux"},
    {QSF_USAGE_DISP, "+disp"},   {QSF_USAGE_HIZ, "+hiz"},       {QSF_USAGE_MCS, "+mcs"},
    {QSF_USAGE_CCS, "+ccs"},     {QSF_USAGE_VB, "+vb"},         {QSF_USAGE_IB, "+ib"},
    {QSF_USAGE_CONST, "+const"}, {QSF_USAGE_STAGE, "+stage"},   {QSF_USAGE_SPARSE, "+sparse"},
    {QSF_USAGE_NO_AUX_ALIGN, "+no-aux-align"},
};

// Tilings with a trace token, in the order the trace lists them (64B has none).
constexpr const char *kTilingTokens[] = {
    "+linear", "+W", "+X", "+Y0", "+Yf1", "+Ys1", "+Yf2", "+Ys2", "+4", "+64", nullptr, "+hiz", "+ccs",
};

// Appends to buf at *used, never past size (the text is cut as snprintf cuts it).
void append(char *buf, size_t size, size_t *used, const char *text) {
  // Needs room for one character and the terminator; with 511 of 512 bytes used, nothing more is
  // added.
  if (*used + 1 >= size)
    return;
  int n = std::snprintf(buf + *used, size - *used, "%s", text);
  // snprintf returns the length it wanted, not what it wrote. With 12 bytes left and a text of 20,
  // 11 characters are stored and *used grows by 11 to size - 1, so later calls return at once.
  if (n > 0)
    *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

// Takes a va_list so that both variadic entry points can share it; they keep the duty to call
// va_start and va_end.
char *compose_v(char *buf, size_t size, const qsf_surf_init_info *info, const char *format, va_list args) {
  // With no room even for a terminator, buf must not be touched.
  if (size == 0)
    return buf;
  int n = std::vsnprintf(buf, size, format, args);
  size_t used = n < 0 ? 0 : (static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
  // After a formatting failure the buffer's content is not dependable, so the message becomes
  // empty and the request is still described after it.
  if (n < 0)
    buf[0] = '\0';
  char part[160];
  uint32_t third = info->dim == QSF_SURF_DIM_3D ? info->depth : info->array_len;
  // The format name is looked up only for known codes, because the lookup indexes its tables
  // unchecked; others print "?". Text beyond 159 characters is cut.
  std::snprintf(part, sizeof(part), " extent=%ux%ux%u dim=%s msaa=%ux levels=%u rpitch=%u fmt=%s usages=", info->width,
                info->height, third, qsf_surf_dim_name(info->dim), info->samples, info->levels, info->row_pitch_bytes,
                qsf_format_is_known(info->format) ? qsf_format_get_short_name(info->format) : "?");
  append(buf, size, &used, part);
  for (const usage_token &t : kUsageTokens)
    if (info->usage & t.bit)
      append(buf, size, &used, t.token);
  append(buf, size, &used, " tiling_flags=");
  // The tiling number is both the bit position and the index into kTilingTokens, so a new tiling
  // needs an entry there at the same position.
  for (uint32_t t = 0; t < QSF_TILING_COUNT; t++)
    if ((info->tiling_flags & (1u << t)) && kTilingTokens[t])
      append(buf, size, &used, kTilingTokens[t]);
  return buf;
}

} // namespace

const char *qsf_surf_dim_name(qsf_surf_dim dim) {
  switch (dim) {
  case QSF_SURF_DIM_1D:
    return "1d";
  case QSF_SURF_DIM_2D:
    return "2d";
  default:
    return "3d";
  }
}

void qsf_finishme(const char *file, int line, const char *format, ...) {
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(message, sizeof(message), format, args) < 0)
    message[0] = '\0';
  va_end(args);
  std::fprintf(stderr, "%s:%d: FINISHME: %s\n", file, line, message);
}

char *qsf_trace_compose(char *buf, size_t size, const qsf_surf_init_info *info, const char *format, ...) {
  va_list args;
  va_start(args, format);
  compose_v(buf, size, info, format, args);
  va_end(args);
  return buf;
}

void qsf_trace_surf_choice(const qsf_surf_init_info *info, const char *file, int line, const char *format, ...) {
  // The flags must be initialised before the test, and the test comes before any formatting so
  // that a disabled trace composes nothing.
  korva_debug_init_once();
  if (!korva_debug_flag_test(KORVA_DEBUG_QSF))
    return;
  char buf[kMessageSize];
  va_list args;
  va_start(args, format);
  compose_v(buf, sizeof(buf), info, format, args);
  va_end(args);
  // The composed text goes in as a %s argument, so a percent sign inside it is not interpreted a
  // second time.
  util_log_emit(UTIL_LOG_DEBUG, "ZORN-KORVA", "%s:%d: %s", file, line, buf);
}
