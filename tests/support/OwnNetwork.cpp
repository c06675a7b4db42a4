#include "OwnNetwork.h"

#include <QProcess>
#include <QtGlobal>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq loopback {};
    qstrncpy(loopback.ifr_name, "lo", IFNAMSIZ);
    bool up = ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
    close(fd);
    return up;
}

bool addLocalAddress(const QHostAddress& address)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"),
        { QStringLiteral("addr"), QStringLiteral("add"), address.toString() + QStringLiteral("/32"),
            QStringLiteral("dev"), QStringLiteral("lo") });
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}
