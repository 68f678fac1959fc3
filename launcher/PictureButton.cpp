/*
 * Draws a borderless button from SVG pictures chosen by its state, with its caption over them, a
 * dimmed caption when disabled and a dotted focus frame. Enter and Return click it as Space does.
 * The picture is fetched from SvgPicture at the widget's size and pixel ratio on each paint, so a
 * resize or a move to another screen needs nothing more.
 */
#include "launcher/PictureButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPen>

#include "launcher/SvgPicture.h"

namespace launcher {

namespace {

constexpr int kFocusInset = 3;

// Strips mnemonic markers for the accessible name while keeping a doubled "&&" as one literal "&":
// the pair is first parked as a control character so the removal of single "&" cannot touch it,
// e.g. "Save && &Quit" becomes "Save & Quit".
QString WithoutMnemonic(QString caption) {
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return caption;
}

}  // namespace

PictureButton::PictureButton(const QString& caption, Pictures pictures, QWidget* parent)
    : QAbstractButton(parent), m_pictures(std::move(pictures)) {
    setText(caption);
    setAccessibleName(WithoutMnemonic(caption));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

const QString& PictureButton::CurrentPicture() const {
    // Disabled wins over every other state, and a press in progress wins over checked, so a
    // checked button being pressed shows the pressed picture.
    if (!isEnabled()) return m_pictures.disabled;
    if (isDown()) return m_pictures.pressed;
    if (isChecked()) return m_pictures.down;
    return m_pictures.normal;
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, SvgPicture(CurrentPicture(), size(), devicePixelRatioF()));

    QRect captionRect = rect();
    // With a band, the caption is centred only in the bottom m_bottomBand pixels, e.g. an
    // 85-pixel-high button with a band of 20 draws it in rows 65 to 84.
    if (m_bottomBand > 0) captionRect.setTop(height() - m_bottomBand);
    // A pressed picture looks pushed in: its caption moves with it.
    if (isDown()) captionRect.translate(1, 1);
    painter.setFont(font());
    // When disabled, the caption keeps its own colour at alpha 150 of 255 rather than taking the
    // style's disabled colour.
    painter.setPen(isEnabled() ? m_captionColor : QColor(m_captionColor.red(), m_captionColor.green(),
                                                          m_captionColor.blue(), 150));
    painter.drawText(captionRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    // The style's focus frame can vanish on a picture: a dotted frame in the caption's colour.
    if (hasFocus()) {
        painter.setPen(QPen(m_captionColor, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // Right and bottom shrink by one more pixel because a 1-pixel pen's drawRect reaches one
        // pixel past the rect's right and bottom edges.
        painter.drawRect(rect().adjusted(kFocusInset, kFocusInset, -kFocusInset - 1, -kFocusInset - 1));
    }
}

void PictureButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // animateClick shows the pressed state briefly and then emits clicked, matching what Space
        // does.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace launcher
