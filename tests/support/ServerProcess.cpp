#include "ServerProcess.h"

#include <csignal>
#include <sys/prctl.h>

namespace {

const int stopTimeoutMs = 5000;

} // namespace

void ServerProcess::stop()
{
    if (state() == QProcess::NotRunning)
        return;
    terminate();
    if (!waitForFinished(stopTimeoutMs)) {
        kill();
        waitForFinished(stopTimeoutMs);
    }
}

void ServerProcess::setupChildProcess()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}
