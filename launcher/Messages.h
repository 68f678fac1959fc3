#pragma once

// Where the launcher's messages to the user go: message boxes captioned "startdeck" in the
// program, a record in tests.
#include <QString>

class QWidget;

namespace launcher {

inline constexpr char kApplicationTitle[] = "startdeck";

class Messages {
public:
    virtual ~Messages() = default;
    virtual void Inform(QWidget* owner, const QString& text) = 0;
    virtual void Error(QWidget* owner, const QString& text) = 0;
};

class MessageBoxes : public Messages {
public:
    void Inform(QWidget* owner, const QString& text) override;
    void Error(QWidget* owner, const QString& text) override;
};

}  // namespace launcher
