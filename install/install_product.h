// The installation step: the list of this installation, built from the
// run's facts and the machine's places, placed part by part. Its first
// part, the libraries of the Windows system directories, the COM servers
// with their registration and the Firefox preference files, is here; the
// program folder's parts are in program_folder.
#pragma once

#include <string>

#include "core/setup_state.h"
#include "product/item_list.h"

// The fixed sequence of installation sub-steps; none looks at another's
// result: stop the product's programs, system files, program folder,
// product key, uninstall entry, tools, browser plug-in, providers.
void InstallProduct(const SetupState& facts);

// Copies the 32-bit libraries and COM servers into the system directory
// (each COM server registered before the next is copied), places each
// Firefox's preference file, and on 64-bit Windows copies and registers the
// 64-bit sets with redirection off, turning it back afterwards. The staged
// payload lies in `workFolder`.
void InstallSystemFiles(const product::ItemList& list, const std::string& workFolder);

// Writes the plug-in key (description, path, product name, vendor, the
// plug-in file's version) and its MIME type sub-key in the 32-bit view.
void RegisterBrowserPlugin(const product::ItemList& list);

// Writes the three provider keys (image path, implementation path,
// signature, provider type) in the 32-bit view, then on 64-bit Windows with
// the 64-bit libraries in the 64-bit view. Existing keys are reused; their
// other values stay.
void RegisterProviders(const product::ItemList& list);
