/*
 * Decides whether an existing output file may be written: a file on a share passes unchecked, and
 * any other file passes only when its owner is known and trusted; a rejection logs the owner.
 */
#include "app/output_owner.h"

#include "core/program_place.h"
#include "core/security.h"
#include "platform/setup_log.h"

bool OutputOwnerTrusted(HANDLE file, const std::string& path) {
    // A UNC path counts as a share, and so does a drive path whose first three characters, such as
    // "Z:\", name a remote drive.
    const bool share =
        path.rfind("\\\\", 0) == 0 ||
        (IsDrivePath(path) && os::GetDriveTypeA(path.substr(0, 3).c_str()) == DRIVE_REMOTE);
    if (share)
        return true;
    bool known = false;
    const security::Sid owner = security::OwnerOf(file, &known);
    if (known && security::IsTrustedOwner(owner))
        return true;
    setup_log::Line("%s belongs to %s, not to this run's account, the Administrators or SYSTEM",
                    path.c_str(), known ? security::SidText(owner).c_str() : "an unknown owner");
    return false;
}
