#pragma once

#include <QString>

/// The demo game: a few hundred files in sub-folders, a few hundred MB in all, made from a
/// fixed seed so that every run makes the same bytes. Writes the new version's files (what the
/// update service publishes) and an older game folder (what a player has before updating):
/// most files there are already current, some differ, some are missing, and one file is gone
/// from the new version, so that an update verifies, downloads and backs up.
///
/// The new version holds every language-dependent file as a pair of variants ("x.dat.en" and
/// "x.dat.ru") and no plain "x.dat"; the older folder holds the plain file in an earlier state.
class DemoVersion
{
public:
    /// The one file of the older game that the new version deletes ("[d]" line).
    static QString deletedPath();
    /// The files listed as "[f]" (verified in full-check mode only), backslash form.
    static QStringList fullCheckPaths();

    /// `megabytes` is the approximate total size of the new version's files.
    explicit DemoVersion(int fileCount = 300, int megabytes = 300);

    /// Writes the new version's files below `folder` (file-system path).
    bool writeNewFiles(const QString& folder) const;
    /// Writes the older game's files below `folder` (file-system path).
    bool writeOldGame(const QString& folder) const;
    QString errorString() const { return m_error; }

private:
    struct File
    {
        QString path; ///< relative, '/' separated
        qint64 size = 0;
        bool text = false; ///< compressible text rather than binary noise
    };
    enum class OldState { Current, Changed, Missing };

    QList<File> files() const;
    OldState oldStateOf(int index) const;
    bool writeFile(const QString& folder, const File& file, quint32 seed) const;

    int m_fileCount;
    qint64 m_totalBytes;
    mutable QString m_error;
};
