// global_atom.exe: adds a global atom, which outlives this program (until it is deleted, or the
// prefix's server ends), as a program that ended before it could take it away would leave it.
//
//   global_atom.exe NAME
//
// Prints "atom=<number>"; exit 0 when it was added, 1 otherwise.
#include "helper_common.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return e2e::Usage("global_atom.exe NAME");
    }
    const ATOM atom = GlobalAddAtomW(argv[1]);
    printf("atom=%u\n", static_cast<unsigned>(atom));
    return atom != 0 ? 0 : 1;
}
