"""The Python package against the commands: the same estimates as `evaluate`,
the same trees as `build-tree`, the readers against the files the commands
write, and the refusals of bad arguments."""

import math
import re
import os
import shutil
import subprocess

import numpy as np
import pytest

import stsketch

QUERY_COLUMNS = ("x_low", "x_high", "y_low", "y_high", "first", "last")


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    """A small experiment, run once through the package."""
    root = tmp_path_factory.mktemp("lab")
    progress = []
    run = stsketch.experiment(dir=root / "x", synthetic=300, airplanes=1500, timestamps=12,
                              queries=25, seed=5, threads=1,
                              progress=lambda done, total: progress.append((done, total)))
    return {"root": root, "dir": root / "x", "run": run, "progress": progress}


def test_experiment_returns_its_record_and_evaluation(lab):
    run = lab["run"]
    assert run.status == 0
    assert run.record["parameters"]["synthetic"] == "300"
    assert len(run.evaluation) == 25
    assert {"estimate", "actual", "lower_1se", "upper_1se"} <= set(run.evaluation.columns)
    assert "25 queries" in run.output
    assert lab["progress"], "the progress callback was never called"


def test_estimates_are_those_of_evaluate(lab):
    d = lab["dir"]
    queries = stsketch.read_queries(d / "queries.txt")
    evaluation = lab["run"].evaluation
    with stsketch.SignatureSet(d / "signatures.sig", d / "regions.txt") as signatures:
        assert signatures.sketch == {"sketch": "pcsa", "n": 16, "bitlen": 24, "pcsa": True}
        got = signatures.estimate(*(queries[c].to_numpy() for c in QUERY_COLUMNS))
        for k in (2, 3):
            wide = signatures.estimate_queries(queries, k=k)
            np.testing.assert_allclose(wide.lower, evaluation[f"lower_{k}se"], rtol=1e-6)
        single = signatures.estimate(*(queries[c][3] for c in QUERY_COLUMNS))
        same_interval = signatures.estimate(*(queries[c] for c in QUERY_COLUMNS[:4]),
                                            queries["first"][0], queries["last"][0])
    np.testing.assert_array_equal(got.estimate.astype(np.float32),
                                  evaluation["estimate"].to_numpy(np.float32))
    np.testing.assert_allclose(got.lower, evaluation["lower_1se"], rtol=1e-6)
    np.testing.assert_allclose(got.upper, evaluation["upper_1se"], rtol=1e-6)
    assert single.estimate[0] == got.estimate[3]
    assert same_interval.estimate[0] == got.estimate[0]
    assert len(same_interval.estimate) == len(queries)


def test_a_register_sketch_is_read_through_its_sidecar(lab):
    d, root = lab["dir"], lab["root"]
    stsketch.signatures(stream=d / "stream.sorted.txt", out=root / "hll.sig", sketch="hll",
                        registers=64, width=5)
    assert stsketch.read_signature_meta(root / "hll.sig")["width"] == 5
    run = stsketch.evaluate(regions=d / "regions.txt", signatures=root / "hll.sig",
                            queries=d / "queries.txt", expected=300, csv=root / "hll.csv")
    queries = stsketch.read_queries(d / "queries.txt")
    with stsketch.SignatureSet(root / "hll.sig", d / "regions.txt", aggregate=True) as signatures:
        assert signatures.sketch["sketch"] == "hll"
        got = signatures.estimate_queries(queries)
    np.testing.assert_array_equal(got.estimate.astype(np.float32),
                                  run.evaluation["estimate"].to_numpy(np.float32))


def test_queries_in_real_units_go_through_the_mapping(lab, tmp_path):
    d = lab["dir"]
    shutil.copy(d / "regions.txt", tmp_path / "regions.txt")
    # Source x = universe x / 2 + 100, source y = universe y / 4 - 50.
    (tmp_path / "regions.txt.norm").write_text(
        "dim\tminimum\textent\tside\n0\t100\t5000\t10000\n1\t-50\t2500\t10000\n")
    queries = stsketch.read_queries(d / "queries.txt")
    with stsketch.SignatureSet(d / "signatures.sig", tmp_path / "regions.txt") as signatures:
        assert signatures.mapping["minimum"] == [100.0, -50.0]
        real = signatures.estimate(queries["x_low"] / 2 + 100, queries["x_high"] / 2 + 100,
                                   queries["y_low"] / 4 - 50, queries["y_high"] / 4 - 50,
                                   queries["first"], queries["last"], real_units=True)
        universe = signatures.estimate_queries(queries)
    np.testing.assert_array_equal(real.estimate, universe.estimate)


@pytest.mark.parametrize("change, message", [
    (lambda q: dict(q, y_high=q["y_high"][:-1]), "differ in length"),
    (lambda q: dict(q, x_low=np.where(np.arange(len(q["x_low"])) == 2, np.nan, q["x_low"])),
     r"x_low\[2\] is NaN"),
    (lambda q: dict(q, last=np.nan), r"last\[0\] is NaN"),  # a scalar for every query
    (lambda q: dict(q, first=np.ones((2, 2))), "one-dimensional"),
    (lambda q: dict(q, x_high="wide"), "x_high"),
])
def test_bad_query_arrays_are_refused(lab, change, message):
    d = lab["dir"]
    queries = {c: np.asarray(v) for c, v in stsketch.read_queries(d / "queries.txt").items()}
    with stsketch.SignatureSet(d / "signatures.sig", d / "regions.txt") as signatures:
        with pytest.raises(ValueError, match=message):
            signatures.estimate(**{c: change(queries)[c] for c in QUERY_COLUMNS})


def test_a_closed_set_and_other_refusals(lab):
    d = lab["dir"]
    signatures = stsketch.SignatureSet(d / "signatures.sig", d / "regions.txt")
    with pytest.raises(ValueError, match="k must be 1, 2 or 3"):
        signatures.estimate(0, 1, 0, 1, 0, 1, k=4)
    with pytest.raises(ValueError, match="real units need the regions' mapping"):
        signatures.estimate(0, 1, 0, 1, 0, 1, real_units=True)
    signatures.close()
    assert signatures.closed
    with pytest.raises(ValueError, match="is closed"):
        signatures.estimate(0, 1, 0, 1, 0, 1)
    with pytest.raises(ValueError, match="is closed"):
        signatures.size


def test_damaged_inputs_raise_the_library_message(lab, tmp_path):
    d = lab["dir"]
    damaged = tmp_path / "damaged.sig"
    damaged.write_bytes((d / "signatures.sig").read_bytes()[:-7])
    shutil.copy(d / "signatures.sig.meta", tmp_path / "damaged.sig.meta")
    with pytest.raises(stsketch.Error, match="damaged.sig"):
        stsketch.SignatureSet(damaged, d / "regions.txt")
    (tmp_path / "bad.txt").write_text("0 1 2 3 4\n1 1 2 x 4\n")
    with pytest.raises(stsketch.Error, match=r"bad.txt:2:"):
        stsketch.read_regions(tmp_path / "bad.txt")
    with pytest.raises(stsketch.Error, match="nothere"):
        stsketch.read_queries(tmp_path / "nothere.txt")
    (tmp_path / "bad.tree").write_bytes(b"\x00\x04\x00\x00" + b"\xff" * 60)
    with pytest.raises(stsketch.Error, match="bad.tree"):
        stsketch.RTree(tmp_path / "bad.tree")
    (tmp_path / "x.sig.meta").write_text("sketch = hll\nregisters = 3\n")
    with pytest.raises(stsketch.Error, match="x.sig.meta"):
        stsketch.read_signature_meta(tmp_path / "x.sig")


def test_a_refused_option_raises_a_usage_error(tmp_path):
    with pytest.raises(stsketch.UsageError, match="--bogus"):
        stsketch.build_tree(regions=tmp_path / "r.txt", tree=tmp_path / "r.tree", bogus=3)
    with pytest.raises(ValueError, match="no command"):
        stsketch.run("fly")


def test_readers_give_the_files_contents(lab, tmp_path):
    d = lab["dir"]
    regions = stsketch.read_regions(d / "regions.txt")
    assert len(regions) == 300
    first = open(d / "regions.txt").readline().split()
    assert regions["id"][0] == int(first[0])
    assert regions["x_high"][0] == np.float32(first[2])
    queries = stsketch.read_queries(d / "queries.txt")
    assert list(queries.columns) == ["x_low", "x_high", "y_low", "y_high", "first", "last",
                                     "answer"]
    np.testing.assert_array_equal(queries["answer"], lab["run"].evaluation["actual"])
    (tmp_path / "r.txt.ids.tsv").write_text("region\tsource\tname\n0\tf7\tWest\\tEnd\n1\tf9\t\n")
    ids = stsketch.read_id_map(tmp_path / "r.txt.ids.tsv")
    assert ids.attrs["kind"] == "region"
    assert list(ids["name"]) == ["West\tEnd", ""]
    assert list(ids["source"]) == ["f7", "f9"]
    (tmp_path / "r.txt.norm").write_text("dim\tminimum\textent\tside\n0\t1.5\t2\t10000\n")
    assert stsketch.read_universe_mapping(tmp_path / "r.txt.norm") == {
        "minimum": [1.5], "extent": [2.0], "side": [10000.0], "crs": None}
    assert stsketch.read_signature_meta(tmp_path / "none.sig") is None


def brute_force_nearest(bounds, point):
    """The first region of least squared distance from `point`."""
    dx = np.maximum(np.maximum(bounds[:, 0] - point[0], point[0] - bounds[:, 1]), 0)
    dy = np.maximum(np.maximum(bounds[:, 2] - point[1], point[1] - bounds[:, 3]), 0)
    return (dx.astype(np.float32) ** 2 + dy.astype(np.float32) ** 2).min()


def test_a_tree_from_arrays_is_the_tree_of_build_tree(lab, tmp_path):
    d = lab["dir"]
    regions = stsketch.read_regions(d / "regions.txt")
    bounds = regions[["x_low", "x_high", "y_low", "y_high"]].to_numpy()
    stored = stsketch.RTree.from_arrays(regions["id"], bounds, path=tmp_path / "arrays.tree")
    assert stored.size == 300 and stored.check() == ""
    stored.close()
    assert (tmp_path / "arrays.tree").read_bytes() == (d / "regions.tree").read_bytes()

    rng = np.random.default_rng(7)
    points = rng.uniform(0, 10000, size=(400, 2)).astype(np.float32)
    with stsketch.RTree(d / "regions.tree") as tree, \
            stsketch.RTree.from_arrays(regions["id"], bounds) as unnamed:
        ids = tree.nearest(points)
        np.testing.assert_array_equal(unnamed.nearest(points, threads=3), ids)
        for point, found in zip(points[:50], ids[:50]):
            row = bounds[regions["id"].to_numpy() == found][0:1]
            assert brute_force_nearest(row, point) == brute_force_nearest(bounds, point)
        rects = np.column_stack([points[:, 0], points[:, 0] + 300, points[:, 1],
                                 points[:, 1] + 300])
        for rect, found in zip(rects, tree.range(rects)):
            meets = ((bounds[:, 0] <= rect[1]) & (rect[0] <= bounds[:, 1]) &
                     (bounds[:, 2] <= rect[3]) & (rect[2] <= bounds[:, 3]))
            assert sorted(found) == sorted(regions["id"][meets])


@pytest.mark.parametrize("call, message", [
    (lambda t: t.nearest(np.zeros((3, 3))), r"shape \(n, 2\)"),
    (lambda t: t.nearest([[1, math.nan]]), "NaN"),
    (lambda t: t.range(np.zeros((2, 2))), r"shape \(n, 4\)"),
    (lambda t: stsketch.RTree.from_arrays([1, 2], [[0, 1, 0, 1]]), "differ in length"),
    (lambda t: stsketch.RTree.from_arrays([1], [[0, 1, 0, 1]], block_length=4), "block_length"),
    (lambda t: stsketch.RTree.from_arrays([1], [[0, 1, 0]]), "2 \\* dims"),
])
def test_bad_tree_arguments_are_refused(call, message):
    with stsketch.RTree.from_arrays([5, 6], [[0, 1, 0, 1], [3, 4, 3, 4]]) as tree:
        with pytest.raises(ValueError, match=message):
            call(tree)
    with pytest.raises(ValueError, match="is closed"):
        tree.nearest([[0, 0]])


def test_threads_and_a_close_from_another_thread(lab):
    import threading
    d = lab["dir"]
    queries = stsketch.read_queries(d / "queries.txt")
    many = [np.tile(queries[c].to_numpy(), 80) for c in QUERY_COLUMNS]  # 2000 queries
    signatures = stsketch.SignatureSet(d / "signatures.sig", d / "regions.txt")
    one = signatures.estimate(*many)
    np.testing.assert_array_equal(signatures.estimate(*many, threads=4).estimate, one.estimate)
    outcomes = []

    def estimate():
        try:
            outcomes.append(signatures.estimate(*many, threads=2).estimate)
        except ValueError as e:  # closed before it began
            outcomes.append(str(e))

    workers = [threading.Thread(target=estimate) for _ in range(3)]
    for worker in workers:
        worker.start()
    signatures.close()
    for worker in workers:
        worker.join()
    for outcome in outcomes:
        assert isinstance(outcome, str) and "is closed" in outcome or \
            np.array_equal(outcome, one.estimate)
    assert signatures.closed


def test_real_units_are_those_of_estimate_bbox(lab, tmp_path):
    """Rectangles in source coordinates and instants through the stream's time
    buckets, against `estimate --bbox --from --to` on the same files."""
    d = lab["dir"]
    shutil.copy(d / "regions.txt", tmp_path / "regions.txt")
    (tmp_path / "regions.txt.norm").write_text(  # source = universe / 100 - 20
        "dim\tminimum\textent\tside\n0\t-20\t100\t10000\n1\t-20\t100\t10000\n")
    stsketch.build_tree(regions=tmp_path / "regions.txt", tree=tmp_path / "regions.tree")
    rng = np.random.default_rng(3)
    start = np.datetime64("2024-03-01T00:00:00")
    rows = ["ship,time,x,y"]
    for ship in range(200):
        x, y = rng.uniform(-20, 80, size=2)
        for hour in range(8):
            when = start + np.timedelta64(int(hour * 3600 + rng.integers(0, 3000)), "s")
            rows.append(f"s{ship},{when}Z,{x + 0.5 * hour:.4f},{y - 0.3 * hour:.4f}")
    (tmp_path / "ships.csv").write_text("\n".join(rows) + "\n")
    stsketch.locate(regions=tmp_path / "regions.txt", tree=tmp_path / "regions.tree",
                    positions=tmp_path / "ships.csv", columns="ship,time,x,y", bucket=3600,
                    assume_same_crs=True, max_outside=100, out=tmp_path / "ships.st")
    stsketch.sort(**{"in": tmp_path / "ships.st"}, out=tmp_path / "ships.sorted.st")
    stsketch.signatures(stream=tmp_path / "ships.sorted.st", out=tmp_path / "ships.sig")
    boxes = [(-10.0, 30.0, -5.0, 40.0), (0.0, 80.0, -20.0, 80.0), (25.5, 60.25, 10.0, 20.0)]
    hours = [("2024-03-01T01:00:00", "2024-03-01T03:30:00"),
             ("2024-03-01T00:00:00", "2024-03-01T07:59:59"),
             ("2024-03-01T05:00:00", "2024-03-01T06:00:00")]
    with stsketch.SignatureSet(tmp_path / "ships.sig", tmp_path / "regions.txt") as signatures:
        assert signatures.times.endswith("ships.sorted.st.time.tsv")
        got = signatures.estimate(*(np.array([b[k] for b in boxes]) for k in range(4)),
                                  np.array([h[0] for h in hours], dtype="datetime64[s]"),
                                  np.array([h[1] for h in hours], dtype="datetime64[s]"),
                                  real_units=True)
        with pytest.raises(ValueError, match="query 0"):
            signatures.estimate(0, 1, 0, 1, 100, 50, real_units=True)
        # The same list as a real query file (corners x1,y1,x2,y2).
        (tmp_path / "mine.csv").write_text("x1,y1,x2,y2,from,to\n" + "".join(
            f"{b[0]},{b[2]},{b[1]},{b[3]},{h[0]}Z,{h[1]}Z\n" for b, h in zip(boxes, hours)))
        from_file = signatures.estimate_real_file(tmp_path / "mine.csv")
        (tmp_path / "bad.csv").write_text("x1,y1,x2,y2,from,to\n1,2,3\n")
        with pytest.raises(stsketch.Error, match="bad.csv:2"):
            signatures.estimate_real_file(tmp_path / "bad.csv")
    np.testing.assert_array_equal(from_file.estimate, got.estimate)
    listed = stsketch.read_real_queries(tmp_path / "mine.csv")
    assert list(listed["x_high"]) == [b[1] for b in boxes]
    assert list(listed["from"]) == [h[0] + "Z" for h in hours]
    assert got.estimate.max() > 0
    for box, (first, last), estimate in zip(boxes, hours, got.estimate):
        run = stsketch.estimate(regions=tmp_path / "regions.txt", signatures=tmp_path / "ships.sig",
                                stream=tmp_path / "ships.sorted.st", expected=300,
                                airplanes=200, bbox=f"{box[0]},{box[2]},{box[1]},{box[3]}",
                                **{"from": first + "Z", "to": last + "Z"})
        printed = float(re.search(r"est=([0-9.]+)", run.output).group(1))
        assert printed == pytest.approx(estimate, abs=5e-7), run.output


def test_a_failing_command_raises_the_message_the_program_shows(tmp_path):
    """The library's stop comes out as stsketch.Error with the text the command
    line shows (on one line), and the process goes on."""
    args = ["build-tree", "--regions", str(tmp_path / "none.txt"), "--tree",
            str(tmp_path / "none.tree")]
    shown = subprocess.run([os.environ["STSKETCH_EXE"], *args], capture_output=True, text=True)
    assert shown.returncode == 1
    with pytest.raises(stsketch.Error) as caught:
        stsketch.build_tree(regions=tmp_path / "none.txt", tree=tmp_path / "none.tree")
    assert not isinstance(caught.value, stsketch.UsageError)
    message = str(caught.value)
    assert message and message in " ".join((shown.stdout + shown.stderr).split())


def test_an_index_file_answers_in_place_of_the_records(lab, tmp_path):
    d = lab["dir"]
    for name in ("signatures.sig", "signatures.sig.meta", "regions.txt"):
        shutil.copy(d / name, tmp_path / name)
    stsketch.index(signatures=tmp_path / "signatures.sig", regions=tmp_path / "regions.txt",
                   expected=300)
    queries = stsketch.read_queries(d / "queries.txt")
    evaluation = lab["run"].evaluation["estimate"].to_numpy(np.float32)
    for opened in (tmp_path / "signatures.sig", tmp_path / "signatures.sig.idx"):
        with stsketch.SignatureSet(opened, tmp_path / "regions.txt") as signatures:
            assert signatures.index == str(tmp_path / "signatures.sig.idx")
            assert signatures.size == 0
            got = signatures.estimate_queries(queries).estimate.astype(np.float32)
        np.testing.assert_array_equal(got, evaluation)
    with stsketch.SignatureSet(tmp_path / "signatures.sig", tmp_path / "regions.txt",
                               index=False) as signatures:
        assert signatures.index is None and signatures.size > 0
    # An index of another signature file is refused, naming both.
    stsketch.signatures(stream=d / "stream.sorted.txt", out=tmp_path / "other.sig",
                        sketch="hll")
    shutil.copy(tmp_path / "signatures.sig.idx", tmp_path / "other.sig.idx")
    with pytest.raises(stsketch.Error, match="other.sig") as refused:
        stsketch.SignatureSet(tmp_path / "other.sig", tmp_path / "regions.txt")
    assert "stsketch index" in str(refused.value)


def test_the_library_prints_nothing_outside_a_command(lab, capfd):
    d = lab["dir"]
    with stsketch.RTree(d / "regions.tree") as tree:
        tree.nearest([[1, 1]])
    with stsketch.RTree.from_arrays([1, 2], [[0, 1, 0, 1], [2, 3, 2, 3]]) as tree:
        tree.range([[0, 5, 0, 5]])
    stsketch.SignatureSet(d / "signatures.sig", d / "regions.txt").close()
    out, err = capfd.readouterr()
    assert out == "" and err == ""
