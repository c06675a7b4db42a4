// Build step: copies a translation source, giving every message that has no translation yet its
// own source text. lrelease leaves untranslated messages out of the compiled file; filled in,
// they stay in it and show their English text.
//   kestrune_fill_untranslated <source.ts> <filled.ts>
#include <QDomDocument>
#include <QFile>
#include <QString>

#include <cstdio>

namespace {

/// Puts `text` in place of an empty element's content; false when the element holds text.
bool fillWhenEmpty(QDomElement element, const QString& text)
{
    if (!element.text().isEmpty())
        return false;
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    element.appendChild(element.ownerDocument().createTextNode(text));
    return true;
}

/// Fills the message's empty translation (each empty plural form of a numerus message).
void fillMessage(const QDomElement& message)
{
    QDomElement translation = message.firstChildElement(QStringLiteral("translation"));
    // Obsolete and vanished messages stay out of the compiled file.
    if (translation.isNull() || (translation.hasAttribute(QStringLiteral("type"))
            && translation.attribute(QStringLiteral("type")) != QLatin1String("unfinished")))
        return;
    const QString source = message.firstChildElement(QStringLiteral("source")).text();
    bool filled = false;
    if (message.attribute(QStringLiteral("numerus")) == QLatin1String("yes")) {
        for (QDomElement form = translation.firstChildElement(QStringLiteral("numerusform")); !form.isNull();
             form = form.nextSiblingElement(QStringLiteral("numerusform")))
            filled = fillWhenEmpty(form, source) || filled;
    } else {
        filled = fillWhenEmpty(translation, source);
    }
    if (filled)
        translation.removeAttribute(QStringLiteral("type"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source.ts> <filled.ts>\n", argv[0]);
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(input.errorString()));
        return 1;
    }
    QDomDocument document;
    QString error;
    int line = 0;
    if (!document.setContent(&input, &error, &line)) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], line, qPrintable(error));
        return 1;
    }
    const QDomNodeList messages = document.elementsByTagName(QStringLiteral("message"));
    for (int i = 0; i < messages.size(); ++i)
        fillMessage(messages.at(i).toElement());

    QFile output(QString::fromLocal8Bit(argv[2]));
    const QByteArray bytes = document.toByteArray(4);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "%s: %s\n", argv[2], qPrintable(output.errorString()));
        output.remove(); // no half-written file that looks up to date
        return 1;
    }
    return 0;
}
