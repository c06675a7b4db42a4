#include "HttpResponseHead.h"

#include <algorithm>

QByteArray HttpResponseHead::field(const char* name) const
{
    for (const auto& [key, value] : fields) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

bool HttpResponseHead::fieldHasToken(const char* name, const char* token) const
{
    const QList<QByteArray> parts = field(name).split(',');
    for (const QByteArray& part : parts) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void HttpResponseHead::addField(const QByteArray& name, const QByteArray& value)
{
    auto same = std::find_if(fields.begin(), fields.end(),
        [&name](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (same == fields.end())
        fields.append({ name, value });
    else
        same->second += ", " + value;
}
