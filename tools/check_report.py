#!/usr/bin/env python3
"""Checks an experiment's report.html in a real headless browser.

    tools/check_report.py STSKETCH_EXE

Runs a small experiment in a scratch directory, then with Chromium:
  - takes a screenshot of report.html and checks that it is not blank (a PNG
    of the asked size with more than a few per cent of non-white pixels);
  - checks that loading the page writes nothing to the browser console (no
    script errors, no resource that fails to load);
  - measures every text element of every embedded SVG (getBBox) and checks
    that it lies inside its picture's canvas (and that the same measuring
    catches a label cut at the edge of a small page made for the purpose).
Exits 0 when all hold, 1 when one fails, and 77 (a skipped test for CTest)
when no Chromium is installed. Chromium runs with --no-sandbox only as root.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 1100, 2400


def find_chromium():
    for name in (os.environ.get("CHROMIUM", ""), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def run_browser(chromium, profile, args):
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    result = subprocess.run(command + args, capture_output=True, text=True, timeout=120)
    console = [line for line in result.stderr.splitlines() if ":CONSOLE" in line]
    return result, console


def png_pixels(path):
    """Width, height and the RGB(A) rows of an 8-bit PNG, without libraries."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    if depth != 8 or colour not in (2, 6):
        raise ValueError(f"unexpected PNG format: depth {depth}, colour type {colour}")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


# Appended to a copy of the page: measures the texts and reports in the DOM.
MEASURE = """
<script>
window.addEventListener('load', () => {
  const faults = [];
  document.querySelectorAll('svg').forEach((svg, n) => {
    const box = svg.viewBox.baseVal;
    svg.querySelectorAll('text').forEach(text => {
      const b = text.getBBox();
      // The box's corners in the picture's coordinates (rotated labels too).
      const corners = [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height],
                       [b.x + b.width, b.y + b.height]].map(([x, y]) => {
        const p = svg.createSVGPoint(); p.x = x; p.y = y;
        return p.matrixTransform(text.getScreenCTM())
                .matrixTransform(svg.getScreenCTM().inverse());
      });
      for (const p of corners) {
        if (p.x < box.x - 0.5 || p.y < box.y - 0.5 || p.x > box.x + box.width + 0.5 ||
            p.y > box.y + box.height + 0.5) {
          faults.push('picture ' + n + ': "' + text.textContent + '" reaches ' +
                      p.x.toFixed(1) + ',' + p.y.toFixed(1));
          break;
        }
      }
    });
  });
  const texts = document.querySelectorAll('svg text').length;
  document.body.setAttribute('data-check', faults.length ? 'FAULT ' + faults.join('; ') :
                             'ok ' + texts + ' texts');
});
</script>
"""


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe = sys.argv[1]
    chromium = find_chromium()
    if chromium is None:
        print("SKIP: no chromium found; report.html was not checked in a browser "
              "(Debian: apt-get install chromium)")
        return 77
    with tempfile.TemporaryDirectory(prefix="stsketch-report-") as scratch:
        exp = os.path.join(scratch, "exp")
        subprocess.run([exe, "experiment", "--dir", exp, "--synthetic", "400", "--airplanes",
                        "3000", "--timestamps", "12", "--queries", "40", "--interval", "4",
                        "--side", "1200", "--seed", "3"], check=True, capture_output=True)
        report = os.path.join(exp, "report.html")
        profile = os.path.join(scratch, "profile")
        failures = []

        shot = os.path.join(scratch, "report.png")
        result, console = run_browser(chromium, profile, [
            f"--window-size={WIDTH},{HEIGHT}", "--screenshot=" + shot, "file://" + report])
        if not os.path.exists(shot):
            print("FAIL: no screenshot\n" + result.stderr[-2000:])
            return 1
        failures += ["console: " + line for line in console]
        width, height, channels, rows = png_pixels(shot)
        if (width, height) != (WIDTH, HEIGHT):
            failures.append(f"screenshot is {width}x{height}, asked {WIDTH}x{HEIGHT}")
        inked = sum(1 for row in rows for i in range(0, len(row), channels)
                    if min(row[i:i + 3]) < 200)
        share = inked / (width * height)
        if share < 0.01:
            failures.append(f"screenshot is blank ({100 * share:.2f} % of pixels not white)")

        # The texts, measured by the browser in a copy of the page.
        page = open(report, encoding="utf-8").read()
        measured = os.path.join(exp, "measure.html")
        with open(measured, "w", encoding="utf-8") as out:
            out.write(page.replace("</body>", MEASURE + "</body>"))
        result, console = run_browser(chromium, profile, [
            "--virtual-time-budget=5000", "--dump-dom", "file://" + measured])
        failures += ["console (measuring): " + line for line in console]
        verdict = re.search(r'data-check="([^"]*)"', result.stdout)
        if verdict is None:
            failures.append("the measuring script did not run")
        elif not verdict.group(1).startswith("ok "):
            failures.append(verdict.group(1))
        elif verdict.group(1) == "ok 0 texts":
            failures.append("no SVG text in the report")

        # The measuring itself: a page whose labels reach past its picture
        # must be caught.
        bad = os.path.join(scratch, "bad.html")
        with open(bad, "w", encoding="utf-8") as out:
            out.write('<!DOCTYPE html><html><body><svg xmlns="http://www.w3.org/2000/svg" '
                      'width="200" height="100" viewBox="0 0 200 100">'
                      '<text x="190" y="50">1000000</text></svg>' + MEASURE + '</body></html>')
        result, _ = run_browser(chromium, profile, [
            "--virtual-time-budget=5000", "--dump-dom", "file://" + bad])
        caught = re.search(r'data-check="FAULT[^"]*1000000', result.stdout)
        if caught is None:
            failures.append("the measuring missed a label cut at the canvas edge")

        for f in failures:
            print("FAIL: " + f)
        if failures:
            return 1
        print(f"report.html: screenshot {width}x{height}, {100 * share:.1f} % inked, "
              f"no console messages, {verdict.group(1)[3:]} inside their pictures")
        return 0


if __name__ == "__main__":
    sys.exit(main())
