#include "DetachableProcess.h"

DetachableProcess::DetachableProcess(QObject* parent)
    : QProcess(parent)
{
    // The child shares the launcher's output channels instead of pipes that close with this
    // object: a program that writes to a closed pipe is ended by SIGPIPE here.
    setProcessChannelMode(QProcess::ForwardedChannels);
}
