#include "core/side_work.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/setup_state.h"
#include "platform/os.h"

namespace side_work {
namespace {

struct Job {
    std::function<void()> work;
    bool redirectionOff;
};

// The threads not yet waited for; only the run thread touches the list.
std::vector<HANDLE> g_workers;

DWORD WINAPI RunJob(LPVOID argument) {
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    // A job done on the thread that handed it in finds the state as it was.
    if (job->redirectionOff && !RedirectionOff::IsOff()) {
        RedirectionOff redirectionOff;
        job->work();
    } else {
        job->work();
    }
    return 0;
}

}  // namespace

void Add(std::function<void()> work) {
    Job* job = new Job{std::move(work), RedirectionOff::IsOff()};
    HANDLE worker = os::StartWorker(&RunJob, job);
    if (worker) {
        g_workers.push_back(worker);
        return;
    }
    // No thread: the job is done here and now.
    RunJob(job);
}

void Finish() {
    for (HANDLE worker : g_workers)
        os::JoinWorker(worker);
    g_workers.clear();
}

bool Pending() {
    return !g_workers.empty();
}

}  // namespace side_work
