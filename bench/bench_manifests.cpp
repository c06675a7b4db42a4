// The update manifests against a huge or hostile service, fetched through the Updater from a
// loopback test server, each with its time and peak memory: the refusals of an endless option
// list, an option list nested 100,000 levels deep, a UTF-16 document with an entity referenced
// 3,000 times and an endless patch list; a real patch list of 1,000,000 lines (about 50 MB)
// next to reading, downloading and parsing the same bytes. Option lists of growing size (many
// versions, and versions nested to the depth bound) show the per-version cost, which must not
// grow with the list.

#include "BenchTools.h"
#include "Mirrors.h"
#include "PatchListParser.h"
#include "ProcessStatus.h"
#include "TestHttpServer.h"
#include "Updater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

QByteArray patchList(int lines)
{
    QByteArray list;
    list.reserve(qsizetype(lines) * 64);
    for (int i = 0; i < lines; ++i) {
        list += "[s]\t" + QByteArray::number(i * 2654435761u, 16) + "\tsystem\\data\\folder"
            + QByteArray::number(i % 97) + "\\file" + QByteArray::number(i) + ".dat\r\n";
    }
    return list;
}

QByteArray version(int i)
{
    const QByteArray n = QByteArray::number(i);
    return "<options name=\"v" + n + "\"><option name=\"INTRO_ROOT_PATH\">http://i/" + n
        + "</option><option name=\"PATCH_ROOT_PATH\">http://p/" + n + "</option>";
}

QByteArray manyVersions(int count)
{
    QByteArray doc = "<updater>";
    for (int i = 0; i < count; ++i)
        doc += version(i) + "</options>";
    return doc + "</updater>";
}

/// `count` versions, each a chain of versions nested 30 deep inside the one before.
QByteArray nestedVersions(int count)
{
    QByteArray doc = "<updater>";
    for (int i = 0; i < count; ++i) {
        for (int level = 0; level < 30; ++level)
            doc += version(i * 30 + level);
        doc += QByteArray("</options>").repeated(30);
    }
    return doc + "</updater>";
}

QByteArray utf16EntityDocument()
{
    const QString text
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE updater [ <!ENTITY big \"")
        + QString(200 * 1024, QLatin1Char('x')) + QStringLiteral("\"> ]>\n<updater>")
        + QString::fromLatin1(version(0).replace("http://i/0", QByteArray("&big;").repeated(3000)))
        + QStringLiteral("</options></updater>");
    QByteArray bytes("\xff\xfe");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

struct Result
{
    double ms = 0;
    QString outcome;
};

Result fetchPatchList(Updater& updater, const QString& url)
{
    Result result;
    QEventLoop loop;
    QObject::connect(&updater, &Updater::patchInfoParsed, &loop, [&](QList<PatchEntry>& patches) {
        result.outcome = QString::number(patches.size()) + QStringLiteral(" entries");
        loop.quit();
    });
    QObject::connect(&updater, &Updater::errorOccurred, &loop, [&](const QString& error) {
        result.outcome = error;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, [&] {
        result.outcome = QStringLiteral("no answer in 120 s");
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    updater.downloadPatchInfo(url);
    loop.exec();
    result.ms = timer.nsecsElapsed() / 1e6;
    updater.disconnect(&loop);
    return result;
}

Result fetchOptions(Updater& updater, const QString& mirror)
{
    Result result;
    QStringList errors;
    const auto connection = QObject::connect(
        &updater, &Updater::errorOccurred, [&errors](const QString& error) { errors << error; });
    mirrorList = QStringList { mirror };
    QElapsedTimer timer;
    timer.start();
    const int code = updater.downloadOptions();
    result.ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    result.outcome
        = code == 0 ? QString::number(updater.options.size()) + QStringLiteral(" versions") : errors.value(0);
    return result;
}

/// Prints one case; an outcome other than `expected` is a failure.
void print(const char* name, qint64 bytes, const Result& result, const QString& expected, int* failures)
{
    const bool failed = result.outcome != expected;
    std::printf("%-34s %9.1f MB %9.1f ms %8.0f MiB peak  %s%s\n", name, bytes / 1e6, result.ms,
        peakResidentMiB(), qPrintable(result.outcome),
        failed ? qPrintable(QStringLiteral(" (FAILED, expected: ") + expected + QLatin1Char(')')) : "");
    if (failed)
        ++*failures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestHttpServer server;
    if (!server.start())
        return 1;
    QNetworkAccessManager manager;
    Updater updater(&manager, QString(), nullptr);

    // The hostile documents first, while the process is small, so that each peak is its own.
    TestHttpResponse endlessList = TestHttpResponse::ok(patchList(1000));
    endlessList.endless = true;
    server.setRoute("/endless/patch.dat", endlessList);
    TestHttpResponse endlessOptions = TestHttpResponse::ok("<updater>" + version(0));
    endlessOptions.endless = true;
    server.setRoute("/endless/option.xml", endlessOptions);
    const QByteArray deep
        = QByteArray("<a>").repeated(100000) + manyVersions(1) + QByteArray("</a>").repeated(100000);
    server.setRoute("/deep/option.xml", TestHttpResponse::ok(deep));
    const QByteArray entities = utf16EntityDocument();
    server.setRoute("/entities/option.xml", TestHttpResponse::ok(entities));

    const QString tooLargeOptions = QStringLiteral("Options are too large!");
    const QString xmlError = QStringLiteral("Xml options parsing error!");
    int failures = 0;
    std::printf("%-34s %12s %12s %13s  %s\n", "case", "body", "time", "memory", "outcome");
    BenchTools::resetPeakResident();
    print("endless option list", -1, fetchOptions(updater, server.url(QStringLiteral("/endless"))),
        tooLargeOptions, &failures);
    BenchTools::resetPeakResident();
    print("option list 100,000 levels deep", deep.size(),
        fetchOptions(updater, server.url(QStringLiteral("/deep"))), xmlError, &failures);
    BenchTools::resetPeakResident();
    print("UTF-16 entity document", entities.size(),
        fetchOptions(updater, server.url(QStringLiteral("/entities"))), xmlError, &failures);
    BenchTools::resetPeakResident();
    print("endless patch list", -1, fetchPatchList(updater, server.url(QStringLiteral("/endless/patch.dat"))),
        QStringLiteral("Update info is too large!"), &failures);

    const int bigListLines = 1000000;
    const QByteArray list = patchList(bigListLines);
    QTemporaryDir folder(BenchTools::temporaryTemplate(QStringLiteral("bench_manifests")));
    const QString listFile = folder.filePath(QStringLiteral("patch.dat"));
    {
        QFile file(listFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
            return 1;
    }
    TestHttpResponse fromFile;
    fromFile.filePath = listFile;
    server.setRoute("/big/patch.dat", fromFile);
    BenchTools::resetPeakResident();
    print("patch list, 1,000,000 lines", list.size(),
        fetchPatchList(updater, server.url(QStringLiteral("/big/patch.dat"))),
        QString::number(bigListLines) + QStringLiteral(" entries"), &failures);
    updater.patches.clear();

    std::printf("\nreferences for the 1,000,000-line list:\n");
    QElapsedTimer timer;
    timer.start();
    {
        QFile file(listFile);
        if (!file.open(QIODevice::ReadOnly) || file.readAll().size() != list.size())
            ++failures;
    }
    std::printf("read from its file:    %9.1f ms\n", timer.nsecsElapsed() / 1e6);
    timer.restart();
    {
        QNetworkReply* reply
            = manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/big/patch.dat")))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError || reply->readAll().size() != list.size())
            ++failures;
        delete reply;
    }
    std::printf("plain download:        %9.1f ms\n", timer.nsecsElapsed() / 1e6);
    timer.restart();
    {
        QList<PatchEntry> entries;
        parsePatchList(list, entries);
        if (entries.size() != bigListLines)
            ++failures;
    }
    std::printf("parsed from memory:    %9.1f ms\n", timer.nsecsElapsed() / 1e6);

    std::printf("\nper-version cost of the option list (flat, and nested 30 deep):\n");
    for (const bool nested : { false, true }) {
        for (const int count : { 1200, 2400, 4800 }) {
            const QByteArray doc = nested ? nestedVersions(count / 30) : manyVersions(count);
            server.setRoute("/many/option.xml", TestHttpResponse::ok(doc));
            const Result result = fetchOptions(updater, server.url(QStringLiteral("/many")));
            std::printf("%-6s %5d versions %8.1f KB %9.1f ms %7.1f us/version  %s\n",
                nested ? "nested" : "flat", count, doc.size() / 1e3, result.ms, result.ms * 1e3 / count,
                qPrintable(result.outcome));
            if (result.outcome != QString::number(count) + QStringLiteral(" versions"))
                ++failures;
        }
    }
    std::printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 2;
}
