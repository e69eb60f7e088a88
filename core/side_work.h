#pragma once

#include <functional>

// Work of an installation that no later step reads or waits for (starting a
// program that runs on its own, making the shortcuts) is handed to a thread
// of its own, so that the run goes on with its next steps meanwhile. A job
// starts at once, with the file-system redirection state of the thread that
// handed it in; work that must keep an order is one job. Where no thread can
// be made, the job is done at once on the calling thread. Only the run
// thread hands in jobs and waits for them.
namespace side_work {

void Add(std::function<void()> job);

// Returns when every job handed in so far has ended.
void Finish();

// Whether jobs were handed in that Finish has not waited for.
bool Pending();

}  // namespace side_work
