#include "OptionListParser.h"

#include "WebUrl.h"

#include <QDomDocument>
#include <QTextStream>
#include <QUrl>
#include <QXmlInputSource>
#include <QXmlQuery>
#include <QXmlStreamReader>

namespace {

/// Far above the three levels of an option list, far below what the DOM parser's recursion
/// survives.
constexpr int maxOptionListDepth = 32;

/// The DOM parser recurses once per element level, and caps each entity's expansion but not
/// how often an entity is used, so a deep or entity-laden document can overflow the stack or
/// expand to gigabytes. One iterative pass over the text, decoded by the DOM parser's own
/// input source, refuses any entity declaration, nesting deeper than the bound, and whatever
/// it cannot read.
bool isTameXml(const QByteArray& body)
{
    // Deprecated in Qt 5.15 with the SAX reader that the DOM parser of 5.15 still uses.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QXmlInputSource source;
    source.setData(body);
    QXmlStreamReader reader(source.data());
    QT_WARNING_POP
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty())
                return false;
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > maxOptionListDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

/// An option's address as the service wrote it, or empty when it is not http or https.
QString webUrlOrEmpty(const QString& text)
{
    return isWebUrl(text) ? text : QString();
}

/// Turns the escapes that the query's serialisation puts into text ("&amp;", "&lt;",
/// "&gt;") back into the characters the document holds, in one pass.
QString unescapeXmlText(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QPair<QLatin1String, QChar> escapes[] = {
        { QLatin1String("&amp;"), QLatin1Char('&') },
        { QLatin1String("&lt;"), QLatin1Char('<') },
        { QLatin1String("&gt;"), QLatin1Char('>') },
    };
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [escape, character] : escapes) {
            if (text.midRef(i, escape.size()) == escape) {
                result += character;
                i += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += text.at(i++);
    }
    return result;
}

/// The text of the `option` named `name` directly inside the serialised `options` element,
/// line feeds (and CR LF line ends) removed, as the document wrote it.
QString optionText(const QString& serialisedOptions, const QString& name)
{
    QXmlQuery query;
    query.setFocus(serialisedOptions);
    query.setQuery(QStringLiteral("options/option[@name=\"") + name + QStringLiteral("\"]/text()"), QUrl());
    QString result;
    query.evaluateTo(&result);
    // The DOM parser keeps the CR of a CR LF line end, which XML reads as one line feed.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return unescapeXmlText(result.remove(QLatin1Char('\n')));
}

} // namespace

OptionListParse parseOptionList(const QByteArray& body, QMap<QString, OptionsStruct>& options)
{
    QDomDocument document;
    if (!isTameXml(body) || !document.setContent(body, false))
        return OptionListParse::Malformed;
    if (document.elementsByTagName(QStringLiteral("updater")).length() != 1)
        return OptionListParse::Malformed;
    const QDomNodeList versions = document.elementsByTagName(QStringLiteral("options"));
    if (versions.length() == 0)
        return OptionListParse::NoVersions;

    for (int i = 0; i < versions.length(); ++i) {
        const QDomElement element = versions.item(i).toElement();
        QString serialised;
        QTextStream stream(&serialised);
        element.save(stream, 0, QDomNode::EncodingFromDocument);
        stream.flush();

        OptionsStruct version;
        version.index = i;
        version.name = element.attribute(QStringLiteral("name"));
        version.introRoot = webUrlOrEmpty(optionText(serialised, QStringLiteral("INTRO_ROOT_PATH")));
        version.patchRoot = webUrlOrEmpty(optionText(serialised, QStringLiteral("PATCH_ROOT_PATH")));
        options.insert(version.name, version);
    }
    return OptionListParse::Parsed;
}
