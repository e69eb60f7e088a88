/*
 * Decides whether the installation can be checked at all, compares the machine with the item list
 * this setup describes, optionally restores the differing items and checks again, then turns the
 * outcome into an exit code, a reason and a report file. CheckInstallation drives the run and
 * fills one Report as it goes. Check logs and returns the differences, Repair stages the payload
 * only when it is needed and then restores, and WriteReport picks JSON or plain text by the report
 * path. The Report's code and reason are copied from the ending just before writing, so the file
 * and the returned ending always agree.
 */
#include "app/verify_run.h"

#include <vector>

#include "app/output_owner.h"
#include "core/run_outcome.h"
#include "core/run_request.h"
#include "core/run_step.h"
#include "core/setup_state.h"
#include "install/check.h"
#include "install/places.h"
#include "install/repair.h"
#include "install/staging.h"
#include "platform/report_text.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/names.h"
#include "remove/older_editions.h"

namespace {

using check::Finding;

// The outcome the report names; OtherEdition covers both a higher version and the manager edition,
// and in that case nothing is checked.
enum class Result { Whole, Drifted, NotInstalled, OtherEdition };

const char* ResultName(Result result) {
    switch (result) {
        case Result::Whole:
            return "whole";
        case Result::Drifted:
            return "drifted";
        case Result::NotInstalled:
            return "not installed";
        // Only OtherEdition reaches here, so its text names both cases that lead to it.
        default:
            return "another edition or a higher version is installed";
    }
}

// The product counts as installed while its version or its uninstall entry
// is there (a run that stopped half way left one of them).
bool ProductInstalled() {
    // A missing key or value is an answer here rather than an error, so these two codes are listed
    // as expected for this scope.
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, product::kProductKeyPath, os::View::k32, KEY_QUERY_VALUE) ==
            ERROR_SUCCESS &&
        os::RegQueryValueExA(key.Get(), product::kVersionValue, nullptr, nullptr, nullptr,
                             nullptr) == ERROR_SUCCESS) {
        return true;
    }
    // Reached when the version key cannot be opened or has no version value; the uninstall entry
    // alone then decides.
    os::RegKey entry;
    return entry.Open(HKEY_LOCAL_MACHINE, product::kUninstallKeyPath, os::View::k32,
                      KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

// One finding as a single line: the problem text, then the item with its view in brackets, then
// expected and found; the bracketed view is left out when it is empty.
std::string FindingLine(const Finding& finding) {
    return std::string(check::ProblemText(finding.problem)) + ": " + finding.item +
           (finding.view.empty() ? "" : " [" + finding.view + "]") +
           "; expected: " + finding.expected + "; found: " + finding.found;
}

std::string ReportFilePath(const std::string& named) {
    if (!named.empty())
        return named;
    const std::string& log = setup_log::Path();
    const size_t cut = log.rfind('\\');
    return (cut == std::string::npos ? std::string() : log.substr(0, cut + 1)) +
           "DUDiReza_Verify.txt";
}

// Everything the report shows. before and repaired stay empty unless a repair ran on findings.
// findings holds the last check, which after a stopped repair is still the first one.
struct Report {
    std::string heading;
    bool repair = false;
    Result result = Result::Whole;
    int code = 0;
    std::string reason;
    std::vector<Finding> before;  // a repair's first check
    std::vector<std::string> repaired;
    std::vector<Finding> findings;  // the (last) check
};

// A JSON array of findings. An empty list gives [], otherwise there is one object per line
// indented four spaces, and the closing bracket is indented two to match the enclosing object.
std::string JsonFindings(const std::vector<Finding>& findings) {
    using report_text::JsonText;
    std::string out = "[";
    for (size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        // Any kind that is neither File nor Value is written as shortcut.
        const char* kind = f.kind == check::ItemKind::File    ? "file"
                           : f.kind == check::ItemKind::Value ? "registry value"
                                                              : "shortcut";
        out += std::string(i ? ",\n" : "\n") + "    {\"kind\": \"" + kind +
               "\", \"item\": " + JsonText(f.item) + ", \"view\": " + JsonText(f.view) +
               ", \"problem\": " + JsonText(check::ProblemText(f.problem)) +
               ", \"expected\": " + JsonText(f.expected) + ", \"found\": " + JsonText(f.found) +
               "}";
    }
    return out + (findings.empty() ? "]" : "\n  ]");
}

// Builds the JSON report by hand in a fixed key order. drifted and repaired appear only for a
// repair, and exitCode is a bare number while every other value is a string.
std::string Json(const Report& report, const SetupState& facts) {
    using report_text::JsonText;
    std::string out = "{\n  \"report\": " + JsonText(report.heading) + ",\n";
    out += std::string("  \"product\": \"DUDiReza\",\n  \"version\": \"") +
           product::kDisplayVersion + "\",\n";
    out +=
        std::string("  \"windows\": \"") + (facts.is64BitWindows ? "64-bit" : "32-bit") + "\",\n";
    out += std::string("  \"check\": \"") + (report.repair ? "repair" : "verify") + "\",\n";
    out += std::string("  \"result\": \"") + ResultName(report.result) + "\",\n";
    out += "  \"exitCode\": " + std::to_string(report.code) + ",\n";
    out += "  \"reason\": " + JsonText(report.reason) + ",\n";
    if (report.repair) {
        out += "  \"drifted\": " + JsonFindings(report.before) + ",\n";
        out += "  \"repaired\": [";
        for (size_t i = 0; i < report.repaired.size(); ++i)
            out += std::string(i ? ", " : "") + JsonText(report.repaired[i]);
        out += "],\n";
    }
    out += "  \"findings\": " + JsonFindings(report.findings) + "\n}\n";
    return out;
}

// The plain-text report, a shorter form of the JSON one without the product and Windows facts:
// each list is preceded by its count and each entry is indented two spaces.
std::string Text(const Report& report) {
    using report_text::Utf8;
    std::string out = Utf8(report.heading) + "\n";
    out += std::string("result: ") + ResultName(report.result) + "\n";
    out += "exit code: " + std::to_string(report.code) + " (" + Utf8(report.reason) + ")\n";
    if (report.repair) {
        out += "drifted before the repair: " + std::to_string(report.before.size()) + "\n";
        for (const Finding& finding : report.before)
            out += "  " + Utf8(FindingLine(finding)) + "\n";
        out += "repaired: " + std::to_string(report.repaired.size()) + "\n";
        for (const std::string& item : report.repaired)
            out += "  " + Utf8(item) + "\n";
    }
    out += "findings: " + std::to_string(report.findings.size()) + "\n";
    for (const Finding& finding : report.findings)
        out += "  " + Utf8(FindingLine(finding)) + "\n";
    return out;
}

// A failed write is only logged; the ending the caller returns does not change.
void WriteReport(const Report& report, const SetupState& facts, const std::string& named) {
    const std::string path = ReportFilePath(named);
    const std::string contents = NamesJsonFile(path) ? Json(report, facts) : Text(report);
    if (setup_log::SinkReplace(path, contents, OutputOwnerTrusted))
        setup_log::Line("report written to %s", path.c_str());
    else
        setup_log::Line("the report could not be written to %s", path.c_str());
}

// Compares once and logs each difference. The logged count is the sum of files, values and
// shortcuts, so 10 files, 4 values, 2 shortcuts and one difference log "16 item(s) checked, 1
// differ".
std::vector<Finding> Check(const product::ItemList& list, const SetupState& facts) {
    RunStep step("VerifyInstallation");
    std::vector<Finding> findings = check::Compare(list, facts);
    for (const Finding& finding : findings)
        setup_log::Line("drift: %s", FindingLine(finding).c_str());
    setup_log::Line(
        "%u item(s) checked, %u differ",
        static_cast<unsigned>(list.files.size() + list.values.size() + list.shortcuts.size()),
        static_cast<unsigned>(findings.size()));
    return findings;
}

// Restores the findings; answers the lines of what was restored, or sets
// `stopped` when the payload could not be staged (nothing then changes).
std::vector<std::string> Repair(const product::ItemList& list, const std::vector<Finding>& findings,
                                bool* stopped) {
    RunStep step("RepairInstallation");
    *stopped = false;
    // Staging is attempted only when NeedsPayload says the findings need it. On failure nothing is
    // restored, and the work folder is removed before returning.
    if (repair::NeedsPayload(list, findings) && !StageWorkFolder()) {
        run_outcome::NoteRunStopped("the payload could not be staged: " + StagingFailure());
        RemoveWorkFolder();
        *stopped = true;
        return {};
    }
    std::vector<std::string> repaired = repair::Restore(list, findings, WorkFolder());
    // The work folder goes whether or not every item was restored.
    RemoveWorkFolder();
    for (const std::string& item : repaired)
        setup_log::Line("repaired: %s", item.c_str());
    return repaired;
}

}  // namespace

// The refusal test comes first, so a machine with a higher version or the manager edition is
// neither checked nor repaired, even when this product's entries are also present.
CheckEnding CheckInstallation(const SetupState& facts, bool repair, const std::string& reportPath,
                              const std::string& heading) {
    Report report;
    report.heading = heading;
    report.repair = repair;
    // Starts as success with no record. Later steps set a code only while it is still success, so
    // the first failure code set wins.
    CheckEnding ending{kExitSuccess, "", false};
    if (IsHigherVersionInstalled() || ManagerEditionInstalled()) {
        report.result = Result::OtherEdition;
        // Assigning two members leaves record at its default of false.
        ending = {kExitRefused,
                  "a higher version or the manager edition is installed: "
                  "this setup neither checks nor changes it"};
    } else if (!ProductInstalled()) {
        report.result = Result::NotInstalled;
        ending = {kExitNotInstalled, "the product is not installed"};
    } else {
        // A repair stopped before its end (a power cut, a deployment tool
        // that ended it) left its work folder: this repair takes it away,
        // whatever it finds to repair.
        if (repair)
            RemoveLeftWorkFolders();
        // The recheck after a repair builds a fresh list from newly read places rather than
        // reusing this one.
        const product::ItemList list = product::Describe(facts, ReadPlaces(facts));
        report.findings = Check(list, facts);
        if (repair && !report.findings.empty()) {
            report.before = report.findings;
            bool stopped = false;
            report.repaired = Repair(list, report.before, &stopped);
            // After a stopped repair nothing changed, so the first check's findings stand and the
            // result below is Drifted.
            if (!stopped)
                report.findings = Check(product::Describe(facts, ReadPlaces(facts)), facts);
            // Every repair that reached an installed product is recorded, whether it stopped or
            // not, and with findings or without (see the branch below).
            ending.record = true;
            if (stopped) {
                ending.code = kExitRunFailures;
                ending.reason = run_outcome::StoppedReason();
            }
        } else if (repair) {
            ending.record = true;
        }
        report.result = report.findings.empty() ? Result::Whole : Result::Drifted;
        if (ending.code == kExitSuccess) {
            // A file in use is restored at the restart: until then it still
            // differs, and the restart finishes the repair.
            if (repair && run_outcome::RestartPending()) {
                ending.code = kExitRestartRequired;
                ending.reason = "repaired " + std::to_string(report.repaired.size()) +
                                " item(s); a restart finishes the repair";
            } else if (report.findings.empty()) {
                // The reason gives the repaired count only when the repair had something to do; a
                // verify, or a repair with nothing to do, just says whole.
                ending.reason = repair && !report.before.empty()
                                    ? "repaired " + std::to_string(report.repaired.size()) +
                                          " item(s): the installation is whole"
                                    : "the installation is whole";
            } else {
                // For example, a repair of 3 items that leaves 1 differing gives "1 item(s) differ
                // from this setup's installation after the repair of 3".
                ending.code = kExitDrifted;
                ending.reason =
                    std::to_string(report.findings.size()) +
                    " item(s) differ from this setup's installation" +
                    (repair ? " after the repair of " + std::to_string(report.repaired.size())
                            : "");
            }
        }
    }
    // Appended to any reason, including a stopped or restart one; repaired items a and b add "
    // (repaired: a; b)".
    if (!report.repaired.empty()) {
        std::string items;
        for (const std::string& item : report.repaired)
            items += (items.empty() ? "" : "; ") + item;
        ending.reason += " (repaired: " + items + ")";
    }
    report.code = ending.code;
    report.reason = ending.reason;
    setup_log::Line("%s: %s", repair ? "repair" : "verification", ResultName(report.result));
    WriteReport(report, facts, reportPath);
    return ending;
}
