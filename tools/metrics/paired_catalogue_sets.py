"""Reads the sections that describe the sets of a small and a large catalogue at once (a member
table with the columns "GUID, small catalogue" and "GUID, large catalogue") into the forms that
import-lines builds sets from: one set line per catalogue and set, its counter tokens, and the
counter-info entries by symbol that give the tokens their texts.

    section_rows(group, lines) -> rows
        set <TAB> GROUP@CATALOGUE <TAB> symbol <TAB> GUID <TAB> name <TAB> counters <TAB> flex <TAB>
            mux <TAB> boolean
        token <TAB> GROUP@CATALOGUE <TAB> set GUID <TAB> symbol <TAB> read <TAB> kind <TAB> max <TAB> tag
        info <TAB> GROUP <TAB> symbol <TAB> name <TAB> category <TAB> type <TAB> data type <TAB> units
            <TAB> description

A section's tables come in a few shapes; one reader takes each shape, its parameters read from
the table's header and the paragraph before it:

- counter entries: templates by number ("| # | Symbol | Name | ...", the defaults a "Counter
  templates." paragraph states for the columns it leaves out; an instance is the symbol and the
  name followed by the ZqCore k), templates by symbol ("`X` followed by b", the name the symbol
  with blanks), symbol templates with digits inside (`Sampler`sn`InputAvailable`, the name and
  description of digits 0 with each digit carried as the section's rules say), and entries by
  pipe (a pipe-0 and a pipe-1 symbol per row);
- compositions: a set-order table ("#n ZqCores a-b: F1, ..., Fm; ..." per catalogue), rows of a
  set, catalogue, positions, counters and formulas, position-and-slot cells ("5 / B0") under a
  column per set, slots under a column per set beside the symbol column they belong to, a
  formula table per set, and the sets of one layout over two ZqCores each.

Every read is transcribed into the counter-equation language and resolved to its equation, but
for one report counter or a pair, which stays a raw read (its report-counter routine). The kind
follows the entry: UINT64 none, FLOAT with a maximum pct, FLOAT without one float. A section's
sets must come out with their capacity's counter count and their stated data size."""
import os
import re

import catalogue_readers
import equation_forms
import extraction_check
import extract_member_rows

ReadError = catalogue_readers.ReadError
EQUATIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "korva", "metrics",
                         "korva_perf_equations.tsv")
_index = []

SLOT = re.compile(r"^([ABC])(\d+)$")
SUM = re.compile(r"^[ABC]\d+(?: \+ [ABC]\d+)*$")
RANGE = re.compile(r"^(\d+)(?:[-–](\d+))?$")
DASH = ("-", "—", "")
UNIT_CODES = re.compile(r"^(\d+) \((\w+)\)$")
STANDARD_COUNTERS = 3


def equations():
    if not _index:
        _index.append(equation_forms.EquationIndex(EQUATIONS))
    return _index[0]


def slot(text):
    m = SLOT.match(text.strip())
    if not m:
        raise ReadError("not a report counter: %r" % text)
    return "%s[%s]" % (m.group(1), m.group(2))


def slot_sum(text):
    if not SUM.match(text.strip()):
        raise ReadError("not a sum of report counters: %r" % text)
    return " + ".join(slot(t) for t in text.split("+"))


def pct_of(x):
    return "fdiv(F(100 * %s), F(GPU_CLOCK))" % x


def transcribe(text, percent):
    """The equation-language formula of a formula cell (percent: the cell is the X of 100 x X /
    GpuCoreClocks), or the raw read of one report counter or a pair."""
    t = text.strip()
    if percent:
        return pct_of(slot(t))
    if SUM.match(t) and t.count("+") <= 1:
        return "raw:" + t.replace(" ", "")
    if SUM.match(t):
        return slot_sum(t)
    m = re.match(r"^100 × ([ABC]\d+) ÷ GpuCoreClocks$", t)
    if m:
        return pct_of(slot(m.group(1)))
    m = re.match(r"^100 × \(([ABC]\d+) − ([ABC]\d+)\) ÷ GpuCoreClocks$", t)
    if m:
        return "fdiv(F((%s - %s) * 100), F(GPU_CLOCK))" % (slot(m.group(1)), slot(m.group(2)))
    m = re.match(r"^(\d+) × ([ABC]\d+) ÷ GpuTime$", t)
    if m:
        return "fdiv(F(%s * %s), F(udiv(GPU_TIME * 1000000000, timestamp_frequency)))" % (m.group(1), slot(m.group(2)))
    m = re.match(r"^(\d+) × ([ABC]\d+)$", t)
    if m:
        return "%s * %s" % (m.group(1), slot(m.group(2)))
    m = re.match(r"^(\d+) × \(([^()]*)\)$", t)
    if m:
        return "%s * (%s)" % (m.group(1), slot_sum(m.group(2)))
    m = re.match(r"^\(([^()]*)\) ÷ 2 \((integer|float)\)$", t)
    if m:
        if m.group(2) == "integer":
            return "(%s) >> 1" % slot_sum(m.group(1))
        # The float half: the first two slots summed as an integer, the others added as doubles.
        parts = [slot(p) for p in m.group(1).split("+")]
        if len(parts) < 3:
            raise ReadError("a float half-sum of fewer than three slots: %r" % text)
        return "(%s) * 0.5" % " + ".join(["F(%s + %s)" % (parts[0], parts[1])] + ["F(%s)" % p for p in parts[2:]])
    if re.fullmatch(r"[ABC\d ×+−()]+", t):
        # An integer sum, weighted sum or difference of report counters, term for term.
        return re.sub(r"([ABC])(\d+)", r"\1[\2]", t.replace("×", "*").replace("−", "-"))
    raise ReadError("formula %r is of no form read here" % text)


def read_of(formula, symbol):
    """A token's read: a raw read as written, else the number of the equation the formula equals."""
    if formula.startswith("raw:"):
        return formula[4:]
    number = equations().resolve(formula, symbol)
    if number is None:
        raise ReadError("counter %s: no equation equals %s" % (symbol, formula))
    return "E%d" % number


def tag_of(text, k=None):
    """The availability tag of a presence condition."""
    t = text.strip().rstrip(".")
    if t in ("always", "always present", "-"):
        return "-"
    if re.fullmatch(r"(?:when )?a slice of mask 0x3 (?:is )?present", t):
        return "S01"
    m = re.fullmatch(r"slice (\d) present", t)
    if m:
        return "D" + m.group(1)
    m = re.fullmatch(r"(?:its )?ZqCore (\d|k(?: \+ 1)?) (?:is )?present", t)
    if m:
        w = m.group(1)
        if w.isdigit():
            return "Z" + w
        if k is None:
            raise ReadError("condition %r without its ZqCore" % text)
        return "Z%d" % (k + (1 if "+" in w else 0))
    raise ReadError("presence condition %r" % text)


def kind_of(entry, symbol):
    if entry["dtype"] == "UINT64":
        return "none"
    if entry["dtype"] == "FLOAT":
        return "pct" if entry.get("max") in ("100.0", "100") else "float"
    raise ReadError("counter %s: data type %r" % (symbol, entry["dtype"]))


def units_of(text):
    """A units cell (a unit word, or a code with its word in brackets) as its unit word."""
    m = UNIT_CODES.match(text.strip())
    return m.group(2) if m else text.strip()


def positions(text):
    m = RANGE.match(text.strip())
    if not m:
        raise ReadError("positions %r" % text)
    first = int(m.group(1))
    return list(range(first, int(m.group(2) or first) + 1))


def numbers(text):
    """0-3, 4-7, 0, 1 or 00-03, 10-13: the numbers a range or list writes."""
    out = []
    for part in text.split(","):
        part = part.strip()
        m = re.fullmatch(r"(\d+)[-–](\d+)", part)
        if m:
            width = len(m.group(1))
            out += ["%0*d" % (width, v) for v in range(int(m.group(1)), int(m.group(2)) + 1)]
        elif part.isdigit():
            out.append(part)
        elif part:
            raise ReadError("numbers %r" % text)
    return out


FAMILY_FORMULA = re.compile(r"^Formula(?: \((.*)\))?$")
EU_FORMULAS = ("Formula, fewer than 65 EUs", "Formula, 65 to 128 EUs")
# The tables of counter templates whose symbols carry their numbers as letters between code marks.
SPACED_HEADERS = [["Symbol", "Description"], ["Symbol", "Category", "Type code", "Units code", "Description"],
                  ["Symbol", "Category", "Type code", "Data type", "Units code", "Max", "Present when", "Description"]]


def spaced_template(cell):
    """The pattern of a symbol cell `A` x `B` y (literal pieces in code marks, a letter for each
    number between them), or None."""
    pieces = re.fullmatch(r"((?:`\w+`(?: [a-z](?= |$))?\s*)+)", cell.strip())
    if not pieces:
        return None
    pattern = ""
    for literal, letter in re.findall(r"`(\w+)`(?: ([a-z])(?= |$))?", cell.strip()):
        pattern += re.escape(literal) + (r"(?P<%s>\d+)" % letter if letter else "")
    return re.compile(pattern)
UNIT_WORDS = {"node": "L3NODE", "bank": "BANK"}


def family_counter_table(h):
    """A family's table of counters: # | Symbol | Name | ... | Formula ... | Present when."""
    return h[:3] == ["#", "Symbol", "Name"] and "Present when" in h and any(FAMILY_FORMULA.fullmatch(c) for c in h)


def named_sets(text):
    """[(catalogue or None, set)] a cell names: "small Ext173 to Ext176; large Ext177 to Ext180",
    "large Ext174, Ext175, Ext176", "small Ext184 and large Ext185; Ext186": a catalogue word holds
    for the sets after it up to the next semicolon."""
    out = []
    for group in text.split(";"):
        cat = None
        for item in re.split(r",| and ", group):
            item = item.strip()
            m = re.fullmatch(r"(?:(small|large) )?Ext(\d+)(?: to Ext(\d+))?", item)
            if not m:
                raise ReadError("sets %r" % text)
            cat = m.group(1) or cat
            last = int(m.group(3) or m.group(2))
            out += [(cat, "Ext%d" % n) for n in range(int(m.group(2)), last + 1)]
    return out


def measures(cell):
    """([ZqCores], {unit word: number}) of a member row's measures cell: "0", "0-3", "0-3, node 0",
    "bank 1, 0-3"."""
    cores, units = [], {}
    for part in cell.split(", "):
        m = re.fullmatch(r"(node|bank) (\d+)", part.strip())
        if m:
            units[UNIT_WORDS[m.group(1)]] = m.group(2)
        elif part.strip() != "engines":  # the command parser's sets measure no unit
            cores += [int(n) for n in numbers(re.sub(r"^ZqCores? ", "", part.strip()))]
    return cores, units


def carried(symbol, cores, units):
    """The symbol with each ZqCore number carried by `cores` and each L3 node or bank number set
    to the set's own."""
    def core(m):
        k = int(m.group(1))
        if k not in cores:
            raise ReadError("%s: ZqCore %d has no place in the set" % (symbol, k))
        return "ZQCORE%d" % cores[k]
    out = re.sub(r"ZQCORE(\d)", core, symbol)
    for word, n in units.items():
        out = re.sub(word + r"\d+", word + n, out)
    return out


def carried_condition(text, cores):
    m = re.fullmatch(r"ZqCore (\d) present", text.strip())
    if m:
        k = int(m.group(1))
        if k not in cores:
            raise ReadError("condition %r: ZqCore %d has no place in the set" % (text, k))
        return "ZqCore %d present" % cores[k]
    return text


class Section:
    """The tables of one section, each with the paragraph before it, and what is read from them."""

    def __init__(self, group, lines):
        self.group, self.lines = group, lines
        self.tables, self.prose, self.spans = [], [], []
        paragraph, i = "", 0
        while i < len(lines):
            table = extraction_check.table_at(lines, i)
            if table:
                self.tables.append((paragraph, table[0], table[1]))
                self.spans.append((i, table[2]))
                i = table[2]
                continue
            if lines[i].strip():
                paragraph = lines[i]
                self.prose.append(lines[i])
            i += 1
        self.text = "\n".join(self.prose)
        self.entries = {}     # symbol -> entry
        self.templates = []   # (symbol regex, entry, carry rules)
        self.members = {}     # catalogue -> {symbol: member row}
        self.member_order = []
        self.member_tables = {}  # table index -> (key of its measures column, [(catalogue, set)])
        self.tokens = {}      # (catalogue, set) -> {position: token}
        self.common = []      # (position, token): counters every set of the section holds

    # ---- the member table -------------------------------------------------------------------

    def read_members(self):
        """Every member table of both catalogues: one for the section, or one per family (each
        after its family's counter table, its second column what each set measures)."""
        for t, (paragraph, header, body) in enumerate(self.tables):
            guids = extract_member_rows.paired_guid_columns(header)
            if not guids:
                continue
            held = []
            for row in extract_member_rows.paired_rows(self.group, len(self.member_tables) + 1, header, body, guids):
                cells = dict(c.split("=", 1) for c in row[5:])
                cat = cells.pop("catalogue")
                cells["guid"] = row[4]
                if row[3] in self.members.get(cat, {}):
                    raise ReadError("%s: two member rows of %s %s" % (self.group, cat, row[3]))
                self.members.setdefault(cat, {})[row[3]] = cells
                self.member_order.append((cat, row[3]))
                held.append((cat, row[3]))
            self.member_tables[t] = (extract_member_rows.key(header[1]), held)
        return bool(self.member_tables)

    def room(self, cat, symbol):
        row = self.members[cat][symbol]
        return int(row["capacity"])

    # ---- counter entries --------------------------------------------------------------------

    def defaults(self):
        """The entry fields a "Counter templates." paragraph (or the counters' paragraph) states for
        every template."""
        out = {}
        m = re.search(r'(?:All templates|every) (?:have|has) the category "([^"]+)"', self.text) or \
            re.search(r'every category is "([^"]+)"', self.text)
        if m:
            out["category"] = m.group(1)
        m = re.search(r"All templates have the category \"[^\"]+\", type code (\d+), data type (\w+), units code "
                      r"(\d+ \(\w+\)) and no max", self.text)
        if m:
            out.update(type=m.group(1), dtype=m.group(2), units=units_of(m.group(3)), max="none")
        m = re.search(r"Every other set-specific counter is a (FLOAT|UINT64) percentage of type (\d+), units (\w+), "
                      r"maximum ([\d.]+)", self.text)
        if m:
            out.update(dtype=m.group(1), type=m.group(2), units=m.group(3), max=m.group(4))
        return out

    def add_entry(self, symbol, entry):
        if symbol in self.entries and self.entries[symbol] != entry:
            raise ReadError("%s: two counter-info entries of %s" % (self.group, symbol))
        self.entries[symbol] = entry

    def entry(self, symbol):
        if symbol in self.entries:
            return self.entries[symbol]
        for pattern, entry, namer in self.templates:
            m = pattern.fullmatch(symbol)
            if m:
                e = dict(entry)
                e["name"], e["desc"] = namer(entry, m)
                dtype = e["dtype"]
                if isinstance(dtype, list):  # a data type by ZqCore
                    e["dtype"] = [d for d, ks in dtype if int(m.group("k")) in ks][0]
                self.entries[symbol] = e
                return e
        raise ReadError("%s: no counter-info entry for %s" % (self.group, symbol))

    def read_entries(self):
        base = self.defaults()
        for paragraph, header, body in self.tables:
            h = [c.strip() for c in header]
            if family_counter_table(h):
                continue  # a family's counters, read with its members (read_families)
            if h[:3] == ["#", "Symbol", "Name"]:
                self.numbered_templates(h, body, base)
            elif h[0] == "Symbol template":
                self.symbol_templates(h, body, base)
            elif h[0] == "Symbol" and h[1:4] == ["Type", "Data type", "Units"]:
                self.symbol_templates(h, body, base)
            elif h[0].startswith("Symbol template (instances)"):
                self.digit_templates(h, body, base)
            elif h[:2] == ["Symbol, pipe 0", "Name, pipe 0"]:
                self.pipe_entries(h, body, base)
            elif h in SPACED_HEADERS and all(spaced_template(r[0]) for r in body):
                self.spaced_templates(h, body)
        m = re.search(r"Counter (\d+) of every set in this Part is `(\w+)`: name \"([^\"]+)\", category \"([^\"]+)\", "
                      r"type (\d+), (FLOAT|UINT64), units (\w+), description \"([^\"]+)\", maximum ([\d.]+), "
                      r"formula 100 × (A\d+) ÷ GpuCoreClocks, always present", self.text)
        if m:
            symbol = m.group(2)
            self.add_entry(symbol, {"name": m.group(3), "category": m.group(4), "type": m.group(5),
                                    "dtype": m.group(6), "units": m.group(7), "desc": m.group(8), "max": m.group(9)})
            self.common.append((int(m.group(1)), self.token(symbol, pct_of(slot(m.group(10))), "-")))

    def numbered_templates(self, h, body, base):
        col = {c.lower(): i for i, c in enumerate(h)}
        for row in body:
            cell = lambda name: row[col[name]].strip() if name in col else None
            prefix = catalogue_readers.unquote(cell("symbol"))
            e = dict(base)
            e["name"] = catalogue_readers.unquote(cell("name"))
            e["desc"] = catalogue_readers.unquote(cell("description"))
            for key, column in (("category", "category"), ("type", "type code"), ("units", "units code"),
                                ("max", "max")):
                if cell(column) is not None:
                    e[key] = units_of(catalogue_readers.unquote(cell(column))) if key == "units" else \
                        catalogue_readers.unquote(cell(column))
            dtype = cell("data type")
            if dtype is not None:
                m = re.fullmatch(r"(\w+) for ZqCore (\d+), (\w+) for ZqCores (\d+) to (\d+)", dtype)
                e["dtype"] = [(m.group(1), [int(m.group(2))]), (m.group(3), range(int(m.group(4)), int(m.group(5)) + 1))] \
                    if m else dtype
            missing = [k for k in ("category", "type", "dtype", "units", "max") if k not in e]
            if missing:
                raise ReadError("%s: template %s states no %s" % (self.group, prefix, ", ".join(missing)))
            e["template"], e["prefix"] = cell("#"), prefix
            e["form"] = cell("formula form") or ""
            # An instance: the symbol and the name followed by k.
            self.templates.append((re.compile(re.escape(prefix) + r"(?P<k>\d)"), e,
                                   lambda entry, m: (entry["name"] + m.group("k"), entry["desc"])))

    def symbol_templates(self, h, body, base):
        """Rows of "`X` followed by b" symbols (and plain symbols), their names the symbols with
        blanks."""
        col = {c.lower(): i for i, c in enumerate(h)}
        name_rule = re.search(r"the name of every entry is its symbol with each underscore replaced by a blank", self.text)
        if not name_rule:
            raise ReadError("%s: symbol templates without their naming rule" % self.group)
        for row in body:
            e = dict(base)
            for key, column in (("category", "category"), ("type", "type"), ("dtype", "data type"), ("units", "units")):
                if column in col:
                    e[key] = catalogue_readers.unquote(row[col[column]])
            e["desc"] = catalogue_readers.unquote(row[col["description"]])
            e["max"] = "100.0" if e["dtype"] == "FLOAT" and e.get("units") == "percent" else "none"
            for part in row[0].split(", "):
                m = re.fullmatch(r"`(\w+)`(?: followed by (\w))?", part.strip())
                if not m:
                    raise ReadError("%s: symbol template %r" % (self.group, part))
                if m.group(2):
                    self.templates.append((re.compile(re.escape(m.group(1)) + r"(?P<k>\d)"), dict(e, name=m.group(1)),
                                           lambda entry, mm: (mm.group(0).replace("_", " "), entry["desc"])))
                else:
                    self.add_entry(m.group(1), dict(e, name=m.group(1).replace("_", " ")))

    # The words of a name or description that carry each digit of a symbol template.
    CARRIED = [("Slice0", "Slice{s}"), ("slice0", "slice{s}"), ("Core0", "Core{n}"), ("core0", "core{n}"),
               ("Pipe0", "Pipe{p}"), ("pipe0", "pipe{p}"), ("PS00", "PS0{p}"), ("Pixel Values 00", "Pixel Values 0{p}"),
               ("pixel values 00", "pixel values 0{p}"), ("SQ00", "SQ{q}"), ("L3BANK0", "L3BANK{b}"),
               ("Port 0", "Port {t}"), ("port 0", "port {t}")]
    DIGITS = {"sn": r"(?P<s>\d)(?P<n>\d)", "sp": r"(?P<s>\d)(?P<p>\d)", "qq": r"(?P<q>\d\d)", "s": r"(?P<s>\d)",
              "p": r"(?P<p>\d)", "t": r"(?P<t>\d)", "b": r"(?P<b>\d)"}

    def carry(self, entry, m):
        return self.carried(entry["name"], m), self.carried(entry["desc"], m)

    def carried(self, text, m):
        values = {k: v for k, v in m.groupdict().items() if v is not None}
        for word, carried in self.CARRIED:
            field = re.search(r"\{(\w)\}", carried).group(1)
            if field in values and word in text:
                text = text.replace(word, carried.format(**values))
        return text

    def digit_templates(self, h, body, base):
        for row in body:
            sym_cell, name_cell, category, desc_cell = row[0], row[1], row[2], row[3]
            names = QUOTED.findall(name_cell)
            # The description is the cell's first quoted text; what follows it only remarks on it.
            desc = re.match(r'^"([^"]+)"', desc_cell.strip())
            if not desc:
                raise ReadError("%s: description cell %r" % (self.group, desc_cell))
            e = dict(base, category=catalogue_readers.unquote(category), desc=desc.group(1))
            template = re.sub(r"\s*\([^()]*\)$", "", sym_cell.strip())
            plain = re.fullmatch(r"`(\w+)`(?:, `(\w+)`)*", template)
            if plain:
                symbols = re.findall(r"`(\w+)`", template)
                if len(symbols) != len(names):
                    raise ReadError("%s: %d symbols, %d names in %r" % (self.group, len(symbols), len(names), row))
                for symbol, name in zip(symbols, names):
                    self.add_entry(symbol, dict(e, name=name))
                continue
            m = re.fullmatch(r"`(\w+)` followed by (\w)", template)
            if m:
                pattern = re.escape(m.group(1)) + self.DIGITS[m.group(2)]
            else:
                pieces = re.split(r"`", template)
                # `A`xy`B`z: literal pieces at odd places, digit words between them.
                pattern = ""
                for i, piece in enumerate(pieces):
                    if i % 2:
                        pattern += re.escape(piece)
                    elif piece:
                        if piece not in self.DIGITS:
                            raise ReadError("%s: digits %r in %r" % (self.group, piece, template))
                        pattern += self.DIGITS[piece]
            if len(names) != 1:
                raise ReadError("%s: name cell %r" % (self.group, name_cell))
            self.templates.append((re.compile(pattern), dict(e, name=names[0]), self.carry))

    def spaced_defaults(self):
        """The entry fields the sentence "Every counter of this Part has ..." states."""
        m = re.search(r"Every counter of this Part has ([^.]*)\.", self.text)
        if not m:
            return {}
        t, out = m.group(1), {}
        for key, pattern in (("category", r'category "([^"]+)"'), ("type", r"type code (\d+)"),
                             ("dtype", r"data type (UINT64|FLOAT)"), ("units", r"units code \d+ \((\w+)\)")):
            g = re.search(pattern, t)
            if g:
                out[key] = g.group(1)
        if re.search(r"\bno max\b", t):
            out["max"] = "none"
        g = re.search(r"is present when (its ZqCore k is present)", t)
        if g:
            out["condition"] = "ZqCore k present"
        return out

    def spaced_templates(self, h, body):
        """Symbol | [Category | Type code | [Data type |] Units code | [Max | Present when |]] Description,
        symbols written `SLM_BYTE_READ_BANK` b `_ZQCORE` k: each letter a decimal number, the name
        the symbol with blanks; the fields a row lacks as the section's sentence on every counter
        states them."""
        if not re.search(r"The display name is the symbol with every underscore replaced by a blank", self.text):
            raise ReadError("%s: symbol templates without their naming rule" % self.group)
        base = self.spaced_defaults()
        col = {c: i for i, c in enumerate(h)}
        for row in body:
            e = dict(base, desc=catalogue_readers.unquote(row[col["Description"]]))
            for key, column in (("category", "Category"), ("type", "Type code"), ("dtype", "Data type"),
                                ("units", "Units code"), ("max", "Max"), ("condition", "Present when")):
                if column in col:
                    v = catalogue_readers.unquote(row[col[column]])
                    e[key] = units_of(v) if key == "units" else v
            missing = [k for k in ("category", "type", "dtype", "units", "max", "condition") if k not in e]
            if missing:
                raise ReadError("%s: template %s states no %s" % (self.group, row[0], ", ".join(missing)))
            pattern = spaced_template(row[0])
            self.templates.append((pattern, e, lambda entry, m: (m.group(0).replace("_", " "), entry["desc"])))

    def template_tag(self, symbol):
        """The tag of a templated counter's presence condition, its letters the instance's numbers."""
        for pattern, entry, namer in self.templates:
            m = pattern.fullmatch(symbol)
            if m and "condition" in entry:
                cond = entry["condition"]
                for letter, value in m.groupdict().items():
                    cond = re.sub(r"\b%s\b" % letter, value, cond)
                return tag_of(cond)
        raise ReadError("%s: no presence condition for %s" % (self.group, symbol))

    def pipe_entries(self, h, body, base):
        m = re.search(r"the description of `(\w+)` says \"(\w+)\" where that of `(\w+)` says \"(\w+)\"", self.text)
        exception = {m.group(1): (m.group(4), m.group(2))} if m else {}
        col = {c: i for i, c in enumerate(h)}
        for row in body:
            e = dict(base, category=catalogue_readers.unquote(row[col["Category"]]),
                     desc=catalogue_readers.unquote(row[col["Description"]]))
            for pipe in ("0", "1"):
                symbol = catalogue_readers.unquote(row[col["Symbol, pipe " + pipe]])
                desc = e["desc"]
                if symbol in exception:
                    was, now = exception[symbol]
                    if was not in desc:
                        raise ReadError("%s: the description of %s holds no %s" % (self.group, symbol, was))
                    desc = desc.replace(was, now)
                self.add_entry(symbol, dict(e, name=catalogue_readers.unquote(row[col["Name, pipe " + pipe]]), desc=desc))

    # ---- compositions -----------------------------------------------------------------------

    def token(self, symbol, formula, tag):
        e = self.entry(symbol)
        return {"symbol": symbol, "read": read_of(formula, symbol), "kind": kind_of(e, symbol), "tag": tag}

    def place(self, cat, set_symbol, position, token):
        if set_symbol not in self.members.get(cat, {}):
            raise ReadError("%s: the %s catalogue holds no set %s" % (self.group, cat, set_symbol))
        held = self.tokens.setdefault((cat, set_symbol), {})
        if position in held:
            raise ReadError("%s: %s %s has two counters at %d" % (self.group, cat, set_symbol, position))
        held[position] = token

    def percent_form(self, symbol):
        e = self.entry(symbol)
        return e.get("form", "").startswith("100 × X") or (e["dtype"] == "FLOAT" and e.get("max") == "100.0")

    def read_compositions(self):
        self.read_families()
        self.read_pipeline_sets()
        for paragraph, header, body in self.tables:
            h = [c.strip() for c in header]
            if h[-2:] == list(EU_FORMULAS) and h[:-2] in (["Set", "#", "Symbol"], ["#", "Symbol (b = bank of the set)"]):
                self.eu_columns(paragraph, h, body)
                continue
            if h[0] == "Set" and any(c.startswith("Counters in set order") for c in h):
                self.set_order(h, body)
            elif h[:4] == ["Set", "Catalogue", "#", "Counters"]:
                self.composition_rows(h, body)
            elif h[0] == "Symbol" and any(re.fullmatch(r"(small|large) `\w+`", c) for c in h[1:]):
                self.slot_cells(paragraph, h, body)
            elif h[0] == "#" and any(re.fullmatch(r"X in (small|large) `\w+`", c) for c in h):
                self.slot_columns(paragraph, h, body)
            elif h[0] == "#" and any(re.fullmatch(r"(small|large) `\w+`", c) for c in h):
                self.sum_columns(h, body)
            elif h[0] == "#" and h[1] == "Symbol" and "Formula" in h and "Set-specific counters of `" in paragraph \
                    and "always present" in paragraph:
                self.formula_table(paragraph, h, body)
            elif h[0] == "#" and h[1].startswith("Symbol (ZqCore k"):
                self.core_pair_layout(h, body)

    def eu_columns(self, paragraph, h, body):
        """[Set |] # | Symbol | Formula, fewer than 65 EUs | Formula, 65 to 128 EUs: each catalogue's
        counters of each set (a dash: the catalogue's set lacks it). A table without a set column
        serves the sets its paragraph names by the bank number b of their symbols ("0 for Ext500
        to 3 for Ext503")."""
        col = {c.split(" (")[0]: i for i, c in enumerate(h)}
        if "Set" in col:
            rows = [(r[col["Set"]].strip("`"), r, r[col["Symbol"]].strip().strip("`")) for r in body]
        else:
            m = re.search(r"the bank number b of their symbols, (\d+) for Ext(\d+) to (\d+) for Ext(\d+)", paragraph)
            if not m or int(m.group(3)) - int(m.group(1)) != int(m.group(4)) - int(m.group(2)):
                raise ReadError("%s: a counter table without its sets" % self.group)
            rows = []
            for b in range(int(m.group(1)), int(m.group(3)) + 1):
                set_symbol = "Ext%d" % (int(m.group(2)) + b - int(m.group(1)))
                for r in body:
                    symbol = re.sub(r"`\s*b\s*`", str(b), r[1].strip()).strip("`")
                    rows.append((set_symbol, r, symbol))
        for set_symbol, r, symbol in rows:
            if not re.fullmatch(r"\w+", symbol):
                raise ReadError("%s: symbol %r" % (self.group, symbol))
            for cat, column in zip(("small", "large"), EU_FORMULAS):
                f = r[col[column]].strip()
                if f in DASH:
                    continue
                self.place(cat, set_symbol, int(r[col["#"]]), self.token(symbol, transcribe(f, False),
                                                                         self.template_tag(symbol)))

    def set_order(self, h, body):
        """#n ZqCores a-b: F1, ..., Fm; ... under a column per catalogue."""
        for row in body:
            set_symbol = row[0].strip("`")
            for i, c in enumerate(h):
                m = re.fullmatch(r"Counters in set order, (small|large) catalogue", c)
                if not m or row[i].strip() in DASH or row[i].startswith("not in"):
                    continue
                position = STANDARD_COUNTERS + 1
                for part in row[i].split("; "):
                    g = re.fullmatch(r"#(\d+) ZqCores? ([\d–-]+): (.*)", part.strip())
                    if not g:
                        raise ReadError("%s: %s entry %r" % (self.group, set_symbol, part))
                    template = [t for t in self.templates if t[1].get("template") == g.group(1)]
                    if len(template) != 1:
                        raise ReadError("%s: no template #%s" % (self.group, g.group(1)))
                    prefix = template[0][1]["prefix"]
                    cores = positions(g.group(2))
                    formulas = g.group(3).split(", ")
                    if len(formulas) != len(cores):
                        raise ReadError("%s: %s: %d ZqCores, %d formulas" % (self.group, part, len(cores), len(formulas)))
                    for k, f in zip(cores, formulas):
                        symbol = "%s%d" % (prefix, k)
                        self.place(m.group(1), set_symbol, position,
                                   self.token(symbol, transcribe(f, self.percent_form(symbol)), "Z%d" % k))
                        position += 1

    def composition_rows(self, h, body):
        """Set | Catalogue | # | Counters (`X` followed by a-b) | Formulas | Present when."""
        for row in body:
            set_symbol, cat = row[0].strip("`"), row[1].strip()
            places = positions(row[2])
            m = re.fullmatch(r"`(\w+)` followed by ([\d–-]+)", row[3].strip())
            if not m:
                raise ReadError("%s: counters %r" % (self.group, row[3]))
            units = positions(m.group(2))
            cell = row[4].strip()
            percent = cell.startswith("100 × X ÷ GpuCoreClocks, X = ")
            formulas = (cell.split(" = ", 1)[1] if percent else cell).split(", ")
            if not (len(places) == len(units) == len(formulas)):
                raise ReadError("%s: row %r" % (self.group, row))
            for position, unit, f in zip(places, units, formulas):
                symbol = "%s%d" % (m.group(1), unit)
                e = self.entry(symbol)
                if percent != (e["dtype"] == "FLOAT"):
                    raise ReadError("%s: %s read as %s" % (self.group, symbol, cell))
                self.place(cat, set_symbol, position, self.token(symbol, transcribe(f, percent), tag_of(row[5], unit)))

    def slot_cells(self, paragraph, h, body):
        """Symbol | one column per catalogue's set of "# / X" cells | Present when (or the condition
        the paragraph before gives all)."""
        shared = re.search(r"\(every counter present (when a slice of mask 0x3 is present)\)", paragraph)
        when = h.index("Present when") if "Present when" in h else None
        if when is None and not shared:
            raise ReadError("%s: a slot table without its presence condition" % self.group)
        for row in body:
            symbol = row[0].strip("`")
            for i, c in enumerate(h):
                m = re.fullmatch(r"(small|large) `(\w+)`", c)
                if not m or row[i].strip() in DASH:
                    continue
                p = re.fullmatch(r"(\d+) / ([ABC]\d+)", row[i].strip())
                if not p:
                    raise ReadError("%s: cell %r" % (self.group, row[i]))
                tag = tag_of(row[when] if when is not None else shared.group(1))
                self.place(m.group(1), m.group(2), int(p.group(1)), self.token(symbol, pct_of(slot(p.group(2))), tag))

    def slot_columns(self, paragraph, h, body):
        """# | Symbol, ... | X in small `Set` | ... | Symbol, ... | X in large `Set`: each slot column reads
        the symbol of the nearest symbol column before it; every counter always present."""
        if "every counter always present" not in paragraph:
            raise ReadError("%s: a slot-column table without its presence condition" % self.group)
        for row in body:
            position, symbol = int(row[0]), None
            for i, c in enumerate(h):
                if c.startswith("Symbol"):
                    symbol = row[i].strip("`")
                m = re.fullmatch(r"X in (small|large) `(\w+)`", c)
                if m and row[i].strip() not in DASH:
                    self.place(m.group(1), m.group(2), position, self.token(symbol, pct_of(slot(row[i])), "-"))

    def sum_columns(self, h, body):
        """# | Symbol | small `Set` | large `Set` | # | Symbol | large `Set`: the two-counter sums of
        per-ZqCore averages, each column's formula that of its symbol's kind as the section's list
        gives it (trunc((Cx + Cy) x f x 100) / GpuCoreClocks)."""
        factors = {}
        for line in self.prose:
            m = re.fullmatch(r"- ([a-z ]+): trunc\(\([A-Z]x \+ [A-Z]y\) × ([\d.]+) × 100\) ÷ GpuCoreClocks[;.]", line)
            if m:
                factors[m.group(1).upper().replace(" ", "_")] = m.group(2)
        if not factors:
            raise ReadError("%s: a table of sums without their formulas" % self.group)
        for row in body:
            position, symbol = None, None
            for i, c in enumerate(h):
                if c == "#":
                    position = int(row[i])
                elif c == "Symbol":
                    symbol = row[i].strip("`")
                else:
                    m = re.fullmatch(r"(small|large) `(\w+)`", c)
                    if not m or row[i].strip() in DASH:
                        continue
                    factor = [f for word, f in factors.items() if "_" + word + "_" in symbol]
                    if len(factor) != 1:
                        raise ReadError("%s: no formula for %s" % (self.group, symbol))
                    formula = "fdiv(F(U(F(%s) * %s * 100.0)), F(GPU_CLOCK))" % (slot_sum(row[i]), factor[0])
                    k = int(re.search(r"ZQCORE(\d)$", symbol).group(1))
                    self.place(m.group(1), m.group(2), position, self.token(symbol, formula, "Z%d" % k))

    def formula_table(self, paragraph, h, body):
        """# | Symbol | [Max |] Formula of one set (the first set the paragraph names): each catalogue
        that has the set holds the rows up to its capacity; every counter always present."""
        m = re.search(r"Set-specific counters of `(\w+)`", paragraph)
        if not m or "always present" not in paragraph:
            raise ReadError("%s: a formula table without its set or presence" % self.group)
        set_symbol = m.group(1)
        col = {c: i for i, c in enumerate(h)}
        for cat, sets in self.members.items():
            if set_symbol not in sets:
                continue
            for row in body:
                position, symbol = int(row[0]), row[1].strip("`")
                if position > self.room(cat, set_symbol):
                    continue
                e = self.entry(symbol)
                if "Max" in col:
                    mx = row[col["Max"]].strip()
                    if (mx == "none") != (kind_of(e, symbol) != "pct"):
                        raise ReadError("%s: %s with max %s, its entry %s" % (self.group, symbol, mx, e))
                self.place(cat, set_symbol, position, self.token(symbol, transcribe(row[col["Formula"]], False), "-"))

    def core_pair_layout(self, h, body):
        """The sets that each measure two ZqCores k and k + 1 in one layout: # | Symbol (ZqCore k,
        its digits sn) | X | # | Symbol (ZqCore k + 1, ...) | X, the sets and their ZqCores from the
        sentence that names them."""
        m = re.search(r"measures the two ZqCores k = (\d)m − (\d) and k \+ 1: (.*?)\. ", self.text)
        if not m:
            raise ReadError("%s: a two-ZqCore layout without its sets" % self.group)
        pairs = [(s, int(a), int(b)) for s, a, b in re.findall(r"`(\w+)` (?:ZqCores )?(\d) and (\d)", m.group(3))]
        for set_symbol, k, k1 in pairs:
            number = re.search(r"(\d+)$", set_symbol)
            if k1 != k + 1 or not number or k != int(m.group(1)) * int(number.group(1)) - int(m.group(2)):
                raise ReadError("%s: %s does not measure ZqCores k = %sm - %s and k + 1" %
                                (self.group, set_symbol, m.group(1), m.group(2)))
            for cat, sets in self.members.items():
                if set_symbol not in sets:
                    continue
                for row in body:
                    for base in (0, 3):
                        core = k + (1 if base else 0)
                        # `A`sn`B`: the literal pieces at odd places, the digits sn between them.
                        pieces = row[base + 1].strip().split("`")
                        if len(pieces) != 5 or pieces[2] != "sn":
                            raise ReadError("%s: symbol %r" % (self.group, row[base + 1]))
                        symbol = "%s%d%d%s" % (pieces[1], core // 4, core % 4, pieces[3])
                        self.place(cat, set_symbol, int(row[base]),
                                   self.token(symbol, pct_of(slot(row[base + 2])), "Z%d" % core))

    # ---- families: a counter table of one set, the members it stands for ---------------------

    def family_spans(self):
        """(counter table, member table, the tables between) of each family: between one member
        table and the next, one table of counters (a "Symbol" column), with a presence column, and
        the tables that adjust it. None for a section of another form: a member table after several
        counter tables, or after one of another header (not read here)."""
        out, start = [], 0
        for t in sorted(self.member_tables):
            counters = [u for u in range(start, t) if "Symbol" in [c.strip() for c in self.tables[u][1]]]
            if len(counters) != 1 or not family_counter_table([c.strip() for c in self.tables[counters[0]][1]]):
                return None
            key, held = self.member_tables[t]
            out.append((counters[0], held, key, list(range(counters[0] + 1, t)), self.family_prose(counters[0], t)))
            start = t + 1
        return out

    def paragraph_families(self):
        """The families of a section whose one member table follows them all: each from its
        "*Family n: ... (Ext113; Ext114).*" paragraph to the next; a counter table after a line
        "ExtNNN:" is that set's, another one every set the family names. The same tuples as
        family_spans; None for a section of another form."""
        heads = [i for i, l in enumerate(self.lines) if l.startswith("*Family ")]
        if not heads or len(self.member_tables) != 1:
            return None
        t_members = next(iter(self.member_tables))
        key, held = self.member_tables[t_members]
        ends = heads[1:] + [self.spans[t_members][0]]
        out = []
        for a, b in zip(heads, ends):
            m = re.match(r"^\*Family \d+: [^(]*\(([^)]*)\)\.\*", self.lines[a])
            if not m:
                raise ReadError("%s: family line %r" % (self.group, self.lines[a]))
            named = {s for _, s in named_sets(m.group(1))}
            prose = [l for l in self.lines[a:b] if l.strip() and not l.startswith("|")]
            mine = [t for t, (x, y) in enumerate(self.spans) if a < x < b]
            counters = [t for t in mine if family_counter_table([c.strip() for c in self.tables[t][1]])]
            if not counters or any("Symbol" in [c.strip() for c in self.tables[t][1]] for t in set(mine) - set(counters)):
                return None
            for t in counters:
                own = re.fullmatch(r"(Ext\d+):", self.tables[t][0].strip())
                sets = {own.group(1)} if own else named
                if not sets <= named:
                    raise ReadError("%s: a table of %s in the family of %s" % (self.group, sets, named))
                out.append((t, [(c, x) for c, x in held if x in sets], key, [], prose))
        return out

    def family_prose(self, first, last):
        """The lines after table `first` and before table `last` that are no table lines."""
        a, b = self.spans[first][1], self.spans[last][0]
        return [l for l in self.lines[a:b] if l.strip() and not l.startswith("|")]

    def kind_codes(self):
        """(type code, max) by data type, as the section's data model states them."""
        m = re.search(r"FLOAT counters are percentages whose maximum value is the constant ([\d.]+) \(counter-information "
                      r"type code (\d+), units code \d+\); UINT64 counters are counts with no maximum value \(type code "
                      r"(\d+), units code \d+\)", self.text)
        if not m:
            raise ReadError("%s: family counters without their type codes" % self.group)
        return {"FLOAT": (m.group(2), m.group(1)), "UINT64": (m.group(3), "none")}

    def family_descriptions(self, prose):
        """{key: description} of a family's description lines: "Description: "..."" (key None),
        "Description: the KEY text of family N." and "- KEY: "..."" rows after a "Descriptions"
        line; the keys are words of the symbols they describe."""
        out, listing = {}, False
        for line in prose:
            m = re.fullmatch(r'Description: "([^"]+)"(?: \(.*\)\.?)?', line.strip())
            if m:
                out[None] = m.group(1)
                continue
            m = re.fullmatch(r"Description: the (\w+) text of family \d+\.", line.strip())
            if m:
                if m.group(1) not in self.descriptions:
                    raise ReadError("%s: no %s text before it is named" % (self.group, m.group(1)))
                out[m.group(1)] = self.descriptions[m.group(1)]
                continue
            if line.startswith("Descriptions"):
                listing = True
                continue
            m = re.fullmatch(r'- (\w+): "([^"]+)"', line.strip())
            if listing and m:
                out[m.group(1)] = m.group(2)
                self.descriptions[m.group(1)] = m.group(2)
            elif not line.startswith("- "):
                listing = False
        return out

    @staticmethod
    def described(texts, symbol):
        """The symbol's description among a family's texts; None where the family gives none (its
        stem table describes each set)."""
        if not texts:
            return None
        if None in texts:
            return texts[None]
        keys = [k for k in texts if "_%s_" % k in "_%s_" % symbol]
        if len(keys) != 1:
            raise ReadError("no single description of %s among %s" % (symbol, sorted(texts)))
        return texts[keys[0]]

    def read_families(self):
        self.descriptions = {}
        codes = None
        spans = self.family_spans()
        for counters, held, key, between, prose in (self.paragraph_families() if spans is None else spans) or []:
            codes = codes or self.kind_codes()
            paragraph, header, body = self.tables[counters]
            h = [c.strip() for c in header]
            col = {c: i for i, c in enumerate(h)}
            texts = self.family_descriptions(prose)
            base = []
            for row in body:
                symbol = row[col["Symbol"]].strip("`")
                name = catalogue_readers.unquote(row[col["Name"]])
                if name != symbol.replace("_", " "):
                    raise ReadError("%s: %s named %r" % (self.group, symbol, name))
                dtype = row[col["Data type"]].strip()
                typ, mx = codes[dtype]
                entry = {"name": name, "category": catalogue_readers.unquote(row[col["Category"]]), "type": typ,
                         "dtype": dtype, "units": units_of(row[col["Units"]]), "max": mx,
                         "desc": self.described(texts, symbol)}
                reads = {c: row[i].strip() for c, i in col.items() if FAMILY_FORMULA.fullmatch(c)}
                base.append((int(row[col["#"]]), symbol, entry, reads, row[col["Present when"]]))
            stems = [self.stem_rows(self.tables[t][1], self.tables[t][2]) for t in between
                     if self.tables[t][1][0].startswith("Sets (")]
            slots = [self.slot_rows(self.tables[t][1], self.tables[t][2]) for t in between
                     if self.tables[t][1][0] == "Sets"]
            moved = self.moved_reads(prose)
            self.family_members(held, key, base, stems[0] if stems else {}, slots[0] if slots else {}, moved,
                                self.core_reads(prose))

    def stem_rows(self, header, body):
        """Sets (ZqCores a-b; c-d) | Symbol stem, followed by the core number | Description: {(catalogue
        or None, set): (stem, description)}."""
        out = {}
        for row in body:
            stem = row[1].strip().strip("`")
            desc = catalogue_readers.unquote(row[2])
            for named in named_sets(row[0]):
                out[named] = (stem, desc)
        return out

    def slot_rows(self, header, body):
        """Sets | n (WORD) | ...: {(catalogue or None, set): {n: (WORD, slot)}}."""
        numbered = []
        for c in header[1:]:
            m = re.fullmatch(r"(\d+) \((\w+)\)", c.strip())
            if not m:
                raise ReadError("%s: slot column %r" % (self.group, c))
            numbered.append((int(m.group(1)), m.group(2)))
        out = {}
        for row in body:
            for named in named_sets(row[0]):
                out[named] = {n: (word, row[1 + i].strip()) for i, (n, word) in enumerate(numbered)}
        return out

    def moved_reads(self, prose):
        """{(catalogue, set): {symbol: formula}} of the sentences "SET of the C catalogue reads `X`
        from F and `Y` from G"."""
        out = {}
        for line in prose:
            for m in re.finditer(r"(Ext\d+) of the (small|large) catalogue reads ((?:`\w+` from [ABC0-9 +]+?(?:,? and |\s*\())+)",
                                 line):
                reads = re.findall(r"`(\w+)` from ([ABC]\d+(?: \+ [ABC]\d+)*)", m.group(3))
                out[(m.group(2), m.group(1))] = dict(reads)
        return out

    def core_reads(self, prose):
        """{(catalogue, set): {ZqCore: slot}} of the sentences "The large catalogue's Ext116 [has the
        same counters but] reads B3, B2, B1 and B0 for ZqCores 0, 1, 2 and 3"."""
        out = {}
        for line in prose:
            for m in re.finditer(r"The (small|large) catalogue's (Ext\d+) (?:has the same counters but )?reads "
                                 r"([ABC]\d+(?:, [ABC]\d+)*,? and [ABC]\d+) for ZqCores (\d(?:, \d)*,? and \d)", line):
                slots = re.findall(r"[ABC]\d+", m.group(3))
                cores = [int(k) for k in re.findall(r"\d", m.group(4))]
                if len(slots) != len(cores):
                    raise ReadError("%s: %r" % (self.group, m.group(0)))
                out[(m.group(1), m.group(2))] = dict(zip(cores, slots))
        return out

    def family_members(self, held, key, base, stems, slots, moved, core_slots):
        """Each member of the family: the table's counters up to its capacity, with the units of the
        set that the table shows (the first member, the widest of its rows) carried to the set's own
        (ZqCores place by place, L3 node, bank), its stem, its formula column, its slots and reads."""
        first = [self.members[c][s][key] for c, s in held if s == held[0][1]]
        shown = max((measures(m) for m in first), key=lambda m: len(m[0]))
        for cat, set_symbol in held:
            own = measures(self.members[cat][set_symbol][key])
            cores = dict(zip(shown[0], own[0]))
            if sorted(own[1]) != sorted(shown[1]):
                raise ReadError("%s: %s %s measures %s, its family %s" % (self.group, cat, set_symbol, own, shown))
            room = self.room(cat, set_symbol)
            stem = stems.get((cat, set_symbol)) or stems.get((None, set_symbol))
            if stems and not stem:
                raise ReadError("%s: no stem for %s %s" % (self.group, cat, set_symbol))
            slot_of = slots.get((cat, set_symbol)) or slots.get((None, set_symbol)) or {}
            if slots and not slot_of:
                raise ReadError("%s: no slots for %s %s" % (self.group, cat, set_symbol))
            reads = moved.get((cat, set_symbol), {})
            for number, symbol, entry, formulas, condition in base:
                if number + STANDARD_COUNTERS > room:
                    continue
                mine = carried(symbol, cores, own[1])
                e = dict(entry, name=mine.replace("_", " "))
                if stem:
                    # The set's own stem before the core number.
                    mine = stem[0] + re.search(r"\d+$", mine).group(0)
                    e = dict(e, name=mine.replace("_", " "), desc=stem[1])
                if e["desc"] is None:
                    raise ReadError("%s: no description of %s" % (self.group, mine))
                self.add_entry(mine, e)
                f = self.formula_for(cat, set_symbol, formulas)
                if number in slot_of:
                    word, x = slot_of[number]
                    if "_%s_" % word not in "_%s_" % symbol:
                        raise ReadError("%s: slot column %s over %s" % (self.group, word, symbol))
                    f = re.sub(r"[ABC]\d+", x, f, count=1) if len(re.findall(r"[ABC]\d+", f)) == 1 else None
                    if f is None:
                        raise ReadError("%s: %s: a slot for a formula of several" % (self.group, symbol))
                f = reads.pop(mine, f)
                own_core = re.fullmatch(r"ZqCore (\d) present", carried_condition(condition, cores).strip())
                by_core = core_slots.get((cat, set_symbol), {})
                if own_core and int(own_core.group(1)) in by_core:
                    if len(re.findall(r"[ABC]\d+", f)) != 1:
                        raise ReadError("%s: %s: a slot for a formula of several" % (self.group, mine))
                    f = re.sub(r"[ABC]\d+", by_core[int(own_core.group(1))], f)
                tag = tag_of(carried_condition(condition, cores))
                self.place(cat, set_symbol, number + STANDARD_COUNTERS,
                           self.token(mine, transcribe(f, False), tag))
            if reads:
                raise ReadError("%s: %s %s holds no %s" % (self.group, cat, set_symbol, sorted(reads)))

    def formula_for(self, cat, set_symbol, formulas):
        """The formula of the column that names the set (small Ext171, large Ext172), else of the
        column that names none."""
        plain = None
        for column, f in formulas.items():
            named = FAMILY_FORMULA.fullmatch(column).group(1)
            if named is None:
                plain = f
            elif (cat, set_symbol) in named_sets(named) or (None, set_symbol) in named_sets(named):
                return f
        if plain is None:
            raise ReadError("%s: no formula column names %s %s" % (self.group, cat, set_symbol))
        return plain

    # ---- per-set tables of positions and formulas by catalogue ---------------------------------

    # A unit word that ends a symbol of these tables; the description keys are the symbols
    # without it.
    UNIT_END = re.compile(r"_(?:SLICE|CPIPE|ZPIPE|L3NODE)\d$")

    def pipeline_descriptions(self):
        """{key: description} of the section's "Descriptions:" lists: "- KEY: "..."" (remarks after
        the quoted text left out), "- KEY: as in family N." the text of KEY read before."""
        out, listing = {}, False
        for line in self.prose:
            if line.startswith("Descriptions:"):
                listing = True
                continue
            if not line.startswith("- "):
                listing = False
                continue
            if not listing:
                continue
            m = re.fullmatch(r'- (\w+): "([^"]+)"(?: \(.*\))?\.?', line.strip())
            if m:
                if out.setdefault(m.group(1), m.group(2)) != m.group(2):
                    raise ReadError("%s: %s described twice" % (self.group, m.group(1)))
                continue
            m = re.fullmatch(r"- (\w+): as in family \d+\.", line.strip())
            if not m or m.group(1) not in out:
                raise ReadError("%s: description line %r" % (self.group, line))
        return out

    def pipeline_entry(self, symbol, name, category, dtype, units, texts, codes):
        key = self.UNIT_END.sub("", symbol)
        if key not in texts:
            raise ReadError("%s: no description of %s" % (self.group, symbol))
        typ, mx = codes[dtype]
        self.add_entry(symbol, {"name": name, "category": category, "type": typ, "dtype": dtype, "units": units,
                                "max": mx, "desc": texts[key]})

    def read_pipeline_sets(self):
        """The sections whose sets have tables "| # small | # large | Symbol | Name | ... | Formula
        (small) | Formula (large) | Present when |" (the set the line "ExtNNN:" before the table
        names, else the first set of its family's paragraph), a table of one "#" and one "Formula"
        column for the set the sentence "The table shows ExtNNN" names (in every catalogue that holds
        it), the companion sets the families' sentences derive from another set's table, and a set
        whose counters one sentence lists."""
        if not any([c.strip() for c in h[:2]] == ["# small", "# large"] for _, h, _ in self.tables):
            return
        texts, codes = self.pipeline_descriptions(), self.kind_codes()
        shows = re.search(r"The table shows (Ext\d+);", self.text)
        tables = {}  # set -> {catalogue: [(position, symbol, name, formula, condition)]}
        for paragraph, header, body in self.tables:
            h = [c.strip() for c in header]
            if h[:2] == ["# small", "# large"] or (h[:2] == ["#", "Symbol"] and "Formula" in h and shows):
                col = {c: i for i, c in enumerate(h)}
                own = re.fullmatch(r"(Ext\d+):", paragraph.strip())
                family = re.match(r"^\*Family \d+: [^(]*\((Ext\d+)[;)]", paragraph)
                set_symbol = (own or family).group(1) if h[0] != "#" else shows.group(1)
                for row in body:
                    symbol = row[col["Symbol"]].strip("`")
                    name = catalogue_readers.unquote(row[col["Name"]])
                    self.pipeline_entry(symbol, name, catalogue_readers.unquote(row[col["Category"]]),
                                        row[col["Data type"]].strip(), units_of(row[col["Units"]]), texts, codes)
                    for cat in ("small", "large"):
                        if h[0] == "#":
                            position, f = row[col["#"]], row[col["Formula"]]
                            if set_symbol not in self.members.get(cat, {}):
                                continue
                        else:
                            position, f = row[col["# " + cat]], row[col["Formula (%s)" % cat]]
                        if position.strip() in DASH:
                            continue
                        tables.setdefault(set_symbol, {}).setdefault(cat, []).append(
                            (int(position), symbol, name, f.strip(), row[col["Present when"]].strip()))
        for set_symbol, by_cat in tables.items():
            for cat, rows in by_cat.items():
                for position, symbol, _, f, cond in rows:
                    self.place(cat, set_symbol, position + STANDARD_COUNTERS,
                               self.token(symbol, transcribe(f, False), tag_of(cond)))
        for line in self.prose:
            for c in self.companions(line, tables):
                self.place_companion(c, tables, texts, codes)
            m = re.match(r"^(Ext\d+) \((small|large) only\) has \w+ counters: (.*), both present when (.*)\.$", line)
            if m:
                listed = re.findall(r'`(\w+)` \("([^"]+)", (FLOAT|UINT64), (\w+), ([^)]+)\)', m.group(3))
                for position, (symbol, name, dtype, units, f) in enumerate(listed, 1):
                    self.pipeline_entry(symbol, name, "GPU", dtype, units, texts, codes)
                    self.place(m.group(2), m.group(1), position + STANDARD_COUNTERS,
                               self.token(symbol, transcribe(f, False), tag_of(m.group(4))))

    COMPANION = re.compile(r"(Ext\d+) \((small|large) only\) is (?:the (small|large) )?(Ext\d+) for [^:(]*[:(] ?(.*)$")

    def companions(self, line, tables):
        """The companion sets a line describes: [(set, catalogue, base set, base catalogue, clauses)]."""
        out = []
        for m in self.COMPANION.finditer(line):
            rest = re.split(r"(?<=\.)\s+(?=[A-Z*])", m.group(5))[0].rstrip(".")
            out.append({"set": m.group(1), "cat": m.group(2), "base": m.group(4), "base_cat": m.group(3),
                        "clauses": rest})
        m = re.search(r"The table shows (Ext\d+); (Ext\d+) has (`\w+`(?: and `\w+`)*) in place of (`\w+`(?: and `\w+`)*)\.",
                      line)
        if m:
            for cat in ("small", "large"):
                if m.group(2) in self.members.get(cat, {}):
                    out.append({"set": m.group(2), "cat": cat, "base": m.group(1), "base_cat": cat,
                                "clauses": "%s in place of %s, same slots" % (m.group(3), m.group(4))})
        return out

    def place_companion(self, c, tables, texts, codes):
        """A set described as another's table: its counters in the base catalogue's order (the one
        the sentence names, else the set's own), each renamed as the clauses say, present as they say,
        reading the slots of the column they name (the base catalogue's by default) or the formulas
        they give for counters by number."""
        base_cat = c["base_cat"] or c["cat"]
        rows = tables.get(c["base"], {}).get(base_cat)
        if not rows:
            raise ReadError("%s: %s is %s's, which no table shows" % (self.group, c["set"], c["base"]))
        clauses = c["clauses"]
        renames, whole = [], []
        for m in re.finditer(r"((?:`\w+`(?: and )?)+) in place of (the two )?((?:`\w+`(?: and )?)+)( counters)?", clauses):
            new, old = re.findall(r"`(\w+)`", m.group(1)), re.findall(r"`(\w+)`", m.group(3))
            if len(new) != len(old):
                raise ReadError("%s: %r" % (self.group, m.group(0)))
            (whole if m.group(2) else renames).extend(zip(old, new))
        slots_of = {}  # position -> column or formula
        default = base_cat
        if re.search(r"(?:with |and )the slots of the small column(?! for)", clauses):
            default = "small"
        for m in re.finditer(r"the slots of the (small|large) column for counters (\d+) to (\d+)", clauses):
            for n in range(int(m.group(2)), int(m.group(3)) + 1):
                slots_of[n] = m.group(1)
        for m in re.finditer(r"(?:reads |, (?:and )?)((?:100 × [ABC]\d+ ÷ GpuCoreClocks(?: and )?)+) for counters? "
                             r"(\d+)(?: and (\d+))?", clauses):
            forms = re.findall(r"100 × [ABC]\d+ ÷ GpuCoreClocks", m.group(1))
            numbers = [int(m.group(2))] + ([int(m.group(3))] if m.group(3) else [])
            if len(forms) != len(numbers):
                raise ReadError("%s: %r" % (self.group, m.group(0)))
            slots_of.update(zip(numbers, forms))
        conds = {}
        for m in re.finditer(r"counters (\d+) to (\d+) (?:present )?when (.*?) present", clauses):
            for n in range(int(m.group(1)), int(m.group(2)) + 1):
                conds[n] = m.group(3) + " present"
        every = re.search(r"(?:all(?: \w+)? |^|, )present when (.*?) present", clauses)
        # A column's slots are those of the same counter (by its symbol in the base table).
        columns = {cat: {sym: f for _, sym, _, f, _ in tables[c["base"]].get(cat, [])} for cat in ("small", "large")}
        for position, symbol, name, f, cond in rows:
            shown = symbol
            for old, new in whole:
                if old in symbol:
                    if new.replace("_", " ") != name.replace(old, self.UNIT_END.search(new).group(0)[1:]):
                        raise ReadError("%s: %s in place of %s" % (self.group, new, symbol))
                    symbol, name = new, new.replace("_", " ")
            for old, new in renames:
                symbol, name = symbol.replace(old, new), name.replace(old, new)
            if position in conds:
                cond = conds[position]
            elif every and not conds:
                cond = every.group(1) + " present"
            read = slots_of.get(position, default)
            if read in ("small", "large"):
                read = columns[read].get(shown)
                if read is None:
                    raise ReadError("%s: %s reads the %s column, which has no %s" %
                                    (self.group, c["set"], slots_of.get(position, default), shown))
            base = self.entries[rows[[r[0] for r in rows].index(position)][1]]
            self.pipeline_entry(symbol, name, base["category"], base["dtype"], base["units"], texts, codes)
            self.place(c["cat"], c["set"], position + STANDARD_COUNTERS,
                       self.token(symbol, transcribe(read, False), tag_of(cond)))

    # ---- the rows ---------------------------------------------------------------------------

    def rows(self):
        out = []
        used = {}
        for cat, set_symbol in self.member_order:
            row = self.members[cat][set_symbol]
            held = dict(self.tokens.get((cat, set_symbol), {}))
            for position, token in self.common:
                held.setdefault(position, token)
            room = self.room(cat, set_symbol)
            if sorted(held) != list(range(STANDARD_COUNTERS + 1, room + 1)):
                raise ReadError("%s: %s %s holds the counters %s, its capacity is %d" %
                                (self.group, cat, set_symbol, sorted(held), room))
            size = STANDARD_COUNTERS * 8
            for position in sorted(held):
                t = held[position]
                if t["kind"] == "none":
                    size = (size + 7) // 8 * 8 + 8
                else:
                    size += 4
            if "data_size" in row and int(row["data_size"]) != size:
                raise ReadError("%s: %s %s comes to a data size of %d, its row states %s" %
                                (self.group, cat, set_symbol, size, row["data_size"]))
            lg = "%s@%s" % (self.group, cat)
            mux = row.get("mux_regs", row.get("mux"))
            boolean = row.get("boolean_regs", row.get("boolean"))
            out.append(["set", lg, set_symbol, row["guid"], row.get("display_name", set_symbol), str(room), "0",
                        mux, boolean])
            for position in sorted(held):
                t = held[position]
                out.append(["token", lg, row["guid"], t["symbol"], t["read"], t["kind"], "-", t["tag"]])
                used[t["symbol"]] = self.entries[t["symbol"]]
        for symbol in sorted(used):
            e = used[symbol]
            out.append(["info", self.group, symbol, e["name"], e["category"], e["type"], e["dtype"], e["units"], e["desc"]])
        return out


QUOTED = re.compile(r'"([^"]+)"')


def section_rows(group, lines):
    """The set, token and info rows of one section; none for a section without a member table of
    both catalogues or without compositions read here."""
    s = Section(group, lines)
    if not s.read_members():
        return []
    s.read_entries()
    s.read_compositions()
    if not s.tokens:
        return []
    return s.rows()
