#include "PackBuilder.h"
#include "SignalLog.h"
#include "TestFiles.h"
#include "VersionBuilder.h"
#include "Worker.h"

#include <QtTest>

#include <quazip/quazip.h>

#include <sys/stat.h>

#include <functional>

namespace {

constexpr int Block = 262144;

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((static_cast<quint32>(i) * 7919U) >> 3); // wraps, never overflows
    return bytes;
}

const QString PackFile = QStringLiteral("system/a.dat.1a2b3c4d.pack");
const QString StagingFile = QStringLiteral("system/a.dat.1a2b3c4d.new");
const QString TargetFile = QStringLiteral("system/a.dat");
const QString UnpackingStatus = QStringLiteral("status:Unpacking \\system\\a.dat.1a2b3c4d.pack");
const QString DamagedPack = QStringLiteral("error:The pack of system\\a.dat is damaged (");

/// The install of system\a.dat from its pack, as the update run plans it.
Installation installation()
{
    Installation planned;
    planned.listedPath = QStringLiteral("system\\a.dat");
    planned.packPath = QStringLiteral(".\\system\\a.dat.1a2b3c4d.pack");
    planned.entryName = QStringLiteral("a.dat");
    planned.stagingPath = QStringLiteral(".\\system\\a.dat.1a2b3c4d.new");
    planned.checkedPath = QStringLiteral(".\\system\\a.dat");
    planned.targetPath = planned.checkedPath;
    planned.expected = 0x1a2b3c4d;
    return planned;
}

/// Every file below `folder`, relative to it.
QStringList filesBelow(const QString& folder)
{
    const QDir base(QDir(folder).absolutePath());
    QStringList found;
    QDirIterator it(base.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << base.relativeFilePath(it.next());
    found.sort();
    return found;
}

/// The pack of a.dat with its bytes changed by `damage`.
bool writeDamagedPack(const QByteArray& content, const std::function<void(QByteArray&)>& damage)
{
    if (!PackBuilder::writeSingleFile(PackFile, QStringLiteral("a.dat"), content))
        return false;
    QByteArray bytes = readFile(PackFile);
    damage(bytes);
    return writeFile(PackFile, bytes);
}

} // namespace

class TestUnpack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fileEntryProgressPerBlock_data();
    void fileEntryProgressPerBlock();
    void onlyTheListedEntryIsWritten();
    void packWithoutTheListedEntry();
    void stagingFileThatCannotBeCreatedIsReported();
    void unreadablePacksReportTheZipError_data();
    void unreadablePacksReportTheZipError();
    void damagedEntriesLeaveNothingBehind_data();
    void damagedEntriesLeaveNothingBehind();
    void stopMidEntryRemovesTheStagingFile();
    void largeEntryAmongManyIsStreamed();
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
    QTest::newRow("empty entry") << 0 << QStringList { QStringLiteral("file:0,0") };
    QTest::newRow("one byte more than a block")
        << Block + 1
        << QStringList { QStringLiteral("file:0,262145"), QStringLiteral("file:262144,262145"),
               QStringLiteral("file:262145,262145") };
    QTest::newRow("two blocks exactly")
        << 2 * Block
        << QStringList { QStringLiteral("file:0,524288"), QStringLiteral("file:262144,524288"),
               QStringLiteral("file:524288,524288") };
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
    quint32 sum = 0;
    QVERIFY(worker.unpackFile(installation(), &sum));
    QCOMPARE(log.lines, QStringList { UnpackingStatus } + progress);
    QCOMPARE(readFile(StagingFile), content);
    QCOMPARE(sum, VersionBuilder::bytesChecksum(content));
    // The target is the install step's to replace.
    QCOMPARE(readFile(TargetFile), QByteArray(3 * Block, 'o'));
    QVERIFY(!worker.failed);
    // A small pack is read whole and its file becomes the staging copy.
    QVERIFY(!QFile::exists(PackFile));
}

void TestUnpack::onlyTheListedEntryIsWritten()
{
    // Nothing lists a sum for the other entries, so none of them may replace a player's file,
    // whatever its name.
    const QStringList others = {
        QStringLiteral("../x.dat"),
        QStringLiteral("..\\x.dat"),
        QStringLiteral("a/../../x.dat"),
        QStringLiteral("/x.dat"),
        QStringLiteral("\\\\host\\share\\x.dat"),
        QStringLiteral("Z:\\x.dat"),
        QStringLiteral("C:x.dat"),
        QStringLiteral("../Kestrune.ini"),
        QStringLiteral("b.dat"),
        QStringLiteral("sub/a.dat"),
        QStringLiteral("A.DAT"),
        QStringLiteral("a.dat.1a2b3c4d.pack"),
    };
    PackBuilder pack;
    pack.addFolder(QStringLiteral("sub/"));
    for (const QString& name : others)
        pack.addFile(name, "not listed");
    pack.addFile(QStringLiteral("a.dat"), "listed");
    QVERIFY(pack.write(PackFile));
    QVERIFY(writeFile(QStringLiteral("system/b.dat"), "the player's b"));

    Worker worker;
    SignalLog log(&worker);
    quint32 sum = 0;
    QVERIFY(worker.unpackFile(installation(), &sum));
    QCOMPARE(
        log.lines, (QStringList { UnpackingStatus, QStringLiteral("file:0,6"), QStringLiteral("file:6,6") }));
    QCOMPARE(readFile(StagingFile), QByteArray("listed"));
    QCOMPARE(readFile(QStringLiteral("system/b.dat")), QByteArray("the player's b"));
    QCOMPARE(filesBelow(root->path()),
        (QStringList {
            QStringLiteral("outer/game/") + StagingFile, QStringLiteral("outer/game/system/b.dat") }));
}

void TestUnpack::packWithoutTheListedEntry()
{
    // The install step reports it as content that does not match; the unpack writes nothing.
    PackBuilder pack;
    pack.addFile(QStringLiteral("b.dat"), "other").addFile(QStringLiteral("a.dat/"), QByteArray());
    QVERIFY(pack.write(PackFile));
    Worker worker;
    SignalLog log(&worker);
    quint32 sum = 0;
    QVERIFY(!worker.unpackFile(installation(), &sum));
    QCOMPARE(log.lines, QStringList { UnpackingStatus });
    QVERIFY(!worker.failed);
    // The pack stays for the install step to remove.
    QCOMPARE(filesBelow(QStringLiteral("system")), QStringList { QStringLiteral("a.dat.1a2b3c4d.pack") });
}

void TestUnpack::stagingFileThatCannotBeCreatedIsReported()
{
    QVERIFY(PackBuilder::writeSingleFile(PackFile, QStringLiteral("a.dat"), "new"));
    QVERIFY(QDir().mkpath(StagingFile + QStringLiteral("/inside")));
    QFile reference(StagingFile);
    QVERIFY(!reference.open(QIODevice::WriteOnly));

    Worker worker;
    SignalLog log(&worker);
    quint32 sum = 0;
    QVERIFY(!worker.unpackFile(installation(), &sum));
    QCOMPARE(log.lines,
        (QStringList { UnpackingStatus,
            QStringLiteral("error:system\\a.dat.1a2b3c4d.new: ") + reference.errorString() }));
    QVERIFY(worker.failed);
    QVERIFY(QFileInfo(StagingFile + QStringLiteral("/inside")).isDir());
}

void TestUnpack::unreadablePacksReportTheZipError_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a zip") << QByteArray("<html>404 Not Found</html>");
    QByteArray valid;
    {
        QVERIFY(PackBuilder::writeSingleFile(
            QStringLiteral("whole.pack"), QStringLiteral("a.dat"), patternBytes(5000)));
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
    quint32 sum = 0;
    QVERIFY(!worker.unpackFile(installation(), &sum));
    QCOMPARE(log.lines,
        (QStringList { UnpackingStatus,
            DamagedPack + QStringLiteral("Zip error code: %1)").arg(reference.getZipError()) }));
    QVERIFY(reference.getZipError() < 0);
    QVERIFY(worker.failed);
    QVERIFY(!QFile::exists(StagingFile));
}

void TestUnpack::damagedEntriesLeaveNothingBehind_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("flipped deflate bytes")
        << QStringLiteral("flip") << QStringLiteral("ZIP/UNZIP API error -3)");
    // The archive's CRC-32 of the entry, tested as it closes, catches the short copy.
    QTest::newRow("directory states 10 bytes")
        << QStringLiteral("size") << QStringLiteral("ZIP/UNZIP API error -105)");
}

void TestUnpack::damagedEntriesLeaveNothingBehind()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const QByteArray content = patternBytes(3 * Block);
    QVERIFY(writeDamagedPack(content, [&damage](QByteArray& bytes) {
        if (damage == QLatin1String("flip")) {
            // 16 bytes inside the deflated data; the directory at the end stays intact.
            for (int i = 80; i < 96; ++i)
                bytes[i] = static_cast<char>(~bytes[i]);
            return;
        }
        // The uncompressed size, in the local header and in the central directory.
        const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        const QByteArray ten("\x0a\0\0\0", 4);
        bytes.replace(22, 4, ten);
        bytes.replace(central + 24, 4, ten);
    }));
    QVERIFY(writeFile(TargetFile, "the player's file"));

    Worker worker;
    SignalLog log(&worker);
    quint32 sum = 0;
    QVERIFY(!worker.unpackFile(installation(), &sum));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList { DamagedPack + reason });
    QVERIFY(worker.failed);
    QCOMPARE(readFile(TargetFile), QByteArray("the player's file"));
    QCOMPARE(filesBelow(QStringLiteral("system")), QStringList { QStringLiteral("a.dat") });
}

void TestUnpack::stopMidEntryRemovesTheStagingFile()
{
    QVERIFY(PackBuilder::writeSingleFile(PackFile, QStringLiteral("a.dat"), patternBytes(4 * Block)));
    Worker worker;
    connect(&worker, &Worker::progressFileChanged, &worker, [&worker](qlonglong done) {
        if (done == Block)
            worker.stopRequested = true;
    });
    SignalLog log(&worker);
    quint32 sum = 0;
    QVERIFY(!worker.unpackFile(installation(), &sum));
    QCOMPARE(log.lines,
        (QStringList {
            UnpackingStatus, QStringLiteral("file:0,1048576"), QStringLiteral("file:262144,1048576") }));
    QVERIFY(!worker.failed);
    QCOMPARE(filesBelow(QStringLiteral("system")), QStringList());
}

void TestUnpack::largeEntryAmongManyIsStreamed()
{
    PackBuilder pack;
    for (int i = 0; i < 3000; ++i)
        pack.addFile(QStringLiteral("many/f%1.dat").arg(i), QByteArray::number(i), 0644);
    // Zeros deflate to almost nothing: a pack far smaller than what it inflates to.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    pack.addFile(QStringLiteral("a.dat"), zeros);
    QVERIFY(pack.write(PackFile));
    QVERIFY(QFileInfo(PackFile).size() < 2 * 1024 * 1024);

    Worker worker;
    SignalLog log(&worker);
    quint32 sum = 0;
    QVERIFY(worker.unpackFile(installation(), &sum));
    QCOMPARE(QFileInfo(StagingFile).size(), qint64(zeros.size()));
    QCOMPARE(sum, VersionBuilder::bytesChecksum(zeros));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
    QVERIFY(!QDir(QStringLiteral("system/many")).exists());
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
    // The file it replaces keeps its own, as it did when it was written in place.
    QTest::newRow("no Unix mode recorded, the target's kept") << int(PackBuilder::NoUnixMode) << 022 << 0750;
}

void TestUnpack::recordedUnixPermissionsAreApplied()
{
    QFETCH(int, recorded);
    QFETCH(int, umask);
    QFETCH(int, expected);
    PackBuilder pack;
    pack.addFile(QStringLiteral("a.dat"), "data", recorded);
    QVERIFY(pack.write(PackFile));
    if (QByteArray(QTest::currentDataTag()).contains("target"))
        QVERIFY(writeFile(TargetFile, "old") && ::chmod("system/a.dat", 0750) == 0);
    const mode_t previousMask = ::umask(static_cast<mode_t>(umask));

    Worker worker;
    quint32 sum = 0;
    const bool unpacked = worker.unpackFile(installation(), &sum);
    ::umask(previousMask);
    struct stat status = {};
    QVERIFY(unpacked);
    QCOMPARE(::stat("system/a.dat.1a2b3c4d.new", &status), 0);
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(expected, 8));
    QVERIFY(!worker.failed);
}

void TestUnpack::onlyStoredAndDeflatedEntriesAreRead_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("data");
    // The start of a bzip2 stream of 360 bytes, cut off after its block header: the zip
    // library's bzip2 decoder waits for more input for ever.
    const QByteArray bzip2Start
        = QByteArray::fromHex("425a6839314159265359edb9abe100004f9980400010001265d4302000508000014a9046");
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
    quint32 sum = 0;
    QVERIFY(!worker.unpackFile(installation(), &sum));
    QCOMPARE(
        log.lines, (QStringList { UnpackingStatus, DamagedPack + QStringLiteral("Zip error code: -103)") }));
    QVERIFY(worker.failed);
    QCOMPARE(readFile(QStringLiteral("system/a.dat")), QByteArray("the player's file"));
    QVERIFY(!QFile::exists(StagingFile));
}

QTEST_GUILESS_MAIN(TestUnpack)
#include "tst_unpack.moc"
