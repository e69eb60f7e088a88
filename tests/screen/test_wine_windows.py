"""The screen harness sees Wine's windows: a Wine program's window appears on the virtual screen
where the program put it, in its colours; the mouse and keyboard reach it; and Chinese text in
the ANSI code page renders with real glyphs once a CJK font is installed."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

import screen_harness  # noqa: E402
from screen_harness import Image, VirtualScreen, pixel  # noqa: E402
from wine_harness import ANSI_CODEPAGES, Prefix, helper_program, wait_until  # noqa: E402

WATCHER_BACKGROUND = (0x20, 0x60, 0xC0)
WATCHER_GEOMETRY = (40, 40, 320, 120)
TEXT_ORIGIN = (100, 100)  # where textwin.exe puts its window
ROW_HEIGHT = 40


class WatcherWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        watcher = helper_program("watcher.exe")
        cls.screen = VirtualScreen()
        cls.screen.__enter__()
        cls.addClassCleanup(cls.screen.close)
        cls.prefix = Prefix("en_US.UTF-8", display=cls.screen)
        cls.prefix.__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.record = r"C:\watch.txt"
        cls.watcher = cls.prefix.start(watcher, [cls.record, "120"])
        cls.prefix.wait_for_file(cls.record + ".ready", process=cls.watcher)
        cls.wid = cls.screen.find_window(r"^DUDi e2e watcher A5BAADEE$")

    def recorded_input(self):
        path = self.prefix.unix_path(self.record)
        lines = path.read_text().splitlines() if path.exists() else []
        return [line for line in lines if not line.startswith("0x04F0")]

    def test_the_window_is_where_the_program_put_it_in_its_colour(self):
        self.assertEqual(self.screen.window_geometry(self.wid), WATCHER_GEOMETRY)
        # The module's functions act on the screen opened last.
        self.assertEqual(screen_harness.find_window("DUDi e2e watcher", timeout=5), self.wid)
        x, y, width, height = WATCHER_GEOMETRY
        shot = self.screen.screenshot()
        for point in [(x, y), (x + width - 1, y + height - 1), (x + width // 2, y + height // 2)]:
            with self.subTest(inside=point):
                self.assertEqual(pixel(shot, *point), WATCHER_BACKGROUND)
        for point in [(x - 1, y), (x + width, y + height - 1), (x, y + height)]:
            with self.subTest(outside=point):
                self.assertNotEqual(pixel(shot, *point), WATCHER_BACKGROUND)

    def test_clicks_keys_and_drags_reach_the_window(self):
        x, y, _, _ = WATCHER_GEOMETRY
        start = len(self.recorded_input())
        self.screen.click(x + 10, y + 20)
        self.screen.key("Return")
        self.screen.key("Escape")
        self.screen.drag(x + 50, y + 60, x + 150, y + 90)
        expected = [
            "lbuttondown 10 20",
            "lbuttonup 10 20",
            "keydown 0x0D",
            "keydown 0x1B",
            "lbuttondown 50 60",
            "lbuttonup 150 90",
        ]
        wait_until(lambda: len(self.recorded_input()) >= start + len(expected), timeout=5,
                   what="the input being recorded")
        self.assertEqual(self.recorded_input()[start:], expected)


def ink_rows(shot: Image, rows: int):
    """The dark pixels of each text row of textwin.exe's window, as a set of (x, y) per row
    relative to the row, so that rows with the same glyphs compare equal."""
    left, top = TEXT_ORIGIN
    result = []
    for row in range(rows):
        area = shot.crop(left, top + 4 + row * ROW_HEIGHT, 580, ROW_HEIGHT - 4)
        result.append(
            frozenset(
                (px, py)
                for py in range(area.height)
                for px in range(area.width)
                if sum(area.pixel(px, py)) < 3 * 128
            )
        )
    return result


class NarrowChineseTextTest(unittest.TestCase):
    """Two different Chinese words of four characters each, drawn through the narrow functions.
    With the language's code page and a CJK font they show as different glyphs; where the code
    page cannot hold them, they come out as the same question marks (the control case, which
    shows that the check can fail)."""
    def test_gbk_and_big5_text_renders_as_distinct_glyphs(self):
        program = helper_program("textwin.exe")
        simplified = ("澜川银行Key符管理工具", ["澜川银行", "管理工具"])
        traditional = ("瀾川銀行Key符管理工具", ["瀾川銀行", "管理工具"])
        cases = [
            ("zh_CN.UTF-8", simplified, True),
            ("zh_TW.UTF-8", traditional, True),
            ("en_US.UTF-8", simplified, False),
        ]
        with VirtualScreen() as screen:
            for lang, (title, words), distinct in cases:
                with self.subTest(lang=lang), Prefix(lang, display=screen) as prefix:
                    window = prefix.start(program, [title, *words])
                    wid = screen.find_window("Key")
                    # The title went through the code page and back to X as Unicode.
                    codepage = ANSI_CODEPAGES[lang]
                    self.assertEqual(
                        screen.window_name(wid),
                        title.encode(codepage, errors="replace").decode(codepage),
                    )
                    _, first, second = wait_until(
                        lambda: (rows := ink_rows(screen.capture(), 3))[1] and rows[2] and rows,
                        timeout=10,
                        what="the text being drawn",
                    )
                    self.assertEqual(first != second, distinct)
                    window.kill()
                    window.wait()


if __name__ == "__main__":
    unittest.main()
