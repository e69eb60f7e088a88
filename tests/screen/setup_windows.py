"""What the screen tests of the setup's own windows (the wizard and the message box) share: the
setup in a prefix on a virtual screen, the catalogue texts they expect, the skin's numbers, the
pictures the skin draws, reading a dialog's controls (wintext.exe) and comparing screen pixels.

Places are client pixels of the window: the skinned windows have no border and there is no
window manager, so a window's client origin is the X window's position on the screen.
"""

import contextlib
import re
import struct
import sys
import time
import unittest
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from screen_harness import Image, VirtualScreen  # noqa: E402
from wine_harness import (  # noqa: E402,F401 (some are here for the tests to import)
    REPO_ROOT,
    Prefix,
    finish_with_exit_code,
    helper_program,
    payload_blob,
    product_program,
    start_with_exit_code,
    wait_until,
)

SETUP = r"C:\setup\DUDiRezaSetup.exe"
MUTEX_NAME = "DUDiReza_Mutext_V4_0"
IMAGES = REPO_ROOT / "ui" / "resources" / "images"
ARTIFACTS = REPO_ROOT / "tests" / "artifacts"

EXIT_SUCCESS = 0
EXIT_USER_CANCELLED = 1602
EXIT_ALREADY_RUNNING = 1618
EXIT_NO_ADMIN_RIGHTS = 740

# The key whose write access start-up takes for administrator rights: without it, the setup
# believes it runs as an ordinary user.
PRIVILEGE_PROBE_KEY = (
    r"HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider"
    r"\Microsoft Base Cryptographic Provider v1.0"
)

# ---------------------------------------------------------------------------------------------
# Catalogue texts, per LANG of the prefix

EN, ZH_CN, ZH_TW = "en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8"

TITLE = {
    EN: "RUZadevo Dur Azavozo Rozu - ES(VL)",
    ZH_CN: "澜川银行Key符管理工具-zuz(衡川)",
    ZH_TW: "瀾川銀行Key符管理工具-rez(衡川)",
}
WIZARD_TITLE_INSTALL = {
    EN: "RUZadevo Dur Azavozo Rozu - ES(VL) Install Wizard",
    ZH_CN: "澜川银行Key符管理工具-zuz(衡川)安装向导",
    ZH_TW: "瀾川銀行Key符管理工具-rez(衡川)安裝向導",
}
WIZARD_TITLE_UNINSTALL = {
    EN: "RUZadevo Dur Azavozo Rozu - ES(VL) Uninstall Wizard",
    ZH_CN: "澜川银行Key符管理工具-zuz(衡川)卸载向导",
    ZH_TW: "瀾川銀行Key符管理工具-rez(衡川)卸載向導",
}
BUTTON_FINISH = {EN: "Finish", ZH_CN: "完成", ZH_TW: "完成"}

# Dialog base units of the templates' font (Tahoma 8) as Wine gives them in each language: the
# Chinese systems substitute another face for it.
BASE_UNITS = {EN: (7, 13), ZH_CN: (6, 14), ZH_TW: (6, 14)}


def lang_tag(lang: str) -> str:
    """"zh_CN" for "zh_CN.UTF-8": the language in artefact names."""
    return lang.split(".")[0]


def mul_div(number: int, numerator: int, denominator: int) -> int:
    """MulDiv: the product divided, rounded half away from zero."""
    product = number * numerator
    quotient, remainder = divmod(abs(product), denominator)
    if 2 * remainder >= denominator:
        quotient += 1
    return quotient if product >= 0 else -quotient


def dialog_rect(lang: str, x: int, y: int, cx: int, cy: int) -> Tuple[int, int, int, int]:
    """A template rectangle in dialog units as client pixels (left, top, right, bottom)."""
    bx, by = BASE_UNITS[lang]
    left, top = mul_div(x, bx, 4), mul_div(y, by, 8)
    return left, top, left + mul_div(cx, bx, 4), top + mul_div(cy, by, 8)


# ---------------------------------------------------------------------------------------------
# The skin

SCREEN_BLACK = (0, 0, 0)  # the bare Xvfb screen, seen through the rounded corners
WHITE = (255, 255, 255)
OUTLINE_GREY = (187, 190, 197)
PROGRESS_BORDER = (60, 127, 177)
FOCUS_PENS = {"left": (153, 198, 252), "right": (162, 189, 252), "top": (162, 201, 255),
              "bottom": (162, 201, 255)}
HOVER_PENS = {"left": (250, 196, 88), "right": (251, 202, 106), "top": (252, 210, 121),
              "bottom": (229, 151, 0)}
# A button without a border: white where the pens would run.
NO_BORDER = {"left": WHITE, "right": WHITE, "top": WHITE, "bottom": WHITE}
CLOSE_BOX = "close_200.bmp"
CLOSE_BOX_HOT = "close_hot_199.bmp"
LOGO = "logo_212.bmp"
CAPTION_PICTURES = {
    201: "caption_201.bmp", 202: "caption_202.bmp", 203: "caption_203.bmp",
    205: "caption_205.bmp", 206: "caption_206.bmp", 207: "caption_207.bmp",
    208: "caption_208.bmp", 209: "caption_209.bmp", 210: "caption_210.bmp",
}


def close_box_place(width: int) -> Tuple[int, int]:
    return width - 40, 10


def close_box_centre(width: int) -> Tuple[int, int]:
    """A point well inside the 16 x 16 part of the close box that answers a press."""
    return width - 40 + 8, 10 + 8


def band_samples(width: int, height: int) -> List[Tuple[str, int, int, Tuple[int, int, int]]]:
    """(what, x, y, colour) for a row inside each background band, in a column clear of the
    caption pictures, the close box and the controls."""
    x = width - 12
    t, b = 0, height
    return [
        ("band 1", x, t + 10, (249, 249, 249)),
        ("band 2", x, t + 18, (248, 248, 248)),
        ("band 3", x, t + 23, (247, 247, 247)),
        ("band 4", x, t + 26, (246, 246, 246)),
        ("band 5", x, t + 29, (245, 245, 245)),
        ("band 6", x, t + 35, (244, 244, 244)),
        ("band 7 (line under the caption bar)", x, t + 41, OUTLINE_GREY),
        ("frame fill below the line", x, t + 43, WHITE),
        ("band 8", x, b - 90, (255, 255, 255)),
        ("band 9", x, b - 80, (254, 254, 254)),
        ("band 10", x, b - 73, (253, 253, 253)),
        ("band 11", x, b - 67, (250, 251, 250)),
        ("band 12", x, b - 61, (248, 250, 248)),
        ("band 13", x, b - 55, (246, 249, 246)),
        ("band 14", x, b - 49, (245, 248, 245)),
        ("band 15", x, b - 45, (243, 246, 243)),
        ("band 16", x, b - 20, (241, 245, 241)),
        ("frame, left edge", 1, height // 2, OUTLINE_GREY),
        ("frame, top edge", width // 2, 0, OUTLINE_GREY),
    ]


def corner_samples(width: int, height: int) -> List[Tuple[str, int, int]]:
    """Pixels that the 12 x 12 rounded window region leaves out."""
    return [
        ("top left", 0, 0), ("top left", 1, 1),
        ("top right", width - 1, 0), ("top right", width - 2, 1),
        ("bottom left", 0, height - 1), ("bottom left", 1, height - 2),
        ("bottom right", width - 1, height - 1), ("bottom right", width - 2, height - 2),
    ]


def border_samples(rect: Tuple[int, int, int, int]) -> Dict[str, Tuple[int, int]]:
    """For a skinned button's rectangle, one pixel of each of its four border pens where
    neither the caption nor the dotted focus rectangle reaches it (the pens run along the
    rectangle shrunk by the 2-pixel edge)."""
    left, top, right, bottom = rect
    middle_x, middle_y = left + 8, (top + bottom) // 2
    return {
        "left": (left + 1, middle_y),
        "right": (right - 2, middle_y),
        "top": (middle_x, top + 1),
        "bottom": (middle_x, bottom - 2),
    }


def outline_samples(rect: Tuple[int, int, int, int]) -> List[Tuple[int, int]]:
    """Pixels of a skinned button's 1-pixel grey outline, away from its rounded corners."""
    left, top, right, bottom = rect
    middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
    return [(left, middle_y), (right - 1, middle_y), (middle_x, top), (middle_x, bottom - 1)]


# ---------------------------------------------------------------------------------------------
# Pictures


class Picture(NamedTuple):
    width: int
    height: int
    rows: List[List[Tuple[int, int, int]]]


def read_picture(name: str) -> Picture:
    """One of the skin's bitmaps (24 or 32 bits per pixel, uncompressed) as RGB rows, top
    first."""
    data = (IMAGES / name).read_bytes()
    offset = struct.unpack_from("<I", data, 10)[0]
    _, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    if bits not in (24, 32) or compression not in (0, 3):
        raise ValueError(f"{name}: {bits}-bit bitmaps with compression {compression} not read")
    per_pixel = bits // 8
    stride = (width * per_pixel + 3) & ~3
    rows = []
    for row in range(abs(height)):
        stored = abs(height) - 1 - row if height > 0 else row
        base = offset + stored * stride
        rows.append([
            (data[base + x * per_pixel + 2], data[base + x * per_pixel + 1],
             data[base + x * per_pixel])
            for x in range(width)
        ])
    return Picture(width, abs(height), rows)


def close(got, want, tolerance: int = 3) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


class ClientShot:
    """A screenshot seen from a window's client origin."""

    def __init__(self, image: Image, origin: Tuple[int, int]):
        self.image = image
        self.origin = origin

    def pixel(self, x: int, y: int) -> Tuple[int, int, int]:
        return self.image.pixel(self.origin[0] + x, self.origin[1] + y)

    def picture_mismatches(self, name: str, left: int, top: int,
                           transparent_white: bool = True) -> List[str]:
        """Where the screen differs from the picture drawn at (left, top); white pixels of a
        picture drawn with white as its transparent colour are not compared."""
        picture = read_picture(name)
        wrong = []
        for y, row in enumerate(picture.rows):
            for x, want in enumerate(row):
                if transparent_white and want == WHITE:
                    continue
                got = self.pixel(left + x, top + y)
                if not close(got, want):
                    wrong.append(f"({left + x}, {top + y}) is {got}, the picture has {want}")
        return wrong

    def first_ink_row(self, left: int, top: int, right: int, bottom: int) -> Optional[int]:
        """The first row of the area with a dark (text) pixel, or None."""
        for y in range(top, bottom):
            for x in range(left, right):
                if max(self.pixel(x, y)) < 128:
                    return y
        return None

    def ink_box(self, left: int, top: int, right: int, bottom: int):
        """(left, top, right, bottom) of the dark pixels in the area, or None."""
        xs, ys = [], []
        for y in range(top, bottom):
            for x in range(left, right):
                if max(self.pixel(x, y)) < 128:
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None

    def ink_lines(self, left: int, top: int, right: int, bottom: int):
        """The bands of rows of the area that hold dark (text) pixels, as (first, last) rows,
        top down: one band per line of text."""
        bands = []
        for y in range(top, bottom):
            if any(max(self.pixel(x, y)) < 128 for x in range(left, right)):
                if bands and bands[-1][1] == y - 1:
                    bands[-1] = (bands[-1][0], y)
                else:
                    bands.append((y, y))
        return bands

    def count_colour(self, rect: Tuple[int, int, int, int], colour) -> int:
        left, top, right, bottom = rect
        return sum(
            1 for y in range(top, bottom) for x in range(left, right)
            if close(self.pixel(x, y), colour, 2)
        )


class PixelAssertions(unittest.TestCase):
    """Assertions on screen pixels whose failures print the pixel found."""

    def assertPixel(self, shot: ClientShot, x: int, y: int, want, what: str, tolerance: int = 3):
        got = shot.pixel(x, y)
        self.assertTrue(close(got, want, tolerance),
                        f"{what}: pixel ({x}, {y}) is {got}, expected {want}")

    def assertNotPixel(self, shot: ClientShot, x: int, y: int, colour, what: str):
        got = shot.pixel(x, y)
        self.assertFalse(close(got, colour, 2), f"{what}: pixel ({x}, {y}) is {got}")

    def assertPicture(self, shot: ClientShot, name: str, left: int, top: int,
                      transparent_white: bool = True):
        wrong = shot.picture_mismatches(name, left, top, transparent_white)
        if wrong:
            self.fail(f"{name} at ({left}, {top}): {len(wrong)} pixels differ, first {wrong[:3]}")

    @staticmethod
    def has_button_border(shot: ClientShot, rect, pens) -> bool:
        """Whether the button at rect shows the border of those pens (assertButtonBorder's
        test, for waiting until a button's look has changed)."""
        return all(close(shot.pixel(x, y), pens[edge], 2)
                   for edge, (x, y) in border_samples(rect).items())

    def assertButtonBorder(self, shot: ClientShot, rect, pens, what: str):
        for edge, (x, y) in border_samples(rect).items():
            self.assertPixel(shot, x, y, pens[edge], f"{what}, {edge} pen", tolerance=2)

    def assertNoButtonBorder(self, shot: ClientShot, rect, what: str):
        for edge, (x, y) in border_samples(rect).items():
            self.assertPixel(shot, x, y, NO_BORDER[edge], f"{what}, {edge} edge without a border",
                             tolerance=2)

    def assertOutline(self, shot: ClientShot, rect, what: str):
        for x, y in outline_samples(rect):
            self.assertPixel(shot, x, y, OUTLINE_GREY, f"{what}, outline", tolerance=2)


# ---------------------------------------------------------------------------------------------
# Reading a dialog of the setup (wintext.exe)


class Control(NamedTuple):
    cls: str
    rect: Tuple[int, int, int, int]
    visible: bool
    enabled: bool
    text: str


class DialogInfo(NamedTuple):
    title: str
    rect: Tuple[int, int, int, int]
    focus: int
    controls: Dict[int, Control]


def _unescape(text: str) -> str:
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m.group(1), m.group(1)), text)


def _rect(text: str) -> Tuple[int, int, int, int]:
    left, top, right, bottom = (int(part) for part in text.split(","))
    return left, top, right, bottom


def read_dialog(prefix: Prefix, title: str, timeout: int = 20) -> DialogInfo:
    """The visible dialog titled exactly `title`: its place on the screen, the control with the
    focus, and each control's class, client rectangle, visibility, state and text."""
    result = prefix.run(helper_program("wintext.exe"), [title, str(timeout)],
                        timeout=timeout + 30)
    if result.returncode != 0:
        raise AssertionError(f"no dialog titled {title!r}: {result}")
    lines = {}
    for line in result.stdout.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            lines[key] = value
    controls = {}
    for key in lines:
        if key.endswith(".class"):
            number = key[: -len(".class")]
            controls[int(number)] = Control(
                lines[f"{number}.class"],
                _rect(lines[f"{number}.rect"]),
                lines[f"{number}.visible"] == "1",
                lines[f"{number}.enabled"] == "1",
                _unescape(lines[f"{number}.text"]),
            )
    return DialogInfo(_unescape(lines["title"]), _rect(lines["rect"]), int(lines["focus"]),
                      controls)


# ---------------------------------------------------------------------------------------------
# The message box's layout rules


class MessageLayout(NamedTuple):
    text: Tuple[int, int, int, int]
    width: int
    height: int
    buttons: List[Tuple[int, int, int, int]]  # left to right


def message_layout(lang: str, text_width: int, line_count: int, line_height: int,
                   has_icon: bool, button_count: int, row_margin: int = 18) -> MessageLayout:
    """Where the message box puts its text and buttons and how large it is, for a text whose
    widest line is `text_width` pixels and whose lines are `line_height` high (English lines
    already counted one pixel higher); buttons have the template size of 50 x 14 dialog units."""
    text_width = max(text_width, 230 if lang == EN else 200)
    line_height = max(line_height, 10)
    if has_icon:
        top = 68 if line_count <= 2 else 60
        bottom = top + line_count * line_height
        text = (70, top, 70 + text_width, bottom)
        extra = 151 - bottom if bottom < 93 else 58
    else:
        text = (20, 65, 20 + text_width, 65 + line_count * line_height)
        extra = 58
    _, _, bw, bh = dialog_rect(lang, 0, 0, 50, 14)
    width = max(text[2] + 20, button_count * bw + (button_count + 1) * 20)
    height = text[3] + extra
    y = height - bh - row_margin
    centre = width // 2
    lefts = {
        1: [centre - bw // 2],
        2: [centre - bw - 10, centre + 10],
        3: [centre - bw // 2 - bw - 20, centre - bw // 2, centre + bw // 2 + 20],
    }[button_count]
    return MessageLayout(text, width, height, [(x, y, x + bw, y + bh) for x in lefts])


# ---------------------------------------------------------------------------------------------
# A prefix on a virtual screen with the setup copied in


def ere_escape(text: str) -> str:
    """`text` as a POSIX extended regular expression matching it literally (xdotool's)."""
    return "".join("\\" + ch if ch in "\\.^$|?*+()[]{}" else ch for ch in text)


def exact_title(text: str) -> str:
    return "^" + ere_escape(text) + "$"


class Watcher:
    """watcher.exe in the prefix: the window that receives the setup's notice."""

    def __init__(self, prefix: Prefix, name: str):
        self.prefix = prefix
        self.record = rf"C:\watch\{name}.txt"
        prefix.unix_path(self.record).parent.mkdir(parents=True, exist_ok=True)
        self.process = prefix.start(helper_program("watcher.exe"), [self.record, "600"])
        prefix.wait_for_file(self.record + ".ready", process=self.process)

    def notices(self) -> List[str]:
        path = self.prefix.unix_path(self.record)
        lines = path.read_text().splitlines() if path.exists() else []
        return [line for line in lines if line.startswith("0x04F0")]

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


class ScreenSetupCase(PixelAssertions):
    """One virtual screen for the test class and one prefix per LANG, made on first use, each
    with the setup at C:\\setup. The programs a test starts are ended by its prefix at the end
    of the class (the product's tools stay running after an installation by design)."""

    @classmethod
    def setUpClass(cls):
        cls.screen = VirtualScreen()
        cls.screen.__enter__()
        cls.addClassCleanup(cls.screen.close)
        cls.screen.mousemove(0, 0)
        cls._prefixes: Dict[str, Prefix] = {}

    @classmethod
    def prefix_for(cls, lang: str) -> Prefix:
        if lang not in cls._prefixes:
            cls._prefixes[lang] = cls.fresh_prefix(lang)
        return cls._prefixes[lang]

    @classmethod
    def fresh_prefix(cls, lang: str) -> Prefix:
        """A prefix of its own (for runs that install), ended with the class."""
        prefix = Prefix(lang, display=cls.screen)
        prefix.__enter__()
        cls.addClassCleanup(prefix.close)
        prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        return prefix

    def start_setup(self, prefix: Prefix, args: Sequence[str] = (), exe: str = SETUP):
        """Starts the setup through exit_code.exe, so that finish() gives its whole code. A
        setup still running when the test ends (a failed test) is ended with everything in its
        prefix, so that its windows do not cover the next test's."""
        process = start_with_exit_code(prefix, exe, args)
        self.addCleanup(lambda: process.poll() is None and prefix.kill())
        return process

    @contextlib.contextmanager
    def setup_running(self, prefix: Prefix, args: Sequence[str] = (), exe: str = SETUP):
        """start_setup() for one case of a table: a setup the case leaves running (a failed
        case) is ended at once, before the next case opens its windows."""
        process = self.start_setup(prefix, args, exe)
        try:
            yield process
        finally:
            if process.poll() is None:
                prefix.kill()

    def finish(self, prefix: Prefix, process, timeout: float = 60) -> int:
        return finish_with_exit_code(prefix, process, timeout)

    def window(self, title: str, timeout: float = 30):
        """(X window id, (x, y, width, height)) of the visible window titled exactly so."""
        wid = self.screen.find_window(exact_title(title), timeout)
        return wid, self.screen.window_geometry(wid)

    def shot(self, geometry, name: Optional[str] = None) -> ClientShot:
        """A screenshot seen from the window's origin; saved as tests/artifacts/<name>.png when
        a name is given."""
        path = None
        if name is not None:
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            path = ARTIFACTS / f"{name}.png"
        return ClientShot(self.screen.capture(path), geometry[:2])

    def settled_shot(self, geometry, condition, timeout: float = 10,
                     name: Optional[str] = None) -> ClientShot:
        """The first screenshot for which condition(shot) holds (a window paints a moment after
        it appears or changes), or the last one taken after `timeout` seconds, for the
        assertions to say what is wrong with it; with a name, it is saved as the artefact."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.shot(geometry, name)
            if condition(shot) or time.monotonic() > deadline:
                return shot
            time.sleep(0.1)

    def press_key(self, geometry, name: str) -> None:
        """Presses a key in the window. Without a window manager the X server sends keys to the
        window under the pointer, so the pointer first rests on the window, below its caption
        bar at the right, where no control is."""
        self.screen.mousemove(geometry[0] + geometry[2] - 10, geometry[1] + 50)
        self.screen.key(name)

    def assertStillOpen(self, title: str, process, seconds: float = 1.0):
        time.sleep(seconds)
        self.assertIsNone(process.poll(), "the setup ended")
        self.screen.find_window(exact_title(title), timeout=2)
