#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace fdtest {

/// fdlink-setup init held after one of its points (FDLINK_SETUP_HOLD_AFTER: "plan",
/// "database", ...) until it is let go, for the tests of what another set-up does meanwhile.
/// One still held at the end is let go and waited for.
class HeldInit {
public:
    /// Starts program (fdlink-setup) with args in env, writes secrets to its standard input,
    /// and waits until it holds after point: until it has written holdFile.
    HeldInit(const QString& program, const QStringList& args, QProcessEnvironment env,
             const QString& holdFile, const char* point, const QByteArray& secrets)
        : hold_(holdFile) {
        env.insert("FDLINK_SETUP_HOLD_AFTER", point);
        env.insert("FDLINK_SETUP_HOLD_FILE", QDir::toNativeSeparators(holdFile));
        process.setProcessEnvironment(env);
        process.start(program, args);
        if (!process.waitForStarted(10000)) {
            return;
        }
        process.write(secrets);
        process.closeWriteChannel();
        for (int i = 0; i < 3000 && !QFile::exists(hold_) && process.state() == QProcess::Running;
             ++i) {
            process.waitForFinished(20);
        }
    }
    HeldInit(const HeldInit&) = delete;
    HeldInit& operator=(const HeldInit&) = delete;
    ~HeldInit() { letGo(); }

    /// Whether it holds where it was asked to.
    bool held() const { return QFile::exists(hold_); }

    /// Lets it go on; whether it then ended within a minute.
    bool letGo() {
        QFile::remove(hold_);
        return process.state() == QProcess::NotRunning || process.waitForFinished(60000);
    }

    QProcess process;

private:
    QString hold_;
};

} // namespace fdtest
