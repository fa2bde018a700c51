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


class Section:
    """The tables of one section, each with the paragraph before it, and what is read from them."""

    def __init__(self, group, lines):
        self.group, self.lines = group, lines
        self.tables, self.prose = [], []
        paragraph, i = "", 0
        while i < len(lines):
            table = extraction_check.table_at(lines, i)
            if table:
                self.tables.append((paragraph, table[0], table[1]))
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
        self.tokens = {}      # (catalogue, set) -> {position: token}
        self.common = []      # (position, token): counters every set of the section holds

    # ---- the member table -------------------------------------------------------------------

    def read_members(self):
        for paragraph, header, body in self.tables:
            if extract_member_rows.is_paired_table(header):
                for row in extract_member_rows.paired_rows(self.group, 1, header, body):
                    cells = dict(c.split("=", 1) for c in row[5:])
                    cat = cells.pop("catalogue")
                    cells["guid"] = row[4]
                    self.members.setdefault(cat, {})[row[3]] = cells
                    self.member_order.append((cat, row[3]))
                return True
        return False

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
        for paragraph, header, body in self.tables:
            h = [c.strip() for c in header]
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
