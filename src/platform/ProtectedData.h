#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// Per-user protection of small secrets, in place of the operating system's data protection.
///
/// Data is sealed with authenticated encryption under a random key that lives in a file only
/// the current user can read (0600, in a 0700 folder). The key is made on first use. A key file
/// that another user could read or that has the wrong size is not trusted: protection then
/// fails closed instead of falling back to anything weaker.
class ProtectedData
{
public:
    /// Uses the key in `keyFolder`; by default a folder under the user's configuration folder.
    explicit ProtectedData(const QString& keyFolder = defaultKeyFolder());

    /// Returns the sealed bytes, or nothing when no trustworthy key can be had.
    std::optional<QByteArray> protect(const QByteArray& plain) const;
    /// Returns the original bytes, or nothing when the data was sealed under another key, is
    /// damaged, or no trustworthy key exists.
    std::optional<QByteArray> unprotect(const QByteArray& sealed) const;

    static QString defaultKeyFolder();

private:
    std::optional<QByteArray> loadKey(bool createWhenMissing) const;

    QString m_keyFolder;
};
