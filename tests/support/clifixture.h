#pragma once

// tessaro-cli run as a process the way a user runs it, for the end-to-end rows: the test's own
// link of the program in a private folder (ecrdata/, the table backups, is kept beside the
// executable), the DFU stand-in as the user's installed tool, mirvalt-emu for the registers, and
// the virtual driver on virtual time, so that the update's designed waits cost no real time.

#include "programrun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace tessaro::test {

// Waits for text in what p prints, reading as it comes, until it shows, p ends or waitMs passes;
// seen collects everything read. True when text was seen.
bool WaitForOutput(QProcess &p, QString &seen, const QString &text, int waitMs = 60000);

// The pieces of an end-to-end row, whatever fixture it grows from (see CliFixture).
class TCliSetUp
{
public:
    // No virtual register is left from an earlier test; the program's folder and link are made,
    // the DFU stand-in is the "DfuTool" and the driver is on virtual time.
    void SetUpCli();
    // The settings the set-up wrote are taken back.
    void TearDownCli();

    QString Cli() const { return Program + QStringLiteral("/tessaro-cli"); }
    // The environment with TEMP and TMPDIR at CliTemp, for rows that look at what a run leaves
    // in its temporary folder.
    QProcessEnvironment TempEnv() const;
    // tessaro-cli run from its folder unless the options name another.
    TProgramRun RunCli(const QStringList &args, TProgramOptions options = {}) const;
    void StartCli(QProcess &process, const QStringList &args, TProgramOptions options = {}) const;
    // mirvalt-emu; a run that fails fails the test.
    static TProgramRun Emu(const QStringList &args);
    // The row's runs wait in real time: a row that signals a run in the middle of a wait needs the
    // wait to last. why says so where the row asks for it.
    static void UseRealTime(const char *why);

    QString Program; // the folder of this test's tessaro-cli, which holds its ecrdata/
    QString CliTemp; // an empty folder of the test's own (see TempEnv)
};

// The one base of the end-to-end rows; Base is the fixture the rows need besides (the in-process
// workflow of WorkflowTest, or none).
template<class Base = ::testing::Test> class CliFixture : public Base, public TCliSetUp
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (!::testing::Test::HasFatalFailure())
            SetUpCli();
    }
    void TearDown() override
    {
        TearDownCli();
        Base::TearDown();
    }
};

} // namespace tessaro::test
