#include "DemoVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

const int bigFileCount = 6;
const qint64 chunkSize = 1 << 20;

// A small, fast generator: the demo's content only has to be reproducible, not random.
class XorShift
{
public:
    explicit XorShift(quint32 seed)
        : m_state(seed ? seed : 0x9e3779b9u)
    {
    }
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    quint32 m_state;
};

const char* const words[] = { "vorta", "realm", "quest", "guild", "sword", "shield", "dragon", "potion",
    "castle", "river", "forest", "mirror", "update", "launcher", "spell", "stone" };

QByteArray chunk(XorShift& random, qint64 size, bool text)
{
    QByteArray bytes;
    bytes.reserve(int(size) + 16);
    if (text) {
        while (bytes.size() < size) {
            bytes += words[random.next() % 16];
            bytes += (random.next() % 8 == 0) ? "\r\n" : " ";
        }
    } else {
        while (bytes.size() < size) {
            const quint32 value = random.next();
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
    bytes.truncate(int(size));
    return bytes;
}

} // namespace

QString DemoVersion::deletedPath()
{
    return QStringLiteral("system\\legacy.dll");
}

QStringList DemoVersion::fullCheckPaths()
{
    QStringList paths;
    for (int i = 0; i < bigFileCount; ++i)
        paths.append(QStringLiteral("data\\world\\region%1.pak").arg(i, 2, 10, QLatin1Char('0')));
    return paths;
}

DemoVersion::DemoVersion(int fileCount, int megabytes)
    : m_fileCount(qMax(fileCount, bigFileCount + 10))
    , m_totalBytes(qint64(megabytes) << 20)
{
}

QList<DemoVersion::File> DemoVersion::files() const
{
    QList<File> list;
    // Half of the bytes in a few big region files, the rest spread over many small ones.
    const qint64 bigSize = m_totalBytes / 2 / bigFileCount;
    for (const QString& path : fullCheckPaths())
        list.append({ QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')), bigSize, false });

    for (const char* language : { "en", "ru" }) {
        for (const char* name : { "system/strings.dat", "system/help.txt" })
            list.append(
                { QString::fromLatin1(name) + QLatin1Char('.') + QLatin1String(language), 40000, true });
    }
    list.append({ QStringLiteral("system/system.cfg"), 3000, true });

    const char* const folders[] = { "data/textures", "data/sounds", "data/models", "maps", "system/scripts" };
    const int smallCount = m_fileCount - list.size();
    const qint64 smallAverage = qMax<qint64>(1024, (m_totalBytes - bigSize * bigFileCount) / smallCount);
    XorShift random(4711);
    for (int i = 0; i < smallCount; ++i) {
        const int folder = i % 5;
        const bool text = folder == 4;
        const qint64 size = 512 + qint64(random.next() % quint32(2 * smallAverage));
        list.append({ QStringLiteral("%1/item%2.%3")
                          .arg(QLatin1String(folders[folder]))
                          .arg(i, 3, 10, QLatin1Char('0'))
                          .arg(text ? QStringLiteral("lua") : QStringLiteral("bin")),
            size, text });
    }
    return list;
}

DemoVersion::OldState DemoVersion::oldStateOf(int index) const
{
    switch (index % 10) {
    case 3:
    case 7:
        return OldState::Changed;
    case 5:
        return OldState::Missing;
    default:
        return OldState::Current;
    }
}

bool DemoVersion::writeFile(const QString& folder, const File& file, quint32 seed) const
{
    const QString filePath = folder + QLatin1Char('/') + file.path;
    if (!QDir().mkpath(QFileInfo(filePath).path())) {
        m_error = QStringLiteral("cannot create the folder of ") + filePath;
        return false;
    }
    QFile out(filePath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = filePath + QStringLiteral(": ") + out.errorString();
        return false;
    }
    XorShift random(seed);
    for (qint64 written = 0; written < file.size; written += chunkSize) {
        if (out.write(chunk(random, qMin(chunkSize, file.size - written), file.text)) < 0) {
            m_error = filePath + QStringLiteral(": ") + out.errorString();
            return false;
        }
    }
    return true;
}

bool DemoVersion::writeNewFiles(const QString& folder) const
{
    const QList<File> list = files();
    for (int i = 0; i < list.size(); ++i) {
        if (!writeFile(folder, list.at(i), quint32(1000 + i)))
            return false;
    }
    return true;
}

bool DemoVersion::writeOldGame(const QString& folder) const
{
    const QList<File> list = files();
    for (int i = 0; i < list.size(); ++i) {
        File file = list.at(i);
        const bool variant
            = file.path.endsWith(QLatin1String(".en")) || file.path.endsWith(QLatin1String(".ru"));
        if (variant) {
            // The player has the plain file, in the state of an earlier version.
            if (file.path.endsWith(QLatin1String(".ru")))
                continue;
            file.path.chop(3);
            if (!writeFile(folder, file, quint32(9000 + i)))
                return false;
            continue;
        }
        switch (oldStateOf(i)) {
        case OldState::Current:
            if (!writeFile(folder, file, quint32(1000 + i)))
                return false;
            break;
        case OldState::Changed:
            if (!writeFile(folder, file, quint32(5000 + i)))
                return false;
            break;
        case OldState::Missing:
            break;
        }
    }
    File legacy { QString(deletedPath()).replace(QLatin1Char('\\'), QLatin1Char('/')), 20000, false };
    return writeFile(folder, legacy, 77);
}
