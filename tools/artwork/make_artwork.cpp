// Draws every image of the launcher: the shaped window background, the captioned buttons in
// English and Russian with their three states, the small title-bar buttons and the icon.
// The buttons are 24-bit bitmaps without alpha, so each one is drawn over the patch of the
// background that lies under it in the window; that way its edges blend into the window.

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>

namespace {

const QColor gold(222, 170, 96);
const QColor goldLight(255, 214, 150);
const QColor goldDark(122, 82, 38);
const QColor steel(31, 47, 66);
const QColor steelDeep(10, 16, 25);

enum class ButtonState { Normal, Disabled, Selected };

QFont font(const QString& family, qreal pixelSize, int weight, qreal letterSpacing = 0)
{
    QFont f(family);
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QPainterPath windowShape()
{
    // A rounded plate whose top edge rises into a low crest behind the title.
    QPainterPath plate;
    plate.addRoundedRect(QRectF(0.5, 8.5, 799, 591), 14, 14);
    QPainterPath crest;
    crest.moveTo(300, 9);
    crest.cubicTo(340, 9, 350, 0.5, 380, 0.5);
    crest.lineTo(562, 0.5);
    crest.cubicTo(592, 0.5, 602, 9, 642, 9);
    crest.closeSubpath();
    return plate.united(crest);
}

void drawEngraving(QPainter& p, const QRectF& r, qreal alpha)
{
    // Faint diagonal hatching, like brushed metal.
    p.save();
    p.setClipRect(r);
    QPen pen(QColor(255, 255, 255, qRound(alpha * 255)), 1);
    p.setPen(pen);
    for (qreal x = r.left() - r.height(); x < r.right(); x += 6)
        p.drawLine(QPointF(x, r.bottom()), QPointF(x + r.height(), r.top()));
    p.restore();
}

QPainterPath runeK(const QRectF& box)
{
    // The launcher's mark: a rune-like K, a stave with pointed ends and two branches that
    // leave it at a diamond-shaped knot.
    const auto at = [&box](qreal x, qreal y) {
        return QPointF(box.left() + box.width() * x, box.top() + box.height() * y);
    };
    QPainterPath stave;
    stave.moveTo(at(0.32, 0.0));
    stave.lineTo(at(0.40, 0.08));
    stave.lineTo(at(0.40, 0.92));
    stave.lineTo(at(0.32, 1.0));
    stave.lineTo(at(0.24, 0.92));
    stave.lineTo(at(0.24, 0.08));
    stave.closeSubpath();
    QPainterPath upper;
    upper.moveTo(at(0.38, 0.50));
    upper.lineTo(at(0.80, 0.04));
    upper.lineTo(at(0.92, 0.04));
    upper.lineTo(at(0.84, 0.14));
    upper.lineTo(at(0.46, 0.56));
    upper.closeSubpath();
    QPainterPath lower;
    lower.moveTo(at(0.46, 0.46));
    lower.lineTo(at(0.84, 0.86));
    lower.lineTo(at(0.92, 0.96));
    lower.lineTo(at(0.80, 0.96));
    lower.lineTo(at(0.38, 0.52));
    lower.closeSubpath();
    QPainterPath knot;
    knot.moveTo(at(0.32, 0.40));
    knot.lineTo(at(0.50, 0.50));
    knot.lineTo(at(0.32, 0.60));
    knot.lineTo(at(0.14, 0.50));
    knot.closeSubpath();
    return stave.united(upper).united(lower).united(knot);
}

QImage background()
{
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = windowShape();

    QLinearGradient body(0, 0, 0, 600);
    body.setColorAt(0, QColor(38, 56, 78));
    body.setColorAt(0.08, QColor(24, 36, 52));
    body.setColorAt(0.8, QColor(15, 23, 34));
    body.setColorAt(1, QColor(8, 12, 19));
    p.fillPath(shape, body);

    p.save();
    p.setClipPath(shape);
    QRadialGradient glow(470, 10, 420);
    glow.setColorAt(0, QColor(120, 160, 210, 60));
    glow.setColorAt(1, QColor(120, 160, 210, 0));
    p.fillRect(QRectF(0, 0, 800, 600), glow);
    drawEngraving(p, QRectF(0, 0, 800, 40), 0.025);
    drawEngraving(p, QRectF(0, 482, 800, 118), 0.025);

    // Speckle, so large areas do not band.
    QRandomGenerator random(7);
    for (int i = 0; i < 9000; ++i) {
        const int x = random.bounded(800);
        const int y = random.bounded(600);
        p.fillRect(QRect(x, y, 1, 1), QColor(255, 255, 255, random.bounded(2, 7)));
    }
    p.restore();

    // Outer rim: a gold edge over a dark bevel.
    p.setPen(QPen(QColor(4, 6, 10), 3));
    p.drawPath(shape);
    QLinearGradient rim(0, 0, 0, 600);
    rim.setColorAt(0, goldLight);
    rim.setColorAt(0.5, gold);
    rim.setColorAt(1, goldDark);
    p.setPen(QPen(QBrush(rim), 1.2));
    p.drawPath(shape);

    // The web page's frame: a recess with a thin gold line around it.
    const QRectF page(12, 40, 776, 441);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawRoundedRect(page.adjusted(-4, -4, 4, 4), 5, 5);
    QLinearGradient pageFill(0, page.top(), 0, page.bottom());
    pageFill.setColorAt(0, QColor(13, 20, 30));
    pageFill.setColorAt(1, QColor(6, 10, 16));
    p.fillRect(page, pageFill);
    p.setPen(QPen(QColor(gold.red(), gold.green(), gold.blue(), 150), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(page.adjusted(-2.5, -2.5, 2.5, 2.5), 4, 4);
    // Gold brackets on the frame's corners.
    p.setPen(QPen(gold, 2, Qt::SolidLine, Qt::SquareCap));
    const QRectF frame = page.adjusted(-2.5, -2.5, 2.5, 2.5);
    const qreal arm = 18;
    for (const QPointF& corner :
        { frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight() }) {
        const qreal dx = corner.x() < page.center().x() ? arm : -arm;
        const qreal dy = corner.y() < page.center().y() ? arm : -arm;
        p.drawLine(corner, corner + QPointF(dx, 0));
        p.drawLine(corner, corner + QPointF(0, dy));
    }

    // Shown while the page is loading or unreachable: the mark and the name, dimmed.
    const QRectF mark(page.center().x() - 70, page.center().y() - 110, 140, 150);
    QLinearGradient markFill(0, mark.top(), 0, mark.bottom());
    markFill.setColorAt(0, QColor(70, 96, 128, 90));
    markFill.setColorAt(1, QColor(40, 58, 82, 60));
    p.setPen(QPen(QColor(120, 150, 190, 70), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark.center(), 96, 96);
    p.setPen(QPen(QColor(120, 150, 190, 40), 1));
    p.drawEllipse(mark.center(), 104, 104);
    // Rune-ring ticks between the two circles, with a diamond at each quarter.
    for (int i = 0; i < 48; ++i) {
        const qreal a = i * 2 * M_PI / 48;
        const qreal inner = i % 4 == 0 ? 97 : 99;
        const QPointF dir(std::cos(a), std::sin(a));
        p.setPen(QPen(QColor(120, 150, 190, i % 4 == 0 ? 80 : 45), 1));
        p.drawLine(mark.center() + dir * inner, mark.center() + dir * 103);
    }
    for (int i = 0; i < 4; ++i) {
        const qreal a = i * M_PI / 2;
        const QPointF at = mark.center() + QPointF(std::cos(a), std::sin(a)) * 100;
        QPainterPath diamond;
        diamond.moveTo(at + QPointF(0, -5));
        diamond.lineTo(at + QPointF(5, 0));
        diamond.lineTo(at + QPointF(0, 5));
        diamond.lineTo(at + QPointF(-5, 0));
        diamond.closeSubpath();
        p.fillPath(diamond, QColor(gold.red(), gold.green(), gold.blue(), 70));
    }
    p.fillPath(runeK(mark.adjusted(22, 18, -22, -18)), markFill);
    p.setFont(font(QStringLiteral("DejaVu Serif"), 26, QFont::Bold, 9));
    p.setPen(QColor(110, 140, 175, 110));
    p.drawText(QRectF(page.left(), mark.bottom() + 62, page.width(), 40), Qt::AlignHCenter | Qt::AlignTop,
        QStringLiteral("KESTRUNE"));

    // Title on the crest.
    const QRectF title(330, 6, 280, 30);
    p.setFont(font(QStringLiteral("DejaVu Serif"), 19, QFont::Bold, 6));
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(title.translated(1, 1.5), Qt::AlignCenter, QStringLiteral("KESTRUNE"));
    QLinearGradient titleFill(0, title.top() + 6, 0, title.bottom() - 6);
    titleFill.setColorAt(0, goldLight);
    titleFill.setColorAt(1, QColor(190, 128, 58));
    p.setPen(QPen(QBrush(titleFill), 1));
    p.drawText(title, Qt::AlignCenter, QStringLiteral("KESTRUNE"));
    p.setPen(QPen(QColor(gold.red(), gold.green(), gold.blue(), 120), 1));
    p.drawLine(QPointF(336, 21.5), QPointF(352, 21.5));
    p.drawLine(QPointF(588, 21.5), QPointF(604, 21.5));

    // The progress recess under the status line.
    const QRectF progress(122, 524, 440, 33);
    p.setPen(QPen(QColor(0, 0, 0, 150), 1));
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(progress, 4, 4);
    p.setPen(QPen(QColor(120, 150, 190, 45), 1));
    p.drawLine(QPointF(progress.left() + 4, progress.bottom() + 0.5),
        QPointF(progress.right() - 4, progress.bottom() + 0.5));

    // A plinth for the start button.
    const QPointF startCentre(730.5, 533);
    QRadialGradient plinth(startCentre, 56);
    plinth.setColorAt(0.75, QColor(0, 0, 0, 160));
    plinth.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(plinth);
    p.drawEllipse(startCentre, 56, 56);

    p.setFont(font(QStringLiteral("DejaVu Sans"), 9, QFont::Normal, 1));
    p.setPen(QColor(90, 112, 135));
    p.drawText(
        QRectF(16, 578, 300, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KESTRUNE LAUNCHER"));
    p.end();
    return image;
}

QImage patch(const QImage& background, const QRect& where)
{
    return background.copy(where).convertToFormat(QImage::Format_RGB32);
}

/// The round start button.
QImage startButton(const QImage& background, ButtonState state, const QString& caption)
{
    QImage image = patch(background, QRect(683, 487, 95, 92));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(47.5, 46);
    const bool disabled = state == ButtonState::Disabled;
    const bool selected = state == ButtonState::Selected;

    QRadialGradient halo(c, 47);
    halo.setColorAt(0.8, selected ? QColor(255, 190, 100, 120) : QColor(0, 0, 0, 0));
    halo.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(c, 47, 47);

    QLinearGradient ring(0, 4, 0, 88);
    ring.setColorAt(0, disabled ? QColor(140, 140, 140) : goldLight);
    ring.setColorAt(0.5, disabled ? QColor(90, 90, 90) : gold);
    ring.setColorAt(1, disabled ? QColor(45, 45, 45) : goldDark);
    p.setBrush(ring);
    p.drawEllipse(c, 42, 42);

    QRadialGradient face(QPointF(c.x(), c.y() - 22), 62);
    if (disabled) {
        face.setColorAt(0, QColor(78, 80, 84));
        face.setColorAt(1, QColor(34, 36, 40));
    } else if (selected) {
        face.setColorAt(0, QColor(222, 96, 70));
        face.setColorAt(1, QColor(110, 22, 18));
    } else {
        face.setColorAt(0, QColor(190, 62, 48));
        face.setColorAt(1, QColor(88, 16, 14));
    }
    p.setBrush(face);
    p.drawEllipse(c, 36, 36);

    // Glass highlight.
    QLinearGradient shine(0, 10, 0, 46);
    shine.setColorAt(0, QColor(255, 255, 255, disabled ? 40 : 90));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    p.drawEllipse(QRectF(c.x() - 27, 12, 54, 34));

    // A play arrow above the caption.
    QPainterPath arrow;
    arrow.moveTo(c.x() - 8, 23);
    arrow.lineTo(c.x() + 11, 33);
    arrow.lineTo(c.x() - 8, 43);
    arrow.closeSubpath();
    p.setBrush(disabled ? QColor(150, 150, 150) : QColor(255, 236, 205));
    p.drawPath(arrow);

    QFont captionFont = font(QStringLiteral("DejaVu Sans Condensed"), 15, QFont::Bold, 0.5);
    while (QFontMetricsF(captionFont).horizontalAdvance(caption) > 60)
        captionFont.setPixelSize(captionFont.pixelSize() - 1);
    p.setFont(captionFont);
    const QRectF captionBox(0, 49, 95, 22);
    p.setPen(QColor(0, 0, 0, 180));
    p.drawText(captionBox.translated(0, 1), Qt::AlignCenter, caption);
    p.setPen(disabled ? QColor(160, 160, 160) : (selected ? QColor(255, 248, 230) : QColor(255, 224, 180)));
    p.drawText(captionBox, Qt::AlignCenter, caption);
    p.end();
    return image;
}

/// The update and cancel buttons: a bevelled bar with a caption.
QImage barButton(const QImage& background, const QRect& where, ButtonState state, const QString& caption)
{
    QImage image = patch(background, where);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0.5, 0.5, where.width() - 1, where.height() - 1);
    const bool disabled = state == ButtonState::Disabled;
    const bool selected = state == ButtonState::Selected;

    QLinearGradient edge(0, 0, 0, bar.height());
    edge.setColorAt(0, disabled ? QColor(110, 110, 110) : goldLight);
    edge.setColorAt(1, disabled ? QColor(50, 50, 50) : goldDark);
    QLinearGradient fill(0, 0, 0, bar.height());
    if (disabled) {
        fill.setColorAt(0, QColor(64, 68, 74));
        fill.setColorAt(1, QColor(32, 35, 40));
    } else if (selected) {
        fill.setColorAt(0, QColor(92, 128, 170));
        fill.setColorAt(1, QColor(34, 54, 82));
    } else {
        fill.setColorAt(0, QColor(60, 88, 122));
        fill.setColorAt(1, QColor(20, 34, 54));
    }
    p.setPen(QPen(QBrush(edge), 1));
    p.setBrush(fill);
    p.drawRoundedRect(bar, 4, 4);
    p.setPen(QPen(QColor(255, 255, 255, disabled ? 20 : 50), 1));
    p.drawLine(QPointF(4, 2.5), QPointF(bar.width() - 4, 2.5));

    QFont captionFont = font(QStringLiteral("DejaVu Sans Condensed"), 13, QFont::Bold, 0.3);
    while (QFontMetricsF(captionFont).horizontalAdvance(caption) > where.width() - 12)
        captionFont.setPixelSize(captionFont.pixelSize() - 1);
    p.setFont(captionFont);
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(bar.translated(0, 1), Qt::AlignCenter, caption);
    p.setPen(disabled ? QColor(130, 130, 130) : (selected ? QColor(255, 246, 226) : QColor(255, 214, 160)));
    p.drawText(bar, Qt::AlignCenter, caption);
    p.end();
    return image;
}

enum class Glyph { Settings, Minimize, Close };

/// The 20 x 20 title-bar buttons.
QImage smallButton(const QImage& background, const QRect& where, Glyph glyph, bool selected)
{
    QImage image = patch(background, where);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(1, 1, 18, 18);
    QLinearGradient fill(0, 0, 0, 20);
    const bool closing = glyph == Glyph::Close;
    if (selected) {
        fill.setColorAt(0, closing ? QColor(210, 80, 64) : QColor(96, 132, 176));
        fill.setColorAt(1, closing ? QColor(120, 28, 22) : QColor(36, 56, 86));
    } else {
        fill.setColorAt(0, QColor(52, 74, 102));
        fill.setColorAt(1, QColor(18, 28, 44));
    }
    p.setPen(QPen(QColor(gold.red(), gold.green(), gold.blue(), selected ? 255 : 170), 1));
    p.setBrush(fill);
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    const QColor ink = selected ? QColor(255, 246, 228) : QColor(236, 200, 150);
    QPen pen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Close:
        p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
        p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
        break;
    case Glyph::Minimize:
        p.drawLine(QPointF(6, 13), QPointF(14, 13));
        break;
    case Glyph::Settings: {
        // A cog: eight teeth around a ring.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        QPainterPath cog;
        const QPointF c(10, 10);
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            QPainterPath tooth;
            tooth.addRect(QRectF(-1.3, -6.6, 2.6, 3));
            QTransform t;
            t.translate(c.x(), c.y());
            t.rotateRadians(a);
            cog.addPath(t.map(tooth));
        }
        QPainterPath ring;
        ring.addEllipse(c, 4.8, 4.8);
        cog = cog.united(ring);
        QPainterPath hole;
        hole.addEllipse(c, 2, 2);
        p.drawPath(cog.subtracted(hole));
        break;
    }
    }
    p.end();
    return image;
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    const QRectF plate(8, 8, 240, 240);
    QLinearGradient fill(0, 8, 0, 248);
    fill.setColorAt(0, QColor(46, 70, 100));
    fill.setColorAt(1, steelDeep);
    QLinearGradient edge(0, 8, 0, 248);
    edge.setColorAt(0, goldLight);
    edge.setColorAt(1, goldDark);
    p.setPen(QPen(QBrush(edge), size < 32 ? 16 : 10));
    p.setBrush(fill);
    p.drawRoundedRect(plate.adjusted(5, 5, -5, -5), 48, 48);
    QLinearGradient markFill(0, 40, 0, 216);
    markFill.setColorAt(0, goldLight);
    markFill.setColorAt(1, QColor(196, 128, 52));
    p.fillPath(runeK(QRectF(40, 36, 176, 184)), markFill);
    p.end();
    return image;
}

bool save(const QImage& image, const QString& path)
{
    if (!image.save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: make_artwork <resources folder>\n";
        return 2;
    }
    const QDir resources(args.at(1));
    const QDir images(resources.filePath(QStringLiteral("images")));
    bool ok = QDir().mkpath(images.filePath(QStringLiteral("EN")))
        && QDir().mkpath(images.filePath(QStringLiteral("RU")))
        && QDir().mkpath(resources.filePath(QStringLiteral("icon")));

    const QImage back = background();
    ok = save(back, images.filePath(QStringLiteral("MainBackground.png"))) && ok;

    struct Caption
    {
        QString language;
        QString start;
        QString check;
        QString cancel;
    };
    const Caption captions[] = {
        { QStringLiteral("EN"), QStringLiteral("START"), QStringLiteral("Check Files"),
            QStringLiteral("Cancel") },
        { QStringLiteral("RU"), QStringLiteral("ИГРАТЬ"), QStringLiteral("Проверить"),
            QStringLiteral("Отмена") },
    };
    const struct
    {
        ButtonState state;
        QString name;
    } states[] = {
        { ButtonState::Normal, QStringLiteral("Normal") },
        { ButtonState::Disabled, QStringLiteral("Disabled") },
        { ButtonState::Selected, QStringLiteral("Selected") },
    };
    for (const Caption& caption : captions) {
        for (const auto& state : states) {
            const QString suffix = state.name + QLatin1Char('_') + caption.language + QStringLiteral(".bmp");
            const QString folder = caption.language + QLatin1Char('/');
            ok = save(startButton(back, state.state, caption.start),
                     images.filePath(folder + QStringLiteral("Start") + suffix))
                && ok;
            ok = save(barButton(back, QRect(576, 505, 101, 27), state.state, caption.check),
                     images.filePath(folder + QStringLiteral("Check") + suffix))
                && ok;
            ok = save(barButton(back, QRect(576, 536, 101, 27), state.state, caption.cancel),
                     images.filePath(folder + QStringLiteral("Cancel") + suffix))
                && ok;
        }
    }

    const struct
    {
        Glyph glyph;
        QString name;
        QRect where;
    } smallButtons[] = {
        { Glyph::Settings, QStringLiteral("Settings"), QRect(700, 15, 20, 20) },
        { Glyph::Minimize, QStringLiteral("Minimize"), QRect(735, 15, 20, 20) },
        { Glyph::Close, QStringLiteral("Close"), QRect(760, 15, 20, 20) },
    };
    for (const auto& button : smallButtons) {
        ok = save(smallButton(back, button.where, button.glyph, false),
                 images.filePath(button.name + QStringLiteral("Normal.bmp")))
            && ok;
        ok = save(smallButton(back, button.where, button.glyph, true),
                 images.filePath(button.name + QStringLiteral("Selected.bmp")))
            && ok;
    }

    for (int size : { 256, 128, 64, 48, 32, 24, 16 })
        ok = save(icon(size), resources.filePath(QStringLiteral("icon/kestrune-%1.png").arg(size))) && ok;
    return ok ? 0 : 1;
}
