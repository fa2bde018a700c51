#!/usr/bin/env python3
"""Extracts the member tables of the catalogues that write one row per set (the set, its GUID,
room, multiplexer and boolean lists by their lengths and forms, and its counters in order) from
the Markdown design documents into one data file, with the tables those rows refer to: the
counter kinds by symbol and index, and the numbered boolean lists. One row per line,
tab-separated, "-" for what a row does not give:

    member <TAB> group <TAB> set <TAB> GUID <TAB> room <TAB> mux count <TAB> mux groups <TAB>
        boolean count <TAB> boolean list <TAB> counters
    kind <TAB> group <TAB> symbol <TAB> first index <TAB> last index <TAB> kind <TAB> description
        <TAB> read <TAB> category <TAB> name
    boolean <TAB> group <TAB> list <TAB> entries <TAB> P <TAB> Q <TAB> values
    boolean-close <TAB> group <TAB> register=value...
    flex <TAB> group <TAB> set <TAB> register=value...

A section that writes its sets apart (a set table with capacity and full size, counter rows by
offsets with runs "`A0` to `A3`" of symbols and of read routines, a table of multiplexer groups
and boolean lists as register columns) gives the same rows, the runs expanded and a counter's own
maximum after its read (READ/MAX); its kinds by symbol prefix, per interface (PREFIX_SQIDI{n})
and for the whole device. A section that gives its sets by ZQCOREs (a kind table naming the sets
of each kind, set tables by ZQCOREs, a table of read routines by kind and by core or place,
boolean lists as register columns or written out, multiplexer groups by half in a table or in the
numbered steps of the list's frame) gives member rows too: each kind
of a set for each of its cores, each counter with its routine, the kind rows PREFIX_ZQCORE with
the section's category (a core's own measure first).

`group` is the slug of the section title. Mux groups are the bracketed "select:count" groups of
the Mux cell, the boolean list the bracketed number of the Bool cell. Counters are the counter
cell's entries in order, each SYMBOL=KEY: the report counter it reads (C7, %B6), the read
routine it names, or "-" when the cell names none. A kind row's symbol is the symbol without its
index ("RENDER_CACHE_HIT_L3NODE"); a symbol without an index has "-" for both indices, one whose
table gives no index range "*". A kind's read is the routine its table names for every counter
of the kind, "-" where it names none ("by position"); a cell of several symbols is a row each.
Where the table writes symbols, names and descriptions with variables (slice s, core k, port
p), the symbol is a template SYMBOL{s}{k}..., both indices "*" (or "-" without variables), and
the name and description are templates of the same variables ("-" for a name the symbol with
blanks gives). The
boolean-close row holds the closing writes of the 27-entry lists ("end with 0xd90c = ...").

With --check, compares the data file with a fresh extraction instead of writing it."""
import re
import sys

import catalogue_readers
import extraction_check
from extract_catalogue_counters import slug

HEADING = re.compile(r"^# Part [0-9.]+: (.*)$")
MEMBER_HEADER = ["set", "guid", "cap.", "mux", "bool"]


def text(v):
    return "-" if v is None or v == "" else str(v).replace("\t", " ")


def entries(cell):
    """The comma-separated entries of a counter cell, commas inside brackets kept."""
    out, depth, cur = [], 0, ""
    for ch in cell:
        depth += ch == "("
        depth -= ch == ")"
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def counter_entry(entry):
    m = re.match(r"^`(\w+)`\s*(.*)$", entry)
    if not m:
        raise catalogue_readers.ReadError("counter entry %r" % entry)
    symbol, rest = m.group(1), m.group(2).strip()
    key = re.match(r"^(%?[ABC][0-9]+)$", rest)
    routine = re.match(r"^`(korva_perf_\w+)`", rest)
    if key:
        return "%s=%s" % (symbol, key.group(1))
    if routine:
        return "%s=%s" % (symbol, routine.group(1))
    if rest:
        raise catalogue_readers.ReadError("counter entry %r" % entry)
    return symbol + "=-"


def bracketed(cell):
    m = re.match(r"^(\d+)(?: \(([^)]*)\))?$", cell.strip())
    if not m:
        raise catalogue_readers.ReadError("list cell %r" % cell)
    return m.group(1), m.group(2)


def member_rows(group, header, body):
    out = []
    for row in body:
        cols = dict(zip(header, row))
        mux, groups = bracketed(cols["mux"])
        boolean, blist = bracketed(cols["bool"])
        counters = [counter_entry(e) for e in entries(row[len(MEMBER_HEADER)])]
        out.append(["member", group, cols["set"].strip("`"), catalogue_readers.unquote(cols["guid"]), cols["cap."],
                    mux, text(groups), boolean, text(blist), " ".join(counters)])
    return out


def template(cell, mark):
    """A cell whose literal parts stand between marks and whose variables (single letters) stand
    outside them, as TEXT{v}TEXT: "`Thread`sk`Ready`" gives Thread{s}{k}Ready."""
    parts = cell.split(mark)
    out = ""
    for i, part in enumerate(parts):
        if i % 2:
            out += part
        elif part.strip():
            if not re.fullmatch(r"[a-z]+", part.strip()):
                raise catalogue_readers.ReadError("template %r" % cell)
            out += "".join("{%s}" % v for v in part.strip())
    return out


def kind_rows(group, header, body):
    out = []
    for row in body:
        cols = dict(zip(header, row))
        if "name" in cols:
            # Symbols, names and descriptions with their variables (slice, core, port) outside
            # the literal parts.
            symbol = template(cols["symbol"], "`")
            named = None if cols["name"] == "symbol with blanks" else template(cols["name"], '"')
            first = "*" if "{" in symbol else "-"
            out.append(["kind", group, symbol, first, first, cols["kind"], template(cols["description"], '"'), "-",
                        "-", text(named)])
            continue
        for symbol in cols["symbol"].split(", "):
            m = re.match(r"^`(\w+)`(n?)$", symbol)
            if not m:
                raise catalogue_readers.ReadError("kind symbol %r" % cols["symbol"])
            first = last = None
            if m.group(2) and "n" in cols:
                a, _, b = cols["n"].partition("-")
                first, last = a, b or a
            elif m.group(2):
                first = last = "*"
            read = re.match(r"^`(korva_perf_\w+)`$", cols.get("read equation", ""))
            out.append(["kind", group, m.group(1), text(first), text(last), cols.get("kind") or cols["type, units"],
                        catalogue_readers.unquote(cols["description"]), text(read and read.group(1)),
                        text(cols.get("category")), "-"])
    return out


def boolean_rows(group, header, body):
    out = []
    for row in body:
        cols = dict(zip(header, row))
        values = re.findall(r"0x[0-9a-fA-F]+", cols[header[4]].split(";")[0])
        out.append(["boolean", group, cols["list"], cols["entries"], cols["p"], cols["q"], text(" ".join(values))])
    return out


def expand(cell):
    """The entries of a cell that writes a run as "`A0` to `A3`" (or lists them): every entry,
    the numbers that differ between the two ends stepping evenly."""
    names = re.findall(r"`(\w+)`", cell)
    if " to " not in cell or len(names) != 2:
        return names
    a, b = names
    na, nb = re.findall(r"[0-9]+", a), re.findall(r"[0-9]+", b)
    if re.sub(r"[0-9]+", "#", a) != re.sub(r"[0-9]+", "#", b) or len(na) != len(nb):
        raise catalogue_readers.ReadError("run %r" % cell)
    counts = {abs(int(y) - int(x)) for x, y in zip(na, nb) if x != y}
    if len(counts) != 1:
        raise catalogue_readers.ReadError("run %r" % cell)
    span = counts.pop()
    steps = [(int(y) - int(x)) for x, y in zip(na, nb)]
    n = 4 if span == 6 else span + 1
    out = []
    for i in range(n):
        nums = iter(str(int(x) + d * i // (n - 1)) for x, d in zip(na, steps))
        out.append(re.sub(r"[0-9]+", lambda m: next(nums), a))
    return out


class MemoryTables:
    """The per-set tables of a section that gives its sets' counters, register lists and sizes
    in separate tables (set table, counter rows with runs, multiplexer groups, boolean columns):
    gathered, then written as member rows at the section's end."""

    def __init__(self, group):
        self.group, self.sets, self.counters, self.groups, self.lists, self.kinds = group, [], {}, {}, [], []
        self.category = None

    def table(self, header, body):
        if header == ["set", "guid", "capacity", "full size", "mux", "bool"]:
            for row in body:
                cols = dict(zip(header, row))
                self.sets.append((cols["set"].strip("`"), catalogue_readers.unquote(cols["guid"]), cols["capacity"],
                                  cols["mux"], cols["bool"]))
        elif header == ["set", "offsets", "counters", "read equations", "returns"]:
            for row in body:
                cols = dict(zip(header, row))
                mx = re.search(r"\(max `(\w+)`\)", cols["counters"])
                symbols, reads = expand(re.sub(r"\(max[^)]*\)", "", cols["counters"])), expand(cols["read equations"])
                if len(symbols) != len(reads) or len(symbols) != len(cols["offsets"].split(",")):
                    raise catalogue_readers.ReadError("counter row %r" % row)
                self.counters.setdefault(cols["set"].strip("`"), []).extend(
                    "%s=%s%s" % (sym, read, "/" + mx.group(1) if mx else "") for sym, read in zip(symbols, reads))
        elif header[:1] == ["sets"] and header[1].startswith("groups after"):
            for row in body:
                groups = [g.split(": ") for g in row[1].split("; ") if "closing" not in g]
                if not all(len(g) == 2 and re.fullmatch(r"[0-9a-f]+", g[0]) and g[1].isdigit() for g in groups):
                    continue
                for sym in re.findall(r"`(\w+)`", row[0]):
                    self.groups[sym] = " ".join("%x:%s" % (int(a, 16), b.strip()) for a, b in groups)
        elif header[:1] == ["register"] and len(header) > 1 and all(
                len(re.findall(r"`(\w+)`", c)) == 2 and "writes" in c for c in header[1:]):
            for k, col in enumerate(header[1:]):
                a, b = re.findall(r"`(\w+)`", col)
                values = dict((r[0].split()[0].lower(), r[k + 1]) for r in body)
                extra = [v for reg, v in values.items() if int(reg, 16) >= 0xd940 and v != "-"]
                self.lists.append((a, b, str(8 + len(extra)), values["0xd904"], values["0xd914"], extra))
        elif header == ["kind (symbol prefix)", "measure", "per interface", "whole device", "description"]:
            for row in body:
                cols = dict(zip(header, row))
                base = cols["kind (symbol prefix)"].strip("`")
                desc = catalogue_readers.unquote(cols["description"])
                if cols["per interface"] == "yes":
                    self.kinds.append([base + "_SQIDI{n}", "*", "*", cols["measure"], desc])
                if cols["whole device"] == "yes":
                    self.kinds.append([base, "-", "-", cols["measure"], desc])

    def rows(self):
        out = [["kind", self.group] + k + ["-", text(self.category), "-"] for k in self.kinds]
        order = [s[0] for s in self.sets]
        list_of = {}
        for n, (a, b, entries, p, q, values) in enumerate(self.lists, 1):
            out.append(["boolean", self.group, str(n), entries, p, q, text(" ".join(values))])
            lower = [o.lower() for o in order]
            for sym in order[lower.index(a.lower()):lower.index(b.lower()) + 1]:
                list_of[sym] = str(n)
        for sym, guid, room, mux, boolean in self.sets:
            out.append(["member", self.group, sym, guid, room, mux, text(self.groups.get(sym)), boolean,
                        text(list_of.get(sym)), " ".join(self.counters.get(sym, []))])
        return out


def set_refs(cell):
    """The sets a cell names, "`A1`-`A8`" (or "to") a run of numbered symbols."""
    out = []
    for m in re.finditer(r"`(\w+)`(?:\s*(?:-|to)\s*`(\w+)`)?", cell):
        a, b = m.group(1), m.group(2)
        if not b:
            out.append(a)
            continue
        ma, mb = re.fullmatch(r"(.*?)([0-9]+)", a), re.fullmatch(r"(.*?)([0-9]+)", b)
        if not (ma and mb and ma.group(1) == mb.group(1)):
            raise catalogue_readers.ReadError("set run %r" % cell)
        out += ["%s%d" % (ma.group(1), n) for n in range(int(ma.group(2)), int(mb.group(2)) + 1)]
    return out


def slot_tokens(name):
    """The report-counter tokens of a routine name (b0 to b7, c0 to c7) as positions of one line,
    B0 to B7 first, then C0 to C7."""
    return [(m.start(), (8 if m.group(1) == "c" else 0) + int(m.group(2)))
            for m in re.finditer(r"(?<=_)([bc])([0-7])(?=_|$)", name)]


def stepped(name, steps, i):
    """name with each of its report-counter tokens moved on by i of its steps."""
    out, last = "", 0
    for (pos, slot), step in zip(slot_tokens(name), steps):
        t = slot + step * i
        if not 0 <= t < 16:
            raise catalogue_readers.ReadError("routine run past the report counters from %s" % name)
        out += name[last:pos] + ("c%d" % (t - 8) if t >= 8 else "b%d" % t)
        last = pos + 2
    return out + name[last:]


def routine_run(a, b, n):
    """The n routines from a to b, their report counters stepping evenly."""
    ta, tb = slot_tokens(a), slot_tokens(b)
    if n < 2 or len(ta) != len(tb) or not ta or re.sub(r"_[bc][0-7]", "_#", a) != re.sub(r"_[bc][0-7]", "_#", b):
        raise catalogue_readers.ReadError("routine run %s to %s" % (a, b))
    steps = []
    for (_, x), (_, y) in zip(ta, tb):
        if (y - x) % (n - 1):
            raise catalogue_readers.ReadError("routine run %s to %s in %d steps" % (a, b, n))
        steps.append((y - x) // (n - 1))
    return [stepped(a, steps, i) for i in range(n)]


def routine_cell(cell, n):
    """The routines of a read-equation cell for n counters: one for all, a list, a run "`A` to
    `B`" or a list continued "..., `X`, ... down to `Y`"."""
    names = re.findall(r"`(korva_perf_\w+)`", cell)
    if "down to" in cell:
        listed, end = names[:-1], names[-1]
        if len(listed) < 2:
            raise catalogue_readers.ReadError("routine list %r" % cell)
        steps = [y - x for (_, x), (_, y) in zip(slot_tokens(listed[-2]), slot_tokens(listed[-1]))]
        out = list(listed)
        while out[-1] != end and len(out) < 16:
            out.append(stepped(out[-1], steps, 1))
        names = out
    elif re.search(r"` to `", cell) and len(names) == 2:
        names = routine_run(names[0], names[1], n)
    if len(names) not in (1, n):
        raise catalogue_readers.ReadError("read cell %r for %d counters" % (cell, n))
    return names


def selector(cell):
    """A counter cell of a read-equation table: ("k", places) for the counter's place in its set,
    or ("n", cores) for the ZQCOREs it holds for ("z", "upper", "odd ZQCOREs (1 to 15)", ...)."""
    m = re.match(r"^k = ([0-9]+)(?: to ([0-9]+))?", cell)
    if m:
        return "k", list(range(int(m.group(1)), int(m.group(2) or m.group(1)) + 1))
    words = cell.lower()
    parity = 1 if re.search(r"\b(upper|odd)\b", words) or cell.strip() == "z + 1" else \
        0 if re.search(r"\b(lower|even)\b", words) or cell.strip() == "z" else None
    m = re.search(r"([0-9]+) to ([0-9]+)", cell)
    if m:
        cores = list(range(int(m.group(1)), int(m.group(2)) + 1))
    elif re.fullmatch(r"ZQCORE [0-9]+(?:, [0-9]+)*", cell.strip()):
        cores = [int(x) for x in re.findall(r"[0-9]+", cell)]
    elif parity is not None:
        cores = list(range(16))
    else:
        raise catalogue_readers.ReadError("counter cell %r" % cell)
    return "n", [c for c in cores if parity is None or c % 2 == parity]


class ZqCoreTables:
    """A section that gives its sets by ZQCOREs: a table of kinds (prefix, measure, the sets that
    carry it, description), set tables (set, ZQCOREs, GUID, list lengths), a table of read
    routines by kind and by the counter's core or place, boolean lists as register columns and
    the multiplexer groups of the low and high half of the cores. Written as member rows: every
    kind of a set for each of its cores in turn, each counter with its routine."""

    KIND_HEADER = ["kind (symbol prefix)", "measure", "sets", "zqcores per set", "description (all zqcores)"]

    def __init__(self, group, category):
        self.group, self.category = group, category
        self.kinds, self.sets, self.reads, self.lists, self.mux = [], [], [], [], {}
        self.long_xy, self.steps = None, None

    SHORT = re.compile(r"The short list \(([0-9]+) entries, sets (.*?)\) is, as register = value: (.*)$")
    LONG = re.compile(r"with 0xd904 and 0xd914 set to (0x[0-9a-f]+)")
    STEP = re.compile(r"^([0-9]+)\. (.*)$")
    WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8, "nine": 9,
             "ten": 10, "eleven": 11, "twelve": 12}

    def line(self, line):
        """What the text of a section says outside its tables: a boolean list written out, the
        prologue values of the long lists, the numbered steps of the multiplexer frame."""
        m = self.SHORT.search(line)
        if m:
            writes = dict((a.lower(), b) for a, b in re.findall(r"(0x[0-9a-fA-F]+) = (0x[0-9a-fA-F]+|0)\b", m.group(3)))
            extra = [v for reg, v in writes.items() if 0xd940 <= int(reg, 16) < 0xd980]
            if int(m.group(1)) != 8 + len(extra) or len(writes) != int(m.group(1)):
                raise catalogue_readers.ReadError("boolean list %r" % line)
            self.lists.append((set_refs(m.group(2)), m.group(1), writes["0xd904"], writes["0xd914"], extra))
        m = self.LONG.search(line)
        if m:
            self.long_xy = m.group(1)
        if line.startswith("*Multiplexer lists.*"):
            self.steps = []
        elif self.steps is not None and self.STEP.match(line) and "register 0x" in line:
            self.steps.append(self.STEP.match(line).group(2))
        elif self.steps and line.strip():
            self.mux_frame()
        elif self.steps is not None and line.startswith("*"):
            self.steps = None

    def mux_frame(self):
        """The numbered frame of the multiplexer lists as groups of the low and the high half:
        each select (low, high) with the count of data writes after it, the closing pair left."""
        groups = []
        for step in self.steps:
            sel = re.match(r"^register 0x9884 = (0x[0-9a-f]+|[0-9]+)(?: \(low half\) or (0x[0-9a-f]+|[0-9]+) "
                           r"\(high half\))?;?$", step)
            count = re.search(r"writes to register 0x9888(?:; its length is the set's multiplexer count minus ([0-9]+))?",
                              step)
            if sel:
                groups.append([sel.group(1), sel.group(2) or sel.group(1), None])
            elif count and groups:
                lead = re.match(r"^([0-9]+|[a-z]+) writes", step)
                n = "m - %s" % count.group(1) if count.group(1) else \
                    str(int(lead.group(1)) if lead.group(1).isdigit() else self.WORDS[lead.group(1)]) if lead else None
                if n is None or groups[-1][2] is not None:
                    groups = []
                    break
                groups[-1][2] = n
        body = [g for g in groups if g[2] is not None]
        # Steps of another form give no groups: a set that needs them finds none.
        if body and groups[-1][2] is None:
            for half, i in (("low", 0), ("high", 1)):
                self.mux[half] = "; ".join("%s: %s" % (g[i], g[2]) for g in body)
        self.steps = None

    def table(self, header, body):
        if header == self.KIND_HEADER:
            for row in body:
                cols = dict(zip(header, row))
                sets = set_refs(cols["sets"]) if not cols["sets"].startswith("the same sets as") else self.kinds[-1][2]
                self.kinds.append((cols["kind (symbol prefix)"].strip("`"), cols["measure"], sets,
                                   catalogue_readers.unquote(cols["description (all zqcores)"])))
        elif header[:1] == ["set"] and "zqcores" in header and "guid" in header and "mux" in header:
            for row in body:
                cols = dict(zip(header, row))
                m = re.fullmatch(r"([0-9]+)(?:-| to )?([0-9]*)", cols["zqcores"])
                if not m:
                    raise catalogue_readers.ReadError("ZQCOREs %r" % cols["zqcores"])
                a, b = m.group(1), m.group(2)
                self.sets.append((cols["set"].strip("`"), cols.get("kind", "").strip("`"),
                                  list(range(int(a), int(b or a) + 1)), catalogue_readers.unquote(cols["guid"]),
                                  cols.get("capacity"), int(cols["mux"]), int(cols["bool"])))
        elif header[:1] in (["kind"], ["kinds"]) and header[1:3] == ["counter", "read equation"]:
            last = []
            for row in body:
                last = last if row[0] == "the same" else self.kinds_of(row[0])
                what, values = selector(row[1])
                self.reads.append((last, what, values, routine_cell(row[2], len(values))))
        elif header == ["kinds", "read equation of counter k"]:
            for row in body:
                routines = re.findall(r"`(korva_perf_\w+)`", row[1])
                m = re.match(r"^k = ([0-9]+)(?: to ([0-9]+))?:", row[1])
                places = list(range(int(m.group(1)), int(m.group(2) or m.group(1)) + 1)) if m else \
                    [int(x) for x in re.findall(r"\(k = ([0-9]+)\)", row[1])]
                if not m and re.match(r"^k = ([0-9]+(?:, [0-9]+)+):", row[1]):
                    places = [int(x) for x in re.match(r"^k = ([0-9, ]+):", row[1]).group(1).split(", ")]
                if not places or len(places) != len(routines):
                    raise catalogue_readers.ReadError("read cell %r" % row[1])
                self.reads.append((self.kinds_of(row[0]), "k", places, routines))
        elif header[:1] == ["register"] and all(set_refs(c) for c in header[1:]):
            # A column's writes from 0xd940 on; its prologue values in the rows 0xd904 and 0xd914,
            # else as the text sets them for the long lists.
            for k, col in enumerate(header[1:]):
                values = dict((r[0].split()[0].lower(), r[k + 1]) for r in body)
                extra = [v for reg, v in values.items() if int(reg, 16) >= 0xd940 and v != "-"]
                stated = re.search(r"\(([0-9]+) writes\)", col)
                entries = int(stated.group(1)) if stated else 8 + len(extra)
                if entries != 8 + len(extra):
                    raise catalogue_readers.ReadError("boolean column %r of %d values" % (col, len(extra)))
                x, y = values.get("0xd904", self.long_xy), values.get("0xd914", self.long_xy)
                if x is None or y is None:
                    raise catalogue_readers.ReadError("boolean column %r without its prologue values" % col)
                self.lists.append((set_refs(col), str(entries), x, y, extra))
        elif header[:1] == ["sets"] and header[1].startswith("groups after"):
            for row in body:
                half = re.match(r"^(low|high) half\b", row[0])
                groups = row[1]
                base = re.match(r"^as (low|high) half, but (.*)$", groups)
                if base:
                    groups = [self.mux[base.group(1)], base.group(2)]
                key = half.group(1) if half else None
                for sym in [key] if key else set_refs(row[0]):
                    self.mux[sym] = groups

    def kinds_of(self, cell):
        """The kinds a kind cell names by words of their prefixes or descriptions ("read
        messages", "bytes written", "texture cache accesses and hits", "access, hit"): a phrase
        names the kind whose prefix ends in its words, else holds them in a run, else holds them
        at all, else whose description holds the phrase."""
        out = []
        for phrase in re.split(r"; |, ", cell):
            head, _, tail = phrase.partition(" and ")
            if head and tail:
                a, b = head.split(), tail.split()
                phrases = [" ".join(a + b[1:]), " ".join(a[:-1] + b)]
            else:
                phrases = [phrase]
            for ph in phrases:
                out.append(self.kind_named(ph))
        return out

    def kind_named(self, phrase):
        def same(w, sw):
            return w == sw or w.endswith("es") and w[:-2] == sw or w.endswith("s") and w[:-1] == sw
        words = re.split(r"[\s-]+", phrase.lower())
        n = len(words)
        runs = lambda sw: [sw[i:i + n] for i in range(len(sw) - n + 1)]
        levels = [
            lambda sw, desc: len(sw) >= n and all(same(w, x) for w, x in zip(words, sw[-n:])),
            lambda sw, desc: any(all(same(w, x) for w, x in zip(words, r)) for r in runs(sw)),
            lambda sw, desc: all(any(same(w, x) for x in sw) for w in words),
            lambda sw, desc: phrase.lower() in desc.lower(),
        ]
        for level in levels:
            found = [k[0] for k in self.kinds if level(k[0].lower().split("_"), k[3])]
            if len(found) == 1:
                return found[0]
            if found:
                raise catalogue_readers.ReadError("kind %r names %s" % (phrase, found))
        raise catalogue_readers.ReadError("kind %r names no kind" % phrase)

    def groups_of(self, symbol, cores, m):
        """A set's multiplexer groups: its own row, else its half's, counts "m - N" of its length."""
        half = "low" if max(cores) < 8 else "high" if min(cores) >= 8 else None
        spec = self.mux.get(symbol, self.mux.get(half))
        if spec is None:
            raise catalogue_readers.ReadError("set %s: no multiplexer groups" % symbol)
        parse = lambda text: [g.split(": ") for g in re.split(r"; | and ", text) if "closing" not in g]
        if isinstance(spec, list):
            groups, changes = parse(spec[0]), parse(spec[1])
            for select, n in changes:
                i = next(i for i, g in enumerate(groups) if g[0] == select)
                groups[i] = [select, n]
        else:
            groups = parse(spec)
        out = []
        for select, n in groups:
            n = n.replace("\u2212", "-").replace(" ", "")
            count = m - int(n[2:]) if n.startswith("m-") else int(n)
            out.append("%x:%d" % (int(select, 16), count))
        return " ".join(out)

    def rows(self):
        out = []
        for prefix, measure, _, desc in self.kinds:
            parts = measure.split("; ")
            for part in parts[1:]:
                m = re.fullmatch(r"(.*) for ZQCORE ([0-9]+)", part)
                if not m:
                    raise catalogue_readers.ReadError("measure %r" % measure)
                out.append(["kind", self.group, prefix + "_ZQCORE", m.group(2), m.group(2), m.group(1), desc, "-",
                            text(self.category), "-"])
            out.append(["kind", self.group, prefix + "_ZQCORE", "*", "*", parts[0], desc, "-", text(self.category), "-"])
        list_of = {}
        for n, (syms, entries, p, q, values) in enumerate(self.lists, 1):
            out.append(["boolean", self.group, str(n), entries, p, q, text(" ".join(values))])
            list_of.update((s.lower(), str(n)) for s in syms)
        for sym, kind, cores, guid, capacity, mux, boolean in self.sets:
            kinds = [k[0] for k in self.kinds if sym in k[2]]
            if not kinds or kind and kinds != [kind]:
                raise catalogue_readers.ReadError("set %s: kinds %s" % (sym, kinds))
            counters = []
            for kd in kinds:
                for n in cores:
                    k = len(counters)
                    found = [r[3][0] if len(r[3]) == 1 else r[3][r[2].index(k if r[1] == "k" else n)]
                             for r in self.reads if kd in r[0] and (k if r[1] == "k" else n) in r[2]]
                    if len(found) != 1:
                        raise catalogue_readers.ReadError("%s of ZQCORE %d in %s: %d reads" % (kd, n, sym, len(found)))
                    counters.append("%s_ZQCORE%d=%s" % (kd, n, found[0]))
            if capacity and int(capacity) != 3 + len(counters):
                raise catalogue_readers.ReadError("set %s: capacity %s for %d counters" % (sym, capacity, len(counters)))
            out.append(["member", self.group, sym, guid, str(3 + len(counters)), str(mux),
                        self.groups_of(sym, cores, mux), str(boolean), text(list_of.get(sym.lower())), " ".join(counters)])
        return out


class PlaceTables:
    """A section whose member table lists each set's counters and whose counters read by their
    place in the set: a kind table by symbol (type, units, description), a table of layouts (the
    sets of each and the routine at each offset), the member table (set, GUID, list lengths, the
    counters in order), the boolean lists as prologue columns by group of sets with a table of
    pairs by sets, and the multiplexer frame as numbered steps ("0x9884 receives 13 when ... 0 to
    7, 14 when ... 8 to 15", "n - 39 writes to 0x9888"). Written as member rows, each counter
    with the routine of its place."""

    KIND_HEADER = ["symbol", "type", "units", "description"]
    CATEGORY = re.compile(r"\b[Ii]ts category is \"(\w+)\"")
    NAMED = re.compile(r"\b[Tt]he ([\w-]+) sets (?:here )?are ([^;]*?)(?:;|\.$)")
    STEP = re.compile(r"^([0-9]+)\. (.*)$")
    SELECT = re.compile(r"^0x9884 receives (0x[0-9a-f]+|[0-9]+)(?: (?:when the set's ZQCOREs lie in|for ZQCOREs) 0 to 7, "
                        r"(0x[0-9a-f]+|[0-9]+) (?:when they lie in|for ZQCOREs) 8 to 15)?\.$")
    WRITES = re.compile(r"^(n \u2212 ([0-9]+)|n - ([0-9]+)|[0-9]+|[A-Za-z]+) writes to 0x9888\b")

    def __init__(self, group):
        self.group, self.category = group, None
        self.kinds, self.layouts, self.sets, self.named = [], [], [], {}
        self.prologues, self.pairs, self.mux, self.steps = [], [], None, None

    def line(self, line):
        m = self.CATEGORY.search(line)
        if m:
            self.category = m.group(1)
        for m in self.NAMED.finditer(line):
            self.named[m.group(1).lower()] = set_refs(m.group(2))
        if line.startswith("*Multiplexer lists.*"):
            self.steps = []
        elif self.steps is not None and self.STEP.match(line):
            self.steps.append(self.STEP.match(line).group(2))
        elif self.steps:
            self.mux_frame()
        elif self.steps is not None and line.startswith(("*", "#")):
            self.steps = None

    def mux_frame(self):
        """The numbered frame as groups of the low and the high half: each select with the count
        of data writes after it; the opening write and the closing pair are the list form's own.
        Steps of another form (registers written as "register R = V") are another reader's."""
        steps, self.steps = self.steps, None
        if steps[0] != "0xd04 receives 0x200.":
            return
        if steps[-1] != "0x9888 receives 0x52030002.":
            raise catalogue_readers.ReadError("multiplexer frame %r" % steps)
        groups = []
        for step in steps[1:-1]:
            sel, count = self.SELECT.match(step), self.WRITES.match(step)
            if sel:
                low = int(sel.group(1), 0)
                groups.append([low, int(sel.group(2), 0) if sel.group(2) else low, None])
            elif count and groups and groups[-1][2] is None:
                n = count.group(2) or count.group(3)
                groups[-1][2] = "m - " + n if n else count.group(1) if count.group(1).isdigit() else \
                    str(ZqCoreTables.WORDS[count.group(1).lower()])
            else:
                raise catalogue_readers.ReadError("multiplexer step %r" % step)
        if not groups or groups[-1][2] is not None or any(g[2] is None for g in groups[:-1]):
            raise catalogue_readers.ReadError("multiplexer frame %r" % steps)
        self.mux = {half: "; ".join("%x: %s" % (g[i], g[2]) for g in groups[:-1]) for half, i in (("low", 0), ("high", 1))}

    def table(self, header, body):
        if header == self.KIND_HEADER:
            for row in body:
                cols = dict(zip(header, row))
                symbol = template(cols["symbol"], "`")
                # A symbol ending in its one index is the kind's prefix with the index range.
                m = re.fullmatch(r"([^{}]*)\{[a-z]\}", symbol)
                base, first = (m.group(1), "*") if m else (symbol, "*" if "{" in symbol else "-")
                self.kinds.append([base, first, "type %s, units %s" % (cols["type"], cols["units"]),
                                   catalogue_readers.unquote(cols["description"])])
        elif header[:2] == ["layout", "sets"] and all(h.startswith("at ") for h in header[2:]):
            for row in body:
                reads = []
                for cell in row[2:]:
                    r = re.match(r"^`(korva_perf_\w+)`", cell)
                    if not r and cell != "none":
                        raise catalogue_readers.ReadError("layout cell %r" % cell)
                    reads.append(r and r.group(1))
                while reads and reads[-1] is None:
                    reads.pop()
                if None in reads:
                    raise catalogue_readers.ReadError("layout %r with a hole" % row[0])
                self.layouts.append((row[0], set_refs(row[1]), reads))
        elif header[:4] == ["set", "guid", "mux", "bool"] and len(header) == 5 and header[4].startswith("specific"):
            for row in body:
                self.sets.append((row[0].strip("`"), catalogue_readers.unquote(row[1]), int(row[2]), int(row[3]),
                                  re.findall(r"`(\w+)`", row[4])))
        elif header[:2] == ["entry", "register"] and all(h.endswith(" sets") for h in header[2:]):
            for k, col in enumerate(header[2:]):
                values = dict((r[1].lower(), r[k + 2]) for r in body)
                if len(body) != 8 or "0xd904" not in values or "0xd914" not in values:
                    raise catalogue_readers.ReadError("boolean prologue column %r" % col)
                self.prologues.append((col, values["0xd904"], values["0xd914"]))
        elif header[:1] == ["pair i"]:
            for k, col in enumerate(header[1:]):
                values = []
                for r in body:
                    if r[k + 1] != "none":
                        values += re.findall(r"0x[0-9a-f]+|\b0\b", r[k + 1])
                self.pairs.append(([s.lower() for s in set_refs(col)], values))

    def sets_of(self, column):
        """The sets a prologue column names: as the text names its group ("the byte sets are
        ..."), else the layout whose name begins with the column's word ("four-counter")."""
        word = column.split(" sets")[0]
        if word in self.named:
            return self.named[word]
        found = [sets for name, sets, _ in self.layouts if name.split()[0] == word.split("-")[0]]
        if len(found) != 1:
            raise catalogue_readers.ReadError("boolean column %r names no sets" % column)
        return found[0]

    def rows(self):
        out = [["kind", self.group, base, first, first, kind, desc, "-", text(self.category), "-"]
               for base, first, kind, desc in self.kinds]
        # Table headers come lower-cased: sets are compared so.
        columns = [([s.lower() for s in self.sets_of(col)], x, y) for col, x, y in self.prologues]
        lists, list_of = [], {}
        for syms, values in self.pairs:
            holding = [(x, y) for sets, x, y in columns if set(syms) <= set(sets)]
            if len(holding) != 1:
                raise catalogue_readers.ReadError("boolean pairs of %s: %d prologues" % (syms, len(holding)))
            lists.append((syms, holding[0], values))
        for sets, x, y in columns:
            rest = [s for s in sets if not any(s in syms for syms, _, _ in lists)]
            if rest:
                lists.append((rest, (x, y), []))
        for n, (syms, (x, y), values) in enumerate(lists, 1):
            out.append(["boolean", self.group, str(n), str(8 + len(values)), x, y, text(" ".join(values))])
            for s in syms:
                if s in list_of:
                    raise catalogue_readers.ReadError("set %s in two boolean lists" % s)
                list_of[s] = (str(n), 8 + len(values))
        if self.mux is None:
            raise catalogue_readers.ReadError("%s: no multiplexer frame" % self.group)
        for sym, guid, mux, boolean, counters in self.sets:
            layout = [reads for _, sets, reads in self.layouts if sym in sets]
            if len(layout) != 1 or len(layout[0]) != len(counters):
                raise catalogue_readers.ReadError("set %s: %d layouts for %d counters" % (sym, len(layout), len(counters)))
            if sym.lower() not in list_of or list_of[sym.lower()][1] != boolean:
                raise catalogue_readers.ReadError("set %s: no boolean list of %d entries" % (sym, boolean))
            cores = [int(m.group(1)) for m in (re.search(r"_ZQCORE([0-9]+)$", c) for c in counters) if m]
            half = "low" if max(cores) < 8 else "high" if min(cores) >= 8 else None
            if len(cores) != len(counters) or half is None:
                raise catalogue_readers.ReadError("set %s: counters %s" % (sym, counters))
            groups = " ".join("%x:%d" % (int(sel, 16), mux - int(n[4:]) if n.startswith("m - ") else int(n))
                              for sel, n in (g.split(": ") for g in self.mux[half].split("; ")))
            out.append(["member", self.group, sym, guid, str(3 + len(counters)), str(mux), groups, str(boolean),
                        list_of[sym.lower()][0], " ".join("%s=%s" % (c, r) for c, r in zip(counters, layout[0]))])
        return out


def report_run(cell):
    """The report counters of a "Report counters read" cell in order: "C7 \u2026 C0, then B7 \u2026 B0",
    "C7, C6, then B0, B1", "B0+B1, B2+B3"; a run steps by one within its bank."""
    out = []
    for part in re.split(r", then |, ", cell.strip()):
        m = re.fullmatch(r"([BC])([0-7]) \u2026 ([BC])([0-7])", part)
        if m:
            if m.group(1) != m.group(3):
                raise catalogue_readers.ReadError("report run %r across banks" % part)
            a, b = int(m.group(2)), int(m.group(4))
            out += ["%s%d" % (m.group(1), i) for i in (range(a, b + 1) if a <= b else range(a, b - 1, -1))]
        elif re.fullmatch(r"[BC][0-7](?: ?\+ ?[BC][0-7])*", part):
            out.append(" + ".join(re.findall(r"[BC][0-7]", part)))
        else:
            raise catalogue_readers.ReadError("report counter %r" % part)
    return out


def frame_step(text):
    """One write of a multiplexer frame: (when, select, the other half's select, count) for a
    select write and its block; (None, None, None, count) for a block written as a step of its own;
    "open" for the first write, "close" for the last. when is "low", "high" or None (every set);
    count an int, ("m", N) for the set's count minus N, ("range", a, b), ("or", a, b) or None (a
    block whose length the frame leaves to the set)."""
    t = text.strip().rstrip(";.")
    when = re.match(r"^with (low|high) ZQCOREs: ", t)
    t = t[when.end():] if when else t
    if t == "register 0xd04 = 0x200":
        return "open"
    if t == "register 0x9888 = 0x52030002":
        return "close"
    sel = re.match(r"^register 0x9884 = (0x[0-9a-f]+|[0-9]+)(?: \(low half\) or (0x[0-9a-f]+|[0-9]+) \(high half\))?", t)
    rest = t[sel.end():] if sel else t
    count = None
    minus = re.search(r"multiplexer count minus ([0-9]+)", rest)
    if minus and not sel:
        count = ("m", int(minus.group(1)))
    elif re.search(r"a block of ([0-9]+) to ([0-9]+) writes", rest):
        count = ("range",) + tuple(int(x) for x in re.search(r"([0-9]+) to ([0-9]+) writes", rest).groups())
    elif re.search(r"a block of ([0-9]+) or ([0-9]+) writes", rest):
        count = ("or",) + tuple(int(x) for x in re.search(r"([0-9]+) or ([0-9]+) writes", rest).groups())
    elif re.match(r"^([0-9]+|[a-z]+) writes to (?:register )?0x9888", rest):
        n = re.match(r"^([0-9]+|[a-z]+)", rest).group(1)
        count = int(n) if n.isdigit() else ZqCoreTables.WORDS[n]
    elif sel and re.match(r"^ and a (?:second )?block\b", rest):
        count = None
    elif sel and rest.strip():
        raise catalogue_readers.ReadError("multiplexer step %r" % text)
    elif not sel:
        raise catalogue_readers.ReadError("multiplexer step %r" % text)
    if not sel:
        return (None, None, None, count)
    low = int(sel.group(1), 0)
    return (when and when.group(1), low, int(sel.group(2), 0) if sel.group(2) else low,
            count if rest.strip() else "select")


def frame_of(steps):
    """The numbered (or listed) writes of a frame as its select steps, each with its count; the
    last select, with no block, closes it."""
    out, opened = [], False
    for text in steps:
        step = frame_step(text)
        if step == "open":
            opened = True
        elif step == "close":
            if not opened or not out or out[-1][3] != "select":
                raise catalogue_readers.ReadError("multiplexer frame %r" % steps)
            return out
        elif step[1] is None:
            if not out or out[-1][3] != "select":
                raise catalogue_readers.ReadError("block without its select in %r" % steps)
            out[-1] = out[-1][:3] + (step[3],)
        else:
            out.append(step)
    raise catalogue_readers.ReadError("multiplexer frame without its closing write %r" % steps)


def frame_groups(frame, m, low, high, fixed=None):
    """The "select:count" groups of a set's frame for its count m and halves: a block of stated
    length has it, one given as the count minus N has m - N, a block the text bounds ("10 to 25",
    "5 or 9") its least length unless the text fixes it for the set (fixed: step index -> length),
    and the blocks left to the set share what remains, the first the larger share."""
    steps = [s for s in frame if s[0] is None or s[0] == "low" and low or s[0] == "high" and high]
    closing = steps[-1]
    if low and high and any(s[1] != s[2] for s in steps):
        raise catalogue_readers.ReadError("a set of both halves in a frame of one half")
    counts = []
    for i, (_, sel_low, sel_high, count) in enumerate(steps[:-1]):
        if fixed and frame.index(steps[i]) in fixed:
            counts.append(fixed[frame.index(steps[i])])
        elif isinstance(count, int):
            counts.append(count)
        elif isinstance(count, tuple) and count[0] == "m":
            counts.append(m - count[1])
        elif isinstance(count, tuple):
            counts.append(count[1])
        elif count is None:
            counts.append(None)
        else:
            raise catalogue_readers.ReadError("select step %r without a block" % (steps[i],))
    rest = m - 2 - len(steps) - sum(c for c in counts if c is not None)
    open_blocks = [i for i, c in enumerate(counts) if c is None]
    for j, i in enumerate(open_blocks):
        counts[i] = rest // len(open_blocks) + (j < rest % len(open_blocks))
    if closing[3] != "select" or min(counts, default=0) < 0 or \
            2 + len(steps) + sum(counts) != m or not open_blocks and rest:
        raise catalogue_readers.ReadError("a frame of %d writes does not fit its blocks %s" % (m, counts))
    return " ".join("%x:%d" % (s[1] if low else s[2], c) for s, c in zip(steps, counts))


class ReportTables:
    """A section whose member table lists each set's counters in runs and the report counters
    they read in order ("C7 \u2026 C0, then B7 \u2026 B0"): a kind table (prefix, display-name prefix
    where it differs, measure, sets, description), a table of each report counter's event and
    percentage equation, the boolean lists written out item by item or as a table by sets, and
    the multiplexer frame as numbered steps (by half or by the set's low and high cores) and as a
    sentence for the sets of both halves. Written as member rows, counter k with the equation of
    the k-th report counter for its kind's measure."""

    SUFFIX = re.compile(r"prefix followed by `(_[A-Z0-9]+)` and n\b")
    BULLET = re.compile(r"^- The ([\w-]+) list \(([0-9]+) entries; (?:sets )?(.*?)\)[:,] (.*)$")
    BOTH = re.compile(r"The list of a both-halves set is: (.*?\.)(?: |$)")
    TWINS = re.compile(r"^(.*) are twins: .*?the block of step ([0-9]+) \(([0-9]+) writes\)")
    SHARED = re.compile(r"`(\w+)` and `(\w+)` share the blocks of steps ([0-9]+) to ([0-9]+) \(([0-9, and]+) writes")

    def __init__(self, group, zq):
        self.group, self.zq = group, zq
        self.suffix, self.kinds, self.reports, self.sets, self.lists = None, [], {}, [], []
        self.numbered, self.both, self.steps, self.fixed = None, None, None, {}

    def line(self, line):
        m = self.SUFFIX.search(line)
        self.suffix = m.group(1) if m else self.suffix
        m = self.BULLET.match(line)
        if m:
            self.bullet(m)
        m = self.BOTH.search(line)
        if m:
            self.both = m.group(1).split("; ")
        m = self.TWINS.match(line)
        if m:
            for sym in set_refs(m.group(1)):
                self.fixed.setdefault(sym, {})[self.step_index(int(m.group(2)))] = int(m.group(3))
        for m in self.SHARED.finditer(line):
            lengths = [int(x) for x in re.findall(r"[0-9]+", m.group(5))]
            steps = range(int(m.group(3)), int(m.group(4)) + 1)
            if len(lengths) != len(steps):
                raise catalogue_readers.ReadError("shared blocks %r" % m.group(0))
            for sym in m.group(1, 2):
                self.fixed.setdefault(sym, {}).update((self.step_index(st), n) for st, n in zip(steps, lengths))
        if line.startswith("*Multiplexer lists.*"):
            self.steps = []
        elif self.steps is not None and re.match(r"^[0-9]+\. ", line):
            self.steps.append(re.sub(r"^[0-9]+\. ", "", line))
        elif self.steps:
            self.numbered, self.steps = list(self.steps), None
        elif self.steps is not None and line.startswith(("*", "#")):
            self.steps = None

    def step_index(self, number):
        """The select step of the frame that numbered step holds (steps count from 1, the first
        write being step 1)."""
        text = self.numbered[number - 1]
        step = frame_step(text)
        if not isinstance(step, tuple) or step[1] is None:
            raise catalogue_readers.ReadError("step %d is no select: %r" % (number, text))
        return [frame_step(t) for t in self.numbered if isinstance(frame_step(t), tuple) and
                frame_step(t)[1] is not None].index(step)

    def bullet(self, m):
        """A boolean list written out: its own writes, the prologue values it does not restate
        from the first list, and the values from 0xd940 on, written or as a run of registers."""
        writes = dict((a.lower(), b) for a, b in re.findall(r"(0x[0-9a-fA-F]+) = (0x[0-9a-fA-F]+|[0-9]+)\b", m.group(4)))
        run = re.search(r"registers (0x[0-9a-f]+) to (0x[0-9a-f]+) in steps of 4 with the values (.*?)\.?$", m.group(4))
        extra = [v for r, v in writes.items() if 0xd940 <= int(r, 16) < 0xd980]
        if run:
            extra = re.findall(r"0x[0-9a-f]+|\b[0-9]+\b", run.group(3))
            if (int(run.group(2), 16) - int(run.group(1), 16)) // 4 + 1 != len(extra) or int(run.group(1), 16) != 0xd940:
                raise catalogue_readers.ReadError("boolean run %r" % run.group(0))
        first = self.lists[0] if self.lists else None
        x = writes.get("0xd904", first and first[1])
        y = writes.get("0xd914", first and first[2])
        if x is None or y is None or int(m.group(2)) != 8 + len(extra):
            raise catalogue_readers.ReadError("boolean list %r" % m.group(0))
        self.lists.append((set_refs(m.group(3)), x, y, extra))

    def table(self, header, body):
        if header[:1] == ["kind (symbol prefix)"] and "measure" in header and "sets" in header and \
                header != ZqCoreTables.KIND_HEADER:
            for row in body:
                cols = dict(zip(header, row))
                desc = next(v for k, v in cols.items() if k.startswith("description"))
                name = next((v for k, v in cols.items() if k.startswith("name prefix")), "")
                self.kinds.append((cols["kind (symbol prefix)"].strip("`"), cols["measure"], set_refs(cols["sets"]),
                                   catalogue_readers.unquote(desc), catalogue_readers.unquote(name)))
        elif header[:1] == ["report counter"] and len(header) == 3:
            columns = ["events" if h.startswith("event") else "percentage" if h.startswith("percentage") else None
                       for h in header[1:]]
            if None in columns:
                raise catalogue_readers.ReadError("report-counter table %r" % header)
            for row in body:
                key = " + ".join(re.findall(r"[BC][0-7]", row[0]))
                for measure, cell in zip(columns, row[1:]):
                    r = re.match(r"^`(korva_perf_\w+)`$", cell)
                    if r:
                        self.reports[(key, measure)] = r.group(1)
                    elif cell:
                        raise catalogue_readers.ReadError("report-counter cell %r" % cell)
        elif header[:5] == ["set", "guid", "capacity", "mux", "bool"] and header[-1] == "report counters read":
            for row in body:
                counters = []
                for item in re.split(r"; |, (?=`)", re.sub(r"\s*\((?:low|high|none)\)", "", row[5])):
                    counters += expand(item)
                self.sets.append((row[0].strip("`"), catalogue_readers.unquote(row[1]), int(row[2]), int(row[3]),
                                  int(row[4]), counters, report_run(row[6])))
        elif header[:4] == ["sets", "entries", "p", "q"] and header[4].startswith("further values"):
            for row in body:
                extra = [] if row[4] == "none" else ["0x%x" % int(v, 0) for v in row[4].split(", ")]
                if int(row[1]) != 8 + len(extra):
                    raise catalogue_readers.ReadError("boolean row %r" % row)
                self.lists.append((set_refs(row[0]), row[2], row[3], extra))

    def kind_of(self, symbol):
        found = [k for k in self.kinds if re.fullmatch(re.escape(k[0] + self.suffix) + r"[0-9]+", symbol)]
        if len(found) != 1:
            raise catalogue_readers.ReadError("counter %s: kinds %s" % (symbol, [k[0] for k in found]))
        return found[0]

    def rows(self):
        if self.suffix is None:
            raise catalogue_readers.ReadError("%s: no symbol suffix" % self.group)
        unit = self.suffix.lstrip("_")
        out = [["kind", self.group, prefix + self.suffix, "*", "*", measure, desc, "-", text(self.zq.category),
                text(name and "%s %s{n}" % (name, unit))] for prefix, measure, _, desc, name in self.kinds]
        list_of = {}
        for n, (syms, x, y, extra) in enumerate(self.lists, 1):
            out.append(["boolean", self.group, str(n), str(8 + len(extra)), x, y, text(" ".join(extra))])
            for sym in syms:
                if sym in list_of:
                    raise catalogue_readers.ReadError("set %s in two boolean lists" % sym)
                list_of[sym] = (str(n), 8 + len(extra))
        for sym, guid, room, mux, boolean, counters, reports in self.sets:
            if room != 3 + len(counters) or len(reports) != len(counters):
                raise catalogue_readers.ReadError("set %s: room %d, %d counters, %d reports" % (
                    sym, room, len(counters), len(reports)))
            if list_of.get(sym, (None, boolean))[1] != boolean or sym not in list_of:
                raise catalogue_readers.ReadError("set %s: no boolean list of %d entries" % (sym, boolean))
            reads = []
            for c, r in zip(counters, reports):
                kind = self.kind_of(c)
                if sym not in kind[2]:
                    raise catalogue_readers.ReadError("set %s: %s is of a kind of other sets" % (sym, c))
                if (r, kind[1]) not in self.reports:
                    raise catalogue_readers.ReadError("set %s: %s reads %s, which no %s equation reads" % (
                        sym, c, r, kind[1]))
                reads.append("%s=%s" % (c, self.reports[(r, kind[1])]))
            index = [int(re.search(r"([0-9]+)$", c).group(1)) for c in counters]
            low, high = min(index) < 8, max(index) >= 8
            frame = self.both if low and high and self.both else self.numbered
            if frame is None:
                raise catalogue_readers.ReadError("set %s: no multiplexer frame" % sym)
            frame = frame_of(frame)
            out.append(["member", self.group, sym, guid, str(room), str(mux),
                        frame_groups(frame, mux, low, high, self.fixed.get(sym)), str(boolean), list_of[sym][0],
                        " ".join(reads)])
        return out


class GroupTables:
    """A section whose sets fall into groups built by rules: a kind table by stem (stem, count or
    percentage, description), per group a paragraph naming its sets with its layout (a table of
    the counters of one core with their reads, or the reads by the counter's place j, in a table
    or in the text), member tables by group (the set with its core or cores, the kind where the
    group has several, GUID and multiplexer length) whose lead gives the capacity and boolean
    length, the boolean lists as a table by sets, and the multiplexer selects by half as the text
    states them. Written as member rows: a one-core set holds its group's counters of its core, a
    set of several cores one counter of its kind per core, each read by its place."""

    KIND_HEADER = ["stem", "kind", "description"]
    CATEGORY = re.compile(r"\bhas the category \"(\w+)\"")
    GROUP = re.compile(r"^([A-Z][\w-]*) sets \(`(\w+)`(?: to |, )`(\w+)`(?:, core n = set number - [0-9]+)?\)")
    LEAD = re.compile(r"^([A-Z][\w-]*) sets \(capacity ([0-9]+), ([0-9]+) boolean entries; (.*)\):$")
    SELECTS = re.compile(r"Register 0x9884 is written exactly (\w+) times, the first time as the second entry: with the "
                         r"values ((?:0x[0-9a-f]+|[0-9]+)(?:, (?:0x[0-9a-f]+|[0-9]+))*) \(in this order\) in every set "
                         r"whose cores lie in 0 to 7, and ((?:0x[0-9a-f]+|[0-9]+)(?:, (?:0x[0-9a-f]+|[0-9]+))*) in every "
                         r"set whose cores lie in 8 to 15")
    MEASURES = {"count": "events", "percentage": "percentage"}

    def __init__(self, group):
        self.group, self.category = group, None
        self.kinds, self.layouts, self.sets, self.lists, self.selects = [], {}, [], [], None
        self.current, self.lead = None, None

    def line(self, line):
        m = self.CATEGORY.search(line)
        self.category = m.group(1) if m else self.category
        m = self.SELECTS.search(line)
        if m:
            low, high = [[int(v, 0) for v in g.split(", ")] for g in m.group(2, 3)]
            if len(low) != len(high) or len(low) != ZqCoreTables.WORDS.get(m.group(1), -1):
                raise catalogue_readers.ReadError("multiplexer selects %r" % m.group(0))
            self.selects = (low, high)
        m = self.GROUP.match(line)
        if m:
            self.current = m.group(1).lower()
            stems = re.findall(r"`(\w+_ZQCORE)`\((?:[0-9]+[a-z] \+ j)\)", line)
            reads = re.search(r"read equation((?:,? `korva_perf_\w+`)+) for j = ", line)
            if stems or reads:
                self.layouts[self.current] = (stems[0] if stems else None,
                                              re.findall(r"`(korva_perf_\w+)`", reads.group(1)) if reads else [])
        m = self.LEAD.match(line)
        self.lead = m.groups() if m else self.lead if not line.strip() or line.startswith("|") else None

    def table(self, header, body):
        if header == self.KIND_HEADER:
            for row in body:
                desc = re.match(r'^"(.*)"', row[2])
                if not desc or row[1] not in self.MEASURES:
                    raise catalogue_readers.ReadError("kind row %r" % row)
                self.kinds.append((row[0].strip("`") + "ZQCORE", self.MEASURES[row[1]], desc.group(1)))
        elif header[:1] in (["result offset"], ["j"]) and "read equation" in header and self.current:
            cols = [dict(zip(header, r)) for r in body]
            reads = [re.fullmatch(r"`(korva_perf_\w+)`", c["read equation"]) for c in cols]
            if not all(reads):
                raise catalogue_readers.ReadError("layout of the %s sets" % self.current)
            if "counter" in header:
                stems = [re.fullmatch(r"`(\w+_ZQCORE)`n", c["counter"]) for c in cols]
                if not all(stems):
                    raise catalogue_readers.ReadError("layout counters of the %s sets" % self.current)
                self.layouts[self.current] = ([m.group(1) for m in stems], [r.group(1) for r in reads])
            else:
                stem = self.layouts.get(self.current, (None, []))[0]
                self.layouts[self.current] = (stem, [r.group(1) for r in reads])
        elif header[:1] == ["set"] and "guid" in header and "mux entries" in header and self.lead:
            word, capacity, boolean, rest = self.lead
            for row in body:
                cols = dict(zip(header, row))
                cores = cols.get("core") or cols.get("cores")
                m = re.fullmatch(r"([0-9]+)(?: to ([0-9]+))?", cores or "")
                if not m:
                    raise catalogue_readers.ReadError("cores %r" % cores)
                stem = re.search(r"`(\w+_ZQCORE)`n", cols.get("counters", "") or rest)
                self.sets.append((cols["set"].strip("`"), word.lower(), list(range(int(m.group(1)),
                                  int(m.group(2) or m.group(1)) + 1)), stem and stem.group(1),
                                  catalogue_readers.unquote(cols["guid"]), int(capacity), int(cols["mux entries"]),
                                  int(boolean)))
        elif header[:2] == ["sets", "0xd904, 0xd914"]:
            for row in body:
                x, y = row[1].split(", ")
                extra = [] if row[2].startswith("none") else [v.strip() for v in row[2].split(", ")]
                self.lists.append((set_refs(row[0]), x, y, extra))

    def rows(self):
        out = [["kind", self.group, stem, "*", "*", measure, desc, "-", text(self.category), "-"]
               for stem, measure, desc in self.kinds]
        list_of = {}
        for n, (syms, x, y, extra) in enumerate(self.lists, 1):
            out.append(["boolean", self.group, str(n), str(8 + len(extra)), x, y, text(" ".join(extra))])
            list_of.update((s, (str(n), 8 + len(extra))) for s in syms)
        if self.selects is None:
            raise catalogue_readers.ReadError("%s: no multiplexer selects" % self.group)
        low, high = self.selects
        # The blocks behind the selects are the set's: they share its length, the last select closes.
        frame = [(None, a, b, None) for a, b in zip(low[:-1], high[:-1])] + [(None, low[-1], high[-1], "select")]
        kinds = [k[0] for k in self.kinds]
        for sym, word, cores, stem, guid, capacity, mux, boolean in self.sets:
            stems, reads = self.layouts.get(word, (None, None))
            if reads is None:
                raise catalogue_readers.ReadError("set %s: no layout of the %s sets" % (sym, word))
            if isinstance(stems, list):
                if len(cores) != 1:
                    raise catalogue_readers.ReadError("set %s: a one-core layout for cores %s" % (sym, cores))
                counters = ["%s%d" % (st, cores[0]) for st in stems]
            else:
                counters = ["%s%d" % (stem or stems, n) for n in cores]
                reads = reads[:len(cores)] if len(reads) >= len(cores) else None
            if not reads or len(reads) != len(counters) or capacity != 3 + len(counters) or \
                    any(re.sub(r"[0-9]+$", "", c) not in kinds for c in counters):
                raise catalogue_readers.ReadError("set %s: counters %s, reads %s, capacity %d" % (
                    sym, counters, reads, capacity))
            if list_of.get(sym, (None, None))[1] != boolean:
                raise catalogue_readers.ReadError("set %s: no boolean list of %d entries" % (sym, boolean))
            lo, hi = min(cores) < 8, max(cores) >= 8
            out.append(["member", self.group, sym, guid, str(capacity), str(mux), frame_groups(frame, mux, lo, hi),
                        str(boolean), list_of[sym][0], " ".join("%s=%s" % cr for cr in zip(counters, reads))])
        return out


def core_form(symbol, core, bank=None):
    """A symbol of its ZQCORE0 (and bank-0) form for another core and bank."""
    out = re.sub(r"ZQCORE0(?![0-9])", "ZQCORE%s" % core, symbol)
    return out if bank is None else re.sub(r"BANK0(?![0-9])", "BANK%s" % bank, out)


class CoreFormTables:
    """A section whose groups of sets write their counters in the form of ZQCORE0 (and bank 0):
    a description table by those symbols, per group a paragraph ("Per-core stall sets. ...")
    with its capacity, boolean variant and the reads by place (a layout table of offsets and
    keys, or the keys in the text), member tables by group (the set with its ZQCORE or ZQCOREs,
    bank, GUID, multiplexer length and the capacity and variant where the group's paragraph does
    not give them), the boolean variants by sets, and the multiplexer selects by half (and for a
    set named apart). Written as member rows, each counter read by its place; a group whose
    paragraph gives no layout (no keys) is not written."""

    DESC_HEADER = ["counters", "description"]
    SELECTS = re.compile(r"The values written to 0x9884 are, in list order: ([0-9, ]+) in a set whose ZQCOREs all lie in "
                         r"ZQCORE0 to ZQCORE7; ([0-9, ]+) in a set whose ZQCOREs all lie in ZQCORE8 to ZQCORE15; "
                         r"([0-9, ]+) in `(\w+)`")
    GROUP = re.compile(r"^([A-Z][\w -]*? sets)\. ")
    CATEGORY = re.compile(r"\bhas the category \"(\w+)\"")

    def __init__(self, group):
        self.group, self.kinds, self.layouts, self.sets, self.variants = group, [], {}, [], {}
        self.current, self.selects, self.facts, self.category = None, None, {}, None
        self.pairs, self.slots, self.mix, self.mix_sets, self.flex, self.flex_regs = [], {}, {}, [], {}, None
        self.stages, self.words, self.count_max = {}, {}, None

    def line(self, line):
        m = self.CATEGORY.search(line)
        self.category = m.group(1) if m else self.category
        if "selects the stage words" in line:
            self.stages = dict(re.findall(r'`(\w+)` "([^"]+)"', line))
        for a, b in re.findall(r'the word `(\w+)` written "(\w+)"', line):
            self.words[a] = b
        m = re.search(r"values in register order \(((?:0x[0-9A-Fa-f]+(?:, )?)+)\)", line)
        self.flex_regs = [int(r, 16) for r in m.group(1).split(", ")] if m else self.flex_regs
        m = re.search(r"Every count here has the maximum `(\w+)`", line)
        self.count_max = m.group(1) if m else self.count_max
        m = re.match(r"^- `(\w+)`: (.*)$", line)
        if m and self.slots:
            self.mix[m.group(1)] = self.mix_list(m.group(2).rstrip("."))
        m = self.SELECTS.search(line)
        if m:
            nums = lambda t: [int(x) for x in t.split(", ")]
            self.selects = (nums(m.group(1)), nums(m.group(2)), m.group(4), nums(m.group(3)))
        m = self.GROUP.match(line)
        if m:
            self.current = m.group(1).lower()
            f = self.facts.setdefault(self.current, {})
            c = re.search(r"\bCapacity ([0-9]+)", line)
            v = re.search(r"boolean variant ([A-Z][0-9]+)", line)
            x = re.search(r"([0-9]+) multiplexer entries", line)
            f.update(capacity=c and int(c.group(1)), variant=v and v.group(1).lower(), mux=x and int(x.group(1)))
            keys = re.search(r"with key((?:,? `korva_perf_\w+`)+) for j = ", line)
            form = re.findall(r"`(\w*ZQCORE0\w*)`", line)
            if keys and form:
                self.layouts[self.current] = ("place", [form[0]], re.findall(r"`(korva_perf_\w+)`", keys.group(1)))
            elif form and self.current not in self.layouts:
                f["form"] = form[0]
        elif line.startswith(("*", "#")):
            self.current = None

    def table(self, header, body):
        if header == self.DESC_HEADER:
            for row in body:
                for sym in re.findall(r"`(\w*ZQCORE0\w*)`", row[0]):
                    desc = re.match(r'^"(.*)"$', row[1])
                    if not desc:
                        raise catalogue_readers.ReadError("description %r" % row[1])
                    self.kinds.append((core_form(sym, "{n}", "{b}"), desc.group(1)))
        elif header[:1] == ["variant"] and "sets" in header and "entries" in header:
            for row in body:
                cols = dict(zip(header, row))
                x = next(v for k, v in cols.items() if k.startswith("x "))
                y = next(v for k, v in cols.items() if k.startswith("y "))
                pairs = next(v for k, v in cols.items() if k.startswith("pairs"))
                values = ["0x%x" % int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", pairs)]
                if int(cols["entries"]) != 8 + len(values):
                    raise catalogue_readers.ReadError("boolean variant %r" % row)
                self.variants[row[0].lower()] = ("0x%x" % int(x, 16), "0x%x" % int(y, 16), values)
        elif header == ["count", "its description", "percentage", "its description"]:
            self.pairs += body
        elif header[:1] == ["slot"] and len(header) == 3 and all(re.fullmatch(r"A[0-9]+", r[0]) for r in body):
            for row in body:
                keys = [re.fullmatch(r"`(korva_perf_\w+)`", c) for c in row[1:]]
                if not all(keys):
                    raise catalogue_readers.ReadError("slot row %r" % row)
                self.slots[row[0]] = (keys[0].group(1), keys[1].group(1))
        elif header[:4] == ["set", "guid", "capacity", "flexible entries"]:
            for row in body:
                self.mix_sets.append((row[0].strip("`"), catalogue_readers.unquote(row[1]), int(row[2]), int(row[3]),
                                      int(row[4])))
        elif header == ["set", "entries", "values"] and self.flex_regs:
            for row in body:
                values = [int(v, 16) for v in row[2].split(", ")]
                if len(values) != int(row[1]) or len(values) > len(self.flex_regs):
                    raise catalogue_readers.ReadError("flexible list %r" % row)
                self.flex[row[0].strip("`")] = " ".join("0x%x=0x%x" % rv for rv in zip(self.flex_regs, values))
        elif self.current and header[:2] == ["offset", "counter (zqcore0 form)"]:
            self.layouts[self.current] = ("one core", [r[1].strip("`") for r in body],
                                          [r[2].strip("`") for r in body])
        elif self.current and header[:1] == ["i"] and "hit key" in header and "miss key" in header:
            hit, miss = (next(s for s, _ in self.kinds if s.startswith(w)) for w in ("ICACHE_HIT", "ICACHE_MISS"))
            self.layouts[self.current] = ("banked", [hit, miss],
                                          [r[header.index("hit key")].strip("`") for r in body] +
                                          [r[header.index("miss key")].strip("`") for r in body])
        elif self.current and header[:1] == ["j"] and "key" in header:
            form = self.facts[self.current].get("form")
            self.layouts[self.current] = ("place", [form], [r[header.index("key")].strip("`") for r in body])
        elif self.current and header[:1] == ["set"] and "guid" in header and ("zqcore" in header or "zqcores" in header):
            for row in body:
                cols = dict(zip(header, row))
                cores = cols.get("zqcore") or cols.get("zqcores")
                m = re.fullmatch(r"([0-9]+) to ([0-9]+)", cores)
                cores = list(range(int(m.group(1)), int(m.group(2)) + 1)) if m else [int(c) for c in cores.split(", ")]
                f = self.facts[self.current]
                self.sets.append((cols["set"].strip("`"), self.current, cores, cols.get("bank"),
                                  catalogue_readers.unquote(cols["guid"]), int(cols.get("capacity") or f["capacity"]),
                                  int(cols.get("multiplexer entries") or f["mux"]),
                                  (cols.get("boolean variant") or f["variant"]).lower()))

    def mix_list(self, text):
        """A set's counters written as "24 pct A7 `X`; 32 `Y`, a count with key `K` (...) and
        maximum `M`; counts A7 to A18 at 24, 32, ..., 112: `A`, `B`, ...; then pct A7 to A18 at
        120, 124, ..., 164, the same twelve symbols each followed by `_UTILIZATION` (...)": each
        counter as (offset, symbol, kind, key, maximum or None)."""
        out, last = [], []
        for item in re.split(r"; (?:then )?", text):
            one = re.fullmatch(r"([0-9]+) (pct|count) (A[0-9]+) `(\w+)`", item)
            own = re.fullmatch(r"([0-9]+) `(\w+)`, a (percentage|count) with key `(\w+)` \([^)]*\)"
                               r"(?: and maximum `(\w+)`)?", item)
            run = re.fullmatch(r"(counts?|pct) A([0-9]+) to A([0-9]+) at ([0-9]+), ([0-9]+), \u2026, ([0-9]+)[:,] (.*)", item)
            if one:
                kind = "pct" if one.group(2) == "pct" else "count"
                out.append((int(one.group(1)), one.group(4), kind, self.slot_key(one.group(3), kind), None))
            elif own:
                kind = "pct" if own.group(3) == "percentage" else "count"
                out.append((int(own.group(1)), own.group(2), kind, own.group(4), own.group(5)))
            elif run:
                kind = "pct" if run.group(1) == "pct" else "count"
                slots = range(int(run.group(2)), int(run.group(3)) + 1)
                step, first = int(run.group(5)) - int(run.group(4)), int(run.group(4))
                same = re.match(r"the same \w+(?: symbols)? (each followed by|without) `(\w+)`", run.group(7))
                if same:
                    suffix = same.group(2)
                    syms = [x + suffix for x in last] if same.group(1) == "each followed by" else \
                        [x[:-len(suffix)] if x.endswith(suffix) else None for x in last]
                else:
                    syms = re.findall(r"`(\w+)`", run.group(7))
                if len(syms) != len(slots) or None in syms or first + step * (len(syms) - 1) != int(run.group(6)):
                    raise catalogue_readers.ReadError("counter run %r" % item)
                out += [(first + step * i, x, kind, self.slot_key("A%d" % a, kind), None)
                        for i, (x, a) in enumerate(zip(syms, slots))]
                last = syms
            else:
                raise catalogue_readers.ReadError("counter list item %r" % item)
        return out

    def slot_key(self, slot, kind):
        if slot not in self.slots:
            raise catalogue_readers.ReadError("slot %s has no key" % slot)
        return self.slots[slot][0 if kind == "count" else 1]

    def description(self, symbol):
        """A counter's description by the table of pairs: its own row, a row "as for ALU0, with
        "ALU1" in place of "ALU0"", a row of several symbols that differ by their type word, or
        a row of one per shader stage (its example symbol's stage and pipe replaced)."""
        last = {}
        stages = sorted(self.stages, key=len, reverse=True)
        for count, cdesc, pct, pdesc in self.pairs:
            counts = re.findall(r"`(\w+)`", count)
            appended = re.search(r"the same symbols with `(\w+)` appended", pct)
            pcts = [x + appended.group(1) for x in counts] if appended else re.findall(r"`(\w+)`", pct)
            # A row of several symbols names their type words once, in its count's description.
            types = re.findall(r'"(\w+)"', cdesc[cdesc.find("type word ("):]) if "type word (" in cdesc else []
            for side, symbols, desc, cell in (("count", counts, cdesc, count), ("pct", pcts, pdesc, pct)):
                quoted = re.match(r'^"([^"]*)"', desc)
                alike = re.fullmatch(r'as for (\w+), with "(\w+)" in place of "(\w+)"', desc)
                if quoted:
                    base = quoted.group(1)
                elif alike and side in last:
                    base = last[side].replace(alike.group(3), alike.group(2))
                else:
                    raise catalogue_readers.ReadError("description cell %r" % desc)
                last[side] = base
                if "\u2026" in cell and symbols:
                    example = symbols[0] + "_"
                    stage = next((st for st in stages if "_%s_" % st in example), None)
                    if stage is None:
                        raise catalogue_readers.ReadError("no shader stage in %s" % symbols[0])
                    pattern = re.escape(example[:-1]).replace(re.escape("_%s" % stage), "_(?P<stage>%s)" % "|".join(
                        re.escape(st) for st in stages), 1).replace("ALU0", "ALU(?P<pipe>[01])", 1)
                    m = re.fullmatch(pattern, symbol)
                    if m:
                        out = base.replace(self.stages[stage], self.stages[m.group("stage")])
                        return out.replace("ALU0", "ALU" + m.group("pipe")) if "pipe" in m.groupdict() else out
                elif symbol in symbols:
                    word = next((t for t in types if re.search(r"_%s(?:_|$)" % t, symbol)), None)
                    return base.replace(types[0], word) if word else base
        raise catalogue_readers.ReadError("counter %s has no description" % symbol)

    def mix_rows(self, variant_number):
        """The sets of no core: kind rows of their counters, their flexible lists and member rows."""
        out, seen = [], set()
        for sym, guid, capacity, entries, size in self.mix_sets:
            counters = self.mix.get(sym)
            if counters is None or sym not in self.flex or len(self.flex[sym].split()) != entries:
                raise catalogue_readers.ReadError("set %s: no counter list or flexible list of %d" % (sym, entries))
            offset, keys = 24, []
            for at, c, kind, key, mx in counters:
                width = 4 if kind == "pct" else 8
                offset = (offset + width - 1) // width * width
                if at != offset:
                    raise catalogue_readers.ReadError("set %s: %s at %d, by the sizes before it %d" % (sym, c, at, offset))
                offset += width
                if kind == "count" and not (mx or self.count_max):
                    raise catalogue_readers.ReadError("set %s: count %s without a maximum" % (sym, c))
                keys.append("%s=%s%s" % (c, key, "/" + (mx or self.count_max) if kind == "count" else ""))
                if c not in seen:
                    seen.add(c)
                    name = " ".join(self.words.get(w, w) for w in c.split("_"))
                    out.append(["kind", self.group, c, "-", "-", "percentage" if kind == "pct" else "events",
                                self.description(c), "-", text(self.category), name])
            if offset != size or capacity != 3 + len(counters):
                raise catalogue_readers.ReadError("set %s: size %d, %d counters; its table gives %d and room %d" % (
                    sym, offset, len(counters), size, capacity))
            variant = self.facts.get("instruction-mix sets", {}).get("variant")
            if variant not in variant_number:
                raise catalogue_readers.ReadError("set %s: no boolean variant" % sym)
            out.append(["flex", self.group, sym, self.flex[sym]])
            out.append(["member", self.group, sym, guid, str(capacity), "0", "-",
                        str(8 + len(self.variants[variant][2])), str(variant_number[variant]), " ".join(keys)])
        return out

    def rows(self):
        out = []
        measures = {}
        members = []
        for sym, word, cores, bank, guid, capacity, mux, variant in self.sets:
            if word not in self.layouts:
                continue
            form, symbols, keys = self.layouts[word]
            if form == "one core":
                counters = [core_form(s, cores[0]) for s in symbols]
            elif form == "banked":
                counters = [core_form(s.replace("{n}", "0").replace("{b}", "0"), c, int(bank)) for s in symbols
                            for c in cores]
            else:
                counters = [core_form(symbols[0], c) for c in cores]
                keys = keys[:len(cores)]
            if len(keys) != len(counters) or capacity != 3 + len(counters):
                raise catalogue_readers.ReadError("set %s: %d counters, %d keys, capacity %d" % (
                    sym, len(counters), len(keys), capacity))
            for c, k in zip(counters, keys):
                measures.setdefault(re.sub(r"[0-9]+", "#", c), set()).add("percentage" if k.endswith("_pct") else "events")
            members.append((sym, guid, capacity, mux, variant, cores, counters, keys))
        if not members:
            return []
        for template, desc in self.kinds:
            m = measures.get(re.sub(r"[0-9]+", "#", template.replace("{n}", "0").replace("{b}", "0")))
            if m is None:
                continue
            if len(m) != 1:
                raise catalogue_readers.ReadError("kind %s read both as a count and a percentage" % template)
            out.append(["kind", self.group, template, "*", "*", m.pop(), desc, "-", text(self.category), "-"])
        names = sorted(self.variants)
        for n, v in enumerate(names, 1):
            x, y, values = self.variants[v]
            out.append(["boolean", self.group, str(n), str(8 + len(values)), x, y, text(" ".join(values))])
        if self.selects is None:
            raise catalogue_readers.ReadError("%s: no multiplexer selects" % self.group)
        low, high, apart, apart_values = self.selects
        for sym, guid, capacity, mux, variant, cores, counters, keys in members:
            lo, hi = min(cores) < 8, max(cores) >= 8
            values = apart_values if sym == apart else low if not hi else high if not lo else None
            if values is None or variant not in self.variants:
                raise catalogue_readers.ReadError("set %s: no selects or boolean variant %s" % (sym, variant))
            frame = [(None, v, v, None) for v in values[:-1]] + [(None, values[-1], values[-1], "select")]
            out.append(["member", self.group, sym, guid, str(capacity), str(mux), frame_groups(frame, mux, True, False),
                        str(8 + len(self.variants[variant][2])), str(names.index(variant) + 1),
                        " ".join("%s=%s" % ck for ck in zip(counters, keys))])
        return out + (self.mix_rows({v: n for n, v in enumerate(names, 1)}) if self.mix_sets else [])


CATEGORY = re.compile(r"counters' category is \"(\w+)\"")


CLOSE = re.compile(r"27-entry lists end with ((?:0x[0-9a-fA-F]+ = 0x[0-9a-fA-F]+(?:, | and |, and )?)+)")


def extract(folder):
    rows = []
    for lines in extraction_check.documents(folder):
        group, i, memory, zq, place, report, grouped, forms = None, 0, None, None, None, None, None, None
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                rows += finished(memory, zq, place, report, grouped, forms)
                group = slug(m.group(1))
                memory, zq, place = MemoryTables(group), ZqCoreTables(group, None), PlaceTables(group)
                report, grouped, forms = ReportTables(group, zq), GroupTables(group), CoreFormTables(group)
            if zq:
                zq.line(line)
                place.line(line)
                report.line(line)
                grouped.line(line)
                forms.line(line)
            c = CATEGORY.search(line) if group else None
            if c:
                memory.category = zq.category = c.group(1)
            table = extraction_check.table_at(lines, i) if group else None
            if table:
                header = [h.lower() for h in table[0]]
                memory.table(header, table[1])
                zq.table(header, table[1])
                place.table(header, table[1])
                report.table(header, table[1])
                grouped.table(header, table[1])
                forms.table(header, table[1])
                if header[:5] == MEMBER_HEADER and header[5] in ("specific counters", "counters"):
                    rows += member_rows(group, header, table[1])
                elif header[:3] == ["symbol", "n", "kind"] and "description" in header or \
                        header[:3] == ["symbol", "type, units", "read equation"] or \
                        header[:4] == ["symbol", "kind", "category", "description"] or \
                        header[:4] == ["symbol", "kind", "name", "description"]:
                    rows += kind_rows(group, header, table[1])
                elif header[:4] == ["list", "entries", "p", "q"]:
                    rows += boolean_rows(group, header, table[1])
                i = table[2]
                continue
            c = CLOSE.search(line) if group else None
            if c:
                pairs = re.findall(r"(0x[0-9a-fA-F]+) = (0x[0-9a-fA-F]+)", c.group(1))
                rows.append(["boolean-close", group, " ".join("%s=%s" % p for p in pairs)])
            i += 1
        rows += finished(memory, zq, place, report, grouped, forms)
    return rows


def finished(memory, zq, place, report, grouped, forms):
    """The rows of a section's separate tables once it ends: its memory-form sets, its
    ZQCORE-form sets where it gives their read routines, and its sets read by place where it
    gives their layouts."""
    out = memory.rows() if memory and memory.sets else []
    out += zq.rows() if zq and zq.sets and zq.reads else []
    out += place.rows() if place and place.sets and place.layouts else []
    out += report.rows() if report and report.sets else []
    out += grouped.rows() if grouped and grouped.sets and grouped.kinds else []
    return out + (forms.rows() if forms and forms.sets and forms.kinds else [])


HEADER = ("# The member tables of the catalogues written one row per set, their counter kinds and numbered\n"
          "# boolean lists. Extracted mechanically by tools/metrics/extract_member_tables.py; do not edit by\n"
          "# hand.\n")


def main():
    try:
        return extraction_check.run(extract, HEADER, "lines of member-table data")
    except catalogue_readers.ReadError as e:
        print("extract_member_tables: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
