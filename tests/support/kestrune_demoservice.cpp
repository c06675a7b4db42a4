// The demo update service: makes the demo game version, serves it on loopback (nginx as the
// mirror, dnsmasq answering the mirror records) and checks a game folder against it.
//
//   kestrune_demoservice generate <demo folder> [--files N] [--megabytes M]
//       <demo>/service/files  the new version's game files
//       <demo>/service/www    the mirror: intro.html and v1/ (patch.dat and the packs)
//       <demo>/service/old-game  a player's game folder before the update
//   kestrune_demoservice serve <demo folder> --dns-address A --hosts "h1;h2;h3;h4"
//                        [--rate BYTES_PER_SECOND] [--access-log FILE]
//       writes www/option.xml for the chosen port, prints "ready <mirror URL>" and serves
//       until SIGINT or SIGTERM; then copies nginx's access log to FILE
//   kestrune_demoservice check <demo folder> <game folder> [--language EN]
//       compares the game folder with v1/patch.dat; exit status 0 when everything matches
#include "DemoVersion.h"
#include "DnsmasqServer.h"
#include "GameFolderCheck.h"
#include "NginxServer.h"
#include "VersionBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <csignal>

namespace {

const char versionName[] = "Kestrune Demo";
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString optionValue(const QStringList& arguments, const QString& name, const QString& fallback = QString())
{
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray introPage()
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kestrune demo</title>\n"
           "<style>body{margin:0;background:#1d2331;color:#e8e2cf;font:15px sans-serif}"
           "div{padding:28px}h1{color:#f0c060;font-size:24px}</style>\n"
           "<script>function change_serv(n){document.getElementById('lang').textContent ="
           " n == 7 ? '\\u0420\\u0443\\u0441\\u0441\\u043a\\u0438\\u0439' : 'English';}</script>\n"
           "</head><body><div><h1>Welcome to the Kestrune demo realm</h1>"
           "<p>This page comes from the demo update mirror on this machine.</p>"
           "<p>Language: <span id=\"lang\">English</span></p></div></body></html>\n";
}

int generate(const QString& demo, const QStringList& arguments)
{
    const int fileCount = optionValue(arguments, QStringLiteral("--files"), QStringLiteral("300")).toInt();
    const int megabytes
        = optionValue(arguments, QStringLiteral("--megabytes"), QStringLiteral("300")).toInt();
    const QString service = demo + QStringLiteral("/service");
    QDir(service).removeRecursively();
    const DemoVersion version(fileCount, megabytes);
    if (!version.writeNewFiles(service + QStringLiteral("/files"))
        || !version.writeOldGame(service + QStringLiteral("/old-game"))) {
        err() << "cannot write the demo files: " << version.errorString() << Qt::endl;
        return 1;
    }
    VersionBuilder builder(service + QStringLiteral("/files"));
    for (const QString& path : DemoVersion::fullCheckPaths())
        builder.setFullCheck(path);
    builder.addDelete(DemoVersion::deletedPath());
    if (!builder.build(service + QStringLiteral("/www/v1"))) {
        err() << "cannot build the version: " << builder.errorString() << Qt::endl;
        return 1;
    }
    if (!writeBytes(service + QStringLiteral("/www/intro.html"), introPage())) {
        err() << "cannot write the intro page" << Qt::endl;
        return 1;
    }
    out() << "generated " << builder.entries().size() << " patch-list entries in " << service << Qt::endl;
    return 0;
}

int serve(const QString& demo, const QStringList& arguments)
{
    const QString dnsAddress = optionValue(arguments, QStringLiteral("--dns-address"));
    const QStringList hosts
        = optionValue(arguments, QStringLiteral("--hosts")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QString accessLogCopy = optionValue(arguments, QStringLiteral("--access-log"));
    if (dnsAddress.isEmpty() || hosts.isEmpty()) {
        err() << "serve needs --dns-address and --hosts" << Qt::endl;
        return 2;
    }
    const QString www = demo + QStringLiteral("/service/www");
    if (!QFile::exists(www + QStringLiteral("/v1/patch.dat"))) {
        err() << "no demo version in " << www << ": run generate first" << Qt::endl;
        return 1;
    }

    NginxServer nginx;
    nginx.setRateLimit(optionValue(arguments, QStringLiteral("--rate"), QStringLiteral("0")).toLongLong());
    if (!nginx.start(www)) {
        err() << "nginx did not start: " << nginx.errorText() << Qt::endl;
        return 1;
    }
    const QString mirror = nginx.baseUrl();
    const QByteArray optionList = VersionBuilder::optionList({ { QString::fromLatin1(versionName),
        mirror + QStringLiteral("/v1/"), mirror + QStringLiteral("/intro.html") } });
    if (!writeBytes(www + QStringLiteral("/option.xml"), optionList)) {
        err() << "cannot write option.xml" << Qt::endl;
        return 1;
    }
    DnsmasqServer dns;
    for (const QString& host : hosts)
        dns.addMirrorRecord(host, { mirror });
    if (!dns.start(dnsAddress)) {
        err() << "dnsmasq did not start on " << dnsAddress << ": " << dns.errorText() << Qt::endl;
        return 1;
    }
    out() << "ready " << mirror << " dns " << dns.address() << Qt::endl;

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (stopRequested || !nginx.isRunning() || !dns.isRunning())
            QCoreApplication::quit();
    });
    poll.start(100);
    QCoreApplication::exec();

    if (!accessLogCopy.isEmpty()) {
        QFile log(accessLogCopy);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream logOut(&log);
            for (const NginxLogEntry& entry : nginx.accessLog())
                logOut << entry.method << ' ' << entry.uri << " \"" << entry.range << "\" " << entry.status
                       << ' ' << entry.bytesSent << '\n';
        }
    }
    return stopRequested ? 0 : 1;
}

int check(const QString& demo, const QString& game, const QStringList& arguments)
{
    QFile patchList(demo + QStringLiteral("/service/www/v1/patch.dat"));
    if (!patchList.open(QIODevice::ReadOnly)) {
        err() << "no patch list: " << patchList.errorString() << Qt::endl;
        return 2;
    }
    const QList<PatchEntry> entries = GameFolderCheck::parsePatchList(patchList.readAll());
    GameFolderCheck folderCheck(
        game, optionValue(arguments, QStringLiteral("--language"), QStringLiteral("EN")));
    const int matched = folderCheck.run(entries);
    for (const QString& problem : folderCheck.problems())
        out() << "  mismatch: " << problem << Qt::endl;
    out() << matched << " game files match their listed sums, " << folderCheck.problems().size() << " do not"
          << Qt::endl;
    return folderCheck.problems().isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString command = arguments.value(1);
    const QString demo = QDir(arguments.value(2)).absolutePath();
    if (command == QLatin1String("generate") && arguments.size() >= 3)
        return generate(demo, arguments);
    if (command == QLatin1String("serve") && arguments.size() >= 3)
        return serve(demo, arguments);
    if (command == QLatin1String("check") && arguments.size() >= 4)
        return check(demo, QDir(arguments.at(3)).absolutePath(), arguments);
    err() << "usage: kestrune_demoservice generate|serve|check <demo folder> ... (see the source's head)"
          << Qt::endl;
    return 2;
}
