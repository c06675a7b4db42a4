#include "ServerProcess.h"

#include <csignal>
#include <sys/prctl.h>

void ServerProcess::setupChildProcess()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}
