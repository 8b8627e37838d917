// A static control that its dialog's handler paints (the slot tiles): the handler draws
// first, then the caption goes on one line at the top-left in the normal text colour. Like
// a Windows static it takes no mouse input, so clicks and double-clicks reach the dialog.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace canvas {
class ICanvas;
}

class PaintedStatic : public QWidget {
    Q_OBJECT
public:
    using PaintHandler = std::function<void(canvas::ICanvas&)>;

    PaintedStatic(const QString& caption, PaintHandler paint, QWidget* parent);

    void SetCaption(const QString& caption);
    QString Caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    PaintHandler m_paint;
};
