"""The real i686 product on 32-bit Windows: a 32-bit prefix (WINEARCH=win32) in the emulated
machine. One boot: the full-silent round trip in English; everything lands where 32-bit Windows
keeps it (system32, "Program Files", the registry's only view)."""

import unittest

from roundtrip import RoundTripChecks
from vm_boot import Boot

BOOT = Boot("win32", [("round_trip", "roundtrip-en", "32", "en_US.UTF-8")], timeout=900)


class EnglishRoundTripTest(RoundTripChecks, unittest.TestCase):
    SCENARIO = "roundtrip-en"
    BITS = 32
    results = staticmethod(BOOT.results)


if __name__ == "__main__":
    unittest.main()
