#include "PackBuilder.h"
#include "SignalLog.h"
#include "TestFiles.h"
#include "Worker.h"

#include <QtTest>

#include <quazip/quazip.h>

#include <sys/stat.h>

namespace {

constexpr int Block = 262144;

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((static_cast<quint32>(i) * 7919U) >> 3); // wraps, never overflows
    return bytes;
}

/// Paths of every file named `name` below `root`.
QStringList filesNamed(const QString& root, const QString& name)
{
    QStringList found;
    QDirIterator it(root, {name}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

const QString PackPath = QStringLiteral(".\\system\\a.dat.1a2b3c4d.pack");
const QString PackFile = QStringLiteral("system/a.dat.1a2b3c4d.pack");
const QString UnpackingStatus = QStringLiteral("status:Unpacking \\system\\a.dat.1a2b3c4d.pack");

} // namespace

class TestUnpack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fileEntryProgressPerBlock_data();
    void fileEntryProgressPerBlock();
    void folderEntriesAreCreated();
    void missingFolderIsReported();
    void hostileNamesStayInsideThePackFolder();
    void unreadablePacksReportTheZipError_data();
    void unreadablePacksReportTheZipError();
    void damagedEntryDataIsReported();
    void stopMidEntryKeepsWhatWasWritten();
    void largeAndManyEntriesAreStreamed();
    void recordedUnixPermissionsAreApplied_data();
    void recordedUnixPermissionsAreApplied();
    void onlyStoredAndDeflatedEntriesAreRead_data();
    void onlyStoredAndDeflatedEntriesAreRead();

private:
    std::unique_ptr<QTemporaryDir> root;
};

void TestUnpack::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The game folder lies two levels down, so that an escaping entry would still land in
    // the temporary folder, where the test can see it.
    const QString game = root->filePath(QStringLiteral("outer/game"));
    QVERIFY(QDir().mkpath(game + QStringLiteral("/system")));
    QVERIFY(QDir::setCurrent(game));
}

void TestUnpack::fileEntryProgressPerBlock_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("progress");
    QTest::newRow("empty entry") << 0 << QStringList{QStringLiteral("file:0,0")};
    QTest::newRow("one byte more than a block")
        << Block + 1
        << QStringList{QStringLiteral("file:0,262145"), QStringLiteral("file:262144,262145"),
                       QStringLiteral("file:262145,262145")};
    QTest::newRow("two blocks exactly")
        << 2 * Block
        << QStringList{QStringLiteral("file:0,524288"), QStringLiteral("file:262144,524288"),
                       QStringLiteral("file:524288,524288")};
}

void TestUnpack::fileEntryProgressPerBlock()
{
    QFETCH(int, size);
    QFETCH(QStringList, progress);
    const QByteArray content = patternBytes(size);
    QVERIFY(PackBuilder::writeSingleFile(PackFile, QStringLiteral("a.dat"), content));
    QFile old(QStringLiteral("system/a.dat"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(3 * Block, 'o'));
    old.close();

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(worker.unpackFile(PackPath));
    QCOMPARE(log.lines, QStringList{UnpackingStatus} + progress);
    QCOMPARE(readFile(QStringLiteral("system/a.dat")), content);
    QVERIFY(!worker.failed);
    QVERIFY(QFile::exists(PackFile));
}

void TestUnpack::folderEntriesAreCreated()
{
    PackBuilder pack;
    pack.addFolder(QStringLiteral("sub/")).addFile(QStringLiteral("sub/b.dat"), "bee");
    pack.addFolder(QStringLiteral("deep\\er\\")).addFile(QStringLiteral("deep\\er\\c.dat"), "sea");
    QVERIFY(pack.write(PackFile));

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(worker.unpackFile(PackPath));
    QCOMPARE(readFile(QStringLiteral("system/sub/b.dat")), QByteArray("bee"));
    QCOMPARE(readFile(QStringLiteral("system/deep/er/c.dat")), QByteArray("sea"));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
}

void TestUnpack::missingFolderIsReported()
{
    PackBuilder pack;
    pack.addFile(QStringLiteral("sub/c.dat"), "sea").addFile(QStringLiteral("later.dat"), "later");
    QVERIFY(pack.write(PackFile));
    QFile target(QStringLiteral("system/sub/c.dat"));
    QVERIFY(!target.open(QIODevice::WriteOnly));

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!worker.unpackFile(PackPath));
    QCOMPARE(log.lines, (QStringList{UnpackingStatus, QStringLiteral("error:") + target.errorString()}));
    QVERIFY(worker.failed);
    QVERIFY(!QFile::exists(QStringLiteral("system/later.dat")));
}

void TestUnpack::hostileNamesStayInsideThePackFolder()
{
    const QStringList hostile = {
        QStringLiteral("../x.dat"),        QStringLiteral("..\\x.dat"),           QStringLiteral("a/../../x.dat"),
        QStringLiteral("sub\\..\\..\\x.dat"), QStringLiteral("../../x.dat"),      QStringLiteral("/x.dat"),
        QStringLiteral("\\x.dat"),         QStringLiteral("\\\\host\\share\\x.dat"), QStringLiteral("Z:\\x.dat"),
        QStringLiteral("C:x.dat"),         QStringLiteral("../"),                 QStringLiteral(".."),
    };
    PackBuilder pack;
    for (const QString& name : hostile)
        pack.addFile(name, "escaped");
    pack.addFile(QStringLiteral("a.dat"), "kept");
    pack.addFile(QStringLiteral("..a.dat"), "a name with points");
    QVERIFY(pack.write(PackFile));

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(worker.unpackFile(PackPath));
    QCOMPARE(readFile(QStringLiteral("system/a.dat")), QByteArray("kept"));
    QCOMPARE(readFile(QStringLiteral("system/..a.dat")), QByteArray("a name with points"));
    QCOMPARE(filesNamed(root->path(), QStringLiteral("x.dat")), QStringList());
    QCOMPARE(filesNamed(root->path(), QStringLiteral("*x.dat")), QStringList());
    QCOMPARE(log.lines, (QStringList{UnpackingStatus, QStringLiteral("file:0,4"), QStringLiteral("file:4,4"),
                                     QStringLiteral("file:0,18"), QStringLiteral("file:18,18")}));
}

void TestUnpack::unreadablePacksReportTheZipError_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a zip") << QByteArray("<html>404 Not Found</html>");
    QByteArray valid;
    {
        QVERIFY(PackBuilder::writeSingleFile(QStringLiteral("whole.pack"), QStringLiteral("a.dat"), patternBytes(5000)));
        valid = readFile(QStringLiteral("whole.pack"));
        QFile::remove(QStringLiteral("whole.pack"));
    }
    QTest::newRow("truncated") << valid.left(valid.size() - 30);
    // QuaZip 1.4 refuses to open an archive that holds no entry at all.
    QVERIFY(PackBuilder().write(QStringLiteral("none.pack")));
    QTest::newRow("no entries") << readFile(QStringLiteral("none.pack"));
}

void TestUnpack::unreadablePacksReportTheZipError()
{
    QFETCH(QByteArray, bytes);
    QFile file(PackFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QuaZip reference(PackFile);
    QVERIFY(!reference.open(QuaZip::mdUnzip));

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!worker.unpackFile(PackPath));
    QCOMPARE(log.lines, (QStringList{UnpackingStatus, QStringLiteral("error:Zip error code: %1").arg(reference.getZipError())}));
    QVERIFY(reference.getZipError() < 0);
    QVERIFY(worker.failed);
}

void TestUnpack::damagedEntryDataIsReported()
{
    const QByteArray content = patternBytes(3 * Block);
    QVERIFY(PackBuilder::writeSingleFile(PackFile, QStringLiteral("a.dat"), content));
    QByteArray bytes = readFile(PackFile);
    // Overwrite the middle of the compressed data; the directory at the end stays intact.
    const int dataStart = 30 + 5;
    for (int i = dataStart + 40; i < dataStart + 400 && i < bytes.size() - 200; ++i)
        bytes[i] = static_cast<char>(0xff);
    QFile file(PackFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!worker.unpackFile(PackPath));
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors.first().startsWith(QStringLiteral("error:Zip error code")));
    QVERIFY(worker.failed);
}

void TestUnpack::stopMidEntryKeepsWhatWasWritten()
{
    PackBuilder pack;
    pack.addFile(QStringLiteral("a.dat"), patternBytes(4 * Block)).addFile(QStringLiteral("b.dat"), "never");
    QVERIFY(pack.write(PackFile));

    Worker worker;
    connect(&worker, &Worker::progressFileChanged, &worker, [&worker](qlonglong done) {
        if (done == Block)
            worker.stopRequested = true;
    });
    SignalLog log(&worker);
    QVERIFY(worker.unpackFile(PackPath));
    QCOMPARE(log.lines, (QStringList{UnpackingStatus, QStringLiteral("file:0,1048576"), QStringLiteral("file:262144,1048576")}));
    QCOMPARE(QFileInfo(QStringLiteral("system/a.dat")).size(), qint64(Block));
    QVERIFY(!QFile::exists(QStringLiteral("system/b.dat")));
    QVERIFY(!worker.failed);
}

void TestUnpack::largeAndManyEntriesAreStreamed()
{
    PackBuilder pack;
    // Zeros deflate to almost nothing: a pack far smaller than what it inflates to.
    pack.addFile(QStringLiteral("bomb.dat"), QByteArray(64 * 1024 * 1024, '\0'));
    for (int i = 0; i < 3000; ++i)
        pack.addFile(QStringLiteral("many/f%1.dat").arg(i), QByteArray::number(i), 0644);
    pack.addFolder(QStringLiteral("many/"));
    QDir().mkpath(QStringLiteral("system/many"));
    QVERIFY(pack.write(PackFile));
    QVERIFY(QFileInfo(PackFile).size() < 2 * 1024 * 1024);

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(worker.unpackFile(PackPath));
    QCOMPARE(QFileInfo(QStringLiteral("system/bomb.dat")).size(), qint64(64 * 1024 * 1024));
    QCOMPARE(readFile(QStringLiteral("system/many/f2999.dat")), QByteArray("2999"));
    QCOMPARE(QDir(QStringLiteral("system/many")).entryList(QDir::Files).size(), 3000);
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
}

void TestUnpack::recordedUnixPermissionsAreApplied_data()
{
    QTest::addColumn<int>("recorded");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expected");
    // Read and write follow the umask, execute bits come from the entry, the owner can write.
    QTest::newRow("0777 is not world-writable") << 0777 << 022 << 0755;
    QTest::newRow("0444 stays replaceable") << 0444 << 022 << 0644;
    QTest::newRow("0750") << 0750 << 022 << 0754;
    QTest::newRow("0640") << 0640 << 022 << 0644;
    QTest::newRow("0777 under a private umask") << 0777 << 077 << 0700;
    QTest::newRow("0444 under a umask without owner write") << 0444 << 0277 << 0600;
    QTest::newRow("no Unix mode recorded") << int(PackBuilder::NoUnixMode) << 027 << 0640;
}

void TestUnpack::recordedUnixPermissionsAreApplied()
{
    QFETCH(int, recorded);
    QFETCH(int, umask);
    QFETCH(int, expected);
    PackBuilder pack;
    pack.addFile(QStringLiteral("a.dat"), "data", recorded);
    QVERIFY(pack.write(PackFile));
    const mode_t previousMask = ::umask(static_cast<mode_t>(umask));

    Worker worker;
    const bool first = worker.unpackFile(PackPath);
    struct stat status = {};
    const int statResult = ::stat("system/a.dat", &status);
    // A later update must be able to replace the file.
    const bool second = worker.unpackFile(PackPath);
    ::umask(previousMask);
    QVERIFY(first);
    QCOMPARE(statResult, 0);
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(expected, 8));
    QVERIFY(second);
    QVERIFY(!worker.failed);
}

void TestUnpack::onlyStoredAndDeflatedEntriesAreRead_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("data");
    // The start of a bzip2 stream of 360 bytes, cut off after its block header: the zip
    // library's bzip2 decoder waits for more input for ever.
    const QByteArray bzip2Start = QByteArray::fromHex("425a6839314159265359edb9abe100004f9980400010001265d4302000508000014a9046");
    QTest::newRow("bzip2, ending early") << 12 << bzip2Start;
    QTest::newRow("LZMA") << 14 << QByteArray("not read");
    QTest::newRow("implode") << 6 << QByteArray("not read");
}

void TestUnpack::onlyStoredAndDeflatedEntriesAreRead()
{
    QFETCH(int, method);
    QFETCH(QByteArray, data);
    // A stored entry whose method fields (local header and central directory) are rewritten.
    PackBuilder pack;
    pack.setCompressionLevel(0).addFile(QStringLiteral("a.dat"), data);
    QVERIFY(pack.write(PackFile));
    QByteArray bytes = readFile(PackFile);
    const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
    const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    QVERIFY(local == 0 && central > 0);
    bytes[local + 8] = static_cast<char>(method);
    bytes[central + 10] = static_cast<char>(method);
    QVERIFY(writeFile(PackFile, bytes));
    QVERIFY(writeFile(QStringLiteral("system/a.dat"), "the player's file"));

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!worker.unpackFile(PackPath));
    QCOMPARE(log.lines, (QStringList{UnpackingStatus, QStringLiteral("error:Zip error code: -103")}));
    QVERIFY(worker.failed);
    QCOMPARE(readFile(QStringLiteral("system/a.dat")), QByteArray("the player's file"));
}

QTEST_GUILESS_MAIN(TestUnpack)
#include "tst_unpack.moc"
