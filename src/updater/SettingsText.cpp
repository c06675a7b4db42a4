#include "SettingsText.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>
#include <QVariant>

namespace {

/// Sets `value` to the bytes after the '=' of `key`'s last line in `section` of the INI file,
/// without the spaces around them; false when the file holds no such line.
bool readRawIniValue(
    const QString& fileName, const QByteArray& section, const QByteArray& key, QByteArray* value)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool found = false;
    QByteArray currentSection = "General";
    for (const QByteArray& fileLine : file.readAll().split('\n')) {
        const QByteArray line = fileLine.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            currentSection = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals > 0 && currentSection == section && line.left(equals).trimmed() == key) {
            *value = line.mid(equals + 1).trimmed();
            found = true;
        }
    }
    return found;
}

} // namespace

QString settingsText(const QSettings* settings, const QString& key, const QString& defaultValue)
{
    const QVariant value = settings->value(key, defaultValue);
    if (value.userType() != QMetaType::QStringList || settings->format() != QSettings::IniFormat)
        return value.toString();

    // "Options/Language" lies in the file's section [Options] as "Language"; a key outside any
    // group lies in [General]; deeper levels are joined by '\' in the file.
    const QString fullKey = settings->group().isEmpty() ? key : settings->group() + QLatin1Char('/') + key;
    const int slash = fullKey.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QStringLiteral("General") : fullKey.left(slash);
    QString iniKey = slash < 0 ? fullKey : fullKey.mid(slash + 1);
    iniKey.replace(QLatin1Char('/'), QLatin1Char('\\'));

    QByteArray raw;
    if (!readRawIniValue(settings->fileName(), section.toUtf8(), iniKey.toUtf8(), &raw))
        return value.toStringList().join(QLatin1Char(','));
    // Decoded as QSettings decodes the values of the same file.
    const QTextCodec* codec = settings->iniCodec();
    return codec ? codec->toUnicode(raw) : QString::fromLatin1(raw);
}
