"""A virtual X screen (Xvfb) for the tests that look at the setup's windows, with the means to
photograph it, read pixels, find windows and work the mouse and keyboard (xdotool).

    with VirtualScreen() as screen, Prefix(display=screen) as prefix:
        prefix.start(...)
        wid = screen.find_window(r"Install Wizard$")
        x, y, width, height = screen.window_geometry(wid)
        shot = screen.capture()
        shot.pixel(x + 5, y + 5)

There is no window manager: windows appear where the program puts them, without frames.
Screenshots are PNG files; pixels are read with the small PNG reader below (no image library).

The same operations exist as module functions (screenshot, find_window, click, key...) that act
on the screen opened last and still open, or else on $DISPLAY, for scripts that drive one
screen.
"""

import os
import select
import shutil
import subprocess
import tempfile
import time
import zlib
from pathlib import Path
from typing import List, Optional, Tuple, Union

WIDTH, HEIGHT, DEPTH = 1024, 768, 24

# Display numbers tried, from a base well above those a desktop session uses.
_FIRST_DISPLAY = 101
_LAST_DISPLAY = 399
_READY_TIMEOUT = 15


class ScreenEnvironmentError(RuntimeError):
    """Xvfb, xdotool or ImageMagick's import is missing."""


def check_environment() -> None:
    missing = [tool for tool in ("Xvfb", "xdotool", "import") if shutil.which(tool) is None]
    if missing:
        raise ScreenEnvironmentError(
            f"{', '.join(missing)} not found: apt-get install xvfb xdotool imagemagick"
        )


class Screen:
    """The operations on an X display that is already there (":N")."""

    def __init__(self, display: Optional[str] = None):
        self.display = display

    def _scratch_folder(self) -> Path:
        return Path(tempfile.gettempdir())

    # -- running X tools -----------------------------------------------------------------------

    def env(self) -> dict:
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def _x(self, *command: str, timeout: float = 20) -> subprocess.CompletedProcess:
        return subprocess.run(
            list(command), env=self.env(), capture_output=True, text=True, timeout=timeout
        )

    def xdotool(self, *args) -> str:
        result = self._x("xdotool", *map(str, args))
        if result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        return result.stdout

    # -- pictures ------------------------------------------------------------------------------

    def screenshot(self, path: Union[str, os.PathLike, None] = None) -> Path:
        """Photographs the whole screen into a PNG file (a scratch file if no path is given)."""
        if path is None:
            path = self._scratch_folder() / f"dudi-shot-{os.getpid()}-{time.monotonic_ns()}.png"
        path = Path(path)
        # Quality 10: fast zlib level 1 and no PNG row filter, which the reader below undoes
        # fastest.
        result = self._x("import", "-window", "root", "-quality", "10", f"png24:{path}")
        if result.returncode != 0 or not path.exists():
            raise AssertionError(f"screenshot failed: {result.stderr}")
        return path

    def capture(self, path: Union[str, os.PathLike, None] = None) -> "Image":
        """A screenshot, read: for tests that look at many pixels of one picture."""
        return Image.read(self.screenshot(path))

    # -- windows -------------------------------------------------------------------------------

    def find_windows(self, title_regex: str, timeout: float = 20) -> List[int]:
        """The X windows whose name matches `title_regex` (xdotool's extended regular
        expression), waiting up to `timeout` seconds for at least one to exist and be mapped."""
        deadline = time.monotonic() + timeout
        while True:
            result = self._x("xdotool", "search", "--onlyvisible", "--name", title_regex)
            ids = [int(line) for line in result.stdout.split()]
            if ids:
                return ids
            if time.monotonic() > deadline:
                raise AssertionError(f"no window named /{title_regex}/ within {timeout} s")
            time.sleep(0.1)

    def find_window(self, title_regex: str, timeout: float = 20) -> int:
        return self.find_windows(title_regex, timeout)[0]

    def window_name(self, wid: int) -> str:
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def window_geometry(self, wid: int) -> Tuple[int, int, int, int]:
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", wid).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    # -- mouse and keyboard --------------------------------------------------------------------

    def mousemove(self, x: int, y: int) -> None:
        self.xdotool("mousemove", x, y)

    def click(self, x: int, y: int, button: int = 1) -> None:
        self.xdotool("mousemove", x, y, "sleep", "0.05", "click", button)

    def key(self, name: str) -> None:
        """Presses and releases a key (an X keysym name: Return, Escape, F1, Tab...) in the
        window that has the focus."""
        self.xdotool("key", name)

    def drag(self, x1: int, y1: int, x2: int, y2: int, steps: int = 5) -> None:
        """Presses the left button at (x1, y1), moves in `steps` steps to (x2, y2), releases."""
        args = ["mousemove", x1, y1, "sleep", "0.05", "mousedown", 1]
        for step in range(1, steps + 1):
            args += [
                "sleep", "0.03", "mousemove",
                x1 + (x2 - x1) * step // steps, y1 + (y2 - y1) * step // steps,
            ]
        args += ["sleep", "0.05", "mouseup", 1]
        self.xdotool(*args)


class VirtualScreen(Screen):
    """An Xvfb screen of 1024x768 at 24 bits on a display number of its own, ended (by its
    process id) when the context ends."""

    _open: List["VirtualScreen"] = []

    def __init__(self, width: int = WIDTH, height: int = HEIGHT):
        super().__init__(None)
        self.width = width
        self.height = height
        self._process: Optional[subprocess.Popen] = None
        self._displayfd: Optional[int] = None
        self._scratch: Optional[tempfile.TemporaryDirectory] = None

    def _scratch_folder(self) -> Path:
        return Path(self._scratch.name) if self._scratch else super()._scratch_folder()

    def __enter__(self) -> "VirtualScreen":
        check_environment()
        self._scratch = tempfile.TemporaryDirectory(prefix="dudi-screen-")
        start = _FIRST_DISPLAY + (os.getpid() % 50) * 4
        numbers = list(range(start, _LAST_DISPLAY + 1)) + list(range(_FIRST_DISPLAY, start))
        for number in numbers:
            if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
                continue
            if self._try_start(number):
                VirtualScreen._open.append(self)
                return self
        self.close()
        raise ScreenEnvironmentError("no free X display number for Xvfb")

    def _try_start(self, number: int) -> bool:
        """Starts Xvfb on :number; True once it accepts clients. Xvfb writes the display number
        to -displayfd when it is ready, and ends at once if another server holds the number.
        It writes there again whenever it resets, and dies if it cannot, so the pipe stays open
        as long as the screen (and -noreset keeps it from resetting when its last client
        leaves)."""
        read_end, write_end = os.pipe()
        try:
            process = subprocess.Popen(
                [
                    "Xvfb", f":{number}", "-screen", "0", f"{self.width}x{self.height}x{DEPTH}",
                    "-nolisten", "tcp", "-noreset", "-displayfd", str(write_end),
                ],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], _READY_TIMEOUT)
        answer = os.read(read_end, 32).decode().strip() if ready else ""
        if answer == str(number) and process.poll() is None:
            self._process = process
            self._displayfd = read_end
            self.display = f":{number}"
            return True
        os.close(read_end)
        process.kill()
        process.wait()
        return False

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        if self in VirtualScreen._open:
            VirtualScreen._open.remove(self)
        if self._process is not None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
        if self._displayfd is not None:
            os.close(self._displayfd)
            self._displayfd = None
        if self._scratch is not None:
            self._scratch.cleanup()
            self._scratch = None


def current_screen() -> Screen:
    """The VirtualScreen opened last and still open, or else the display named by $DISPLAY."""
    if VirtualScreen._open:
        return VirtualScreen._open[-1]
    if not os.environ.get("DISPLAY"):
        raise ScreenEnvironmentError("no VirtualScreen is open and DISPLAY is not set")
    return Screen(os.environ["DISPLAY"])


def screenshot(path=None) -> Path:
    return current_screen().screenshot(path)


def capture(path=None) -> "Image":
    return current_screen().capture(path)


def find_window(title_regex: str, timeout: float = 20) -> int:
    return current_screen().find_window(title_regex, timeout)


def find_windows(title_regex: str, timeout: float = 20) -> List[int]:
    return current_screen().find_windows(title_regex, timeout)


def window_name(wid: int) -> str:
    return current_screen().window_name(wid)


def window_geometry(wid: int) -> Tuple[int, int, int, int]:
    return current_screen().window_geometry(wid)


def mousemove(x: int, y: int) -> None:
    current_screen().mousemove(x, y)


def click(x: int, y: int, button: int = 1) -> None:
    current_screen().click(x, y, button)


def key(name: str) -> None:
    current_screen().key(name)


def drag(x1: int, y1: int, x2: int, y2: int, steps: int = 5) -> None:
    current_screen().drag(x1, y1, x2, y2, steps)


def pixel(path: Union[str, os.PathLike], x: int, y: int) -> Tuple[int, int, int]:
    """The (r, g, b) of one pixel of a PNG file."""
    return Image.read(path).pixel(x, y)


# ---------------------------------------------------------------------------------------------
# PNG reading (the formats ImageMagick writes for a screenshot: 8 or 16 bits, grey, RGB, RGBA or
# palette, not interlaced)


class Image:
    def __init__(self, width: int, height: int, rgb: bytes):
        self.width = width
        self.height = height
        self.rgb = rgb  # three bytes per pixel, rows top to bottom

    def pixel(self, x: int, y: int) -> Tuple[int, int, int]:
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"({x}, {y}) is outside the {self.width}x{self.height} picture")
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset : offset + 3])

    def crop(self, x: int, y: int, width: int, height: int) -> "Image":
        rows = [
            self.rgb[((y + row) * self.width + x) * 3 : ((y + row) * self.width + x + width) * 3]
            for row in range(height)
        ]
        return Image(width, height, b"".join(rows))

    def colours(self) -> set:
        return {self.rgb[i : i + 3] for i in range(0, len(self.rgb), 3)}

    @classmethod
    def read(cls, path: Union[str, os.PathLike]) -> "Image":
        data = Path(path).read_bytes()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError(f"{path} is not a PNG file")
        pos = 8
        idat = []
        palette = b""
        header = None
        while pos < len(data):
            length = int.from_bytes(data[pos : pos + 4], "big")
            kind = data[pos + 4 : pos + 8]
            body = data[pos + 8 : pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                header = body
            elif kind == b"PLTE":
                palette = body
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
        width = int.from_bytes(header[0:4], "big")
        height = int.from_bytes(header[4:8], "big")
        depth, colour_type, interlace = header[8], header[9], header[12]
        if interlace:
            raise ValueError("interlaced PNG files are not read")
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
        if depth not in (1, 2, 4, 8, 16) or (depth < 8 and colour_type not in (0, 3)):
            raise ValueError(f"PNG bit depth {depth} with colour type {colour_type} is not read")
        bits = channels * depth
        bpp = max(1, bits // 8)
        stride = (width * bits + 7) // 8
        rows = _unfilter(zlib.decompress(b"".join(idat)), height, stride, bpp)
        rgb = bytearray()
        for row in rows:
            if depth < 8:
                # Unpack 1, 2 or 4-bit samples; grey ones scaled to 0..255.
                per_byte = 8 // depth
                mask = (1 << depth) - 1
                samples = bytes(
                    (row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask
                    for i in range(width)
                )
                if colour_type == 0:
                    samples = bytes(value * 255 // mask for value in samples)
            elif depth == 16:
                samples = row[::2]  # the high byte of each sample
            else:
                samples = row
            if colour_type == 2:
                rgb += samples
            elif colour_type == 6:
                for i in range(0, len(samples), 4):
                    rgb += samples[i : i + 3]
            elif colour_type == 0:
                for value in samples:
                    rgb += bytes((value, value, value))
            elif colour_type == 4:
                for value in samples[::2]:
                    rgb += bytes((value, value, value))
            else:
                for index in samples:
                    rgb += palette[index * 3 : index * 3 + 3]
        return cls(width, height, bytes(rgb))


def _unfilter(raw: bytes, height: int, stride: int, bpp: int) -> List[bytes]:
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        elif kind != 0:
            raise ValueError(f"unknown PNG filter {kind}")
        rows.append(bytes(line))
        previous = line
    return rows
