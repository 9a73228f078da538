// Renders the SVG sources of the locale bundles' icons and bitmaps into PNG strips:
//   lanlocator_render_icons OUT.png SIZE [--hot|--disabled] [--background RRGGBB] IN.svg...
// Each source becomes one SIZE x SIZE image, left to right. Run by hand after changing a
// source (scripts in the images folder say which files make which resource).
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

void adjust(QImage &image, bool hot, bool disabled)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            if (disabled) {
                const int grey = 150 + qGray(c.rgb()) / 3;
                c = QColor(grey, grey, grey, c.alpha() * 2 / 3);
            } else if (hot) {
                c = c.lighter(118);
            }
            image.setPixelColor(x, y, c);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT.png SIZE [--hot|--disabled] [--background RRGGBB] IN.svg...\n",
                     argv[0]);
        return 2;
    }
    const QString out = argv[1];
    const int size = QString(argv[2]).toInt();
    bool hot = false, disabled = false;
    QColor background(Qt::transparent);
    QStringList sources;
    for (int i = 3; i < argc; ++i) {
        const QString arg = argv[i];
        if (arg == "--hot")
            hot = true;
        else if (arg == "--disabled")
            disabled = true;
        else if (arg == "--background" && i + 1 < argc)
            background = QColor("#" + QString(argv[++i]));
        else
            sources << arg;
    }
    QImage strip(size * static_cast<int>(sources.size()), size, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    for (int i = 0; i < sources.size(); ++i) {
        QSvgRenderer svg(sources[i]);
        if (!svg.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(sources[i]));
            return 1;
        }
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        adjust(image, hot, disabled);
        QPainter onto(&strip);
        if (background.alpha() != 0)
            onto.fillRect(QRect(i * size, 0, size, size), background);
        onto.drawImage(i * size, 0, image);
    }
    if (background.alpha() != 0)
        strip = strip.convertToFormat(QImage::Format_RGB32);
    return strip.save(out, "PNG") ? 0 : 1;
}
