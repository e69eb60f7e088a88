/*
 * Asks the user, one running program at a time, to close watched web browsers and the
 * certificate-enrollment process before a run goes on. A process list kept in a function-local
 * static is filled by SnapshotProcesses only when marked invalid. CheckRunningBrowsers marks it
 * invalid before its first search and after each answer, so each question follows a fresh list.
 * Each process's base name is compared case-insensitively, under the system code page's
 * double-byte rules, with the watch list's executables. The matching row's display name and
 * bracketed executable fill the message's "[1]" and "[2]".
 */
#include "remove/process_guard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "platform/rules/paths.h"
#include "platform/setup_log.h"

namespace {

// The guard's own process list: cleared before each search, so each question
// follows a fresh snapshot.
struct ProcessSnapshotCache {
    // While false, the next FindRunningProcess takes a new snapshot; count is the number of
    // entries that search reads.
    bool valid = false;
    int count = 0;
    PROCESSENTRY32 entries[kProcessListCapacity];
};

ProcessSnapshotCache& Cache() {
    static ProcessSnapshotCache cache;
    return cache;
}

// The last backslash that is a character of its own, not the trail byte of
// a double-byte character of the system's code page.
const char* MultibyteBaseName(const char* path) {
    const char* base = path;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        // A lead byte followed by another byte skips that trail byte, so a trail byte equal to
        // '\\' never moves base; "C:\a\b.exe" gives "b.exe".
        if (os::IsDBCSLeadByte(*p) && p[1]) {
            ++p;
            continue;
        }
        if (*p == '\\')
            base = reinterpret_cast<const char*>(p + 1);
    }
    return base;
}

bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

bool EqualIgnoringCase(const char* a, const char* b) {
    return rules::SameName(a, b, IsLeadByte);
}

// Finds the first running process, in snapshot order, whose base name equals
// one of the names; stores the name's index.
bool FindRunningProcess(const std::vector<const char*>& names, size_t* index) {
    if (names.empty())
        return false;
    ProcessSnapshotCache& cache = Cache();
    if (!cache.valid) {
        // Passed in as the capacity; the loop below reads the count the call leaves.
        cache.count = kProcessListCapacity;
        SnapshotProcesses(&cache.count, cache.entries);
        cache.valid = true;
    }
    // Processes form the outer loop, so snapshot order, not list order, decides which name wins
    // when several run.
    for (int i = 0; i < cache.count; ++i) {
        const char* base = MultibyteBaseName(cache.entries[i].szExeFile);
        for (size_t n = 0; n < names.size(); ++n) {
            if (EqualIgnoringCase(base, names[n])) {
                if (index)
                    *index = n;
                return true;
            }
        }
    }
    return false;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The next search starts after the inserted text, so a replacement containing the pattern is
    // not replaced again.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct WatchedProgram {
    const char* executable;
    Text displayName;
};

// Index n of the executables vector built from this table is row n, which CheckRunningBrowsers
// relies on.
const WatchedProgram kBrowserWatchList[] = {
    {"iexplore.exe", Text::BrowserNameIe},
    {"firefox.exe", Text::BrowserNameFirefox},
    {"chrome.exe", Text::BrowserNameChrome},
    {"Safari.exe", Text::BrowserNameSafari},
    {"opera.exe", Text::BrowserNameOpera},
    {"sogouexplorer.exe", Text::BrowserNameSogou},
    {"baidubrowser.exe", Text::BrowserNameBaidu},
    {"liebao.exe", Text::BrowserNameLieBao},
    {"TaoBrowser.exe", Text::BrowserNameTaoBao},
    {"360se.exe", Text::BrowserName360Se},
    {"360chrome.exe", Text::BrowserName360Chrome},
    {"Maxthon.exe", Text::BrowserNameMaxthon},
    {"QQBrowser.exe", Text::BrowserNameQQ},
    {"TTraveler.exe", Text::BrowserNameTTraveler},
    {"TheWorld.exe", Text::BrowserNameTheWorld},
    {"Avant.exe", Text::BrowserNameAvant},
    {"Ruiying.exe", Text::BrowserNameRuiying},
    {"CertEnrollCtrl.exe", Text::ProcNameCertEnrollCtrl},
};

}  // namespace

bool CheckRunningBrowsers(bool fullSilent) {
    if (fullSilent)
        return true;
    ProcessSnapshotCache& cache = Cache();
    cache.valid = false;
    std::vector<const char*> executables;
    for (const WatchedProgram& program : kBrowserWatchList) {
        executables.push_back(program.executable);
    }
    for (;;) {
        size_t row = 0;
        // No watched program running ends the loop with consent to go on.
        if (!FindRunningProcess(executables, &row))
            return true;
        const WatchedProgram& program = kBrowserWatchList[row];
        std::string tag = std::string("[") + program.executable + "]";
        const bool isProcess = EqualIgnoringCase(program.executable, "CertEnrollCtrl.exe");
        std::string text = Msg(isProcess ? Text::MsgProcessRunning : Text::MsgBrowserRunning);
        ReplaceAll(text, "[1]", Msg(program.displayName));
        ReplaceAll(text, "[2]", tag);
        setup_log::Line("running program found: %s", program.executable);
        int answer =
            os::ShowMessage(nullptr, text.c_str(), Msg(Text::Title), MB_YESNO | MB_ICONINFORMATION);
        // Any answer but Yes, including a closed box, stops the run.
        if (answer != IDYES) {
            cache.valid = false;
            return false;
        }
        // Only QQBrowser is ended here; other programs are left for the user to close before the
        // next check.
        if (EqualIgnoringCase(program.executable, "QQBrowser.exe")) {
            KillProcessesByName("QQBrowser.exe");
        }
        // After half a second the list is taken again and the first still-running program is asked
        // about.
        cache.valid = false;
        os::Sleep(500);
    }
}
