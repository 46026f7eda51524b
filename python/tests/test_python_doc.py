"""docs/python.md's session runs as written: its Python cells, in order, in a
fresh directory (a child process, so that nothing the cells do stays here)."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import stsketch

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def test_the_session_of_the_python_doc_runs(tmp_path):
    pytest.importorskip("matplotlib")
    pytest.importorskip("pandas")
    package = pathlib.Path(stsketch.__file__).parent
    if not list(package.glob("stsketch_gdal*")):
        pytest.skip("built without GDAL: import_regions cannot read the GeoJSON file")
    cells = re.findall(r"```python\n(.*?)```", DOC.read_text(), re.S)
    assert len(cells) >= 5
    (tmp_path / "session.py").write_text("\n".join(cells))
    environment = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(package.parent))
    done = subprocess.run([sys.executable, "session.py"], cwd=tmp_path, env=environment,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    assert (tmp_path / "estimates.png").stat().st_size > 1000
    assert "exact" in done.stdout
