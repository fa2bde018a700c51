"""Reads the counter texts of a section whose counters are named by stem and shader kind: a table
of the counters of the whole array ("| Symbol | Category | Description |"), a table of the
shader-kind suffixes ("| Suffix | K | Category |") and a table of the description pieces of each
symbol form ("| Symbol form | Form | First piece | Second piece |"), with the type and units codes
the section states for its two counter forms and its naming rule (the symbol with blanks, the
shader-kind word PS shown as FS).

    section_rows(group, lines) -> rows
        info <TAB> GROUP <TAB> symbol <TAB> name <TAB> category <TAB> type <TAB> data type <TAB>
            units <TAB> description

one per symbol of the section's counter tables ("| # | Symbol | Data type | ..."); none for a
section of another form. A symbol that neither the array table nor a symbol form with a suffix
describes, or a counter whose data type is not its form's, fails."""
import re

import catalogue_readers
import extraction_check

ReadError = catalogue_readers.ReadError
ARRAY = ["Symbol", "Category", "Description"]
SUFFIXES = ["Suffix", "K", "Category"]
FORMS = ["Symbol form", "Form", "First piece", "Second piece"]
# The two counter forms as the section states them: "A percentage counter has type code 4, data
# type FLOAT, units code 8 (percent)".
FORM_CODES = re.compile(r"An? (percentage|event) counter has type code (\d+), data type (FLOAT|UINT64), "
                        r"units code \d+ \((\w+)\)")


def quoted(cell):
    """The text of a cell "..." as written, blanks at its ends included."""
    m = re.fullmatch(r'\s*"(.*)"\s*', cell)
    if not m:
        raise ReadError("not a quoted text: %r" % cell)
    return m.group(1)


def raw_tables(lines):
    """The tables of a section with their cells as written (no blanks stripped inside quotes)."""
    out, i = [], 0
    while i < len(lines):
        t = extraction_check.table_at(lines, i)
        if t:
            raw = [re.split(r"(?<!\\)\|", l.strip()[1:-1]) for l in lines[i + 2:t[2]]]
            out.append((t[0], t[1], raw))
            i = t[2]
            continue
        i += 1
    return out


def section_rows(group, lines):
    tables = raw_tables(lines)
    by_header = {tuple(h): (body, raw) for h, body, raw in tables}
    if not all(tuple(h) in by_header for h in (ARRAY, SUFFIXES, FORMS)):
        return []
    text = "\n".join(lines)
    codes = {m.group(1): (m.group(2), m.group(3), m.group(4)) for m in FORM_CODES.finditer(text)}
    if set(codes) != {"percentage", "event"}:
        raise ReadError("%s: the two counter forms' codes" % group)
    if not re.search(r"Display name: the symbol with every underscore replaced by a blank.*the shader-kind word "
                     r"PS is shown as FS", text):
        raise ReadError("%s: no naming rule" % group)
    array = {r[0].strip("`"): (catalogue_readers.unquote(r[1]), catalogue_readers.unquote(r[2]))
             for r in by_header[tuple(ARRAY)][0]}
    suffixes = [(r[0].strip("`"), catalogue_readers.unquote(r[1]), catalogue_readers.unquote(r[2]))
                for r in by_header[tuple(SUFFIXES)][0]]
    forms = []
    for r in by_header[tuple(FORMS)][1]:
        pieces = re.findall(r"`(\w+)`|\b(kind)\b", r[0])
        stem, utilization = pieces[0][0], len(pieces) > 2
        forms.append((stem, utilization, r[1].strip(), quoted(r[2]), quoted(r[3])))
    rows, seen = [], set()
    for h, body, _ in tables:
        if h[:3] != ["#", "Symbol", "Data type"]:
            continue
        for r in body:
            symbol, dtype = r[1].strip("`"), r[2].strip()
            if symbol in seen:
                continue
            seen.add(symbol)
            form = "percentage" if dtype == "FLOAT" else "event"
            ctype, want, units = codes[form]
            if want != dtype:
                raise ReadError("%s: %s is %s" % (group, symbol, dtype))
            name = symbol.replace("_", " ")
            if symbol in array:
                category, desc = array[symbol]
            else:
                category = desc = None
                for stem, utilization, kind_form, first, second in forms:
                    tail = symbol[len(stem):] if symbol.startswith(stem) else None
                    if tail is None or utilization != tail.endswith("_UTILIZATION"):
                        continue
                    kind = "_" + (tail[:-len("_UTILIZATION")] if utilization else tail)
                    # The longest suffix that matches names the kind.
                    match = [s for s in suffixes if s[0] == kind]
                    if not match:
                        continue
                    if kind_form != form:
                        raise ReadError("%s: %s is an %s counter of a %s form" % (group, symbol, form, kind_form))
                    _, k, category = match[0]
                    desc = first + k + second
                    if kind == "_PS":
                        name = re.sub(r"\bPS\b", "FS", name)
                    break
                if desc is None:
                    raise ReadError("%s: no text describes %s" % (group, symbol))
            rows.append(["info", group, symbol, name, category, ctype, dtype, units, desc])
    return rows
