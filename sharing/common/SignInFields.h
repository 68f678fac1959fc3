#pragma once

#include <QString>

class QFormLayout;
class QLineEdit;
class QWidget;

namespace sharing {

// The "User name" and "Password" rows both programs sign in with.
struct SignInFields {
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;

    // Adds the two rows to form; the user name starts as the remembered one.
    static SignInFields AddTo(QFormLayout& form, QWidget& owner);
    // What keeps the values from being sent, as the user reads it; empty when they can go.
    QString Problem() const;
};

// What keeps a further value typed into the window from being sent ("the alias", say); empty when it can go.
QString ValueProblem(const QString& what, const QString& value);

}  // namespace sharing
