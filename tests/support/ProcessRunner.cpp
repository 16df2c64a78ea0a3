/*
 * Runs the brightfold program as a child process under a time limit and gathers its exit state and
 * output, and loads text files as lines for the tests to inspect.
 */
#include "support/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>

QString
brightfoldBinary()
{
  return QDir(BRIGHTFOLD_BINARY_DIR).filePath("bin/brightfold");
}

ProcessResult
runBrightfold(const QStringList& args, const QString& workingDirectory, const QProcessEnvironment& env, int timeoutMs)
{
  ProcessResult result;
  QProcess process;
  process.setWorkingDirectory(workingDirectory);
  process.setProcessEnvironment(env);
  process.start(brightfoldBinary(), args);
  if (!process.waitForStarted(10000)) {
    // The program did not start: the defaults stay, with finished false and exitCode -1.
    return result;
  }
  result.finished = process.waitForFinished(timeoutMs);
  if (!result.finished) {
    process.kill();
    // Waits again after the kill, so that the exit state and the last output are in before they
    // are read below.
    process.waitForFinished(5000);
  }
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.exitCode = process.exitCode();
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

QStringList
readLines(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return {};
  }
  QStringList lines;
  QTextStream in(&file);
  while (!in.atEnd()) {
    lines << in.readLine();
  }
  return lines;
}
