#include "core/daemon_service.h"

#include "platform/setup_log.h"

namespace {

const char kDaemonService[] = "GdcaTLKDaemon";

}  // namespace

bool StopDaemonService(SC_HANDLE serviceManager, bool* stoppedHere) {
    if (stoppedHere)
        *stoppedHere = false;
    SC_HANDLE manager = serviceManager;
    if (!manager) {
        manager = os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager)
            return false;
    }
    bool stopped = false;
    SC_HANDLE service =
        os::OpenServiceA(manager, kDaemonService, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (service) {
        SERVICE_STATUS status = {};
        if (os::ControlService(service, SERVICE_CONTROL_STOP, &status) && stoppedHere)
            *stoppedHere = true;
        os::Sleep(150);
        status = SERVICE_STATUS{};
        stopped = os::QueryServiceStatus(service, &status) &&
                  (status.dwCurrentState == SERVICE_STOPPED ||
                   status.dwCurrentState == SERVICE_STOP_PENDING);
        setup_log::Line("service %s %s", kDaemonService, stopped ? "stopped" : "did not stop");
        os::CloseServiceHandle(service);
    }
    if (!serviceManager)
        os::CloseServiceHandle(manager);
    return stopped;
}

void RestartDaemonService() {
    SC_HANDLE manager = os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    SC_HANDLE service = os::OpenServiceA(manager, kDaemonService, SERVICE_START);
    if (service) {
        const bool started = os::StartServiceA(service, 0, nullptr) != FALSE;
        setup_log::Line("service %s %s", kDaemonService,
                        started ? "started again" : "could not be started again");
        os::CloseServiceHandle(service);
    }
    os::CloseServiceHandle(manager);
}
