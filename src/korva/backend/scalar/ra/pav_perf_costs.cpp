// The lookup of the performance model's cost table (pav_perf_costs.h): per opcode the groups it
// belongs to, per group its contiguous rows, both built at compile time from the table.
#include <array>
#include <cstdlib>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ra/pav_perf.h"

namespace {

// The enumerators, kGroupNames and kRowsOf all follow the order of PAV_PERF_GROUPS, so a group's
// value is its index into both arrays. NUM_GROUPS comes last and sizes kRowsOf.
enum group : uint8_t {
#define GROUP_ENUM(g) G_##g,
  PAV_PERF_GROUPS(GROUP_ENUM)
#undef GROUP_ENUM
  NUM_GROUPS,
};

constexpr const char *kGroupNames[] = {
#define GROUP_NAME(g) #g,
  PAV_PERF_GROUPS(GROUP_NAME)
#undef GROUP_NAME
};

// Values index kTxText, which expands from the same list. A condition added there also needs a
// case in tx_matches: without one it yields false and its rows match nothing.
enum tx_condition : uint8_t {
#define TX_ENUM(e, text) TX_##e,
  PAV_PERF_TX_CONDITIONS(TX_ENUM)
#undef TX_ENUM
};

constexpr const char *kTxText[] = {
#define TX_TEXT(e, text) text,
  PAV_PERF_TX_CONDITIONS(TX_TEXT)
#undef TX_TEXT
};

constexpr const char *kUnitNames[] = {
#define UNIT_NAME(e, name) name,
  PAV_PERF_UNITS(UNIT_NAME)
#undef UNIT_NAME
};

// These helpers fill one coefficient each, in the order k, sd, sx, ss, sc. The explicit cast
// narrows silently, so coefficients have to stay within the int16_t range.
constexpr pav_perf_linear K(int n) { return {int16_t(n), 0, 0, 0, 0}; }
constexpr pav_perf_linear SD(int n) { return {0, int16_t(n), 0, 0, 0}; }
constexpr pav_perf_linear SX(int n) { return {0, 0, int16_t(n), 0, 0}; }
constexpr pav_perf_linear SS(int n) { return {0, 0, 0, int16_t(n), 0}; }
constexpr pav_perf_linear SC(int n) { return {0, 0, 0, 0, int16_t(n)}; }
constexpr pav_perf_linear NONE = {0, 0, 0, 0, 0};

// The member order is that of the initializer in COST_ROW. Both generation bounds are inclusive,
// and brace initialization rejects a constant that does not fit uint8_t.
struct cost_row {
  group g;
  uint8_t first, last; // verx10
  tx_condition tx;
  uint32_t sfids;
  pav_perf_unit unit;
  pav_perf_linear df, db, ls, ld, la, lf;
};

constexpr cost_row kRows[] = {
#define COST_ROW(g, lo, hi, tx, sfids, unit, df, db, ls, ld, la, lf) \
  {G_##g, lo, hi, TX_##tx, sfids, PAV_PERF_UNIT_##unit, df, db, ls, ld, la, lf},
  PAV_PERF_COST_ROWS(COST_ROW)
#undef COST_ROW
};
constexpr unsigned kNumRows = sizeof(kRows) / sizeof(kRows[0]);

// Sends share their opcodes, so these rows have no group and are searched from the top. Unlike in
// cost_row, an sfids of 0 would match no message here; only types treats 0 as any.
struct send_row {
  const char *kind;
  uint32_t sfids;
  uint8_t first, last;
  uint32_t types;
  pav_perf_unit unit;
  pav_perf_linear df, db, ls, ld;
};

constexpr send_row kSendRows[] = {
#define SEND_ROW(kind, sfids, lo, hi, types, unit, df, db, ls, ld) \
  {kind, sfids, lo, hi, types, PAV_PERF_UNIT_##unit, df, db, ls, ld},
  PAV_PERF_SEND_ROWS(SEND_ROW)
#undef SEND_ROW
};

struct membership {
  unsigned opcode;
  group g;
};

constexpr membership kMembers[] = {
#define MEMBER(op, g) {PAV_OPCODE_##op, G_##g},
  PAV_PERF_OPCODE_GROUPS(MEMBER)
#undef MEMBER
};

constexpr unsigned kMaxGroupsPerOpcode = 2;
// Marks an unused slot and so ends an opcode's list of groups; every real group value must stay
// below it.
constexpr uint8_t kNoGroup = 0xff;

// Per opcode its groups in the order listed.
constexpr auto kGroupsOf = [] {
  // RCP is listed under MATH and later under OLD_RCP, so its slots hold those two in that order.
  // At verx10 50 no MATH row matches, and the lookup goes on to the OLD_RCP row for 40 to 59.
  std::array<std::array<uint8_t, kMaxGroupsPerOpcode>, PAV_NUM_OPCODES> t{};
  // Value-initialization leaves zeros, and 0 is G_ALU_A, so the slots need the sentinel before
  // groups are appended.
  for (auto &e : t)
    e.fill(kNoGroup);
  for (const membership &m : kMembers) {
    unsigned k = 0;
    while (t[m.opcode][k] != kNoGroup)
      k++; // an opcode in too many groups reads past the row: not a constant expression
    t[m.opcode][k] = m.g;
  }
  return t;
}();

// A count of 0 means the group has no rows, and the lookup's loop over it then runs zero times.
struct row_range {
  uint8_t first, count;
};

// Per group its rows; the rows of a group must be contiguous.
constexpr auto kRowsOf = [] {
  std::array<row_range, NUM_GROUPS> r{};
  for (unsigned i = 0; i < kNumRows; i++) {
    // The six ALU_A rows take indices 0 to 5, so ALU_B becomes first 6, count 4. A further ALU_B
    // row at index 11 would fail, as 6 + 4 is not 11, and a throw during constant evaluation stops
    // the build.
    row_range &e = r[kRows[i].g];
    if (e.count == 0)
      e.first = uint8_t(i);
    else if (e.first + e.count != i)
      throw "the rows of a group are not contiguous";
    e.count++;
  }
  return r;
}();

// row_range keeps indices and counts in uint8_t; with more rows the cast of i above would wrap.
static_assert(kNumRows < 256);

bool tx_matches(tx_condition c, unsigned tx) {
  switch (c) {
  case TX_ANY: return true;
  case TX_F: return tx == PAV_TYPE_F;
  case TX_SIZE_LE4: return pav_reg_type_byte_size(tx) <= 4;
  case TX_SIZE8: return pav_reg_type_byte_size(tx) == 8;
  }
  return false;
}

// Shifting a 32-bit value by 32 or more is undefined, so a larger bit number counts as not set.
bool has_bit(uint32_t mask, unsigned bit) { return bit < 32 && ((mask >> bit) & 1); }

const char *opcode_name(unsigned op) {
  if (const char *name = pav_virtual_opcode_name(op))
    return name;
  for (unsigned i = 0; i < pav_opcode_table_rows; i++)
    if (unsigned(pav_opcode_table[i].ir) == op)
      return pav_opcode_table[i].name;
  return "?";
}

// Sends are reported by shared function and message type because the opcode alone would not tell
// which row is absent. The opcode is checked against PAV_NUM_OPCODES because the lookup also fails
// for values past the end.
[[noreturn]] void no_cost(const korva_device_info *devinfo, const pav_perf_insn_info *info) {
  const bool send = info->opcode == PAV_OPCODE_SEND || info->opcode == PAV_OPCODE_VIRTUAL_SEND;
  if (send)
    fprintf(stderr,
            "internal compiler error: the performance model has no cost of a send to shared "
            "function %u (message type %u) on generation %d.%d\n",
            info->sfid, pav_perf_send_message_type(devinfo, info->desc), devinfo->verx10 / 10,
            devinfo->verx10 % 10);
  else
    fprintf(stderr,
            "internal compiler error: the performance model has no cost of \"%s\" on generation "
            "%d.%d\n",
            info->opcode < PAV_NUM_OPCODES ? opcode_name(info->opcode) : "?", devinfo->verx10 / 10,
            devinfo->verx10 % 10);
  abort();
}

// The first match wins, so narrow rows must precede general ones: at verx10 75, sfid 5 with type 6
// takes the "render cache, type 6" row, while other types fall through to "render cache". *out is
// written only on a match.
bool send_desc(const korva_device_info *devinfo, const pav_perf_insn_info *info,
               pav_perf_desc *out) {
  const unsigned type = pav_perf_send_message_type(devinfo, info->desc);
  for (const send_row &r : kSendRows) {
    if (!has_bit(r.sfids, info->sfid) || unsigned(devinfo->verx10) < r.first ||
        unsigned(devinfo->verx10) > r.last || (r.types && !has_bit(r.types, type)))
      continue;
    *out = {r.unit, r.df.eval(*info), r.db.eval(*info), r.ls.eval(*info), r.ld.eval(*info), 0, 0};
    return true;
  }
  return false;
}

// The generations of a row as the table gives them.
void print_gens(FILE *f, unsigned first, unsigned last) {
  auto gen = [&](unsigned v) { fprintf(f, "%u.%u", v / 10, v % 10); };
  // For example, 0 to 70 prints "to 7.0", 60 to 70 prints "6.0-7.0", and 70 to 70 just "7.0".
  if (first == 0 && last == PAV_PERF_GEN_MAX) {
    fputs("all", f);
  } else if (last == PAV_PERF_GEN_MAX) {
    gen(first);
    fputc('+', f);
  } else if (first == 0) {
    fputs("to ", f);
    gen(last);
  } else {
    gen(first);
    if (last != first) {
      fputs("-", f);
      gen(last);
    }
  }
}

void print_linear(FILE *f, const pav_perf_linear &l) {
  const struct {
    int c;
    const char *name;
  } terms[] = {{l.sc, "sc"}, {l.sd, "sd"}, {l.sx, "sx"}, {l.ss, "ss"}, {l.k, ""}};
  bool any = false;
  for (const auto &t : terms) {
    if (t.c == 0)
      continue;
    int c = t.c;
    // After the first term the sign moves into the separator, so SD(4) + K(-2) prints "4sd - 2"; a
    // leading negative term keeps its own sign.
    if (any) {
      fputs(c < 0 ? " - " : " + ", f);
      c = c < 0 ? -c : c;
    }
    // A coefficient of 1 is dropped only before a name; the constant term has an empty name and
    // must still print its digit.
    if (c == 1 && *t.name)
      fputs(t.name, f);
    else if (c == -1 && *t.name)
      fprintf(f, "-%s", t.name);
    else
      fprintf(f, "%d%s", c, t.name);
    any = true;
  }
  if (!any)
    fputs("—", f);
}

// An empty mask prints nothing, so callers for which 0 means any test for it first.
void print_mask(FILE *f, uint32_t mask, const char *sep) {
  bool first = true;
  for (unsigned b = 0; b < 32; b++) {
    if (!has_bit(mask, b))
      continue;
    fprintf(f, "%s%u", first ? "" : sep, b);
    first = false;
  }
}

} // namespace

// The field moves and widens between generations: 0x18000 gives type 6 on generation 7 but 12 on
// generation 6. The result is at most 31, so it always has a bit in a row's types mask.
unsigned pav_perf_send_message_type(const korva_device_info *devinfo, uint32_t desc) {
  if (devinfo->ver >= 8)
    return (desc >> 14) & 0x1f;
  if (devinfo->ver == 7)
    return (desc >> 14) & 0xf;
  return (desc >> 13) & 0xf;
}

bool pav_perf_lookup_desc(const korva_device_info *devinfo, const pav_perf_insn_info *info,
                          pav_perf_desc *out) {
  if (info->opcode == PAV_OPCODE_SEND || info->opcode == PAV_OPCODE_VIRTUAL_SEND)
    return send_desc(devinfo, info, out);
  // The opcode indexes kGroupsOf directly, so it must be in range first.
  if (info->opcode >= PAV_NUM_OPCODES)
    return false;
  const unsigned gen = unsigned(devinfo->verx10);
  for (uint8_t g : kGroupsOf[info->opcode]) {
    if (g == kNoGroup)
      break;
    const row_range range = kRowsOf[g];
    for (unsigned i = range.first; i < unsigned(range.first + range.count); i++) {
      const cost_row &r = kRows[i];
      // The sfid test separates rows alike in generation and type: a FENCE to sfid 5 takes the
      // render cache row, one to sfid 10 the data cache row.
      if (gen < r.first || gen > r.last || !tx_matches(r.tx, info->tx) ||
          (r.sfids && !has_bit(r.sfids, info->sfid)))
        continue;
      *out = {r.unit,           r.df.eval(*info), r.db.eval(*info), r.ls.eval(*info),
              r.ld.eval(*info), r.la.eval(*info), r.lf.eval(*info)};
      return true;
    }
  }
  return false;
}

pav_perf_desc pav_perf_calculate_desc(const korva_device_info *devinfo,
                                      const pav_perf_insn_info *info) {
  // Left uninitialized because it is returned only after a successful lookup; no_cost does not
  // return.
  pav_perf_desc d;
  if (!pav_perf_lookup_desc(devinfo, info, &d))
    no_cost(devinfo, info);
  return d;
}

void pav_perf_print_cost_table(FILE *f) {
  fputs("| opcodes | gen | unit | df | db | ls | ld | la | lf |\n", f);
  for (const cost_row &r : kRows) {
    fputs("| ", f);
    bool first = true;
    // kGroupsOf maps opcodes to groups, so the reverse direction scans the membership list for
    // each row.
    for (const membership &m : kMembers) {
      if (m.g != r.g)
        continue;
      fprintf(f, "%s\"%s\"", first ? "" : ", ", opcode_name(m.opcode));
      first = false;
    }
    fputs(" | ", f);
    print_gens(f, r.first, r.last);
    fputs(kTxText[r.tx], f);
    if (r.sfids) {
      fputs(", sfid ", f);
      print_mask(f, r.sfids, "/");
    }
    fprintf(f, " | %s", kUnitNames[r.unit]);
    for (const pav_perf_linear *l : {&r.df, &r.db, &r.ls, &r.ld, &r.la, &r.lf}) {
      fputs(" | ", f);
      print_linear(f, *l);
    }
    fprintf(f, " |  (%s)\n", kGroupNames[r.g]);
  }
  fputs("\n| send | sfid | gen | message types | unit | df | db | ls | ld |\n", f);
  for (const send_row &r : kSendRows) {
    fprintf(f, "| %s | ", r.kind);
    print_mask(f, r.sfids, ", ");
    fputs(" | ", f);
    print_gens(f, r.first, r.last);
    fputs(" | ", f);
    if (r.types)
      print_mask(f, r.types, ", ");
    else
      fputs("any", f);
    fprintf(f, " | %s", kUnitNames[r.unit]);
    for (const pav_perf_linear *l : {&r.df, &r.db, &r.ls, &r.ld}) {
      fputs(" | ", f);
      print_linear(f, *l);
    }
    fputs(" |\n", f);
  }
}
