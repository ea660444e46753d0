"""virelo_io: Virelo result files as named numpy columns (numpy only).

    import sys; sys.path.insert(0, "tools")
    import virelo_io
    r = virelo_io.read("run_1000_ms.txt")
    r["time"], r["Vm"], r.units["Vm"]           # columns by name, with units
    r.provenance["command line"]                 # the run that wrote it

Every result file is read through its column description "<file>.columns",
which Virelo writes beside it: text, binary and mixed records alike.  A last
record that is still being written (a run in progress, a killed run) is left
out.

Per-beat files ("*_APD.txt"): row 0 holds the start values of the measures
(APD 0, CaT -2000), not a beat; a single cell's file ends with a closing row
for the beat in progress at the end of the run.  ``r.start_row``,
``r.closing_row`` and ``r.is_beat`` (a boolean per row: a finished beat) mark
them, and ``r.beats()`` gives the columns of the finished beats only.

Strand files (Vm, Cai, IKs, IKr, ICaL; "<name>@cell<k>" columns):
``r.series["Vm"]`` is an array time x written cell, ``r.cells`` the cell
indices, ``r.x`` / ``r.y`` their positions in the tissue and
``r.distance_mm`` their distance from the first cell, with the program's
strand length of 12.9 mm over its cells (the length its conduction velocity
uses).
"""

import re

import numpy as np

SIDECAR = ".columns"
ENCODINGS = ("float64", "text+tab", "text")
STRAND_MM = 12.9  # the program's strand length for its conduction velocity
CELLWISE = re.compile(r"^(?P<name>[A-Za-z_][A-Za-z0-9_\[\]]*)@cell(?P<cell>\d+)$")
# Header lines that describe the run rather than the layout of the records.
LAYOUT_KEYS = (
    "format",
    "encoding",
    "values per record",
    "value type",
    "byte order",
    "bytes per record",
    "time origin (ms)",
    "tissue size",
    "record",
    "record end",
    "columns",
)


class Unreadable(Exception):
    """A file that cannot be interpreted; the message names it."""


def unescape(text):
    """Header values escape backslashes and control characters (\\n, \\t,
    \\xNN); this undoes it."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in "\\nrt":
                out.append({"\\": "\\", "n": "\n", "r": "\r", "t": "\t"}[n])
                i += 2
                continue
            if n == "x" and i + 3 < len(text) and re.match(r"[0-9a-fA-F]{2}", text[i + 2 : i + 4]):
                out.append(chr(int(text[i + 2 : i + 4], 16)))
                i += 4
                continue
        out.append(c)
        i += 1
    return "".join(out)


class Description:
    """The column description of a result file."""

    def __init__(self, path):
        self.path = path
        self.header = {}
        self.names, self.units, self.encodings = [], [], []
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise Unreadable("%s: cannot read the column description (%s)" % (path, e.strerror))
        except UnicodeDecodeError:
            raise Unreadable("%s: not a column description (not text)" % path)
        for n, line in enumerate(lines, 1):
            if line.startswith("#"):
                key, sep, value = line[1:].strip().partition(": ")
                if sep:
                    self.header.setdefault(key, value)
                continue
            fields = line.split("\t")
            if len(fields) != 3 or fields[2] not in ENCODINGS or not fields[0]:
                raise Unreadable(
                    "%s: line %d: expected 'name<TAB>unit<TAB>encoding' with encoding one of %s, got %r"
                    % (path, n, ", ".join(ENCODINGS), line)
                )
            self.names.append(fields[0])
            self.units.append(fields[1])
            self.encodings.append(fields[2])
        if not self.header.get("format", "").startswith("virelo-columns"):
            raise Unreadable("%s: not a Virelo column description (no '# format: virelo-columns' line)" % path)
        if not self.names:
            raise Unreadable("%s: describes no columns" % path)
        declared = self.header.get("values per record")
        if declared is not None and declared != str(len(self.names)):
            raise Unreadable("%s: says %s values per record but lists %d columns" % (path, declared, len(self.names)))
        end = self.header.get("record end")
        if end not in ("line end", "none"):
            raise Unreadable("%s: record end %r is neither 'line end' nor 'none'" % (path, end))
        self.line_end = end == "line end"
        self.byte_order = "<" if self.header.get("byte order", "little-endian") == "little-endian" else ">"
        self.provenance = {k: unescape(v) for k, v in self.header.items() if k not in LAYOUT_KEYS}

    def index(self, name):
        return self.names.index(name) if name in self.names else None

    def number(self, key, default=0.0):
        try:
            return float(self.header.get(key, default))
        except ValueError:
            return default


def decode(path, desc):
    """The complete records of `path` as a float array (rows x columns)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Unreadable("%s: cannot read (%s)" % (path, e.strerror))
    n = len(desc.names)
    enc = set(desc.encodings)
    if enc == {"float64"} and not desc.line_end:
        count = len(data) // (8 * n)  # an incomplete last record is left out
        return np.frombuffer(data[: count * 8 * n], dtype=desc.byte_order + "f8").reshape(count, n).copy()
    if "float64" not in enc and desc.line_end:
        return _decode_lines(path, desc, data, n)
    return _decode_mixed(path, desc, data, n)


def _bad(path, record, what):
    return Unreadable("%s: record %d: %s (see %s%s)" % (path, record + 1, what, path, SIDECAR))


def _number(path, desc, text, record, column):
    try:
        return float(text)
    except ValueError:
        raise _bad(path, record, "%r in column %s is not a number" % (text[:40], desc.names[column]))


def _decode_lines(path, desc, data, n):
    lines = data.split(b"\n")
    lines.pop()  # after the last line end: empty, or a record still being written
    last_bare = desc.encodings[-1] == "text"
    rows = []
    for r, line in enumerate(lines):
        fields = line.split(b"\t")
        # "text+tab" values leave an empty field after their last tab.
        if not last_bare:
            if fields[-1] != b"":
                raise _bad(path, r, "the line does not end with a tab")
            fields.pop()
        if len(fields) != n:
            raise _bad(path, r, "%d values where the description lists %d" % (len(fields), n))
        rows.append(fields)
    if not rows:
        return np.zeros((0, n))
    try:
        return np.array(rows).astype(float)
    except ValueError:
        for r, fields in enumerate(rows):
            for c, f in enumerate(fields):
                _number(path, desc, f, r, c)
        raise


def _decode_mixed(path, desc, data, n):
    unpack = np.dtype(desc.byte_order + "f8")
    rows, p, size = [], 0, len(data)
    while p < size:
        row, start = [], p
        try:
            for c, e in enumerate(desc.encodings):
                if e == "float64":
                    if p + 8 > size:
                        raise EOFError
                    row.append(float(np.frombuffer(data, dtype=unpack, count=1, offset=p)[0]))
                    p += 8
                    continue
                stop = data.find(b"\t" if e == "text+tab" else b"\n", p)
                if stop < 0:
                    raise EOFError
                field = data[p:stop]
                if b"\n" in field or b"\t" in field:
                    raise _bad(path, len(rows), "separator inside the value of column %s" % desc.names[c])
                row.append(_number(path, desc, field, len(rows), c))
                p = stop + 1 if e == "text+tab" else stop
            if desc.line_end:
                if p >= size:
                    raise EOFError
                if data[p : p + 1] != b"\n":
                    raise _bad(path, len(rows), "no line end where the record should end")
                p += 1
        except EOFError:
            break  # an incomplete last record
        rows.append(row)
    return np.array(rows, dtype=float).reshape(len(rows), n)


def cycle_length_of(path):
    """The cycle length in a result file name ("run_1000_ms.txt",
    "strand_300_Vm.txt"), or None."""
    m = re.search(r"_(\d+)(?:_ms)?(?:_[A-Za-z]+)?\.(?:txt|dat)$", path)
    return float(m.group(1)) if m else None


class Result:
    """One result file: its columns by name, their units, the header of its
    description (``header``) and the run's provenance lines (``provenance``)."""

    def __init__(self, path):
        self.path = path
        self.description = Description(path + SIDECAR)
        self.values = decode(path, self.description)
        d = self.description
        self.names = list(d.names)
        self.header = dict(d.header)
        self.provenance = dict(d.provenance)
        self.units = {}
        for name, unit in zip(d.names, d.units):
            self.units.setdefault(name, unit)
        self.time_origin = d.number("time origin (ms)")
        names = set(self.names)
        series = sorted({m.group("name") for m in map(CELLWISE.match, self.names) if m})
        if {"time", "E1", "E2", "E3", "E4", "E5"} <= names:
            self.kind = "ecg"
        elif {"time", "APD", "CaT", "dVdt_max", "Na_i", "beat"} <= names:
            self.kind = "beats"
        elif {"beat", "CV", "CT", "TDR"} <= names:
            self.kind = "strand beats"
        elif series and "time" in names:
            self.kind = "strand series"
        else:
            self.kind = "time courses"
        self._mark_beats()
        self._strand_arrays(series)

    def __getitem__(self, name):
        i = self.description.index(name)
        if i is None:
            raise KeyError("%s has no column %r (columns: %s)" % (self.path, name, ", ".join(self.names[:8])))
        return self.values[:, i]

    def __contains__(self, name):
        return name in self.names

    def __len__(self):
        return self.values.shape[0]

    @property
    def columns(self):
        """Every column by name (the first of equal names)."""
        return {name: self[name] for name in dict.fromkeys(self.names)}

    def _mark_beats(self):
        rows = len(self)
        self.start_row = np.zeros(rows, dtype=bool)
        self.closing_row = np.zeros(rows, dtype=bool)
        self.is_beat = np.zeros(rows, dtype=bool)
        if self.kind not in ("beats", "strand beats") or rows == 0:
            return
        self.start_row[0] = True
        self.is_beat[1:] = True
        if self.kind != "beats" or rows < 2:
            return
        beat = self["beat"]
        # A single cell's closing row repeats the number of the last beat row.
        if rows >= 2 and beat[-1] == beat[-2]:
            self.closing_row[-1] = True
            t = self["time"]
            # The closing row reports the beat in progress at the run's end: a
            # finished beat only when a whole cycle has passed since it began.
            known = [x for x in (cycle_length_of(self.path), t[-2] - t[-3] if rows > 2 else None) if x and x > 0]
            self.is_beat[-1] = bool(known) and (t[-1] - t[-2]) >= min(known) * (1 - 1e-9)

    def beats(self):
        """The columns of the finished beats only (no start row, no unfinished
        closing row), by name."""
        return {name: self[name][self.is_beat] for name in dict.fromkeys(self.names)}

    def _strand_arrays(self, series):
        self.series, self.cells = {}, np.zeros(0, dtype=int)
        self.x = self.y = self.distance_mm = np.zeros(0)
        self.tissue = None
        m = re.match(r"^(\d+) x (\d+)$", self.header.get("tissue size", ""))
        if m:
            self.tissue = (int(m.group(1)), int(m.group(2)))
        for quantity in series:
            cells, cols = [], []
            for i, name in enumerate(self.names):
                mm = CELLWISE.match(name)
                if mm and mm.group("name") == quantity:
                    cells.append(int(mm.group("cell")))
                    cols.append(i)
            self.series[quantity] = self.values[:, cols]
            self.cells = np.array(cells, dtype=int)
        if self.series:
            nx = self.tissue[0] if self.tissue else int(self.cells.max()) + 1
            n_cells = self.tissue[0] * self.tissue[1] if self.tissue else nx
            self.x, self.y = self.cells % nx, self.cells // nx
            self.distance_mm = self.x * (STRAND_MM / n_cells)


def read(path):
    """The result file `path` (with its "<path>.columns" beside it)."""
    return Result(path)
