// Putting the items of the list in place, and taking leftovers away: the
// one way the installation and the repair place a file, write a value and
// save a shortcut, and the installation and the removal take away what
// other editions left.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "product/item_list.h"

// Places the file from the staged payload in `workFolder` (the uninstaller
// from the running program's own file) through the copy beside its target
// and the move onto it; in the file system the calling thread sees (the
// caller switches redirection off for the 64-bit view). Answers whether the
// target holds the new bytes now or will after the restart.
bool PlaceFile(const product::FileItem& file, const std::string& workFolder);
// PlaceFile, a file that cannot be placed noted as the run's failure.
bool PlaceReported(const product::FileItem& file, const std::string& workFolder);

// Writes the values, each key opened once for its run of values, the data
// of a computed value worked out now from the list's files; a value that
// cannot be written is noted as the run's failure. `existingKey`: the keys
// must be there already (the machine's log-on list).
void WriteValues(const product::ItemList& list, const std::vector<product::ValueItem>& values,
                 bool existingKey = false);

// Makes a shell link with the target, working folder and icon of the item,
// shown normally, and the folders it lies in. Answers whether it was saved;
// one that could not be made (no COM, no folder, a save that failed) is
// noted as the run's failure.
bool SaveShortcut(const product::ShortcutItem& link);

// Kilobytes of the product's files in the system directories and the
// program folder, as they lie there now.
DWORD PlacedKilobytes(const product::ItemList& list);

// Takes a leftover away where it is there; what is in use goes at the
// restart.
void TakeAway(const product::LeftoverItem& leftover);
