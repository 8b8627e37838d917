#include "platform/qt/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace appicon {

QImage DrawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(size / 128.0, size / 128.0);  // drawn on a 128-unit grid

    const QColor outline(40, 48, 64);
    const qreal stroke = size >= 64 ? 4.0 : 6.0;  // thicker lines stay visible when small

    // Cable, leaving the top of the body and curling to the top-right corner.
    QPainterPath cable;
    cable.moveTo(64, 30);
    cable.cubicTo(64, 10, 90, 22, 98, 6);
    painter.setPen(QPen(outline, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cable);

    // Body: rounded top, wider rounded bottom.
    QPainterPath body;
    body.moveTo(64, 28);
    body.cubicTo(96, 28, 104, 52, 104, 76);
    body.cubicTo(104, 104, 88, 122, 64, 122);
    body.cubicTo(40, 122, 24, 104, 24, 76);
    body.cubicTo(24, 52, 32, 28, 64, 28);
    QLinearGradient shade(QPointF(24, 28), QPointF(104, 122));
    shade.setColorAt(0.0, QColor(250, 252, 255));
    shade.setColorAt(1.0, QColor(170, 186, 210));
    painter.setBrush(shade);
    painter.drawPath(body);

    // The two buttons meet on the body's centre line; a green wheel sits between them.
    painter.setPen(QPen(outline, stroke * 0.75, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(64, 28), QPointF(64, 66));
    painter.drawLine(QPointF(26, 64), QPointF(102, 64));
    painter.setPen(QPen(outline, stroke * 0.6));
    painter.setBrush(QColor(40, 180, 90));
    painter.drawRoundedRect(QRectF(57, 38, 14, 22), 6, 6);
    return image;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (int size : {128, 96, 64, 48, 32}) icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
    return icon;
}

}  // namespace appicon
