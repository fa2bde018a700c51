// The assembler of the scalar-IR test kit: instruction lines in the text form of the scalar
// instruction dump become instructions of a shader's flat list, so that fixtures are text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "scalar_interp.h"
#include "util/numeric/half_float.h"

namespace {

// One line of text after parsing, before it touches the shader. parse_line fills it and scalar_asm
// keeps the whole list, because the size of a virtual register is known only once every line that
// uses it has been read.
struct parsed_insn {
  unsigned opcode = 0;
  unsigned exec_size = 8;
  unsigned group = 0;
  bool no_mask = false;
  unsigned predicate = 0;
  bool predicate_inverse = false;
  // Counts two subregisters per flag register, so f0.1 is 1 and f1.0 is 2. The predicate prefix
  // and the flag suffix of the opcode both write this one field, and the suffix is parsed later,
  // so it wins.
  unsigned flag_subreg = 0;
  bool saturate = false;
  unsigned cond_mod = 0;
  unsigned mlen = 0;
  bool eot = false;
  // Stays the bad register for lines without operands, such as "endif(8)".
  pav_scalar_reg dst = pav_bad_reg;
  bool dst_marked = false; // printed with an offset: not the whole virtual register
  std::vector<pav_scalar_reg> srcs;
};

// Carries a parse failure from any depth of the helpers up to scalar_asm, which catches it and
// puts the line number in front, so the helpers need not know which line they are in.
struct asm_error {
  std::string message;
};

[[noreturn]] void bad(const std::string &what) { throw asm_error{what}; }

// The position may equal the length of the string, where a nonempty prefix simply does not match,
// but it must not lie beyond it, as compare would then throw an exception that scalar_asm does not
// catch.
bool starts(const std::string &s, size_t at, const char *p) {
  return s.compare(at, strlen(p), p) == 0;
}

bool ends(const std::string &s, const char *p) {
  const size_t n = strlen(p);
  return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

// Needs at least one digit and leaves the position on the first character that is not one, so the
// caller can go on with the punctuation that follows.
unsigned number(const std::string &s, size_t *at) {
  if (*at >= s.size() || !isdigit((unsigned char)s[*at]))
    bad("a number is expected at \"" + s.substr(*at) + "\"");
  unsigned v = 0;
  while (*at < s.size() && isdigit((unsigned char)s[*at]))
    v = v * 10 + unsigned(s[(*at)++] - '0');
  return v;
}

void expect(const std::string &s, size_t *at, const char *p) {
  if (!starts(s, *at, p))
    bad(std::string("\"") + p + "\" is expected at \"" + s.substr(*at) + "\"");
  *at += strlen(p);
}

// The letters must match in full. parse_operand passes everything after the colon, so stray
// characters behind a type are reported here as an unknown type.
unsigned type_of_letters(const std::string &letters) {
  for (unsigned t = 0; t < PAV_TYPE_COUNT; t++)
    if (letters == pav_reg_type_letters(t))
      return t;
  bad("unknown register type \"" + letters + "\"");
}

// The position in each table is the value stored in the instruction, so the order of entries must
// not change. Empty entries are forms without a name: no modifier at 0 here, and in
// predicate_forms no predicate at 0 and the plain "(+f0.0)" at 1.
const char *const cond_mods[] = {"", "z", "nz", "g", "ge", "l", "le", "r", "o", "u"};
const char *const predicate_forms[] = {"",      "",      "anyv",  "allv",   "any2h",
                                       "all2h", "any4h", "all4h", "any8h",  "all8h",
                                       "any16h", "all16h", "any32h", "all32h"};

// The region of a fixed register for a printed stride.
void set_fixed_stride(pav_hw_reg *hw, unsigned stride, bool is_dst) {
  // A destination region has only a horizontal stride. Strides are encoded as log2 plus one, so 1,
  // 2 and 4 become 1, 2 and 3; zero is handled apart because __builtin_ctz(0) is undefined.
  if (is_dst) {
    hw->hstride = stride == 0 ? 0 : unsigned(__builtin_ctz(stride)) + 1;
    return;
  }
  if (stride == 0) {
    hw->vstride = PAV_VSTRIDE_0;
    hw->width = PAV_WIDTH_1;
    hw->hstride = PAV_HSTRIDE_0;
    return;
  }
  // Stride 2 gives code 2 and vertical code 5, which stands for 16 elements: a row of eight
  // elements, two apart.
  const unsigned code = unsigned(__builtin_ctz(stride)) + 1;
  hw->width = PAV_WIDTH_8;
  hw->hstride = code;
  hw->vstride = code + 3; // eight elements of that stride per row
}

// The suffix selects the type, and longer suffixes must be tested before the ones they end in. If
// "f" came before "df", "1.5df" would reach strtod as "1.5d" and be rejected for the leftover
// letter. The same holds for "hf", "uq" and "UV".
pav_scalar_reg parse_imm(const std::string &t) {
  pav_scalar_reg r;
  auto value = [&](size_t suffix) {
    const std::string body = t.substr(0, t.size() - suffix);
    char *end;
    const double d = strtod(body.c_str(), &end);
    if (body.empty() || *end)
      bad("cannot read the immediate \"" + t + "\"");
    return d;
  };
  auto integer = [&](size_t suffix, bool is_signed, int base = 10) -> uint64_t {
    const std::string body = t.substr(0, t.size() - suffix);
    char *end;
    const uint64_t v = is_signed ? uint64_t(strtoll(body.c_str(), &end, base))
                                 : strtoull(body.c_str(), &end, base);
    if (body.empty() || *end)
      bad("cannot read the immediate \"" + t + "\"");
    return v;
  };
  // Each of the four floats becomes one byte, the first in the lowest. The text contains spaces,
  // and it arrives here in one piece only because tokens does not split inside brackets.
  if (!t.empty() && t[0] == '[') {
    float f[4];
    if (sscanf(t.c_str(), "[%gF, %gF, %gF, %gF]", &f[0], &f[1], &f[2], &f[3]) != 4)
      bad("cannot read the vector-float immediate \"" + t + "\"");
    uint32_t packed = 0;
    for (unsigned k = 0; k < 4; k++)
      packed |= uint32_t(pav_float_to_vf8(f[k]) & 0xff) << (8 * k);
    pav_scalar_reg_from_hw(&r, pav_imm_vf(packed));
  } else if (ends(t, "df")) {
    pav_scalar_reg_from_hw(&r, pav_imm_df(value(2)));
  } else if (ends(t, "hf")) {
    // The half-float bits are built as an unsigned word and then retyped, so the bit pattern is
    // kept instead of being converted as a number.
    const uint16_t h = util_f32_to_f16(float(value(2)));
    pav_scalar_reg_from_hw(&r, pav_retype(pav_imm_uw(h), PAV_TYPE_HF));
  } else if (ends(t, "uq")) {
    pav_scalar_reg_from_hw(&r, pav_imm_uq(integer(2, false)));
  } else if (ends(t, "UV")) {
    pav_scalar_reg_from_hw(&r, pav_imm_uv(uint32_t(integer(2, false, 16))));
  } else if (ends(t, "V")) {
    pav_scalar_reg_from_hw(&r, pav_imm_v(uint32_t(integer(1, false, 16))));
  } else if (ends(t, "q")) {
    pav_scalar_reg_from_hw(&r, pav_imm_q(int64_t(integer(1, true))));
  } else if (ends(t, "f")) {
    pav_scalar_reg_from_hw(&r, pav_imm_f(float(value(1))));
  } else if (ends(t, "d")) {
    pav_scalar_reg_from_hw(&r, pav_imm_d(int32_t(integer(1, true))));
  } else if (ends(t, "u")) {
    pav_scalar_reg_from_hw(&r, pav_imm_ud(uint32_t(integer(1, false))));
  } else {
    bad("cannot read the operand \"" + t + "\"");
  }
  return r;
}

// Tells registers from immediates. The single letters f, g, m and u count only with a digit right
// behind them; whatever does not match is left to parse_imm.
bool register_start(const std::string &s, size_t at) {
  static const char *const starts_of[] = {"null", "a0.", "acc", "arf", "***", "vgrf",
                                          "attr", "(null)", "|"};
  for (const char *p : starts_of)
    if (starts(s, at, p))
      return true;
  return at + 1 < s.size() && strchr("fgmu", s[at]) && isdigit((unsigned char)s[at + 1]);
}

// marked: the operand carries a printed offset ("+0.0" marks a partial access).
pav_scalar_reg parse_operand(const std::string &s, bool is_dst, bool *marked = nullptr) {
  size_t at = 0;
  if (marked)
    *marked = false;
  bool negate = false, abs = false;
  // A minus is a source modifier only in front of a register. In "-vgrf3:F" it sets negate, while
  // in "-5d" it stays in the text and strtoll reads it as part of the number.
  if (starts(s, at, "-") && register_start(s, at + 1)) {
    negate = true;
    at++;
  }
  if (starts(s, at, "|")) {
    abs = true;
    at++;
  }
  if (!register_start(s, at)) {
    pav_scalar_reg r = parse_imm(s.substr(at));
    r.hw.negate = negate;
    return r;
  }
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_BAD_FILE, 0, PAV_TYPE_UD);
  bool fixed = false;
  // Bytes per whole step of a printed offset: 32 for registers, changed to 4 for uniforms below.
  // So "+1.4" means byte 36 in a vgrf but byte 8 in a uniform.
  unsigned unit = 32;
  if (starts(s, at, "(null)")) {
    r = pav_bad_reg;
    at += 6;
  } else if (starts(s, at, "null")) {
    pav_scalar_reg_from_hw(&r, pav_null_reg());
    fixed = true;
    at += 4;
  } else if (starts(s, at, "a0.") || starts(s, at, "acc")) {
    const bool address = s[at] == 'a' && s[at + 1] == '0';
    // Both spellings, "a0." and "acc", are three characters long, so one step passes either, and
    // the number that follows is the subregister.
    at += 3;
    const unsigned sub = number(s, &at);
    pav_scalar_reg_from_hw(&r, pav_reg(PAV_ARCHITECTURE_REGISTER_FILE,
                                       address ? PAV_ARF_ADDRESS : PAV_ARF_ACCUMULATOR, sub,
                                       PAV_TYPE_UD, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1,
                                       PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
    fixed = true;
  } else if (starts(s, at, "arf") || (s[at] == 'f' && isdigit((unsigned char)s[at + 1]))) {
    at += s[at] == 'a' ? 3 : 1;
    const unsigned n = number(s, &at);
    expect(s, &at, ".");
    const unsigned sub = number(s, &at);
    pav_scalar_reg_from_hw(&r, pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_FLAG + n, sub,
                                       PAV_TYPE_UD, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1,
                                       PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
    fixed = true;
  } else if (s[at] == 'g') {
    at++;
    const unsigned n = number(s, &at);
    unsigned sub = 0;
    if (starts(s, at, ".")) {
      at++;
      sub = number(s, &at);
    }
    pav_scalar_reg_from_hw(&r, pav_vec8_grf(n, sub));
    fixed = true;
  } else {
    const bool starred = starts(s, at, "***");
    if (starred)
      at += 3;
    unsigned file;
    if (starts(s, at, "vgrf")) {
      file = PAV_VGRF;
      at += 4;
    } else if (starts(s, at, "attr")) {
      file = PAV_ATTR;
      at += 4;
    } else if (s[at] == 'm') {
      file = PAV_MESSAGE_REGISTER_FILE;
      at++;
    } else if (s[at] == 'u') {
      file = PAV_UNIFORM;
      unit = 4;
      at++;
    } else {
      bad("cannot read the operand \"" + s + "\"");
    }
    const unsigned n = number(s, &at);
    if (starred)
      expect(s, &at, "***");
    pav_scalar_reg_init(&r, file, n, PAV_TYPE_UD);
    // Operands printed without a region are packed; a "<n>" further down replaces this stride.
    r.stride = 1;
  }
  if (starts(s, at, "+")) {
    at++;
    if (marked)
      *marked = true;
    const unsigned regs = number(s, &at);
    expect(s, &at, ".");
    const unsigned bytes = number(s, &at);
    r.offset = uint16_t(regs * unit + bytes);
  }
  // The closing bar comes after the offset but before the region and type, as in
  // "|vgrf3+0.4|<2>:F".
  if (abs)
    expect(s, &at, "|");
  if (starts(s, at, "<")) {
    at++;
    const unsigned a = number(s, &at);
    if (starts(s, at, ";")) {
      at++;
      const unsigned w = number(s, &at);
      expect(s, &at, ",");
      const unsigned h = number(s, &at);
      if (!fixed)
        bad("a region <v;w,h> needs a fixed register: \"" + s + "\"");
      // The two strides use the log2 plus one code with 0 for zero, while the width is plain log2.
      // "<8;8,1>" therefore becomes 4, 3 and 1, the same values set_fixed_stride gives for "<1>".
      auto code = [](unsigned v) { return v == 0 ? 0u : unsigned(__builtin_ctz(v)) + 1; };
      r.hw.vstride = code(a);
      r.hw.width = unsigned(__builtin_ctz(w ? w : 1));
      r.hw.hstride = code(h);
    } else if (fixed) {
      set_fixed_stride(&r.hw, a, is_dst);
      if (is_dst)
        r.stride = uint8_t(a);
    } else {
      r.stride = uint8_t(a);
    }
    expect(s, &at, ">");
  }
  expect(s, &at, ":");
  r.hw.type = type_of_letters(s.substr(at));
  r.hw.negate = negate;
  r.hw.abs = abs;
  return r;
}

// Pieces separated by spaces outside brackets.
std::vector<std::string> tokens(const std::string &s) {
  // Starts with one empty piece to append to. Repeated or trailing spaces leave empty pieces,
  // which parse_line skips.
  std::vector<std::string> out(1);
  int depth = 0;
  for (char c : s) {
    if (c == '[')
      depth++;
    if (c == ']')
      depth--;
    if (c == ' ' && depth == 0) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// A source token that carries BAD sources printed without separators ("x:F(null):UD").
void add_sources(std::vector<pav_scalar_reg> *srcs, const std::string &tok) {
  size_t from = 0;
  for (;;) {
    // Searching from one past the start keeps a piece that itself begins with "(null)" from
    // matching itself again. "vgrf1:F(null):UD" yields "vgrf1:F" and then "(null):UD".
    const size_t next = tok.find("(null)", from + 1);
    if (next == std::string::npos || from + 1 > tok.size()) {
      srcs->push_back(parse_operand(tok.substr(from), false));
      return;
    }
    srcs->push_back(parse_operand(tok.substr(from, next - from), false));
    from = next;
  }
}

// Reads strictly from left to right: predicate, opcode with its dotted suffixes, execution size,
// mlen, EOT, then operands. Only NoMask and the group may stand anywhere among the operands.
parsed_insn parse_line(const std::string &line, const std::map<std::string, unsigned> &ops) {
  parsed_insn p;
  size_t at = 0;
  if (starts(line, at, "(+") || starts(line, at, "(-")) {
    p.predicate_inverse = line[1] == '-';
    at += 2;
    expect(line, &at, "f");
    const unsigned f = number(line, &at);
    expect(line, &at, ".");
    p.flag_subreg = 2 * f + number(line, &at);
    p.predicate = 1;
    if (starts(line, at, ".")) {
      const size_t close = line.find(')', at);
      const std::string form = line.substr(at + 1, close - at - 1);
      p.predicate = 0;
      for (unsigned k = 2; k < 14; k++)
        if (form == predicate_forms[k])
          p.predicate = k;
      if (!p.predicate)
        bad("unknown predicate form \"" + form + "\"");
      at = close;
    }
    expect(line, &at, ") ");
  }
  const size_t paren = line.find('(', at);
  if (paren == std::string::npos)
    bad("no execution size");
  std::string head = line.substr(at, paren - at);
  std::vector<std::string> parts;
  // Only the text before the first dot is looked up as an opcode, so "sel.l" is "sel" with the
  // conditional modifier "l".
  for (size_t from = 0;;) {
    const size_t dot = head.find('.', from);
    parts.push_back(head.substr(from, dot - from));
    if (dot == std::string::npos)
      break;
    from = dot + 1;
  }
  const auto op = ops.find(parts[0]);
  if (op == ops.end())
    bad("unknown opcode \"" + parts[0] + "\"");
  p.opcode = op->second;
  for (size_t k = 1; k < parts.size(); k++) {
    if (parts[k] == "sat") {
      p.saturate = true;
      continue;
    }
    // Splitting at dots has cut a flag such as "f1.0" into "f1" and "0". Both parts are taken
    // together, giving subregister 2, and the extra increment keeps the "0" from being read as a
    // suffix.
    if (parts[k].size() > 1 && parts[k][0] == 'f' && isdigit((unsigned char)parts[k][1]) &&
        k + 1 < parts.size()) {
      p.flag_subreg = 2 * unsigned(atoi(parts[k].c_str() + 1)) + unsigned(atoi(parts[k + 1].c_str()));
      k++;
      continue;
    }
    bool known = false;
    for (unsigned c = 1; c < 10; c++)
      if (parts[k] == cond_mods[c]) {
        p.cond_mod = c;
        known = true;
      }
    if (!known)
      bad("unknown suffix \"." + parts[k] + "\"");
  }
  at = paren + 1;
  p.exec_size = number(line, &at);
  expect(line, &at, ")");
  while (starts(line, at, " "))
    at++;
  if (starts(line, at, "(mlen: ")) {
    at += 7;
    p.mlen = number(line, &at);
    expect(line, &at, ") ");
  }
  if (starts(line, at, "(EOT) ")) {
    p.eot = true;
    at += 6;
  }
  bool have_dst = false;
  for (const std::string &tok : tokens(line.substr(at))) {
    if (tok.empty())
      continue;
    if (tok == "NoMask") {
      p.no_mask = true;
    } else if (starts(tok, 0, "group") && tok.size() > 5 && isdigit((unsigned char)tok[5])) {
      p.group = unsigned(atoi(tok.c_str() + 5));
    } else {
      const bool comma = tok.back() == ',';
      const std::string body = comma ? tok.substr(0, tok.size() - 1) : tok;
      // The first operand is the destination whatever the opcode, so an instruction that has
      // sources but writes nothing must still print a null destination.
      if (!have_dst) {
        p.dst = parse_operand(body, true, &p.dst_marked);
        have_dst = true;
      } else {
        add_sources(&p.srcs, body);
      }
    }
  }
  return p;
}

// The last byte (plus one) an operand reaches in its virtual register.
unsigned vgrf_extent(const pav_scalar_reg &r, unsigned exec_size) {
  // The last element adds only its own size, not a full stride. Eight UD elements at stride 2
  // reach (7 * 2 + 1) * 4 = 60 bytes, which the caller rounds up to two registers. Stride 0 reads
  // a single element.
  const unsigned t = unsigned(pav_reg_type_byte_size(r.hw.type));
  return r.offset + (r.stride ? ((exec_size - 1) * r.stride + 1) * t : t);
}

// A payload's destination reaches over every source, one register per source here (the dump
// prints no header count).
unsigned payload_extent(const parsed_insn &p) {
  // Null sources count as well, since they hold their place in the payload. Three UD sources at
  // width 8 and stride 1 reach 96 bytes.
  unsigned bytes = p.dst.offset;
  for (const pav_scalar_reg &s : p.srcs)
    bytes += p.exec_size * unsigned(pav_reg_type_byte_size(s.hw.type)) * p.dst.stride;
  return bytes;
}

// Drops what a dump prints before the instruction: indentation, a "{...}" note and a line number
// with its colon. "{ 12} 3: add(8) ..." becomes "add(8) ...", and digits without a colon are kept.
std::string strip_listing(const std::string &raw) {
  size_t at = raw.find_first_not_of(' ');
  if (at == std::string::npos)
    return "";
  if (raw[at] == '{') {
    at = raw.find('}', at);
    at = at == std::string::npos ? raw.size() : raw.find_first_not_of(' ', at + 1);
  }
  if (at == std::string::npos)
    return "";
  size_t d = at;
  while (d < raw.size() && isdigit((unsigned char)raw[d]))
    d++;
  if (d > at && d < raw.size() && raw[d] == ':')
    at = raw.find_first_not_of(' ', d + 1);
  return at == std::string::npos ? "" : raw.substr(at);
}

} // namespace

// Works in two passes. The first only parses and measures, so a bad line returns false with its
// number in error and the shader gains no registers or instructions. The second allocates the
// registers and then emits in text order.
bool scalar_asm(pav_backend_shader *shader, unsigned dispatch_width, const char *text,
                std::string *error) {
  std::map<std::string, unsigned> ops;
  // If two opcodes share a name, emplace keeps the first, so the text always means the
  // lower-numbered one.
  for (unsigned op = 0; op < PAV_NUM_OPCODES; op++)
    if (const char *name = pav_opcode_name(&shader->compiler->isa, op))
      ops.emplace(name, op);
  std::vector<parsed_insn> insns;
  std::map<unsigned, unsigned> sizes; // registers per virtual register
  unsigned line_no = 0;
  const char *p = text;
  try {
    while (*p) {
      const char *eol = strchr(p, '\n');
      const std::string raw = eol ? std::string(p, eol) : std::string(p);
      p = eol ? eol + 1 : p + raw.size();
      line_no++;
      std::string line = strip_listing(raw);
      while (!line.empty() && (line.back() == '\r'))
        line.pop_back();
      if (line.empty() || line[0] == '#' || starts(line, 0, "Maximum"))
        continue;
      if (starts(line, 0, ".vgrf ")) {
        unsigned nr, size;
        if (sscanf(line.c_str(), ".vgrf %u %u", &nr, &size) != 2)
          bad("\".vgrf NUMBER SIZE\" is expected");
        // A declaration sets a minimum in registers, not a fixed size: the larger of the
        // declarations and the reach of every use wins, wherever the ".vgrf" line stands.
        sizes[nr] = size > sizes[nr] ? size : sizes[nr];
        continue;
      }
      parsed_insn pi = parse_line(line, ops);
      auto reach = [&](const pav_scalar_reg &r, unsigned bytes) {
        if (r.hw.file != PAV_VGRF)
          return;
        const unsigned regs = (bytes + 31) / 32;
        sizes[r.hw.nr] = regs > sizes[r.hw.nr] ? regs : sizes[r.hw.nr];
      };
      reach(pi.dst, pi.opcode == PAV_OPCODE_LOAD_PAYLOAD ? payload_extent(pi)
                                                         : vgrf_extent(pi.dst, pi.exec_size));
      for (const pav_scalar_reg &s : pi.srcs)
        reach(s, vgrf_extent(s, pi.exec_size));
      insns.push_back(std::move(pi));
    }
  } catch (const asm_error &e) {
    *error = "line " + std::to_string(line_no) + ": " + e.message;
    return false;
  }
  if (!sizes.empty()) {
    const unsigned last = sizes.rbegin()->first;
    // Registers are created in order up to the highest number named, so that vgrf numbers in the
    // text match the shader's. Numbers the text skips get one register as filler: with only vgrf0
    // and vgrf3 in use, 1 and 2 are still allocated. Registers the shader already had keep their
    // size.
    while (shader->alloc.count <= last) {
      const auto it = sizes.find(shader->alloc.count);
      pav_vgrf_alloc_new(&shader->alloc, it == sizes.end() || it->second == 0 ? 1 : it->second);
    }
  }
  for (const parsed_insn &pi : insns) {
    pav_scalar_insn tmp;
    pav_scalar_insn_init_with_srcs(&tmp, pi.opcode, pi.exec_size, pi.dst, pi.srcs.data(),
                                   unsigned(pi.srcs.size()));
    const pav_scalar_builder b = {shader,   nullptr,    &shader->instructions.tail,
                                  dispatch_width, pi.group, pi.no_mask, nullptr, nullptr};
    // The sources of tmp are freed right after the emit, so the remaining fields are set on the
    // instruction that emit returned, not on tmp.
    pav_scalar_insn *insn = pav_scalar_builder_emit(&b, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
    insn->exec_size = uint8_t(pi.exec_size);
    insn->predicate = uint8_t(pi.predicate);
    insn->predicate_inverse = pi.predicate_inverse;
    insn->flag_subreg = pi.flag_subreg & 7;
    insn->saturate = pi.saturate;
    insn->cond_mod = uint8_t(pi.cond_mod);
    insn->mlen = uint8_t(pi.mlen);
    insn->eot = pi.eot;
    // A virtual register printed without an offset is written whole; undef covers it from its
    // offset to its end.
    if (pi.dst.hw.file == PAV_VGRF && (pi.opcode == PAV_OPCODE_UNDEF || !pi.dst_marked))
      insn->size_written = shader->alloc.sizes[pi.dst.hw.nr] * 32 - pi.dst.offset;
  }
  return true;
}
