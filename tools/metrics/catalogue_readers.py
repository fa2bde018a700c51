"""What the catalogue extractors read in the design documents, one form each: GUIDs quoted or
bare, hexadecimal numbers of any case and padding, the column headers of the counter tables
(one canonical name per column, whatever the document calls it) and the one-line set forms of
the later catalogues:

    - `Ext65` "8a5ca732-17d3-4336-a33c-292a7f625237" name "Text": 5 counters; flex 0, mux 45,
      boolean 16; then `SYMBOL` READ [KIND] [max ROUTINE] [TAG]; ...
    - 13: "Sampler", display name "Sampler_Slice23", GUID "4486113b-...", 20 counters (16 optional).

Every reader returns None for text that is not its form, so that an extractor can try one after
another; a form that is recognised but broken raises ReadError with the text."""
import re


class ReadError(Exception):
    pass


GUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")


def unquote(text):
    t = text.strip()
    while len(t) >= 2 and t[0] == t[-1] and t[0] in "\"`'":
        t = t[1:-1].strip()
    return t


def guid(text):
    """The GUID of a cell or phrase, quoted ("..."), in backticks or bare; None when the text
    holds none. Its letters are kept as written: the generator refuses upper case, so that a
    GUID the kernel would not match is never made up."""
    t = unquote(text)
    if GUID.fullmatch(t):
        return t
    return None


def hex_value(text):
    """A hexadecimal number in any case and padding ("0x0D04", "0x00000200", "0Xd04"), or None."""
    t = unquote(text).replace("_", "")
    m = re.fullmatch(r"0[xX]([0-9a-fA-F]+)", t)
    return int(m.group(1), 16) if m else None


def hex_text(text):
    """The canonical form of a hexadecimal cell: 0x and lower-case digits without padding."""
    v = hex_value(text)
    if v is None:
        raise ReadError("not a hexadecimal number: %r" % text)
    return "0x%x" % v


# The columns of the counter tables: canonical name -> the headers the documents use for it.
COLUMNS = {
    "entry": ("entry", "counter number"),
    "position": ("#", "# small", "position"),
    "offset": ("offset", "result offset"),
    "symbol": ("symbol", "counter", "counter symbol"),
    "name": ("name", "display name"),
    "category": ("category",),
    "data type": ("data type",),
    "type": ("type", "type code", "kind"),
    "units": ("units", "units code", "unit"),
    "type, units": ("type, units",),
    "max": ("max", "max function", "max equation", "max routine"),
    "read": ("read", "read equation", "formula", "value", "read formula"),
    "condition": ("condition", "present when", "guard", "added when", "test"),
    "description": ("description",),
    "adder": ("added through", "add operation"),
}
_HEADER = {alias: canonical for canonical, aliases in COLUMNS.items() for alias in aliases}


def header_columns(cells):
    """The canonical column names of a counter table's header cells, or None when the table is
    no counter table (it names no counter and no offset or entry). A header the documents use
    for no known column keeps its own text, in lower case."""
    names = [_HEADER.get(c.strip().lower(), c.strip().lower()) for c in cells]
    if "symbol" not in names or not ({"offset", "entry", "position"} & set(names)):
        return None
    return names


SET_LINE = re.compile(r"^- `(?P<symbol>[A-Za-z0-9_]+)` (?P<guid>\"[^\"]*\")(?: \(?name \"(?P<name>[^\"]*)\"\)?)?:"
                      r" (?P<counters>\d+) counters?; flex (?P<flex>\d+), mux (?P<mux>\d+), boolean (?P<boolean>\d+)"
                      r"(?:; then (?P<tokens>.*?))?\.?$")
NUMBERED_LINE = re.compile(r"^(?:- (?P<position>\d+):?|(?P<ordinal>\d+)\.) \"(?P<symbol>[^\"]+)\",?"
                           r"(?: \(?display name \"(?P<name>[^\"]*)\"\)?,?)?"
                           r" (?:GUID )?(?P<guid>\"[0-9a-fA-F-]{36}\"|[0-9a-fA-F-]{36})[:;,]? (?P<rest>.*)$")


def set_line(line):
    """A set line of the later catalogues as a dict (symbol, guid, name, counters, flex, mux,
    boolean, tokens: the counter tokens after "then", ranges expanded), or None."""
    m = SET_LINE.match(line.strip())
    if not m:
        return None
    g = guid(m.group("guid"))
    if g is None:
        raise ReadError("set line of %s: GUID %s" % (m.group("symbol"), m.group("guid")))
    tokens = []
    for t in (m.group("tokens") or "").split(";"):
        if t.strip():
            tokens += counter_tokens(t.strip())
    return {"symbol": m.group("symbol"), "guid": g, "name": m.group("name") or m.group("symbol"),
            "counters": int(m.group("counters")), "flex": int(m.group("flex")), "mux": int(m.group("mux")),
            "boolean": int(m.group("boolean")), "tokens": tokens}


def numbered_line(line):
    """A numbered set of a catalogue's list as a dict (position, symbol, name, guid, counters,
    optional, and flex, mux, boolean (a count), boolean list (a list number) and data size where
    the line gives them; "no flex" is a count of 0, "lists F / M / B" the three counts, and the
    size in brackets after the data size the one with no optional counter, "data size empty"),
    or None. The forms: - 13: "Sampler", display name "...", GUID "...", 20 counters (16
    optional). / - 130: "Ext101", "GUID"; 19 counters, 16 optional; mux 175, boolean 8; data size
    88. / - 230 "Ext201" "GUID": 7 counters, 4 optional; mux 107, boolean 8. / 1. "RenderBasic"
    (display name "..."), GUID "...": 41 counters (4 optional), data size 276 (272 with no
    optional counter); register pairs: no flex, mux 61, boolean 5. / 6. "L3_1", GUID "...": 15
    counters (2 optional); lists 6 / 44 / 6; data size 96 (88)."""
    m = NUMBERED_LINE.match(line.strip())
    if not m:
        return None
    g = guid(m.group("guid"))
    if g is None:
        raise ReadError("set %s: GUID %s" % (m.group("symbol"), m.group("guid")))
    rest = m.group("rest")
    c = re.match(r"(\d+) counters?", rest)
    if not c:
        raise ReadError("set %s: no counter count in %r" % (m.group("symbol"), rest[:40]))
    out = {"position": int(m.group("position") or m.group("ordinal")), "symbol": m.group("symbol"),
           "name": m.group("name") or m.group("symbol"), "guid": g, "counters": int(c.group(1)), "optional": 0}
    o = re.match(r"\d+ counters?(?:, | \()(\d+|none) optional", rest)
    if o:
        out["optional"] = 0 if o.group(1) == "none" else int(o.group(1))
    for key, pattern in (("flex", r"\bflex (\d+)"), ("mux", r"\bmux (\d+)"), ("boolean", r"\bboolean (\d+)"),
                         ("boolean list", r"\bboolean list (\d+)"), ("data size", r"\bdata size (\d+)")):
        f = re.search(pattern, rest)
        if f:
            out[key] = int(f.group(1))
    for key in ("flex", "mux", "boolean"):
        if re.search(r"\bno %s\b" % key, rest):
            out[key] = 0
    f = re.search(r"\blists (\d+) / (\d+) / (\d+)", rest)
    if f:
        out["flex"], out["mux"], out["boolean"] = (int(x) for x in f.groups())
    f = re.search(r"\bdata size \d+ \((\d+)(?: with no optional counter)?\)", rest)
    if f:
        out["data size empty"] = int(f.group(1))
    return out


KINDS = ("none", "pct", "ratio", "float")
RAW_READ = re.compile(r"^[ABC]\d+(?:\+[ABC]\d+)*$")


def counter_tokens(text):
    """The counters of one token of a set line: `SYMBOL` READ [KIND] [max ROUTINE] [TAG], or a
    range `A0`..`A3` reads R0, R1, R2, R3 [KIND] [max ROUTINE] [TAG] with one read per member."""
    m = re.match(r"^`([A-Za-z_0-9]*?)(\d+)`\.\.`([A-Za-z_0-9]*?)(\d+)` reads (.*)$", text)
    if not m:
        return [counter_token(text)]
    prefix, first, prefix2, last, rest = m.groups()
    if prefix != prefix2 or int(last) < int(first):
        raise ReadError("counter range %r" % text[:60])
    count = int(last) - int(first) + 1
    tags = [None] * count
    t = re.search(r"\s*\[([A-Za-z0-9, ]+)\]$", rest)
    if t:
        rest = rest[:t.start()]
        tags = [x.strip() for x in t.group(1).split(",")]
        if len(tags) == 1:
            tags = tags * count
        if len(tags) != count:
            raise ReadError("counter range %s%s..%s: %d tags for %d counters" % (prefix, first, last, len(tags), count))
    reads = [r.strip() for r in rest.split(",")]
    if len(reads) < count:
        raise ReadError("counter range %s%s..%s: %d reads for %d counters" % (prefix, first, last, len(reads), count))
    tail = reads[count - 1].split(None, 1)
    reads[count - 1] = tail[0]
    after = " " + tail[1] if len(tail) > 1 else ""
    if len(reads) > count:
        raise ReadError("counter range %s%s..%s: %d reads for %d counters" % (prefix, first, last, len(reads), count))
    return [counter_token("`%s%d` %s%s%s" % (prefix, int(first) + i, reads[i], after,
                                             " [%s]" % tags[i] if tags[i] else "")) for i in range(count)]


def counter_token(text):
    """One counter of a set line: `SYMBOL` READ [KIND] [max ROUTINE] [TAG] as a dict (symbol,
    read, kind, max, tag). READ is a routine in backticks or a raw slot form (A5, C6+C7)."""
    m = re.match(r"^`([^`]+)`\s*(.*)$", text)
    if not m:
        raise ReadError("counter token %r" % text)
    symbol, rest = m.group(1), m.group(2)
    tag = None
    t = re.search(r"\s*\[([A-Za-z0-9 ]+)\]$", rest)
    if t:
        tag, rest = t.group(1), rest[:t.start()]
    words = rest.split()
    if not words:
        raise ReadError("counter %s has no read routine" % symbol)
    read = unquote(words[0])
    if not (RAW_READ.match(read) or re.fullmatch(r"korva_perf_[a-z0-9_]+", read)):
        raise ReadError("counter %s: read %r" % (symbol, words[0]))
    kind, mx, i = "none", None, 1
    if i < len(words) and words[i] in KINDS:
        kind, i = words[i], i + 1
    if i + 1 < len(words) and words[i] == "max":
        mx, i = unquote(words[i + 1]), i + 2
    if i != len(words):
        raise ReadError("counter %s: %r not understood" % (symbol, " ".join(words[i:])))
    return {"symbol": symbol, "read": read, "kind": kind, "max": mx, "tag": tag}


# A catalogue's registration order told in two steps: its named sets in a list of symbols, then
# its extension sets by a number range less the numbers it lacks:
#     1. the 57 named sets, in this order: `RenderBasic`, `ComputeBasic`, ..., `DataportWrites`;
#     2. then the 986 extension sets in increasing number, from `Ext1` to `Ext1010`. The catalogue
#        holds every number in that range except 25, 26, 287, 336 to 341, ... and 1009.
NAMED_STEP = re.compile(r"^1\. the (\d+) named sets, in this order: (.*);$")
EXTENSION_STEP = re.compile(r"^2\. then the (\d+) extension sets in increasing number, from `([A-Za-z]+)(\d+)` to "
                            r"`([A-Za-z]+)(\d+)`\. The catalogue holds every number in that range except (.*)\.$")


def order_step(line, named):
    """The symbols of one step of an order told in those two forms: the named step alone, or the
    extension step after the named one (`named`, the symbols read so far); None for other text.
    A step whose stated count does not match its symbols raises ReadError."""
    m = NAMED_STEP.match(line)
    if m:
        symbols = [unquote(s) for s in m.group(2).split(", ")]
        if any(not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", s) for s in symbols):
            raise ReadError("named step with a cell that is no symbol: %r" % line[:80])
        if len(symbols) != int(m.group(1)) or len(set(symbols)) != len(symbols):
            raise ReadError("named step of %s sets lists %d distinct symbols" % (m.group(1), len(set(symbols))))
        return symbols
    m = EXTENSION_STEP.match(line)
    if not m:
        return None
    if named is None:
        raise ReadError("extension step before the named step")
    stem, low, stem2, high = m.group(2), int(m.group(3)), m.group(4), int(m.group(5))
    if stem != stem2 or low > high:
        raise ReadError("extension range %s%d to %s%d" % (stem, low, stem2, high))
    lacking = set()
    for part in re.split(r", | and ", m.group(6)):
        r = re.fullmatch(r"(\d+)(?: to (\d+))?", part.strip())
        if not r:
            raise ReadError("lacking number %r" % part)
        a, b = int(r.group(1)), int(r.group(2) or r.group(1))
        if a > b or a < low or b > high:
            raise ReadError("lacking numbers %d to %d outside %d to %d" % (a, b, low, high))
        lacking |= set(range(a, b + 1))
    symbols = ["%s%d" % (stem, n) for n in range(low, high + 1) if n not in lacking]
    if len(symbols) != int(m.group(1)):
        raise ReadError("extension step of %s sets gives %d" % (m.group(1), len(symbols)))
    if set(symbols) & set(named):
        raise ReadError("a symbol in both steps")
    return symbols


# A catalogue's registration order told as a paragraph that names its count and then one line
# of every set's symbol, those the Part defines itself in bold:
#     Registration order. `korva_perf_register_all_x` calls the 149 registration routines in this
#     order: first ...
#     `RenderBasic`, **`ComputeBasic`**, `AsyncCompute`, ..., `Ext1010`.
LISTED_ORDER_LEAD = re.compile(r"^Registration order\. `korva_perf_[a-z0-9_]+` calls the (\d+) registration routines "
                               r"in this order:")
LISTED_SYMBOL = re.compile(r"(\*\*)?`([A-Za-z][A-Za-z0-9_]*)`(\*\*)?")


def listed_order(line, lead):
    """The symbols of a registration-order line after its lead paragraph `lead`, as a list of
    (symbol, bold) pairs, or None when `lead` is no such paragraph or `line` no such list. A list
    whose length is not the stated count, or that names a set twice, raises ReadError."""
    m = LISTED_ORDER_LEAD.match(lead or "")
    if not m or not line.startswith(("`", "**`")):
        return None
    cells = line.rstrip().rstrip(".").split(", ")
    out = []
    for cell in cells:
        s = LISTED_SYMBOL.fullmatch(cell.strip())
        if not s or bool(s.group(1)) != bool(s.group(3)):
            raise ReadError("registration order cell %r" % cell[:40])
        out.append((s.group(2), bool(s.group(1))))
    if len(out) != int(m.group(1)) or len({s for s, _ in out}) != len(out):
        raise ReadError("registration order of %s routines lists %d distinct sets" % (m.group(1),
                                                                                     len({s for s, _ in out})))
    return out


# A catalogue's registration order told as a list of position ranges after the paragraph that
# opens it, each with its symbols and the section defining them:
#     Registration order of `korva_perf_register_all_x` (position, set symbols, the section ...):
#     - 1: `RenderBasic` (another section)
#     - 3 to 13: `AsyncCompute`, ..., `TDL2` (this section)
RANGED_ORDER_LEAD = re.compile(r"^Registration order of `korva_perf_[a-z0-9_]+` \(position, set symbols")
RANGED_STEP = re.compile(r"^- (\d+)(?: to (\d+))?: (.*) \(([^()]*)\)$")


def ranged_order_step(line, lead, read):
    """The (first position, symbols) of one step of a ranged registration order after its lead
    paragraph `lead`, counting positions from 1; None when `lead` is no such paragraph or `line`
    no such step. `read` is the number of sets the steps before gave: a step that does not start
    right after them, whose range does not match its symbols or that is no list of symbols
    raises ReadError."""
    if not RANGED_ORDER_LEAD.match(lead or ""):
        return None
    m = RANGED_STEP.match(line.rstrip())
    if not m:
        return None
    first, last = int(m.group(1)), int(m.group(2) or m.group(1))
    symbols = []
    for cell in m.group(3).split(", "):
        s = re.fullmatch(r"`([A-Za-z][A-Za-z0-9_]*)`", cell.strip())
        if not s:
            raise ReadError("registration order cell %r" % cell[:40])
        symbols.append(s.group(1))
    if first != read + 1:
        raise ReadError("registration step at %d after %d sets" % (first, read))
    if last - first + 1 != len(symbols):
        raise ReadError("registration step %d to %d lists %d sets" % (first, last, len(symbols)))
    return first, symbols
