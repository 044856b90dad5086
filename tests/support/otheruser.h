#pragma once

// A second user of this machine, for tests that show what a run of someone else meets: made with
// useradd while the tests run as root and removed with userdel when the object goes. While it
// lives the sandbox may be passed through (not listed) by others, so that this user reaches the
// folders a test makes for it below the sandbox.

#include "programrun.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QUuid>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaro::test {

class TOtherUser
{
public:
    TOtherUser()
    {
        if (::geteuid() != 0) {
            FWhy = QStringLiteral("the tests do not run as root");
            return;
        }
        FName = QStringLiteral("tessaro-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // Another test process may be changing the user database at the same moment (status 10:
        // it is locked); try again a few times.
        for (int attempt = 0;; ++attempt) {
            const TProgramRun add = RunProgram(QStringLiteral("useradd"),
                                               {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                QStringLiteral("--user-group"), QStringLiteral("--shell"),
                                                QStringLiteral("/usr/sbin/nologin"), FName},
                                               {.WaitMs = 60000});
            if (add.Exit == 0)
                break;
            if (add.Exit != 10 || attempt == 20) {
                FWhy = QStringLiteral("useradd failed: ") + add.Out;
                return;
            }
            QThread::msleep(100);
        }
        FMade = true;
        const passwd *entry = ::getpwnam(QFile::encodeName(FName).constData());
        if (!entry) {
            FWhy = QStringLiteral("the new user is not in the user database");
            return;
        }
        FUid = entry->pw_uid;
        FGid = entry->pw_gid;
        for (const QString &folder : {SandboxDir(), SandboxDir() + QStringLiteral("/work")}) {
            struct stat info
            {
            };
            if (::stat(QFile::encodeName(folder).constData(), &info) == 0)
                ::chmod(QFile::encodeName(folder).constData(), (info.st_mode & 07777) | 0011);
        }
        FOk = true;
    }

    ~TOtherUser()
    {
        if (FOk)
            ::chmod(QFile::encodeName(SandboxDir()).constData(), 0700); // as the sandbox was made
        for (int attempt = 0; FMade && attempt < 20; ++attempt) {
            if (QProcess::execute(QStringLiteral("userdel"), {FName}) != 10) // 10: the database is locked
                break;
            QThread::msleep(100);
        }
    }

    TOtherUser(const TOtherUser &) = delete;
    TOtherUser &operator=(const TOtherUser &) = delete;

    bool Ok() const { return FOk; }
    // Why there is no such user (the test skips with it).
    const QString &Why() const { return FWhy; }
    uid_t Uid() const { return FUid; }

    // Turns the calling process into this user; for a child (fork, QProcess's child modifier).
    bool Become() const { return ::setgroups(0, nullptr) == 0 && ::setgid(FGid) == 0 && ::setuid(FUid) == 0; }

    // Gives a folder and everything in it to this user alone.
    void Own(const QString &path) const
    {
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(FUid).arg(FGid), path});
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }

    // A new folder below the sandbox every user may make files in, as /tmp.
    static QString SharedFolder(const QString &prefix)
    {
        const QString path = NewTempDir(prefix);
        ::chmod(QFile::encodeName(path).constData(), 01777);
        return path;
    }

private:
    QString FName;
    QString FWhy;
    bool FMade = false;
    bool FOk = false;
    uid_t FUid = 0;
    gid_t FGid = 0;
};

} // namespace tessaro::test
