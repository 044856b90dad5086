#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace tessaro::test {

// Answers the next modal window that opens while this object lives: the action runs once on it
// (typically clicking a button). A window the action leaves open is closed after a while and the
// test fails, so a wrong answer cannot hang the run.
class TModalAnswer
{
public:
    explicit TModalAnswer(std::function<void(QWidget *)> action)
        : FAction(std::move(action))
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }

    bool Answered() const { return FAnswered; }

private:
    void Poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (!FAnswered) {
            FAnswered = true;
            FAction(modal);
            return;
        }
        if (++FStillOpen > 400) {
            ADD_FAILURE() << "The modal window " << modal->objectName().toStdString() << " stayed open";
            modal->close();
            FTimer.stop();
        }
    }

    std::function<void(QWidget *)> FAction;
    QTimer FTimer;
    bool FAnswered = false;
    int FStillOpen = 0;
};

// The child of a modal window with this object name, or a failed test.
template<typename T> T *Child(QWidget *window, const char *name)
{
    T *child = window->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no " << name << " in " << window->objectName().toStdString();
    return child;
}

} // namespace tessaro::test
