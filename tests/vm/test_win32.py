"""The real i686 product on 32-bit Windows: a 32-bit prefix (WINEARCH=win32) in the emulated
machine. One boot: the full-silent round trip in English, where everything lands where 32-bit
Windows keeps it (system32, "Program Files", the registry's only view), and a removal while a
32-bit program holds a product library, with the restart after it."""

import unittest

from roundtrip import HeldLibraryRestartChecks, HeldReinstallChecks, RoundTripChecks
from vm_boot import Boot

# The boot's limit catches a guest that hangs: about 4.5 minutes on two free cores, 11 with
# other work beside it (load 5), so the limit leaves room for a busier machine.
BOOT = Boot("win32", [
    ("round_trip", "roundtrip-en", "32", "en_US.UTF-8"),
    ("held_restart", "held-restart", "32", "en_US.UTF-8"),
    ("held_reinstall", "held-reinstall", "32", "en_US.UTF-8"),
], timeout=1500)


class EnglishRoundTripTest(RoundTripChecks, unittest.TestCase):
    SCENARIO = "roundtrip-en"
    BITS = 32
    results = staticmethod(BOOT.results)


class HeldLibraryRestartTest(HeldLibraryRestartChecks, unittest.TestCase):
    BITS = 32
    results = staticmethod(BOOT.results)


class HeldReinstallTest(HeldReinstallChecks, unittest.TestCase):
    BITS = 32
    results = staticmethod(BOOT.results)


if __name__ == "__main__":
    unittest.main()
