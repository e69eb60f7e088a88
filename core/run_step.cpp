/*
 * Logs a step's start and end around the object's lifetime, and reports each to os::NoteRunStep
 * with TRUE on construction and FALSE on destruction.
 */
#include "core/run_step.h"

#include "platform/os.h"
#include "platform/setup_log.h"

RunStep::RunStep(const char* name) : name_(name) {
    setup_log::Line("step %s: start", name_);
    os::NoteRunStep(name_, TRUE);
}

RunStep::~RunStep() {
    os::NoteRunStep(name_, FALSE);
    setup_log::Line("step %s: end", name_);
}
