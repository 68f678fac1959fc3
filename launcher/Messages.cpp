#include "launcher/Messages.h"

#include <QMessageBox>

namespace launcher {

void MessageBoxes::Inform(QWidget* owner, const QString& text) {
    QMessageBox::information(owner, kApplicationTitle, text, QMessageBox::Ok);
}

void MessageBoxes::Error(QWidget* owner, const QString& text) {
    QMessageBox::critical(owner, kApplicationTitle, text, QMessageBox::Ok);
}

}  // namespace launcher
