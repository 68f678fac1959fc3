#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace launcher {

// A button drawn from pictures of its four states (normal, disabled, pressed, held down) with
// no margin, and its caption on top. Enter, Return and Space press it; the caption's "&"
// marks its mnemonic, and its accessible name is the caption without it.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Pictures {
        QString normal;
        QString disabled;
        QString pressed;
        QString down;
    };

    PictureButton(const QString& caption, Pictures pictures, QWidget* parent);

    void SetCaptionColor(QColor color) { m_captionColor = color; }
    // The caption's place: the whole button (centred), or a band at the bottom of the picture.
    void SetCaptionAtBottom(int bandHeight) { m_bottomBand = bandHeight; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const QString& CurrentPicture() const;

    Pictures m_pictures;
    QColor m_captionColor = Qt::white;
    int m_bottomBand = 0;
};

}  // namespace launcher
