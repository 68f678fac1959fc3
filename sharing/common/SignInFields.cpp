/*
 * Builds the sign-in rows into a form and checks typed values before they go into a channel
 * request. The user name must not be blank, and no value may hold characters that kxds::ValidValue
 * rejects.
 */
#include "sharing/common/SignInFields.h"

#include <QFormLayout>
#include <QLineEdit>

#include "sharing/common/RememberedName.h"
#include "tools/kxds/SharingRequests.h"

namespace sharing {

SignInFields SignInFields::AddTo(QFormLayout& form, QWidget& owner) {
    SignInFields fields;
    // Both fields are children of owner, which deletes them with itself; the struct only points at
    // them.
    fields.user = new QLineEdit(QString::fromStdString(RememberedUserName()), &owner);
    fields.user->setObjectName("user");
    fields.password = new QLineEdit(&owner);
    fields.password->setObjectName("password");
    fields.password->setEchoMode(QLineEdit::Password);
    form.addRow("User name", fields.user);
    form.addRow("Password", fields.password);
    return fields;
}

QString ValueProblem(const QString& what, const QString& value) {
    // The channel's request text has no escape for these: such a value is never sent.
    if (!kxds::ValidValue(value.toStdString()))
        return "The " + what + " cannot hold the characters '&' or '=' or a line end.";
    return {};
}

QString SignInFields::Problem() const {
    // Blankness is judged after trimming, but it is the untrimmed text that is checked for
    // characters and sent.
    if (user->text().trimmed().isEmpty()) return "Enter your user name.";
    if (QString problem = ValueProblem("user name", user->text()); !problem.isEmpty()) return problem;
    return ValueProblem("password", password->text());
}

}  // namespace sharing
