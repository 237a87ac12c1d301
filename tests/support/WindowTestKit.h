#pragma once

// Helpers for the window tests that talk to servers and watch resources; header only, since the core tests that
// share test_support do not link the window.

#include "BuildConfig.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"
#include "ui/mainform.h"
#include "upload/ServerAddress.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace WindowTestKit
{

// Writes data.ini at the window's settings path; the address must name 127.0.0.1.
inline void saveLocalSettings(const Settings& settings)
{
    if (splitServerAddress(settings.ipFtp).host != QLatin1String("127.0.0.1"))
        qFatal("a test's data.ini must name 127.0.0.1");
    SettingsStore(SettingsStore::defaultPath(), QStringLiteral(BUILD_SCRAMBLE_KEY)).save(settings);
    // These runs expect the first fault to end them; retries have tests of their own.
    ProfileFile file(SettingsStore::defaultPath());
    file.writeString(QStringLiteral("FTP"), QStringLiteral("Retries"), QStringLiteral("0"));
    file.updateFile();
}

// The settings of a run against `address` that sends from `localFolder`.
inline Settings runSettings(const QString& address, const QString& user, const QString& password, const QString& dirFtp,
    const QString& filter, bool passive, const QString& localFolder)
{
    Settings settings;
    settings.ipFtp = address;
    settings.userFtp = user;
    settings.passPlain = password;
    settings.dirFtp = dirFtp;
    settings.fileFilter = filter;
    settings.passiv = passive;
    settings.dirLocal = localFolder;
    return settings;
}

// One window test's own ground: a temporary folder holding data.ini and the local folder "catalog", error boxes
// recorded instead of shown, and the window once made. All of it goes with the object.
class WindowSandbox
{
public:
    WindowSandbox()
    {
        if (!m_dir.isValid() || !QDir().mkpath(m_dir.filePath(QStringLiteral("catalog"))))
            qFatal("cannot make a temporary folder");
        local = m_dir.filePath(QStringLiteral("catalog"));
        SettingsStore::setPathForTests(path(QStringLiteral("data.ini")));
        Dialogs::errorHook = [this](const QString& text) { errors << text; };
    }
    ~WindowSandbox()
    {
        form.reset();
        Form1 = nullptr;
        Dialogs::errorHook = nullptr;
    }
    WindowSandbox(const WindowSandbox&) = delete;
    WindowSandbox& operator=(const WindowSandbox&) = delete;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // data.ini for runs against `address` (127.0.0.1 only) that send from the local folder.
    void saveRunSettings(const QString& address, const QString& user, const QString& password, const QString& dirFtp,
        const QString& filter, bool passive = true) const
    {
        saveLocalSettings(runSettings(address, user, password, dirFtp, filter, passive, local));
    }
    TForm1& makeForm()
    {
        form.reset();
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        return *form;
    }

private:
    QTemporaryDir m_dir;

public:
    QString local;
    QStringList errors; // the texts of the error boxes, in order
    std::unique_ptr<TForm1> form;
};

// Presses a button that may talk to the network, but only while the address field names this machine or no host.
inline void pressLocal(const TForm1& form, QToolButton* button)
{
    const QString host = splitServerAddress(form.IPFtp->text()).host;
    if (!host.isEmpty() && host != QLatin1String("127.0.0.1"))
        qFatal("a test may only connect to 127.0.0.1");
    button->click();
}

// The resident memory of this process in KiB.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Ends the test program with a message when the guarded part has not returned in time: a hang then fails at once
// and names its step, instead of running into the test driver's time-out.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : m_thread([this, limit, what = std::move(what)] {
            std::unique_lock lock(m_mutex);
            if (!m_stopped.wait_for(lock, limit, [this] { return m_done; })) {
                std::fprintf(stderr, "HANG: %s did not return within %lld s\n", what.c_str(),
                    static_cast<long long>(limit.count()));
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_stopped.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace WindowTestKit
