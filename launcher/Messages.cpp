#include "launcher/Messages.h"

#include <QMessageBox>

namespace launcher {

namespace {

// Texts come from the system and from file names: shown as they are, never read as markup.
void Show(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, kApplicationTitle, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void MessageBoxes::Inform(QWidget* owner, const QString& text) {
    Show(owner, QMessageBox::Information, text);
}

void MessageBoxes::Error(QWidget* owner, const QString& text) {
    Show(owner, QMessageBox::Critical, text);
}

}  // namespace launcher
