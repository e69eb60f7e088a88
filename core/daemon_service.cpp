/*
 * Stops and starts again one fixed service through the Windows service control manager, logging
 * each outcome. StopDaemonService uses the caller's manager handle or opens its own;
 * RestartDaemonService always opens its own. When the service cannot be opened, neither logs
 * anything.
 */
#include "core/daemon_service.h"

#include "platform/setup_log.h"
#include "platform/scoped.h"

namespace {

const char kDaemonService[] = "GdcaTLKDaemon";

}  // namespace

bool StopDaemonService(SC_HANDLE serviceManager, bool* stoppedHere) {
    if (stoppedHere)
        *stoppedHere = false;
    // The caller's manager stays the caller's; one opened here closes here.
    os::ServiceHandle ownManager;
    SC_HANDLE manager = serviceManager;
    // A manager opened here is held by ownManager and closed when the function returns.
    if (!manager) {
        ownManager.Reset(os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!ownManager)
            return false;
        manager = ownManager.Get();
    }
    bool stopped = false;
    // The kit that brings the service may not be installed.
    const setup_log::Expected notInstalled{ERROR_SERVICE_DOES_NOT_EXIST};
    const os::ServiceHandle service(
        os::OpenServiceA(manager, kDaemonService, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (service) {
        SERVICE_STATUS status = {};
        // stoppedHere turns true only when the stop request was accepted, so a service that was
        // already stopped leaves it false.
        if (os::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) && stoppedHere)
            *stoppedHere = true;
        os::Sleep(150);
        status = SERVICE_STATUS{};
        // After the fixed 150 ms pause, STOP_PENDING also counts as stopped, so a service still
        // shutting down is reported stopped.
        stopped = os::QueryServiceStatus(service.Get(), &status) &&
                  (status.dwCurrentState == SERVICE_STOPPED ||
                   status.dwCurrentState == SERVICE_STOP_PENDING);
        setup_log::Line("service %s %s", kDaemonService, stopped ? "stopped" : "did not stop");
    }
    return stopped;
}

void RestartDaemonService() {
    const os::ServiceHandle manager(os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return;
    const os::ServiceHandle service(os::OpenServiceA(manager.Get(), kDaemonService, SERVICE_START));
    if (service) {
        // The result is only logged; the caller gets nothing back.
        const bool started = os::StartServiceA(service.Get(), 0, nullptr) != FALSE;
        setup_log::Line("service %s %s", kDaemonService,
                        started ? "started again" : "could not be started again");
    }
}
