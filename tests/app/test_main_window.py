"""The built Zudev executable on a real X server: it maps its main window and draws in it.

Run by CTest with the Xvfb fixture (tests/fixtures/xvfb): ZUDEV_EXECUTABLE names the program,
ZUDEV_XVFB_STATE the fixture's folder (its "display" file and the screen's XWD framebuffer).
"""

import os
import re
import signal
import struct
import subprocess
import tempfile
import time
import unittest

MINIMUM_SIZE = (850, 580)
# Start-up on a loaded machine may be slow; this bounds a failure, it measures nothing.
PATIENCE_SECONDS = 90


def xvfb_state():
    return os.environ["ZUDEV_XVFB_STATE"]


def display():
    with open(os.path.join(xvfb_state(), "display")) as f:
        return f.read().strip()


def top_level_windows(env):
    """(id, name, width, height, x, y) of each child of the root window."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                         check=True).stdout
    windows = []
    pattern = re.compile(r'^\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')
    for line in out.splitlines():
        m = pattern.match(line)
        if m:
            windows.append((m.group(1), m.group(2) or "", int(m.group(3)), int(m.group(4)),
                            int(m.group(5)), int(m.group(6))))
    return windows


def is_viewable(window_id, env):
    out = subprocess.run(["xwininfo", "-id", window_id], env=env, capture_output=True, text=True).stdout
    return "Map State: IsViewable" in out


def screen_pixels():
    """(width, height, pixel(x, y)) read from the server's XWD framebuffer file."""
    with open(os.path.join(xvfb_state(), "Xvfb_screen0"), "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        raise AssertionError(f"unexpected framebuffer depth {bits_per_pixel}")
    start = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"

    def pixel(x, y):
        offset = start + y * bytes_per_line + x * 4
        return struct.unpack_from(order + "I", data, offset)[0] & 0xFFFFFF

    return width, height, pixel


class MainWindow(unittest.TestCase):
    def setUp(self):
        self.sandbox = tempfile.TemporaryDirectory(prefix="zudev-window-")
        root = self.sandbox.name
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            os.makedirs(os.path.join(root, sub), mode=0o700)
            env[name] = os.path.join(root, sub)
        # As on a desktop: the X server, not the offscreen platform the rest of the suite uses.
        env["DISPLAY"] = display()
        for name in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        self.env = env
        self.log = open(os.path.join(root, "zudev.log"), "w+")
        self.process = subprocess.Popen([os.environ["ZUDEV_EXECUTABLE"]], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        self.sandbox.cleanup()

    def program_output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def wait_for(self, what, find):
        deadline = time.monotonic() + PATIENCE_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.fail(f"Zudev exited ({self.process.returncode}) before {what}:\n{self.program_output()}")
            found = find()
            if found:
                return found
            time.sleep(0.2)
        self.fail(f"no {what} after {PATIENCE_SECONDS} s; windows: {top_level_windows(self.env)}\n"
                  f"{self.program_output()}")

    def test_the_main_window_opens_and_draws(self):
        def mapped_main_window():
            for window in top_level_windows(self.env):
                window_id, name, width, height = window[:4]
                if (name == "Zudev" and width >= MINIMUM_SIZE[0] and height >= MINIMUM_SIZE[1]
                        and is_viewable(window_id, self.env)):
                    return window
            return None

        window_id, _, width, height, x, y = self.wait_for("mapped window titled Zudev", mapped_main_window)

        def drawn_colours():
            screen_width, screen_height, pixel = screen_pixels()
            left, top = max(x, 0), max(y, 0)
            right, bottom = min(x + width, screen_width), min(y + height, screen_height)
            colours = {pixel(px, py) for py in range(top, bottom, 7) for px in range(left, right, 7)}
            # The rail, the sidebar, the main column and text: far more than a flat fill.
            return colours if len(colours) >= 3 else None

        self.wait_for("drawing in the main window", drawn_colours)

    def test_the_browser_engine_waits_for_a_browser_tab(self):
        def drawn_window():
            return any(name == "Zudev" and is_viewable(window_id, self.env)
                       for window_id, name, *_ in top_level_windows(self.env))

        self.wait_for("mapped window titled Zudev", drawn_window)
        with open(f"/proc/{self.process.pid}/maps") as maps:
            loaded = {line.split()[-1] for line in maps if "/" in line}
        engine = sorted(path for path in loaded if "WebEngine" in path)
        self.assertEqual(engine, [], "the web engine loads with the window")


if __name__ == "__main__":
    unittest.main()
