#pragma once

// Answers the launcher's modal dialogs from inside their own event loops.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

namespace guitest {

// Runs work on the next modal widget of type T once it is up, polling for at most the limit
// so that a dialog that never comes cannot hold the test.
template <typename T>
void OnModal(std::function<void(T*)> work, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    using Clock = std::chrono::steady_clock;
    auto poll = std::make_shared<std::function<void()>>();
    const auto end = Clock::now() + limit;
    *poll = [poll, work = std::move(work), end] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            work(dialog);
            *poll = nullptr;  // breaks the cycle
            return;
        }
        if (Clock::now() < end) QTimer::singleShot(10, qApp, *poll);
        else *poll = nullptr;
    };
    QTimer::singleShot(0, qApp, *poll);
}

}  // namespace guitest
