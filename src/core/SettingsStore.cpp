/*
 * Decides where the settings file lies and supplies the built-in settings; differs() compares the
 * given fields with whatever load() returns.
 */
#include "SettingsStore.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_pathForTests;
}

SettingsStore::SettingsStore(QString path, QString scrambleKey) : m_path(std::move(path)), m_key(std::move(scrambleKey)) {}

QString SettingsStore::defaultPath()
{
    // A path set for tests wins until it is set back to an empty string; otherwise data.ini lies
    // beside the executable, which needs a QCoreApplication to exist first.
    if (!g_pathForTests.isEmpty())
        return g_pathForTests;
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QDir::separator()) + QStringLiteral("data.ini");
}

void SettingsStore::setPathForTests(const QString& path) { g_pathForTests = path; }

Settings SettingsStore::defaults()
{
    Settings s;
    // The macro must expand to a string literal, since QStringLiteral takes nothing else.
    s.ipFtp = QStringLiteral(BUILD_DEFAULT_FTP_HOST);
    s.userFtp = QStringLiteral("User");
    s.dirFtp = QStringLiteral("2");
    s.fileFilter = QStringLiteral("WP_Kat_god.zip, WP_Kat_tek.zip");
    return s;
}

// Placeholder until the profile-file layer lands: behaves as if data.ini were missing.
Settings SettingsStore::load() const { return defaults(); }
void SettingsStore::save(const Settings&) const {}
bool SettingsStore::differs(const Settings& fields) const { return !(load() == fields); }
