// Restoring what a check found different, and nothing else: files through
// the installation's own copy (from the staged payload, the uninstaller
// from the running program's own file), values as the list gives them, a
// COM server's registration by registering it again, shortcuts made anew.
#pragma once

#include <string>
#include <vector>

#include "install/check.h"
#include "product/item_list.h"

namespace repair {

// Restores the items of the findings; a file in use waits for the restart.
// Answers a line for each item it restored.
std::vector<std::string> Restore(const product::ItemList& list,
                                 const std::vector<check::Finding>& findings,
                                 const std::string& workFolder);

// Whether restoring the findings needs the payload staged.
bool NeedsPayload(const product::ItemList& list, const std::vector<check::Finding>& findings);

}  // namespace repair
