#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the real brightfold binary in a working directory and collects what it printed.
struct ProcessResult
{
  bool finished = false; // false when it had to be killed after the time limit
  bool crashed = false;
  int exitCode = -1;
  QString out;
  QString err;
};

QString brightfoldBinary();

ProcessResult runBrightfold(const QStringList& args,
                            const QString& workingDirectory,
                            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                            int timeoutMs = 20000);

// Reads a text file (the log) as lines without their line ends.
QStringList readLines(const QString& path);
