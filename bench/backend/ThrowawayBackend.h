#pragma once
// The backend a benchmark starts of its own when it is given none (no --env): scripts/backend
// start --ephemeral in a temporary folder, the settings it writes read back, reset afterwards.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

#ifndef TELMORA_SOURCE_DIR
#define TELMORA_SOURCE_DIR "."
#endif

class ThrowawayBackend {
public:
    static QString script() { return QStringLiteral(TELMORA_SOURCE_DIR "/scripts/backend"); }
    // scripts/backend with the arguments: its exit code, -1 when it did not end of itself. The
    // script's output is not the bench's; its complaints are.
    static int run(const QStringList& args)
    {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(script(), args);
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        return p.exitCode();
    }
    // The settings a start wrote to the file (or those of a backend given with --env).
    static QJsonObject settings(const QString& envFile)
    {
        QFile f(envFile);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + envFile.toStdString());
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    QString data() const { return m_tmp.path() + "/data"; }
    QString envFile() const { return m_tmp.path() + "/env.json"; }
    // Starts it (again: with other options, such as another gateway), its settings written to envFile().
    bool start(const QStringList& more = {}) const
    {
        return run(QStringList{"start", "--data", data(), "--port", "auto", "--ephemeral", "--env-file", envFile()} + more) == 0;
    }
    // Stops it and removes what it made, where a start made anything.
    void reset() const
    {
        if (QFile::exists(data()))
            run({"reset", "--yes", "--data", data()});
    }

private:
    QTemporaryDir m_tmp{QStringLiteral("/tmp/telmora-bench-XXXXXX")};
};
