/*
 * Builds the fixed-size start dialog: a greyed heading, three picture buttons that each use one
 * picture for every state, and a Cancel button, each button ending the modal loop with its own
 * choice code from LaunchCommand.h. Execute puts focus on the first choice before showing the
 * dialog modally, and reject maps Escape and the window's close to the cancel code, so closing the
 * dialog also yields a choice code.
 */
#include "launcher/StartDialog.h"

#include <QLabel>
#include <QPushButton>

#include "launcher/LaunchCommand.h"
#include "launcher/PictureButton.h"

namespace launcher {

namespace {

constexpr int kChoiceWidth = 111;
constexpr int kChoiceHeight = 85;
constexpr int kChoiceCaptionBand = 20;
constexpr int kDialogFontPixels = 11;
constexpr int kHeadingFontPixels = 16;

PictureButton* ChoiceButton(QWidget* parent, const QString& caption, const QString& picture, QPoint at,
                            const QString& tip) {
    // One picture for all four states, so a choice looks the same enabled, pressed or held; only
    // the caption's shift and dimming show a change.
    auto* button = new PictureButton(caption, {picture, picture, picture, picture}, parent);
    button->setGeometry(QRect(at, QSize(kChoiceWidth, kChoiceHeight)));
    button->SetCaptionColor(QColor(0x1b, 0x2a, 0x41));
    // The caption sits in the bottom 20 of the button's 85 pixels, below the picture.
    button->SetCaptionAtBottom(kChoiceCaptionBand);
    button->setToolTip(tip);
    // The tip also serves as the accessible description, so screen readers give it too.
    button->setAccessibleDescription(tip);
    return button;
}

}  // namespace

StartDialog::StartDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("StartDlg");
    setWindowTitle("Start A Conference");
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    QFont dialogFont("MS Sans Serif");
    dialogFont.setStyleHint(QFont::SansSerif);
    dialogFont.setPixelSize(kDialogFontPixels);
    setFont(dialogFont);

    auto* heading = new QLabel("Select Document for Conference", this);
    heading->setObjectName("StaticText1");
    heading->setGeometry(51, 13, 249, 23);
    heading->setAlignment(Qt::AlignCenter);
    // Disabled so that it draws in the palette's disabled text colour.
    heading->setEnabled(false);
    QFont headingFont("Arial");
    headingFont.setPixelSize(kHeadingFontPixels);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    m_openFile = ChoiceButton(this, "&Open files", ":/kxpanel/choice-files.svg", {0, 52},
                              "Pick one or more documents to share");
    m_openWhiteboard = ChoiceButton(this, "&Whiteboard", ":/kxpanel/choice-whiteboard.svg", {118, 50},
                                    "Start with an empty whiteboard");
    m_recentlyUsed = ChoiceButton(this, "&Recent file", ":/kxpanel/choice-recent.svg", {239, 52},
                                  "Pick a document you used lately");
    m_openFile->setObjectName("openFile");
    m_openWhiteboard->setObjectName("openWhiteboard");
    m_recentlyUsed->setObjectName("recentlyUsed");

    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Cancel");
    cancel->setGeometry(130, 146, 91, 22);
    // Not auto-default, so moving focus to Cancel does not make it the button that Enter presses.
    cancel->setAutoDefault(false);

    connect(m_openFile, &QAbstractButton::clicked, this, [this] { done(kChoiceFiles); });
    connect(m_openWhiteboard, &QAbstractButton::clicked, this, [this] { done(kChoiceWhiteboard); });
    connect(m_recentlyUsed, &QAbstractButton::clicked, this, [this] { done(kChoiceRecentFile); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kChoiceCancel); });
}

int StartDialog::Execute() {
    // Focus returns to "Open files" on every run, so Space picks it unless the user moves on.
    m_openFile->setFocus();
    return exec();
}

void StartDialog::reject() {
    // Escape and the title bar's close call reject; routing it to done gives the cancel code
    // instead of QDialog::Rejected.
    done(kChoiceCancel);
}

}  // namespace launcher
