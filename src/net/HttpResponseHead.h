#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

/// The status line and header fields of one HTTP answer.
struct HttpResponseHead
{
    QByteArray version; ///< "HTTP/1.1" or "HTTP/1.0"
    int status = 0;
    QByteArray reason;
    /// In the order first seen; repeated names joined into one value with ", ".
    QList<QPair<QByteArray, QByteArray>> fields;

    /// The value of field `name` (compared without letter case); null when absent.
    QByteArray field(const char* name) const;
    /// Whether the comma-separated list in field `name` holds `token` (without letter case).
    bool fieldHasToken(const char* name, const char* token) const;
    /// Adds a field, joining it to an earlier one of the same name.
    void addField(const QByteArray& name, const QByteArray& value);
};
