"""stsketch for Python: distinct moving objects counted from sketches.

The classes and readers work on numpy arrays; tables come back as pandas
DataFrames when pandas is installed (else as dicts of numpy arrays):

    SignatureSet(signatures, regions)   estimates of (rectangle, interval) queries
    RTree(path) / RTree.from_arrays()   nearest and range queries, vectorised
    read_regions, read_queries, read_real_queries, read_id_map, read_universe_mapping,
    read_signature_meta, read_evaluation

The commands of `stsketch` (generate, build_tree, stream, locate, sort,
signatures, queries, evaluate, experiment, ...) run in this process with
keyword arguments for their options and return a Run: the record of the run
as a dict, the evaluation as a DataFrame where the command writes one, and
what the command printed. Faults of the library raise stsketch.Error with the
library's message; bad arguments raise ValueError.
"""

import csv
import os
import tempfile
import json as _json
from collections import namedtuple

import numpy as np

from . import _stsketch
from ._stsketch import Error, UsageError

try:
    import pandas as _pandas
except ImportError:  # the tables come back as dicts of arrays
    _pandas = None


UsageError.__doc__ = """A command's options were refused (the command line's status 2)."""


Estimates = namedtuple("Estimates", ["estimate", "lower", "upper"])
Estimates.__doc__ = """Per query the estimate and the band of k standard errors around it."""


def _epoch_seconds(times):
    """Instants (datetime64, pandas timestamps) as epoch seconds; numbers as they are."""
    values = np.asarray(times)
    if np.issubdtype(values.dtype, np.datetime64):
        return values.astype("datetime64[ns]").astype(np.int64) / 1e9
    return times


def _table(columns):
    """A DataFrame of `columns` (a dict of equal-length arrays), or the dict."""
    if _pandas is not None:
        return _pandas.DataFrame(columns)
    return columns


class SignatureSet:
    """A signature file held in memory and indexed, over the regions of a region file.

    `signatures` is a signature file written by `signatures` (its sidecar
    FILE.meta names the sketch; without one, PCSA signatures of n x bitlen
    are read). `regions` is the region file the signatures were computed
    over; its mapping REGIONS.norm, when there, lets queries come in the
    source coordinates (real_units=True), and the stream's time buckets
    STREAM.time.tsv (`locate --bucket`; `times`, else beside the stream the
    sidecar names) let their intervals come as instants. Every estimate is
    bit for bit the one `stsketch evaluate` writes for the same query.

    An index file (`stsketch index`) answers without loading the records:
    `signatures` may name it (FILE.idx), or FILE.idx beside the signature file
    FILE is taken when it is there, as evaluate takes it (index=False: never;
    index=PATH: that one). One made from another signature file, over other
    regions or for another sketch is refused (stsketch.Error, with the command
    that rebuilds it).
    """

    def __init__(self, signatures, regions, aggregate=False, n=16, bitlen=24, pcsa=True,
                 times=None, index=None):
        index = "-" if index is False else "" if index is None else os.fspath(index)
        self._set = _stsketch.SignatureSet(os.fspath(signatures), os.fspath(regions),
                                           aggregate, n, bitlen, pcsa,
                                           "" if times is None else os.fspath(times), index)

    def estimate(self, x_low, x_high, y_low, y_high, first, last, k=1, real_units=False,
                 threads=1):
        """Estimates of the queries given as arrays of equal length (a scalar: for every query).

        Rectangles [x_low, x_high] x [y_low, y_high] (boundaries included) and
        timestamps [first, last]; with real_units the rectangles are in the
        regions' source coordinates and, when the stream has time buckets,
        first and last are instants (numpy datetime64, or epoch seconds), each
        query mapped as `estimate --bbox` maps it. Returns Estimates(estimate, lower,
        upper), arrays of float64, the band of k (1, 2 or 3) standard errors.
        `threads` share the queries (0: one per core); the answers do not change.
        """
        if real_units:
            first, last = _epoch_seconds(first), _epoch_seconds(last)
        return Estimates(*self._set.estimate(x_low, x_high, y_low, y_high, first, last, k,
                                             real_units, threads))

    def estimate_queries(self, queries, k=1, real_units=False, threads=1):
        """The same for a table with the columns x_low, x_high, y_low, y_high, first, last
        (read_queries' table, a DataFrame or a dict of arrays)."""
        return self.estimate(*(np.asarray(queries[c]) for c in
                               ("x_low", "x_high", "y_low", "y_high", "first", "last")),
                             k=k, real_units=real_units, threads=threads)

    def estimate_real_file(self, path, crs=None, k=1):
        """Estimates of a user's query list in real units: a CSV with the header
        x1,y1,x2,y2,from,to (two opposite corners, the first and last instant or
        timestamp; `evaluate --queries-real` reads the same file), the corners in
        `crs` (None: the regions' own), each query mapped as `estimate --bbox` maps it."""
        return Estimates(*self._set.estimate_real_file(os.fspath(path),
                                                       "" if crs is None else crs, k))

    def close(self):
        """Frees the set; every later call raises ValueError."""
        self._set.close()

    @property
    def closed(self):
        return self._set.closed

    @property
    def size(self):
        """The number of signature records loaded (0 through an index file)."""
        return self._set.size

    @property
    def region_count(self):
        return self._set.region_count

    @property
    def index(self):
        """The index file that answers, or None (the records loaded and indexed here)."""
        return self._set.index

    @property
    def times(self):
        """The stream's time buckets file that real units go through, or None."""
        return self._set.times

    @property
    def sketch(self):
        """The sketch and its parameters, as a dict."""
        return self._set.sketch

    @property
    def relative_standard_error(self):
        return self._set.relative_standard_error

    @property
    def mapping(self):
        """The regions' universe mapping (read_universe_mapping), or None."""
        return self._set.mapping

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{self.size} records, {self.region_count} regions"
        return f"<stsketch.SignatureSet {self._set.path!r} ({state})>"


class RTree:
    """An R*-tree of rectangles: a tree file opened for reading, or built from arrays."""

    def __init__(self, path):
        self._tree = _stsketch.RTree(os.fspath(path))

    @classmethod
    def from_arrays(cls, ids, bounds, path=None, block_length=1024):
        """Builds a tree of the objects ids[k] with rectangles bounds[k].

        `bounds` has one row per object: the lower and upper bound per
        dimension (x_low, x_high, y_low, y_high in two dimensions), as a
        region file holds them. The objects are inserted in order, as
        `build-tree` inserts a region file's records (the same tree file).
        Without a path the tree lives in an unnamed temporary file.
        """
        bounds = np.asarray(bounds, dtype=np.float32)
        if bounds.ndim != 2 or bounds.shape[1] % 2 != 0 or bounds.shape[1] == 0:
            raise ValueError(f"bounds must have shape (n, 2 * dims), not {bounds.shape}")
        tree = cls.__new__(cls)
        tree._tree = _stsketch.RTree.from_arrays(ids, bounds, bounds.shape[1] // 2,
                                                 "" if path is None else os.fspath(path),
                                                 block_length)
        return tree

    def nearest(self, points, threads=1):
        """The id of the nearest object for each point (rows of dims coordinates)."""
        return self._tree.nearest(points, threads)

    def range(self, rects):
        """For each rectangle (rows of lower and upper bounds) the ids of the objects meeting it."""
        return self._tree.range(rects)

    def check(self):
        """The integrity check: "" or every problem found, one a line."""
        return self._tree.check()

    def close(self):
        self._tree.close()

    @property
    def closed(self):
        return self._tree.closed

    @property
    def size(self):
        """The number of objects."""
        return self._tree.size

    @property
    def dims(self):
        return self._tree.dims

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{self.size} objects, {self.dims} dimensions"
        return f"<stsketch.RTree {self._tree.path or '(unnamed)'!r} ({state})>"


# ---------------------------------------------------------------------------
# Readers.

def read_regions(path, dims=2):
    """The region file at `path`: a table of id and bounds (x_low, x_high, y_low,
    y_high in two dimensions; low_0, high_0, ... otherwise)."""
    ids, bounds = _stsketch.read_regions(os.fspath(path), dims)
    if dims == 2:
        names = ["x_low", "x_high", "y_low", "y_high"]
    else:
        names = [f"{side}_{d}" for d in range(dims) for side in ("low", "high")]
    columns = {"id": ids}
    for index, name in enumerate(names):
        columns[name] = bounds[:, index]
    return _table(columns)


def read_queries(path):
    """The query file at `path`: x_low, x_high, y_low, y_high, first, last, answer."""
    return _table(_stsketch.read_queries(os.fspath(path)))


def read_real_queries(path):
    """A real query file (x1,y1,x2,y2,from,to): x_low, x_high, y_low, y_high, and
    from and to as written (instants or timestamps)."""
    columns = _stsketch.read_real_queries(os.fspath(path))
    columns["from"] = np.array(columns["from"], dtype=object)
    columns["to"] = np.array(columns["to"], dtype=object)
    return _table(columns)


def read_id_map(path):
    """An id map (REGIONS.ids.tsv, STREAM.objects.tsv): a table of id, source and name;
    the map's kind ("region" or "object") in its attrs (a DataFrame) or under "kind"."""
    kind, sources, names = _stsketch.read_id_map(os.fspath(path))
    table = _table({"id": np.arange(len(sources), dtype=np.int32),
                    "source": np.array(sources, dtype=object),
                    "name": np.array(names, dtype=object)})
    if _pandas is not None:
        table.attrs["kind"] = kind
    else:
        table["kind"] = kind
    return table


def read_universe_mapping(path):
    """A mapping sidecar (REGIONS.norm): minimum, extent and side per dimension, and
    the source coordinates' CRS (None: unknown)."""
    return _stsketch.read_universe_mapping(os.fspath(path))


def read_signature_meta(signature_path):
    """The sidecar of a signature file as a dict, or None when it has none."""
    return _stsketch.read_signature_meta(os.fspath(signature_path))


def read_evaluation(path):
    """An evaluation CSV (`evaluate --csv`, an experiment's evaluation.csv)."""
    if _pandas is not None:
        return _pandas.read_csv(path)
    with open(path, newline="") as file:
        rows = list(csv.DictReader(file))
    names = rows[0].keys() if rows else []
    return {name: np.array([float(row[name]) for row in rows]) for name in names}


# ---------------------------------------------------------------------------
# Commands.

class Run:
    """A command's run: its exit status, its record (the --json file) as a dict,
    its evaluation table (evaluate, experiment) and what it printed."""

    def __init__(self, command, status, record, evaluation, output, errors):
        self.command = command
        self.status = status
        self.record = record
        self.evaluation = evaluation
        self.output = output
        self.errors = errors

    def __repr__(self):
        return f"<stsketch.Run {self.command} status {self.status}>"


def _option_words(options):
    words = []
    for key, value in options.items():
        if value is None:
            continue
        name = "--" + key.replace("_", "-")
        if value is True:
            words.append(name)
        elif value is False:
            words.append(name + "=0")
        elif isinstance(value, (list, tuple)):
            words += [name, ",".join(str(v) for v in value)]
        elif isinstance(value, os.PathLike):
            words += [name, os.fspath(value)]
        else:
            words += [name, str(value)]
    return words


def _failure(text, first_line=False):
    """The command's message: its first line for a usage error (the rest points
    to --help), else every line it wrote."""
    lines = [line for line in text.splitlines() if line.strip()]
    if not lines:
        return "failed"
    return lines[0] if first_line else "\n".join(lines)


def run(command, progress=None, echo=False, **options):
    """Runs the command `command` (a name of `stsketch --help`) in this process.

    Keyword arguments are its options: dir="lab" for --dir lab, yes=True for
    --yes, pcsa=False for --pcsa=0, sketches=["pcsa", "hll"] for --sketches
    pcsa,hll. `progress(done, total)` is called as the command advances
    (total 0: not known). What the command prints is kept in the Run (with
    echo=True it goes to this process's standard output and error instead).
    A refused option raises UsageError, a failure Error, each with the
    command's message.
    """
    record_file = None
    if "json" not in options:
        handle, record_file = tempfile.mkstemp(prefix="stsketch-record-", suffix=".json")
        os.close(handle)
        options = dict(options, json=record_file)
    try:
        status, output, errors = _stsketch.run_command(command, _option_words(options), progress,
                                                       not echo)
        output = output.decode("utf-8", "replace")
        errors = errors.decode("utf-8", "replace")
        if status == 2:
            raise UsageError(_failure(errors, first_line=True))
        if status != 0:
            raise Error(_failure(errors or output))
        record = None
        record_path = record_file or options.get("json")
        if record_path and record_path != "-" and os.path.getsize(record_path) > 0:
            with open(record_path) as file:
                record = _json.load(file)
    finally:
        if record_file is not None:
            os.unlink(record_file)
    evaluation = None
    if command == "experiment":
        csv_path = os.path.join(os.fspath(options.get("dir", "out/experiment")), "evaluation.csv")
        evaluation = read_evaluation(csv_path)
    elif command == "evaluate" and options.get("csv"):
        evaluation = read_evaluation(os.fspath(options["csv"]))
    return Run(command, status, record, evaluation, output, errors)


def commands():
    """The names of the commands that run() takes."""
    return list(_stsketch.command_names())


def _command_function(name):
    def call(progress=None, echo=False, **options):
        return run(name, progress=progress, echo=echo, **options)
    call.__name__ = name.replace("-", "_")
    call.__doc__ = (f"Runs `stsketch {name}` with keyword options (see run() and "
                    f"`stsketch {name} --help`).")
    return call


# One function per command: build_tree(regions=..., tree=...), experiment(dir=...).
# The `range` command is range_queries here, and `nearest` nearest_queries, beside
# the RTree methods of those names.
_RENAMED = {"range": "range_queries", "nearest": "nearest_queries"}
for _name in _stsketch.command_names():
    globals()[_RENAMED.get(_name, _name.replace("-", "_"))] = _command_function(_name)
del _name
